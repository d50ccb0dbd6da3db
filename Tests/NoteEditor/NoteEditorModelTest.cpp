/*
 * Checks that the note editor and the pitch model stay in step while tracks are switched, results
 * replaced, thresholds and trims changed, notes edited and steps undone. The fixtures build on one
 * another: two tracks with a clip each, then a track whose notes carry confidences, and beside it
 * a clip that ends at 6 s. The layer and the model share one note list, so an edit made in the
 * editor is checked by reading the model. Notes that fall below the threshold or outside the clip
 * go to a second, hidden list, and many tests count both lists to show that no note is lost or
 * doubled. Undo and redo must act on the edited note wherever it is by then, and a drag cut off by
 * a change has to end as one undo step.
 */
#include "NoteEditorFixture.h"
#include "Model/PitchModelTestSupport.h"
#include "NoteEditor/MidiExport.h"
#include "NoteEditor/NoteUndoActions.h"
#include "UiTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

using namespace noteeditortest;

namespace
{
/** Two tracks with one analysed clip each; the clip lists come from the recording callbacks. */
struct TwoTracks : EditorFixture
{
    // The callbacks are attached and the clip lists filled before the results are stored, because
    // storing sends a notification that the editor may answer by asking for them. No track is
    // being edited at the end, so each test picks its own.
    TwoTracks() : EditorFixture (false)
    {
        pitchModel.AddGroup ("Other", "Other", juce::Colour (trackColour));
        pitchModel.callbacks = &callbacks;
        for (auto track : { "Track", "Other" })
        {
            const int group = pitchModel.IndexOfGroup (track);
            pitchModel.SetGroupBool (group, IDs::ShowMidi, true);
            pitchModel.SetGroupBool (group, IDs::ShowNotes, false);
        }
        callbacks.clips["Track"] = { "Track|a.wav" };
        callbacks.clips["Other"] = { "Other|b.wav" };
        store ("Track", "a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
        store ("Other", "b.wav", makeList ({ { 1.0f, 2.0f, 64 } }));
        editor.SetEditingTrack ({});
        // The editor ignores changes of layer visibility while it is hidden, so it has to be shown
        // for the tests that send them.
        editor.setVisible (true);
    }
    // The callbacks are a member here and go before the model in the base does, so the model's
    // pointer to them is cleared first.
    ~TwoTracks() { pitchModel.callbacks = nullptr; }

    /** Origin 1 is a list restored with the project, 0 a new analysis. */
    void store (const juce::String& track, const juce::String& clip, std::shared_ptr<NoteEventList> notes,
                bool drums = false, int origin = 1, double regionStart = 0.0)
    {
        // Source and region start at the same time, so the offset between note times and timeline
        // is 0 and a note at 3.0 s sounds at 3.0 s. A later start therefore does not move the
        // notes; it leaves the earlier ones outside the clip's window.
        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = std::move (notes);
        results->hiddenNotes = std::make_shared<NoteEventList>();
        results->isDrums = drums;
        results->regionStart = regionStart;
        results->regionEnd = songLength;
        results->sourceStart = regionStart;
        results->sourceEnd = songLength;
        pitchModel.StoreResults ({ clip.toStdString(), track.toStdString(), 1, 0 }, results, origin);
    }

    // Hands out the model's own list, not a copy, so tests can compare it by address with the one
    // a layer holds. Null when the clip has no results.
    std::shared_ptr<NoteEventList> modelNotes (const juce::String& clipKey)
    {
        auto results = pitchModel.GetLayerResults (clipKey);
        return results != nullptr ? results->notes : nullptr;
    }

    /** Moves the first note of the active layer up by some semitones through the layer's undoable move. */
    void raiseFirstNote (int semitones)
    {
        auto* layer = editor.GetActiveLayer();
        ASSERT_NE (layer, nullptr);
        auto* note = layer->getNotes()->notes.front().get();
        // A transaction of its own makes the move one undo step, apart from whatever was done
        // before.
        undoManager.beginNewTransaction();
        layer->selectOnly (note);
        // The undo manager takes ownership of the action, hence the bare new. Start and end are
        // passed unchanged, so just the pitch differs.
        undoManager.perform (new NoteLayer::MoveNoteEventAction (layer, layer->getNotes(), note, note->startTime,
                                                                 note->endTime, (float) (note->note + semitones)));
    }

    modeltest::RecordingCallbacks callbacks;
};
} // namespace

TEST (NoteEditorModel, SwitchingTracksShowsTheNewTracksClipsAndLeavesTheOldTracksEditsOutOfReach)
{
    TwoTracks f;
    // The layer edits the model's list itself, so raising the note from 60 to 62 can be read back
    // from the model at once.
    f.editor.SetEditingTrack ("Track");
    ASSERT_NE (f.editor.GetActiveLayer(), nullptr);
    EXPECT_EQ (f.editor.GetActiveLayer()->getNotes(), f.modelNotes ("Track|a.wav"));
    f.raiseFirstNote (2);
    ASSERT_EQ (f.modelNotes ("Track|a.wav")->notes.front()->note, 62);

    // The undo history goes with the old track's layers, but the edit itself stays in the model:
    // pitch 62 is checked again further down.
    f.editor.SetEditingTrack ("Other");
    EXPECT_EQ (f.editor.FindLayer ("Track|a.wav:midi"), nullptr) << "the old track's layers are gone";
    ASSERT_NE (f.editor.GetActiveLayer(), nullptr);
    EXPECT_EQ (f.editor.GetActiveLayer()->getName(), "Other|b.wav:midi");
    EXPECT_FALSE (f.undoManager.canUndo()) << "Ctrl+Z would change notes of a track nobody sees";

    // The shown track's own edits are undoable, also after a routine refresh of its clip.
    f.raiseFirstNote (1);
    // A notification for a clip whose list is still the same must not count as new results, or the
    // history would be thrown away and the undo below would have nothing to take back.
    f.editor.layerChanged ("Other|b.wav", true, false);
    f.editor.RefreshTrackLayers();
    ASSERT_TRUE (f.undoManager.canUndo());
    // True asks for undo and false for redo, here and in the tests below. The note goes from 65
    // back to 64.
    f.editor.PerformUndoRedo (true);
    EXPECT_EQ (f.modelNotes ("Other|b.wav")->notes.front()->note, 64);
    EXPECT_EQ (f.modelNotes ("Track|a.wav")->notes.front()->note, 62) << "the old track keeps its edit";

    f.raiseFirstNote (1);
    f.editor.SetEditingTrack ("Missing"); // a track without clips shows no notes at all
    EXPECT_FALSE (f.undoManager.canUndo());
}

TEST (NoteEditorModel, NewResultsForTheEditedClipReplaceTheNotesAndTheirHistory)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    f.raiseFirstNote (3);
    auto* layer = f.editor.GetActiveLayer();
    ASSERT_NE (layer, nullptr);
    // Holding the old list keeps it alive, so the new one cannot be given the same address and the
    // comparison below means what it says.
    const auto oldList = layer->getNotes();

    f.store ("Track", "a.wav", makeList ({ { 4.0f, 5.0f, 50 } }));   // sends layerChanged
    EXPECT_EQ (layer->getNotes(), f.modelNotes ("Track|a.wav"));
    EXPECT_NE (layer->getNotes(), oldList);
    // The steps in the history speak of notes in the list that was replaced, so they have to go
    // with it.
    EXPECT_FALSE (f.undoManager.canUndo());

    // Selecting before the empty undo shows two things at once: nothing is taken back, and the
    // selection holds the one note of the new list.
    layer->selectAll();
    f.editor.PerformUndoRedo (true);
    EXPECT_EQ (layer->getNotes()->notes.front()->note, 50) << "the new list is left alone";
    ASSERT_EQ (layer->getSelection().size(), 1u);
    EXPECT_EQ (layer->getSelection().front(), layer->getNotes()->notes.front().get())
        << "the selection never takes notes of another list";
}

TEST (NoteEditorModel, ATrackWithoutAGroupLeavesTheEditorEmpty)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    ASSERT_NE (f.editor.GetActiveLayer(), nullptr);
    // The name is taken over even though no group has it, and the layers of the track before it
    // are dropped. The editor must not go on showing notes that belong to another track.
    f.editor.SetEditingTrack ("Missing");
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
    EXPECT_EQ (f.editor.FindLayer ("Track|a.wav:midi"), nullptr);
    EXPECT_EQ (f.editor.getTrackKey(), "Missing");
}

