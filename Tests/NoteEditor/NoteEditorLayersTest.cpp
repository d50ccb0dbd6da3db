/*
 * Drives a note editor through its public calls and checks which layers it holds, which are shown
 * and which single note layer is active. Layers are found by keys of the form track, "|", clip,
 * ":" and kind, and most of the cases turn on how such a key is matched, taken apart or renamed.
 * The first tests start from two ready note layers and count the reports a listener gets; later
 * ones put results into the model and let the editor make the layers from them. The last ones
 * press, drag and release with made-up mouse events, then read back the notes or the rendered
 * pixels, so the order of the events is part of what they check.
 */
#include "NoteEditorFixture.h"
#include "TakesFixture.h"
#include "Model/PitchModelTestSupport.h"
#include "Analysis/SpectrogramBase.h"
#include "Support/MessagePump.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
// Keeps each report in the order it came, so a test can check that none was sent, or exactly one,
// and not just what the latest one said.
struct LayerEvents : NoteEditor::Listener
{
    void noteEditorLayersChanged (bool hasLayers, bool hasVisible) override { calls.push_back ({ hasLayers, hasVisible }); }
    std::vector<std::pair<bool, bool>> calls;
};

// The least a layer that is not a note layer can be: a cleared image 4 pixels wide and 88 high,
// with each time mapped to column 0. Its key and its reference count are what the tests look at.
class TinySpectrogram final : public SpectrogramBase
{
public:
    explicit TinySpectrogram (const juce::String& key) : SpectrogramBase (key, 0xFF808080)
    {
        image = std::make_shared<juce::Image> (juce::Image::ARGB, 4, 88, true);
    }
    int getNumRows() const override { return 88; }
    int getBandsPerSemitone() const override { return 1; }
    int timeToColumn (double) const override { return 0; }
    double getColumnDuration() const override { return 0.1; }
};

/** Two clips of the track, both shown, "a.wav" active. */
struct TwoClips : EditorFixture
{
    TwoClips()
    {
        // Listening starts before the layers are added, so the reports of the setup land in the
        // list too. They are cleared at the end, and each test counts from zero.
        editor.addListener (&events);
        a = addNoteLayer ("a.wav", makeList ({ { 0.5f, 1.0f, 60 } }));
        b = addNoteLayer ("b.wav", makeList ({ { 2.5f, 3.0f, 64 } }));
        events.calls.clear();
    }
    // The editor belongs to the base and outlives the events member, so the listener has to be
    // taken off here, before that member is destroyed.
    ~TwoClips() { editor.removeListener (&events); }

    LayerEvents events;
    // These are references of the fixture's own. A test that wants to see a layer destroyed has to
    // reset its pointer here first.
    std::shared_ptr<CorvelNoteLayer> a, b;
};
} // namespace

TEST (NoteEditorLayers, HidingTheActiveLayerHandsOverToTheNextShownNoteLayerAndTheLastOneReportsNothingShown)
{
    TwoClips f;
    ASSERT_EQ (f.editor.GetActiveLayer(), f.a.get());

    // With b.wav still shown, the active role passes to it at once and the hidden layer stops
    // being editable. No report is due, since the answer to "is something shown" stays the same.
    f.editor.HideLayer (f.a->getName());
    EXPECT_EQ (f.editor.GetActiveLayer(), f.b.get());
    EXPECT_FALSE (f.a->isEditable());
    EXPECT_TRUE (f.events.calls.empty()) << "something is still shown";

    f.editor.HideLayer (f.b->getName());
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
    ASSERT_EQ (f.events.calls.size(), 1u);
    // Layers are held, but none is shown: hiding keeps a layer in the editor, which is why the
    // first half of the pair stays true.
    EXPECT_EQ (f.events.calls.back(), std::make_pair (true, false));
    EXPECT_NE (f.editor.FindLayer (f.a->getName()), nullptr) << "hidden layers are still held";

    // With nothing active, the layer shown next becomes the active one without a separate
    // selection.
    f.editor.ShowLayer (f.b->getName());
    EXPECT_EQ (f.editor.GetActiveLayer(), f.b.get());
    EXPECT_EQ (f.events.calls.back(), std::make_pair (true, true));
}

