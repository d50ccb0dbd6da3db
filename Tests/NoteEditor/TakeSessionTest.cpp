/*
 * Plays edits on overlapping takes in a real editor and checks that three readings of the result
 * agree: the notes the window shows, the exported sequence and the MIDI the sampler is sent.
 * Session owns the editor fixture and the renderer, and turns each reading into a Sounding through
 * merged, so that unlike can compare them pitch by pitch in timeline seconds. One test draws takes
 * and gestures from seeded generators and checks the state after each step; the other two use
 * fixed takes and hide them in known ways. A take added after a Session is built has to be given
 * to the renderer as well, or the sampler has no track for it.
 */
#include "TakesFixture.h"

#include "../Model/PitchModelTestSupport.h"
#include "Playback/CorvelMidiRenderer.h"
#include "Support/AuditionSounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

using namespace noteeditortest;

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;
using namespace takestest;

/** Where each pitch sounds: merged stretches of seconds, none shorter than two milliseconds. */
using Sounding = std::map<int, std::vector<std::pair<double, double>>>;

// Joins notes of one pitch that overlap or touch, so that readings which split or restrike a note
// differently still compare equal. Notes at 1-2 s and 1.5-3 s on pitch 60 become the single
// stretch 1-3 s. The argument is a copy, so sorting it leaves the caller's list alone.
Sounding merged (std::vector<std::tuple<double, double, int>> notes)
{
    // Pitch first, then start: the loop below compares a note with the last stretch of its pitch
    // alone, which works only if starts never go backwards within a pitch.
    std::sort (notes.begin(), notes.end(), [] (const auto& a, const auto& b)
               { return std::tie (std::get<2> (a), std::get<0> (a)) < std::tie (std::get<2> (b), std::get<0> (b)); });
    Sounding out;
    for (auto [s, e, p] : notes)
    {
        auto& list = out[p];
        // The microsecond of slack joins notes that meet end to start but differ by rounding.
        // Taking the larger end keeps a long note whole when a shorter one lies inside it: 1-5 s
        // followed by 2-3 s stays 1-5 s.
        if (! list.empty() && s <= list.back().second + 1.0e-6)
            list.back().second = std::max (list.back().second, e);
        else
            list.push_back ({ s, e });
    }
    // The loop header does not advance, because erasing a pitch already yields the next iterator.
    for (auto it = out.begin(); it != out.end();)
    {
        auto& list = it->second;
        // Short stretches go only after the joining, so two touching pieces of 1.5 ms survive as
        // one of 3 ms.
        list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& r) { return r.second - r.first < 0.002; }), list.end());
        it = list.empty() ? out.erase (it) : std::next (it);
    }
    return out;
}

/** Where two soundings differ by more than two milliseconds; empty when they agree. */
std::string unlike (const Sounding& a, const Sounding& b)
{
    std::string out;
    // The pitches of both sides, so that one sounding on a single side is compared with an empty
    // list and reported.
    std::set<int> pitches;
    for (auto& [p, l] : a)
        pitches.insert (p);
    for (auto& [p, l] : b)
        pitches.insert (p);
    for (int p : pitches)
    {
        const auto x = a.count (p) ? a.at (p) : std::vector<std::pair<double, double>> {};
        const auto y = b.count (p) ? b.at (p) : std::vector<std::pair<double, double>> {};
        bool same = x.size() == y.size();
        // Stretches are paired by position, which relies on both lists being in time order and
        // equally long. Starts and ends are compared separately: 1.000-2.000 s and 1.001-1.999 s
        // agree, while an end at 2.003 s would not.
        for (size_t i = 0; same && i < x.size(); ++i)
            same = std::abs (x[i].first - y[i].first) <= 0.002 && std::abs (x[i].second - y[i].second) <= 0.002;
        if (! same)
        {
            // The stretches of the first argument come before the bar and those of the second
            // after it, the order in which the callers' messages name the two sides.
            out += "pitch " + std::to_string (p) + ":";
            for (auto [s, e] : x)
                out += " " + std::to_string (s) + "-" + std::to_string (e);
            out += " |";
            for (auto [s, e] : y)
                out += " " + std::to_string (s) + "-" + std::to_string (e);
            out += "; ";
        }
    }
    return out;
}

