#pragma once

#include <cstddef>
#include <string>

namespace testsupport
{
/** Records, while it lives, the waits of the current thread that ended by their time: a timed wait on a condition
    variable, a future, a lock, a semaphore or a join that came back because its time ran out after the thread had
    gone to sleep, every sleep and every yield. A thread held at a gate answers nothing, so a wait for it of any length
    ends in one of these ways (or never: the GateWatchdog opens the gate then); waits that another thread answered are
    not recorded. The test executable replaces these calls of the C library (as it does the mutex calls for
    ScopedLockCounter) and of libstdc++'s futex waits (through `syscall`); code that waits by spinning on an atomic
    without one of them is not seen. Under ThreadSanitizer, which intercepts the same calls, nothing is recorded. */
class ScopedWaitRecorder
{
public:
    ScopedWaitRecorder();
    ~ScopedWaitRecorder();

    /** The waits recorded so far. */
    std::size_t count() const;
    /** The first waits recorded: the call, how long it slept and where it was made. */
    std::string describe() const;

private:
    std::size_t start;
    bool outermost;
};
} // namespace testsupport
