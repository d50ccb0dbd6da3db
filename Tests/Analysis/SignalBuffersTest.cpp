#include "Analysis/SignalBuffers.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTestSupport.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/SpectrogramTaskCommon.h"
#include "Platform/System/StoppedWork.h"
#include "Support/AllocationCounter.h"
#include "Support/HangBound.h"
#include "Support/HeldJobThread.h"
#include "Support/ResidentPages.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
/** Runs the analyses' helpers on the calling thread, whose allocations the recorder sees. */
struct ScopedOneAnalysisThread
{
    ScopedOneAnalysisThread() { setAnalysisThreads (1); }
    ~ScopedOneAnalysisThread() { setAnalysisThreads (0); }
};

/** Keeps idle buffers for as long as the test needs them, or lets them go at once. */
struct ScopedIdleRelease
{
    explicit ScopedIdleRelease (std::chrono::milliseconds wait) { signalbuffers::setIdleRelease (wait); }
    ~ScopedIdleRelease() { signalbuffers::setIdleRelease (std::chrono::seconds (10)); }
};

/** Waits (bounded) until the thread for stopped work has freed every idle buffer; false when it never did. Told by a
    poll of the same thread, which runs after the pool's own on each of its rounds. */
bool waitUntilNothingIsIdle()
{
    if (! systeminfo::stoppedwork::start())
        return false;
    ScopedIdleRelease soon (std::chrono::milliseconds (0));
    auto freed = std::make_shared<std::promise<void>>();
    systeminfo::stoppedwork::postUntilDone ([freed]
                                            {
                                                if (signalbuffers::idleBytes() > 0)
                                                    return false;
                                                freed->set_value();
                                                return true;
                                            });
    return freed->get_future().wait_for (testsupport::hangBound) == std::future_status::ready;
}

/** Calls `check` on the thread for stopped work in its next round: after the pool's own poll, when one is due. */
template <typename Check>
void checkInTheNextRound (Check check)
{
    auto done = std::make_shared<std::promise<void>>();
    systeminfo::stoppedwork::postUntilDone ([done, check]
                                            {
                                                check();
                                                done->set_value();
                                                return true;
                                            });
    ASSERT_TRUE (done->get_future().wait_for (testsupport::hangBound) == std::future_status::ready) << "the thread never came";
}

// Larger than what one analysis of these clips keeps as its result (a block of activations is 88 rows of a column
// every 16 ms, about 0.2 MB for 10 s), smaller than its passes over the whole signal.
constexpr std::size_t wholeSignalBytes = 512 * 1024;
} // namespace

TEST (SignalBuffers, AStreamOfAnalysesTakesItsWholeSignalBuffersFromTheSystemOnlyOnce)
{
    // Mapping and unmapping a long signal's buffer holds the process's memory map for writing, which every other
    // thread's page faults and allocations wait for: later analyses fill the buffers the first ones made.
    if (! analysistest::loadBuildRuntime())
        GTEST_SKIP() << "no runtime";
    OvfProcessingAlgorithm algorithm;
    ASSERT_TRUE (algorithm.loadModel ("general"));
    ASSERT_TRUE (systeminfo::stoppedwork::start()); // as every instance does
    ScopedOneAnalysisThread oneThread;
    ScopedIdleRelease kept (std::chrono::hours (1));

    struct Case
    {
        const char* name;
        double rate;
        double seconds;
    };
    const Case cases[] = {
        { "10 s at 44.1 kHz", 44100.0, 10.0 },
        { "8 s at 48 kHz", 48000.0, 8.0 },
        { "12 s at 16 kHz", 16000.0, 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Silence: read, converted and gated, no network run.
        const auto n = static_cast<std::size_t> (c.rate * c.seconds);
        analysistest::MemoryCallbacks callbacks ({ std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) });
        const auto analyse = [&]
        {
            const auto results = algorithm.process (callbacks, 0, static_cast<juce::int64> (n), c.rate, 2, nullptr, true);
            ASSERT_NE (results, nullptr);
            ASSERT_NE (results->notes, nullptr) << "the analysis did not run to its end";
        };
        analyse();
        for (int task = 0; task < 4; ++task)
        {
            SCOPED_TRACE (task);
            testsupport::ScopedLargeAllocationRecorder large (wholeSignalBytes);
            analyse();
            EXPECT_EQ (large.count(), 0u) << large.describe();
        }
    }
    EXPECT_GT (signalbuffers::idleBytes(), 0u) << "nothing is kept between analyses";
}

