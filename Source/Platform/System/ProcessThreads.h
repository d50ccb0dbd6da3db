#pragma once

#include "Platform/System/ThreadNames.h"

#include <chrono>
#include <functional>
#include <thread>

/** The plug-in's process threads: threads that serve the whole process rather than one instance, and may outlive
    every instance. Each kind is started through here and says here, once, what it does when the process forks
    without starting a new program (the child has none of the parent's threads) and when it exits (the statics its
    threads use go at the end of the exit). */
namespace systeminfo::processthreads
{
/** What a kind does in a forked child. */
enum class AtFork
{
    /** The child gets a fresh state for the kind, whose thread starts when the child first asks for it; the parent's
        state, with its work, is left untouched. */
    freshInChild,
    /** The child starts none: what it asks of the kind ends at once, with its reason, and nothing in it waits for
        the work the parent's threads had under way. */
    noneInChild
};

/** What the process's exit does with a kind's threads, as it begins (processexit), before the statics they use go. */
enum class AtExit
{
    /** The kind is closed to more work; the work under way is waited for until processexit::deadline(). */
    waitedWithinBound,
    /** The kind is closed to more work; the work under way, which cannot be stopped, is waited for to its end. */
    waitedToItsEnd,
    /** Its work goes on through the exit (the rule says why). */
    runsOn
};

/** A kind of process thread and its rules. */
struct Rule
{
    const char* name;    ///< the name its threads carry (threadnames)
    const char* purpose; ///< for the log: "No thread for <purpose>"
    AtFork atFork;
    AtExit atExit;
};

/** Every kind of process thread of the plug-in, with its rules. */
namespace rules
{
/** It ends work that the exit's own later waits count on (an ended ARA document's playback workers). */
inline constexpr Rule stoppedWork { threadnames::stoppedWork, "stopped work", AtFork::freshInChild, AtExit::runsOn };
/** Its jobs only start threads (an analysis's, a capture's writer), each of which its own owner waits for or not. */
inline constexpr Rule threadStarts { threadnames::threadStarts, "starting threads", AtFork::freshInChild, AtExit::runsOn };
/** The lines logged while the process exits are written too. */
inline constexpr Rule logWrites { threadnames::logWrites, "writing the log", AtFork::freshInChild, AtExit::runsOn };
inline constexpr Rule folderWatch { threadnames::folderWatch, "watching folders", AtFork::freshInChild,
                                    AtExit::waitedWithinBound };
/** Its loads are waited for to their end by the sound cache they fill, as the exit destroys it, and a load asked for
    once the exit has begun decodes nothing. */
inline constexpr Rule samplerLoads { threadnames::samplerLoad, "loading the sampler's sounds", AtFork::freshInChild,
                                     AtExit::runsOn };
/** Their work is an analysis's, which runs on through the exit and waits for them itself. */
inline constexpr Rule analysisHelpers { threadnames::analysisHelper, "parallel analysis", AtFork::freshInChild,
                                        AtExit::runsOn };
/** The runtime's preparation and the network loads. The runtime's own state may be half made in a child forked
    during them, and its sessions' pools are the parent's threads: a forked child uses none of the runtime. */
inline constexpr Rule runtimeWork { threadnames::networkLoad, "the runtime's preparation and network loads",
                                    AtFork::noneInChild, AtExit::waitedToItsEnd };
/** An instance's waveform peaks: the thread is its instance's, so a child's inherited instance has none. */
inline constexpr Rule waveform { threadnames::waveform, "waveform peaks", AtFork::noneInChild, AtExit::waitedWithinBound };
} // namespace rules

/** What the owner of a kind does to follow its rules; any may be left out. */
struct Follow
{
    /** In the parent as it forks, before and after: takes (and lets go) what the child's state is read under. */
    void (*beforeFork)() = nullptr;
    void (*afterForkInParent)() = nullptr;
    /** In the child, alone on the forking thread (after the parent's lock taken by beforeFork, which it lets go):
        freshInChild, makes the kind's fresh state; noneInChild, marks the inherited one so that what the child asks
        of it ends at once. */
    void (*inChild)() = nullptr;
    /** As the exit begins (not for runsOn): closes the kind to more work, then waits for the work under way until
        `until` (time_point::max() for waitedToItsEnd). Never in a forked child for a noneInChild kind, whose work
        there is the parent's. */
    void (*close)() = nullptr;
    void (*waitUntil) (std::chrono::steady_clock::time_point until) = nullptr;
};

/** The kind follows its rules from now on through `follow`: once per process for each rule, later calls do nothing.
    Call it before the kind's first thread starts (as its state is made). The exit's wait for the kind comes after
    every static made before its first thread started: make those its threads use first. Any thread but the audio
    thread. */
void follow (const Rule& rule, const Follow& follow);

/** Starts a thread of the kind, left to run on its own: named as the rule says, with the library that holds this
    code kept loaded for the rest of the process first (the thread may outlive every instance and the host's unload).
    False, logged once per kind, when none could be started. Any thread but the audio thread. */
bool startDetached (const Rule& rule, std::function<void()> body);

/** As startDetached, for a thread that its owner joins; throws std::system_error when none could be started. */
std::thread startJoinable (const Rule& rule, std::function<void()> body);

/** For tests: called as the exit has closed a kind, before it waits for the kind's work under way. */
void setExitWaitHook (void (*hook) (const Rule&)) noexcept;
} // namespace systeminfo::processthreads