TEST (NoteEditorLayers, RemovingTheActiveLayerLeavesNoneActiveAndDropsItEverywhere)
{
    TwoClips f;
    // The key is needed after the fixture has let go of the layer, when it can no longer be asked
    // for its name.
    const auto key = f.a->getName();
    // A weak pointer watches the layer without keeping it alive. Once the fixture's own reference
    // is reset, expiry shows that the editor has dropped its references as well.
    std::weak_ptr<CorvelNoteLayer> gone = f.a;
    f.a.reset();
    f.editor.RemoveLayer (key);

    EXPECT_TRUE (gone.expired()) << "the editor held the last references";
    // Removal differs from hiding here: b.wav is still shown, as the report (true, true) says, yet
    // it does not take over as the active layer.
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
    EXPECT_EQ (f.editor.FindLayer (key), nullptr);
    ASSERT_EQ (f.events.calls.size(), 1u);
    EXPECT_EQ (f.events.calls.back(), std::make_pair (true, true));

    f.editor.RemoveLayer (key);
    EXPECT_EQ (f.events.calls.size(), 1u) << "removing an unknown key does nothing";

    f.editor.ShowLayer ("Track|missing.wav:midi");
    EXPECT_EQ (f.events.calls.size(), 2u) << "showing a layer that is not there still reports the lists";
}

TEST (NoteEditorLayers, RenamingTheEditedTrackRenamesOnlyItsLayers)
{
    TwoClips f;
    // This key starts with the same letters as the edited track's. Matching by the bare text
    // "Track" would turn it into "Bass 2|a.wav:spec"; the match has to run up to the separator.
    auto other = std::make_shared<TinySpectrogram> ("Track 2|a.wav:spec");
    f.editor.AddLayer (other);

    // A rename of some track other than the edited one must leave the layers' keys as they are.
    f.editor.RenameTrackLayers ("Elsewhere", "Bass");
    EXPECT_EQ (f.a->getName(), "Track|a.wav:midi") << "not the edited track";

    f.editor.RenameTrackLayers ("Track", "Bass");
    EXPECT_EQ (f.editor.getTrackKey(), "Bass");
    EXPECT_EQ (f.a->getName(), "Bass|a.wav:midi");
    EXPECT_EQ (f.b->getName(), "Bass|b.wav:midi");
    EXPECT_EQ (other->getName(), "Track 2|a.wav:spec") << "a track key that only starts alike";
    EXPECT_TRUE (f.editor.IsKeyOfEditingTrack ("Bass|a.wav:midi"));
    EXPECT_FALSE (f.editor.IsKeyOfEditingTrack ("Track|a.wav:midi"));
}

TEST (NoteEditorLayers, SelectingASourceActivatesItsShownNoteLayer)
{
    TwoClips f;
    // This image belongs to the same clip as the second note layer, and it is shown too. Selecting
    // by clip name must still find the note layer and not the picture.
    auto spectrogram = std::make_shared<TinySpectrogram> ("Track|b.wav:spec");
    f.editor.AddLayer (spectrogram);
    f.editor.ShowLayer (spectrogram->getName());

    f.editor.SelectLayerForSource ("b.wav");
    EXPECT_EQ (f.editor.GetActiveLayer(), f.b.get());
    // A name that matches no layer keeps the present choice instead of clearing it.
    f.editor.SelectLayerForSource ("none.wav");
    EXPECT_EQ (f.editor.GetActiveLayer(), f.b.get());

    f.editor.HideLayer (f.a->getName());
    f.editor.SelectLayerForSource ("a.wav");
    EXPECT_EQ (f.editor.GetActiveLayer(), f.b.get()) << "hidden layers are not selected";
}

