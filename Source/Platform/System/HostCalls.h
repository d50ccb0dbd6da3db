#pragma once

namespace systeminfo::hostcalls
{
/** Marks a host's call that makes or prepares an instance as under way. Such a call may make the first statics of
    the process (JUCE's, the runtime's) and uses them throughout: an exit() that begins meanwhile on another thread
    waits for it, within processexit::waitBound, before the statics go. A call made on the main thread or in a forked
    child is not counted; one on the main thread guards that thread's exit. A call that begins on another thread than
    the exiting one once the exit waits for the calls, and not inside a call of its thread that went on, is refused:
    it must run nothing more (waitForTheProcessEnd).
    Any thread but the audio thread; takes a lock only to count. */
class UnderWay
{
public:
    UnderWay();
    ~UnderWay();
    UnderWay (const UnderWay&) = delete;
    UnderWay& operator= (const UnderWay&) = delete;

    /** False when the call was refused. */
    explicit operator bool() const noexcept { return ! refused; }

private:
    bool counted = false, refused = false;
};

/** For a host's call refused as the exit goes on: never returns, and runs nothing of the plug-in's or JUCE's, whose
    statics the exit is destroying; the process ends under it. Neither the instance a making would return (JUCE's
    wrapper uses it at once, so none cannot be returned) nor JUCE's code after the call may run then. */
[[noreturn]] void waitForTheProcessEnd();

/** For tests: called as the exit begins to wait for the calls under way. */
void setExitWaitHook (void (*hook)()) noexcept;
} // namespace systeminfo::hostcalls
