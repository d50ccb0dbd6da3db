#pragma once

#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"

#include "../Model/PitchModelTestSupport.h"
#include "Analysis/AnalysisTaskLists.h"
#include "NoteEditor/MidiExport.h"

#include <algorithm>
#include <set>

namespace takestest
{
using namespace noteeditortest;

/** Callbacks that say which clips an audio-to-MIDI analysis will replace. */
struct PendingClips : modeltest::RecordingCallbacks
{
    std::set<juce::String> analysed;
    bool isAudioToMidiPending (const juce::String&) override { return ! analysed.empty(); }
    bool isAudioToMidiPendingForClip (const juce::String&, const juce::String& clip) override { return analysed.count (clip) > 0; }
};

/** A note as the export writes it or the window draws it: timeline start and end in milliseconds, pitch. */
using Heard = std::tuple<int, int, int>;

/** Clips of the track "Track" in take order, stored in the model with their windows and shown in the editor
    (100 pixels per second; pitches 53 to 72, 39.6 pixels a row). A take's notes are given in its own time (0 at its start). */
struct Takes : EditorFixture
{
    struct Take
    {
        const char* clip;
        double start, end;
        std::vector<std::tuple<float, float, int>> notes;
    };

    explicit Takes (const std::vector<Take>& takes) : EditorFixture (false)
    {
        pitchModel.callbacks = &callbacks;
        const int group = pitchModel.IndexOfGroup ("Track");
        pitchModel.SetGroupBool (group, IDs::ShowMidi, true);
        pitchModel.SetGroupBool (group, IDs::ShowNotes, false);
        for (const auto& take : takes)
            addTake (take);
        editor.SetEditingTrack ({});
        editor.SetEditingTrack ("Track");
        editor.setVisible (true);
        editor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 100.0, 9.0 * 20 }); // pitches 53 to 72, 39.6 pixels a row
    }

    ~Takes() { pitchModel.callbacks = nullptr; }

    void addTake (const Take& take)
    {
        callbacks.clips["Track"].push_back ("Track|" + juce::String (take.clip));
        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = std::make_shared<NoteEventList>();
        for (auto [s, e, p] : take.notes)
            results->notes->insert (makeNote (s, e, p));
        results->hiddenNotes = std::make_shared<NoteEventList>();
        results->regionStart = take.start;
        results->regionEnd = take.end;
        results->sourceEnd = take.end - take.start;
        pitchModel.StoreResults ({ take.clip, "Track", 1, 0 }, results, 1);
        // Storing computes the shown list from the analysis: these stand for the take's notes.
        pitchModel.GetLayerResults ("Track|" + juce::String (take.clip))->notes = results->notes;
    }

    NoteLayer* layerOf (const char* clip)
    {
        return dynamic_cast<NoteLayer*> (editor.FindLayer ("Track|" + juce::String (clip) + ":midi").get());
    }

    /** The notes of a take in its own time. */
    std::set<Heard> notesOf (const char* clip)
    {
        std::set<Heard> out;
        for (auto& n : pitchModel.GetLayerResults ("Track|" + juce::String (clip))->notes->notes)
            out.insert ({ juce::roundToInt (n->startTime * 1000.0f), juce::roundToInt (n->endTime * 1000.0f), n->note });
        return out;
    }

    /** What Save MIDI and Drag MIDI write (NoteEditor::ExportMidi). */
    std::set<Heard> exported()
    {
        const auto range = MidiExportRange (pitchModel, "Track", false, {});
        const auto sequence = BuildTrackMidiSequence (pitchModel, "Track", range.getStart(), range.getEnd(), false, {},
                                                      nullptr, nullptr, editor.ClipsWithHiddenNotes());
        std::set<Heard> out;
        for (auto* e : *sequence)
            if (e->message.isNoteOn() && e->noteOffObject != nullptr)
                out.insert ({ juce::roundToInt (e->message.getTimeStamp() * 1000.0),
                              juce::roundToInt (e->noteOffObject->message.getTimeStamp() * 1000.0),
                              e->message.getNoteNumber() });
        return out;
    }

    /** What the user's export writes, read back from its file: Save MIDI (NoteEditor::ExportMidi), or Drag MIDI's
        file when asked. Empty when the export fails. */
    std::set<Heard> savedAsMidi (bool dragged = false)
    {
        juce::TemporaryFile temporary (".mid");
        juce::File file = temporary.getFile();
        const auto result = dragged ? editor.ExportMidiToTempFile (file) : editor.ExportMidi (file);
        juce::MidiFile midi;
        juce::FileInputStream in (file);
        std::set<Heard> out;
        if (result.failed() || ! in.openedOk() || ! midi.readFrom (in))
            return out;
        midi.convertTimestampTicksToSeconds();
        for (int t = 0; t < midi.getNumTracks(); ++t)
        {
            juce::MidiMessageSequence track (*midi.getTrack (t));
            track.updateMatchedPairs();
            for (auto* e : track)
                if (e->message.isNoteOn() && e->noteOffObject != nullptr)
                    out.insert ({ juce::roundToInt (e->message.getTimeStamp() * 1000.0),
                                  juce::roundToInt (e->noteOffObject->message.getTimeStamp() * 1000.0),
                                  e->message.getNoteNumber() });
        }
        return out;
    }

    juce::Point<float> at (double seconds, int pitch)
    {
        return { editor.TimeToX (seconds), (float) editor.UnitToY (9.0 * (108 - pitch) + 4.5) };
    }

    void click (double seconds, int pitch)
    {
        const auto where = at (seconds, pitch);
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        editor.mouseDown (uitest::mouseEventAt (editor, where, mods, where));
        editor.mouseUp (uitest::mouseEventAt (editor, where, mods, where));
    }

    void command (juce::CommandID id) { editor.perform (juce::ApplicationCommandTarget::InvocationInfo (id)); }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        return image;
    }

    /** Whether the picture shows a note of a take at a time in a pitch's row (a little below the row's top, clear of
        the note names). */
    bool drawnAt (const juce::Image& image, double seconds, int pitch)
    {
        const auto pixel = image.getPixelAt (juce::roundToInt (editor.TimeToX (seconds)),
                                             juce::roundToInt (editor.UnitToY (9.0 * (108 - pitch))) + 5);
        for (auto* layer : { layerOf ("one.wav"), layerOf ("two.wav"), layerOf ("three.wav"), layerOf ("a.wav") })
            if (layer != nullptr)
                for (auto colour : { layer->getColour(), layer->getInactiveColour(), layer->getSelectedColour() })
                    if (pixel.getARGB() == colour)
                        return true;
        return false;
    }

    /** Where the picture disagrees with a set of notes: each is drawn near its ends and in its middle, and nothing
        is drawn just outside it (unless another of the notes lies there). Empty when they agree. */
    juce::StringArray drawnUnlike (const std::set<Heard>& notes)
    {
        const auto image = render();
        const double inset = 3.0 * viewModel.getVisibleLength() / width; // seconds: three pixels
        const auto listed = [&notes] (double seconds, int pitch)
        {
            return std::any_of (notes.begin(), notes.end(), [&] (const Heard& n)
                                { return std::get<2> (n) == pitch && std::get<0> (n) <= seconds * 1000.0 && seconds * 1000.0 < std::get<1> (n); });
        };
        juce::StringArray wrong;
        for (const auto& [start, end, pitch] : notes)
        {
            const double s = start / 1000.0, e = end / 1000.0;
            for (double t : { s + inset, (s + e) / 2.0, e - inset, s - inset, e + inset })
                if (drawnAt (image, t, pitch) != listed (t, pitch))
                    wrong.add (juce::String (t, 3) + " s, pitch " + juce::String (pitch)
                               + (listed (t, pitch) ? ": not drawn" : ": drawn"));
        }
        return wrong;
    }

    /** An analysis that will replace these clips' notes begins (none: the last one ends), as the model tells it. */
    void analysing (std::set<juce::String> clips)
    {
        callbacks.analysed = std::move (clips);
        if (callbacks.analysed.empty())
            pitchModel.NotifyAnalysisStopped ("Track", analysistasks::audioToMidiKind);
        else
            pitchModel.NotifyAnalysisStarted ("Track", analysistasks::audioToMidiKind);
    }

    PendingClips callbacks;
};

} // namespace takestest