TEST (NoteEditorLayers, ClipIdentitiesHoldingColonsSelectTheirLayers)
{
    // Clip identities of regions made unique, positional ones, and a plain file name.
    const juce::String clips[] = { "mod~1.00~corvel-clip:r:3", "mod~1.00~corvel-clip:u:1:2", "mod~1.00~corvel-clip:0:2",
                                   "take.wav" };
    EditorFixture f;
    std::vector<std::shared_ptr<CorvelNoteLayer>> layers;
    // Each key becomes "Track|", the clip's identity and ":midi", so an identity with colons of
    // its own puts several into the key. The clip part has to end at the last colon, not at the
    // first.
    for (const auto& clip : clips)
        layers.push_back (f.addNoteLayer (clip, makeList ({ { 1.0f, 2.0f, 60 } })));
    // The indices run 1, 2, 3, 0, so each selection has to change the active layer. Starting with
    // index 0 would pass even if selecting did nothing.
    for (size_t i = 1; i <= std::size (clips); ++i)
    {
        const auto index = i % std::size (clips); // the first one last: it starts active
        SCOPED_TRACE (clips[index].toStdString());
        f.editor.SelectLayerForSource (clips[index]);
        EXPECT_EQ (f.editor.GetActiveLayer(), layers[index].get());
    }
    // Puts the plain file name in the active place first. The identity's shared beginning, asked
    // for next, fits three of the layers in part, and a loose match would move the choice to one
    // of them.
    f.editor.SelectLayerForSource ("take.wav");
    f.editor.SelectLayerForSource ("mod~1.00~corvel-clip");
    EXPECT_EQ (f.editor.GetActiveLayer(), layers[3].get()) << "a clip identity's prefix is no match";
}

TEST (NoteEditorLayers, ASpectrogramLayerReplacesTheClipsOldOneOnlyOnTheEditedTrack)
{
    TwoClips f;
    auto first = std::make_shared<TinySpectrogram> ("Track|a.wav:spec");
    // The first argument is the clip's key without a kind, while the layer carries the full key
    // with ":spec". Lookups go by the full key.
    f.editor.SetSpectrogramLayer ("Track|a.wav", first, false);
    EXPECT_EQ (f.editor.FindLayer ("Track|a.wav:spec"), first);

    auto second = std::make_shared<TinySpectrogram> ("Track|a.wav:spec");
    f.editor.SetSpectrogramLayer ("Track|a.wav", second, true);
    EXPECT_EQ (f.editor.FindLayer ("Track|a.wav:spec"), second);
    // One reference is left, the local one. A higher count would mean that the editor still holds
    // the image it has replaced.
    EXPECT_EQ (first.use_count(), 1) << "the old layer is let go";
    EXPECT_EQ (f.editor.GetActiveLayer(), f.a.get()) << "an image never becomes active";

    // The clip name is the same, but the track is not the edited one, so the layer is not taken in
    // at all.
    auto foreign = std::make_shared<TinySpectrogram> ("Other|a.wav:spec");
    f.editor.SetSpectrogramLayer ("Other|a.wav", foreign, true);
    EXPECT_EQ (f.editor.FindLayer ("Other|a.wav:spec"), nullptr);
}