TEST (SignalBuffers, BuffersLeftIdleAreFreedOnTheThreadForStoppedWork)
{
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    ScopedIdleRelease soon (std::chrono::milliseconds (0));
    {
        signalbuffers::Lease<float> a (1 << 20);
        signalbuffers::Lease<double> b (1 << 18);
        a->resize (1 << 20);
        b->resize (1 << 18);
    }
    EXPECT_TRUE (waitUntilNothingIsIdle()) << "never freed";
    EXPECT_EQ (signalbuffers::idleBytes(), 0u);
}

namespace
{
/** One step of a pattern of leases: lend slot `slot` a buffer for `values` values (then filled to that much room), or
    give it back when `values` is 0. */
struct LeaseStep
{
    int slot;
    std::size_t values;
    bool wide; ///< doubles, else floats
    bool reuses; ///< it must be lent an idle buffer that holds its values
};

LeaseStep lend (int slot, std::size_t values) { return { slot, values, false, false }; }
LeaseStep lendAgain (int slot, std::size_t values) { return { slot, values, false, true }; }
LeaseStep lendDoubles (int slot, std::size_t values) { return { slot, values, true, false }; }
LeaseStep giveBack (int slot) { return { slot, 0, false, false }; }

constexpr std::size_t shortTake = 96000; // 2 s at 48 kHz
constexpr std::size_t longClip = 8 * 1024 * 1024; // beyond the bound, in floats as in doubles
constexpr std::size_t quarterOfTheBound = signalbuffers::idleBytesBound / 4 / sizeof (float);
} // namespace

TEST (SignalBuffers, IdleMemoryStaysBoundedAndNoLeaseTakesABufferFarLargerThanItsSignal)
{
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    ASSERT_TRUE (waitUntilNothingIsIdle());
    ScopedIdleRelease kept (std::chrono::hours (1));

    struct Case
    {
        const char* name;
        std::vector<LeaseStep> steps;
    };
    // Each case goes on from what the ones before it left idle.
    const Case cases[] = {
        { "a long clip's analysis beside short takes",
          { lend (0, longClip), lend (1, shortTake), giveBack (0), lend (2, shortTake), giveBack (1), lendAgain (3, shortTake / 2),
            giveBack (2), giveBack (3) } },
        { "short takes one after another",
          { lend (0, shortTake), giveBack (0), lendAgain (0, shortTake), lend (1, shortTake * 3 / 4), giveBack (0), giveBack (1),
            lendAgain (0, shortTake / 2), giveBack (0) } },
        { "long clips one after another",
          { lend (0, longClip / 2), giveBack (0), lend (0, longClip), lend (1, shortTake), giveBack (0), giveBack (1),
            lend (0, longClip * 2), giveBack (0) } },
        { "many short takes at once",
          { lend (0, 8 * shortTake), lend (1, 8 * shortTake), lend (2, 8 * shortTake), lend (3, 8 * shortTake), lend (4, 8 * shortTake),
            lend (5, 8 * shortTake), lend (6, 8 * shortTake), giveBack (0), giveBack (1), giveBack (2), giveBack (3), giveBack (4),
            giveBack (5), giveBack (6) } },
        { "takes once the idle buffers fill the bound",
          { lend (0, quarterOfTheBound), lend (1, quarterOfTheBound), lend (2, quarterOfTheBound), lend (3, quarterOfTheBound),
            giveBack (0), giveBack (1), giveBack (2), giveBack (3), lend (0, shortTake), giveBack (0), lendAgain (0, shortTake),
            giveBack (0) } },
        { "floats and doubles",
          { lendDoubles (0, longClip / 4), lend (1, longClip / 4), giveBack (0), giveBack (1), lendDoubles (0, shortTake),
            lendAgain (1, longClip / 8), giveBack (0), giveBack (1) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<signalbuffers::Lease<float>> floats[8];
        std::optional<signalbuffers::Lease<double>> doubles[8];
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE ("step " + std::to_string (i));
            const auto slot = static_cast<size_t> (step.slot);
            const auto lendTo = [&step] (auto& lease)
            {
                lease.emplace (step.values);
                // What it was lent: none, or one that holds the signal and wastes no more than it.
                const auto room = (*lease)->capacity();
                EXPECT_TRUE (room == 0 || (room >= step.values && room <= 2 * step.values))
                    << room << " values lent for " << step.values;
                if (step.reuses)
                {
                    EXPECT_GE (room, step.values) << "not lent the buffer given back before";
                }
                (*lease)->reserve (step.values);
            };
            if (step.values == 0)
            {
                floats[slot].reset();
                doubles[slot].reset();
            }
            else if (step.wide)
                lendTo (doubles[slot]);
            else
                lendTo (floats[slot]);
            EXPECT_LE (signalbuffers::idleBytes(), signalbuffers::idleBytesBound);
        }
    }
}

TEST (SignalBuffers, EachIdleBufferIsFreedAfterTheIdleTimeWhileOtherLeasesAreOut)
{
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    ASSERT_TRUE (waitUntilNothingIsIdle());
    ScopedIdleRelease soon (std::chrono::milliseconds (0));
    signalbuffers::Lease<float> running (shortTake);
    running->reserve (shortTake);
    {
        signalbuffers::Lease<float> ended (shortTake);
        ended->reserve (shortTake);
    }
    // Its idle time is over at once: the pool's poll, due since it was given back, frees it in this round.
    checkInTheNextRound ([] { EXPECT_EQ (signalbuffers::idleBytes(), 0u) << "kept while another buffer is lent"; });
}

TEST (SignalBuffers, ABufferBeyondTheBoundIsOnPagesOfItsOwnThatLeaveMemoryOnTheThreadForStoppedWork)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator maps memory its own way";
#endif
    // A long signal's buffer is freed on the thread for stopped work, never on an analysis's thread. Its pages are the
    // plug-in's own: freed into the C library's heap of that thread, they would stay there (the host's allocator
    // settings are the host's).
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    ScopedIdleRelease kept (std::chrono::hours (1));
    constexpr std::size_t values = 8 * signalbuffers::idleBytesBound / sizeof (float);
    std::optional<signalbuffers::Lease<float>> lease;
    lease.emplace (values);
    (*lease)->assign (values, 1.0f);
    // The block's own pages, not the process's memory: other threads' blocks never change them.
    const auto* data = (*lease)->data();
    const auto* end = data + values;
    const auto pages = testsupport::residentPages (data, end);
    ASSERT_GT (pages, values * sizeof (float) / testsupport::pageBytes() * 9 / 10);
    EXPECT_TRUE (reusedpages::isMapped (data)) << "the buffer came from the C library's heap";

    auto held = testsupport::holdJobThread ([] (std::function<void()> job) { systeminfo::stoppedwork::post (std::move (job)); });
    ASSERT_NE (held, nullptr);
    lease.reset();
    EXPECT_LE (signalbuffers::idleBytes(), signalbuffers::idleBytesBound) << "kept";
    EXPECT_EQ (testsupport::residentPages (data, end), pages) << "freed on the thread that gave it back";
    held->release();
    ASSERT_TRUE (testsupport::waitForJobsHandedOver ([] (std::function<void()> job) { systeminfo::stoppedwork::post (std::move (job)); }));
    EXPECT_EQ (testsupport::residentPages (data, end), 0u) << "its pages stayed in memory";
}

