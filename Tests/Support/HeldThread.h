#pragma once

#include <sys/types.h>

namespace testsupport
{
/** Holds one thread of this process wherever it is, until release(): a signal makes it run a handler that waits
    for the release, so that, like a thread starved of CPU time, it answers nothing meanwhile (such as a plug-in's
    own message thread, which every MessageManagerLock of another thread waits for).

    With countWaitsOfThisThread(), each untimed wait on a condition of the thread that called it (the test's thread)
    lets the held thread go for as long as the wait lasts and holds it again as soon as the wait ends: a wait for the
    held thread then ends (it would never end otherwise), and each wait of the test's thread is counted, those that
    waited for the held thread included. The test executable replaces pthread_cond_wait. One at a time in the
    process; nothing is replaced under ThreadSanitizer. */
class HeldThread
{
public:
    /** Holds `thread` (a thread id of this process); false from isHeld() when it could not be held. */
    explicit HeldThread (pid_t thread);
    ~HeldThread();

    bool isHeld() const;

    /** Lets the thread go for good: no more counting. Any thread (a watchdog's). */
    void release();

    /** From now on, until release(): the untimed condition waits of the calling thread let the held thread go while
        they last, and are counted. */
    void countWaitsOfThisThread();

    /** The waits counted so far. */
    int countedWaits() const;
};
} // namespace testsupport