TEST (NoteEditorModel, LayerVisibilityFollowsOnlyTheEditedTrackWhileShown)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    auto* layer = f.editor.GetActiveLayer();
    ASSERT_NE (layer, nullptr);

    // The number 2 means the MIDI layers, and the flag says whether they are shown.
    f.editor.layerVisibilityChanged ("Other", 2, false);
    EXPECT_EQ (f.editor.GetActiveLayer(), layer) << "another track's notification";

    f.editor.setVisible (false);
    f.editor.layerVisibilityChanged ("Track", 2, false);
    EXPECT_EQ (f.editor.GetActiveLayer(), layer) << "ignored while hidden";

    f.editor.setVisible (true);
    f.editor.layerVisibilityChanged ("Track", 2, false);
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
    // The same layer comes back, by address: hiding kept it, and showing does not make a new one.
    f.editor.layerVisibilityChanged ("Track", 2, true);
    EXPECT_EQ (f.editor.GetActiveLayer(), layer);
}

TEST (NoteEditorModel, AnalysisGaugesComeAndGoByTaskKind)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    using Kinds = std::vector<std::string>;

    f.editor.analysisStarted ("Track", "AudioToMidi");
    f.editor.analysisStarted ("Track", "Spectrogram");
    // The edited track is "Track", so this start must add no gauge, neither to the list of kinds
    // nor to the child components.
    f.editor.analysisStarted ("Other", "Onsets");
    EXPECT_EQ (f.editor.getGaugeKinds(), (Kinds { "AudioToMidi", "Spectrogram" }));
    EXPECT_EQ (f.editor.getNumChildComponents(), 2);

    f.editor.analysisStarted ("Track", "AudioToMidi");
    EXPECT_EQ (f.editor.getNumChildComponents(), 2) << "a second start of a kind shows nothing new";

    f.editor.analysisStopped ("Track", "AudioToMidi");
    EXPECT_EQ (f.editor.getGaugeKinds(), (Kinds { "Spectrogram" }));
    ASSERT_EQ (f.editor.getNumChildComponents(), 1);
    // The gauge left over was started second, yet it must now stand at (1, 2). Its text follows
    // from the task kind.
    auto* gauge = dynamic_cast<ProgressGaugeGuiAttachment*> (f.editor.getChildComponent (0));
    ASSERT_NE (gauge, nullptr);
    EXPECT_EQ (gauge->getLabel().getText(), "Computing Spectrogram");
    EXPECT_EQ (gauge->getPosition(), juce::Point<int> (1, 2));

    f.editor.SetEditingTrack ("Other");
    EXPECT_TRUE (f.editor.getGaugeKinds().empty()) << "a track switch removes every gauge";
    EXPECT_EQ (f.editor.getNumChildComponents(), 0);
}

TEST (NoteEditorModel, APendingAnalysisShowsItsGaugeWhenTheTrackIsSelected)
{
    TwoTracks f;
    // The callbacks say that an analysis is pending, and no start notification is sent. Selecting
    // the track has to ask for this by itself, or a job begun earlier would run without a gauge.
    f.callbacks.pending = true;
    f.editor.SetEditingTrack ("Track");
    ASSERT_EQ (f.editor.getGaugeKinds(), std::vector<std::string> { "AudioToMidi" });
    auto* gauge = dynamic_cast<ProgressGaugeGuiAttachment*> (f.editor.getChildComponent (0));
    ASSERT_NE (gauge, nullptr);
    EXPECT_EQ (gauge->getLabel().getText(), "Extracting Notes");
    // A JUCE progress bar shows a value outside 0 to 1 as a moving bar, so a negative value means
    // that work goes on without a known end.
    EXPECT_LT (gauge->getProgress(), 0.0) << "busy at once";
}

TEST (NoteEditorModel, AGaugeSaysWhatItsAnalysisWaitsForAndWhenItWorksAgain)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    f.editor.analysisStarted ("Track", "AudioToMidi");
    f.editor.analysisStarted ("Track", "Spectrogram");
    // Found by their text, so the test does not depend on the order in which the editor keeps its
    // children.
    std::map<std::string, ProgressGaugeGuiAttachment*> gauges;
    for (int i = 0; i < f.editor.getNumChildComponents(); ++i)
        if (auto* gauge = dynamic_cast<ProgressGaugeGuiAttachment*> (f.editor.getChildComponent (i)))
            gauges[gauge->getLabel().getText().toStdString()] = gauge;
    ASSERT_EQ (gauges.size(), 2u);
    auto* notes = gauges["Extracting Notes"];
    auto* spectrogram = gauges["Computing Spectrogram"];
    ASSERT_NE (notes, nullptr);
    ASSERT_NE (spectrogram, nullptr);

    // One state of both analyses and the text each gauge must then show. An empty text stands for
    // an analysis that works.
    struct Case
    {
        const char* name;
        analysistasks::Wait notesWait, spectrogramWait;
        const char* notesText;
        const char* spectrogramText;
    };
    using analysistasks::Wait;
    // The cases run in this order on the same two gauges. The last one repeats the first, so a
    // gauge that has waited must go back to its moving bar and its narrow width.
    const Case cases[] = {
        { "both work", Wait::none, Wait::none, "", "" },
        { "the notes wait for room", Wait::room, Wait::none, "Waiting for memory used by other analyses", "" },
        { "the spectrogram waits its turn", Wait::none, Wait::turn, "", "Waiting for earlier analyses to finish" },
        { "both work again", Wait::none, Wait::none, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.callbacks.waits[{ "Track", "AudioToMidi" }] = c.notesWait;
        f.callbacks.waits[{ "Track", "Spectrogram" }] = c.spectrogramWait;
        // The gauges look up what they wait for on their timer. Calling the timer's function
        // directly makes the look-up happen now, with no waiting in the test.
        notes->timerCallback();
        spectrogram->timerCallback();
        for (const auto& [gauge, text] : { std::pair (notes, c.notesText), std::pair (spectrogram, c.spectrogramText) })
        {
            EXPECT_EQ (gauge->getShownWait(), text);
            const bool waits = juce::String (text).isNotEmpty();
            // A waiting gauge must have a progress of 0 or more, which JUCE draws as a bar that
            // stands still, with room for the text.
            EXPECT_EQ (gauge->getProgress() < 0.0, ! waits) << "only an analysis that works shows a moving bar";
            EXPECT_EQ (gauge->getWidth(), waits ? ProgressGaugeGuiAttachment::waitingGaugeWidth : ProgressGaugeGuiAttachment::gaugeWidth);
            if (waits)
            {
                // The whole text shows in the bar, in the font the bar writes it in.
                auto& bar = gauge->getBar();
                EXPECT_LE (juce::Font ((float) bar.getHeight() * 0.6f).getStringWidthFloat (text), (float) bar.getWidth());
            }
        }
    }
}

TEST (NoteEditorModel, AnalysisParametersReachTheLayersOfTheEditedTrack)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    auto* layer = f.editor.GetActiveLayer();
    ASSERT_NE (layer, nullptr);

    // The same change is sent for both tracks. The first must not touch the layer, which also
    // shows that 0.9 is not the value it started with.
    f.editor.analysisParameterChanged ("Other", 2, PitchModel::noteThresholdParameter, 0.9f, {});
    EXPECT_NE (layer->getDecoderParameters().onsetThreshold, 0.9f);
    f.editor.analysisParameterChanged ("Track", 2, PitchModel::noteThresholdParameter, 0.9f, {});
    EXPECT_EQ (layer->getDecoderParameters().onsetThreshold, 0.9f);

    // These values all differ from the built-in ones checked at the end, so each field shows by
    // itself whether the row was used. The row's note threshold arrives as the decoder's onset
    // threshold.
    ModelSettings row;
    row.lowestNote = 30;
    row.highestNote = 90;
    row.noteThreshold = 0.45f;
    row.minNoteFrames = 7;
    // The row has to be in the model before the notification, which carries just the profile's
    // name; the layer's values are looked up under it.
    f.pitchModel.SetModelSettings ("piano", row);
    f.editor.analysisParameterChanged ("Track", 2, PitchModel::profileParameter, 0.0f, "piano");
    EXPECT_EQ (layer->getDecoderParameters().lowestPitch, 30);
    EXPECT_EQ (layer->getDecoderParameters().highestPitch, 90);
    EXPECT_EQ (layer->getDecoderParameters().onsetThreshold, 0.45f);
    EXPECT_EQ (layer->getDecoderParameters().minNoteFrames, 7);

    // An unknown name does not keep the piano values: the decoder goes back to the built-in row,
    // 21 to 127 with a threshold of 0.6.
    f.editor.analysisParameterChanged ("Track", 2, PitchModel::profileParameter, 0.0f, "no such profile");
    EXPECT_EQ (layer->getDecoderParameters().lowestPitch, 21);
    EXPECT_EQ (layer->getDecoderParameters().highestPitch, 127) << "the built-in row";
    EXPECT_EQ (layer->getDecoderParameters().onsetThreshold, 0.6f);
}

