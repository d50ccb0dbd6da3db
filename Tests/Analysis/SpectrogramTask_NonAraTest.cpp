#include "Analysis/SignalBuffers.h"
#include "Analysis/SpectrogramTask_NonAra.h"
#include "WaveformTestReader.h"

#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

using corvel::waveform::test::SynthReader;

namespace
{
std::unique_ptr<SynthReader> toneReader (double rate, int channels, juce::int64 length, double hz = 440.0)
{
    return std::make_unique<SynthReader> (rate, channels, length, [rate, hz] (int, juce::int64 i)
                                          { return 0.3f * (float) std::sin (6.283185307179586 * hz * (double) i / rate); });
}

std::unique_ptr<SpectrogramTask_NonAra> makeTask()
{
    auto t = std::make_unique<SpectrogramTask_NonAra>();
    t->trackKey = "track-1";
    t->layerKeyPrefix = "track-1";
    t->colour = 0xff20e0a0u;
    return t;
}

int loudestRowAt (const juce::Image& image, int x)
{
    int best = 0;
    for (int y = 1; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() > image.getPixelAt (x, best).getAlpha())
            best = y;
    return best;
}
} // namespace

TEST (SpectrogramTask_NonAra, MakesOneNamedLayerPerClipAtEitherRate)
{
    auto task = makeTask();
    task->clipFiles = { "/home/user/Music/Corvel/Captures/take one.wav", "/tmp/b/clip2.flac" };
    task->clipReaders.push_back (toneReader (48000.0, 2, 48000));
    task->clipReaders.push_back (toneReader (44100.0, 1, 44100, 1000.0));
    ASSERT_TRUE (task->startAnalysis());
    task->analysisFuture.wait();

    ASSERT_EQ (task->results.size(), 2u);
    ASSERT_NE (task->results[0], nullptr);
    EXPECT_EQ (task->results[0]->getName(), juce::String ("track-1|take one.wav:spec"));
    EXPECT_EQ (task->results[1]->getName(), juce::String ("track-1|clip2.flac:spec"));
    EXPECT_EQ (task->results[0]->getColour(), 0xff20e0a0u);

    for (size_t i = 0; i < 2; ++i)
    {
        auto image = task->results[i]->getImage();
        ASSERT_NE (image, nullptr);
        EXPECT_EQ (image->getWidth(), 93); // one second at 48 kHz, converted when needed
        EXPECT_EQ (image->getHeight(), 792);
        EXPECT_EQ (task->results[i]->getColumnDuration(), 512.0 / 48000.0);
    }
    EXPECT_NEAR (loudestRowAt (*task->results[0]->getImage(), 46), 623 - 268, 1);
    EXPECT_NEAR (loudestRowAt (*task->results[1]->getImage(), 46), 495 - 268, 1);
}

TEST (SpectrogramTask_NonAra, SilenceGivesAnEmptyImageWithoutNaN)
{
    auto task = makeTask();
    task->clipFiles = { "/tmp/silence.wav" };
    task->clipReaders.push_back (std::make_unique<SynthReader> (48000.0, 1, 48000, [] (int, juce::int64) { return 0.0f; }));
    task->runAnalysis();
    ASSERT_EQ (task->results.size(), 1u);
    auto image = task->results[0]->getImage();
    ASSERT_NE (image, nullptr);
    for (int y = 0; y < image->getHeight(); ++y)
        for (int x = 0; x < image->getWidth(); ++x)
            ASSERT_EQ (image->getPixelAt (x, y).getARGB(), 0u);
}

TEST (SpectrogramTask_NonAra, CancellingDuringTheSecondClipKeepsAtMostTwoLayers)
{
    auto task = makeTask();
    task->clipFiles = { "/a/1.wav", "/a/2.wav", "/a/3.wav" };
    task->clipReaders.push_back (toneReader (48000.0, 1, 4800));
    auto* t = task.get();
    task->clipReaders.push_back (std::make_unique<SynthReader> (48000.0, 1, 4800, [t] (int, juce::int64)
                                                                 {
                                                                     t->cancelled = true;
                                                                     return 0.1f;
                                                                 }));
    task->clipReaders.push_back (toneReader (48000.0, 1, 4800));
    ASSERT_TRUE (task->startAnalysis());
    task->analysisFuture.wait();
    EXPECT_LE (task->results.size(), 2u);
    ASSERT_GE (task->results.size(), 1u);
    EXPECT_NE (task->results[0], nullptr);
    task->cancelAnalysis();
    EXPECT_TRUE (task->results.empty());
}

