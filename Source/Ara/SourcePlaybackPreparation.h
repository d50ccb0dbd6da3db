#pragma once

#include "Ara/PlaybackPreparation.h"
#include "Platform/Ara/AraGlue.h"

namespace corvel::ara
{
/** The playback-preparation part of an audio source: its host readers, staged cache and pool slot. Host
    model thread for every operation; readers of the cache use the functions of PlaybackCache.h. */
class SourcePlaybackPreparation
{
public:
    /** restageFlag: the source's own flag (set when its staged ranges or content no longer match). */
    SourcePlaybackPreparation (araglue::ARAAudioSource& source, std::atomic<bool>& restageFlag);
    ~SourcePlaybackPreparation();

    void openHostAudioReaders();
    /** Keeps the analysis reader while an analysis read that outlived the controller's wait may still use it. */
    void releaseHostAudioReaders();
    void setAnalysisReaderInUse (bool inUse) noexcept { analysisReaderInUse = inUse; }
    void invalidatePlaybackCache();
    void stagePlaybackCache();
    void startPlaybackPreparation();
    void clearPlaybackCache();
    void cancelPreparation();

    PlaybackCache& getCache() noexcept { return cache; }
    PlaybackPreparationSlot& getSlot() noexcept { return slot; }
    bool isPreparationInFlight() const noexcept { return slot.isInFlight(); }
    araglue::HostAudioReader* getAnalysisHostReader() const noexcept { return analysisHostReader.get(); }
    /** The analysis host reader's reference, 0 without one; safe from the analysis workers. */
    araglue::HostRef getAnalysisReaderRef() const noexcept { return analysisReaderRef.load(); }
    bool hasPreparationHostReader() const noexcept { return preparationHostReader != nullptr; }

    /** The sample ranges of the source's active regions, in the source's samples. */
    static std::vector<SampleRange> collectRegionRanges (const araglue::ARAAudioSource& source);

private:
    araglue::ARAAudioSource& source;
    std::atomic<bool>& restage;
    bool analysisReaderInUse = false;
    std::unique_ptr<araglue::HostAudioReader> analysisHostReader;
    std::atomic<araglue::HostRef> analysisReaderRef { 0 };
    std::unique_ptr<araglue::HostAudioReader> preparationHostReader;
    PlaybackCache cache;
    PlaybackPreparationSlot slot;

    JUCE_DECLARE_NON_COPYABLE (SourcePlaybackPreparation)
};
} // namespace corvel::ara