TEST (NoteEditorModel, ClipNotificationsMoveRecolourRenameAndRemoveTheEditedTracksLayers)
{
    TwoTracks f;
    f.editor.SetEditingTrack ("Track");
    auto midi = f.editor.FindLayer ("Track|a.wav:midi");
    ASSERT_NE (midi, nullptr);

    // The last two numbers are the clip's new start and end on the timeline. The same call with
    // the other track's name must change nothing, although the clip name is the same.
    f.editor.layerMoved ("Track", "a.wav", 0.0, 2.0, 12.0);
    EXPECT_EQ (midi->getTimelineStart(), 2.0);
    EXPECT_EQ (midi->getTimelineEnd(), 12.0);
    f.editor.layerMoved ("Other", "a.wav", 0.0, 5.0, 15.0);
    EXPECT_EQ (midi->getTimelineStart(), 2.0) << "another track's clip";

    const auto before = midi->getColour();
    f.editor.layerColourChanged ("Other", "a.wav", (int32_t) 0xFF00FF00);
    EXPECT_EQ (midi->getColour(), before);
    f.editor.layerColourChanged ("Track", "a.wav", (int32_t) 0xFF00FF00);
    // The new colour is not compared itself, since the layer may show a shade of it; what matters
    // is that the colour changed.
    EXPECT_NE (midi->getColour(), before) << "the layer derives its colours from the new one";

    // Unlike the other notifications here, this one gets the track part with its separator,
    // "Track|". The kind at the end of the key is kept.
    f.editor.layerRenamed ("Track|", "a.wav", "c.wav");
    EXPECT_EQ (midi->getName(), "Track|c.wav:midi");

    // The removal uses the new clip name, so it reaches the layer only if the renaming changed the
    // key it is found by. It was the active layer, and none takes its place.
    f.editor.layerRemoved ("Track", "c.wav");
    EXPECT_EQ (f.editor.FindLayer ("Track|c.wav:midi"), nullptr);
    EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
}

TEST (NoteEditorModel, RowShadingFollowsItsGlobalParameter)
{
    TwoTracks f;
    // The number 2 is row shading among the global parameters. Number 3 is sent in between, also
    // with a value of 1, to show that the number is looked at.
    f.editor.globalParameterChanged (2, 0.0f, {});
    EXPECT_FALSE (f.editor.isShowingRowShading());
    f.editor.globalParameterChanged (3, 1.0f, {});
    EXPECT_FALSE (f.editor.isShowingRowShading());
    f.editor.globalParameterChanged (2, 1.0f, {});
    EXPECT_TRUE (f.editor.isShowingRowShading());
}

namespace
{
/** One clip of analysed notes with confidences (start, end, pitch, confidence), shown at a 0.3 threshold. */
struct AnalysedTrack : TwoTracks
{
    // The notes are stored before the track is chosen, and the threshold is set last, through the
    // model. At 0.3 it hides F, with its confidence of 0.25, and leaves five notes shown.
    AnalysedTrack()
    {
        storeAnalysed ("a.wav");
        editor.SetEditingTrack ("Track");
        pitchModel.SetNoteStart (group(), 0.3f, true);
    }

    int group() { return pitchModel.IndexOfGroup ("Track"); }

    /** A (1 s, pitch 60) is hidden by a 0.5 threshold and by a trim to 2 s; E (3 s) shares its pitch; F (8.5 s)
        shows only below a 0.3 threshold. */
    void storeAnalysed (const juce::String& clip, int origin = 1, double regionStart = 0.0)
    {
        using Analysed = std::tuple<float, float, int, float>;
        // Five notes reach 0.3. Raising the threshold to 0.5 hides A (0.4) as well, and lowering
        // it to 0.2 brings F in. A also ends at exactly 2.0 s, so a clip that begins there touches
        // it without overlapping, and A is hidden.
        const Analysed analysed[] = { { 1.0f, 2.0f, 60, 0.4f }, { 2.0f, 3.0f, 62, 0.9f }, { 3.0f, 3.5f, 60, 0.9f },
                                      { 5.0f, 6.0f, 64, 0.9f }, { 7.0f, 8.0f, 65, 0.9f }, { 8.5f, 9.0f, 67, 0.25f } };
        auto list = std::make_shared<NoteEventList>();
        for (auto [s, e, p, c] : analysed)
        {
            auto note = makeNote (s, e, p);
            note->confidence = c;
            list->insert (std::move (note));
        }
        store ("Track", clip, std::move (list), false, origin, regionStart);
    }

    using Values = std::tuple<float, float, int, float>;

    // Values are compared instead of addresses, so a note that was taken out and put back counts
    // as the same if nothing about it changed. List order is kept; a null list gives no values.
    static std::vector<Values> valuesOf (const NoteEventList* list)
    {
        std::vector<Values> out;
        if (list != nullptr)
            for (auto& n : list->notes)
                out.emplace_back (n->startTime, n->endTime, n->note, n->velocity);
        return out;
    }

    /** The shown notes of a.wav in list order. */
    std::vector<Values> shownValues()
    {
        auto results = pitchModel.GetLayerResults ("Track|a.wav");
        return valuesOf (results != nullptr ? results->notes.get() : nullptr);
    }

    /** Every note of a.wav, shown or hidden. */
    std::multiset<Values> allValues()
    {
        // Both lists go into one multiset, so a note may change between shown and hidden without a
        // difference here, while a lost or doubled one is noticed.
        std::multiset<Values> out;
        if (auto results = pitchModel.GetLayerResults ("Track|a.wav"))
            for (auto* list : { results->notes.get(), results->hiddenNotes.get() })
                for (auto& v : valuesOf (list))
                    out.insert (v);
        return out;
    }

    // The model's mark that the track's notes differ from the analysis. Undoing the sole edit has
    // to clear it again.
    bool edited() { return pitchModel.GetNotesEdited (group()); }

    /** Every note of the track's clips, shown or hidden, but one, as values. */
    std::multiset<Values> notesBut (const NoteEvent* touched)
    {
        // The touched note is left out by address and is never read here, so the pointer need not
        // lead to a living note.
        std::multiset<Values> out;
        for (auto& clipKey : callbacks.clips["Track"])
            if (auto results = pitchModel.GetLayerResults (clipKey))
                for (auto* list : { results->notes.get(), results->hiddenNotes.get() })
                    if (list != nullptr)
                        for (auto& n : list->notes)
                            if (n.get() != touched)
                                out.insert ({ n->startTime, n->endTime, n->note, n->velocity });
        return out;
    }

    // Returns the first note with exactly this start, so the caller has to pass the very float the
    // note holds. Null when there is none.
    static const NoteEvent* find (const NoteEventList& list, float start)
    {
        for (auto& n : list.notes)
            if (n->startTime == start)
                return n.get();
        return nullptr;
    }

    /** A note of a.wav starting then, shown or hidden. */
    const NoteEvent* findAnywhere (float start)
    {
        // The shown list is searched first, then the hidden one. With no note of that start in
        // either, or no results at all, the answer is null.
        if (auto results = pitchModel.GetLayerResults ("Track|a.wav"))
            for (auto* list : { results->notes.get(), results->hiddenNotes.get() })
                if (list != nullptr)
                    if (auto* n = find (*list, start))
                        return n;
        return nullptr;
    }
};
} // namespace

