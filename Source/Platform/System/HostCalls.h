#pragma once

#include <chrono>

namespace systeminfo::hostcalls
{
/** How long the exit of the process's main thread waits for the host's calls under way on other threads. */
constexpr std::chrono::seconds exitWaitBound { 10 };

/** Marks a host's call that makes or prepares an instance as under way. Such a call may make the first statics of
    the process (JUCE's, the runtime's) and uses them throughout: a main thread that calls exit() meanwhile waits for
    it, within exitWaitBound, before any static goes. A call made on the main thread, after the exit began or in a
    forked child is not counted. Any thread but the audio thread; takes a lock only to count. */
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

/** Makes the main thread's guard unless it has one: its exit waits for the calls under way. On the main thread only
    (elsewhere it does nothing); true there. Made as the library loads; call it first from another guard of the main
    thread that must run before this one's wait. */
bool guardMainThread();

/** For tests: called on the main thread as its exit begins to wait for the calls under way. */
void setExitWaitHook (void (*hook)()) noexcept;
} // namespace systeminfo::hostcalls
