// The plug-in's window in a real VST3 host, used as a person would: the real X pointer presses the toolbar's
// capture button, the host plays a melody, the pointer presses again, and the screen shows the clip and its
// notes. Needs a display with a window manager (the suite runs under xvfb with openbox) and xdotool.
#include "Analysis/AnalysisTestSupport.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorUiState.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/HangBound.h"
#include "Support/BuiltPlugin.h"
#include "Support/MessagePump.h"
#include "Support/ScreenPixels.h"
#include "Support/ScriptedPlayHead.h"
#include "UI/CorvelToolbarComponent.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <optional>
#include <utility>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int melodyNotes[] = { 62, 69, 65 };
const juce::Colour clipAndNoteColour (0xfff80ef0); // the settings' default waveform and note colour

void pump (int milliseconds)
{
    testsupport::tolerateXErrors();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, testsupport::findBuiltPlugin().getFullPathName());
    if (types.size() != 1)
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*types[0], rate, blockSize, error);
}

/** The host plays the melody from host time 2 s. */
void playMelody (juce::AudioPluginInstance& plugin, testsupport::ScriptedPlayHead& head)
{
    plugin.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int total = (int) (2.8 * rate);
    for (int pos = 0; pos < total; pos += blockSize)
    {
        head.set (2.0 + pos / rate, true);
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (pos + i) / rate;
            const int k = (int) ((t - 0.3) / 0.8);
            const bool sounding = t >= 0.3 && k < 3 && t - 0.3 - 0.8 * k < 0.6;
            const auto v = sounding ? (float) (0.4 * std::sin (2.0 * M_PI * analysistest::midiToHz (melodyNotes[k]) * t)) : 0.0f;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        plugin.processBlock (buffer, midi);
    }
    head.set (4.8, false);
    plugin.processBlock (buffer, midi);
    plugin.setPlayHead (nullptr);
}

/** Pumps messages until the condition holds or a generous bound of wall time has gone by; whether it holds. */
template <typename Condition>
bool waitFor (Condition&& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::chrono::milliseconds (testsupport::hangBound).count();
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        pump (20);
    return condition();
}

/** Where the capture toggle sits in an editor of this width: the toolbar's own layout. */
juce::Rectangle<int> captureButtonArea (int editorWidth)
{
    juce::ApplicationCommandManager commands;
    CorvelToolbarComponent toolbar (commands, false, false);
    toolbar.setBounds (0, 0, editorWidth, CorvelNonAraEditorView::toolbarHeight);
    auto* item = toolbar.getItemComponent (2);
    return item == nullptr ? juce::Rectangle<int>() : toolbar.getLocalArea (item, item->getLocalBounds());
}

/** Clicks the capture toggle and waits (bounded) until its lamp shows the wanted state, so a busy machine
    cannot make the test play before the click has reached the window. */
bool clickCaptureAndWait (juce::Rectangle<int> button, bool wantOn)
{
    if (! testsupport::clickOnScreen (button.getCentre()))
        return false;

    pump (500);

    // The lamp is a 10-pixel dot 13 pixels in from the button's left edge: bright red while capturing.
    const auto lamp = juce::Rectangle<int> (4, 4).withCentre ({ button.getX() + 13, button.getCentreY() });

    // A loaded machine can take a while to stop the writer and repaint: bound the wait by wall time.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::chrono::milliseconds (testsupport::hangBound).count();
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        pump (50);
        const auto pixel = testsupport::grabScreen (lamp).getPixelAt (2, 2);
        if ((pixel.getRed() > 200) == wantOn)
            return true;
    }
    return false;
}

/** The editor's "ui" tree inside the plug-in's chunk of a host state. */
juce::ValueTree uiStateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        chunk.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));
    return StateChunk::readFormB (chunk.getData(), chunk.getSize()).tree.getChildWithName (IDs::ui);
}

/** A host window holding the plug-in's editor at a fixed place on the screen; given time to settle unless asked
    not to. */
struct HostWindow
{
    explicit HostWindow (juce::AudioPluginInstance& plugin, bool settle = true, juce::Point<int> topLeft = { 40, 40 })
        : editor (plugin.createEditorIfNeeded()),
          window ("Host", juce::Colours::black, 0)
    {
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (topLeft);
        window.setVisible (true);
        window.toFront (true);
        if (settle)
            pump (1500);
    }