// The actions took out the note at their stored list position; a threshold change or a trim moved other notes
// in or out of the list before it, so undo deleted an analysed note and left the added one.
TEST (NoteEditorModel, UndoAndRedoNeverChangeANoteTheUserDidNotTouchAfterTheModelChangesTheList)
{
    // What happens to the model between the edit and its undo. The flag tells whether the steps
    // survive it; they do not when the clip's own notes are replaced.
    struct Change
    {
        const char* what;
        std::function<void (AnalysedTrack&)> apply;
        bool keepsHistory;
    };
    // The first two each hide the note at 1.0 s, which moves the notes after it one place forward
    // in the list. The third adds notes of another clip, and the last swaps the list for a new
    // one.
    const Change changes[] = {
        { "threshold raised", [] (AnalysedTrack& t) { t.pitchModel.SetNoteStart (t.group(), 0.5f, true); }, true },
        { "clip trimmed", [] (AnalysedTrack& t) { t.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, 2.0, 10.0); },
          true },
        { "another clip analysed", [] (AnalysedTrack& t)
          {
              t.callbacks.clips["Track"].push_back ("Track|c.wav");
              t.storeAnalysed ("c.wav");
          }, true },
        { "clip analysed again", [] (AnalysedTrack& t) { t.storeAnalysed ("a.wav"); }, false },
    };

    // Each edit returns the note it touched and checks that undo reverted it, shown or hidden by the change.
    struct Edit
    {
        const char* what;
        std::function<NoteEvent* (NoteLayer&)> perform;
        std::function<bool (AnalysedTrack&, const NoteEvent*)> isUndone;
    };
    // Makes an edit that moves the note starting at a given time to a new pitch and leaves its
    // times alone. The note's address is returned, so that the test can leave it out when it
    // compares the others.
    const auto move = [] (float start, float newPitch)
    {
        return [start, newPitch] (NoteLayer& l)
        {
            auto* n = const_cast<NoteEvent*> (AnalysedTrack::find (*l.getNotes(), start));
            l.getUndoManager().perform (new NoteLayer::MoveNoteEventAction (&l, l.getNotes(), n, n->startTime,
                                                                            n->endTime, newPitch));
            return n;
        };
    };
    const auto changeVelocity = [] (float start)
    {
        return [start] (NoteLayer& l)
        {
            auto* n = const_cast<NoteEvent*> (AnalysedTrack::find (*l.getNotes(), start));
            // The 1 picks the velocity as the value to change; the checks expect 0.75 after the
            // undo, the value the note had before.
            l.getUndoManager().perform (new NoteLayer::ChangeNoteEventParam (&l, l.getNotes(), n, 1, 0.2f));
            return n;
        };
    };
    const auto remove = [] (float start)
    {
        return [start] (NoteLayer& l)
        {
            auto* n = const_cast<NoteEvent*> (AnalysedTrack::find (*l.getNotes(), start));
            l.deleteNotes ({ n });
            return n;
        };
    };
    // For a removal it is enough that a note with that start exists again, in whichever list the
    // present threshold and clip window put it.
    const auto isBack = [] (float start)
    { return [start] (AnalysedTrack& t, const NoteEvent*) { return t.findAnywhere (start) != nullptr; }; };
    // Removing, moving and changing the velocity are each tried on a note the changes leave shown
    // and on the one at 1.0 s, which a raised threshold or the trim hides before the undo.
    const Edit edits[] = {
        { "add", [] (NoteLayer& l)
          {
              NoteEvent n;
              n.startTime = 3.5f;
              n.endTime = 4.0f;
              n.note = 67;
              // The index is the new note's place in the list and is used at once to get its
              // address, because later changes can shift it. A negative one means nothing was
              // inserted.
              const int index = l.insertNoteUndoable (n);
              return index >= 0 ? l.getNotes()->notes[(size_t) index].get() : nullptr;
          },
          [] (AnalysedTrack& t, const NoteEvent*) { return t.findAnywhere (3.5f) == nullptr; } },
        { "remove", remove (2.0f), isBack (2.0f) },
        { "remove the note the change hides", remove (1.0f), isBack (1.0f) },
        { "move", move (5.0f, 70.0f), [] (AnalysedTrack&, const NoteEvent* n) { return n->note == 64; } },
        { "move the note the change hides", move (1.0f, 61.0f),
          [] (AnalysedTrack&, const NoteEvent* n) { return n->note == 60; } },
        { "velocity", changeVelocity (5.0f), [] (AnalysedTrack&, const NoteEvent* n) { return n->velocity == 0.75f; } },
        { "velocity of the note the change hides", changeVelocity (1.0f),
          [] (AnalysedTrack&, const NoteEvent* n) { return n->velocity == 0.75f; } },
    };

    // Four changes by seven edits make 28 runs, each with a fixture of its own, so no history or
    // selection carries over.
    for (auto& change : changes)
        for (auto& edit : edits)
        {
            SCOPED_TRACE (std::string (change.what) + ", " + edit.what);
            AnalysedTrack t;
            auto* layer = t.editor.GetActiveLayer();
            ASSERT_NE (layer, nullptr);
            ASSERT_EQ (layer->getNotes()->notes.size(), 5u);
            t.undoManager.beginNewTransaction();
            auto* touched = edit.perform (*layer);
            ASSERT_NE (touched, nullptr);

            change.apply (t);
            // Taken after the change and before the undo, so what the change did itself is not
            // held against the undo. From here on, these notes must stay as they are.
            const auto untouched = t.notesBut (touched);

            EXPECT_EQ (t.undoManager.canUndo(), change.keepsHistory);
            // Also called when the history is gone; it then has to do nothing at all.
            t.editor.PerformUndoRedo (true);
            EXPECT_EQ (t.notesBut (touched), untouched) << "undo";
            if (change.keepsHistory)
            {
                // Asked only while the history is kept. After a new analysis the touched note may
                // no longer exist, and some of these checks read it.
                EXPECT_TRUE (edit.isUndone (t, touched)) << "undo reaches the edited note";
            }

            t.editor.PerformUndoRedo (false);
            EXPECT_EQ (t.notesBut (touched), untouched) << "redo";
            // After all this the layer must still edit the very list the model holds.
            EXPECT_EQ (layer->getNotes(), t.modelNotes ("Track|a.wav"));
        }
}

