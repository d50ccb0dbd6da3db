#include "Analysis/WaveformCache.h"
#include "Core/PlayHeadState.h"
#include "Editor/CaptureAudioOverlay.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/NoteEditorHelp.h"
#include "Model/PitchModel.h"
#include "Core/Identifiers.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeWav (const juce::File& file, int samples)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> buffer (1, samples);
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    return file;
}

/** Files of `folder` this process holds open. */
int openFilesIn (const juce::File& folder)
{
    int n = 0;
    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        if (fd.getLinkedTarget().isAChildOf (folder))
            ++n;
    return n;
}

juce::MouseEvent pressAt (juce::Component& c, float x, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { x, 10.0f }, mods, 1.0f, 0, 0, 0, 0, &c, &c, now,
             { x, 10.0f }, now, 1, false };
}
} // namespace

TEST (WaveformCacheFiles, OneSourcePerFileRereadWhenTheFileChanges)
{
    testsupport::TempFolder folder;
    WaveformCache cache (false);
    const auto path = writeWav (folder.folder.getChildFile ("a.wav"), 4800).getFullPathName();

    auto first = cache.getFileSource (path);
    EXPECT_EQ (cache.getFileSource (path), first);
    const auto generation = first->getStats().generation;

    writeWav (juce::File (path), 9600); // another size
    auto again = cache.getFileSource (path);
    EXPECT_EQ (again, first);
    EXPECT_NE (again->getStats().generation, generation) << "the source starts over for the new file";
}

TEST (WaveformCacheFiles, KeepsAtMostTwentyIdleSourcesButNeverOneInUse)
{
    WaveformCache cache (false);
    auto held = cache.getFileSource ("/nonexistent/held.wav");
    for (int i = 0; i < 30; ++i)
        cache.getFileSource ("/nonexistent/" + juce::String (i) + ".wav");
    EXPECT_EQ (cache.getNumFileSources(), WaveformCache::idleFileSourcesKept);
    EXPECT_EQ (cache.getFileSource ("/nonexistent/held.wav"), held);
}

