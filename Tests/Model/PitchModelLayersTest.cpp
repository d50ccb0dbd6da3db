/*
 * Checks what PitchModel keeps for each layer, its results and its spectrogram, found under a key
 * written "track|clip". The tests store results, then add, move, trim, recolour, copy, rename or
 * redetect the layer, and look at three things: whether the stored pointer is the same object or a
 * copy, which notes its list still shows, and which events and controller requests came out. A
 * last test plants a spectrogram that reports its own destruction, to learn on which thread the
 * model lets go of it.
 */
#include "Analysis/SpectrogramGaborator.h"
#include "Model/PitchModel.h"
#include "Platform/System/StoppedWork.h"
#include "PitchModelTestSupport.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace modeltest;

namespace
{
    struct Fixture
    {
        // Leaves one group "t" at index 0 and no recorded events. It has default settings, among
        // them the threshold 0.6 that fresh results take on.
        Fixture() : tree (IDs::PitchViewer), model (tree)
        {
            model.addListener (&rec);
            model.AddGroup ("t", "Track", juce::Colour (0xFF000000));
            rec.clear();
        }
        // rec is destroyed before model, as it is declared later, so it has to be unregistered
        // while it still exists.
        ~Fixture() { model.removeListener (&rec); }
        // Kept out of the constructor so that a test can compare the model without a controller
        // and with one.
        void withCallbacks() { model.callbacks = &cb; }

        juce::ValueTree tree;
        PitchModel model;
        RecordingListener rec;
        RecordingCallbacks cb;
    };

    using Strings = std::vector<std::string>;
}

TEST (PitchModelLayers, StoredDrumResultsLeaveAnEmptyEntryThatIsRequestedAgain)
{
    Fixture fx;
    fx.withCallbacks();
    fx.cb.clips["t"] = { "t|c1" };
    auto drums = results ({ note (1, 2) });
    // Results marked as drums are not handed out as notes. The key gets an entry without results,
    // and because it has none, RequestNotes asks for the clip again.
    drums->isDrums = true;
    fx.model.StoreResults ({ "c1", "t", 1, 0 }, drums, 0);
    EXPECT_EQ (fx.model.GetLayerResults ("t|c1"), nullptr);
    EXPECT_EQ (fx.model.results.size(), 1u);
    EXPECT_EQ (fx.rec.events, (Strings { "layerChanged t|c1 10" }));

    fx.model.RequestNotes ("t");
    EXPECT_EQ (fx.cb.calls, (Strings { "audioToMidiForClip t c1" }));
}

TEST (PitchModelLayers, FreshResultsTakeTheGroupThresholdAndRestoredOnesKeepTheirs)
{
    Fixture fx;
    // Set beforehand so that the two kinds of storing can be told apart: restored results leave
    // the flag alone, fresh ones clear it.
    fx.model.SetNotesEdited (0, true);
    fx.rec.clear();

    auto restored = results ({ note (1, 2, 0.3f), note (3, 4, 0.9f) });
    // Lower than the group's 0.6. Under the group's threshold the note of 0.3 would disappear, so
    // both notes remaining shows that the stored value was kept.
    restored->threshold = 0.2f;
    fx.model.StoreResults ({ "c1", "t", 1, 0 }, restored, 1);
    EXPECT_FLOAT_EQ (restored->threshold, 0.2f);
    EXPECT_EQ (restored->notes->notes.size(), 2u);
    EXPECT_TRUE (fx.model.GetNotesEdited (0));

    auto fresh = results ({ note (1, 2, 0.3f), note (3, 4, 0.9f) });
    // The last argument 0 marks fresh results: they take on the group's 0.6, which hides the note
    // of 0.3 and keeps the one of 0.9. The edited flag is cleared before layerChanged goes out.
    fx.model.StoreResults ({ "c2", "t", 1, 0 }, fresh, 0);
    EXPECT_FLOAT_EQ (fresh->threshold, 0.6f);
    EXPECT_EQ (fresh->notes->notes.size(), 1u);
    EXPECT_FALSE (fx.model.GetNotesEdited (0));
    EXPECT_EQ (fx.rec.events, (Strings { "layerChanged t|c1 10", "notesEditedChanged t 0", "layerChanged t|c2 10" }));

    fx.rec.clear();
    // The third field of the first argument is the notify flag; with 0 the results are stored
    // without an event.
    fx.model.StoreResults ({ "c3", "t", 0, 0 }, results ({}), 1);
    EXPECT_TRUE (fx.rec.events.empty()) << "notify flag 0 sends nothing";
}