// Move and velocity steps exchanged values on each run, so a step skipped while its note was hidden left every
// later run out of phase (redo undid the edit); a removal never reached a hidden note, so a split redone over a
// hidden original left both halves beside it.
TEST (NoteEditorModel, UndoAndRedoRestoreEveryNotesValuesAcrossThresholdTrimAndReanalysis)
{
    // A change and the way back from it. Reverting shows whether a step that ran on a hidden note
    // left the note right once it is shown again.
    struct Change
    {
        const char* what;
        std::function<void (AnalysedTrack&)> apply, revert;   ///< no revert: the change replaces the notes
    };
    const auto threshold = [] (float value) { return [value] (AnalysedTrack& t) { t.pitchModel.SetNoteStart (t.group(), value, true); }; };
    // The clip's window starts at the given time and ends ten seconds later, so 2.0 hides A and
    // 0.0 brings the full clip back.
    const auto sourceFrom = [] (double start)
    { return [start] (AnalysedTrack& t) { t.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, start, start + 10.0); }; };
    const Change changes[] = {
        { "threshold up", threshold (0.5f), threshold (0.3f) },
        { "threshold down", threshold (0.2f), threshold (0.3f) },
        { "trim", sourceFrom (2.0), sourceFrom (0.0) },
        { "re-analysis", [] (AnalysedTrack& t) { t.storeAnalysed ("a.wav", 0); }, nullptr },
    };

    const auto noteAt = [] (NoteLayer& l, float start)
    { return const_cast<NoteEvent*> (AnalysedTrack::find (*l.getNotes(), start)); };
    struct Edit
    {
        const char* what;
        std::function<void (AnalysedTrack&, NoteLayer&)> perform;
    };
    // Five of the six edits take hold of A, the note that a raised threshold or the trim hides;
    // the sixth adds a note at 1.2 s to 1.8 s, which the trim hides too. The step made here so
    // often has to run on a note that is not shown.
    const Edit edits[] = {
        { "add", [] (AnalysedTrack&, NoteLayer& l)
          {
              NoteEvent n;
              n.startTime = 1.2f;
              n.endTime = 1.8f;
              n.note = 67;
              l.insertNoteUndoable (n);
          } },
        { "remove", [noteAt] (AnalysedTrack&, NoteLayer& l) { l.deleteNotes ({ noteAt (l, 1.0f) }); } },
        { "move", [noteAt] (AnalysedTrack&, NoteLayer& l)
          {
              auto* a = noteAt (l, 1.0f);
              l.getUndoManager().perform (new NoteLayer::MoveNoteEventAction (&l, l.getNotes(), a, 1.0f, 2.0f, 61.0f));
              // The move and the velocity change go straight to the undo manager, so they report
              // the edit themselves. The other edits go through methods of the layer and need no
              // such call for the edited mark to be set.
              l.markDirtyIfChanged();
          } },
        { "velocity", [noteAt] (AnalysedTrack&, NoteLayer& l)
          {
              l.getUndoManager().perform (new NoteLayer::ChangeNoteEventParam (&l, l.getNotes(), noteAt (l, 1.0f), 1, 0.99f));
              l.markDirtyIfChanged();
          } },
        { "split", [noteAt] (AnalysedTrack& t, NoteLayer& l)
          {
              l.selectOnly (noteAt (l, 1.0f));
              // The split point is given in editor coordinates. x needs the timeline time, hence
              // the layer's offset is added to 1.5 s, the middle of A. y is the middle of the row
              // of pitch 60: 9 * 48 + 4.5 = 436.5.
              const auto x = t.editor.TimeToX (1.5 + l.getTimeOffset());
              l.splitNote ({ x, t.editor.UnitToY (9.0 * (108 - 60) + 4.5) });
          } },
        { "join", [noteAt] (AnalysedTrack&, NoteLayer& l)
          {
              // These two share pitch 60, with a note of pitch 62 between them in time. One of the
              // pair has a confidence of 0.4 and the other 0.9, so a threshold of 0.5 treats them
              // differently.
              l.selectNotes ({ noteAt (l, 1.0f), noteAt (l, 3.0f) }, false);
              l.joinNotes();
          } },
    };

    // Both orders are tried: with the edit undone first, the redo has to work across the change;
    // otherwise the undo has to. With four changes and six edits this makes 48 runs.
    for (bool undoFirst : { true, false })
        for (auto& change : changes)
            for (auto& edit : edits)
            {
                SCOPED_TRACE (std::string (undoFirst ? "edit, undo, " : "edit, ") + change.what
                              + (undoFirst ? ", redo: " : ", undo: ") + edit.what);
                AnalysedTrack t;
                t.songModel.SetSnapDivision (0);
                auto* layer = t.editor.GetActiveLayer();
                ASSERT_NE (layer, nullptr);
                // The notes are noted down twice before the edit and twice after it: those shown,
                // and those in both lists. Each later state has to equal one side or the other
                // exactly.
                const auto analysedShown = t.shownValues();
                const auto analysedAll = t.allValues();

                t.undoManager.beginNewTransaction();
                edit.perform (t, *layer);
                const auto editedShown = t.shownValues();
                const auto editedAll = t.allValues();
                // Makes sure the edit did something. If it had not, the two sides would be equal
                // and the comparisons below could not tell undo from redo.
                ASSERT_NE (editedAll, analysedAll);
                ASSERT_TRUE (t.edited());

                if (undoFirst)
                    t.editor.PerformUndoRedo (true);
                change.apply (t);
                // New results leave neither undo nor redo and clear the edited mark, and the notes
                // are the analysed ones, whether the edit was undone before or not.
                if (change.revert == nullptr)
                {
                    EXPECT_FALSE (t.undoManager.canUndo() || t.undoManager.canRedo());
                    EXPECT_EQ (t.allValues(), analysedAll);
                    EXPECT_EQ (t.shownValues(), analysedShown);
                    EXPECT_FALSE (t.edited());
                    continue;
                }

                // Across the change: every note, shown or hidden, as before or after the edit.
                t.editor.PerformUndoRedo (! undoFirst);
                // With the edit undone first, the call above was a redo and the edited values are
                // due; otherwise it was an undo. Both lists are compared together, because the
                // change is still in force and decides which notes are shown.
                EXPECT_EQ (t.allValues(), undoFirst ? editedAll : analysedAll);
                EXPECT_EQ (t.edited(), undoFirst);

                change.revert (t);
                // With the change taken back, the shown list has to match by itself, order
                // included. A note left in the wrong list would show up here.
                EXPECT_EQ (t.shownValues(), undoFirst ? editedShown : analysedShown) << "the change taken back";
                // Three more steps in turns: undo, redo, undo when the edit stands, and redo,
                // undo, redo when it does not. A step that swapped values instead of setting them
                // would come out the wrong way round after one skipped run.
                for (bool isUndo : { undoFirst, ! undoFirst, undoFirst })
                {
                    t.editor.PerformUndoRedo (isUndo);
                    EXPECT_EQ (t.shownValues(), isUndo ? analysedShown : editedShown) << (isUndo ? "undo" : "redo");
                    EXPECT_EQ (t.allValues(), isUndo ? analysedAll : editedAll);
                    EXPECT_EQ (t.edited(), ! isUndo);
                }
            }
}

// A threshold change, trim or clip move during a drag dropped the gesture: the part-moved note kept its place with
// no undo step and no edited mark.
namespace
{
/** Note B (2.0 s, pitch 62) pressed at 2.5 s and dragged by 1.5 s and one row up, without snapping (Shift); the
    press goes on with dragTo and releaseAt. timeOffset is the active layer's offset on the timeline. */
struct ShiftDragOfB
{
    // The press and two drag events happen as soon as the object is made, and the button stays
    // down. From 2.5 s to 4.0 s is 1.5 s, so B lies at 3.5 s with pitch 63 when the constructor
    // ends.
    ShiftDragOfB (AnalysedTrack& track, double timeOffset) : t (track), offset (timeOffset)
    {
        t.editor.mouseDown (event (down));
        dragTo (3.0, 63);
        dragTo (4.0, 63);
    }

    juce::Point<float> point (double seconds, int pitch) const
    {
        // The offset turns a time inside the clip into one on the timeline, and 4.5 units lead
        // from the top of the row to its middle.
        return juce::Point<float> (t.editor.TimeToX (seconds + offset), (float) t.editor.UnitToY (9.0 * (108 - pitch) + 4.5));
    }

    // Each event carries the place of the press along with its own, so a gesture can work out how
    // far it has come from the start.
    juce::MouseEvent event (juce::Point<float> at) const { return uitest::mouseEventAt (t.editor, at, mods, down); }
    void dragTo (double seconds, int pitch) { t.editor.mouseDrag (event (point (seconds, pitch))); }
    void releaseAt (double seconds, int pitch) { t.editor.mouseUp (event (point (seconds, pitch))); }

    AnalysedTrack& t;
    double offset;
    juce::ModifierKeys mods { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
    // Worked out by point(), which reads t and offset, so both have to stay declared above it:
    // members are set up in the order they are declared.
    juce::Point<float> down = point (2.5, 62);
};
} // namespace

TEST (NoteEditorModel, AModelChangeDuringADragEndsItAsOneUndoStep)
{
    struct Change
    {
        const char* what;
        std::function<void (AnalysedTrack&)> apply;
        bool keepsHistory;
    };
    // B has a confidence of 0.9 and lies well inside each new window, so none of these changes
    // hides the note being dragged. What is tested is how the drag ends.
    const Change changes[] = {
        { "threshold up", [] (AnalysedTrack& t) { t.pitchModel.SetNoteStart (t.group(), 0.5f, true); }, true },
        { "trim", [] (AnalysedTrack& t) { t.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, 0.5, 10.5); }, true },
        { "clip moved", [] (AnalysedTrack& t) { t.pitchModel.MoveLayer ("Track", "a.wav", 0.0, 0.5, 10.5); }, true },
        { "re-analysis", [] (AnalysedTrack& t) { t.storeAnalysed ("a.wav", 0); }, false },
    };

