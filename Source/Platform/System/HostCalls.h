#pragma once

namespace systeminfo::hostcalls
{
/** What became of a host's call that makes, prepares, restores or lets go of an instance. */
enum class Call
{
    refused,    // it must run nothing more and return at once, having done nothing
    notCounted, // it goes on, and the exit does not wait for it
    counted     // it goes on, and an exit that begins meanwhile waits for it
};

/** Begins a host's call that makes, prepares, restores or lets go of an instance. Such a call may make the first
    statics of the process (JUCE's, the runtime's) and uses them throughout: an exit() that begins meanwhile on
    another thread waits for it, within processexit::waitBound, before the statics go. A call made on the main thread
    or in a forked child is not counted; one on the main thread guards that thread's exit. A call that begins on
    another thread than the exiting one once the exit waits for the calls, and not inside a call of its thread that
    went on, is refused. Pass what it returns to end() as the call returns.
    Any thread but the audio thread; takes a lock only to count. */
Call begin();
void end (Call call);

/** A host's call from begin() to end(). */
class UnderWay
{
public:
    UnderWay() : call (begin()) {}
    ~UnderWay() { end (call); }
    UnderWay (const UnderWay&) = delete;
    UnderWay& operator= (const UnderWay&) = delete;

    /** False when the call was refused: it returns having done nothing. */
    explicit operator bool() const noexcept { return call != Call::refused; }

private:
    const Call call;
};

/** For tests: called as the exit begins to wait for the calls under way. */
void setExitWaitHook (void (*hook)()) noexcept;

/** For tests: called on a call's thread once the call has been let in (counted, or going on), before it runs. */
void setLetInHook (void (*hook)()) noexcept;
} // namespace systeminfo::hostcalls
