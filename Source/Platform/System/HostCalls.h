#pragma once

namespace systeminfo::hostcalls
{
/** Marks a host's call that makes or prepares an instance as under way. Such a call may make the first statics of
    the process (JUCE's, the runtime's) and uses them throughout: an exit() that begins meanwhile on another thread
    waits for it, within processexit::waitBound, before the statics go. A call made on the main thread, after the
    exit began or in a forked child is not counted; one on the main thread guards that thread's exit. Any thread but
    the audio thread; takes a lock only to count. */
class UnderWay
{
public:
    UnderWay();
    ~UnderWay();
    UnderWay (const UnderWay&) = delete;
    UnderWay& operator= (const UnderWay&) = delete;

private:
    bool counted = false;
};

/** For tests: called as the exit begins to wait for the calls under way. */
void setExitWaitHook (void (*hook)()) noexcept;
} // namespace systeminfo::hostcalls
