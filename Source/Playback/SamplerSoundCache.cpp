#include "Playback/SamplerSoundCache.h"
#include "Platform/System/ForkedChild.h"
#include "Platform/System/StoppedWork.h"
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace
{
    struct SoundCache
    {
        const systeminfo::MadeInProcess madeIn;
        juce::CriticalSection lock;
        std::map<juce::String, HvrxSamplerSound::Ptr> sounds;
        std::mutex loadsMutex;
        std::condition_variable loadsEnded;
        int loads = 0;
        bool closed = false; // the exit waits for the loads: no more are admitted
    };

    /** At the process's exit, before what the loads use goes: admits no more loads and waits for those under way. A
        forked copy waits for none: the loads counted are the parent's, on its threads. */
    struct LoadsAtExit
    {
        explicit LoadsAtExit (SoundCache& c) : cache (c) {}

        ~LoadsAtExit()
        {
            if (cache.madeIn.isForkedCopy())
                return;
            std::unique_lock<std::mutex> lk (cache.loadsMutex);
            cache.closed = true;
            cache.loadsEnded.wait (lk, [this] { return cache.loads == 0; });
        }

        SoundCache& cache;
    };

    SoundCache& soundCache()
    {
        // Never destroyed: a load asked for while the process exits (a track's sampler made on a thread of the
        // process) still finds it, and is refused.
        static auto* cache = new SoundCache();
        static LoadsAtExit exitWait { *cache };
        return *cache;
    }

    juce::String cacheKey (const SamplerZone& zone)
    {
        if (zone.size != 0)
            return "bin_" + juce::String ((juce::uint64) reinterpret_cast<std::uintptr_t> (zone.data));
        return juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (zone.data)));
    }

    std::unique_ptr<juce::AudioFormatReader> makeReader (const SamplerZone& zone, juce::AudioFormatManager& formatManager)
    {
        if (zone.size != 0)
        {
            auto stream = std::make_unique<juce::MemoryInputStream> (zone.data, (size_t) zone.size, false);
            const auto start = stream->getPosition();

            for (auto* format : formatManager)
            {
                if (auto* reader = format->createReaderFor (stream.get(), false))
                {
                    stream.release();  // the reader owns it now
                    return std::unique_ptr<juce::AudioFormatReader> (reader);
                }
                stream->setPosition (start);
            }
            return nullptr;
        }

        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileInputStream> (juce::File (cacheKey (zone)));
        if (stream->failedToOpen())
            return nullptr;

        // The WAV reader takes the stream, and deletes it when it refuses it.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream.release(), true));
    }
} // namespace

HvrxSamplerSound::Ptr loadSamplerSound (const SamplerZone& zone, juce::AudioFormatManager& formatManager)
{
    auto& cache = soundCache();
    const juce::ScopedLock sl (cache.lock);

    const auto key = cacheKey (zone);
    if (auto found = cache.sounds.find (key); found != cache.sounds.end())
        return found->second;

    auto reader = makeReader (zone, formatManager);
    if (reader == nullptr)
        return nullptr;

    juce::BigInteger notes;
    const int lowest = juce::jlimit (0, 127, zone.lowestNote);
    const int highest = juce::jlimit (0, 127, zone.highestNote);
    if (highest >= lowest)
        notes.setRange (lowest, highest - lowest + 1, true);

    HvrxSamplerSound::Ptr sound (new HvrxSamplerSound (juce::String (juce::CharPointer_UTF8 (zone.name)), *reader, notes,
                                                      zone.rootNote, zone.attackSeconds, zone.releaseSeconds));
    cache.sounds[key] = sound;
    return sound;
}

void purgeSamplerSoundCache()
{
    auto& cache = soundCache();
    // A load holds the cache while it decodes: never waited for here (the host's thread); the next purge drops
    // what this one leaves.
    const juce::ScopedTryLock sl (cache.lock);
    if (! sl.isLocked())
        return;

    std::vector<HvrxSamplerSound::Ptr> unused;
    for (auto it = cache.sounds.begin(); it != cache.sounds.end();)
    {
        if (it->second == nullptr || it->second->getReferenceCount() <= 1)
        {
            unused.push_back (std::move (it->second));
            it = cache.sounds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Freeing a sound's samples waits for the kernel's memory map: done on the thread for stopped work.
    if (! unused.empty())
        systeminfo::stoppedwork::post ([unused = std::move (unused)]() mutable { unused.clear(); });
}

SamplerSoundLoadScope::SamplerSoundLoadScope()
{
    auto& cache = soundCache();
    const std::lock_guard<std::mutex> lk (cache.loadsMutex);
    admitted = ! cache.closed;
    if (admitted)
        ++cache.loads;
}

SamplerSoundLoadScope::~SamplerSoundLoadScope()
{
    if (! admitted)
        return;
    auto& cache = soundCache();
    {
        const std::lock_guard<std::mutex> lk (cache.loadsMutex);
        --cache.loads;
    }
    cache.loadsEnded.notify_all();
}
