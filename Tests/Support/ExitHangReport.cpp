#include "Support/ExitHangReport.h"

#include "FrameNames.h"
#include "Support/FailedTestsEnd.h"
#include "Support/HangBound.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <execinfo.h>
#include <semaphore.h>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{
namespace
{
constexpr int maxFrames = 64;
void* takenFrames[maxFrames];
std::atomic<int> takenCount { 0 };
sem_t taken; // posted by the handler once it has taken the stack

int stackSignal() { return SIGRTMIN + 7; } // apart from the signals tests hold threads with

void onStackSignal (int)
{
    const int savedErrno = errno;
    takenCount.store (::backtrace (takenFrames, maxFrames), std::memory_order_relaxed);
    ::sem_post (&taken);
    errno = savedErrno;
}

std::string firstLineOf (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

std::vector<pid_t> threadsOfProcess()
{
    std::vector<pid_t> threads;
    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.')
                threads.push_back ((pid_t) std::atoi (entry->d_name));
        ::closedir (dir);
    }
    return threads;
}

struct ThreadReport
{
    pid_t id = 0;
    std::string name, state, systemCall;
    std::vector<const void*> frames;
};

ThreadReport reportOn (pid_t thread)
{
    const auto task = "/proc/self/task/" + std::to_string (thread) + "/";
    ThreadReport report { thread, firstLineOf (task + "comm"), {}, firstLineOf (task + "syscall"), {} };
    const auto stat = firstLineOf (task + "stat");
    const auto close = stat.rfind (')');
    report.state = close != std::string::npos && close + 2 < stat.size() ? std::string (1, stat[close + 2]) : "?";

    while (::sem_trywait (&taken) == 0) {} // a late post for an earlier thread
    if (::syscall (SYS_tgkill, ::getpid(), thread, stackSignal()) != 0)
        return report;
    // A thread that does not take the signal within a second is reported without its stack.
    timespec until {};
    ::clock_gettime (CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    int waited = 0;
    while ((waited = ::sem_timedwait (&taken, &until)) != 0 && errno == EINTR) {}
    if (waited == 0)
        for (int f = 0; f < takenCount.load (std::memory_order_relaxed); ++f)
            report.frames.push_back (takenFrames[f]);
    return report;
}

void reportEveryThreadAndEnd (int result, long boundSeconds)
{
    const auto self = (pid_t) ::syscall (SYS_gettid);
    std::vector<ThreadReport> reports;
    std::vector<const void*> allFrames;
    for (const auto thread : threadsOfProcess())
        if (thread != self)
        {
            reports.push_back (reportOn (thread));
            allFrames.insert (allFrames.end(), reports.back().frames.begin(), reports.back().frames.end());
        }

    // First as addresses with the process's map, which needs nothing the hang may hold; then named, which looks
    // symbols up through the dynamic loader, within a bound of its own.
    std::ostringstream text;
    text << "the exit of the run did not end within " << boundSeconds << " s; its threads:\n";
    for (const auto& report : reports)
    {
        text << "thread " << report.id << " \"" << report.name << "\" state " << report.state << ", system call "
             << report.systemCall << "\n   ";
        for (size_t f = 2; f < report.frames.size(); ++f)
            text << " " << report.frames[f];
        text << "\n";
    }
    {
        std::ifstream maps ("/proc/self/maps");
        for (std::string line; std::getline (maps, line);)
            if (line.find (" r-xp ") != std::string::npos)
                text << line << "\n";
    }
    std::fputs (text.str().c_str(), stderr);
    std::fflush (stderr);

    std::thread ([result]
                 {
                     std::this_thread::sleep_for (std::chrono::seconds (30)); // a hang bound for the naming
                     std::_Exit (result != 0 ? result : 1);
                 })
        .detach();
    const auto names = toolload::nameFrames (allFrames);
    std::ostringstream named;
    for (const auto& report : reports)
    {
        named << "thread " << report.id << " \"" << report.name << "\":\n";
        // The first two frames are the signal's handler and its trampoline.
        for (size_t f = 2; f < report.frames.size(); ++f)
            named << "    " << names.at (report.frames[f]) << "\n";
    }
    std::fputs (named.str().c_str(), stderr);
    std::fflush (stdout);
    std::fflush (stderr);
    std::_Exit (result != 0 ? result : 1);
}
} // namespace

void prepareExitHangReport()
{
    // backtrace loads its unwinder on its first call: never first inside the handler, nor in a hung exit.
    void* frame[1];
    ::backtrace (frame, 1);
    ::sem_init (&taken, 0, 0);
    struct sigaction action {};
    action.sa_handler = onStackSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    ::sigaction (stackSignal(), &action, nullptr);
}

void boundExitOfRun (int result)
{
    const auto bound = result != 0 ? std::chrono::seconds (failedTestBound) : std::chrono::seconds (hangBound);
    std::thread ([result, bound]
                 {
                     std::this_thread::sleep_for (bound); // a hang bound, never a wait for anything
                     reportEveryThreadAndEnd (result, (long) bound.count());
                 })
        .detach();
}
} // namespace testsupport
