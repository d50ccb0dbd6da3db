#pragma once

#include <functional>
#include <new>
#include <utility>

namespace systeminfo
{
// Process threads (processthreads::rules says what each does at a fork and at the exit). A child the process forks
// without starting a new program has none of the threads below: each is started afresh there when it is first asked
// for, and the parent's work is left to the parent.

/** The process's one thread ("Corvel stopped") for the ends of work that the host's thread hands over instead of
    waiting for them: the joins of threads that have finished their work or outlive their owners, the destruction of
    what has to wait for such a thread, and file clean-up. It is started once for the process, early (never from a
    destroy), never ends, and keeps the library that holds its code loaded for the rest of the process. */
namespace stoppedwork
{
/** Starts the thread unless it runs already; false when it could not be started (logged once). Any thread; call it
    where an instance is made, not where one is destroyed. */
bool start();

/** True once the thread of this process has been started (a forked child has none until it starts its own). */
bool isRunning();

/** Runs `job` on the thread, after the jobs handed over before it, and destroys it there. Never waits: the only lock
    it takes is one that the thread holds just to take the jobs over. Without a thread the job is kept, never run. */
void post (std::function<void()> job);

/** Calls `poll` on the thread now and then (every 100 ms) until it returns true, then destroys it there. */
void postUntilDone (std::function<bool()> poll);

/** True while the thread has jobs or polls it has not finished. */
bool isBusy();

/** Destroys `held` on the thread: what an analysis thread made, freed on the host's thread, can hold it in the C
    library's lock of that thread's heap, or in the kernel's memory map. Without a thread, or when the job cannot be
    made, nothing is taken: the caller's `held` is destroyed where it is. */
template <typename Held>
void destroyThere (Held&& held)
{
    if (! isRunning())
        return;
    try
    {
        post ([kept = std::move (held)] {});
    }
    catch (const std::bad_alloc&)
    {
    }
}
} // namespace stoppedwork

/** The process's one thread ("Corvel starts") that starts threads for the host's thread: starting a thread maps its
    stack, which waits for the kernel's memory map, held for long at times by busy threads of lower priority. It is
    started once for the process, never ends, and keeps the library that holds its code loaded for the rest of it. */
namespace threadstarts
{
/** Starts the thread unless it runs already; false when it could not be started (logged once). Any thread. */
bool start();

/** Runs `job` on the thread, after the jobs handed over before it, and destroys it there. Never waits. Without a
    thread the job is kept, never run. */
void post (std::function<void()> job);
} // namespace threadstarts

/** The process's one thread ("Corvel log") that writes the log's lines to their files, so that a thread that logs never
    waits for the disk nor for a file another thread is writing. Started once for the process where an instance is
    made, never ends, and keeps the library that holds its code loaded for the rest of it. */
namespace logwrites
{
/** Starts the thread unless it runs already; false when it could not be started (logged once). Any thread. */
bool start();

/** True once the thread of this process has been started (a forked child has none until it starts its own). */
bool isRunning();

/** Runs `job` on the thread, after the jobs handed over before it, and destroys it there. Never waits. Without a
    thread the job is kept, never run. */
void post (std::function<void()> job);

/** True while the thread has jobs it has not finished. */
bool isBusy();
} // namespace logwrites

/** The process's one thread ("Corvel watch") that reads watched folders and the files in them, so that a slow or
    stuck folder holds it rather than the host's thread. It is started once for the process, never ends, and keeps the
    library that holds its code loaded for the rest of it. Its work runs JUCE's code: the process's exit waits for the
    work under way (within processexit::waitBound) before JUCE's statics go, and the thread runs nothing after that. */
namespace folderwatch
{
/** Starts the thread unless it runs already; false when it could not be started (logged once). Any thread. */
bool start();

/** Runs `job` on the thread, after the jobs handed over before it, and destroys it there. Never waits. */
void post (std::function<void()> job);

/** Calls `poll` on the thread now and then (every 100 ms) until it returns true, then destroys it there. */
void postUntilDone (std::function<bool()> poll);
} // namespace folderwatch

/** The process's one thread ("Corvel sampler") that loads the sampler's sounds, in the order asked, so that a load
    never starts a thread on the host's thread. Started by the first load, never ends, and keeps the library that holds
    its code loaded for the rest of the process. */
namespace samplerloads
{
/** Starts the thread unless it runs already; false when it could not be started (logged once). Any thread. */
bool start();

/** Runs `job` on the thread, after the jobs handed over before it, and destroys it there; false, `job` dropped, when
    the thread could not be started. Never waits. */
bool post (std::function<void()> job);
} // namespace samplerloads
} // namespace systeminfo