TEST (SignalBuffers, AnAnalysisGivesItsReadSignalBackOnceConverted)
{
    // The read signal is not needed once converted to the network's rate: the later passes, the network's above all,
    // run without it, as a long file's analysis would otherwise hold it all along.
    if (! analysistest::loadBuildRuntime())
        GTEST_SKIP() << "no runtime";
    OvfProcessingAlgorithm algorithm;
    ASSERT_TRUE (algorithm.loadModel ("general"));
    ScopedOneAnalysisThread oneThread;
    ASSERT_TRUE (waitUntilNothingIsIdle());
    ScopedIdleRelease kept (std::chrono::hours (1));

    struct IdleAtProgress : analysistest::MemoryCallbacks
    {
        using MemoryCallbacks::MemoryCallbacks;
        void notifyAnalysisProgress (float p) override
        {
            if (progress.empty())
                idleAtFirstProgress = signalbuffers::idleBytes();
            MemoryCallbacks::notifyAnalysisProgress (p);
        }
        std::size_t idleAtFirstProgress = 0;
    };
    // Silence: read, converted and gated, no network run.
    constexpr std::size_t n = 441000; // 10 s at 44.1 kHz
    IdleAtProgress callbacks ({ std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) });
    const auto results = algorithm.process (callbacks, 0, static_cast<juce::int64> (n), 44100.0, 2, nullptr, true);
    ASSERT_NE (results, nullptr);
    ASSERT_FALSE (callbacks.progress.empty());
    EXPECT_GE (callbacks.idleAtFirstProgress, n * sizeof (float)) << "the read signal is still held";
}