TEST (PitchModelLayers, EveryKindSuffixFindsTheSameResults)
{
    Fixture fx;
    auto r = results ({ note (1, 2) });
    // The clip name itself contains a colon, so cutting at the first or last colon would be wrong.
    // A known kind alone is cut off: "t|c:x:midi" leads to "t|c:x", and "t|c:x" stays whole.
    fx.model.StoreResults ({ "c:x", "t", 1, 0 }, r, 1);
    for (auto* key : { "t|c:x", "t|c:x:pitch", "t|c:x:midi", "t|c:x:spec", "t|c:x:onset" })
        EXPECT_EQ (fx.model.GetLayerResults (key), r) << key;
    EXPECT_EQ (fx.model.GetLayerResults ("t"), nullptr);
    EXPECT_EQ (fx.model.GetLayerResults ("u|c:x"), nullptr);
}

TEST (PitchModelLayers, AClipOfTheSameAudioGetsAnIndependentCopyOfItsSiblingsResults)
{
    Fixture fx;
    auto sibling = results ({ note (1, 2), note (5, 6) }, 10.0);
    sibling->colour = 0x12345678;
    // "audio~1" and "audio~2" share the text before the tilde, which is how the second clip is
    // recognised as the same audio.
    fx.model.StoreResults ({ "audio~1", "t", 1, 0 }, sibling, 1);
    fx.rec.clear();

    // The four numbers are the region's start and end on the timeline, then the start and end of
    // the range used from the source. Source 4 to 8 hides the note at 1 to 2 and shows the one at
    // 5 to 6.
    fx.model.AddLayerClip ("t", "audio~2", 20.0, 24.0, 4.0, 8.0);
    auto copy = fx.model.GetLayerResults ("t|audio~2");
    ASSERT_NE (copy, nullptr);
    ASSERT_NE (copy, sibling);
    // The copy needs a list of its own: with a shared one, the narrower window of the new clip
    // would also hide notes in the sibling.
    EXPECT_NE (copy->notes, sibling->notes);
    EXPECT_EQ (copy->colour, 0x12345678);
    EXPECT_DOUBLE_EQ (copy->regionStart, 20.0);
    EXPECT_DOUBLE_EQ (copy->sourceEnd, 8.0);
    ASSERT_EQ (copy->notes->notes.size(), 1u) << "only the note inside source 4..8 is shown";
    EXPECT_EQ (copy->notes->notes[0]->startTime, 5.0f);

    // Edits the copied note and reads the original, which is at index 1 because the sibling still
    // shows both notes. This proves that the notes were cloned, not just the list.
    copy->notes->notes[0]->note = 99;
    EXPECT_EQ (sibling->notes->notes[1]->note, 60);
    EXPECT_EQ (fx.rec.events, (Strings { "layerChanged t|audio~2 10", "layerAdded t audio~2 20 24" }));
}

TEST (PitchModelLayers, AddingAClipThatHasResultsSetsTheWindowBeforeResorting)
{
    Fixture fx;
    fx.withCallbacks();
    // With a source end of 10 the note at 11 to 12 is outside the window, so one of the two notes
    // is shown at first.
    auto r = results ({ note (1, 2), note (11, 12) }, 10.0);
    fx.model.StoreResults ({ "c", "t", 1, 0 }, r, 1);
    EXPECT_EQ (r->notes->notes.size(), 1u);
    fx.rec.clear();

    // The window moves to source 10 to 20, and the shown note changes from the one at 1 to the one
    // at 11. Sorting before setting the window would leave the old note in the list.
    fx.model.AddLayerClip ("t", "c", 100.0, 110.0, 10.0, 20.0);
    EXPECT_DOUBLE_EQ (r->regionStart, 100.0);
    EXPECT_DOUBLE_EQ (r->sourceStart, 10.0);
    ASSERT_EQ (r->notes->notes.size(), 1u);
    EXPECT_EQ (r->notes->notes[0]->startTime, 11.0f);
    // The clip already has results, so nothing is requested.
    EXPECT_TRUE (fx.cb.calls.empty());
    EXPECT_EQ (fx.rec.events, (Strings { "layerChanged t|c 10", "layerAdded t c 100 110" }));
}