/** Overlapping takes edited at random, with the sampler that plays them. */
struct Session
{
    explicit Session (const std::vector<Takes::Take>& takes) : f (takes)
    {
        useSteady120 (f.songModel);
        const int group = f.pitchModel.IndexOfGroup ("Track");
        f.pitchModel.SetPlayMidi (group, true);
        // Covers the takes that exist now; one that lands later needs its own addLayerTrack call.
        for (const auto& key : f.pitchModel.GetClipKeys ("Track"))
            renderer.addLayerTrack (key);
        renderer.getPlayer().prepareToPlay (block, rate);
    }

    /** What the window shows: every shown layer's notes as far as they show. */
    Sounding window()
    {
        // A take whose MIDI layer the editor does not hold adds nothing. The shown part is used
        // instead of the note's own times, so a note that is partly covered counts only as far as
        // it is drawn.
        std::vector<std::tuple<double, double, int>> notes;
        for (const auto& key : f.pitchModel.GetClipKeys ("Track"))
            if (auto* layer = dynamic_cast<NoteLayer*> (f.editor.FindLayer (key + ":midi").get()))
                for (auto& n : layer->getNotes()->notes)
                    if (const auto shown = layer->shownPart (*n); ! shown.isEmpty())
                        notes.push_back ({ shown.getStart(), shown.getEnd(), n->note });
        return merged (notes);
    }

    // The fixture reports whole milliseconds, so a time may be off by half a millisecond, well
    // within the two that unlike allows.
    Sounding exported()
    {
        std::vector<std::tuple<double, double, int>> notes;
        for (auto [s, e, p] : f.exported())
            notes.push_back ({ s / 1000.0, e / 1000.0, p });
        return merged (notes);
    }

    /** What the sampler plays from 0 to 10 s. */
    Sounding played()
    {
        // Rebuilds notes from the events of each rendered block, pairing a note-on with the next
        // note-off of the same layer and pitch.
        std::vector<std::tuple<double, double, int>> notes;
        // Per layer and pitch, since when it sounds: as a sampler plays, a key struck again sounds on, and a note-off
        // lets it go.
        std::map<juce::String, std::map<int, double>> open;
        // The parts have to be in before the first block is rendered, or notes would be missing
        // from it. This is an EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE (testsupport::waitForTrackParts (renderer.getPlayer())) << "the tracks' parts never came in";
        // A hundred blocks of 0.1 s. The takes here end by 9 s, which leaves a second for the last
        // note-offs; a pitch still open at the end of the loop is not counted.
        for (int b = 0; b * blockSeconds < 10.0; ++b)
        {
            juce::AudioBuffer<float> buffer (2, block);
            buffer.clear();
            renderer.renderMidi (buffer, b * blockSeconds);
            for (auto& [key, track] : renderer.getPlayer().getTracks())
                for (const auto meta : track->getBlockMidi())
                {
                    const auto m = meta.getMessage();
                    // The event's position is a sample offset within its block: sample 250 of
                    // block 12 is 12 * 0.1 + 250 / 10000 = 1.225 s.
                    const double t = b * blockSeconds + meta.samplePosition / rate;
                    // Kept apart by layer, so that a note-off in one take does not end the same
                    // pitch sounding in another.
                    auto& sounding = open[key];
                    const int pitch = m.getNoteNumber();
                    if (m.isNoteOn() && sounding.count (pitch) == 0)
                        sounding[pitch] = t;
                    else if (m.isNoteOff() && sounding.count (pitch) > 0)
                    {
                        notes.push_back ({ sounding[pitch], t, pitch });
                        sounding.erase (pitch);
                    }
                }
        }
        return merged (notes);
    }

    // At this rate a sample lasts 0.1 ms, far finer than the 2 ms tolerance, and a block of 1000
    // samples lasts 0.1 s.
    static constexpr double rate = 10000.0;
    static constexpr int block = 1000;
    static constexpr double blockSeconds = block / rate;
    // Must stay declared before the renderer, whose initializer uses its pitch model; members are
    // built in this order and destroyed in reverse.
    Takes f;
    CorvelMidiRenderer renderer { f.pitchModel, nullptr, [] (const juce::String& k) { return k == "Track"; } };
};

/** A take over a random window of 0-9 s (the window given, when one is) with 2 to 8 notes, each of them inside the take
    (some starting before it). */
