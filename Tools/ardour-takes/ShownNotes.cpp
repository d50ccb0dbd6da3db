// corvel-shown-notes STATE [--stored | --size WxH [--mid FILE.mid]]: restores a capture-mode instance from a saved plug-in state
// (the bytes of getStateInformation, e.g. taken from a host's session), opens its window at WxH (the window's own
// saved size when not given) and prints, for the edited track, every take and every note of it with the part the
// window draws (NoteLayer::shownPart, the take rule the export and the sampler follow) and, for a drawn note,
// where it lies in the window (pixels from the window's top left). With --mid it compares the drawn notes with
// the notes of a MIDI file the window saved: where each pitch sounds, within 2 ms. --stored only counts the takes
// of the edited track and those whose notes the state holds, with no window. Exit 0 when restored (and,
// with --mid, alike), 1 when not, 2 for bad arguments. Needs an X display (DISPLAY).
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/CorvelEditorViewBase.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Model/PitchModel.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/MidiExport.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/MessagePump.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace
{
constexpr double toleranceSeconds = 0.002;
constexpr double waitSeconds = 60.0;

/** Where each pitch sounds: merged stretches of seconds, none shorter than the tolerance. */
using Sounding = std::map<int, std::vector<juce::Range<double>>>;

Sounding merged (std::vector<std::pair<int, juce::Range<double>>> notes)
{
    std::sort (notes.begin(), notes.end(), [] (const auto& a, const auto& b)
               { return a.first != b.first ? a.first < b.first : a.second.getStart() < b.second.getStart(); });
    Sounding out;
    for (const auto& [pitch, r] : notes)
    {
        auto& list = out[pitch];
        if (! list.empty() && r.getStart() <= list.back().getEnd() + 1.0e-6)
            list.back() = list.back().withEnd (std::max (list.back().getEnd(), r.getEnd()));
        else
            list.push_back (r);
    }
    for (auto it = out.begin(); it != out.end();)
    {
        auto& list = it->second;
        list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& r) { return r.getLength() < toleranceSeconds; }),
                    list.end());
        it = list.empty() ? out.erase (it) : std::next (it);
    }
    return out;
}

/** One line per pitch where the two differ; empty when alike. */
juce::StringArray differences (const Sounding& drawn, const Sounding& file)
{
    juce::StringArray out;
    std::set<int> pitches;
    for (auto& p : drawn)
        pitches.insert (p.first);
    for (auto& p : file)
        pitches.insert (p.first);
    const auto text = [] (const std::vector<juce::Range<double>>& l)
    {
        juce::String s;
        for (auto r : l)
            s << " " << juce::String (r.getStart(), 4) << "-" << juce::String (r.getEnd(), 4);
        return s.isEmpty() ? juce::String (" none") : s;
    };
    for (int p : pitches)
    {
        const auto a = drawn.count (p) ? drawn.at (p) : std::vector<juce::Range<double>> {};
        const auto b = file.count (p) ? file.at (p) : std::vector<juce::Range<double>> {};
        bool same = a.size() == b.size();
        for (size_t i = 0; same && i < a.size(); ++i)
            same = std::abs (a[i].getStart() - b[i].getStart()) <= toleranceSeconds
                   && std::abs (a[i].getEnd() - b[i].getEnd()) <= toleranceSeconds;
        if (! same)
            out.add ("pitch " + juce::String (p) + ": window" + text (a) + " | file" + text (b));
    }
    return out;
}

/** The notes of a MIDI file, in seconds from its start (its tempo map), with the times shifted by `offset`. */
bool readMidi (const juce::File& file, double offset, std::vector<std::pair<int, juce::Range<double>>>& notes)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in))
        return false;
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence seq (*midi.getTrack (t));
        seq.updateMatchedPairs();
        for (auto* e : seq)
            if (e->message.isNoteOn())
            {
                const double start = e->message.getTimeStamp();
                const double end = e->noteOffObject != nullptr ? e->noteOffObject->message.getTimeStamp() : start;
                notes.push_back ({ e->message.getNoteNumber(), { offset + start, offset + end } });
            }
    }
    return true;
}

/** The rows of the editor (pixels) that show a pitch, as a range; empty when none. */
juce::Range<int> rowsOf (const NoteEditor& editor, int pitch)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < editor.getHeight(); ++y)
        if (editor.YToPitch ({ 0.0, (double) y + 0.5 }) == pitch)
        {
            if (top < 0)
                top = y;
            bottom = y + 1;
        }
    return top < 0 ? juce::Range<int>() : juce::Range<int> (top, bottom);
}