TEST (SpectrogramTask_NonAra, AFailedReadShowsAsSilenceFromThatBlockOn)
{
    auto task = makeTask();
    task->clipFiles = { "/a/broken.wav" };
    auto reader = toneReader (48000.0, 1, 48000);
    reader->failReads = true;
    task->clipReaders.push_back (std::move (reader));
    task->runAnalysis();
    ASSERT_EQ (task->results.size(), 1u);
    ASSERT_NE (task->results[0], nullptr);
    ASSERT_NE (task->results[0]->getImage(), nullptr);
    EXPECT_EQ (task->results[0]->getImage()->getPixelAt (46, 355).getAlpha(), 0);
}

TEST (SpectrogramTask_NonAra, AFailingOrOverlongClipGivesAnEmptyLayerAndTheOthersStillCome)
{
    // A throwing reader used to end the worker with the exception in the future and the later layers missing;
    // a clip at 1 Hz used to be read and blown up 48000 times before anything checked its length.
    auto task = makeTask();
    task->clipFiles = { "/a/throws.wav", "/a/one-hertz.wav", "/a/fine.wav" };
    task->clipReaders.push_back (std::make_unique<SynthReader> (48000.0, 1, 48000, [] (int, juce::int64) -> float
                                                                { throw std::runtime_error ("disk gone"); }));
    auto oneHertz = toneReader (1.0, 1, 50000);
    auto* oneHertzReader = oneHertz.get();
    task->clipReaders.push_back (std::move (oneHertz));
    task->clipReaders.push_back (toneReader (48000.0, 1, 4800));

    ASSERT_TRUE (task->startAnalysis());
    task->analysisFuture.wait();
    EXPECT_NO_THROW (task->analysisFuture.get());
    ASSERT_EQ (task->results.size(), 3u);
    EXPECT_EQ (task->results[0], nullptr);
    EXPECT_EQ (task->results[1], nullptr);
    EXPECT_EQ (oneHertzReader->reads, 0);
    EXPECT_NE (task->results[2], nullptr);
}

TEST (SpectrogramTask_NonAra, ClipNamesComeFromTheLastPathElement)
{
    EXPECT_EQ (SpectrogramTask_NonAra::clipNameOf ("/x/y/z/clip 3.wav"), juce::String ("clip 3.wav"));
    EXPECT_EQ (SpectrogramTask_NonAra::clipNameOf ("clip.wav"), juce::String ("clip.wav"));
    EXPECT_EQ (SpectrogramTask_NonAra::clipNameOf ("/x/odd\\name.wav"), juce::String ("odd\\name.wav"));
}

TEST (SpectrogramTask_NonAra, PublishesItsStagesInOrderAndAStopAsOneBeginsEndsItBeforeTheNext)
{
    using S = AnalysisStage;
    const std::vector<AnalysisStage> stages { S::openFiles, S::read, S::resample, S::constantQ, S::image, S::finished };

    // Not stopped, then stopped as each stage after the opening of the files begins.
    for (size_t stopAt = 0; stopAt + 1 < stages.size(); ++stopAt)
    {
        const bool stops = stopAt > 0;
        SCOPED_TRACE (stops ? getAnalysisStageName (stages[stopAt]) : "not stopped");
        auto task = makeTask();
        task->clipFiles = { "/a/take.wav" };
        task->clipReaders.push_back (toneReader (44100.0, 1, 44100 * 2));
        std::vector<AnalysisStage> entered;
        auto* t = task.get();
        task->analysisStage.onEnter = [&, t] (AnalysisStage stage)
        {
            entered.push_back (stage);
            if (stops && stage == stages[stopAt])
                t->markCancelled();
        };
        task->runAnalysis();

        if (! stops)
        {
            EXPECT_EQ (entered, stages);
            ASSERT_EQ (task->results.size(), 1u);
            EXPECT_NE (task->results[0], nullptr);
            continue;
        }
        std::vector<AnalysisStage> expected (stages.begin(), stages.begin() + static_cast<std::ptrdiff_t> (stopAt) + 1);
        expected.push_back (S::finished);
        EXPECT_EQ (entered, expected);
        ASSERT_LE (task->results.size(), 1u);
        EXPECT_TRUE (task->results.empty() || task->results[0] == nullptr);
        EXPECT_EQ (task->analysisStage.get(), S::finished);
    }
}

