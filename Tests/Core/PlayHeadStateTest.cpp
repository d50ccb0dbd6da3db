/*
 * Drives a PlayHeadState through each way its transport state can change and checks what
 * listeners, getters and an ARA host get from it. Changes given to update() wait in a queue until
 * deliverQueuedChanges() runs, while snapshot changes are noticed when a test queries the display
 * time and reach listeners as posted messages. settle() runs both routes, so tests call it before
 * they compare the listeners' calls. The test's own thread acts as both audio and message thread,
 * except where a test starts a std::thread to query from outside.
 */
#include <gtest/gtest.h>
#include "Core/PlayHeadState.h"
#include "Support/AraTestHost.h"
#include "Support/MessagePump.h"
#include <thread>

namespace
{
// Sets only time and flags. Loop points stay absent unless the caller adds them to the result, and
// without them no range notification is expected even when looping is true.
juce::Optional<juce::AudioPlayHead::PositionInfo> at (double seconds, bool playing, bool looping = false)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setTimeInSeconds (seconds);
    p.setIsPlaying (playing);
    p.setIsLooping (looping);
    return p;
}

// Writes all three callbacks into one list of strings, so a test can compare the order between
// different kinds of change as well as their values.
struct RecordingListener : PlayHeadState::Listener
{
    std::vector<juce::String> calls;
    void playingChanged (bool b) override { calls.push_back ("playing " + juce::String ((int) b)); }
    void loopingChanged (bool b) override { calls.push_back ("looping " + juce::String ((int) b)); }
    void loopRangeChanged (const juce::Range<float>& r) override
    {
        calls.push_back ("range " + juce::String (r.getStart(), 1) + " " + juce::String (r.getEnd(), 1));
    }
};

/** An ARA host with one document and a musical context at 120 bpm (a quarter every 0.5 s). */
struct AraDocumentWithTempo
{
    aratest::AraTestHost host { aratest::makeRecordingFactory() };
    araglue::ARAMusicalContext* context = nullptr;

    AraDocumentWithTempo()
    {
        host.createDocumentController();
        // The order matters: the context needs a document controller, and the tempo entries need
        // the context that this edit stores.
        host.edit ([this] { context = host.createMusicalContext(); });
        // Each entry pairs seconds with quarters: 4 quarters at 2.0 s gives 0.5 s per quarter.
        // Tests also use positions far past the last entry, where the same tempo is expected to go
        // on, so quarter 301 lies at 150.5 s.
        host.setTempoEntries (context, { { 0.0, 0.0 }, { 2.0, 4.0 } });
    }
};

// Delivers the queue and the posted messages, as the message loop does.
void settle (PlayHeadState& state)
{
    // Both steps are needed: the first delivers what update() queued, the second what was posted
    // as a message, such as snapshot changes.
    state.deliverQueuedChanges();
    testsupport::dispatchPendingMessages();
}

} // namespace

TEST (PlayHeadState, PlayChangeFromTheAudioThreadReachesListenersInOrder)
{
    PlayHeadState state;
    RecordingListener first, second;
    state.addListener (&first);
    state.addListener (&second);

    state.update (at (1.0, true), false);
    EXPECT_TRUE (first.calls.empty()) << "listeners must not be called on the audio thread";
    settle (state);

    EXPECT_EQ (first.calls, (std::vector<juce::String> { "playing 1" }));
    EXPECT_EQ (second.calls, (std::vector<juce::String> { "playing 1" }));
    EXPECT_DOUBLE_EQ (state.timeInSeconds(), 1.0);

    // Only the time moves here; the play flag stays true, so no second notification is due.
    state.update (at (1.1, true), false);
    settle (state);
    EXPECT_EQ (first.calls.size(), 1u) << "a steady transport posts nothing";
}

