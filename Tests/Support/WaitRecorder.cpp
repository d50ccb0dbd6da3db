/*
 * Stands in front of the C library's timed waits, sleeps, yields and futex waits, so that a test
 * can learn which of them ran out of time. Each replacement still makes the real call, and notes
 * the wait in a thread-local Recording while its thread has a recorder alive. Timed calls go
 * through TimedCall, which decides after the real call; sleeps and yields go through recordSleep,
 * which notes them beforehand. A ScopedWaitRecorder raises the depth that switches this on and
 * reports what was added since its start, so it must be made, asked and destroyed on the same
 * thread.
 */
#include "Support/WaitRecorder.h"

#include "Support/NextCall.h"
#include "Support/RecordedStacks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Wait
{
    // Only the pointer is kept, so it has to outlive the recording; the callers here pass string
    // literals.
    const char* call = nullptr;
    double ms = 0.0;
    std::array<void*, 24> frames {};
    int numFrames = 0;
};

// The state of one thread, shared by its nested recorders; being thread-local, it needs no lock.
struct Recording
{
    // How many recorders are alive on this thread; at 0 the replacements only pass the call on.
    int depth = 0;
    // Counts past the size of `first`: after six waits this is 6, while `first` holds the earliest
    // four.
    std::size_t waits = 0;
    std::array<Wait, 4> first {};
};
thread_local Recording recording;
} // namespace