TEST (NoteEditorLayers, ClipKeysAreTheTrackAndClipPartsOfALayerKey)
{
    // The kind is cut off at the last colon, so "take:2.wav" keeps its own. A key without a kind
    // comes back unchanged, and one without the "|" separator has no clip part and gives an empty
    // string.
    const struct { const char* layerKey; const char* clipKey; } cases[] = {
        { "Track|a.wav:midi", "Track|a.wav" },
        { "Track|a.wav:spec", "Track|a.wav" },
        { "Track|take:2.wav:pitch", "Track|take:2.wav" },
        { "Track|a.wav", "Track|a.wav" },
        { "Track", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (NoteEditor::ClipKeyOf (c.layerKey), juce::String (c.clipKey)) << c.layerKey;
}

namespace
{
// Registers the clip, stores results for it and returns what the model then holds. The clip stands
// from 1.0 s to 3.4 s on the timeline and plays its source from 0.0 s to 2.4 s, so a note time is
// one second less than its timeline time: the note at 2.0 s sounds at 3.0 s.
std::shared_ptr<AAudioToPitch::OutputResults> storeResults (EditorFixture& f, const juce::String& clip, bool drums)
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = makeList ({ { 1.0f, 2.0f, 60 }, { 2.0f, 3.0f, 72 } });
    results->hiddenNotes = std::make_shared<NoteEventList>();
    results->activations["note"] = std::make_shared<Block2d<float>> (88, 100);
    results->isDrums = drums;
    results->regionStart = 1.0;
    results->regionEnd = 3.4;
    results->sourceStart = 0.0;
    results->sourceEnd = 2.4;
    f.pitchModel.AddLayerClip ("Track", clip, 1.0, 3.4, 0.0, 2.4);
    f.pitchModel.StoreResults ({ clip.toStdString(), "Track", 1, 0 }, results, 0);
    return f.pitchModel.GetLayerResults ("Track|" + clip);
}
} // namespace

TEST (NoteEditorLayers, ShowingAClipsMidiLayerMakesItFromTheResultsWithItsActivationImage)
{
    EditorFixture f (false);
    LayerEvents events;
    f.editor.addListener (&events);
    auto results = storeResults (f, "a.wav", false);
    ASSERT_NE (results, nullptr);

    // No layer has this key yet, so showing it has to make one from the stored results. The
    // ":pitch" image comes along without being asked for.
    f.editor.ShowLayer ("Track|a.wav:midi");
    auto midi = f.editor.FindLayer ("Track|a.wav:midi");
    auto image = f.editor.FindLayer ("Track|a.wav:pitch");
    ASSERT_NE (midi, nullptr);
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (f.editor.GetActiveLayer(), dynamic_cast<NoteLayer*> (midi.get()));
    // The two sides are compared as pointers. Sharing one list is what makes an edit in the layer
    // an edit of the model; a copy with equal notes would fail here.
    EXPECT_EQ (f.editor.GetActiveLayer()->getNotes(), results->notes) << "the layer edits the model's list";
    EXPECT_DOUBLE_EQ (midi->getTimelineStart(), 1.0);
    EXPECT_DOUBLE_EQ (image->getSourceEnd(), 2.4);
    // Rows are listed from the top down, and the top row is pitch 108. The row sums below count
    // from there.
    EXPECT_EQ (image->getRowNotes().front(), 108);
    // Four rows of room around pitches 60..72.
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteStart(), 9.0 * (104 - 72));
    // A row is 9 units high. The range starts at 9 * 32 = 288, the top of the row of pitch 76, and
    // ends at 9 * 53 = 477, the bottom of the row of pitch 56.
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteEnd(), 9.0 * (113 - 60));
    EXPECT_FALSE (events.calls.empty());
    EXPECT_EQ (events.calls.back(), std::make_pair (true, true));

    f.editor.ShowLayer ("Track|a.wav:midi");
    EXPECT_EQ (f.editor.FindLayer ("Track|a.wav:midi"), midi) << "kept, not made again";
    // The listener was declared after the editor's fixture and is destroyed before it, so it has
    // to be taken off by hand.
    f.editor.removeListener (&events);
}

TEST (NoteEditorLayers, DrumResultsGetNoActivationImage)
{
    EditorFixture f (false);
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = makeList ({ { 1.0f, 1.1f, 36 } });
    // The block is there just as for pitched results, so the drum flag alone is what keeps the
    // image from being made.
    results->activations["note"] = std::make_shared<Block2d<float>> (88, 10);
    results->isDrums = true;
    f.editor.GetOrCreateNoteLayer ("Track|kit.wav", results, true, true);
    EXPECT_NE (f.editor.FindLayer ("Track|kit.wav:midi"), nullptr);
    EXPECT_EQ (f.editor.FindLayer ("Track|kit.wav:pitch"), nullptr);
}