/** Every button the window shows, by its text or else its tooltip, with its place in the window. */
void printButtons (juce::Component& window, juce::Component& c)
{
    if (&c != &window && ! c.isVisible())
        return;
    if (auto* b = dynamic_cast<juce::Button*> (&c))
    {
        const auto name = b->getButtonText().isNotEmpty() ? b->getButtonText() : b->getTooltip();
        const auto r = window.getLocalArea (&c, c.getLocalBounds());
        if (name.isNotEmpty())
            std::printf ("button \"%s\" %d %d %d %d %s\n", name.toRawUTF8(), r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                         b->getToggleState() ? "on" : "off");
    }
    for (auto* child : c.getChildren())
        printButtons (window, *child);
}

/** Each clip of the track's clip row with its lane's place in the window, and whether it is selected or edited. */
void printClipRow (juce::Component& window, CorvelEditorViewBase& view, const juce::String& track)
{
    auto* capture = dynamic_cast<CorvelNonAraEditorView*> (&view);
    auto* row = capture != nullptr ? capture->getWorkspace().getTrackView (track) : nullptr;
    if (row == nullptr)
        return;
    int laneCount = 1;
    const auto lanes = row->lanes (laneCount);
    const auto origin = window.getLocalPoint (row, juce::Point<int>());
    const double laneHeight = (double) row->getHeight() / laneCount;
    for (size_t i = 0; i < row->getClips().size(); ++i)
    {
        const auto& clip = *row->getClips()[i];
        const auto x0 = RulerMapping::xOfTime (view.getViewModel(), clip.getStart(), row->getWidth());
        const auto x1 = RulerMapping::xOfTime (view.getViewModel(), clip.getEnd(), row->getWidth());
        std::printf ("clip %s %.4f-%.4f lane %d px %d %d %d %d%s%s\n", clip.getClipName().toRawUTF8(), clip.getStart(),
                     clip.getEnd(), lanes[i], origin.x + juce::roundToInt (x0), origin.x + juce::roundToInt (x1),
                     origin.y + juce::roundToInt (lanes[i] * laneHeight), origin.y + juce::roundToInt ((lanes[i] + 1) * laneHeight),
                     clip.isSelected() ? " selected" : "", clip.isEdited() ? " edited" : "");
    }
}