TEST (SignalBuffers, AProcessWithoutTheThreadForStoppedWorkKeepsNothing)
{
    // A tool that runs one analysis (a forked child here, which has none of the parent's threads): a kept buffer would
    // only add to what its later passes take, and no thread would ever free it.
    ASSERT_TRUE (waitUntilNothingIsIdle());
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        testsupport::endChildWithinBound();
        if (systeminfo::stoppedwork::isRunning())
            ::_exit (2);
        {
            signalbuffers::Lease<float> lease (shortTake);
            lease->reserve (shortTake);
        }
        ::_exit (signalbuffers::idleBytes() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status)) << "the child did not end";
    EXPECT_NE (WEXITSTATUS (status), 2) << "the child took the parent's thread as its own";
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the buffer was kept";
}

namespace
{
using signalbuffers::PassKind;

/** A pass that asks for room on its own thread and holds what it got until it is told to give it back. */
class Pass
{
public:
    explicit Pass (std::size_t bytes, PassKind kind = PassKind::notes)
        : thread ([this, bytes, kind]
                  {
                      {
                          const signalbuffers::Room room (bytes, [this] { return askedToStop(); }, [this] { become (State::waiting); }, kind);
                          become (room.isHeld() ? State::in : State::out);
                          std::unique_lock<std::mutex> lock (mutex);
                          changed.wait (lock, [this] { return left; });
                      }
                      become (State::gone);
                  })
    {
    }

    ~Pass()
    {
        stop();
        giveBack();
        thread.join();
    }

    /** Whether the pass waits for room, once it has either begun to wait or been let in. */
    bool waits()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, testsupport::hangBound, [this] { return state != State::asking; });
        return state == State::waiting;
    }

    /** Whether the pass holds room once its wait ended: false when it was stopped, or when it went on waiting after
        its stop was answered (the room asks again only while it waits). */
    bool isIn()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, testsupport::hangBound, [this] { return state == State::in || state == State::out || stopIgnored; });
        EXPECT_FALSE (stopIgnored) << "the pass went on waiting once it was stopped";
        return state == State::in;
    }

    void stop() { stopped = true; }

    /** Gives the room back and returns once it is given back: the room has let in whom it lets in. */
    void giveBack()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            left = true;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, testsupport::hangBound, [this] { return state == State::gone; });
    }

private:
    enum class State
    {
        asking,
        waiting,
        in,
        out,
        gone
    };

    bool askedToStop()
    {
        if (! stopped)
            return false;
        if (answered.exchange (true))
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopIgnored = true;
            }
            changed.notify_all();
        }
        return true;
    }

    void become (State next)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (state != State::gone)
                state = next;
        }
        changed.notify_all();
    }

    std::atomic<bool> stopped { false }, answered { false };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::asking;
    bool left = false, stopIgnored = false;
    std::thread thread;
};

constexpr std::size_t bound = signalbuffers::longPassBytesBound;
constexpr std::size_t mb = std::size_t { 1 } << 20;

/** The room held and the passes waiting, as the rooms count them now. */
void expectRooms (std::size_t heldBytes, int waiting, int heldLong)
{
    const auto use = signalbuffers::roomInUse();
    EXPECT_EQ (use.heldBytes / mb, heldBytes / mb);
    EXPECT_EQ (use.waiting, waiting);
    EXPECT_EQ (use.heldLong, heldLong);
}
} // namespace

// Every check of who is let in reads the rooms' own count right after the room that lets them in is given back: a
// wrong wait fails there, not at the end of a bound.
TEST (SignalBuffers, APassThatFitsBesideTheRunningOnesRunsAheadOfAnEarlierOneThatDoesNotAndTakesNeverWait)
{
    ASSERT_EQ (signalbuffers::roomInUse().heldBytes, 0u);

    Pass first (330 * mb);
    ASSERT_TRUE (first.isIn());
    Pass second (330 * mb); // does not fit beside the first
    ASSERT_TRUE (second.waits());
    Pass fits (34 * mb); // a three-minute take's spectrogram, just over a short pass
    EXPECT_FALSE (fits.waits()) << "a pass that fits waited behind one that does not";
    Pass take (signalbuffers::shortPassBytes); // a take's pass
    EXPECT_FALSE (take.waits()) << "a short pass waited";
    expectRooms ((330 + 34 + 32) * mb, 1, 2);

    first.giveBack();
    expectRooms ((330 + 34 + 32) * mb, 0, 2);
    EXPECT_TRUE (second.isIn());

    {
        Pass huge (2 * bound);
        ASSERT_TRUE (huge.waits());
        huge.stop();
        EXPECT_FALSE (huge.isIn());
        expectRooms ((330 + 34 + 32) * mb, 0, 2);
    }

    second.giveBack();
    fits.giveBack();
    {
        // Only a take's pass is held: one long pass always runs, however long.
        Pass huge (2 * bound);
        EXPECT_FALSE (huge.waits());
        expectRooms (2 * bound + 32 * mb, 0, 1);
    }
    take.giveBack();
    expectRooms (0, 0, 0);
}