TEST (NoteEditorLayers, AHiddenMidiLayerIsStillMadeButNeitherShownNorActive)
{
    EditorFixture f (false);
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = makeList ({ { 1.0f, 2.0f, 60 } });
    results->activations["note"] = std::make_shared<Block2d<float>> (88, 10);
    // The layer and its activation image are both made and can be found by key, ready to be shown
    // later without another call with the results.
    f.editor.GetOrCreateNoteLayer ("Track|a.wav", results, false, false);

    auto midi = f.editor.FindLayer ("Track|a.wav:midi");
    ASSERT_NE (midi, nullptr);
    EXPECT_NE (f.editor.FindLayer ("Track|a.wav:pitch"), nullptr);
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
    // Selecting a clip does not show it: the layer stays hidden and the editor stays without an
    // active one until the layer is shown.
    f.editor.SelectLayerForSource ("a.wav");
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr) << "only shown layers are selected";

    f.editor.ShowLayer ("Track|a.wav:midi");
    EXPECT_EQ (f.editor.GetActiveLayer(), dynamic_cast<NoteLayer*> (midi.get()));
}

TEST (NoteEditorLayers, RefreshingFollowsTheTracksClipsAndShowFlags)
{
    EditorFixture f (false);
    modeltest::RecordingCallbacks clips;
    f.pitchModel.callbacks = &clips;
    const int group = f.pitchModel.IndexOfGroup ("Track");
    f.pitchModel.SetGroupBool (group, IDs::ShowMidi, true);
    f.pitchModel.SetGroupBool (group, IDs::ShowNotes, false);
    storeResults (f, "a.wav", false);
    storeResults (f, "b.wav", false);
    // This list decides which layers a refresh keeps. Further down it shrinks while the results of
    // b.wav stay stored, and the refresh must then drop both layers of that clip.
    clips.clips["Track"] = { "Track|a.wav", "Track|b.wav" };

    f.editor.RefreshTrackLayers();
    ASSERT_NE (f.editor.FindLayer ("Track|a.wav:midi"), nullptr);
    ASSERT_NE (f.editor.FindLayer ("Track|b.wav:midi"), nullptr);
    EXPECT_NE (f.editor.GetActiveLayer(), nullptr);
    EXPECT_TRUE (f.editor.GetActiveLayer()->isFilled()) << "no detected notes shown: filled bars";

    clips.clips["Track"] = { "Track|a.wav" };
    f.editor.RefreshTrackLayers();
    EXPECT_EQ (f.editor.FindLayer ("Track|b.wav:midi"), nullptr);
    EXPECT_EQ (f.editor.FindLayer ("Track|b.wav:pitch"), nullptr);
    EXPECT_NE (f.editor.FindLayer ("Track|a.wav:midi"), nullptr);
    // The callbacks object is destroyed before the model in the fixture, so the model must not
    // keep pointing at it.
    f.pitchModel.callbacks = nullptr;
}

TEST (NoteEditorLayers, AFirstNoteLayerWithoutNotesLeavesTheRowsAlone)
{
    EditorFixture f (false);
    f.viewModel.setVisibleNoteRange (100.0, 400.0);
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    // With no notes there is no lowest or highest pitch to fit the rows to, so the range set above
    // has to survive. The layer still becomes active.
    results->notes = std::make_shared<NoteEventList>();
    f.editor.GetOrCreateNoteLayer ("Track|quiet.wav", results, true, true);

    EXPECT_NE (f.editor.GetActiveLayer(), nullptr);
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteStart(), 100.0);
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteEnd(), 400.0);
}

