// corvel-screenshot: runs the plug-in's analysis on an audio file and writes a PNG of the note editor
// showing the notes over the spectrogram, of the whole plug-in window in capture mode after the file went
// through the recording path (--capture-window), of the whole window in ARA mode with the file on two
// tracks of a scripted host document (--ara-window), or of the settings dialog or the About window. Usage:
//   corvel-screenshot [--network NAME] [--size WxH] [--capture-window [--while-waiting] | --ara-window] -o OUT.png INPUT
//   corvel-screenshot --window settings|about [--size WxH] -o OUT.png
//   corvel-screenshot --help

#include "ToolAnalysis.h"

#include "Support/AraTestHost.h"

#include "Core/AppSettings.h"
#include "Core/Identifiers.h"
#include "Core/PlayHeadState.h"
#include "Core/PluginProcessor.h"
#include "Ara/CorvelAraFactory.h"
#include "Ara/CorvelDocumentController.h"
#include "Editor/CorvelAraEditorView.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/ViewModel.h"
#include "Model/PitchModel.h"
#include "Model/SongModelNonAra.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "Platform/Paths/FileNames.h"
#include "Platform/Text/UntrustedText.h"
#include "Analysis/SignalBuffers.h"
#include "Playback/NonAraGlobalState.h"
#include "UI/AboutWindow.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/SettingsDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <optional>

namespace
{
using toolanalysis::isSameFile;
using toolanalysis::resolveArgument;

// Both bounds are inclusive and are enforced in parseSize. The usage text and the error messages
// spell out 64 and 8192 by hand, so a change here has to be made there too.
constexpr int minSide = 64, maxSide = 8192;

// The defaults and limits quoted here are plain text, not built from the constants: 1600x900
// repeats Options, 500x650 and 450x360 repeat runWindowShot, and 300x233 to 4000x3000 repeats the
// last check in parse.
const char* const usage =
    "usage: corvel-screenshot [--network NAME] [--size WxH] [--capture-window [--while-waiting] | --ara-window] -o OUT.png INPUT\n"
    "       corvel-screenshot --window settings|about [--size WxH] -o OUT.png\n"
    "  INPUT   WAV, FLAC or AIFF file\n"
    "  NAME    \"general\" (default), \"grand piano\" or \"guitar dist\"\n"
    "  WxH     picture size in pixels, 64 to 8192 each (default 1600x900)\n"
    "  Draws the note editor's notes over the spectrogram, fitted to the notes, with its header, keyboard\n"
    "  and ruler. OUT.png must not be the input file.\n"
    "  --capture-window draws the whole plug-in window in capture mode instead: the file is played through\n"
    "  the recording path as a capture (the recording lands in the settings' capture folder), then analysed;\n"
    "  WxH is the window size (300x233 to 4000x3000).\n"
    "  --ara-window draws the whole window in ARA mode: an in-process test host offers the file as the audio\n"
    "  of two tracks (\"Lead\" from 0 s, \"Double\" from 1 s), the first one is edited and analysed.\n"
    "  --while-waiting (with --capture-window) draws the window while the clip's transcription waits for room\n"
    "  that other analyses hold (held by the tool here); the file must be longer than a take (over 4 minutes).\n"
    "  --window draws the settings dialog (default 500x650) or the About window (default 450x360) instead,\n"
    "  from the current user's settings.\n";

// Filled by parse; a field whose argument is absent keeps the default given here. Note that
// "window" stands for --capture-window, while --window is handled in runWindowShot and never
// reaches this struct.
struct Options
{
    std::string network = "general";
    int width = 1600, height = 900;
    bool help = false;
    bool window = false;
    bool araWindow = false;
    bool whileWaiting = false;
    juce::String input, output;
};

// Returns the exit code so that a caller can report and leave in one statement. The message goes
// to the error stream, which keeps standard output for the one result line.
int fail (const juce::String& message, int code = 1)
{
    std::cerr << "corvel-screenshot: error: " << message << std::endl;
    return code;
}

/** "WxH" with both sides in range. */
bool parseSize (const juce::String& text, int& width, int& height)
{
    // The search ignores case, so "1600x900" and "1600X900" both give "1600" and "900". Without an
    // "x" the second part is empty, and "1x2x3" leaves "2x3" as height; both are turned down
    // below.
    const auto w = text.upToFirstOccurrenceOf ("x", false, true), h = text.fromFirstOccurrenceOf ("x", false, true);
    // containsOnly is true for an empty string, hence the separate isEmpty tests. At most five
    // digits means at most 99999, so getIntValue cannot overflow.
    if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty()
        || w.length() > 5 || h.length() > 5)
        return false;
    // Both outputs are written before the range check, so after a false return they may hold
    // out-of-range numbers; callers stop in that case and don't use them.
    width = w.getIntValue();
    height = h.getIntValue();
    return width >= minSide && width <= maxSide && height >= minSide && height <= maxSide;
}