    ~HostWindow()
    {
        window.clearContentComponent();
        editor.reset();
        pump (200);
    }

    juce::Rectangle<int> screenArea() const { return editor->getScreenBounds(); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window;
};
} // namespace

TEST (HostedCorvelEditor, TheCaptureButtonRecordsAMelodyAndTheWindowShowsItsClipAndNotes)
{
    testsupport::ScopedConfigHome home;
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, blockSize);

    juce::String savedVisTime;
    {
        HostWindow host (*plugin);
        ASSERT_NE (host.editor, nullptr);
        const auto area = host.screenArea();
        ASSERT_EQ (area.getWidth(), 1024);
        ASSERT_EQ (area.getHeight(), 600);
        const auto capture = captureButtonArea (area.getWidth()) + area.getPosition();

        ASSERT_TRUE (clickCaptureAndWait (capture, true)) << "xdotool is needed, and the capture button must answer";
        testsupport::ScriptedPlayHead head;
        playMelody (*plugin, head);
        ASSERT_TRUE (clickCaptureAndWait (capture, false));

        // The row band lies under the toolbar and the ruler, the note editor below it, both right of the headers.
        using W = WorkspaceComponentNonAra;
        const int top = CorvelNonAraEditorView::toolbarHeight + W::rulerHeight;
        const juce::Rectangle<int> row (W::headerWidth, top, area.getWidth() - W::headerWidth - W::scrollbarSize, W::rowHeight);
        const juce::Rectangle<int> notes (W::headerWidth, top + W::rowHeight + 10, row.getWidth(), area.getHeight() - top - W::rowHeight - 30);

        int clipPixels = 0, notePixels = 0;
        for (int i = 0; i < 240 && notePixels == 0; ++i)
        {
            pump (250);
            const auto screen = testsupport::grabScreen (area);
            ASSERT_TRUE (screen.isValid());
            clipPixels = testsupport::countPixelsNear (screen, row, clipAndNoteColour, 40);
            notePixels = testsupport::countPixelsNear (screen, notes, clipAndNoteColour, 40);
        }
        EXPECT_GT (clipPixels, 1000) << "the track row shows the captured clip";
        EXPECT_GT (notePixels, 50) << "the note editor shows the analysed notes";
        // The pointer leaves the screen area that later tests' windows use.
        testsupport::movePointer ({ 1270, 1010 });
        pump (300);

        host.editor->setSize (900, 650);
        pump (500);
        savedVisTime = uiStateOf (*plugin).getProperty (EditorUiState::visTime).toString();
        EXPECT_TRUE (savedVisTime.isNotEmpty());
    }

    // Closing and reopening keeps the size and the view ranges.
    {
        HostWindow host (*plugin);
        EXPECT_EQ (host.screenArea().getWidth(), 900);
        EXPECT_EQ (host.screenArea().getHeight(), 650);
        EXPECT_EQ (uiStateOf (*plugin).getProperty (EditorUiState::visTime).toString(), savedVisTime);
    }

    // So do the host's save and restore into a new instance.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    plugin->releaseResources();
    plugin.reset();

    auto restored = loadBundle();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (hostState.getData(), (int) hostState.getSize());
    restored->prepareToPlay (rate, blockSize);
    {
        HostWindow host (*restored);
        EXPECT_EQ (host.screenArea().getWidth(), 900);
        EXPECT_EQ (host.screenArea().getHeight(), 650);
        EXPECT_EQ (uiStateOf (*restored).getProperty (EditorUiState::visTime).toString(), savedVisTime);
    }
    restored->releaseResources();
}

namespace
{
/** A play head that gives exact sample positions, as a VST3 host does. */
struct SamplePlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void set (juce::int64 samples, bool playing)
    {
        PositionInfo p;
        p.setTimeInSamples (samples);
        p.setTimeInSeconds ((double) samples / rate);
        p.setIsPlaying (playing);
        position = p;
    }

    juce::Optional<PositionInfo> position;
};

/** The host rolls from firstPosition (negative while it pre-rolls its output latency) in blocks of
    `block` until `end`, then stops; the input is silent but for one click at timeline sample `click`. */