// A new take's notes made it the edited clip in the middle of a drag on another take: the drag was committed where
// the pointer was then, and the rest of it, up to the release, was ignored. The new take becomes the edited one at the
// release, whether its layer was asked for before its notes arrived or after.
TEST (NoteEditorLayers, ANewTakeArrivingDuringADragWaitsForTheReleaseAndTheDragEndsWhereTheMouseIsReleased)
{
    using namespace takestest;
    for (const bool layerFirst : { false, true })
    {
        SCOPED_TRACE (layerFirst ? "the take's layer made before it is asked for" : "the take asked for before its layer");
        Takes t ({ { "one.wav", 0.0, 9.0, { { 2.0f, 2.6f, 64 } } } });
        ASSERT_EQ (t.editor.GetEditedClipName(), "one.wav");
        const auto noSnap = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
        // The press lands in the middle of the note, which runs from 2.0 s to 2.6 s, 0.3 s after
        // its start. Shift keeps the drag free of snapping, so the results can be worked out to
        // the millisecond.
        const auto from = t.at (2.3, 64);
        const auto event = [&] (juce::Point<float> to) { return uitest::mouseEventAt (t.editor, to, noSnap, from); };
        t.editor.mouseDown (event (from));
        t.editor.mouseDrag (event (t.at (3.0, 64)));
        t.editor.mouseDrag (event (t.at (4.0, 64)));

        // The capture's newest take is to be edited; its notes arrive while the button is held.
        const Takes::Take two { "two.wav", 6.0, 9.0, { { 0.5f, 1.0f, 60 } } };
        if (layerFirst)
            t.addTake (two);
        // When the take comes second, this asks for a clip that has no layer yet. The request has
        // to be remembered until both the layer is there and the drag is over.
        t.editor.SelectLayerForSource ("two.wav");
        if (! layerFirst)
            t.addTake (two);
        ASSERT_NE (t.layerOf ("two.wav"), nullptr);
        EXPECT_EQ (t.editor.GetEditedClipName(), "one.wav") << "not while the drag runs";

        // From 2.3 s to 5.0 s is 2.7 s, so the note ends up at 4.7 s to 5.3 s. Had the new take
        // cut the drag short at 4.0 s, it would lie at 3.7 s to 4.3 s.
        t.editor.mouseDrag (event (t.at (5.0, 64)));
        t.editor.mouseUp (event (t.at (5.0, 64)));
        EXPECT_EQ (t.notesOf ("one.wav"), (std::set<Heard> { { 4700, 5300, 64 } })) << "the drag ends at the release";
        EXPECT_EQ (t.editor.GetEditedClipName(), "two.wav") << "once the drag has ended";
    }
}

// A drag ended early, by hiding the window or by its button found up with no event left, ends as its release would:
// a take that landed during the drag, or after it ended before its release, becomes the edited one then.
TEST (NoteEditorLayers, ATakeLandingDuringAPressEndedEarlyIsEditedAsAfterARelease)
{
    using namespace takestest;
    for (const bool hidden : { true, false })
        for (const bool landsAfterTheEnd : { false, true })
        {
            SCOPED_TRACE (juce::String (hidden ? "hidden" : "button up with no event")
                          + (landsAfterTheEnd ? ", the take lands after the end" : ", the take lands during the drag"));
            Takes t ({ { "one.wav", 0.0, 9.0, { { 2.0f, 2.6f, 64 } } } });
            // Stands for the state of the mouse button, which the editor asks for through the
            // function set below. The test can so let the button go without sending a release.
            bool held = true;
            t.editor.isButtonHeldNow = [&held] { return held; };
            const auto noSnap = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
            const auto from = t.at (2.3, 64);
            const auto event = [&] (juce::Point<float> to) { return uitest::mouseEventAt (t.editor, to, noSnap, from); };
            t.editor.mouseDown (event (from));
            t.editor.mouseDrag (event (t.at (4.0, 64)));
            // The take is asked for by name before its notes exist, so the wish to edit it has to
            // wait for the layer.
            const auto land = [&t]
            {
                t.editor.SelectLayerForSource ("two.wav");
                t.addTake ({ "two.wav", 6.0, 9.0, { { 0.5f, 1.0f, 60 } } });
            };
            if (! landsAfterTheEnd)
                land();
            if (hidden)
            {
                t.editor.setVisible (false);
                t.editor.setVisible (true);
            }
            else
            {
                held = false;
                // No event tells the editor about the button, so it has to find out by itself
                // while messages are handled. The wait ends when the view no longer counts a
                // gesture in progress.
                ASSERT_TRUE (testsupport::pumpUntil ([&t] { return t.viewModel.getGesturesInProgress() == 0; }));
            }
            if (landsAfterTheEnd)
                land();
            // The last drag event was at 4.0 s, 1.7 s after the press, so the note moves from 2.0
            // s to 3.7 s. That is where an early end has to leave it.
            EXPECT_EQ (t.notesOf ("one.wav"), (std::set<Heard> { { 3700, 4300, 64 } }));
            EXPECT_EQ (t.editor.GetEditedClipName(), "two.wav");

            // The late release changes nothing.
            held = true;
            // If the release still counted, the note would go on to 4.7 s and the set below would
            // differ.
            t.editor.mouseUp (event (t.at (5.0, 64)));
            EXPECT_EQ (t.notesOf ("one.wav"), (std::set<Heard> { { 3700, 4300, 64 } }));
            EXPECT_EQ (t.editor.GetEditedClipName(), "two.wav");
        }
}

