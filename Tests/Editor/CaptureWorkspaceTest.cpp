#include "Analysis/WaveformCache.h"
#include "Core/PlayHeadState.h"
#include "Editor/CaptureAudioOverlay.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/NoteEditorHelp.h"
#include "Model/PitchModel.h"
#include "Core/Identifiers.h"
#include "NoteEditor/BarTrack.h"
#include "Model/PitchModelTestSupport.h"
#include "Support/HangBound.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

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

/** A mono 48 kHz clip, silent but for short full-scale bursts (alternating signs) at the given times. */
juce::File writeImpulses (const juce::File& file, double seconds, const std::vector<double>& impulses)
{
    constexpr double rate = 48000.0;
    constexpr int burst = 8;
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> buffer (1, (int) (seconds * rate));
    buffer.clear();
    for (auto t : impulses)
        for (int i = 0; i < burst; ++i)
            buffer.setSample (0, (int) (t * rate) + i, i % 2 == 0 ? 0.9f : -0.9f);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

/** Paints the row until its clip's source has read the whole file and has nothing left to do for what the
    row shows, and the picture no longer changes; false when that takes longer than a generous bound. */
bool paintSettled (TrackView& row, corvel::waveform::Source& source, juce::Image& image)
{
    juce::Image previous;
    const auto until = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        image.clear (image.getBounds());
        {
            juce::Graphics g (image);
            row.paintEntireComponent (g, false);
        }
        bool worked = false;
        for (int i = 0; i < 100000 && source.useTimeSlice() == 1; ++i)
            worked = true;

        const auto stats = source.getStats();
        const bool done = ! worked && stats.length > 0 && stats.samplesRead >= stats.length && ! stats.rebuilding;
        if (done && previous.isValid())
        {
            bool same = true;
            for (int y = 0; y < image.getHeight() && same; ++y)
                for (int x = 0; x < image.getWidth() && same; ++x)
                    same = image.getPixelAt (x, y) == previous.getPixelAt (x, y);
            if (same)
                return true;
        }
        previous = image.createCopy();
        if (! worked)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return false;
}

/** Centres of the runs of columns in which the waveform reaches far from the centre line: the bursts. */
std::vector<double> burstColumns (const juce::Image& image, int fromX, int toX)
{
    std::vector<double> centres;
    int runStart = -1;
    for (int x = fromX; x <= toX; ++x)
    {
        int inked = 0;
        for (int y = 10; y < image.getHeight() - 10; ++y)
            if (image.getPixelAt (x, y).getBrightness() < 0.5f)
                ++inked;
        const bool burst = x < toX && inked > (image.getHeight() - 20) / 2;
        if (burst && runStart < 0)
            runStart = x;
        if (! burst && runStart >= 0)
        {
            centres.push_back ((runStart + x - 1) / 2.0);
            runStart = -1;
        }
    }
    return centres;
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

TEST (CaptureTrackView, AClipsWaveformLinesUpWithTheRulerAtEveryZoom)
{
    testsupport::TempFolder folder;
    const std::vector<double> shortBursts { 2.0, 7.5, 13.0, 24.25 }, longBursts { 2.0, 60.0, 150.0, 220.0 };
    const auto shortClip = writeImpulses (folder.folder.getChildFile ("short.wav"), 30.0, shortBursts);
    const auto longClip = writeImpulses (folder.folder.getChildFile ("long.wav"), 224.0, longBursts);

    struct Case
    {
        const char* name;
        const juce::File& file;
        double clipStart, clipSeconds;
        const std::vector<double>& bursts;
        double from, to;
    };
    const Case cases[] {
        { "the whole clip in view", shortClip, 1.0, 30.0, shortBursts, 0.0, 32.0 },
        { "the clip runs past the right edge", shortClip, 1.0, 30.0, shortBursts, 0.0, 16.0 },
        { "the clip runs past both edges", shortClip, 1.0, 30.0, shortBursts, 6.0, 18.0 },
        { "zoomed in to a few samples a pixel", shortClip, 1.0, 30.0, shortBursts, 8.4, 8.6 },
        { "zoomed in to about a sample a pixel", shortClip, 1.0, 30.0, shortBursts, 8.49, 8.51 },
        { "a long clip, all of it in view", longClip, 0.0, 224.0, longBursts, 0.0, 240.0 },
        { "a long clip, its start in view", longClip, 0.0, 224.0, longBursts, 0.0, 77.0 },
        { "a long clip, its middle in view", longClip, 0.0, 224.0, longBursts, 140.0, 160.0 },
    };

    constexpr int width = 800, height = 80;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree (IDs::PitchViewer);
        PitchModel pitchModel (tree);
        ViewModel viewModel;
        viewModel.setTotalRange (0.0, 240.0);
        viewModel.setVisibleRange (c.from, c.to);
        WaveformCache cache (false);
        TrackView row ("t", viewModel, pitchModel, juce::Colours::magenta, cache);
        row.setSize (width, height);
        row.addClip (c.file.getFileName(), c.clipStart, c.clipStart + c.clipSeconds, c.file);

        juce::Image image (juce::Image::ARGB, width, height, true);
        ASSERT_TRUE (paintSettled (row, *cache.getFileSource (c.file.getFullPathName()), image));

        // The clip's own edges carry its outline: only columns well inside it count.
        const auto clipLeft = RulerMapping::xOfTime (viewModel, c.clipStart, width);
        const auto clipRight = RulerMapping::xOfTime (viewModel, c.clipStart + c.clipSeconds, width);
        const int fromX = (int) std::ceil (juce::jmax (0.0, clipLeft) + 3.0);
        const int toX = (int) std::floor (juce::jmin ((double) width, clipRight) - 3.0);

        std::vector<double> expected;
        for (auto t : c.bursts)
            if (const auto x = RulerMapping::xOfTime (viewModel, c.clipStart + t, width); x >= fromX && x < toX)
                expected.push_back (x);
        const auto found = burstColumns (image, fromX, toX);

        // A burst spans 8 samples: at close zoom its drawing is several pixels wide.
        const double tolerance = 2.0 + 8.0 / 48000.0 * width / viewModel.getVisibleLength();
        ASSERT_EQ (found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR (found[i], expected[i], tolerance) << "burst " << i;
    }
}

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

TEST (CaptureTrackView, AClipWhoseFileGivesNoAudioSaysWhy)
{
    // A clip refused for its length read "Captured Audio not found" though its file was there.
    const juce::TemporaryFile text (".wav");
    ASSERT_TRUE (text.getFile().replaceWithText ("This is text, not a RIFF file."));
    const struct
    {
        juce::File file;
        const char* shown;
    } cases[] = {
        { juce::File ("/nonexistent/gone.wav"), "Captured Audio not found" },
        { text.getFile(), "Captured Audio cannot be read" },
        { juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/AudioFiles/"
                                                       "audio-flac-17KB-constant-65535-sample-frames-numbered-2-apart-161M-samples-5.6h.flac"),
          "Captured Audio too long to analyse" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        juce::ValueTree tree (IDs::PitchViewer);
        PitchModel pitchModel (tree);
        ViewModel viewModel;
        WaveformCache cache (false);
        TrackView row ("t", viewModel, pitchModel, juce::Colours::magenta, cache);
        row.addClip (c.file.getFileName(), 0, 2, c.file);
        EXPECT_EQ (row.getClips()[0]->getUnreadableText(), "");
        auto source = cache.getFileSource (c.file.getFullPathName());
        source->useTimeSlice(); // the worker's attempt to open the file
        EXPECT_TRUE (row.getClips()[0]->isFileUnreadable());
        EXPECT_EQ (row.getClips()[0]->getUnreadableText(), c.shown);
    }
}

namespace
{
/** A capture row of track "t" showing one clip, "clip.wav" in the folder, with its pitch model's requests recorded. */
struct ClipRow
{
    explicit ClipRow (const juce::File& clipFile) : file (clipFile)
    {
        pitchModel.AddGroup ("t", "Track", juce::Colours::magenta);
        callbacks.clips["t"] = { "t|" + file.getFileName() };
        pitchModel.callbacks = &callbacks;
        viewModel.setTotalRange (0.0, 4.0);
        viewModel.setVisibleRange (0.0, 4.0);
        row.setSize (400, 80);
        row.addClip (file.getFileName(), 0, 2, file);
        source = cache.getFileSource (file.getFullPathName());
    }
    ~ClipRow() { pitchModel.callbacks = nullptr; }

    ClipView& clip() { return *row.getClips()[0]; }

    /** Lets the source try the file, as its worker does, and the row hear it, until the clip reads `text` (empty: the
        file reads); false when it still does not after the hang bound. */
    bool settlesOn (const juce::String& text)
    {
        return testsupport::pumpUntil ([&]
                                       {
                                           // Drawn, as in an open window: a source nobody draws tries no file again.
                                           juce::Image image (juce::Image::ARGB, 400, 80, true);
                                           juce::Graphics g (image);
                                           row.paintEntireComponent (g, false);
                                           source->useTimeSlice();
                                           testsupport::dispatchPendingMessages();
                                           return clip().getUnreadableText() == text
                                                  && (text.isNotEmpty() || source->getStats().sampleRate > 0.0);
                                       });
    }

    juce::File file;
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel pitchModel { tree };
    modeltest::RecordingCallbacks callbacks;
    ViewModel viewModel;
    WaveformCache cache { false };
    TrackView row { "t", viewModel, pitchModel, juce::Colours::magenta, cache };
    std::shared_ptr<corvel::waveform::Source> source;
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Waits until a file written now gets a change time later than `since` (file times move in clock ticks). */
void waitForTheClockPast (const struct timespec& since)
{
    testsupport::pumpUntil ([&]
                            {
                                struct timespec now {};
                                ::clock_gettime (CLOCK_REALTIME_COARSE, &now);
                                return now.tv_sec > since.tv_sec || (now.tv_sec == since.tv_sec && now.tv_nsec > since.tv_nsec);
                            });
}
} // namespace

TEST (CaptureTrackView, AClipFileMendedInPlaceIsReadAgainAndItsNotesAreAskedFor)
{
    // A refused clip restored from a backup with its size and time (cp -a, rsync -t) was never opened again; with a
    // new time the waveform came back but no analysis ran. Any change reads the file again (its change time or its
    // identity too), and a clip that reads at last has its notes asked for as a new take's.
    const struct
    {
        const char* what;
        bool inPlace;  // the same file rewritten (cp), else another renamed over it (rsync)
        bool sameTime; // the modification time put back
    } cases[] = {
        { "rewritten in place, its time put back", true, true },
        { "another file renamed over it, its time put back", false, true },
        { "rewritten in place with a new time", true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testsupport::TempFolder folder;
        const auto good = bytesOf (writeWav (folder.folder.getChildFile ("good.wav"), 4800));
        auto damaged = good;
        std::memcpy (damaged.getData(), "JUNK", 4); // no format's first bytes
        const auto file = folder.folder.getChildFile ("clip.wav");
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));

        ClipRow row (file);
        ASSERT_TRUE (row.settlesOn ("Captured Audio cannot be read"));
        row.callbacks.calls.clear();

        const auto path = file.getFullPathName().toRawUTF8();
        struct stat before {};
        ASSERT_EQ (::stat (path, &before), 0);
        waitForTheClockPast (before.st_ctim);
        if (c.inPlace)
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (out.setPosition (0));
            ASSERT_TRUE (out.write (good.getData(), good.getSize()));
            out.flush();
        }
        else
        {
            ASSERT_TRUE (file.replaceWithData (good.getData(), good.getSize()));
        }
        struct timespec times[2] = { before.st_atim, before.st_mtim };
        if (! c.sameTime)
            times[1].tv_sec += 1;
        ASSERT_EQ (::utimensat (AT_FDCWD, path, times, 0), 0);
        struct stat after {};
        ASSERT_EQ (::stat (path, &after), 0);
        ASSERT_EQ (after.st_size, before.st_size);

        ASSERT_TRUE (row.settlesOn ({})) << "the mended file is read again";
        EXPECT_EQ (row.source->getStats().length, 4800);
        EXPECT_EQ (row.callbacks.calls, std::vector<std::string> { "audioToMidiForClip t clip.wav" });
    }
}

TEST (CaptureTrackView, AClipRefusedForAnotherReasonSaysTheNewOne)
{
    // The text follows the file's latest refusal, through every change of it and back to a file that reads.
    testsupport::TempFolder folder;
    const auto tooLong = bytesOf (juce::File (CORVEL_SOURCE_DIR).getChildFile (
        "Tests/Fixtures/AudioFiles/audio-flac-17KB-constant-65535-sample-frames-numbered-2-apart-161M-samples-5.6h.flac"));
    ASSERT_GT (tooLong.getSize(), 0u);
    const auto good = bytesOf (writeWav (folder.folder.getChildFile ("good.wav"), 4800));
    const auto file = folder.folder.getChildFile ("clip.wav");
    ASSERT_TRUE (file.replaceWithText ("This is text, not a RIFF file."));
    ClipRow row (file);
    ASSERT_TRUE (row.settlesOn ("Captured Audio cannot be read"));

    const struct
    {
        const char* what;
        const juce::MemoryBlock* bytes; // none: the file removed
        const char* shown;
    } steps[] = {
        { "too long", &tooLong, "Captured Audio too long to analyse" },
        { "gone", nullptr, "Captured Audio not found" },
        { "too long again", &tooLong, "Captured Audio too long to analyse" },
        { "text", nullptr, "Captured Audio cannot be read" },
        { "audio", &good, "" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (step.bytes != nullptr)
            ASSERT_TRUE (file.replaceWithData (step.bytes->getData(), step.bytes->getSize()));
        else if (juce::String (step.shown).contains ("not found"))
            ASSERT_TRUE (file.deleteFile());
        else
            ASSERT_TRUE (file.replaceWithText ("This is text, not a RIFF file."));
        EXPECT_TRUE (row.settlesOn (step.shown)) << "reads \"" << row.clip().getUnreadableText() << "\"";
    }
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
    EXPECT_TRUE (overlay.getProgressBar().isVisible());

    // The bar taken away after the capture no longer animates (its timer ran for as long as the instance lived).
    overlay.setCapturing (false);
    EXPECT_FALSE (overlay.isProgressShown());
    EXPECT_FALSE (overlay.getProgressBar().isVisible());
    overlay.setCapturing (true);
    overlay.playingChanged (true);
    EXPECT_TRUE (overlay.isProgressShown());
    EXPECT_TRUE (overlay.getProgressBar().isVisible());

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