// Changes went through a queue of 256 that dropped the rest when full: after a long message-thread stall the
// views kept a play state that the host had left.
TEST (PlayHeadState, ManyChangesBetweenTwoDrainsEndInTheHostsLastState)
{
    AraDocumentWithTempo ara;
    struct Case { const char* name; bool startPlaying; int changes; std::vector<juce::String> expected; };
    // The flags flip once a block, so an odd count ends opposite to the start and an even count
    // ends where it began. With 301 blocks from stopped, the last loop is quarters 301 to 305,
    // which is 150.5 to 152.5 s. With 300 blocks the flags end unchanged, yet listeners must still
    // hear that they went on and off, as one pair and not 300 calls.
    const Case cases[] {
        { "host ends playing", false, 301, { "playing 1", "looping 1", "range 150.5 152.5" } },
        { "host ends stopped", true, 303, { "playing 0", "looping 0", "range 151.5 153.5" } },
        { "host played and stopped again", false, 300,
          { "playing 1", "playing 0", "looping 1", "looping 0", "range 150.0 152.0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayHeadState state;
        state.musicalContext = ara.context;
        RecordingListener l;
        state.addListener (&l);
        // Brings listeners to the case's starting flags first; the calls this causes are cleared,
        // so the expected list holds only what the loop below produces.
        state.update (at (0.0, c.startPlaying, c.startPlaying), true);
        settle (state);
        l.calls.clear();

        // Each block flips play and loop and moves the loop: three changes a block, none drained.
        bool playing = c.startPlaying;
        for (int i = 1; i <= c.changes; ++i)
        {
            playing = ! playing;
            auto p = at (i * 0.01, playing, playing);
            p->setLoopPoints (juce::AudioPlayHead::LoopPoints { (double) i, i + 4.0 });
            state.update (p, true);
        }
        // Messages are not dispatched here: draining the queue alone must bring the listeners to
        // the final state.
        state.deliverQueuedChanges();

        EXPECT_EQ (l.calls, c.expected);
        EXPECT_EQ (state.isPlaying(), playing);
        state.removeListener (&l);
    }
}

TEST (PlayHeadState, BlockWithoutPositionResetsFlagsSilentlyAndKeepsTheTime)
{
    PlayHeadState state;
    RecordingListener l;
    state.addListener (&l);
    state.update (at (4.0, true, true), true);
    settle (state);
    l.calls.clear();

    // An empty Optional stands for a block in which the host gave no position.
    state.update ({}, true);
    settle (state);
    EXPECT_FALSE (state.isPlaying());
    EXPECT_FALSE (state.isLooping());
    EXPECT_DOUBLE_EQ (state.timeInSeconds(), 4.0);
    EXPECT_TRUE (l.calls.empty());

    // The silent reset left both flags false, so the same playing and looping values count as
    // changes again and are announced a second time.
    state.update (at (5.0, true, true), true);
    settle (state);
    EXPECT_EQ (l.calls, (std::vector<juce::String> { "playing 1", "looping 1" }));
}

TEST (PlayHeadState, CaptureModeIgnoresTheHostLoop)
{
    AraDocumentWithTempo ara;
    PlayHeadState state;
    state.musicalContext = ara.context;
    auto p = at (0.0, false, true);
    p->setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    // The false argument selects capture mode. The host's loop flag and points are both present,
    // so only this argument can keep them out.
    state.update (p, false);
    settle (state);
    EXPECT_FALSE (state.isLooping());
    EXPECT_EQ (state.loopRange(), juce::Range<float>());
}

TEST (PlayHeadState, HostLoopPointsBecomeSecondsThroughTheTempoMap)
{
    AraDocumentWithTempo ara;
    PlayHeadState state;
    RecordingListener l;
    state.addListener (&l);
    state.musicalContext = ara.context;
    auto p = at (0.0, false, true);
    // Loop points are in quarters: 4 and 8 at 0.5 s each become 2.0 and 4.0 s.
    p->setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    state.update (p, true);
    settle (state);
    EXPECT_EQ (state.loopRange(), juce::Range<float> (2.0f, 4.0f));
    // The range is announced after the looping flag, so it is the last call.
    EXPECT_EQ (l.calls.back(), "range 2.0 4.0");

    // End before start: an empty range at the start.
    state.applyHostLoopRange (8.0, 4.0);
    // Quarter 8 is 4.0 s and quarter 4 is 2.0 s; the end is raised to the start, giving 4.0 to
    // 4.0.
    EXPECT_EQ (state.loopRange(), juce::Range<float> (4.0f, 4.0f));
}

TEST (PlayHeadState, DisplayTimeIsRecomputedAtMostOncePerMessageLoopPass)
{
    PlayHeadState state;
    int asked = 0;
    state.SetDisplayHostOverride ([&asked]() -> std::optional<double> { ++asked; return 7.0; });

    for (int i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ (state.GetDisplayPlayheadTime(), 7.0);
    // The first call asks the host and the other nine reuse its answer, since no message was
    // dispatched between them.
    EXPECT_EQ (asked, 1);

    // Dispatching ends the pass, so the next query must ask the host again.
    testsupport::dispatchPendingMessages();
    state.GetDisplayPlayheadTime();
    EXPECT_EQ (asked, 2);
}

TEST (PlayHeadState, DisplayTimePrefersHostThenSnapshotThenAudioThread)
{
    struct Case { const char* name; std::optional<double> host; std::optional<double> snapshot; double expected; };
    const Case cases[] {
        { "host stated", 7.0, 5.0, 7.0 },
        { "host silent: snapshot", std::nullopt, 5.0, 5.0 },
        { "neither: audio thread", std::nullopt, std::nullopt, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayHeadState state;
        state.update (at (3.0, false), false);
        state.SetDisplayHostOverride ([&c] { return c.host; });
        state.SetDisplayDocumentFallback ([&c]() -> std::optional<corvel::DisplayTransportSnapshot> {
            if (! c.snapshot)
                return std::nullopt;
            corvel::DisplayTransportSnapshot s;
            s.seconds = *c.snapshot;
            return s;
        });
        std::vector<std::tuple<double, bool, bool>> observed;
        // The observer receives the time, whether the host gave it, and whether the snapshot gave
        // it.
        state.SetDisplayQueryObserver ([&observed] (double t, bool h, bool s) { observed.emplace_back (t, h, s); });

        EXPECT_DOUBLE_EQ (state.GetDisplayPlayheadTime(), c.expected);
        ASSERT_EQ (observed.size(), 1u);
        EXPECT_EQ (std::get<1> (observed[0]), c.host.has_value());
        // A snapshot that exists but loses to the host must not be reported as the source: with
        // host 7.0 and snapshot 5.0 this flag is false.
        EXPECT_EQ (std::get<2> (observed[0]), ! c.host.has_value() && c.snapshot.has_value());
        settle (state);
    }
}

TEST (PlayHeadState, OtherThreadsGetTheAudioThreadTimeAndLeaveTheCache)
{
    PlayHeadState state;
    state.update (at (9.0, false), false);
    int asked = 0;
    state.SetDisplayHostOverride ([&asked]() -> std::optional<double> { ++asked; return 1.0; });

    double fromThread = -1.0;
    std::thread t ([&] { fromThread = state.GetDisplayPlayheadTime(); });
    // Joining before the check makes the thread's write to fromThread visible here without a lock.
    t.join();
    EXPECT_DOUBLE_EQ (fromThread, 9.0);
    EXPECT_EQ (asked, 0);
    // Still pending means the foreign query did not use up the refresh, so the next query on the
    // message thread computes a fresh time.
    EXPECT_TRUE (state.getDisplayTimeCache().refreshPending.load());
}

TEST (PlayHeadState, SnapshotDrivesListenersAndOnlyTheNewestChangeActs)
{
    PlayHeadState state;
    RecordingListener l;
    state.addListener (&l);
    corvel::DisplayTransportSnapshot snap;
    snap.seconds = 1.0;
    snap.isPlaying = true;
    state.SetDisplayDocumentFallback ([&snap]() -> std::optional<corvel::DisplayTransportSnapshot> { return snap; });

    // Posts the change to playing, which is left undelivered so that a newer one can overtake it.
    state.GetDisplayPlayheadTime();
    // A second pass before the first snapshot change arrived.
    state.getDisplayTimeCache().refreshPending = true;
    snap.isPlaying = false;
    snap.isLooping = true;
    state.GetDisplayPlayheadTime();
    // Two changes are waiting. The older would announce "playing 1"; the newer has playing false,
    // as listeners already believe, so only looping is announced.
    settle (state);
    EXPECT_EQ (l.calls, (std::vector<juce::String> { "looping 1" })) << "the older change acted";

    // While the snapshot drives the picture, the audio thread's changes are not passed on.
    state.update (at (2.0, true, false), true);
    settle (state);
    EXPECT_EQ (l.calls.size(), 1u);

    // The snapshot goes: listeners get the audio thread's state back.
    state.SetDisplayDocumentFallback ({});
    // This query notices that the snapshot is gone. Listeners last heard stopped and looping,
    // while the audio thread has playing and not looping, so both flags are announced.
    state.GetDisplayPlayheadTime();
    settle (state);
    EXPECT_EQ (l.calls, (std::vector<juce::String> { "looping 1", "playing 1", "looping 0" }));
}

TEST (PlayHeadState, TheViewsPlayStateIsTheSnapshotsWhileOneDrivesThePicture)
{
    PlayHeadState state;
    // The audio thread's flag stays true for the whole test, so a false result can only come from
    // the snapshot.
    state.update (at (1.0, true), true);
    std::optional<corvel::DisplayTransportSnapshot> snap;
    state.SetDisplayDocumentFallback ([&snap] { return snap; });

    struct Case { const char* name; std::optional<bool> snapshotPlaying; bool expected; };
    const Case cases[] {
        { "snapshot stopped", false, false },
        { "snapshot playing", true, true },
        { "no snapshot: the audio thread's flag", std::nullopt, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        snap.reset();
        if (c.snapshotPlaying)
        {
            snap.emplace();
            snap->isPlaying = *c.snapshotPlaying;
        }
        // Ends the previous case's pass, so that the query below sees the snapshot just set and
        // not an earlier answer.
        settle (state);
        EXPECT_EQ (state.IsPlaying(), c.expected);
    }

    // Off the message thread it is the audio thread's flag.
    snap.emplace();
    settle (state);
    bool fromThread = false;
    std::thread t ([&] { fromThread = state.IsPlaying(); });
    t.join();
    EXPECT_TRUE (fromThread);
    settle (state);
}

TEST (PlayHeadState, RequestsGoToTheHostOnlyWhenSomethingChanges)
{
    AraDocumentWithTempo ara;
    PlayHeadState state;
    RecordingListener l;
    state.addListener (&l);

    state.SetLooping (false);
    EXPECT_TRUE (l.calls.empty());

    // With no araDocument set, the change is local: listeners hear of it at once, without
    // settle(), and no request is made.
    state.SetLooping (true);
    EXPECT_EQ (l.calls.back(), "looping 1");
    EXPECT_TRUE (ara.host.getPlaybackRequests().empty()) << "capture mode reached a host";

    state.araDocument = ara.host.getDocument();
    state.SetLoopRange ({ 1.0f, 3.0f });
    state.SetLoopRange ({ 1.0f, 3.0f });
    state.RequestPlayheadPosition (4.0);
    state.SetLooping (true);
    // The cycle range is sent as start and duration, so 1 to 3 s becomes (1,2), and the repeated
    // range adds no request. enableCycle is still sent although looping was already turned on
    // before the document was attached.
    EXPECT_EQ (ara.host.getPlaybackRequests(),
               (std::vector<std::string> { "setCycleRange(1,2)", "setPlaybackPosition(4)", "enableCycle(1)" }));
    EXPECT_EQ (state.loopRange(), juce::Range<float> (1.0f, 3.0f));
}

TEST (PlayHeadState, DetachedStateIgnoresQueuedNotifications)
{
    RecordingListener l;
    {
        PlayHeadState state;
        state.addListener (&l);
        state.update (at (1.0, true), false);
        state.SetDisplayDocumentFallback ([]() -> std::optional<corvel::DisplayTransportSnapshot> {
            corvel::DisplayTransportSnapshot s;
            s.isLooping = true;
            return s;
        });
        state.GetDisplayPlayheadTime();
        // At this point one change waits in the queue and another as a posted message; after
        // detaching, neither may reach the listener.
        state.detachAsyncNotifications();
        state.deliverQueuedChanges();
    }
    // The state is already destroyed here, so a message left over from it must run without
    // touching it.
    testsupport::dispatchPendingMessages();
    EXPECT_TRUE (l.calls.empty());
}


// A listener that destroys the state while a snapshot change arrives: the state used to read its own freed
// members right after the play notification.
TEST (PlayHeadState, ListenerMayDestroyTheStateWhileASnapshotArrives)
{
    // Owns the state that calls it, so playingChanged() destroys its caller in the middle of a
    // notification. The counters live in the listener and can be read afterwards.
    struct DestroyingListener : PlayHeadState::Listener
    {
        std::unique_ptr<PlayHeadState> owned;
        int plays = 0, loops = 0;
        void playingChanged (bool) override
        {
            ++plays;
            owned->detachAsyncNotifications();
            owned.reset();
        }
        void loopingChanged (bool) override { ++loops; }
    };

    for (const bool snapshotEnds : { false, true })
    {
        SCOPED_TRACE (snapshotEnds ? "snapshot ends" : "snapshot arrives");
        DestroyingListener l;
        l.owned = std::make_unique<PlayHeadState>();
        // Valid only until playingChanged() runs, so it is not used after the final dispatch.
        auto* state = l.owned.get();
        state->addListener (&l);

        corvel::DisplayTransportSnapshot snap;
        snap.isPlaying = ! snapshotEnds;
        snap.isLooping = true;
        state->SetDisplayDocumentFallback ([&snap]() -> std::optional<corvel::DisplayTransportSnapshot> { return snap; });
        state->GetDisplayPlayheadTime();

        if (snapshotEnds)
        {
            // Delivers the stopped, looping snapshot first. That announces looping only, so the
            // state survives until the snapshot is removed and the audio thread's playing flag
            // takes over.
            testsupport::dispatchPendingMessages();
            state->update (at (1.0, true), true);
            state->SetDisplayDocumentFallback ({});
            state->GetDisplayPlayheadTime();
        }

        testsupport::dispatchPendingMessages();
        EXPECT_EQ (l.owned, nullptr);
        EXPECT_EQ (l.plays, 1);
        // When the snapshot arrives, looping would be announced after playing, but the state is
        // gone by then, hence 0. In the other case the single call comes from the earlier
        // dispatch.
        EXPECT_EQ (l.loops, snapshotEnds ? 1 : 0);
    }
}