void rollWithClick (juce::AudioPluginInstance& plugin, int block, juce::int64 firstPosition, juce::int64 end, juce::int64 click)
{
    SamplePlayHead head;
    plugin.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::int64 pos = firstPosition;
    for (; pos < end; pos += block)
    {
        head.set (pos, true);
        buffer.clear();
        if (click >= pos && click < pos + block)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, (int) (click - pos), 0.9f);
        plugin.processBlock (buffer, midi);
    }
    head.set (pos, false);
    buffer.clear();
    plugin.processBlock (buffer, midi);
    plugin.setPlayHead (nullptr);
}

/** Index of the loudest sample of a WAV file's first channel; -1 when it cannot be read. */
juce::int64 loudestSample (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    juce::int64 loudest = -1;
    float best = 0.0f;
    for (int i = 0; i < samples.getNumSamples(); ++i)
        if (std::abs (samples.getSample (0, i)) > best)
        {
            best = std::abs (samples.getSample (0, i));
            loudest = i;
        }
    return loudest;
}
} // namespace

TEST (HostedCorvelEditor, ACaptureRolledFromTheTimelinesStartKeepsItsClickInPlace)
{
    // Regression: the VST3 wrapper clamped the pre-roll block's position (-752 in Ardour at period 1024) to
    // 0, so the clip started at 0 with the pre-roll in it and every sample landed 752 samples late.
    testsupport::ScopedConfigHome home;
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    constexpr int period = 1024;
    constexpr juce::int64 click = 24000;
    plugin->prepareToPlay (rate, period);

    juce::MemoryBlock hostState;
    {
        HostWindow host (*plugin);
        ASSERT_NE (host.editor, nullptr);
        const auto capture = captureButtonArea (host.screenArea().getWidth()) + host.screenArea().getPosition();
        ASSERT_TRUE (clickCaptureAndWait (capture, true)) << "xdotool is needed, and the capture button must answer";
        rollWithClick (*plugin, period, -752, (juce::int64) rate, click);
        ASSERT_TRUE (clickCaptureAndWait (capture, false));
        testsupport::movePointer ({ 1270, 1010 });
        plugin->getStateInformation (hostState);
    }
    plugin->releaseResources();

    // The clip as the host saved it, read back by this build's processor.
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        chunk.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));
    CorvelPluginProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* state = dynamic_cast<NonAraGlobalState*> (restored.getNonAraGlobalState());
    ASSERT_NE (state, nullptr);
    std::vector<std::shared_ptr<AudioClip>> clips;
    for (const auto& [track, trackClips] : state->getTrackClips())
        clips.insert (clips.end(), trackClips.begin(), trackClips.end());
    ASSERT_EQ (clips.size(), 1u);

    EXPECT_DOUBLE_EQ (clips[0]->startSeconds, 0.0) << "the samples before zero are not in the clip";
    const auto loudest = loudestSample (state->clipFile (clips[0]->fileName));
    EXPECT_EQ (std::llround (clips[0]->startSeconds * rate) + loudest, click) << "the click lies where it was played";
}

// A restore replaced the plug-in's state tree: the open window did not show the restored state and wrote later
// changes where no save found them.
TEST (HostedCorvelEditor, AStateRestoredWhileTheWindowIsOpenIsShownAndSavedWithLaterChanges)
{
    testsupport::ScopedConfigHome home;
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    {
        HostWindow host (*plugin);
        ASSERT_NE (host.editor, nullptr);
        const auto savedSize = [&plugin] {
            const auto ui = uiStateOf (*plugin);
            return juce::Point<int> ((int) ui[EditorUiState::editorWidth], (int) ui[EditorUiState::editorHeight]);
        };
        const auto resizeTo = [&host, &savedSize] (juce::Point<int> size) {
            host.editor->setSize (size.x, size.y);
            return waitFor ([&] { return savedSize() == size; });
        };

        ASSERT_TRUE (resizeTo ({ 700, 500 }));
        juce::MemoryBlock preset;
        plugin->getStateInformation (preset);
        ASSERT_TRUE (resizeTo ({ 800, 600 }));

        plugin->setStateInformation (preset.getData(), (int) preset.getSize());
        EXPECT_TRUE (waitFor ([&host] { return host.editor->getWidth() == 700 && host.editor->getHeight() == 500; }))
            << "the window shows the restored size";

        EXPECT_TRUE (resizeTo ({ 950, 650 })) << "the next save holds the size set after the restore";
    }
}