// Works in three steps: strip the flags without values, hand the rest to the shared parser, then
// check the size and the combinations. On false, error holds the reason and options may be partly
// filled.
bool parse (int argc, char** argv, Options& options, juce::String& error)
{
    juce::String network (options.network), size;
    // --capture-window takes no value: pulled out before the shared parser sees the rest.
    std::vector<char*> rest;
    // Index 0, the program name, is kept even if it looks like a flag, because the shared parser
    // gets an ordinary argc and argv. The flags may stand anywhere among the other arguments.
    for (int i = 0; i < argc; ++i)
    {
        if (i > 0 && juce::String (argv[i]) == "--capture-window")
            options.window = true;
        else if (i > 0 && juce::String (argv[i]) == "--ara-window")
            options.araWindow = true;
        else if (i > 0 && juce::String (argv[i]) == "--while-waiting")
            options.whileWaiting = true;
        else
            rest.push_back (argv[i]);
    }
    argc = (int) rest.size();
    // From here argv points into rest, so rest must stay alive and unchanged until the parser has
    // returned.
    argv = rest.data();
    toolanalysis::CommandLine line;
    // The parser writes through these pointers into the two locals. network starts with the
    // default name, so copying it back below is right whether or not --network was given; an empty
    // size means "keep the default size".
    line.values = { { "--network", &network }, { "--size", &size } };
    if (! toolanalysis::parseCommandLine (argc, argv, line, "OUT.png", error))
        return false;
    options.network = network.toStdString();
    options.help = line.help;
    options.input = line.input;
    options.output = line.output;
    // Skipped for --help, so asking for help works whatever size stands beside it.
    if (size.isNotEmpty() && ! options.help && ! parseSize (size, options.width, options.height))
    {
        error = "bad size '" + size + "' (use WxH, 64 to 8192 pixels each)";
        return false;
    }
    if (options.window && options.araWindow)
    {
        error = "--capture-window and --ara-window exclude each other";
        return false;
    }
    if (options.whileWaiting && ! options.window)
    {
        error = "--while-waiting needs --capture-window";
        return false;
    }
    // A second, narrower limit for the two whole-window modes: 200x200 passes parseSize but fails
    // here. The default 1600x900 lies inside it, so this can only fail for a size the user typed.
    if ((options.window || options.araWindow) && (options.width < 300 || options.height < 233 || options.width > 4000 || options.height > 3000))
    {
        error = "bad size '" + size + "' for the window (300x233 to 4000x3000)";
        return false;
    }
    return true;
}

/** The models a capture-mode note editor works on, holding one track with one clip of the whole file. */
struct EditorScene
{
    // First half of the layer key that main builds as track, "|" and clip, so the group, the clip
    // and the stored results must all use this same key.
    static constexpr const char* trackKey = "Track";