TEST (PitchModelLayers, AddingAnUnknownClipAsksTheControllerForAnalysis)
{
    Fixture fx;
    fx.model.AddLayerClip ("t", "c", 0, 1, 0, 1);
    EXPECT_EQ (fx.rec.events, (Strings { "layerAdded t c 0 1" })) << "without callbacks nothing is asked";

    fx.withCallbacks();
    // The track has no clips in the callbacks yet, so this call requests nothing itself. It makes
    // the next added clip ask for a spectrogram as well as for notes.
    fx.model.SetLayerVisible (0, 0, true);
    fx.model.AddLayerClip ("t", "d", 0, 1, 0, 1);
    EXPECT_EQ (fx.cb.calls, (Strings { "audioToMidiForClip t d", "spectrogramForClip t d" }));

    // A clip whose spectrogram is already stored: adding it moves the picture to the new timeline
    // start and announces it.
    auto spec = std::make_shared<ViewableLayer> ("t|e:spec", 0xFF00FF00u);
    fx.model.SetSpectrogram ({ "e", "t", 1, 1 }, spec);
    fx.rec.clear();
    fx.model.AddLayerClip ("t", "e", 3, 4, 0, 1);
    EXPECT_DOUBLE_EQ (spec->getTimelineStart(), 3.0);
    EXPECT_EQ (fx.rec.events, (Strings { "spectrogramChanged t|e t|e:spec 1", "layerAdded t e 3 4" }));
}

TEST (PitchModelLayers, MovingAndTrimmingLayersNotifyTheirNewPlaceAndRange)
{
    Fixture fx;
    // For a clip without results the two calls differ: moving is silent, while a new source range
    // is announced all the same.
    fx.model.MoveLayer ("t", "none", 0.5, 1, 2);
    fx.model.SetLayerSourceRange ("t", "none", 0.5, 3, 4);
    EXPECT_EQ (fx.rec.events, (Strings { "layerSourceRangeChanged t none 0.5 3 4" }));

    auto r = results ({ note (1, 2), note (5, 6) }, 10.0);
    fx.model.StoreResults ({ "c", "t", 1, 0 }, r, 1);
    fx.rec.clear();
    fx.model.MoveLayer ("t", "c", 0.25, 50, 60);
    EXPECT_DOUBLE_EQ (r->regionStart, 50);
    // Re-sorts the list as well as announcing the range: source 4 to 14 drops the note at 1 to 2
    // and keeps the one at 5 to 6.
    fx.model.SetLayerSourceRange ("t", "c", 0.25, 4, 14);
    ASSERT_EQ (r->notes->notes.size(), 1u);
    EXPECT_EQ (r->notes->notes[0]->startTime, 5.0f);
    EXPECT_EQ (fx.rec.events, (Strings { "layerMoved t c 0.25 50 60", "layerSourceRangeChanged t c 0.25 4 14" }));

    fx.rec.clear();
    fx.model.RemoveLayer ("t", "c");
    EXPECT_EQ (fx.rec.events, (Strings { "layerRemoved t c" }));
    EXPECT_NE (fx.model.GetLayerResults ("t|c"), nullptr) << "the registry keeps the entry";
}

