#include "Support/HeldThread.h"

#include "Support/HangBound.h"
#include "Support/ProcessThreads.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
int holdSignal() { return SIGRTMIN + 5; }

sem_t letGo;
std::atomic<bool> inHandler { false };
std::atomic<pid_t> heldThread { 0 };
// The thread whose waits let the held thread go, and how many it made.
std::atomic<pid_t> stepper { 0 };
std::atomic<int> steps { 0 };

void onHoldSignal (int)
{
    const int savedErrno = errno;
    inHandler.store (true);
    while (::sem_wait (&letGo) != 0)
    {
    }
    inHandler.store (false);
    errno = savedErrno;
}

pid_t currentThread() { return (pid_t) ::syscall (SYS_gettid); }

/** Until `held` is what inHandler says; bounded so that a lost thread fails a test instead of hanging it. */
bool waitUntil (bool held)
{
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (inHandler.load() != held)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/** Whether the thread sleeps in a system call where it holds no lock of its own: a condition's or a lock's futex
    wait, a sleep or a poll (a signal there runs the handler at once, and nothing the test's thread needs is held). */
bool sleepsWhereItHoldsNothing (pid_t thread)
{
    switch (testsupport::syscallOf (thread))
    {
        case SYS_futex: case SYS_nanosleep: case SYS_clock_nanosleep: case SYS_poll: case SYS_ppoll:
            return true;
        default:
            return false;
    }
}

bool hold()
{
    const auto thread = heldThread.load();
    if (thread == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (! sleepsWhereItHoldsNothing (thread))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    if (::syscall (SYS_tgkill, ::getpid(), thread, holdSignal()) != 0)
        return false;
    return waitUntil (true);
}

void letGoOnce()
{
    if (! inHandler.load())
        return;
    ::sem_post (&letGo);
    waitUntil (false);
}
} // namespace

#if ! defined(__SANITIZE_THREAD__)
namespace
{
using CondWait = int (*) (pthread_cond_t*, pthread_mutex_t*);

/** The C library's pthread_cond_wait: where it has two, the current one (the older is another function). */
CondWait realCondWait()
{
    if (auto* current = ::dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"))
        return reinterpret_cast<CondWait> (current);
    return reinterpret_cast<CondWait> (::dlsym (RTLD_NEXT, "pthread_cond_wait"));
}
} // namespace

extern "C" int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    static const auto real = realCondWait();
    if (stepper.load() == 0 || stepper.load() != currentThread())
        return real (c, m);
    ++steps;
    letGoOnce();
    const int result = real (c, m);
    if (stepper.load() != 0)
        hold();
    return result;
}
#endif

namespace testsupport
{
HeldThread::HeldThread (pid_t thread)
{
    ::sem_init (&letGo, 0, 0);
    struct sigaction action {};
    action.sa_handler = onHoldSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    ::sigaction (holdSignal(), &action, nullptr);
    steps = 0;
    heldThread = thread;
    if (! hold())
        heldThread = 0;
}

HeldThread::~HeldThread()
{
    release();
    ::sem_destroy (&letGo);
}

bool HeldThread::isHeld() const { return inHandler.load(); }

void HeldThread::release()
{
    stepper = 0;
    letGoOnce();
    heldThread = 0;
}

void HeldThread::countWaitsOfThisThread() { stepper = currentThread(); }

int HeldThread::countedWaits() const { return steps.load(); }
} // namespace testsupport