    // The clip starts at 0 s and covers the whole file, and the total and visible ranges are set
    // to the same span. A 12 s file therefore fills the picture's width from 0 to 12 s.
    EditorScene (const std::string& network, const juce::String& clip, double seconds)
    {
        colour = settings.GetMidiNoteColour();
        pitchModel.SetAlgoName (network);
        pitchModel.AddGroup (trackKey, trackKey, colour);
        editor.SetEditingTrack (trackKey);   // before its clip: the scene adds the clip's layers itself
        pitchModel.AddLayerClip (trackKey, clip, 0.0, seconds, 0.0, seconds);
        viewModel.setTotalRange (0.0, seconds);
        viewModel.setVisibleRange (0.0, seconds);
    }

    // The destructor body runs before any member is destroyed, so stored undo actions are dropped
    // while the models and the editor they may refer to still exist.
    ~EditorScene() { undoManager.clearUndoHistory(); }

    // Declared first and so destroyed last: this share keeps the look-and-feel alive until the
    // editor is gone.
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    AppSettings settings;
    juce::Colour colour;
    // Member order matters from here on. The pitch model is built on this tree, and the editor
    // takes references to the members above it, so each has to be constructed earlier and
    // destroyed later than its user.
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel pitchModel { tree };
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    juce::ApplicationCommandManager commandManager;
    juce::UndoManager undoManager;
    juce::MidiKeyboardState keyboardState;
    // Keep this the last member: it is constructed once everything it refers to exists and is
    // destroyed before any of it.
    NoteEditor editor { playHead, pitchModel, viewModel, songModel, settings, commandManager, undoManager,
                        keyboardState, false };
};

// Reports failure through the Result instead of printing, so callers decide on the exit code. An
// existing target is replaced only after the complete picture has been encoded.
juce::Result writePng (const juce::Image& image, const juce::File& file)
{
    // Written next to the target first, so a failed write never leaves a broken file behind; the short hidden
    // name lets a target of the longest name be written.
    juce::TemporaryFile temp (file, paths::temporarySibling (file, ".corvel-png-"));
    {
        // The inner block closes the stream before the file is moved over the target; an open file
        // could still have unwritten data, and Windows refuses to replace one in use.
        juce::FileOutputStream stream (temp.getFile());
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            return juce::Result::fail ("cannot write the output file: " + file.getFullPathName());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write the output file: " + file.getFullPathName());
    return juce::Result::ok();
}
/** The host's transport as the capture sees it: playing from 0 s. */
struct ToolPlayHead final : juce::AudioPlayHead
{
    // Called from within processBlock. paintCaptureWindow changes the position only between blocks
    // and on the same thread, so no lock is needed.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    PositionInfo position;
};

/** Paints the editor twice: waveforms ask for their peaks when first drawn, so the second picture has them. */
juce::Image paintSettled (juce::Component& editor, int width, int height)
{
    // Needs the message thread and a running JUCE GUI, which main sets up before either window
    // function is called. The caller must have given the editor this same size.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics first (image);
        editor.paintEntireComponent (first, true);
    }
    // Runs the message loop for 1.5 s so that work started by the first painting can deliver its
    // results.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    // Without clearing, translucent or unpainted areas would show the first pass through the
    // second.
    image.clear (image.getBounds());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}

/** Plays the file through a capture-mode instance's recording path with its window open, waits for the
    analysis of the recorded clip and paints the whole window. */