TEST (SignalBuffers, AWaitingPassKeepsItsTurnOnceLaterPassesHaveOvertakenIt)
{
    ASSERT_EQ (signalbuffers::roomInUse().heldBytes, 0u);
    static_assert (signalbuffers::overtakesBeforeTurn == 3);

    Pass first (300 * mb);
    ASSERT_TRUE (first.isIn());
    Pass waiting (300 * mb);
    ASSERT_TRUE (waiting.waits());
    // Each fits beside the first and the ones before it.
    std::vector<std::unique_ptr<Pass>> later;
    for (int i = 0; i < signalbuffers::overtakesBeforeTurn; ++i)
    {
        SCOPED_TRACE (i);
        later.push_back (std::make_unique<Pass> (40 * mb));
        EXPECT_FALSE (later.back()->waits()) << "a pass that fits waited";
    }
    Pass next (40 * mb); // fits too, but the waiting pass has been overtaken enough
    EXPECT_TRUE (next.waits()) << "the waiting pass lost its turn";
    expectRooms ((300 + 3 * 40) * mb, 2, 4);

    // It is let in first; the one behind it, which fits beside it, with it.
    first.giveBack();
    expectRooms ((300 + 3 * 40 + 40) * mb, 0, 5);
    EXPECT_TRUE (waiting.isIn());
    EXPECT_TRUE (next.isIn());
}

TEST (SignalBuffers, NotesComeBeforeSpectrogramsAskedBeforeThem)
{
    ASSERT_EQ (signalbuffers::roomInUse().heldBytes, 0u);

    Pass running (300 * mb, PassKind::spectrogram);
    ASSERT_TRUE (running.isIn());
    Pass spectrogram (300 * mb, PassKind::spectrogram);
    ASSERT_TRUE (spectrogram.waits());
    Pass notes (300 * mb, PassKind::notes);
    ASSERT_TRUE (notes.waits());
    Pass small (40 * mb, PassKind::spectrogram); // fits, but notes wait
    EXPECT_TRUE (small.waits()) << "a spectrogram ran ahead of waiting notes";

    running.giveBack();
    // The notes first; the small spectrogram fits beside them, the long one asked first does not.
    expectRooms (340 * mb, 1, 2);
    EXPECT_TRUE (notes.isIn());
    EXPECT_TRUE (small.isIn());
    notes.giveBack();
    expectRooms (340 * mb, 0, 2);
    EXPECT_TRUE (spectrogram.isIn());
    spectrogram.giveBack();
    small.giveBack();

    // A transcription that loads its network holds the spectrograms back until its pass asks for room.
    struct Case
    {
        const char* name;
        std::size_t notesBytes;
        bool passAsks; // else the transcription ends before its pass
    };
    for (const auto& c : { Case { "a long pass", 100 * mb, true }, Case { "a take's pass", mb, true }, Case { "no pass", 0, false } })
    {
        SCOPED_TRACE (c.name);
        std::optional<signalbuffers::NotesComing> coming;
        coming.emplace();
        Pass held (100 * mb, PassKind::spectrogram);
        EXPECT_TRUE (held.waits()) << "a spectrogram ran while notes were coming";
        expectRooms (0, 1, 0);
        std::optional<signalbuffers::Room> room;
        if (c.passAsks)
        {
            room.emplace (c.notesBytes, nullptr, nullptr, PassKind::notes, &*coming);
            ASSERT_TRUE (room->isHeld());
        }
        else
            coming.reset();
        expectRooms (100 * mb + c.notesBytes, 0, c.notesBytes > signalbuffers::shortPassBytes ? 2 : 1);
        EXPECT_TRUE (held.isIn());
        coming.reset();
        room.reset();
        held.giveBack();
        expectRooms (0, 0, 0);
    }
}