Takes::Take randomTake (std::mt19937& random, const char* name, std::optional<juce::Range<double>> window = {})
{
    // Draws through the caller's generator by reference, so each call moves the whole session's
    // sequence on.
    const auto uniform = [&random] (double a, double b) { return std::uniform_real_distribution<double> (a, b) (random); };
    if (! window.has_value())
    {
        // Rounds to quarter seconds: 3.37 becomes 3.25. As the start is itself a quarter, the end
        // drawn from one second later can't round to less than a second after it.
        const double start = std::round (uniform (0.0, 5.0) * 4.0) / 4.0;
        window = juce::Range<double> (start, std::round (uniform (start + 1.0, 9.0) * 4.0) / 4.0);
    }
    Takes::Take take { name, window->getStart(), window->getEnd(), {} };
    const int notes = std::uniform_int_distribution<int> (2, 8) (random);
    for (int n = 0; n < notes; ++n)
    {
        // Starts 0.3 s before the take at the earliest and 0.05 s before its end at the latest.
        // The end is raised to at least 0.05 s, so a note from -0.3 s lasting 0.1 s ends at 0.05 s
        // instead of -0.2 s and still reaches into the take. Ends may run past the take's end.
        const auto s = (float) uniform (-0.3, window->getLength() - 0.05);
        take.notes.push_back ({ s, std::max (s + (float) uniform (0.1, 1.5), 0.05f),
                                std::uniform_int_distribution<int> (56, 68) (random) });
    }
    return take;
}

std::vector<Takes::Take> randomTakes (std::mt19937& random)
{
    static const char* const names[] = { "one.wav", "two.wav", "three.wav", "four.wav" };
    std::vector<Takes::Take> takes;
    // At most as many takes as there are names above.
    const int count = std::uniform_int_distribution<int> (2, 4) (random);
    for (int i = 0; i < count; ++i)
    {
        std::optional<juce::Range<double>> window;
        // The first take has none before it to copy, so the index is tested before takes.back() is
        // used. A repeated window puts the new take over exactly the same stretch as the previous
        // one.
        if (i > 0 && std::uniform_real_distribution<double> (0.0, 1.0) (random) < 0.2)   // the same bars again
            window = juce::Range<double> (takes.back().start, takes.back().end);
        takes.push_back (randomTake (random, names[i], window));
    }
    return takes;
}

/** Where the take's own window would show a note of its layer: empty when the note has left its clip. */
juce::Range<double> inOwnClip (const NoteLayer& layer, const NoteEvent& n)
{
    // Turns the take's own time into timeline time: with a timeline start of 2.0 s and a source
    // start of 0, a note at 0.5 s lies at 2.5 s.
    const double offset = layer.getTimelineStart() - layer.getSourceStart();
    // The clip's own range is the only one passed, so a note covered by another take still counts
    // as lying in its clip.
    return takecover::shownPart ({ { layer.getTimelineStart(), layer.getTimelineEnd() } }, layer.getTimelineStart(),
                                 n.startTime + offset, n.endTime + offset);
}
} // namespace