juce::Result paintCaptureWindow (const juce::File& input, int width, int height, juce::Image& image, size_t& noteCount,
                                 bool whileWaiting)
{
    // Stands in for other instances' analyses of long clips: the whole room is held until the picture is painted.
    std::optional<signalbuffers::Room> others;
    // Taken before the processor exists, so the room is already full when the clip's analysis asks
    // for it. The optional holds nothing in a normal run and allows an early release below.
    if (whileWaiting)
        others.emplace (signalbuffers::longPassBytesBound, nullptr);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return juce::Result::fail ("cannot read the input file: " + input.getFullPathName());

    // The file is fed in blocks of this many samples, about 10.7 ms at 48 kHz, as fast as they can
    // be processed rather than in real time.
    constexpr int blockSize = 512;
    CorvelPluginProcessor processor;
    ToolPlayHead head;
    processor.setPlayHead (&head);
    // The processor runs at the file's own rate, so samples pass into the recording path without
    // resampling and sample positions match the file's.
    processor.prepareToPlay (reader->sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // The pointer casts give null if the processor came up with another kind of view or state,
    // which the check below turns into an error.
    auto* view = dynamic_cast<CorvelNonAraEditorView*> (dynamic_cast<CorvelEditor&> (*editor).getView());
    auto* state = dynamic_cast<NonAraGlobalState*> (processor.getNonAraGlobalState());
    if (view == nullptr || state == nullptr)
        return juce::Result::fail ("the capture-mode window could not be made");
    editor->setSize (width, height);

    // Capture is armed before the first block, so the take can start at sample 0.
    view->setCapturing (true);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += blockSize)
    {
        // processBlock works in place, so the buffer may hold the previous block's output and is
        // wiped before each read.
        buffer.clear();
        // With both flags set, a mono file lands in both channels. Past the end the reader
        // supplies silence: 1300 samples take three blocks, the last with 276 real samples and 236
        // zeros.
        reader->read (&buffer, 0, blockSize, pos, true, true);
        // The transport is set before the block it describes, as a real host does. At 48 kHz,
        // position 48000 is reported as 1.0 s.
        head.position.setIsPlaying (true);
        head.position.setTimeInSamples (pos);
        head.position.setTimeInSeconds ((double) pos / reader->sampleRate);
        processor.processBlock (buffer, midi);
    }
    // One extra block with the transport stopped lets the processor see the end of playback before
    // capture is switched off.
    head.position.setIsPlaying (false);
    processor.processBlock (buffer, midi);
    view->setCapturing (false);

    // The take becomes a clip once its file is complete, through the message loop.
    for (int i = 0; i < 1200 && processor.getCaptureRenderer()->hasStoppedCapture(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // The wait above ends after at most 1200 rounds of 10 ms, about 12 s, so reaching this line
    // doesn't prove that a clip exists; the empty check covers that.
    const auto track = view->getEditingTrack();
    const auto clips = state->listClipKeys (track);
    if (clips.empty())
        return juce::Result::fail ("the capture recorded nothing");

    // The analysis runs in the background; its results arrive through the message loop.
    for (int i = 0; i < 1200; ++i)
    {
        // Up to 1200 rounds of 50 ms give the analysis about 60 s.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        state->getAnalysis().poll();
        if (whileWaiting)
        {
            // In this mode each round ends here, either going on to the next or returning with the
            // picture, so the results check below is never reached.
            if (state->getAnalysisWait (track, analysistasks::audioToMidiKind) != analysistasks::Wait::room)
                continue;
            // The picture is taken while the room is still held; releasing it first would let the
            // transcription start and the waiting display vanish. noteCount stays at the caller's
            // 0.
            image = paintSettled (*editor, width, height);
            others.reset();
            editor.reset();
            processor.releaseResources();
            return juce::Result::ok();
        }
        // Results can exist before their notes do, so both pointers are tested. An empty note list
        // also ends the wait, with a count of 0.
        if (auto results = state->pitchModel.GetLayerResults (clips.front()); results != nullptr && results->notes != nullptr)
        {
            noteCount = results->notes->notes.size();
            break;
        }
    }
    if (whileWaiting)
        return juce::Result::fail ("the transcription never waited for room (is the file over 4 minutes long?)");
    image = paintSettled (*editor, width, height);
    // A JUCE editor must be deleted before its processor, and the resources are released only once
    // no window is using them.
    editor.reset();
    processor.releaseResources();
    return juce::Result::ok();
}

// Loads the whole file into memory, describes it to the plug-in as a two-track ARA document, binds
// a processor to that document and paints its window once the first track's notes are there. The
// order runs document, sample access, binding, editor, request.
juce::Result paintAraWindow (const juce::File& input, int width, int height, juce::Image& image, size_t& noteCount)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    // The limit counts samples: 28,800,000 are ten minutes at 48 kHz but five at 96 kHz. It also
    // keeps the length well within the int that AudioBuffer takes.
    constexpr juce::int64 maxSamples = 48000 * 60 * 10;
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0 || reader->lengthInSamples > maxSamples)
        return juce::Result::fail ("cannot read the input file (up to ten minutes): " + input.getFullPathName());

    // Files with more than two channels are cut to the first two.
    const int channels = (int) juce::jlimit (1u, 2u, reader->numChannels);
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) reader->lengthInSamples);
    reader->read (audio.get(), 0, audio->getNumSamples(), 0, true, channels > 1);
    const double rate = reader->sampleRate, seconds = (double) audio->getNumSamples() / rate;

    aratest::AraTestHost host (createARAFactory());
    host.createDocumentController();
    auto* dc = host.getSpecialisation<CorvelDocumentController>();
    if (dc == nullptr)
        return juce::Result::fail ("the document controller could not be made");

    // The sources are collected so that their samples can be connected after the edit; edited
    // remembers the first region, the one whose notes are awaited.
    std::vector<araglue::ARAAudioSource*> sources;
    araglue::ARAPlaybackRegion* edited = nullptr;
    // ARA allows changes to the document only within an edit cycle, so the whole graph is built in
    // this one call. Each object needs its parent first: context before sequence, source before
    // modification before region.
    host.edit ([&]
               {
                   auto* context = host.createMusicalContext ({ "Song" });
                   host.setTempoEntries (context, { { 0.0, 0.0 }, { 1.0, 2.0 } }); // 120 beats per minute
                   // In 4/4 at two beats per second a bar lasts 2 s.
                   host.setBarSignatures (context, { { 4, 4, 0.0 } });
                   int order = 0;
                   for (const char* name : { "Lead", "Double" })
                   {
                       auto* sequence = host.createRegionSequence ({ name, order, context });
                       const std::string id = std::string ("src-") + name;
                       auto* source = host.createAudioSource ({ name, id, audio->getNumSamples(), rate, channels });
                       auto* modification = host.createAudioModification (source, { name, std::string ("mod-") + name });
                       // Both regions play the whole file from its start; order doubles as the
                       // start time in seconds. With a 3 s file, "Lead" covers 0 to 3 s and
                       // "Double" 1 to 4 s.
                       auto* region = host.createPlaybackRegion (modification, { 0.0, seconds, (double) order, seconds, sequence, context });
                       if (edited == nullptr)
                           edited = region;
                       sources.push_back (source);
                       ++order;
                   }
               });
    for (auto* source : sources)
    {
        // The lambda holds its own share of the audio, so the samples live as long as the function
        // does. The channel is clamped, so a request for channel 1 of mono audio gets channel 0.
        host.setSampleFunction (source, [audio] (int channel, juce::int64 sample)
                                { return audio->getSample (juce::jmin (channel, audio->getNumChannels() - 1), (int) sample); });
        // Access is opened only after the function is set, because the plug-in may start reading
        // as soon as it is enabled.
        host.enableSamplesAccess (source, true);
    }

    // Held by pointer so that it can be destroyed explicitly before the document controller.
    auto processor = std::make_unique<CorvelPluginProcessor>();
    // One instance takes all three ARA roles, and it is bound before the editor is built, since
    // the editor must find a document to show.
    if (! host.bind (*processor, araglue::kPlaybackRendererRole | araglue::kEditorRendererRole | araglue::kEditorViewRole))
        return juce::Result::fail ("the plug-in could not be bound to the document");

    {
        // The surrounding block ends the editor's life before the processor is reset.
        CorvelEditor editor (*processor);
        editor.setSize (width, height);
        auto* view = dynamic_cast<CorvelAraEditorView*> (editor.getView());
        if (view == nullptr)
            return juce::Result::fail ("the ARA window could not be made");

        // Same form as the layer key in main, track and clip joined by "|", but with the identity
        // the document controller gives the region.
        const auto layer = view->getEditingTrack() + "|" + dc->getPositionalClipIdentity (edited);
        // Only the edited track is asked for; this function makes no request for the other one.
        dc->requestAudioToMidi (view->getEditingTrack());

        // Results come in through the host's model-update calls, as a host makes them.
        for (int i = 0; i < 1200; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            host.notifyModelUpdates();
            if (auto results = dc->pitchModel.GetLayerResults (layer); results != nullptr && results->notes != nullptr)
            {
                noteCount = results->notes->notes.size();
                break;
            }
        }
        // A last short run of the message loop, so that updates queued by the final round reach
        // the view before painting.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        image = paintSettled (editor, width, height);
    }
    // The processor is bound to the document, so it goes first and the controller after it.
    processor.reset();
    host.destroyDocumentController();
    return juce::Result::ok();
}
} // namespace

