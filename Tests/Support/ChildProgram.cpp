/*
 * Starts a program with posix_spawn, sends its output to a temporary log file, and polls a pidfd
 * until the child ends or the bound passes. Either way the child is reaped before the log is read
 * into the result. A failed spawn returns the default ChildEnd: not exited, not hung, status -1.
 */
#include "Support/ChildProgram.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
ChildEnd runChildProgram (const std::vector<std::string>& arguments, std::chrono::seconds bound)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    const juce::TemporaryFile log (".log");
    const std::string logPath = log.getFile().getFullPathName().toStdString();
    // The actions run in order in the child: standard output is opened on the log first, then
    // standard error is made a copy of it, so both share one file offset.
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init (&files);
    ::posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    ChildEnd end;
    const auto spawned = ::posix_spawn (&pid, argv[0], &files, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&files);
    if (spawned != 0)
        return end;

    // Waits for the child's end itself (its pidfd turns readable), up to the bound.
    const int watch = static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
    int ready = 0;
    if (watch >= 0)
    {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        pollfd ended { watch, POLLIN, 0 };
        do
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (giveUp - std::chrono::steady_clock::now());
            // The time left is worked out anew after each interrupting signal, and clamped at 0
            // because poll takes a negative timeout as no limit.
            ready = ::poll (&ended, 1, static_cast<int> (std::max<std::chrono::milliseconds::rep> (left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        ::close (watch);
    }
    int state = 0;
    // Still 0 when no pidfd could be opened, so that child is killed at once too.
    if (ready <= 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &state, 0);
        end.hung = true;
        end.output = watch < 0 ? "the child's end could not be watched" : log.getFile().loadFileAsString();
        return end;
    }
    ::waitpid (pid, &state, 0);
    end.exited = WIFEXITED (state);
    // An exit with 3 gives exited true and status 3; an end by SIGKILL gives exited false and
    // status 9.
    end.status = end.exited ? WEXITSTATUS (state) : (WIFSIGNALED (state) ? WTERMSIG (state) : -1);
    end.output = log.getFile().loadFileAsString();
    return end;
}
} // namespace testsupport
