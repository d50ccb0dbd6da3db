// corvel-screenshot: runs the plug-in's analysis on an audio file and writes a PNG of the note editor
// showing the notes over the spectrogram. Usage:
//   corvel-screenshot [--network NAME] [--size WxH] -o OUT.png INPUT
//   corvel-screenshot --help

#include "ToolAnalysis.h"

#include "Core/AppSettings.h"
#include "Core/Identifiers.h"
#include "Core/PlayHeadState.h"
#include "Editor/ViewModel.h"
#include "Model/PitchModel.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "UI/DefaultLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
using toolanalysis::isSameFile;
using toolanalysis::resolveArgument;

constexpr int minSide = 64, maxSide = 8192;

const char* const usage =
    "usage: corvel-screenshot [--network NAME] [--size WxH] -o OUT.png INPUT\n"
    "  INPUT   WAV, FLAC or AIFF file\n"
    "  NAME    \"general\" (default), \"grand piano\" or \"guitar dist\"\n"
    "  WxH     picture size in pixels, 64 to 8192 each (default 1600x900)\n"
    "  Draws the note editor's notes over the spectrogram, fitted to the notes (the keyboard, ruler and\n"
    "  header are not part of the picture). OUT.png must not be the input file.\n";

struct Options
{
    std::string network = "general";
    int width = 1600, height = 900;
    bool help = false;
    juce::String input, output;
};

int fail (const juce::String& message, int code = 1)
{
    std::cerr << "corvel-screenshot: error: " << message << std::endl;
    return code;
}

/** "WxH" with both sides in range. */
bool parseSize (const juce::String& text, int& width, int& height)
{
    const auto w = text.upToFirstOccurrenceOf ("x", false, true), h = text.fromFirstOccurrenceOf ("x", false, true);
    if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty()
        || w.length() > 5 || h.length() > 5)
        return false;
    width = w.getIntValue();
    height = h.getIntValue();
    return width >= minSide && width <= maxSide && height >= minSide && height <= maxSide;
}

bool parse (int argc, char** argv, Options& options, juce::String& error)
{
    juce::String network (options.network), size;
    toolanalysis::CommandLine line;
    line.values = { { "--network", &network }, { "--size", &size } };
    if (! toolanalysis::parseCommandLine (argc, argv, line, "OUT.png", error))
        return false;
    options.network = network.toStdString();
    options.help = line.help;
    options.input = line.input;
    options.output = line.output;
    if (size.isNotEmpty() && ! options.help && ! parseSize (size, options.width, options.height))
    {
        error = "bad size '" + size + "' (use WxH, 64 to 8192 pixels each)";
        return false;
    }
    return true;
}

/** The models a capture-mode note editor works on, holding one track with one clip of the whole file. */
struct EditorScene
{
    static constexpr const char* trackKey = "Track";

    EditorScene (const std::string& network, const juce::String& clip, double seconds)
    {
        colour = juce::Colour ((juce::uint32) settings.GetMidiNoteColor().getHexValue64());
        pitchModel.SetAlgoName (network);
        pitchModel.AddGroup (trackKey, trackKey, colour);
        pitchModel.AddLayerClip (trackKey, clip, 0.0, seconds, 0.0, seconds);
        viewModel.setTotalRange (0.0, seconds);
        viewModel.setVisibleRange (0.0, seconds);
        editor.setTrackKey (trackKey);
    }

    ~EditorScene() { undoManager.clearUndoHistory(); }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    AppSettings settings;
    juce::Colour colour;
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel pitchModel { tree };
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    juce::ApplicationCommandManager commandManager;
    juce::UndoManager undoManager;
    juce::MidiKeyboardState keyboardState;
    NoteEditor editor { playHead, pitchModel, viewModel, songModel, settings, commandManager, undoManager,
                        keyboardState, false };
};

juce::Result writePng (const juce::Image& image, const juce::File& file)
{
    // Written next to the target first, so a failed write never leaves a broken file behind.
    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream stream (temp.getFile());
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            return juce::Result::fail ("cannot write the output file: " + file.getFullPathName());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write the output file: " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    juce::String error;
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
    const auto analysed = toolanalysis::analyseFile (request, analysis);
    if (analysed.failed())
        return fail (analysed.getErrorMessage());

    juce::ScopedJuceInitialiser_GUI gui;
    const auto clip = inputFile.getFileName();
    EditorScene scene (options.network, clip, analysis.audioSeconds);
    const juce::String layerKey = juce::String (EditorScene::trackKey) + "|" + clip;
    auto& editor = scene.editor;

    // The editor's row of a workspace: the header (with the keyboard) on the left, the ruler above the notes.
    const int headerWidth = juce::jmin (200, options.width / 4), rulerHeight = juce::jmin (34, options.height / 4);
    BarTrack ruler (scene.playHead, scene.viewModel, scene.songModel, false);
    NoteEditorHeader header (&editor, scene.pitchModel, scene.keyboardState);
    juce::Component picture;
    picture.setOpaque (true);
    picture.setSize (options.width, options.height);
    ruler.setBounds (headerWidth, 0, options.width - headerWidth, rulerHeight);
    header.setBounds (0, rulerHeight, headerWidth, options.height - rulerHeight);
    editor.setBounds (headerWidth, rulerHeight, options.width - headerWidth, options.height - rulerHeight);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &ruler, &header, &editor })
        picture.addAndMakeVisible (c);
    editor.SetHeader (&header);

    // The capture-mode state's import: the results into the model (which applies the track's threshold),
    // the spectrogram beside them.
    scene.pitchModel.StoreResults ({ clip.toStdString(), EditorScene::trackKey, 1, 0 }, analysis.results, 0);
    auto spectrogram = toolanalysis::analyseSpectrogram (inputFile, EditorScene::trackKey, scene.colour.getARGB());
    if (spectrogram != nullptr && spectrogram->getImage() != nullptr)
    {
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
        if (auto* active = editor.GetActiveLayer(); active != nullptr && active->getNotes() != nullptr)
            noteCount = active->getNotes()->notes.size();
        if (noteCount > 0)
            editor.AutoFitMidiNotes();
    }

    header.SetTrack (EditorScene::trackKey);
    juce::Image image (juce::Image::ARGB, options.width, options.height, true);
    {
        juce::Graphics g (image);
        g.fillAll (picture.getLookAndFeel().findColour (CorvelLookAndFeel::windowBackgroundColourId));
        picture.paintEntireComponent (g, true);
    }
    editor.SetHeader (nullptr);
    const auto written = writePng (image, outputFile);
    if (written.failed())
        return fail (written.getErrorMessage());

    std::cout << "notes=" << noteCount << " size=" << options.width << "x" << options.height
              << (noteCount == 0 ? " no notes found" : "") << std::endl;
    return 0;
}