TEST (CaptureTrackView, ClipFilesCloseOnceReadSoOpenFilesStayBoundedHoweverManyTakes)
{
    // Regression: every clip's file source kept its reader open while a view held it, so each take of a
    // session kept one file open until the instance closed.
    constexpr int takes = 300;
    testsupport::TempFolder folder;
    juce::ValueTree tree (IDs::PitchViewer);
    PitchModel pitchModel (tree);
    ViewModel viewModel;
    viewModel.setTotalRange (0, takes);
    viewModel.setVisibleRange (0, takes);
    WaveformCache cache; // with its worker thread
    TrackView row ("t", viewModel, pitchModel, juce::Colours::magenta, cache);
    row.setSize (3000, 80);
    for (int i = 0; i < takes; ++i)
    {
        const auto name = "Corvel_" + juce::String (i) + ".wav";
        row.addClip (name, i, i + 0.5, writeWav (folder.folder.getChildFile (name), 24000));
    }

    // Drawing every clip shows them all: each source reads its file.
    juce::Image image (juce::Image::ARGB, row.getWidth(), row.getHeight(), true);
    {
        juce::Graphics g (image);
        row.paintEntireComponent (g, false);
    }
    const auto allRead = [&]
    {
        for (const auto& clip : row.getClips())
            if (auto s = cache.getFileSource (folder.folder.getChildFile (clip->getClipName()).getFullPathName())->getStats();
                s.length == 0 || s.samplesRead < s.length)
                return false;
        return true;
    };
    int mostOpen = 0;
    for (int i = 0; i < 6000 && ! allRead(); ++i)
    {
        mostOpen = std::max (mostOpen, openFilesIn (folder.folder));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    ASSERT_TRUE (allRead()) << "the clips were not read";
    EXPECT_LE (mostOpen, corvel::waveform::Source::maxOpenFileReaders + 1) << "files open at once while reading";

    // Read and still shown: the files are given back.
    for (int i = 0; i < 2000 && openFilesIn (folder.folder) > 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (openFilesIn (folder.folder), 0) << "files a shown clip keeps open";
    EXPECT_EQ (corvel::waveform::Source::getNumOpenFileReaders(), 0);
}

TEST (CaptureTrackView, ClicksSelectClipsAndShiftAddsToTheSelection)
{
    juce::ValueTree tree (IDs::PitchViewer);
    PitchModel pitchModel (tree);
    ViewModel viewModel;
    viewModel.setTotalRange (0, 10);
    viewModel.setVisibleRange (0, 10);
    WaveformCache cache (false);
    TrackView row ("t", viewModel, pitchModel, juce::Colours::magenta, cache);
    row.setSize (1000, 80);
    row.addClip ("a.wav", 1, 3, juce::File ("/nonexistent/a.wav"));
    row.addClip ("b.wav", 5, 8, juce::File ("/nonexistent/b.wav"));
    const auto& clips = row.getClips();
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys shiftLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

    struct Case { const char* name; float x; juce::ModifierKeys mods; bool a, b; };
    const Case steps[] {
        { "click a", 200, left, true, false },
        { "click b", 600, left, false, true },
        { "shift-click a adds it", 200, shiftLeft, true, true },
        { "click beside the clips clears", 400, left, false, false },
    };
    for (auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto e = pressAt (row, step.x, step.mods);
        row.mouseDown (e);
        row.mouseUp (e);
        EXPECT_EQ (clips[0]->isSelected(), step.a);
        EXPECT_EQ (clips[1]->isSelected(), step.b);
        EXPECT_EQ (viewModel.getGesturesInProgress(), 0);
    }
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 8.0);
}

TEST (CaptureTrackView, AMissingFileShowsThatTheCapturedAudioIsNotFound)
{
    juce::ValueTree tree (IDs::PitchViewer);
    PitchModel pitchModel (tree);
    ViewModel viewModel;
    WaveformCache cache (false);
    TrackView row ("t", viewModel, pitchModel, juce::Colours::magenta, cache);
    row.addClip ("gone.wav", 0, 2, juce::File ("/nonexistent/gone.wav"));
    auto source = cache.getFileSource ("/nonexistent/gone.wav");
    source->useTimeSlice(); // the worker's attempt to open the file
    EXPECT_TRUE (row.getClips()[0]->isFileUnreadable());
}

TEST (CaptureAudioOverlay, HeadlineFollowsCapturingAndPlayback)
{
    PlayHeadState playHead;
    CaptureAudioOverlay overlay (playHead);
    overlay.setVisible (true);
    overlay.setSize (600, 400);
    EXPECT_EQ (overlay.getHeadline(), "To Capture Audio and convert to Midi:");
    overlay.setCapturing (true);
    EXPECT_EQ (overlay.getHeadline(), "Ready to Capture Audio");
    EXPECT_FALSE (overlay.isProgressShown());
    overlay.playingChanged (true);
    EXPECT_EQ (overlay.getHeadline(), "** Audio Capture In Progress **");
    EXPECT_TRUE (overlay.isProgressShown());
    overlay.playingChanged (false); // stays in progress once playback was seen
    EXPECT_EQ (overlay.getHeadline(), "** Audio Capture In Progress **");

    overlay.setCapturing (false);
    overlay.setVisible (false);
    overlay.playingChanged (true);
    EXPECT_FALSE (overlay.hasSeenPlayback()) << "a hidden overlay ignores the transport";
}

TEST (NoteEditorHelp, ContentIsNeverNarrowerOrShorterThanItsMinimumAndTheLinkNeverNegative)
{
    // The link sits in a header of at most 36 pixels, 4 pixels in from its top and bottom; no height is left
    // for it in a pop-up lower than 8 pixels.
    struct Case { int width, height; juce::Rectangle<int> link; };
    const Case cases[] {
        { 400, 440, { 10, 4, 380, 28 } },
        { 200, 300, { 10, 4, 180, 28 } },
        { 120, 20, { 10, 4, 100, 12 } },
        { 120, 9, { 10, 4, 100, 1 } },
        { 120, 5, { 10, 4, 100, 0 } },
        { 15, 2, { 10, 4, 0, 0 } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        auto popup = noteeditorhelp::makeHelpPopup();
        popup->setSize (c.width, c.height);
        auto* link = popup->getChildComponent (0);
        auto* viewport = dynamic_cast<juce::Viewport*> (popup->getChildComponent (1));
        ASSERT_NE (viewport, nullptr);
        EXPECT_EQ (link->getBounds(), c.link);
        EXPECT_EQ (viewport->getBounds(), juce::Rectangle<int> (0, juce::jmin (c.height, 36), c.width, c.height - juce::jmin (c.height, 36)));
        EXPECT_GE (viewport->getViewedComponent()->getWidth(), 348);
        EXPECT_GE (viewport->getViewedComponent()->getHeight(), 400);
        EXPECT_FALSE (viewport->isHorizontalScrollBarShown());
    }
}

TEST (NoteEditorHelp, ActionsMenuListsTheNoteCommandsInGroups)
{
    const juce::Array<juce::CommandID> expected { 0x302208, 0, 0x302201, 0x302202, 0x302200, 0, 0x302205, 0x302224,
                                                  0x302216, 0x302217, 0, 0x302207, 0x302211 };
    EXPECT_EQ (noteeditorhelp::actionsMenuCommands(), expected);
}