namespace
{
/** Notes each change the plug-in reports to the host, and whether the host was inside its state call then. */
struct HostChangeRecorder final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
        ++changes;
        if (insideSetState)
            ++changesInsideSetState;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++changesOffMessageThread;
    }

    std::atomic<bool> insideSetState { false };
    std::atomic<int> changes { 0 }, changesInsideSetState { 0 }, changesOffMessageThread { 0 };
};
} // namespace

// A host that holds a lock around setting the state, which its restartComponent takes too (Ardour 7), hung for
// good when the plug-in called restartComponent from inside that call, with its window open or closed.
TEST (HostedCorvelEditor, RestoringAStateTellsTheHostOfTheNewValuesOnlyAfterTheCallHasReturned)
{
    testsupport::ScopedConfigHome home;
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock preset;
    plugin->getStateInformation (preset);

    for (const bool windowOpen : { false, true })
    {
        SCOPED_TRACE (windowOpen ? "window open" : "window closed");
        // With its window open the plug-in runs its messages on the host's message thread.
        std::optional<HostWindow> host;
        if (windowOpen)
            host.emplace (*plugin);

        HostChangeRecorder recorder;
        plugin->addListener (&recorder);
        recorder.insideSetState = true;
        plugin->setStateInformation (preset.getData(), (int) preset.getSize());
        recorder.insideSetState = false;

        EXPECT_EQ (recorder.changesInsideSetState.load(), 0) << "the host was called back from inside setState";
        EXPECT_TRUE (waitFor ([&recorder] { return recorder.changes > 0; })) << "the host hears of the new values";
        EXPECT_EQ (recorder.changesOffMessageThread.load(), 0);
        plugin->removeListener (&recorder);
    }
}

// Seen once in a DAW: after a project was reopened, the first click on "Capture Audio", made as soon as the window
// showed, raised only the button's tooltip and the roll that followed recorded nothing.
TEST (HostedCorvelEditor, TheFirstClickOnCaptureInAWindowJustOpenedOnAReopenedProjectArmsIt)
{
    testsupport::ScopedConfigHome home;
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());
    juce::MemoryBlock hostState;
    {
        auto plugin = loadBundle();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, blockSize);
        {
            HostWindow host (*plugin);
            const auto capture = captureButtonArea (host.screenArea().getWidth()) + host.screenArea().getPosition();
            ASSERT_TRUE (clickCaptureAndWait (capture, true));
            testsupport::ScriptedPlayHead head;
            playMelody (*plugin, head);
            ASSERT_TRUE (clickCaptureAndWait (capture, false));
            testsupport::movePointer ({ 1270, 1010 });
        }
        plugin->getStateInformation (hostState);
        plugin->releaseResources();
    }

    for (int reopen = 0; reopen < 2; ++reopen)
    {
        SCOPED_TRACE ("reopen " + juce::String (reopen));
        auto restored = loadBundle();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (hostState.getData(), (int) hostState.getSize());
        restored->prepareToPlay (rate, blockSize);

        {
            // The window, and the click as soon as it shows: no time to settle.
            HostWindow host (*restored, false);
            auto& editor = *host.editor;
            ASSERT_TRUE (waitFor ([&editor] { return editor.isShowing() && editor.getPeer() != nullptr; }));
            const auto capture = captureButtonArea (editor.getWidth()) + editor.getScreenPosition();
            EXPECT_TRUE (clickCaptureAndWait (capture, true)) << "the first click armed nothing";
            EXPECT_TRUE (clickCaptureAndWait (capture, false));
            testsupport::movePointer ({ 1270, 1010 });
        }
        restored->releaseResources();
    }
}