/** The window picture: "--window NAME [--size WxH] -o OUT.png"; -1 when the arguments ask for no window. */
int runWindowShot (int argc, char** argv)
{
    juce::String window, size, output;
    bool asked = false;
    // This pass only looks for --window, so a command line meant for the other modes is left to
    // main untouched, with no error printed.
    for (int i = 1; i < argc; ++i)
        asked = asked || juce::String (argv[i]) == "--window";
    if (! asked)
        return -1;

    // Here each accepted option takes a value and nothing else is allowed, not even an INPUT. If
    // an option is repeated, the last value wins.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        juce::String* target = arg == "--window" ? &window : arg == "--size" ? &size : arg == "-o" ? &output : nullptr;
        if (target == nullptr)
            return toolanalysis::answerCommandLine ("corvel-screenshot", usage, false, false,
                                                    "unexpected argument " + arg + " with --window");
        // Tested before the index moves on, so the read below cannot run past the last argument.
        if (i + 1 >= argc)
            return toolanalysis::answerCommandLine ("corvel-screenshot", usage, false, false, arg + " needs a value");
        *target = corvel::text::stringFromUntrustedUtf8 (argv[++i]);
    }
    if (window != "settings" && window != "about")
        return toolanalysis::answerCommandLine ("corvel-screenshot", usage, false, false,
                                                "unknown window '" + window + "' (use settings or about)");
    if (output.isEmpty())
        return toolanalysis::answerCommandLine ("corvel-screenshot", usage, false, false, "-o OUT.png is required");

    // The defaults depend on the window and survive when --size is absent. Only the 64 to 8192
    // limits apply here, not the narrower ones of the whole-window modes.
    int width = window == "settings" ? 500 : 450, height = window == "settings" ? 650 : 360;
    if (size.isNotEmpty() && ! parseSize (size, width, height))
        return toolanalysis::answerCommandLine ("corvel-screenshot", usage, false, false,
                                                "bad size '" + size + "' (use WxH, 64 to 8192 pixels each)");
    // The path is tested before the GUI is started, so a bad target ends the run early.
    const auto outputFile = resolveArgument (output);
    if (! toolanalysis::canWriteFile (outputFile))
        return fail ("cannot write the output file: " + outputFile.getFullPathName());

    // Declared before any GUI object so that it is destroyed after them all; components need
    // JUCE's GUI running for their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    AppSettings settings;
    // Declared after the settings and the look-and-feel, which the panel receives by pointer and
    // reference and which must outlive it.
    std::unique_ptr<juce::Component> content;
    if (window == "settings")
        content = CorvelSettingsDialog::createPanel (&settings, true, *lookAndFeel);
    else
        content = std::make_unique<AboutWindow>();
    content->setBounds (0, 0, width, height);

    // The component is never put on the desktop; it is drawn straight into this image, which
    // starts fully transparent.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        content->paintEntireComponent (g, true);
    }
    content.reset();
    const auto written = writePng (image, outputFile);
    if (written.failed())
        return fail (written.getErrorMessage());
    std::cout << "window=" << window << " size=" << width << "x" << height << std::endl;
    return 0;
}