// While one long clip's notes waited for another's, no spectrogram was let in, however little room it asked for: the
// takes' spectrograms waited half an hour. Each case: the passes running, then the passes asking in turn, each let in
// at once or left waiting; then the first running pass ends, and the rooms hold what the passes let in hold.
TEST (SignalBuffers, APassThatFitsRunsWhicheverKindWaitsBeforeItUnlessItTakesRoomWaitingNotesNeed)
{
    ASSERT_EQ (signalbuffers::roomInUse().heldBytes, 0u);
    static_assert (signalbuffers::longPassBytesBound == 512 * mb && signalbuffers::overtakesBeforeTurn == 3);
    constexpr auto notes = PassKind::notes, spectrogram = PassKind::spectrogram;
    struct Asked
    {
        std::size_t mb;
        PassKind kind;
        bool in; // let in as it asks
    };
    struct Case
    {
        const char* name;
        std::vector<Asked> running, asking;
        std::size_t heldAfter; // MB held once the first running pass has ended
        int waitingAfter;
    };
    const Case cases[] = {
        { "a take's spectrogram beside a long transcription while another waits for it",
          { { 348, notes, true } }, { { 348, notes, false }, { 97, spectrogram, true } }, 348 + 97, 0 },
        { "spectrograms beside waiting notes up to the room the notes need",
          { { 300, notes, true } },
          { { 300, notes, false }, { 100, spectrogram, true }, { 100, spectrogram, true }, { 40, spectrogram, false } }, 500, 1 },
        { "a spectrogram that fits now but would keep the waiting notes out once the running ones end",
          { { 200, notes, true } }, { { 400, notes, false }, { 150, spectrogram, false } }, 400, 1 },
        { "a spectrogram that would keep the largest of the waiting notes out",
          { { 300, notes, true } }, { { 250, notes, false }, { 400, notes, false }, { 60, spectrogram, true }, { 100, spectrogram, false } },
          250 + 60, 2 },
        { "a spectrogram beside notes held back by another's turn, which could run now",
          { { 300, notes, true } },
          { { 300, notes, false }, { 40, notes, true }, { 40, notes, true }, { 40, notes, true }, { 40, notes, false }, { 40, spectrogram, false } },
          3 * 40 + 300 + 40 + 40, 0 },
        { "spectrograms ahead of waiting notes do not use up the notes' turn",
          { { 300, notes, true } },
          { { 300, notes, false }, { 34, spectrogram, true }, { 34, spectrogram, true }, { 34, spectrogram, true }, { 34, spectrogram, true },
            { 40, notes, true } },
          4 * 34 + 40 + 300, 0 },
        { "a spectrogram keeps its turn among spectrograms",
          { { 300, spectrogram, true } },
          { { 300, spectrogram, false }, { 40, spectrogram, true }, { 40, spectrogram, true }, { 40, spectrogram, true }, { 40, spectrogram, false } },
          300 + 4 * 40, 0 },
        { "a long spectrogram waits for room while notes that fit run",
          { { 300, spectrogram, true } }, { { 300, spectrogram, false }, { 200, notes, true } }, 200 + 300, 0 },
        { "with no long pass held, the first to ask runs, however long",
          {}, { { 1024, spectrogram, true }, { 40, notes, false } }, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::unique_ptr<Pass>> running, asking;
        for (const auto& r : c.running)
        {
            running.push_back (std::make_unique<Pass> (r.mb * mb, r.kind));
            ASSERT_TRUE (running.back()->isIn());
        }
        std::size_t held = 0;
        int waiting = 0;
        for (const auto& r : c.running)
            held += r.mb * mb;
        for (std::size_t i = 0; i < c.asking.size(); ++i)
        {
            SCOPED_TRACE ("pass " + std::to_string (i));
            const auto& a = c.asking[i];
            asking.push_back (std::make_unique<Pass> (a.mb * mb, a.kind));
            EXPECT_EQ (! asking.back()->waits(), a.in) << (a.in ? "it waited" : "it was let in");
            held += a.in ? a.mb * mb : 0;
            waiting += a.in ? 0 : 1;
            expectRooms (held, waiting, static_cast<int> (running.size() + i + 1) - waiting);
        }
        if (! running.empty())
        {
            running.front()->giveBack();
            expectRooms (c.heldAfter * mb, c.waitingAfter,
                         static_cast<int> (running.size() + c.asking.size()) - 1 - c.waitingAfter);
        }
        asking.clear();
        running.clear();
        expectRooms (0, 0, 0);
    }
}

TEST (SignalBuffers, APassStoppedWhileItWaitsLetsThoseBehindItIn)
{
    ASSERT_EQ (signalbuffers::roomInUse().heldBytes, 0u);
    Pass first (300 * mb);
    ASSERT_TRUE (first.isIn());
    Pass second (400 * mb);
    ASSERT_TRUE (second.waits());
    Pass third (150 * mb, PassKind::spectrogram); // would take the room the waiting notes need
    ASSERT_TRUE (third.waits());

    second.stop();
    EXPECT_FALSE (second.isIn());
    EXPECT_TRUE (third.isIn()) << "the pass behind a stopped one still waits";
    expectRooms (450 * mb, 0, 2);
}

TEST (SignalBuffers, EveryPassOverALongSignalWaitsForRoomBeforeItReadsAndAStopEndsTheWait)
{
    if (! analysistest::loadBuildRuntime())
        GTEST_SKIP() << "no runtime";

    // Five minutes of audio: each pass asks for more than a take's.
    struct Case
    {
        const char* name;
        double rate;
        std::function<void (analysistest::MemoryCallbacks&, juce::int64)> run;
    };
    const Case passes[] = {
        { "notes", 16000.0,
          [] (analysistest::MemoryCallbacks& callbacks, juce::int64 n)
          {
              OvfProcessingAlgorithm algorithm;
              ASSERT_TRUE (algorithm.loadModel ("general"));
              const auto results = algorithm.process (callbacks, 0, n, 16000.0, 1, nullptr, false);
              EXPECT_TRUE (results->notes == nullptr || results->notes->notes.empty());
          } },
        { "spectrogram", 48000.0,
          [] (analysistest::MemoryCallbacks& callbacks, juce::int64 n)
          {
              spectrogram::LayerInput input;
              input.numSamples = n;
              input.numChannels = 1;
              input.sampleRate = 48000.0;
              EXPECT_EQ (spectrogram::analyseLayer (callbacks, callbacks.cancelled, input), nullptr);
          } },
    };
    for (const auto& pass : passes)
        for (const bool stopWhileWaiting : { true, false })
        {
            SCOPED_TRACE (std::string (pass.name) + (stopWhileWaiting ? ", stopped while it waits" : ", room given back"));
            std::optional<signalbuffers::Room> full;
            full.emplace (bound, nullptr);
            ASSERT_TRUE (full->isHeld());

            analysistest::MemoryCallbacks callbacks ({ std::vector<float> (1000, 0.0f) }); // silence past the end
            callbacks.onRead = [&callbacks] { callbacks.cancelled = true; }; // ends the pass at its first read
            auto waiting = std::make_shared<std::promise<void>>();
            callbacks.analysisStage.onEnter = [waiting, told = false] (AnalysisStage stage) mutable
            {
                if (stage == AnalysisStage::waitingForRoom && ! std::exchange (told, true))
                    waiting->set_value();
            };
            auto done = std::async (std::launch::async, pass.run, std::ref (callbacks),
                                    static_cast<juce::int64> (pass.rate * 300.0));
            ASSERT_EQ (waiting->get_future().wait_for (testsupport::hangBound), std::future_status::ready)
                << "the pass never waited for room";
            EXPECT_EQ (signalbuffers::roomInUse().waiting, 1);

            if (stopWhileWaiting)
                callbacks.cancelled = true;
            else
                full.reset();
            ASSERT_EQ (done.wait_for (testsupport::hangBound), std::future_status::ready);
            done.get();
            EXPECT_EQ (callbacks.reads > 0, ! stopWhileWaiting);
            full.reset();
            EXPECT_EQ (signalbuffers::roomInUse().heldBytes, 0u);
        }
}

TEST (SignalBuffers, ALongTranscriptionCountsTheRuntimesWorkingMemoryInItsRoomAndATakesNeverWaits)
{
    if (! analysistest::loadBuildRuntime())
        GTEST_SKIP() << "no runtime";

    // Held beside each pass: the bound less the pass's signals, so only the runtime's memory for a chunk does not fit.
    struct Case
    {
        const char* name;
        double seconds;
        bool waits;
    };
    for (const auto& c : { Case { "five minutes", 300.0, true }, Case { "a take of a minute", 60.0, false } })
    {
        SCOPED_TRACE (c.name);
        const auto n = static_cast<juce::int64> (16000.0 * c.seconds);
        const auto signals = static_cast<std::size_t> (n + OvfProcessingAlgorithm::leadInSamples) * sizeof (float) * 2;
        std::optional<signalbuffers::Room> held;
        held.emplace (bound - signals, nullptr);
        ASSERT_TRUE (held->isHeld());

        analysistest::MemoryCallbacks callbacks ({ std::vector<float> (1000, 0.0f) }); // silence past the end
        // Whichever comes first: a wait for room, or the first read (which ends the pass).
        auto first = std::make_shared<std::promise<AnalysisStage>>();
        auto told = std::make_shared<std::atomic<bool>> (false);
        const auto tell = [first, told] (AnalysisStage stage)
        {
            if (! told->exchange (true))
                first->set_value (stage);
        };
        callbacks.analysisStage.onEnter = [tell] (AnalysisStage stage)
        {
            if (stage == AnalysisStage::waitingForRoom)
                tell (stage);
        };
        callbacks.onRead = [&callbacks, tell]
        {
            callbacks.cancelled = true;
            tell (AnalysisStage::read);
        };
        auto done = std::async (std::launch::async, [&callbacks, n]
        {
            OvfProcessingAlgorithm algorithm;
            ASSERT_TRUE (algorithm.loadModel ("general"));
            algorithm.process (callbacks, 0, n, 16000.0, 1, nullptr, false);
        });
        auto outcome = first->get_future();
        ASSERT_EQ (outcome.wait_for (testsupport::hangBound), std::future_status::ready);
        EXPECT_EQ (outcome.get() == AnalysisStage::waitingForRoom, c.waits)
            << (c.waits ? "the pass read beside the room held: its room left out the runtime's memory"
                        : "a take's pass waited for room");

        held.reset();
        ASSERT_EQ (done.wait_for (testsupport::hangBound), std::future_status::ready);
        done.get();
        EXPECT_GT (callbacks.reads, 0);
        EXPECT_EQ (signalbuffers::roomInUse().heldBytes, 0u);
    }
}

namespace
{
/** Blocks the C library's allocator took from its heaps, touched and freed again between blocks still held, so that
    none is given back at a heap's end. */
class FreedHoles
{
public:
    // Below the size from which the allocator maps blocks apart once a freed mapped block has raised it.
    static constexpr std::size_t holeBytes = std::size_t { 512 } << 10;

    FreedHoles()
    {
        // A freed mapped block raises the allocator's threshold for mapping, as the analyses' first long passes do
        // where no instance fixed it: blocks of this size then come from its heaps and stay there once freed.
        auto* raise = static_cast<char*> (allocate (std::size_t { 24 } << 20));
        std::fill_n (raise, 4096, 1);
        release (raise);
        for (int i = 0; i < 8; ++i)
        {
            auto* hole = static_cast<char*> (allocate (holeBytes));
            held.push_back (allocate (holeBytes));
            std::fill_n (hole, holeBytes, 1);
            holes.push_back (hole);
        }
        for (auto* hole : holes)
            release (hole);
    }

    ~FreedHoles()
    {
        for (auto* block : held)
            release (block);
    }

    /** Pages inside the freed blocks that are still in memory (their first and last pages left out: the allocator
        writes there). */
    std::size_t residentPages() const
    {
        const auto page = testsupport::pageBytes();
        std::size_t resident = 0;
        for (auto* hole : holes)
            resident += testsupport::residentPages (hole + page, hole + holeBytes - page);
        return resident;
    }

    std::size_t pages() const { return holes.size() * (holeBytes / static_cast<std::size_t> (::sysconf (_SC_PAGESIZE)) - 2); }

private:
    // Called through pointers the compiler cannot see through: it may leave out a block that is freed unread.
    void* (*volatile allocate) (std::size_t) = std::malloc;
    void (*volatile release) (void*) = std::free;
    std::vector<char*> holes;
    std::vector<void*> held;
};
} // namespace

TEST (SignalBuffers, TheEndOfALongPassGivesThePagesOfFreedBlocksBackToTheSystem)
{
    // Freed blocks stay in the allocator's heaps, their pages in memory: a session's long passes leave gigabytes
    // there. Each long pass's end has them given back on the thread for stopped work; a take's pass does not.
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    const auto post = [] (std::function<void()> job) { systeminfo::stoppedwork::post (std::move (job)); };
    struct Case
    {
        const char* name;
        std::size_t passBytes;
        bool onAnotherThread;
        bool givenBack;
    };
    for (const auto& c : { Case { "a long pass, blocks freed by the test's thread", signalbuffers::shortPassBytes + 1, false, true },
                           Case { "a long pass, blocks freed by another thread", signalbuffers::shortPassBytes + 1, true, true },
                           Case { "a take's pass", signalbuffers::shortPassBytes, false, false } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (testsupport::waitForJobsHandedOver (post)); // nothing left from before
        std::unique_ptr<FreedHoles> holes;
        if (c.onAnotherThread)
            std::thread ([&holes] { holes = std::make_unique<FreedHoles>(); }).join();
        else
            holes = std::make_unique<FreedHoles>();
        ASSERT_GT (holes->residentPages(), holes->pages() * 9 / 10) << "the freed blocks left memory at once";

        {
            const signalbuffers::Room room (c.passBytes, nullptr);
            ASSERT_TRUE (room.isHeld());
        }
        ASSERT_TRUE (testsupport::waitForJobsHandedOver (post));
        if (c.givenBack)
            EXPECT_LT (holes->residentPages(), holes->pages() / 10);
        else
            EXPECT_GT (holes->residentPages(), holes->pages() * 9 / 10);
    }
}