TEST (PitchModelLayers, RecolouringRequestsANewSpectrogramOnlyWhenTheColourChanged)
{
    Fixture fx;
    fx.withCallbacks();
    auto r = results ({});
    // The colour is held in the results, and SetLayerColour compares against it: 5 again is no
    // change, 6 is one.
    r->colour = 5;
    fx.model.StoreResults ({ "c", "t", 1, 0 }, r, 1);
    fx.model.SetSpectrogram ({ "c", "t", 1, 1 }, std::make_shared<ViewableLayer> ("s", 0u));
    fx.rec.clear();

    fx.model.SetLayerColour ("t", "c", 5);
    EXPECT_TRUE (fx.rec.events.empty());
    EXPECT_TRUE (fx.cb.calls.empty());

    fx.model.SetLayerColour ("t", "c", 6);
    EXPECT_EQ (fx.model.GetSpectrogram ("t", "c"), nullptr) << "hidden spectrograms are dropped for a rebuild";
    EXPECT_TRUE (fx.cb.calls.empty());

    // Stored again because the previous colour change dropped the picture; now the same step is
    // tried with the layer visible.
    fx.model.SetSpectrogram ({ "c", "t", 1, 1 }, std::make_shared<ViewableLayer> ("s", 0u));
    fx.model.SetLayerVisible (0, 0, true);
    // Forgets whatever showing the layer requested, so that the recolouring alone accounts for the
    // request below.
    fx.cb.calls.clear();
    fx.model.SetLayerColour ("t", "c", 7);
    EXPECT_EQ (fx.cb.calls, (Strings { "spectrogramForClip t c" }));
    EXPECT_EQ (fx.rec.events.back(), "layerColourChanged t c 7");
}

TEST (PitchModelLayers, CopyingAndMovingLayerResults)
{
    Fixture fx;
    fx.model.AddGroup ("u", "U", juce::Colours::red);
    auto r = results ({ note (1, 2) });
    fx.model.StoreResults ({ "c", "t", 1, 0 }, r, 1);
    fx.model.SetSpectrogram ({ "c", "t", 1, 1 }, std::make_shared<SpectrogramGaborator> ("t|c:spec", 0xFF0000FFu));
    fx.model.SetNotesEdited (0, true);

    // The fourth argument chooses between copying (false) and moving (true). An empty last
    // argument keeps the clip's name in the target track.
    fx.model.CopyLayerResults ("t", "u", "c", false, "");
    auto copied = fx.model.GetLayerResults ("u|c");
    ASSERT_NE (copied, nullptr);
    EXPECT_NE (copied, r);
    EXPECT_NE (copied->notes, r->notes);
    ASSERT_NE (fx.model.GetSpectrogram ("u", "c"), nullptr);
    EXPECT_NE (fx.model.GetSpectrogram ("u", "c"), fx.model.GetSpectrogram ("t", "c"));
    // The name of a spectrogram contains its layer key, so the copy is renamed for "u". The
    // original has to keep its name, which it would lose if both tracks shared one object.
    EXPECT_EQ (fx.model.GetSpectrogram ("u", "c")->getName(), "u|c:spec");
    EXPECT_EQ (fx.model.GetSpectrogram ("t", "c")->getName(), "t|c:spec");
    // The edited flag of the source group goes along with the copied results.
    EXPECT_TRUE (fx.model.GetNotesEdited (1));

    // A move within the same track under a new clip name: the entry at "t|c" is emptied and its
    // objects are handed to "t|d", where the spectrogram takes the new name.
    fx.model.CopyLayerResults ("t", "t", "c", true, "d");
    EXPECT_EQ (fx.model.GetLayerResults ("t|d"), r) << "moving shares the object";
    EXPECT_EQ (fx.model.GetLayerResults ("t|c"), nullptr);
    EXPECT_EQ (fx.model.GetSpectrogram ("t", "c"), nullptr);
    EXPECT_EQ (fx.model.GetSpectrogram ("t", "d")->getName(), "t|d:spec");

    const auto before = fx.model.results.size();
    // Copying a layer onto itself and copying to an unknown track are both ignored; neither may
    // add an entry to the registry.
    fx.model.CopyLayerResults ("t", "t", "d", false, "d");
    fx.model.CopyLayerResults ("t", "nogroup", "d", false, "");
    EXPECT_EQ (fx.model.results.size(), before);
}