// ThreadSanitizer intercepts the same calls to follow the threads: under it nothing is replaced (or recorded).
#if ! defined(__SANITIZE_THREAD__)
namespace
{
// Times this thread gave up the processor of its own accord, as it does when it blocks. A failed
// reading gives 0.
long voluntarySwitches() noexcept
{
    rusage usage {};
    return ::getrusage (RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

double nowMs() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// Stores into a fixed array, so that noting a wait needs no growing container. Once the array is
// full a wait is still counted, but without its stack.
void record (const char* call, double ms) noexcept
{
    auto& r = recording;
    if (r.waits < r.first.size())
    {
        auto& w = r.first[r.waits];
        w.call = call;
        w.ms = ms;
        w.numFrames = ::backtrace (w.frames.data(), (int) w.frames.size());
    }
    ++r.waits;
}

/** Around one timed call of a recording thread: records it when its time ran out after the thread had slept. */
class TimedCall
{
public:
    // Outside a recording neither the switch count nor the clock is read, which keeps the
    // replacement cheap for other threads.
    explicit TimedCall (const char* name) noexcept
        : call (name), active (recording.depth > 0), switches (active ? voluntarySwitches() : 0), startMs (active ? nowMs() : 0.0)
    {
    }

    void ended (bool ranOut) const noexcept
    {
        if (! active || ! ranOut)
            return;
        // The readings and the backtrace may change errno, which the caller of the replaced
        // function may still want to read.
        const int savedErrno = errno;
        // A deadline already past gives a timeout without any sleep; the switch count is then
        // normally unchanged and nothing is recorded.
        if (voluntarySwitches() != switches)
            record (call, nowMs() - startMs);
        errno = savedErrno;
    }

private:
    const char* call;
    // Must stay declared before `switches` and `startMs`: members are initialised in the order of
    // declaration, and both of those read it.
    bool active;
    long switches;
    double startMs;
};

/** A sleep or a yield: always a wait for time to pass or for another thread to run. */
void recordSleep (const char* call, double ms) noexcept
{
    if (recording.depth > 0)
    {
        const int savedErrno = errno;
        record (call, ms);
        errno = savedErrno;
    }
}


CORVEL_NEXT_SLOT (pthread_cond_timedwait)
CORVEL_NEXT_SLOT (pthread_cond_clockwait)
CORVEL_NEXT_SLOT (pthread_mutex_timedlock)
CORVEL_NEXT_SLOT (pthread_mutex_clocklock)
CORVEL_NEXT_SLOT (pthread_rwlock_timedrdlock)
CORVEL_NEXT_SLOT (pthread_rwlock_timedwrlock)
CORVEL_NEXT_SLOT (pthread_rwlock_clockrdlock)
CORVEL_NEXT_SLOT (pthread_rwlock_clockwrlock)
CORVEL_NEXT_SLOT (pthread_timedjoin_np)
CORVEL_NEXT_SLOT (pthread_clockjoin_np)
CORVEL_NEXT_SLOT (sem_timedwait)
CORVEL_NEXT_SLOT (sem_clockwait)
CORVEL_NEXT_SLOT (nanosleep)
CORVEL_NEXT_SLOT (clock_nanosleep)
CORVEL_NEXT_SLOT (usleep)
CORVEL_NEXT_SLOT (sched_yield)

using SyscallFunction = long (*) (long, long, long, long, long, long, long);
std::atomic<void*> slotOf_syscall { nullptr };

// One second and 500000000 nanoseconds give 1500.0; a null pointer gives 0.0, leaving the real
// call to deal with it.
double lengthMs (const timespec* t) noexcept
{
    return t == nullptr ? 0.0 : (double) t->tv_sec * 1000.0 + (double) t->tv_nsec / 1.0e6;
}
} // namespace

// The pthread calls return their error; a lock or join whose time ran out returns ETIMEDOUT.
extern "C" int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* at)
{
    // Made before the real call, so that the switch count and the clock are read before the thread
    // can sleep. The replacements below follow the same order.
    const TimedCall call ("pthread_cond_timedwait");
    const int result = CORVEL_NEXT (pthread_cond_timedwait) (c, m, at);
    // Any other result, a wake-up or an error, means the wait did not end by its time.
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* at)
{
    const TimedCall call ("pthread_cond_clockwait");
    const int result = CORVEL_NEXT (pthread_cond_clockwait) (c, m, clock, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* at) noexcept
{
    const TimedCall call ("pthread_mutex_timedlock");
    const int result = CORVEL_NEXT (pthread_mutex_timedlock) (m, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const timespec* at) noexcept
{
    const TimedCall call ("pthread_mutex_clocklock");
    const int result = CORVEL_NEXT (pthread_mutex_clocklock) (m, clock, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* at) noexcept
{
    const TimedCall call ("pthread_rwlock_timedrdlock");
    const int result = CORVEL_NEXT (pthread_rwlock_timedrdlock) (l, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* at) noexcept
{
    const TimedCall call ("pthread_rwlock_timedwrlock");
    const int result = CORVEL_NEXT (pthread_rwlock_timedwrlock) (l, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t clock, const timespec* at) noexcept
{
    const TimedCall call ("pthread_rwlock_clockrdlock");
    const int result = CORVEL_NEXT (pthread_rwlock_clockrdlock) (l, clock, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t clock, const timespec* at) noexcept
{
    const TimedCall call ("pthread_rwlock_clockwrlock");
    const int result = CORVEL_NEXT (pthread_rwlock_clockwrlock) (l, clock, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_timedjoin_np (pthread_t t, void** value, const timespec* at)
{
    const TimedCall call ("pthread_timedjoin_np");
    const int result = CORVEL_NEXT (pthread_timedjoin_np) (t, value, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

extern "C" int pthread_clockjoin_np (pthread_t t, void** value, clockid_t clock, const timespec* at)
{
    const TimedCall call ("pthread_clockjoin_np");
    const int result = CORVEL_NEXT (pthread_clockjoin_np) (t, value, clock, at);
    call.ended (result == ETIMEDOUT);
    return result;
}

// The semaphore calls and syscall return -1 and set errno.
extern "C" int sem_timedwait (sem_t* s, const timespec* at)
{
    const TimedCall call ("sem_timedwait");
    const int result = CORVEL_NEXT (sem_timedwait) (s, at);
    // errno is looked at only after a -1, since a successful call need not clear it, and before
    // `ended` runs anything else.
    call.ended (result == -1 && errno == ETIMEDOUT);
    return result;
}

extern "C" int sem_clockwait (sem_t* s, clockid_t clock, const timespec* at)
{
    const TimedCall call ("sem_clockwait");
    const int result = CORVEL_NEXT (sem_clockwait) (s, clock, at);
    call.ended (result == -1 && errno == ETIMEDOUT);
    return result;
}

// libstdc++ waits for a future (wait_for, wait_until) through a futex of its own.
extern "C" long syscall (long number, ...) noexcept
{
    va_list list;
    va_start (list, number);
    std::array<long, 6> a {};
    for (auto& arg : a)
        arg = va_arg (list, long);
    va_end (list);

    const auto real = reinterpret_cast<SyscallFunction> (testsupport::nextCall (slotOf_syscall, "syscall"));
    // The mask takes off the private and realtime flags, so that a private FUTEX_WAIT is
    // recognised too.
    const int op = (int) a[1] & FUTEX_CMD_MASK;
    // Here a[1] is the futex operation and a[3] the pointer to its timeout. Wakes, waits without a
    // timeout and all other system calls go straight through, because none of them is a futex wait
    // that can run out.
    if (number != SYS_futex || (op != FUTEX_WAIT && op != FUTEX_WAIT_BITSET) || a[3] == 0)
        return real (number, a[0], a[1], a[2], a[3], a[4], a[5]);

    const TimedCall call ("a futex wait (std::future::wait_for / wait_until)");
    const long result = real (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    call.ended (result == -1 && errno == ETIMEDOUT);
    return result;
}

extern "C" int nanosleep (const timespec* length, timespec* left)
{
    // Noted before sleeping, so the time is the length asked for, even if a signal cuts the sleep
    // short.
    recordSleep ("nanosleep", lengthMs (length));
    return CORVEL_NEXT (nanosleep) (length, left);
}

extern "C" int clock_nanosleep (clockid_t clock, int flags, const timespec* t, timespec* left)
{
    // With TIMER_ABSTIME `t` is a point in time and not a length, so 0.0 is noted instead.
    recordSleep ("clock_nanosleep", (flags & TIMER_ABSTIME) != 0 ? 0.0 : lengthMs (t));
    return CORVEL_NEXT (clock_nanosleep) (clock, flags, t, left);
}

extern "C" int usleep (useconds_t microseconds)
{
    recordSleep ("usleep", (double) microseconds / 1000.0);
    return CORVEL_NEXT (usleep) (microseconds);
}

extern "C" int sched_yield() noexcept
{
    recordSleep ("sched_yield (a spin wait)", 0.0);
    return CORVEL_NEXT (sched_yield)();
}

#endif

namespace testsupport
{
// A nested recorder starts at the present count: if the outer one has seen 2 waits and a third
// follows, the inner counts 1 and the outer 3.
ScopedWaitRecorder::ScopedWaitRecorder() : start (recording.waits), outermost (recording.depth == 0)
{
    if (outermost)
    {
        // backtrace loads its unwinder on its first call: never inside a wait being recorded.
        void* frame[1];
        ::backtrace (frame, 1);
        // Frees the stored places for this recording; without it the waits of an earlier recorder
        // would still fill them.
        recording.waits = start = 0;
    }
    // Raised last, so that nothing done while setting up is recorded.
    ++recording.depth;
}

// The waits stay in place until the next outermost recorder clears them.
ScopedWaitRecorder::~ScopedWaitRecorder() { --recording.depth; }

std::size_t ScopedWaitRecorder::count() const { return recording.waits - start; }

std::string ScopedWaitRecorder::describe() const
{
    // Stacks exist only for the first four waits of the outermost recording, so a nested recorder
    // that starts later has none of its own stored.
    return describeRecordedStacks (recording.first, start, recording.waits, [] (const Wait& w)
                                   {
                                       char line[256];
                                       std::snprintf (line, sizeof (line), "%s ended by its time after %.1f ms, called from:", w.call, w.ms);
                                       return std::string (line);
                                   });
}
} // namespace testsupport
