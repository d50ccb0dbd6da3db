#pragma once

namespace testsupport
{
/** While it lives, holds every call of setpriority made by another thread than the one that made it, before the call
    is made, until release() (or its end): a thread held so sits in a system call as long as the test likes, as a
    starved thread of low priority may. The calls of its own thread are counted. The test executable replaces setpriority. One at a time in the process. */
class HeldPriorityChanges
{
public:
    HeldPriorityChanges();
    ~HeldPriorityChanges();

    /** Waits (bounded by hangBound) until a call is held. */
    bool waitUntilHeld();
    /** Lets the held calls, and those made later, go on. Any thread. */
    void release();
    /** The calls made so far by the thread that made it (never held). */
    int callsOfItsOwnThread() const;
};
} // namespace testsupport
