/*
 * Turns what a PitchModel reports and asks for into plain strings, so a test can compare a whole
 * sequence with expected text. RecordingListener gathers notifications in call order.
 * RecordingCallbacks does the same for analysis requests, and answers the model's questions from
 * fields the test fills in beforehand. The builders at the end make notes and result objects to
 * feed in. The short converters at the top fix the text form of the arguments, so changing one
 * changes the strings that tests have to expect.
 */
#pragma once

#include "Core/Identifiers.h"
#include "Model/PitchModel.h"
#include "Support/LogCapture.h"

#include <string>
#include <vector>

namespace modeltest
{
// Gives one character and no separator, so flags written side by side form a group: true, false,
// true becomes "101".
inline std::string b (bool v) { return v ? "1" : "0"; }
// A float argument widens to double before it is printed. 0.5 stays short, but a value with no
// exact binary form, such as 0.1f, can show extra digits.
inline std::string f (double v) { return juce::String (v).toStdString(); }
inline std::string s (const juce::String& v) { return v.toStdString(); }

/** Writes every notification as one text line with its arguments. */
struct RecordingListener : PitchModel::Listener
{
    // One list holds every kind of notification, so a test can check which came first as well as
    // what was sent. It grows until clear() empties it, for example to drop the events of a test's
    // setup.
    std::vector<std::string> events;
    void add (std::string e) { events.push_back (std::move (e)); }
    void clear() { events.clear(); }

    void groupEvent (const juce::String& t) override { add ("groupEvent " + s (t)); }
    void groupAdded (const juce::String& track, const juce::String& display, juce::Colour c, bool spec, bool notes, bool midi,
                     const juce::String& algo, const juce::String& profile, bool playAudio, bool playMidi, float midiVol,
                     float midiPan, float audioVol, float audioPan) override
    {
        // Spaces separate the fields, but the flags are packed into two groups: spec and midi on
        // with notes off reads "101", and playAudio alone reads "10". The colour is written in hex
        // with its alpha. Names are not quoted, so one that contains a space looks like two
        // fields.
        add ("groupAdded " + s (track) + " " + s (display) + " " + s (c.toDisplayString (true)) + " " + b (spec) + b (notes) + b (midi)
             + " " + s (algo) + " " + s (profile) + " " + b (playAudio) + b (playMidi) + " " + f (midiVol) + " " + f (midiPan) + " "
             + f (audioVol) + " " + f (audioPan));
    }
    void groupRemoved (const juce::String& t) override { add ("groupRemoved " + s (t)); }
    void groupRenamed (const juce::String& o, const juce::String& n) override { add ("groupRenamed " + s (o) + " " + s (n)); }
    void groupsChanged() override { add ("groupsChanged"); }
    void layerKeyChanged (const juce::String& t, const std::string& o, const std::string& n) override { add ("layerKeyChanged " + s (t) + " " + o + " " + n); }
    void layerVisibilityChanged (const juce::String& t, int kind, bool v) override { add ("layerVisibilityChanged " + s (t) + " " + std::to_string (kind) + " " + b (v)); }
    void layerAdded (const juce::String& t, const juce::String& c, double a, double e) override { add ("layerAdded " + s (t) + " " + s (c) + " " + f (a) + " " + f (e)); }
    void layerRemoved (const juce::String& t, const juce::String& c) override { add ("layerRemoved " + s (t) + " " + s (c)); }
    // The code is printed as a signed decimal, so a value with its top bit set appears negative,
    // unlike the hex colour in groupAdded.
    void layerColourChanged (const juce::String& t, const juce::String& c, int32_t code) override { add ("layerColourChanged " + s (t) + " " + s (c) + " " + std::to_string (code)); }
    void layerMoved (const juce::String& t, const juce::String& c, double v, double a, double e) override { add ("layerMoved " + s (t) + " " + s (c) + " " + f (v) + " " + f (a) + " " + f (e)); }
    // Has the same layout as layerMoved, so only the leading word tells the two events apart.
    void layerSourceRangeChanged (const juce::String& t, const juce::String& c, double v, double a, double e) override { add ("layerSourceRangeChanged " + s (t) + " " + s (c) + " " + f (v) + " " + f (a) + " " + f (e)); }
    void layerRenamed (const juce::String& t, const std::string& o, const std::string& n) override { add ("layerRenamed " + s (t) + " " + o + " " + n); }
    // The midi flag comes before the notes flag here, the reverse of groupAdded: midi alone reads
    // "10".
    void layerChanged (const juce::String& k, bool midi, bool notes) override { add ("layerChanged " + s (k) + " " + b (midi) + b (notes)); }
    void notesImported (const juce::String& t) override { add ("notesImported " + s (t)); }
    // A missing layer is written as "null" instead of being dereferenced. Only the name is
    // recorded, so the recorder does not keep the layer alive after the call.
    void spectrogramChanged (const juce::String& k, std::shared_ptr<ViewableLayer> l, bool shown) override { add ("spectrogramChanged " + s (k) + " " + s (l != nullptr ? l->getName() : "null") + " " + b (shown)); }
    void pitchAlgorithmChanged (const juce::String& t, const juce::String& a) override { add ("pitchAlgorithmChanged " + s (t) + " " + s (a)); }
    void notesEditedChanged (const juce::String& t, bool e) override { add ("notesEditedChanged " + s (t) + " " + b (e)); }
    void noteStartChanged (const juce::String& t, const juce::String& k) override { add ("noteStartChanged " + s (t) + " " + s (k)); }
    void analysisParameterChanged (const juce::String& t, int kind, int id, float v, const juce::String& text) override
    {
        // The quotes make an empty text visible as '' and mark where a text with spaces begins and
        // ends.
        add ("analysisParameterChanged " + s (t) + " " + std::to_string (kind) + " " + std::to_string (id) + " " + f (v) + " '" + s (text) + "'");
    }
    void globalParameterChanged (int id, float v, const juce::String& text) override { add ("globalParameterChanged " + std::to_string (id) + " " + f (v) + " '" + s (text) + "'"); }
    // The row may be null, and only its model name is copied, so nothing here depends on the
    // pointer after the call returns.
    void profileChanged (const juce::String& t, const ModelSettings* row) override { add ("profileChanged " + s (t) + " " + (row != nullptr ? row->modelName : "null")); }
    void groupColoursChanged() override { add ("groupColoursChanged"); }
    void playAudioChanged (const juce::String& t, bool v) override { add ("playAudioChanged " + s (t) + " " + b (v)); }
    void playMidiChanged (const juce::String& t, bool v) override { add ("playMidiChanged " + s (t) + " " + b (v)); }
    void midiVolumeChanged (const juce::String& t, float v) override { add ("midiVolumeChanged " + s (t) + " " + f (v)); }
    void midiPanChanged (const juce::String& t, float v) override { add ("midiPanChanged " + s (t) + " " + f (v)); }
    void audioVolumeChanged (const juce::String& t, float v) override { add ("audioVolumeChanged " + s (t) + " " + f (v)); }
    void audioPanChanged (const juce::String& t, float v) override { add ("audioPanChanged " + s (t) + " " + f (v)); }
    void analysisStarted (const juce::String& t, const juce::String& k) override { add ("analysisStarted " + s (t) + " " + s (k)); }
    void analysisStopped (const juce::String& t, const juce::String& k) override { add ("analysisStopped " + s (t) + " " + s (k)); }
};

/** Records every request; lists the clip keys it was given. */
struct RecordingCallbacks : PitchModelDocControllerCallbacks
{
    // Holds the four kinds of request only. The query methods below answer without leaving an
    // entry, so a test need not expect them.
    std::vector<std::string> calls;
    std::map<juce::String, std::vector<juce::String>> clips;
    // One answer for all tracks, since isAudioToMidiPending ignores its argument.
    bool pending = false;

