#include <gtest/gtest.h>
#include "Playback/BvSynth.h"
#include "Playback/CaptureAudioProcessor.h"
#include "Support/AuditionSounds.h"
#include "Support/CaptureFinish.h"
#include "Support/Gate.h"
#include "Support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Work of this process's own threads, held while a child is forked: the child has copies of its state but none of
    those threads. */
struct Held : testsupport::Gate<Held>
{
    int waiting = 0;

    /** Called on the held thread: waits until release(). */
    void hold()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++waiting;
        changed.notify_all();
        changed.wait (lock, [this] { return open; });
    }
};

/** A file whose header goes through and whose later writes wait at `held`. */
CaptureAudioProcessor::StreamOpener heldAfterHeaderOpener (std::shared_ptr<Held> held)
{
    struct HeldFile final : juce::OutputStream
    {
        HeldFile (const juce::File& f, std::shared_ptr<Held> h) : inner (f, 0), gate (std::move (h)) {}
        bool write (const void* data, size_t bytes) override
        {
            if (writes++ > 0)
                gate->hold();
            return inner.write (data, bytes);
        }
        void flush() override { inner.flush(); }
        bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
        juce::int64 getPosition() override { return inner.getPosition(); }
        juce::FileOutputStream inner;
        std::shared_ptr<Held> gate;
        int writes = 0;
    };
    return [held] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
    {
        auto file = std::make_unique<HeldFile> (f, held);
        return file->inner.openedOk() ? std::move (file) : nullptr;
    };
}

struct ChildEnd
{
    bool exitedCleanly = false;
    int status = -1; // the exit status, or the signal that ended it
    std::chrono::milliseconds took { 0 };
};

/** Forks a child that exits at once, as a host's child does that starts no new program; its end and how long it
    lived. A child that hangs is ended by its alarm. */
ChildEnd forkAndExit()
{
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm (60);
        std::exit (0);
    }
    ChildEnd end;
    int state = 0;
    if (child < 0 || ::waitpid (child, &state, 0) != child)
        return end;
    end.took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - began);
    end.exitedCleanly = WIFEXITED (state) && WEXITSTATUS (state) == 0;
    end.status = WIFEXITED (state) ? WEXITSTATUS (state) : (WIFSIGNALED (state) ? WTERMSIG (state) : -1);
    return end;
}
} // namespace

TEST (ForkedChild, ExitsWithoutWaitingForWorkOfItsParentsThreads)
{
    // A child forked while a sampler load was queued hung for ever in exit() waiting for the load count to fall;
    // one forked while a take was being written waited out the whole exit wait for a file only the parent writes.
    struct Case
    {
        const char* what;
        // Starts the parent's work, held at `held`; returns what ends it once released.
        std::function<std::function<void()> (std::shared_ptr<Held>, const testsupport::TempFolder&)> start;
    };
    const Case cases[] = {
        { "a sampler load",
          [] (std::shared_ptr<Held> held, const testsupport::TempFolder&) -> std::function<void()>
          {
              auto synth = std::make_shared<BvSynth> (nullptr, nullptr);
              synth->loadSamplesInBackground ("held set", [held]
              {
                  held->hold();
                  return std::vector<HvrxSamplerSound::Ptr>();
              });
              return [synth] { testsupport::waitForSounds ([&synth] { return synth->hasSounds(); }); };
          } },
        { "a take being written",
          [] (std::shared_ptr<Held> held, const testsupport::TempFolder& temp) -> std::function<void()>
          {
              auto capture = std::make_shared<CaptureAudioProcessor> (CaptureAudioProcessor::defaultStallTimeoutMs,
                                                                      heldAfterHeaderOpener (held));
              capture->prepare (48000.0, 2);
              if (! capture->start (temp.path ("held.wav")))
                  return {};
              juce::AudioBuffer<float> block (2, 48000);
              for (int ch = 0; ch < block.getNumChannels(); ++ch)
                  juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, block.getNumSamples());
              capture->pushBlock (block, 0, block.getNumSamples());
              return [capture] { testsupport::stopAndFinish (*capture); };
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testsupport::TempFolder temp;
        auto held = std::make_shared<Held>();
        const auto finish = c.start (held, temp);
        ASSERT_TRUE (finish != nullptr);
        ASSERT_TRUE (held->waitUntil ([] (Held& h) { return h.waiting == 1; })) << "the work was never held";

        const auto end = forkAndExit();
        held->release();
        finish();
        EXPECT_TRUE (end.exitedCleanly) << "the child ended with " << end.status << " (14: it hung until its alarm)";
        EXPECT_LT (end.took.count(), CaptureAudioProcessor::defaultStallTimeoutMs)
            << "the child waited out the exit's wait for its parent's work";
    }
}
