#pragma once

namespace testsupport
{
/** While it lives, holds the priority calls (getpriority, setpriority) of every thread but the one that made it,
    from each thread's `heldCall`-th call on (counted from the start of this object), before the call is made, until
    release() (or its end): a thread held so sits in a system call as long as the test likes, as a starved thread of
    low priority may. Which calls a thread makes depends on the nice it runs at, so a test that needs a thread held at
    each of them counts them first (countOnly). The setpriority calls of its own thread are counted, never held. The
    test executable replaces both calls. One at a time in the process. */
class HeldPriorityChanges
{
public:
    /** Holds no call, only counts them. */
    static constexpr int countOnly = 0;

    explicit HeldPriorityChanges (int heldCall = 1);
    ~HeldPriorityChanges();

    /** Waits (bounded by hangBound) until a call is held. */
    bool waitUntilHeld();
    /** Lets the held calls, and those made later, go on. Any thread. */
    void release();
    /** The setpriority calls made so far by the thread that made it (never held). */
    int callsOfItsOwnThread() const;
    /** The most priority calls made so far by one of the other threads. */
    int mostCallsOfAnotherThread() const;
};
} // namespace testsupport