namespace
{
/** The share of pixels two grabs of one screen area have alike, each channel within a few steps. */
double shareAlike (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return 0.0;
    int alike = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            alike += std::abs (p.getRed() - q.getRed()) < 8 && std::abs (p.getGreen() - q.getGreen()) < 8
                     && std::abs (p.getBlue() - q.getBlue()) < 8;
        }
    return (double) alike / (double) (a.getWidth() * a.getHeight());
}

/** What the screen shows of a window once two grabs in a row agree. */
juce::Image settledGrab (juce::Rectangle<int> area)
{
    juce::Image last = testsupport::grabScreen (area), now;
    waitFor ([&] {
        now = std::exchange (last, testsupport::grabScreen (area));
        return shareAlike (now, last) == 1.0;
    });
    return last;
}

/** How the instance a host takes away leaves: with its window shown, with it closed (a host like Ardour hides
    the window and keeps the view attached), or while it captures; and whether it is the one made first. */
struct InstanceRemoval
{
    const char* name;
    bool windowShown;
    bool capturing;
    bool madeFirst;
};
} // namespace

// A host that gives every plug-in view the same run loop (Ardour, JUCE's own hosting) lost it for all of the
// plug-in's views when one was removed: the other instance's window took no click, and once closed and opened
// again it drew nothing.
TEST (HostedCorvelEditor, RemovingOneInstanceLeavesTheOtherInstancesWindowAnsweringAndDrawing)
{
    ASSERT_TRUE (testsupport::findBuiltPlugin().isDirectory());

    // A dead window ends its case at the first click.
    const auto removeOneAndUseTheOther = [] (const InstanceRemoval& removal)
    {
        testsupport::ScopedConfigHome home;
        std::unique_ptr<juce::AudioPluginInstance> instances[] = { loadBundle(), loadBundle() };
        ASSERT_NE (instances[0], nullptr);
        ASSERT_NE (instances[1], nullptr);
        for (auto& instance : instances)
            instance->prepareToPlay (rate, blockSize);
        std::optional<HostWindow> windows[2];
        windows[0].emplace (*instances[0], true, juce::Point<int> { 40, 40 });
        windows[1].emplace (*instances[1], true, juce::Point<int> { 216, 400 });

        const int gone = removal.madeFirst ? 0 : 1, kept = 1 - gone;
        const auto captureOf = [&windows] (int index) {
            const auto area = windows[index]->screenArea();
            return captureButtonArea (area.getWidth()) + area.getPosition();
        };

        if (removal.capturing)
        {
            ASSERT_TRUE (clickCaptureAndWait (captureOf (gone), true)) << "xdotool is needed, and the capture button must answer";
            rollWithClick (*instances[gone], blockSize, 0, (juce::int64) rate / 2, 4800);
        }
        if (! removal.windowShown)
        {
            windows[gone]->window.setVisible (false);
            pump (300);
        }

        // The host takes the instance away: its view first, then the instance.
        windows[gone].reset();
        instances[gone]->releaseResources();
        instances[gone].reset();
        testsupport::tolerateXErrors();

        ASSERT_TRUE (clickCaptureAndWait (captureOf (kept), true)) << "the window took no click or did not draw it";
        testsupport::movePointer ({ 1270, 1010 });

        // Closed and opened again during the capture as such a host does it (the view stays attached), the window
        // draws what it showed and still answers.
        auto& window = windows[kept]->window;
        const auto shown = settledGrab (windows[kept]->screenArea());
        window.setVisible (false);
        pump (300);
        window.setVisible (true);
        window.toFront (true);
        EXPECT_TRUE (waitFor ([&] { return shareAlike (testsupport::grabScreen (windows[kept]->screenArea()), shown) > 0.97; }))
            << "the window opened again draws nothing";
        rollWithClick (*instances[kept], blockSize, 0, (juce::int64) rate / 2, 4800);
        EXPECT_TRUE (clickCaptureAndWait (captureOf (kept), false)) << "the window opened again took no click";
        testsupport::movePointer ({ 1270, 1010 });
    };

    constexpr InstanceRemoval removals[] = {
        { "removed with its window shown", true, false, false },
        { "removed with its window closed", false, false, true },
        { "removed while it captures", true, true, false },
    };
    for (const auto& removal : removals)
    {
        SCOPED_TRACE (removal.name);
        removeOneAndUseTheOther (removal);
    }
}