TEST (PitchModelLayers, RenamingAndRekeyingLayers)
{
    Fixture fx;
    auto r = results ({ note (1, 2) });
    fx.model.StoreResults ({ "a", "t", 1, 0 }, r, 1);
    fx.rec.clear();

    // The same name on both sides is no change. Without that check a rename could first store and
    // then clear the same entry.
    fx.model.RenameLayer ("t", "a", "a");
    fx.model.RekeyLayer ("t", "a", "a");
    EXPECT_TRUE (fx.rec.events.empty());

    fx.model.RenameLayer ("t", "a", "b");
    EXPECT_EQ (fx.model.GetLayerResults ("t|b"), r);
    EXPECT_EQ (fx.model.GetLayerResults ("t|a"), nullptr);

    // Unlike a rename, rekeying leaves the old entry in place and gives the new key a copy, so the
    // two can then change independently.
    fx.model.RekeyLayer ("t", "b", "c");
    EXPECT_EQ (fx.model.GetLayerResults ("t|b"), r) << "rekeying keeps the old entry";
    ASSERT_NE (fx.model.GetLayerResults ("t|c"), nullptr);
    EXPECT_NE (fx.model.GetLayerResults ("t|c"), r);
    EXPECT_EQ (fx.rec.events, (Strings { "layerRenamed t a b", "layerKeyChanged t b c" }));
}