    for (auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        AnalysedTrack t;
        auto* layer = t.editor.GetActiveLayer();
        ASSERT_NE (layer, nullptr);
        layer->setEditable (true);
        const auto analysedShown = t.shownValues();

        // The offset is read once, before the change, and stays fixed for the whole gesture, also
        // when the clip is moved under it.
        ShiftDragOfB drag (t, layer->getTimeOffset());
        ASSERT_TRUE (layer->isDragging());

        // The change comes between a drag event and the release. It has to end the gesture itself,
        // so that no later event is needed to complete it.
        change.apply (t);
        EXPECT_FALSE (t.editor.IsNoteGestureRunning());
        // If these events were still followed, B would move 2.0 s from its old place, to 4.0 s
        // with pitch 64. The checks below look for it at 3.5 s with pitch 63.
        drag.dragTo (4.5, 64);   // the rest of the gesture does nothing
        drag.releaseAt (4.5, 64);

        // New results replace the list that holds the dragged note, so the move is dropped with it
        // and leaves neither a step nor a mark.
        if (! change.keepsHistory)
        {
            EXPECT_EQ (t.shownValues(), analysedShown);
            EXPECT_FALSE (t.undoManager.canUndo());
            EXPECT_FALSE (t.edited());
            continue;
        }
        // B started at 2.0 s and was dragged by 1.5 s and one row. No analysed note starts at 3.5
        // s, so a hit here can only be B, and nothing may be left behind at 2.0 s.
        const auto* dragged = t.findAnywhere (3.5f);
        EXPECT_TRUE (dragged != nullptr && dragged->note == 63);
        EXPECT_EQ (t.findAnywhere (2.0f), nullptr);
        EXPECT_TRUE (t.edited());
        EXPECT_EQ (t.undoManager.getUndoDescription(), "Move Note");

        t.editor.PerformUndoRedo (true);
        const auto* back = t.findAnywhere (2.0f);
        EXPECT_TRUE (back != nullptr && back->note == 62);
        EXPECT_FALSE (t.edited());
        // An empty history after a single undo shows that the whole drag was one step, not one for
        // each mouse event.
        EXPECT_FALSE (t.undoManager.canUndo());
    }
}

// Hiding, removing or passing over the active MIDI layer during a drag left the gesture running after the release:
// every note command stayed disabled, and the dragged note kept its new place with no undo step and no edited mark.
TEST (NoteEditorModel, AChangeOfTheActiveLayerDuringADragEndsItAsOneUndoStep)
{
    struct Change
    {
        const char* what;
        std::function<void (AnalysedTrack&)> apply;
        bool keepsHistory;
    };
    // Five ways in which the dragged layer stops being the active one. The edit must reach the
    // model in each case; the flag says whether its undo step is still there afterwards.
    const Change changes[] = {
        { "its MIDI layer hidden", [] (AnalysedTrack& t) { t.editor.HideLayer ("Track|a.wav:midi"); }, true },
        { "the track's MIDI layers hidden", [] (AnalysedTrack& t) { t.pitchModel.SetLayerVisible (t.group(), 2, false); },
          true },
        // (A clip chosen to be edited by name, as a new take is, waits for the release instead.)
        { "another clip made active", [] (AnalysedTrack& t) { t.editor.SetActiveLayer (t.editor.FindLayer ("Track|c.wav:midi")); },
          true },
        { "its layer removed", [] (AnalysedTrack& t) { t.editor.layerRemoved ("Track", "a.wav"); }, true },
        { "another track edited", [] (AnalysedTrack& t) { t.editor.SetEditingTrack ("Other"); }, false },
    };

    for (auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        AnalysedTrack t;
        // The clip is listed before its results are stored, so that the list already names it when
        // the storing is reported.
        t.callbacks.clips["Track"].push_back ("Track|c.wav");
        t.storeAnalysed ("c.wav", 1, 6.0); // a later take from 6 s, clear of the dragged note
        auto* layer = t.editor.GetActiveLayer();
        ASSERT_NE (layer, nullptr);
        // The drag has to start on a.wav. If the added clip had become the active one, the changes
        // below would not touch the dragged layer.
        ASSERT_EQ (layer->getName(), "Track|a.wav:midi");
        ASSERT_NE (t.editor.FindLayer ("Track|c.wav:midi"), nullptr);
        // Values of the clip that is not being dragged, to show later that neither the change nor
        // the late release altered its notes.
        const auto otherClip = AnalysedTrack::valuesOf (t.modelNotes ("Track|c.wav").get());

        ShiftDragOfB drag (t, 0.0);
        ASSERT_TRUE (layer->isDragging());

        change.apply (t);
        EXPECT_FALSE (t.editor.IsNoteGestureRunning());
        // Undo is one of the commands held back while a note is being dragged, so it has to be
        // free again as soon as the gesture has ended, before the button comes up.
        EXPECT_FALSE (t.editor.WaitsForNoteGesture (juce::StandardApplicationCommandIDs::undo));
        drag.dragTo (6.0, 66);   // the rest of the gesture does nothing
        drag.releaseAt (6.0, 66);
        EXPECT_FALSE (t.editor.IsNoteGestureRunning());
        // Hiding or removing layers may leave none active, hence the check for null. Where there
        // is one, the release must not have been taken for a click on it.
        if (auto* now = t.editor.GetActiveLayer())
        {
            EXPECT_TRUE (now->getSelection().empty()) << "the release selected nothing on the layer now active";
        }
        EXPECT_EQ (AnalysedTrack::valuesOf (t.modelNotes ("Track|c.wav").get()), otherClip);

        // Read from the model, since the layer may be hidden or gone by now. The move must be
        // there all the same and carry the edited mark.
        const auto* dragged = t.findAnywhere (3.5f);
        EXPECT_TRUE (dragged != nullptr && dragged->note == 63) << "the drag ends where it was";
        EXPECT_EQ (t.findAnywhere (2.0f), nullptr);
        EXPECT_TRUE (t.edited());
        // For a track no longer shown, the move stays but can no longer be undone from here.
        if (! change.keepsHistory)
        {
            EXPECT_FALSE (t.undoManager.canUndo()) << "the history of a track no longer shown goes";
            continue;
        }
        EXPECT_EQ (t.undoManager.getUndoDescription(), "Move Note");
        // While the track's MIDI layers are hidden, undo does nothing and keeps its step. They are
        // shown again first, and then the same undo takes the move back.
        if (! t.pitchModel.GetShowMidi (t.group()))
        {
            t.editor.PerformUndoRedo (true);
            EXPECT_NE (t.findAnywhere (3.5f), nullptr) << "undo waits while the track's MIDI is hidden";
            t.pitchModel.SetLayerVisible (t.group(), 2, true);
        }
        // This also has to work when the layer was removed from the editor: the step changes the
        // model's notes, which are still there.
        t.editor.PerformUndoRedo (true);
        const auto* back = t.findAnywhere (2.0f);
        EXPECT_TRUE (back != nullptr && back->note == 62);
        EXPECT_FALSE (t.edited());
        EXPECT_FALSE (t.undoManager.canUndo());
    }
}

namespace
{
/** The note's confidence and its place on the timeline decide whether it is shown: checked over both lists. */
void expectShownByThresholdAndWindow (AnalysedTrack& t, const char* when)
{
    SCOPED_TRACE (when);
    auto results = t.pitchModel.GetLayerResults ("Track|a.wav");
    ASSERT_NE (results, nullptr);
    // Note times count from the clip's source, the region lies on the timeline, and this offset
    // leads from the one to the other.
    const double offset = results->regionStart - results->sourceStart;
    const auto belongsShown = [&] (const NoteEvent& n)
    {
        const double start = n.startTime + offset, end = n.endTime + offset;
        // A confidence equal to the threshold is enough, but touching an edge of the window is
        // not. A, at 1.0 s to 2.0 s with 0.4, is shown at 0.3, hidden at 0.5, and hidden when the
        // clip starts at 2.0 s.
        return n.confidence >= results->threshold && start < results->regionEnd && end > results->regionStart;
    };
    // Checking both lists makes the rule work in both directions: nothing shown that should be
    // hidden, and nothing hidden that should be shown.
    for (auto& n : results->notes->notes)
    {
        EXPECT_TRUE (belongsShown (*n)) << "shown: " << n->startTime;
    }
    if (results->hiddenNotes != nullptr)
    {
        for (auto& n : results->hiddenNotes->notes)
        {
            EXPECT_FALSE (belongsShown (*n)) << "hidden: " << n->startTime;
        }
    }
}
} // namespace

