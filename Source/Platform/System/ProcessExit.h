#pragma once

#include <chrono>

namespace systeminfo::processexit
{
/** The waits the process's exit runs as it begins, before the statics that the plug-in's threads use go: once, on
    whichever thread calls exit(), whichever thread loaded the library. The main thread's exit runs them before every
    exit handler; any other thread's, as the latest of the exit handlers registered through
    runBeforeStaticsMadeSoFar (exit handlers run in the reverse order of their registration), so each such
    registration comes once the statics it has to outlive have been made. */

/** The longest the waits that end on their own bound wait, together, from the moment the exit began. */
constexpr std::chrono::seconds waitBound { 10 };

/** The order the waits run in: the work of the plug-in's own threads first (a host's call under way may wait for
    it), then the host's calls under way. */
enum class Stage
{
    threadsWork,
    hostCalls
};

/** Adds a wait that the exit runs as it begins, after those of earlier stages and those of its own stage added
    before it. A wait decides itself what it does in a forked child. Any thread but the audio thread. */
void addWait (Stage stage, void (*wait)());

/** Registers the waits as an exit handler once more, after every static made so far: call it once a kind of static
    that the plug-in's threads use has been made (each call adds a registration: a caller calls it once for the
    process). Nothing once the exit has begun. False when it could not be registered (logged). Any thread but the
    audio thread. */
bool runBeforeStaticsMadeSoFar();

/** For a library the plug-in loaded itself (a dlopen handle), whose statics its threads use while the library makes
    more of them (a runtime that makes its statics as it is first used): registers the waits again now, and again
    after each static the library makes from now on, so that an exit that begins while a thread of the plug-in makes
    them runs the waits before any of them goes. Redirects the library's own calls that register its statics' ends
    to a function that registers them and then the waits, and so keeps the library that holds this code loaded for
    the rest of the process. False when that could not be done (the waits registered now only). Any thread but the
    audio thread; call it once per library, before anything of it is used. */
bool runBeforeStaticsOf (void* libraryHandle);

/** As runBeforeStaticsOf, for the library that holds this code (the plug-in's, with JUCE's statics), once for the
    process: call it where the host first calls in, after the library's load (whose own statics come before the
    registration made as it loads). Any thread but the audio thread. */
bool runBeforeStaticsOfThisLibrary();

/** Makes the calling thread's guard if it is the process's main thread: its exit() then runs the waits before every
    exit handler. True there; elsewhere it does nothing. */
bool guardMainThread();

/** True once the exit has begun (its waits run or have run): what a thread finishes from then on may meet statics
    that are gone. Any thread. */
bool hasBegun() noexcept;

/** For tests: called as a followed library's static has had its end registered, before the waits are registered
    after it. */
void setStaticEndRegisteredHook (void (*hook)()) noexcept;

/** The time the bounded waits end by: waitBound after the exit began (or after now, before it began). */
std::chrono::steady_clock::time_point deadline() noexcept;
} // namespace systeminfo::processexit