// Redetecting emptied the results before the controller knew whether an analysis could start at all: with a clip's
// file gone, the notes on the screen were no longer in the model, its saves or its exports.
TEST (PitchModelLayers, RedetectingKeepsEveryResultUntilNewOnesReplaceItAndAnnouncesWaitingWork)
{
    struct Case
    {
        const char* what;
        bool pending; // the controller holds the request queued or running afterwards
        Strings heard;
    };
    const Case cases[] = {
        { "a request the controller refused", false, {} },
        { "a request left waiting or running", true, { "analysisStarted t AudioToMidi" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture fx;
        fx.withCallbacks();
        const auto stored = results ({ note (1, 2) });
        // Held separately from the results, because notes could be lost in three ways: another
        // results object, another list in the same object, or an emptied list. The checks below
        // look at all three.
        const auto storedNotes = stored->notes;
        fx.model.StoreResults ({ "c", "t", 1, 0 }, stored, 1);
        fx.model.SetSpectrogram ({ "c", "t", 1, 1 }, std::make_shared<ViewableLayer> ("s", 0u));
        fx.model.SetNotesEdited (0, true);
        fx.cb.pending = c.pending;
        fx.rec.clear();

        // The request goes out once for the whole track in both cases. The pending state
        // afterwards decides just whether analysisStarted is announced.
        fx.model.RedetectNotes ("t");
        EXPECT_EQ (fx.model.GetLayerResults ("t|c"), stored);
        EXPECT_EQ (stored->notes, storedNotes);
        EXPECT_EQ (storedNotes->notes.size(), 1u);
        EXPECT_NE (fx.model.GetSpectrogram ("t", "c"), nullptr);
        EXPECT_TRUE (fx.model.GetNotesEdited (0));
        EXPECT_EQ (fx.cb.calls, (Strings { "audioToMidi t" }));
        EXPECT_EQ (fx.rec.events, c.heard);

        // New results replace the old ones.
        const auto fresh = results ({ note (3, 4), note (5, 6) });
        // Stored as fresh with the last argument 0, which is also what finally clears the edited
        // flag that redetecting left alone.
        fx.model.StoreResults ({ "c", "t", 1, 0 }, fresh, 0);
        EXPECT_EQ (fx.model.GetLayerResults ("t|c"), fresh);
        EXPECT_FALSE (fx.model.GetNotesEdited (0));
    }
}

TEST (PitchModelLayers, SetLayerNotesReplacesTheShownListAndInvalidatesTheCache)
{
    Fixture fx;
    auto r = results ({ note (1, 2) });
    fx.model.StoreResults ({ "c", "t", 1, 0 }, r, 1);
    // Planted so that the reset can be seen. Invalid is stored as -1.0 and 0; reading with
    // operator[] would create a missing entry as 0.0 and 0, so the comparison also fails if the
    // entry had merely been erased.
    fx.model.layerCache["t|c"] = { 3.0, 7 };
    auto list = std::make_shared<NoteEventList>();
    fx.model.SetLayerNotes ("t|c", list);
    EXPECT_EQ (r->notes, list);
    EXPECT_EQ (fx.model.layerCache["t|c"], std::make_pair (-1.0, int64_t { 0 }));
}

TEST (PitchModelLayers, CloneNoteListCopiesEveryNoteIntoBothOrders)
{
    auto src = std::make_shared<NoteEventList>();
    // Inserted with the later start first. The second note runs from 1 to 5, which gives the
    // longest note of 4 that the copy must carry over. A null list is cloned to null.
    src->insert (std::make_unique<NoteEvent> (note (2, 3)));
    src->insert (std::make_unique<NoteEvent> (note (1, 5)));
    auto copy = PitchModel::CloneNoteList (src);
    ASSERT_EQ (copy->notes.size(), 2u);
    EXPECT_EQ (copy->notesByEnd.size(), 2u);
    EXPECT_NE (copy->notes[0].get(), src->notes[0].get());
    EXPECT_FLOAT_EQ (copy->longestNote, 4.0f);
    EXPECT_EQ (PitchModel::CloneNoteList (nullptr), nullptr);
}

namespace
{
/** Where a layer was destroyed, once it was. */
struct Destruction
{
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    std::thread::id thread;

    /** The thread it was destroyed on; a default id when that did not happen within the hang bound. */
    std::thread::id waitFor()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate is tested before sleeping, so a destruction that happened before the wait
        // is not missed, and a spurious wake-up does not end the wait early.
        done.wait_for (lock, testsupport::hangBound, [this] { return destroyed; });
        return destroyed ? thread : std::thread::id();
    }
};

// A spectrogram layer that records in its Destruction which thread ran its destructor.
struct ProbeLayer : ViewableLayer
{
    explicit ProbeLayer (std::shared_ptr<Destruction> d) : ViewableLayer ("probe", 0xFF00FF00), destruction (std::move (d)) {}
    ~ProbeLayer() override
    {
        // Both fields are written under the lock before notifying, so a waiter that sees destroyed
        // also sees the matching thread id.
        const std::lock_guard<std::mutex> lock (destruction->mutex);
        destruction->destroyed = true;
        destruction->thread = std::this_thread::get_id();
        destruction->done.notify_all();
    }
    // Shared ownership: the record must stay alive while the destructor body uses it and
    // afterwards for the test.
    std::shared_ptr<Destruction> destruction;
};
} // namespace

// Results and pictures are made on analysis threads; freed on the host's thread they could hold it in the C library's
// lock of such a thread's heap, or in the kernel's memory map, while a busy machine starves that thread.
TEST (PitchModelLayers, WhatTheModelAloneHeldIsFreedOnTheThreadForStoppedWork)
{
    // The thread has to run before the model can hand anything to it, so the test stops here if it
    // cannot be started.
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    // The lambdas capture nothing, so they convert to plain function pointers. They take the
    // unique_ptr by reference because the last case destroys the whole fixture, the model
    // included.
    const struct
    {
        const char* drop;
        void (*apply) (std::unique_ptr<Fixture>& fx);
    } cases[] = {
        { "the track's results removed", [] (std::unique_ptr<Fixture>& fx) { fx->model.RemoveTrackResults ("t"); } },
        { "another spectrogram stored", [] (std::unique_ptr<Fixture>& fx)
          { fx->model.SetSpectrogram ({ "c1", "t", 1, 0 }, std::make_shared<ViewableLayer> ("next", 0xFF000000u)); } },
        { "notes stored in its place", [] (std::unique_ptr<Fixture>& fx)
          { fx->model.StoreResults ({ "c1", "t", 1, 0 }, results ({ note (1, 2) }), 0); } },
        { "the model destroyed", [] (std::unique_ptr<Fixture>& fx) { fx.reset(); } },
    };
    for (const auto& c : cases)
    {
        const auto destruction = std::make_shared<Destruction>();
        auto fx = std::make_unique<Fixture>();
        // The probe is passed as a temporary, so the test holds no reference to it. A local
        // shared_ptr could be the last owner and would then free it on this thread.
        fx->model.SetSpectrogram ({ "c1", "t", 1, 0 }, std::make_shared<ProbeLayer> (destruction));
        c.apply (fx);
        const auto thread = destruction->waitFor();
        // Checked first because a default id also differs from the id of this thread: without this
        // line, a spectrogram that was never freed would pass the next check.
        ASSERT_NE (thread, std::thread::id()) << c.drop << ": the spectrogram was never freed";
        EXPECT_NE (thread, std::this_thread::get_id()) << c.drop << ": freed on the caller's thread";
    }
}