    void requestAudioToMidi (const juce::String& t) override { calls.push_back ("audioToMidi " + s (t)); }
    void requestAudioToMidiForClip (const juce::String& t, const juce::String& c) override { calls.push_back ("audioToMidiForClip " + s (t) + " " + s (c)); }
    void requestSpectrogram (const juce::String& t) override { calls.push_back ("spectrogram " + s (t)); }
    void requestSpectrogramForClip (const juce::String& t, const juce::String& c) override { calls.push_back ("spectrogramForClip " + s (t) + " " + s (c)); }
    std::vector<juce::String> listClipKeys (const juce::String& t) override
    {
        // Looks the track up with find, because operator[] would add an entry for an unknown
        // track. Such a track has no clips, and the caller gets a copy of the list.
        auto it = clips.find (t);
        return it == clips.end() ? std::vector<juce::String>() : it->second;
    }
    bool isAudioToMidiPending (const juce::String&) override { return pending; }
    /** What each (track, kind) waits for; none for the others. */
    std::map<std::pair<juce::String, juce::String>, analysistasks::Wait> waits;
    analysistasks::Wait getAnalysisWait (const juce::String& t, const juce::String& kind) override
    {
        // Both the track and the kind must match exactly.
        const auto found = waits.find ({ t, kind });
        return found != waits.end() ? found->second : analysistasks::Wait::none;
    }
};

using testsupport::LogCapture;

// The velocity is fixed at 0.5. Fields not set here keep the defaults of NoteEvent.
inline NoteEvent note (float start, float end, float confidence = 1.0f, int pitch = 60)
{
    NoteEvent n;
    n.startTime = start;
    n.endTime = end;
    n.confidence = confidence;
    n.note = pitch;
    n.velocity = 0.5f;
    return n;
}

/** Results with a shown list of the given notes and a window from 0 to `end`. */
inline std::shared_ptr<AAudioToPitch::OutputResults> results (std::initializer_list<NoteEvent> notes, double end = 100.0)
{
    auto r = std::make_shared<AAudioToPitch::OutputResults>();
    r->notes = std::make_shared<NoteEventList>();
    // The elements of an initializer list are const, so each note is copied into an object that
    // the result's list then owns.
    for (auto& n : notes)
        r->notes->insert (std::make_unique<NoteEvent> (n));
    // Only the two ends are set; the starts keep the defaults of OutputResults.
    r->regionEnd = end;
    r->sourceEnd = end;
    return r;
}
} // namespace modeltest
