#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/SpectrogramTaskCommon.h"
#include "Platform/Ara/AraGlue.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

/** Computes the spectrogram layers of an ARA region sequence (or one region of it) in the background,
    one per playback region, reading the host's samples. Reads follow the same sample-access handshake
    as the audio-to-MIDI tasks: the document controller blocks a source before the host withdraws its
    access (blockSource) and unblocks it afterwards; a read waits while its source is not readable. */
class SpectrogramTask : public CorvelAnalysisCallbacks
{
public:
    /** One host audio reader; destroying it destroys the host's reader. */
    struct HostAudioReader
    {
        HostAudioReader (araglue::ARAHostAudioAccessController* h, araglue::HostRef r) : host (h), reader (r) {}
        ~HostAudioReader();
        HostAudioReader (const HostAudioReader&) = delete;
        HostAudioReader& operator= (const HostAudioReader&) = delete;

        araglue::ARAHostAudioAccessController* host;
        araglue::HostRef reader;

        /** False for a missing slot or one whose reader the host refused. */
        static bool isOpen (const HostAudioReader* r) noexcept { return r != nullptr && r->host != nullptr && r->reader != 0; }
    };

    SpectrogramTask (araglue::ARARegionSequence* sequence, araglue::ARAPlaybackRegion* region,
                     const juce::String& name, uint32_t colour);
    /** Lets go of the host's audio readers: on the document's thread, while the document lives. */
    ~SpectrogramTask() override;
    /** See AnalysisTaskRunner::DestroyedWhereLetGo. */
    static constexpr bool destroyedWhereLetGo = true;

    void notifyAnalysisStarted() override {}
    void notifyAnalysisProgress (float) override {}
    void notifyAnalysisCompleted() override {}
    bool readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers) override;
    bool isCancelled() override { return cancelled; }

    /** Makes the task ready to start. False, opening nothing, while the audio source of any region has
        sample access disabled: the owner keeps the task queued and tries again later. Otherwise asks the
        host for one reader per region and returns true, meaning the task can start, not that every reader
        was made: a region whose reader the host refused reads as silence (missingHostReaders counts them),
        so one refusal cannot keep the queued tasks behind it from ever starting.
        Message thread, before startAnalysis. */
    bool openHostReaders();
    /** Regions of the opened readers for which the host gave no reader; each gives a silent layer. */
    int missingHostReaders() const;
    /** Describes the layers (source, colour, length, name) from the regions, then starts runAnalysis on a thread of
        its own, its future in analysisFuture; false (logged) when no thread could be started. Message thread: the
        worker never looks at a region or asks a source for its properties. */
    bool startAnalysis();
    /** Sets cancelled, wakes a waiting read, waits for the worker and empties results. */
    void cancelAnalysis();
    /** Sets cancelled and wakes a waiting read, without waiting for the worker. */
    void markCancelled();
    void runAnalysis();

    /** Before the host withdraws a source's sample access: no read of it runs once this returns. */
    void blockSource (araglue::ARAAudioSource* source);
    /** For a cancelled task whose source goes away, after blockSource: destroys the host readers of that source now,
        while it still exists. */
    void releaseHostReadersOf (araglue::ARAAudioSource* source);
    /** After the host enabled the source's access again. */
    void unblockSource (araglue::ARAAudioSource* source);
    /** Once started: whether one of its layers reads the source. Compares the sources taken at the start, never
        looking at a region (a stopped task's regions may be gone). */
    bool readsStartedSource (const araglue::ARAAudioSource* source) const;

    araglue::ARARegionSequence* regionSequence;
    araglue::ARAPlaybackRegion* region;
    juce::String name;
    uint32_t colour;
    int bandsPerOctave = spectrogram::bandsPerOctave;
    int hopSize = spectrogram::hopSize;
    int analysisRate = spectrogram::analysisRate;
    std::vector<araglue::ARAPlaybackRegion*> regions;
    std::vector<std::unique_ptr<HostAudioReader>> hostReaders;
    araglue::ARAAudioSource* currentSource = nullptr;
    HostAudioReader* currentReader = nullptr;
    std::vector<std::shared_ptr<SpectrogramGaborator>> results;
    std::future<void> analysisFuture;
    std::atomic<bool> cancelled { false };

private:
    /** What one region's layer is made from, read on the message thread. */
    struct Layer
    {
        araglue::ARAAudioSource* source = nullptr;
        spectrogram::LayerInput input;
    };

    void describeLayers();
    uint32_t colourOf (const araglue::ARAPlaybackRegion& r) const;

    std::vector<Layer> layers;

    std::mutex mutex;
    std::condition_variable condition;
    std::set<araglue::ARAAudioSource*> blockedSources;
    araglue::ARAAudioSource* readingSource = nullptr;
};