// Random gestures over 2-4 overlapping takes, some of them hidden and shown again (around saves and window
// closes), resizes at the drawn edges with and without snapping, and new takes landing while a note is dragged:
// after each, every take's selection is ordered and holds only notes it shows, every note lies in its own clip, a
// resized edge shows whole, the edited take outlasts the MIDI hidden, a save and a window close, nothing hidden is
// edited, and the window, the export and the sampler sound the same notes.
TEST (TakeSession, RandomGesturesOverOverlappingTakesKeepWindowExportAndSamplerAlike)
{
    // Twelve sessions of forty steps. The seed and step in the trace identify a failing state,
    // since takes and gestures come from the one generator.
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        SCOPED_TRACE ("session " + std::to_string (seed));
        std::mt19937 random (seed);
        Session s (randomTakes (random));
        auto& f = s.f;
        const auto uniform = [&random] (double a, double b) { return std::uniform_real_distribution<double> (a, b) (random); };
        const auto drag = [&f] (juce::Point<float> from, juce::Point<float> to) { uitest::dragWithoutSnap (f.editor, from, to); };

        /** A shown note of a random shown take, with its layer; none when no take shows a note. */
        const auto anyShownNote = [&]() -> std::pair<NoteLayer*, NoteEvent*>
        {
            // Pitches are held to 54-71, one row in from the 53-72 the fixture's view shows, so a
            // press on the note lands within the view.
            std::vector<std::pair<NoteLayer*, NoteEvent*>> shown;
            for (const auto& key : f.pitchModel.GetClipKeys ("Track"))
                if (auto* layer = dynamic_cast<NoteLayer*> (f.editor.FindLayer (key + ":midi").get()))
                    for (auto& n : layer->getNotes()->notes)
                        if (layer->liesInClip (*n) && n->note >= 54 && n->note <= 71)
                            shown.push_back ({ layer, n.get() });
            // Returns two null pointers, which the gestures test for. Going on would also make
            // size() - 1 wrap round.
            if (shown.empty())
                return {};
            return shown[std::uniform_int_distribution<size_t> (0, shown.size() - 1) (random)];
        };

        static const char* const lateTakes[] = { "late1.wav", "late2.wav", "late3.wav" };
        // Index of the next late take. It never goes back, so a session stores each of these names
        // at most once.
        size_t landed = 0;
        const int group = f.pitchModel.IndexOfGroup ("Track");
        const auto allNotes = [&f]
        {
            std::map<juce::String, std::set<Heard>> notes;
            // Strips the track from the key, so "Track|one.wav" is looked up as "one.wav". The
            // temporary string lives until the end of the statement, long enough for the pointer
            // passed here.
            for (const auto& key : f.pitchModel.GetClipKeys ("Track"))
                notes[key] = f.notesOf (key.fromFirstOccurrenceOf ("|", false, false).toRawUTF8());
            return notes;
        };

        for (int step = 0; step < 40; ++step)
        {
            // Numbers 0 to 11, with 9 having no case of its own: it falls to the default, which
            // hides or shows MIDI.
            const int gesture = std::uniform_int_distribution<int> (0, 11) (random);
            SCOPED_TRACE ("step " + std::to_string (step) + ", gesture " + std::to_string (gesture));
            // The note, the hidden flag, the take to edit and the notes are read before the
            // gesture, because the checks in the cases compare against the state it started from.
            auto [layer, note] = anyShownNote();
            const bool midiHidden = ! f.pitchModel.GetShowMidi (group);
            const auto toEdit = f.editor.GetClipToEdit();
            const auto notesBefore = allNotes();
            switch (gesture)
            {
                case 0:
                    f.click (uniform (0.0, 9.5), std::uniform_int_distribution<int> (56, 68) (random));
                    // As many hidden takes as takes means no note is on view, and then a click
                    // must leave the take to edit as it was.
                    if (f.editor.ClipsWithHiddenNotes().size() == f.pitchModel.GetClipKeys ("Track").size())
                    {
                        EXPECT_EQ (f.editor.GetClipToEdit(), toEdit) << "a click into the hidden view";
                    }
                    break;
                case 1: case 2: case 3:
                    if (note != nullptr)
                    {
                        // Move from the middle; resize from 2 pixels inside a drawn edge, snapped now and then.
                        const auto shown = layer->shownPart (*note);
                        // Seconds per pixel; at 100 pixels a second, the two pixels used below are
                        // 0.02 s.
                        const double pixel = f.viewModel.getVisibleLength() / Takes::width;
                        double from = shown.getStart() + shown.getLength() / 2.0;
                        if (gesture == 2)
                            from = shown.getStart() + 2.0 * pixel;
                        else if (gesture == 3)
                            from = shown.getEnd() - 2.0 * pixel;
                        // Keeps the release on the timeline in view: from 8.5 s a pull of 2.4 s
                        // stops at 9.9 s instead of 10.9 s.
                        const double to = juce::jlimit (0.0, 9.9, from + uniform (-3.0, 3.0));
                        const auto press = f.at (from, note->note);
                        const auto release = f.at (to, juce::jlimit (54, 71, note->note + std::uniform_int_distribution<int> (-2, 2) (random)));
                        // A move is always unsnapped. A resize draws one of four divisions, where
                        // 0 means a drag with shift held and no snapping.
                        const int snap = gesture == 1 ? 0 : std::array<int, 4> { 0, 4, 8, 9 }[std::uniform_int_distribution<size_t> (0, 3) (random)];
                        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                                              | (snap == 0 ? juce::ModifierKeys::shiftModifier : 0));
                        // Asked before the drag, while the note still lies under the press point.
                        // The zone actually hit, not the gesture number, decides which edge is
                        // checked afterwards.
                        const int zone = layer->hitZone (layer->hitTest (press.toDouble()), uitest::mouseEventAt (f.editor, press, mods, press));
                        // Kept so that the division set for this drag can be put back after it and
                        // does not leak into later steps.
                        const int division = f.songModel.GetSnapDivision();
                        f.songModel.SetSnapDivision (snap);
                        // Keyed by note, so the check after the drag can tell which notes changed
                        // and passes over those that were not there before.
                        std::map<const NoteEvent*, std::pair<float, float>> before;
                        for (auto& n : layer->getNotes()->notes)
                            before[n.get()] = { n->startTime, n->endTime };
                        if (snap == 0)
                            drag (press, release);
                        else
                        {
                            // Every event carries the press point as its mouse-down position, and
                            // the drag passes through the halfway point before the release.
                            const auto event = [&] (juce::Point<float> at) { return uitest::mouseEventAt (f.editor, at, mods, press); };
                            f.editor.mouseDown (event (press));
                            f.editor.mouseDrag (event ((press + release) / 2.0f));
                            f.editor.mouseDrag (event (release));
                            f.editor.mouseUp (event (release));
                        }
                        f.songModel.SetSnapDivision (division);
                        // Each note a resize changed shows whole at the edge it moved.
                        const double offset = layer->getTimelineStart() - layer->getSourceStart();
                        for (auto& n : layer->getNotes()->notes)
                            if (const auto was = before.find (n.get()); was != before.end()
                                && (zone == NoteLayer::zoneStart || zone == NoteLayer::zoneEnd)
                                && was->second != std::pair<float, float> (n->startTime, n->endTime))
                            {
                                const auto now = layer->shownPart (*n);
                                if (zone == NoteLayer::zoneEnd)
                                    EXPECT_NEAR (now.getEnd(), n->endTime + offset, 1.0e-6) << "a resized end shows whole";
                                else
                                    EXPECT_NEAR (now.getStart(), n->startTime + offset, 1.0e-6) << "a resized start shows whole";
                            }
                    }
                    break;
                // These commands have no check of their own; the ones after the switch cover their
                // result.
                case 4: f.command (Std::selectAll); break;
                case 5: f.command (Std::del); break;
                case 6: f.command (NoteEditor::fixedLengthCommand); break;
                case 7: case 8:
                    f.editor.PerformUndoRedo (gesture == 7);
                    // The flag from before the gesture counts here: with the MIDI hidden, the
                    // notes of all takes must be exactly as they were.
                    if (midiHidden)
                    {
                        EXPECT_EQ (allNotes(), notesBefore) << "undo and redo wait while the MIDI is hidden";
                    }
                    break;
                case 11:
                {
                    // Saved and the window closed; reopened on the take the state names, else the newest.
                    const auto clips = f.pitchModel.GetClipKeys ("Track");
                    const auto saved = f.editor.GetClipToEdit();
                    // The take to edit is a bare clip name while the model lists full keys, so the
                    // track is put in front for the search.
                    const bool listed = std::find (clips.begin(), clips.end(), "Track|" + saved) != clips.end();
                    EXPECT_TRUE (saved.isEmpty() || listed) << saved;
                    // An empty track closes the editor's view of it. Selecting the source after
                    // reopening plays the part of restoring a saved state.
                    f.editor.SetEditingTrack ({});
                    f.editor.SetEditingTrack ("Track");
                    const auto reopened = listed ? saved : clips.back().fromFirstOccurrenceOf ("|", false, false);
                    f.editor.SelectLayerForSource (reopened);
                    EXPECT_EQ (f.editor.GetClipToEdit(), reopened) << "the take the state names";
                    break;
                }
                case 10:
                    // A capture ends while a note is dragged: its take lands over the others, sometimes to be edited.
                    if (note != nullptr && landed < std::size (lateTakes))
                    {
                        // Drawn only once the bounds test above has passed, as the counter moves
                        // on here.
                        const auto take = randomTake (random, lateTakes[landed++]);
                        const auto shown = layer->shownPart (*note);
                        const double from = shown.getStart() + shown.getLength() / 2.0;
                        const double to = juce::jlimit (0.0, 9.9, from + uniform (-3.0, 3.0));
                        const auto press = f.at (from, note->note);
                        const auto release = f.at (to, juce::jlimit (54, 71, note->note + std::uniform_int_distribution<int> (-2, 2) (random)));
                        const auto noSnap = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
                        const auto event = [&] (juce::Point<float> at) { return uitest::mouseEventAt (f.editor, at, noSnap, press); };
                        f.editor.mouseDown (event (press));
                        // Stops 20 to 80 percent of the way, so the take arrives between two mouse
                        // events of one drag.
                        f.editor.mouseDrag (event (press + (release - press) * (float) uniform (0.2, 0.8)));
                        // Half the time the take is selected before the model has it; the choice
                        // has to hold until it lands and the button is released.
                        const bool chosen = uniform (0.0, 1.0) < 0.5;
                        if (chosen)
                            f.editor.SelectLayerForSource (take.clip);
                        f.addTake (take);
                        // The Session gave the renderer only the takes it began with. Without this
                        // the sampler would be silent for the new one and differ from the window.
                        s.renderer.addLayerTrack ("Track|" + juce::String (take.clip));
                        f.editor.mouseDrag (event (release));
                        f.editor.mouseUp (event (release));
                        // Unless it lands hidden (the track's MIDI hidden, a take shown alone in the editor).
                        if (chosen && f.pitchModel.GetShowMidi (group))
                        {
                            EXPECT_EQ (f.editor.GetEditedClipName(), juce::String (take.clip)) << "edited from the release";
                        }
                    }
                    break;
                default:
                    // Hides or shows one take's MIDI in the editor, or now and then all of it from the track header.
                    if (uniform (0.0, 1.0) < 0.8)
                    {
                        const auto clips = f.pitchModel.GetClipKeys ("Track");
                        const auto clip = clips[std::uniform_int_distribution<size_t> (0, clips.size() - 1) (random)];
                        // Read afresh, so the call below flips the take's present state.
                        const auto hidden = f.editor.ClipsWithHiddenNotes();
                        if (std::find (hidden.begin(), hidden.end(), clip) != hidden.end())
                            f.editor.ShowLayer (clip + ":midi");
                        else
                            f.editor.HideLayer (clip + ":midi");
                    }
                    else
                    {
                        // The old hidden state is passed as the new visibility, which flips it:
                        // hidden MIDI is shown and shown MIDI is hidden.
                        f.pitchModel.SetLayerVisible (group, 2, midiHidden);
                        if (! midiHidden)
                        {
                            EXPECT_EQ (f.editor.GetClipToEdit(), toEdit) << "hidden, the edited take stays the one to edit";
                        }
                        else if (toEdit.isNotEmpty() && f.layerOf (toEdit.toRawUTF8()) != nullptr)
                        {
                            EXPECT_EQ (f.editor.GetEditedClipName(), toEdit) << "shown again, it is the edited one";
                        }
                    }
                    break;
            }

            // From here on the checks run after every gesture, whichever it was.
            for (const auto& key : f.pitchModel.GetClipKeys ("Track"))
                if (auto* take = dynamic_cast<NoteLayer*> (f.editor.FindLayer (key + ":midi").get()))
                {
                    SCOPED_TRACE (key.toStdString());
                    const auto& selection = take->getSelection();
                    const auto& list = take->getNotes()->notes;
                    EXPECT_TRUE (std::is_sorted (selection.begin(), selection.end(), NoteEventList::startOrderLess));
                    // The order check lets equal neighbours pass, so a note listed twice needs
                    // this comparison of sizes.
                    EXPECT_EQ (std::set<const NoteEvent*> (selection.begin(), selection.end()).size(), selection.size()) << "no note twice";
                    for (auto* n : selection)
                    {
                        EXPECT_TRUE (std::any_of (list.begin(), list.end(), [n] (auto& m) { return m.get() == n; })) << "a selected note is the take's";
                        EXPECT_TRUE (take->liesInClip (*n)) << "a selected note shows";
                    }
                    for (auto& n : list)
                        EXPECT_FALSE (inOwnClip (*take, *n).isEmpty()) << "pitch " << n->note << " at " << n->startTime << " s lies in its clip";
                }
            // Read once and used as the reference for both the export and the sampler.
            const auto window = s.window();
            EXPECT_EQ (unlike (window, s.exported()), "") << "window | export";
            EXPECT_EQ (unlike (window, s.played()), "") << "window | sampler";
            // Ends the whole test, not just the session: later steps would build on a state
            // already known to differ and bury the first failure.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// one.wav 0-9 s under two.wav 0-4 s, two.wav's MIDI hidden: the sampler still played two.wav's notes and kept one.wav's
// C4 at 1-2 s silent, which the window and the export show. A hidden take is silent and the older one sounds through.
TEST (TakeSession, AHiddenTakeIsSilentAndTheOlderTakeSoundsThroughAsTheWindowShows)
{
    // Both takes start at 0, so note times equal timeline times. While two.wav shows, it covers
    // pitch 60 at 1-2 s and the start of 64 at 3 s, leaving 67 at 6-7 s as one.wav's only sounding
    // note.
    const std::vector<Takes::Take> takes {
        { "one.wav", 0.0, 9.0, { { 1.0f, 2.0f, 60 }, { 3.0f, 5.0f, 64 }, { 6.0f, 7.0f, 67 } } },
        { "two.wav", 0.0, 4.0, { { 0.5f, 1.0f, 62 }, { 2.0f, 2.5f, 62 } } },
    };
    struct Case
    {
        const char* what;
        std::function<void (Takes&, bool)> hide;   ///< hides (true) or shows (false) two.wav's notes
        // Also what the window and the export must give while hidden. For the track header it is
        // empty, since that hides both takes.
        Sounding played;                            ///< while hidden
    };
    const Case cases[] = {
        { "the take's MIDI layer hidden in the editor", [] (Takes& f, bool hidden)
          {
              if (hidden)
                  f.editor.HideLayer ("Track|two.wav:midi");
              else
                  f.editor.ShowLayer ("Track|two.wav:midi");
          }, { { 60, { { 1.0, 2.0 } } }, { 64, { { 3.0, 5.0 } } }, { 67, { { 6.0, 7.0 } } } } },
        { "all MIDI hidden from the track header", [] (Takes& f, bool hidden)
          { f.pitchModel.SetLayerVisible (f.pitchModel.IndexOfGroup ("Track"), 2, ! hidden); }, {} },
    };
    // E4 starts under two.wav: not shown at all while two.wav shows.
    const Sounding bothShown { { 62, { { 0.5, 1.0 }, { 2.0, 2.5 } } }, { 67, { { 6.0, 7.0 } } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new Session for each case, so one way of hiding cannot carry over into the next.
        Session s (takes);
        // Fatal, because the comparisons below mean nothing unless two.wav covers one.wav at the
        // start.
        ASSERT_EQ (unlike (s.played(), bothShown), "");

        c.hide (s.f, true);
        EXPECT_EQ (unlike (s.played(), c.played), "");
        EXPECT_EQ (unlike (s.window(), c.played), "");
        EXPECT_EQ (unlike (s.exported(), c.played), "");

        c.hide (s.f, false);
        EXPECT_EQ (unlike (s.played(), bothShown), "") << "shown again, the take sounds again";
    }
}

// The editor's hiding lasts while it shows the track: once it closes, the track's MIDI setting alone says what plays.
TEST (TakeSession, ATakeHiddenOnlyInAClosedEditorSoundsAgain)
{
    const std::vector<Takes::Take> takes {
        { "one.wav", 0.0, 9.0, { { 1.0f, 2.0f, 60 } } },
        { "two.wav", 0.0, 4.0, { { 2.0f, 2.5f, 62 } } },
    };
    // Pitch 60 at 1-2 s is missing because two.wav, over 0-4 s, covers it.
    const Sounding bothShown { { 62, { { 2.0, 2.5 } } } };
    auto s = std::make_unique<Session> (takes);
    auto& model = s->f.pitchModel;
    s->f.editor.HideLayer ("Track|two.wav:midi");
    // With two.wav hidden, the older take's note comes through and pitch 62 is silent. This has to
    // hold first, or the return to the covered state after closing would prove nothing.
    ASSERT_EQ (unlike (s->played(), Sounding { { 60, { { 1.0, 2.0 } } } }), "");

    s->f.editor.SetEditingTrack ({});
    EXPECT_EQ (unlike (s->played(), bothShown), "");
    // Closing must also clear the hidden clips the model reports, not just change what is heard.
    EXPECT_TRUE (model.GetClipsWithHiddenMidi ("Track").empty());
    model.SetLayerVisible (model.IndexOfGroup ("Track"), 2, false);
    // The header's setting applies with the editor closed and counts both takes as hidden.
    EXPECT_EQ (model.GetClipsWithHiddenMidi ("Track").size(), 2u);
    EXPECT_EQ (unlike (s->played(), {}), "") << "the track's MIDI hidden from its header";
}