// Tries the --window form first, since that form takes no INPUT and would not fit the normal
// parser. The other modes share the argument checks and the file analysis, then split into the
// whole-window pictures and the note editor built here.
int main (int argc, char** argv)
{
    if (const int code = runWindowShot (argc, argv); code >= 0)
        return code;

    Options options;
    juce::String error;
    // Short-circuits when there are no arguments, leaving parsed false and error empty. A code of
    // 0 or more from the next call ends the program; a negative one lets the run go on.
    const bool parsed = argc >= 2 && parse (argc, argv, options, error);
    if (const int code = toolanalysis::answerCommandLine ("corvel-screenshot", usage, parsed, options.help, error); code >= 0)
        return code;

    const auto inputFile = resolveArgument (options.input);
    const auto outputFile = resolveArgument (options.output);

    // Writing over the input would replace the user's audio with the picture.
    if (isSameFile (outputFile, inputFile))
        return fail ("the output file is the input file: " + outputFile.getFullPathName());
    if (! toolanalysis::canWriteFile (outputFile))
        return fail ("cannot write the output file: " + outputFile.getFullPathName());

    toolanalysis::Request request;
    request.input = inputFile;
    request.network = options.network;
    toolanalysis::Analysis analysis;
    // Runs for the whole-window modes as well. They don't use these results, as their plug-in
    // instance does its own analysis, but a file that fails here stops the run before a window is
    // made.
    const auto analysed = toolanalysis::analyseFile (request, analysis);
    if (analysed.failed())
        return fail (analysed.getErrorMessage());

    // Must come before the scene and the components below, so that it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI gui;

    if (options.window || options.araWindow)
    {
        juce::Image window;
        // Stays 0 for --while-waiting, where the picture is taken before there are notes.
        size_t windowNotes = 0;
        const auto painted = options.window ? paintCaptureWindow (inputFile, options.width, options.height, window, windowNotes,
                                                                  options.whileWaiting)
                                            : paintAraWindow (inputFile, options.width, options.height, window, windowNotes);
        if (painted.failed())
            return fail (painted.getErrorMessage());
        const auto written = writePng (window, outputFile);
        if (written.failed())
            return fail (written.getErrorMessage());
        std::cout << "notes=" << windowNotes << " size=" << options.width << "x" << options.height << " window" << std::endl;
        return 0;
    }

    const auto clip = inputFile.getFileName();
    EditorScene scene (options.network, clip, analysis.audioSeconds);
    // For song.wav this gives "Track|song.wav", and the note layer further down is
    // "Track|song.wav:midi".
    const juce::String layerKey = juce::String (EditorScene::trackKey) + "|" + clip;
    auto& editor = scene.editor;

    // The editor's row of a workspace: the header (with the keyboard) on the left, the ruler above the notes.
    const int headerWidth = juce::jmin (200, options.width / 4), rulerHeight = juce::jmin (34, options.height / 4);
    BarTrack ruler (scene.playHead, scene.viewModel, scene.songModel, false);
    NoteEditorHeader header (&editor, scene.pitchModel, scene.keyboardState);
    // Doesn't own its children. As the last of these components to be declared it is destroyed
    // first, while ruler, header and editor are still alive.
    juce::Component picture;
    // An opaque component promises to cover its whole area; the fill before painting below keeps
    // that promise.
    picture.setOpaque (true);
    picture.setSize (options.width, options.height);
    // At 1600x900 the header is 200 wide and the ruler 34 high, leaving the editor 1400x866 at
    // (200, 34). At 64x64 the quarter rule applies: 16 each, and the editor gets 48x48.
    ruler.setBounds (headerWidth, 0, options.width - headerWidth, rulerHeight);
    header.setBounds (0, rulerHeight, headerWidth, options.height - rulerHeight);
    editor.setBounds (headerWidth, rulerHeight, options.width - headerWidth, options.height - rulerHeight);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &ruler, &header, &editor })
        picture.addAndMakeVisible (c);
    // The editor keeps this pointer and, as part of the scene, outlives the header, so the link is
    // undone after painting.
    editor.SetHeader (&header);

    // The capture-mode state's import: the results into the model (which applies the track's threshold),
    // the spectrogram beside them.
    scene.pitchModel.StoreResults ({ clip.toStdString(), EditorScene::trackKey, 1, 0 }, analysis.results, 0);
    // Comes back null or without an image for very short audio; the picture is then drawn without
    // a spectrogram and only a warning is printed.
    auto spectrogram = toolanalysis::analyseSpectrogram (inputFile, EditorScene::trackKey, scene.colour.getARGB());
    if (spectrogram != nullptr && spectrogram->getImage() != nullptr)
    {
        // The same whole-file span as the clip, so a note and its trace in the spectrogram share
        // one horizontal position.
        spectrogram->setTimelineRange (0.0, analysis.audioSeconds);
        spectrogram->setSourceRange (0.0, analysis.audioSeconds);
        scene.pitchModel.StoreLayerSpectrogram (spectrogram->getName(), spectrogram);
        editor.AddLayer (spectrogram);
        editor.ShowLayer (spectrogram->getName());
    }
    else
        std::cerr << "corvel-screenshot: warning: no spectrogram (audio shorter than one column)" << std::endl;

    // The editor makes the clip's note layer itself when the results arrive; older results get one here.
    size_t noteCount = 0;
    if (auto results = scene.pitchModel.GetLayerResults (layerKey); results != nullptr && results->notes != nullptr)
    {
        // Avoids adding a second layer under a name the editor already has.
        if (editor.FindLayer (layerKey + ":midi") == nullptr)
        {
            auto notes = std::make_shared<CorvelNoteLayer> (layerKey + ":midi", scene.colour.getARGB(), nullptr, editor,
                                                            scene.songModel, scene.pitchModel, scene.undoManager);
            notes->setTimelineRange (0.0, analysis.audioSeconds);
            notes->setSourceRange (0.0, analysis.audioSeconds);
            notes->setNotes (results->notes);
            notes->setActivations (results->activations);
            editor.AddLayer (notes);
        }
        editor.ShowLayer (layerKey + ":midi");
        // Counted from the editor's active layer rather than from the results, so the printed
        // number belongs to what the editor holds.
        if (auto* active = editor.GetActiveLayer(); active != nullptr && active->getNotes() != nullptr)
            noteCount = active->getNotes()->notes.size();
        // Without notes there is nothing to fit, and the editor keeps its default pitch range.
        if (noteCount > 0)
            editor.AutoFitMidiNotes();
    }

    header.SetTrack (EditorScene::trackKey);
    juce::Image image (juce::Image::ARGB, options.width, options.height, true);
    {
        juce::Graphics g (image);
        // Painted first as the backdrop, since the plain parent component draws nothing itself.
        g.fillAll (picture.getLookAndFeel().findColour (CorvelLookAndFeel::windowBackgroundColourId));
        picture.paintEntireComponent (g, true);
    }
    // Must happen before main returns: the header is destroyed ahead of the scene, and the editor
    // would be left pointing at it.
    editor.SetHeader (nullptr);
    const auto written = writePng (image, outputFile);
    if (written.failed())
        return fail (written.getErrorMessage());

    // Finding no notes is a valid outcome: the picture is written, the line says so and the exit
    // code is still 0.
    std::cout << "notes=" << noteCount << " size=" << options.width << "x" << options.height
              << (noteCount == 0 ? " no notes found" : "") << std::endl;
    return 0;
}