// The dashed frame of a take, drawn with its layer, crossed the notes of takes drawn before it: an empty take's or a
// covered take's frame ran over the newer take's notes.
TEST (NoteEditorLayers, NoClipsFrameIsDrawnOverANote)
{
    using namespace takestest;
    for (const bool emptyTake : { true, false })
    {
        SCOPED_TRACE (emptyTake ? "an empty take" : "a take the newer one covers");
        // The newer take's note runs across the older (or empty) take's edges at 2 s and 4 s.
        Takes t ({ { "one.wav", 2.0, 4.0, {} }, { "two.wav", 0.0, 9.0, { { 1.0f, 5.0f, 64 } } } });
        // The covered take gets a note of its own at pitch 60, four rows below the one looked at,
        // so that note's bar cannot be taken for the newer take's.
        if (! emptyTake)
            t.pitchModel.GetLayerResults ("Track|one.wav")->notes->insert (makeNote (0.5f, 1.0f, 60));
        // Shown again, its layer is drawn after the newer one's.
        t.editor.HideLayer ("Track|one.wav:midi");
        t.editor.ShowLayer ("Track|one.wav:midi");
        const auto image = t.render();
        auto* newer = t.layerOf ("two.wav");
        ASSERT_NE (newer, nullptr);
        // A note may be drawn as active, inactive or selected, and which of these applies does not
        // matter here, so a pixel in any of the three colours counts as part of the note.
        const auto inNoteColour = [newer] (juce::Colour pixel)
        {
            for (auto colour : { newer->getColour(), newer->getInactiveColour(), newer->getSelectedColour() })
                if (pixel.getARGB() == colour)
                    return true;
            return false;
        };
        // Inside the note's bar, clear of its outline and name.
        const int top = juce::roundToInt (t.editor.UnitToY (9.0 * (108 - 64))) + 5;
        // The row of pitch 64 runs from 9 * 44 = 396 to 9 * 45 = 405 units. Five pixels are left
        // out at either end, so the row must be more than ten pixels high for the loops below to
        // look at anything.
        const int bottom = juce::roundToInt (t.editor.UnitToY (9.0 * (108 - 63))) - 5;
        // At 1.5 s the note is away from both edges of the older take. Finding its colour there
        // first shows that the rows looked at do lie in the bar.
        ASSERT_TRUE (inNoteColour (image.getPixelAt (juce::roundToInt (t.editor.TimeToX (1.5)), top)));
        // Five pixel columns are read around each edge, from one before it to three after, so that
        // a frame line is met even when rounding shifts it or it is wider than a pixel.
        for (double edge : { 2.0, 4.0 })
            for (int dx : { -1, 0, 1, 2, 3 })
                for (int y = top; y < bottom; ++y)
                {
                    const int x = juce::roundToInt (t.editor.TimeToX (edge)) + dx;
                    EXPECT_TRUE (inNoteColour (image.getPixelAt (x, y))) << "at " << edge << " s, x " << x << ", y " << y;
                }
    }
}