namespace
{
/** A size in bytes from /proc/self/status ("VmRSS", "VmHWM"). */
double statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) * 1024.0;
    return 0.0;
}

/** What one pass took and held, measured in a child process of its own. */
struct PassFigures
{
    double room = 0.0; ///< the room it held as it drew its picture
    double idle = 0.0; ///< the kept buffers that may serve it without new pages
    double held = 0.0; ///< the memory it made resident at its peak
    bool drawn = false;
};

/** Runs a spectrogram pass over `seconds` of a tone in a child process, whose only threads are the pass's: its peak
    memory is the pass's own, whatever the other tests' threads hold or free. */
std::optional<PassFigures> measurePass (double rate, int channels, double seconds)
{
    int out[2];
    if (::pipe (out) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (out[0]);
        ::alarm (static_cast<unsigned> (testsupport::hangBound.count()));
        auto task = makeTask();
        task->clipFiles = { "/a/long take.wav" };
        task->clipReaders.push_back (toneReader (rate, channels, (juce::int64) (rate * seconds)));
        PassFigures f;
        const auto roomBefore = (double) signalbuffers::roomInUse().heldBytes;
        task->analysisStage.onEnter = [&f, roomBefore] (AnalysisStage stage)
        {
            if (stage == AnalysisStage::image)
                f.room = (double) signalbuffers::roomInUse().heldBytes - roomBefore;
        };
#if defined (__GLIBC__)
        malloc_trim (0);
#endif
        f.idle = (double) signalbuffers::idleBytes();
        std::ofstream ("/proc/self/clear_refs") << "5";
        const double before = statusBytes ("VmRSS");
        task->runAnalysis();
        f.held = statusBytes ("VmHWM") - before;
        f.drawn = task->results.size() == 1 && task->results[0] != nullptr;
        const bool written = ::write (out[1], &f, sizeof (f)) == (ssize_t) sizeof (f);
        ::_exit (written ? 0 : 1);
    }
    ::close (out[1]);
    PassFigures f;
    const bool read = child > 0 && ::read (out[0], &f, sizeof (f)) == (ssize_t) sizeof (f);
    ::close (out[0]);
    int status = 0;
    const bool ended = child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return read && ended ? std::optional<PassFigures> (f) : std::nullopt;
}
} // namespace

// A pass took room for its signals only, not for its transform and picture: six windows open on long clips held several
// times the bound. What a pass holds at its peak (its process's resident memory, its peak reset just before) is the
// room it takes, within a fifth; a signal already at the analysis rate is counted once.
TEST (SpectrogramTask_NonAra, APassTakesTheRoomItHolds)
{
    struct Case
    {
        double rate;
        int channels;
    };
    for (const auto& c : { Case { 44100.0, 2 }, Case { 48000.0, 1 }, Case { 48000.0, 2 } })
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.channels);
        const auto f = measurePass (c.rate, c.channels, 240.0);
        ASSERT_TRUE (f.has_value()) << "the pass's process failed";
        ASSERT_TRUE (f->drawn);
        ASSERT_GT (f->held, 0.0);
        EXPECT_LE (f->room - f->idle, f->held * 1.2) << "room " << f->room / 1.0e6 << " MB, held " << f->held / 1.0e6 << " MB";
        EXPECT_GE (f->room, f->held * 0.8) << "room " << f->room / 1.0e6 << " MB, held " << f->held / 1.0e6 << " MB";
    }
}