// The removal's undo put the note back among the shown notes while a raised threshold hid it, and it showed until
// the next threshold change: the undo actions and the model each decided half of what is shown.
TEST (NoteEditorModel, AfterEveryUndoAndRedoTheThresholdAndTheClipWindowDecideWhatIsShown)
{
    using Step = std::function<void (AnalysedTrack&)>;
    // The steps the cases below are built from. Each takes the fixture as its argument, so one
    // step can serve several cases and run on a new fixture each time.
    const Step threshold50 = [] (AnalysedTrack& t) { t.pitchModel.SetNoteStart (t.group(), 0.5f, true); };
    const Step threshold30 = [] (AnalysedTrack& t) { t.pitchModel.SetNoteStart (t.group(), 0.3f, true); };
    const Step trimTo2 = [] (AnalysedTrack& t) { t.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, 2.0, 12.0); };
    const Step untrim = [] (AnalysedTrack& t) { t.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, 0.0, 10.0); };
    const Step removeA = [] (AnalysedTrack& t)
    {
        auto* layer = t.editor.GetActiveLayer();
        t.undoManager.beginNewTransaction();
        layer->deleteNotes ({ const_cast<NoteEvent*> (AnalysedTrack::find (*layer->getNotes(), 1.0f)) });
    };
    const Step addAt1 = [] (AnalysedTrack& t)
    {
        NoteEvent n;
        n.startTime = 1.2f;
        n.endTime = 1.8f;
        n.note = 67;
        // A transaction of its own, so that the next undo takes back this addition and nothing
        // else.
        t.undoManager.beginNewTransaction();
        t.editor.GetActiveLayer()->insertNoteUndoable (n);
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        float shownAtTheEnd;   ///< start of a note shown after the last step
    };
    // In the first case A is removed, the threshold goes to 0.5, and the undo brings A back with a
    // confidence of 0.4: it belongs among the hidden notes until the threshold returns to 0.3. In
    // the last, the redo brings back a note at 1.2 s to 1.8 s while the clip starts at 2.0 s, so
    // it stays hidden until the trim is taken back.
    const Case cases[] = {
        { "removal undone under a raised threshold", { removeA, threshold50, nullptr, threshold30 }, 1.0f },
        { "removal undone under a trim", { removeA, trimTo2, nullptr, untrim }, 1.0f },
        { "removal undone, raised threshold, redone, undone", { removeA, nullptr, threshold50, nullptr, nullptr,
                                                                threshold30 }, 1.0f },
        { "addition undone, trim, redone", { addAt1, nullptr, trimTo2, nullptr, untrim }, 1.2f },
    };

    // A null step is undo or redo, in turns from undo: through the editor, or through the history alone.
    for (bool throughTheEditor : { true, false })
        for (auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (throughTheEditor ? ", through the editor" : ", history alone"));
            AnalysedTrack t;
            ASSERT_NE (t.editor.GetActiveLayer(), nullptr);
            // The edit stands when the first null step comes, so that one is an undo. From there
            // they alternate, and the other steps do not disturb the turn.
            bool nextIsUndo = true;
            int index = 0;
            for (auto& step : c.steps)
            {
                const auto label = "step " + std::to_string (index++);
                if (step != nullptr)
                {
                    step (t);
                }
                else
                {
                    if (throughTheEditor)
                        t.editor.PerformUndoRedo (nextIsUndo);
                    else
                        t.replay (*t.editor.GetActiveLayer(), nextIsUndo);
                    nextIsUndo = ! nextIsUndo;
                }
                // Checked after each step, not just after the last: a note in the wrong list could
                // be put right by the next threshold or trim change and would then go unnoticed.
                expectShownByThresholdAndWindow (t, label.c_str());
            }
            auto results = t.pitchModel.GetLayerResults ("Track|a.wav");
            // The rule alone would also hold if the note had been lost, so the end of each case
            // asks for the note itself.
            EXPECT_NE (AnalysedTrack::find (*results->notes, c.shownAtTheEnd), nullptr);
        }
}

namespace
{
/** Track's clip a.wav shows 0 s to 6 s of its audio from 0 s on the timeline: A (1 s, pitch 60) and B (3 s, pitch 62)
    inside, C (5.5 s to 6.5 s, pitch 64) across its end. The play head rests at 8 s, past the clip. */
struct ShortClip : TwoTracks
{
    static constexpr double clipEnd = 6.0;

    ShortClip()
    {
        // Built here and not through store(), because the clip has to end at 6 s. C runs past that
        // end to 6.5 s but still counts as shown, since part of it lies inside.
        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 3.5f, 62 }, { 5.5f, 6.5f, 64 } });
        results->hiddenNotes = std::make_shared<NoteEventList>();
        results->regionEnd = clipEnd;
        results->sourceEnd = clipEnd;
        pitchModel.StoreResults ({ "a.wav", "Track", 1, 0 }, results, 1);
        // The play head's place decides where a paste goes, so it is given a fixed value. Tests
        // that paste put in a value of their own.
        playHead.SetDisplayHostOverride ([] { return std::optional<double> (8.0); });
        editor.SetEditingTrack ("Track");
        editor.addListener (&refusals);
    }

    // The listener is a member here and is destroyed before the editor in the base, so it is taken
    // off first.
    ~ShortClip() { editor.removeListener (&refusals); }

    // Collects the titles of the refusals in order and checks each message as it arrives, so a
    // test need compare just the titles.
    struct Refusals : NoteEditor::Listener
    {
        juce::StringArray titles;
        void noteEditorRefused (const juce::String& title, const juce::String& message) override
        {
            titles.add (title);
            EXPECT_TRUE (message.contains ("outside the clip")) << message;
        }
    } refusals;

    using Note = std::tuple<float, float, int>;

    // The shown or the hidden notes as values, whatever their order. Without results or without
    // the list, the answer is empty.
    std::multiset<Note> listed (bool shown)
    {
        std::multiset<Note> out;
        auto results = pitchModel.GetLayerResults ("Track|a.wav");
        if (auto* list = results == nullptr ? nullptr : (shown ? results->notes.get() : results->hiddenNotes.get()))
            for (auto& n : list->notes)
                out.insert ({ n->startTime, n->endTime, n->note });
        return out;
    }

    /** Notes in what Save MIDI writes. */
    size_t exportedCount()
    {
        // Builds the sequence over the range the export itself would choose and counts its note-on
        // events, one for each note written.
        const auto range = MidiExportRange (pitchModel, "Track", false, {});
        auto sequence = BuildTrackMidiSequence (pitchModel, "Track", range.getStart(), range.getEnd(), false, {}, nullptr,
                                                nullptr);
        size_t count = 0;
        for (auto* e : *sequence)
            count += e->message.isNoteOn() ? 1u : 0u;
        return count;
    }

    // No offset is added, because in this clip a note's time is its time on the timeline.
    juce::Point<float> point (double seconds, int pitch)
    {
        return { editor.TimeToX (seconds), (float) editor.UnitToY (9.0 * (108 - pitch) + 4.5) };
    }

    bool edited() { return pitchModel.GetNotesEdited (pitchModel.IndexOfGroup ("Track")); }

    /** What the user sees is what the model keeps: everything shown lies in the clip and is exported, nothing is
        hidden, and undo and redo of the last step show the same. */
    void expectShownIsKept()
    {
        // Noted before any undo, because undo and redo sort the notes into shown and hidden anew.
        // A note placed outside the clip may look right until then and go missing after it.
        const auto shown = listed (true);
        EXPECT_TRUE (listed (false).empty()) << "no note went among the hidden ones";
        auto results = pitchModel.GetLayerResults ("Track|a.wav");
        const double offset = results->regionStart - results->sourceStart;
        for (auto& [start, end, pitch] : shown)
        {
            EXPECT_TRUE (start + offset < results->regionEnd && end + offset > results->regionStart)
                << start << " .. " << end << " (" << pitch << ")";
        }
        EXPECT_EQ (exportedCount(), shown.size());
        // A refused edit leaves no step, and there is then nothing to take back and repeat.
        if (! undoManager.canUndo())
            return;
        editor.PerformUndoRedo (true);
        editor.PerformUndoRedo (false);
        EXPECT_EQ (listed (true), shown) << "after undo and redo";
        EXPECT_TRUE (listed (false).empty());
    }
};
} // namespace

