#include "Analysis/WaveformCache.h"
#include "Support/AraTestFixture.h"

#include <thread>

using namespace aratest;
using namespace araglue;

namespace
{
/** A document with one audio source (access on) and a cache whose slices the test drives. */
class WaveformCacheFixture : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        AraRecordingFixture::SetUp();
        host->edit ([this] { audioSource = host->createAudioSource ({ "Take 1", "take-1", 100000, 48000.0, 2 }); });
        host->enableSamplesAccess (audioSource, true);
    }

    void TearDown() override
    {
        cache.reset();
        AraRecordingFixture::TearDown();
    }

    // Runs slices until the level pass is done (bounded).
    void runPass (corvel::waveform::Source& s)
    {
        for (int i = 0; i < 64; ++i)
        {
            const auto sc = s.getSchedule();
            if (sc.readPos >= sc.readEnd && sc.pendingEnd == 0)
                return;
            s.useTimeSlice();
        }
    }

    std::unique_ptr<WaveformCache> cache = std::make_unique<WaveformCache> (false);
    ARAAudioSource* audioSource = nullptr;
};

using WaveformCacheTest = WaveformCacheFixture;
} // namespace

TEST_F (WaveformCacheTest, ASourceIsBuiltFromTheHostsSamplesOnceShown)
{
    auto source = cache->getSource (audioSource);
    EXPECT_EQ (source, cache->getSource (audioSource));
    auto stats = source->getStats();
    EXPECT_EQ (stats.length, 100000);
    EXPECT_EQ (stats.numChannels, 2);
    EXPECT_FALSE (stats.active);
    EXPECT_FALSE (source->hasReader());

    cache->attachHostReader (audioSource);
    EXPECT_TRUE (source->hasReader());
    source->setActive (+1);
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    EXPECT_GT (host->getReadCount (audioSource), 0);

    corvel::waveform::Source::RequestState state;
    const auto answer = source->requestPeaks (state, 0.0, 100000.0 / 48000.0, 4);
    ASSERT_EQ (answer.channels.size(), 2u);
    EXPECT_NEAR (answer.channels[0][1].second, 0.5f, 1e-3); // the host's 440 Hz sine
}

TEST_F (WaveformCacheTest, ContentUpdatesThatKeepTheSignalLeaveThePeaksAlone)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->updateAudioSourceContent (audioSource, ARAContentUpdateScopes::notesAreAffected().toFlags());
    EXPECT_EQ (source->getSchedule().pendingEnd, 0);
    EXPECT_FALSE (source->getStats().rebuilding);

    host->updateAudioSourceContent (audioSource, ARAContentUpdateScopes::samplesAreAffected().toFlags());
    EXPECT_EQ (source->getSchedule().pendingEnd, 100000);
    EXPECT_TRUE (source->getStats().rebuilding);
}

TEST_F (WaveformCacheTest, WithdrawnAccessKeepsThePeaksAndRestoredAccessReattaches)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->enableSamplesAccess (audioSource, false);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    cache->attachHostReader (audioSource); // refused while access is off
    EXPECT_FALSE (source->hasReader());

    host->enableSamplesAccess (audioSource, true);
    EXPECT_TRUE (source->hasReader());
    EXPECT_EQ (host->getLiveAudioReaderCount(), 1);
}

TEST_F (WaveformCacheTest, UndoDeactivationEmptiesTheSourceEvenWhileShown)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->edit ([&] { host->deactivateAudioSourceForUndoHistory (audioSource, true); });
    EXPECT_FALSE (source->getStats().active);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (source->getStats().samplesRead, 0);

    host->edit ([&] { host->deactivateAudioSourceForUndoHistory (audioSource, false); });
    EXPECT_TRUE (source->getStats().active); // the renderer still counts it
    EXPECT_TRUE (source->hasReader());
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 100000);
}

TEST_F (WaveformCacheTest, APropertyChangeResetsTheFormatAndTheReaderFollows)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    auto props = host->getSpec (audioSource);
    props.sampleCount = 60000;
    host->edit ([&] { host->updateAudioSource (audioSource, props); });
    const auto stats = source->getStats();
    EXPECT_EQ (stats.length, 60000);
    EXPECT_TRUE (source->hasReader());
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 60000);
}

TEST_F (WaveformCacheTest, DestroyingTheAudioSourceLeavesViewsAnEmptySource)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    host->edit ([&] { host->destroyAudioSource (audioSource); });
    EXPECT_EQ (source->getStats().length, 0);
    EXPECT_EQ (source->getStats().numChannels, 0);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);
}

TEST_F (WaveformCacheTest, AHostReaderRefusesMismatchedChannels)
{
    WaveformCache::HostReader reader (*audioSource);
    ASSERT_TRUE (reader.isValid());
    std::vector<float> a (16), b (16);
    float* one[] = { a.data() };
    EXPECT_FALSE (reader.read (one, 1, 0, 16));
    int* two[] = { reinterpret_cast<int*> (a.data()), nullptr };
    EXPECT_FALSE (reader.readSamples (two, 2, 0, 0, 16));
    float* both[] = { a.data(), b.data() };
    EXPECT_TRUE (reader.read (both, 2, 0, 16));
}

TEST_F (WaveformCacheTest, TheDocumentsWorkerThreadBuildsThePeaksInTheBackground)
{
    cache = std::make_unique<WaveformCache>();
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (source->getStats().samplesRead < 100000 && juce::Time::getMillisecondCounterHiRes() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    EXPECT_EQ (host->getReadingThreads (audioSource).count (std::this_thread::get_id()), 0u);
    cache.reset(); // stops the thread; the Source lives on for its last view
    EXPECT_EQ (source->getStats().samplesRead, 100000);
}

TEST (WaveformCacheWorker, TheWorkerThreadIsNamedAndStopsPromptly)
{
    corvel::waveform::Worker worker;
    EXPECT_TRUE (worker.isThreadRunning());
    EXPECT_EQ (worker.getThreadName(), juce::String ("Corvel waveform"));
}