int run (const juce::File& stateFile, int width, int height, const juce::File& midiFile, bool storedOnly)
{
    juce::MemoryBlock state;
    if (! stateFile.loadFileAsData (state) || state.getSize() == 0)
    {
        std::printf ("error: cannot read the state %s\n", stateFile.getFullPathName().toRawUTF8());
        return 1;
    }

    CorvelPluginProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    auto* global = dynamic_cast<NonAraGlobalState*> (processor.getNonAraGlobalState());
    if (storedOnly)
    {
        // What the state holds, before the restored instance analyses anything itself.
        const auto track = processor.getCaptureRenderer() != nullptr ? processor.getCaptureRenderer()->getEditingTrackKey() : juce::String();
        int withNotes = 0, clipCount = 0;
        if (global != nullptr && track.isNotEmpty())
            for (const auto& clip : global->getPitchModel().GetClipKeys (track))
            {
                ++clipCount;
                if (auto results = global->getPitchModel().GetLayerResults (clip); results != nullptr && results->notes != nullptr)
                    ++withNotes;
            }
        std::printf ("stored takes %d with-notes %d\n", clipCount, withNotes);
        return 0;
    }
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
    auto* corvel = dynamic_cast<CorvelEditor*> (window.get());
    auto* view = corvel != nullptr ? corvel->getView() : nullptr;
    if (global == nullptr || view == nullptr)
    {
        std::printf ("error: no capture-mode window\n");
        return 1;
    }
    if (width > 0 && height > 0)
        window->setSize (width, height);
    auto& editor = view->getNoteEditor();
    auto& pitchModel = global->getPitchModel();

    // The notes arrive through the message loop: every clip of the track with notes gets its note layer.
    const auto layersIn = [&]
    {
        const auto track = editor.getTrackKey();
        if (track.isEmpty())
            return false;
        for (const auto& clip : pitchModel.GetClipKeys (track))
            if (auto results = pitchModel.GetLayerResults (clip); results != nullptr && results->notes != nullptr
                && dynamic_cast<NoteLayer*> (editor.FindLayer (clip + ":midi").get()) == nullptr)
                return false;
        return true;
    };
    if (! testsupport::pumpUntil (layersIn, waitSeconds))
    {
        std::printf ("error: the window did not show the notes of every take within %.0f s\n", waitSeconds);
        return 1;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto track = editor.getTrackKey();
    const auto clips = pitchModel.GetClipKeys (track);
    std::printf ("window %dx%d track %s takes %d editing %s\n", window->getWidth(), window->getHeight(),
                 track.toRawUTF8(), (int) clips.size(), editor.GetEditedClipName().toRawUTF8());
    const auto origin = window->getLocalPoint (&editor, juce::Point<int>());
    std::printf ("editor %d %d %d %d\n", origin.x, origin.y, editor.getWidth(), editor.getHeight());

    std::vector<std::pair<int, juce::Range<double>>> drawn;
    int index = 0;
    for (const auto& clip : clips)
    {
        ++index;
        auto* layer = dynamic_cast<NoteLayer*> (editor.FindLayer (clip + ":midi").get());
        if (layer == nullptr)
        {
            std::printf ("take %d %s no-notes\n", index, clip.toRawUTF8());
            continue;
        }
        juce::String stretches;
        for (auto s : layer->getStretchesOnTop())
            stretches << " " << juce::String (s.getStart(), 4) << "-" << juce::String (s.getEnd(), 4);
        std::printf ("take %d %s window %.4f-%.4f on-top%s\n", index, clip.toRawUTF8(), layer->getTimelineStart(),
                     layer->getTimelineEnd(), stretches.isEmpty() ? " none" : stretches.toRawUTF8());
        for (const auto& note : layer->getNotes()->notes)
        {
            const auto shown = layer->shownPart (*note);
            if (shown.isEmpty())
            {
                std::printf ("note %d %d source %.4f-%.4f hidden\n", index, note->note, note->startTime, note->endTime);
                continue;
            }
            drawn.push_back ({ note->note, shown });
            const auto rows = rowsOf (editor, note->note);
            const int x0 = juce::roundToInt (editor.TimeToX (shown.getStart())), x1 = juce::roundToInt (editor.TimeToX (shown.getEnd()));
            std::printf ("note %d %d source %.4f-%.4f shown %.4f-%.4f px %d %d %d %d\n", index, note->note, note->startTime,
                         note->endTime, shown.getStart(), shown.getEnd(), origin.x + x0, origin.x + std::max (x1, x0 + 1),
                         origin.y + rows.getStart(), origin.y + rows.getEnd());
        }
    }
    std::printf ("drawn %d\n", (int) drawn.size());
    printClipRow (*window, *view, track);
    printButtons (*window, *window);

    int code = 0;
    if (midiFile != juce::File())
    {
        // The file starts at the export range's start (the project's own rule for it).
        const auto range = MidiExportRange (pitchModel, track, false, {});
        std::vector<std::pair<int, juce::Range<double>>> fromFile;
        if (! readMidi (midiFile, range.getStart(), fromFile))
        {
            std::printf ("error: cannot read the MIDI file %s\n", midiFile.getFullPathName().toRawUTF8());
            return 1;
        }
        const auto diff = differences (merged (drawn), merged (fromFile));
        for (const auto& line : diff)
            std::printf ("differs: %s\n", line.toRawUTF8());
        std::printf ("compare: %s (window %d notes, file %d notes, export from %.4f s)\n", diff.isEmpty() ? "same" : "DIFFERENT",
                     (int) drawn.size(), (int) fromFile.size(), range.getStart());
        code = diff.isEmpty() ? 0 : 1;
    }
    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return code;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String statePath, midiPath;
    int width = 0, height = 0;
    bool storedOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--stored")
            storedOnly = true;
        else if (arg == "--mid" && i + 1 < argc)
            midiPath = argv[++i];
        else if (arg == "--size" && i + 1 < argc)
        {
            const juce::String size (argv[++i]);
            width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
            height = size.fromFirstOccurrenceOf ("x", false, false).getIntValue();
        }
        else if (statePath.isEmpty() && ! arg.startsWith ("-"))
            statePath = arg;
        else
            statePath = {};
    }
    if (statePath.isEmpty())
    {
        std::fprintf (stderr, "usage: corvel-shown-notes STATE [--stored | [--size WxH] [--mid FILE.mid]]\n");
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::ScopedJuceInitialiser_GUI gui;
    // The runtime of the build tree, for a restored take whose notes the state does not hold.
    initOnnxRuntime (CORVEL_ORT_BUILD_COPY);
    return run (cwd.getChildFile (statePath), width, height, midiPath.isEmpty() ? juce::File() : cwd.getChildFile (midiPath),
                storedOnly);
}