// Clip 0-6 s, play head at 8 s, Ctrl+V: the pasted note was drawn and counted as an edit, went among the hidden
// notes at the next undo, redo or trim, and no export held it.
TEST (NoteEditorModel, APasteKeepsOnlyWhatLandsInTheClipAndSaysWhatItLeftOut)
{
    namespace Std = juce::StandardApplicationCommandIDs;
    struct Case
    {
        const char* what;
        double playHead;
        size_t pasted;
        const char* refusal;   ///< none when everything lands in the clip
    };
    // The copied notes start at 1.0 s and 3.0 s, so the second lands 2 s after the play head. At
    // 8.0 both lie past the end at 6 s; at 5.5 the first spans 5.5 s to 6.5 s and the second
    // starts at 7.5 s; at 0.5 they start at 0.5 s and 2.5 s.
    const Case cases[] = {
        { "both past the clip's end", 8.0, 0, "Notes Not Pasted" },
        { "one across the end, one past it", 5.5, 1, "Some Notes Not Pasted" },
        { "both inside", 0.5, 2, nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ShortClip f;
        auto* layer = f.editor.GetActiveLayer();
        ASSERT_NE (layer, nullptr);
        layer->selectNotes ({ layer->getNotes()->notes[0].get(), layer->getNotes()->notes[1].get() }, false);
        f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::copy));
        // Moved after copying. The value is captured as a copy, so the function does not depend on
        // the loop's variable.
        f.playHead.SetDisplayHostOverride ([at = c.playHead] { return std::optional<double> (at); });

        f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::paste));
        // Three notes were there before, and just those that landed in the clip are added and
        // selected. When none did, there must be no undo step and no edited mark either.
        EXPECT_EQ (f.listed (true).size(), 3 + c.pasted);
        EXPECT_EQ (layer->getSelection().size(), c.pasted);
        EXPECT_EQ (f.edited(), c.pasted > 0);
        EXPECT_EQ (f.undoManager.canUndo(), c.pasted > 0);
        if (c.refusal != nullptr)
        {
            EXPECT_EQ (f.refusals.titles, juce::StringArray (c.refusal));
        }
        else
        {
            EXPECT_TRUE (f.refusals.titles.isEmpty());
        }
        f.expectShownIsKept();
    }
}

// The same fault by the other ways a note reaches a place: Add Note and Alt+click past the clip added a note that
// the next undo hid, and a drag took notes past either end of the clip.
TEST (NoteEditorModel, AddingOrDraggingNeverTakesANoteOutOfItsClip)
{
    const auto drag = [] (ShortClip& f, juce::Point<float> from, juce::Point<float> to)
    { uitest::dragWithoutSnap (f.editor, from, to); };
    struct Case
    {
        const char* what;
        std::function<void (ShortClip&)> gesture;
        int pitch;                  ///< of the note the gesture places; its start must end in [low, high]
        // A low above the high, as 1 and 0 in the first two cases, means that the gesture must
        // place no note at all.
        float low, high;
        bool refused;               ///< and the editor says why
    };
    // A moved note keeps its length. B lasts 0.5 s, so its start stops at 5.5 s, where it ends
    // with the clip at 6 s, and A stops at 0 s. C is pressed 0.02 s after its start, which drags
    // that start alone; it has to stay below 6 s, so that a bit of the note is left in the clip.
    const Case cases[] = {
        { "Add Note past the clip's end", [] (ShortClip& f)
          {
              // Add Note has no mouse event of its own and goes by the remembered press, here at 8
              // s in the row of pitch 70, 2 s past the clip's end.
              f.editor.GetActiveLayer()->rememberPress (f.point (8.0, 70).toDouble());
              f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (NoteEditor::addNoteCommand));
          }, 70, 1.0f, 0.0f, true },
        { "Alt+click past the clip's end", [] (ShortClip& f)
          {
              const auto at = f.point (8.0, 70);
              const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
              f.editor.mouseDown (uitest::mouseEventAt (f.editor, at, mods, at));
              f.editor.mouseUp (uitest::mouseEventAt (f.editor, at, mods, at));
          }, 70, 1.0f, 0.0f, false },
        // A moved note stops where it still shows whole.
        { "move past the clip's end", [drag] (ShortClip& f) { drag (f, f.point (3.25, 62), f.point (9.25, 62)); },
          62, 5.499f, 5.501f, false },
        { "move before the clip's start", [drag] (ShortClip& f) { drag (f, f.point (1.5, 60), f.point (-2.0, 60)); },
          60, -0.001f, 0.001f, false },
        { "start of a note across the end dragged past it",
          [drag] (ShortClip& f) { drag (f, f.point (5.52, 64), f.point (8.5, 64)); }, 64, 5.9f, 6.0f, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ShortClip f;
        ASSERT_NE (f.editor.GetActiveLayer(), nullptr);
        c.gesture (f);
        EXPECT_FALSE (f.editor.IsNoteGestureRunning());
        // Add Note has to say why nothing happened. The click and the drags do without a message.
        EXPECT_EQ (f.refusals.titles.size(), c.refused ? 1 : 0);
        const auto shown = f.listed (true);
        // The count is three in each case: a refused note is not added, and a dragged one is
        // moved, not copied or lost.
        ASSERT_EQ (shown.size(), 3u) << "nothing added";
        // The clip's notes have the pitches 60, 62 and 64 and the refused ones would have 70, so
        // the pitch alone tells which note is meant.
        const auto placed = std::find_if (shown.begin(), shown.end(), [&c] (const auto& n) { return std::get<2> (n) == c.pitch; });
        if (c.low <= c.high)
        {
            ASSERT_NE (placed, shown.end());
            EXPECT_GE (std::get<0> (*placed), c.low);
            EXPECT_LE (std::get<0> (*placed), c.high);
            EXPECT_TRUE (f.edited());
        }
        else
        {
            // Nothing was placed, so there must be nothing to undo either. An empty step in the
            // history would make the next undo seem to do nothing.
            EXPECT_EQ (placed, shown.end());
            EXPECT_FALSE (f.undoManager.canUndo());
        }
        f.expectShownIsKept();
    }
}

// Split and Fixed Length left a note, or a part of one, outside the clip: shown until the next undo, redo or trim
// hid it, and in no export.
TEST (NoteEditorModel, EditOperationsNeverTakeANoteOutOfItsClip)
{
    struct Case
    {
        const char* what;
        std::function<void (ShortClip&, NoteLayer&)> edit;
        float start, end;   ///< the edited note's times, unchanged
    };
    const auto find = [] (NoteLayer& l, float start) { return const_cast<NoteEvent*> (AnalysedTrack::find (*l.getNotes(), start)); };
    const Case cases[] = {
        { "Split Note past the clip's end", [find] (ShortClip& f, NoteLayer& l)
          {
              l.selectOnly (find (l, 5.5f));
              // C runs from 5.5 s to 6.5 s and the clip ends at 6 s. Cut at 6.25 s, its right part
              // would lie wholly outside, so the note has to stay in one piece.
              l.splitNote (f.point (6.25, 64).toDouble());
          }, 5.5f, 6.5f },
        { "Fixed Length of a note across the clip's start", [find] (ShortClip& f, NoteLayer& l)
          {
              f.pitchModel.SetLayerSourceRange ("Track", "a.wav", 0.0, 1.5, 7.5);   // A now starts before the clip
              l.selectOnly (find (l, 1.0f));
              // A runs from 1.0 s to 2.0 s and the clip now starts at 1.5 s. Any length of half a
              // second or less would leave A wholly before the clip, so its end has to stay at 2.0
              // s.
              l.fixedLength();
          }, 1.0f, 2.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ShortClip f;
        useSteady120 (f.songModel);
        f.songModel.SetSnapDivision (9);
        auto* layer = f.editor.GetActiveLayer();
        ASSERT_NE (layer, nullptr);
        c.edit (f, *layer);
        // All three notes still overlap the clip, in the trimmed case too: its window then runs
        // from 1.5 s to 7.5 s, and A reaches into it until 2.0 s.
        EXPECT_EQ (f.listed (true).size(), 3u);
        const auto* note = AnalysedTrack::find (*layer->getNotes(), c.start);
        ASSERT_NE (note, nullptr) << "the note is still shown";
        EXPECT_EQ (note->endTime, c.end);
        // An edit that was turned down must leave no step and no mark. The trim made in the second
        // case is a change of the clip and does not count as an edit of its notes.
        EXPECT_FALSE (f.undoManager.canUndo());
        EXPECT_FALSE (f.edited());
        f.expectShownIsKept();
    }
}
