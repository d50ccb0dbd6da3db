#pragma once

#include "Ara/RegionPlaybackState.h"
#include "Model/PitchModel.h"
#include "Platform/Ara/AraGlue.h"
#include "Playback/CorvelMidiRenderer.h"

#include <map>
#include <memory>
#include <vector>

class CorvelDocumentController;
class SynthFactory;

/** Renders the playback regions the host assigned to this instance from the staged source caches, each
    through its track's audio mix, and adds every track's notes through its MIDI renderer. Real time never
    blocks: a busy document lock fades the output out over 3 ms and back in afterwards. Offline rendering
    waits for the lock and for staging, bounded by offlineWaitLimitMs, and fails the block when the
    samples cannot be had. Model changes arrive on the message thread under the document write lock. */
class CorvelAraPlaybackRenderer final : public araglue::ARAPlaybackRenderer,
                                        public PitchModel::Listener,
                                        public araglue::ARARegionSequenceListener
{
public:
    using ARAPlaybackRegion = araglue::ARAPlaybackRegion;
    using ARARegionSequence = araglue::ARARegionSequence;

    CorvelAraPlaybackRenderer (araglue::ARADocumentController* documentController, CorvelDocumentController& controller,
                               SynthFactory& synthFactory, const araglue::ProcessingLockInterface& lockInterface);
    ~CorvelAraPlaybackRenderer() override;

    //==============================================================================
    // Controller calls (message thread)
    void syncMidiRenderers();
    void buildResidentPlayback (ARAPlaybackRegion* region);
    void updateRegionLayout (bool force);
    /** The end-of-edit refresh: MIDI renderers, missing or outdated states, layout. */
    void refreshAfterEdit();

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision, AlwaysNonRealtime alwaysNonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using araglue::ARAPlaybackRenderer::processBlock;

    //==============================================================================
    /** round(v) = floor(v + 0.5) of the region's playback range, ending at the shorter of its playback and
        modification durations. */
    static std::pair<juce::int64, juce::int64> regionSampleRange (const ARAPlaybackRegion& region, double rate) noexcept;
    /** (startInModification - startInPlayback) x rate, rounded with exact halves up despite float error. */
    static juce::int64 sourceOffsetSamples (double startInModification, double startInPlayback, double rate) noexcept;

    /** The longest offline rendering waits for the document lock or for staging before it fails the block. */
    int offlineWaitLimitMs = 20000;

    CorvelMidiRenderer* getMidiRenderer (ARARegionSequence* sequence) const;
    bool hasRegionState (ARAPlaybackRegion* region) const { return regionStates.count (region) != 0; }

    //==============================================================================
    // PitchModel::Listener
    void groupAdded (const juce::String& track, const juce::String&, juce::Colour, bool, bool, bool, const juce::String&,
                     const juce::String&, bool, bool, float, float, float, float) override;
    void groupsChanged() override;
    void layerKeyChanged (const juce::String& track, const std::string& oldClip, const std::string& newClip) override;
    void layerMoved (const juce::String&, const juce::String&, double, double, double) override {}
    void layerSourceRangeChanged (const juce::String& track, const juce::String& clip, double, double, double) override;
    void layerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip) override;

    // ARARegionSequenceListener
    void willUpdateRegionSequenceProperties (ARARegionSequence* sequence, const araglue::RegionSequenceProperties* properties) override;
    void willDestroyRegionSequence (ARARegionSequence* sequence) override;

protected:
    void willAddPlaybackRegion (ARAPlaybackRegion* region) override;
    void didAddPlaybackRegion (ARAPlaybackRegion* region) override;
    void willRemovePlaybackRegion (ARAPlaybackRegion* region) override;

private:
    struct RegionLayoutEntry
    {
        ARAPlaybackRegion* region = nullptr;
        araglue::ARAAudioSource* source = nullptr;
        juce::int64 start = 0;
        juce::int64 end = 0;
        juce::int64 offset = 0;
        corvel::ara::RegionPlaybackState* state = nullptr;
        corvel::ara::RegionPlaybackState* predecessor = nullptr;
        CorvelMidiRenderer* midiRenderer = nullptr;
        ARARegionSequence* sequence = nullptr;
    };

    CorvelMidiRenderer& ensureMidiRenderer (ARARegionSequence* sequence);
    CorvelMidiRenderer* findMidiRendererForTrack (const juce::String& trackKey);
    bool regionHasLayerKey (const juce::String& track, const juce::String& layer) const;
    void handleSequenceRename (ARARegionSequence* sequence);
    /** A layer of the track got a new name: its MIDI track follows (a copy while another region keeps the old key). */
    void moveLayerTrack (const juce::String& track, const std::string& oldClip, const std::string& newClip, bool keepWhileOldKeyUsed);
    void trackSequence (ARARegionSequence* sequence);
    void forgetSequence (ARARegionSequence* sequence);
    juce::String layerKeyOf (const ARAPlaybackRegion* region) const;

    bool waitUntilStaged (const RegionLayoutEntry& entry, juce::int64 playbackStart, int count, juce::int64 sourceSample,
                          juce::int64 deadlineMs) noexcept;
    void fadeOutOnDropout (juce::AudioBuffer<float>& buffer, bool isPlaying) noexcept;
    void crossfadeAfterDropout (juce::AudioBuffer<float>& buffer, bool realtime, bool rendered) noexcept;
    bool reportOfflineRenderFailure (juce::AudioBuffer<float>& buffer) noexcept;
    void storeLastOutput (const juce::AudioBuffer<float>& buffer) noexcept;
    void preparePartBuffer();
    /** Reads `count` samples of the entry's region, positioned at playbackStart, and adds them to the output from
        offsetInBlock on, in parts through the part buffer. False when a read was incomplete. */
    bool mixRegionInParts (const RegionLayoutEntry& entry, juce::AudioBuffer<float>& buffer, juce::int64 playbackStart,
                           int offsetInBlock, int count) noexcept;

    const araglue::ProcessingLockInterface* lockInterface;
    std::map<ARAPlaybackRegion*, std::unique_ptr<corvel::ara::RegionPlaybackState>> regionStates;
    std::vector<RegionLayoutEntry> regionLayout;
    juce::int64 blockCounter = 0;
    juce::int64 expectedPosition = 0;
    bool continuous = false;
    bool offlineFailureReported = false;
    std::vector<float> lastOutput;
    int fadeLength = 16;
    int fadeState = 0;
    int fadePosition = 0;
    std::vector<float> heldValues;
    int channelCount = 2;
    double sampleRate = 0.0;
    int maximumBlockSize = 128;
    std::vector<float> partStorage;        ///< made with the renderer; grows only for more channels than it holds samples
    std::vector<float*> partChannels;
    juce::AudioBuffer<float> partBuffer;   ///< a view of partStorage with the prepared channels
    int partLength = 0;
    CorvelDocumentController& documentController;
    PitchModel& pitchModel;
    SynthFactory& synthFactory;
    std::map<ARARegionSequence*, std::unique_ptr<CorvelMidiRenderer>> midiRenderers;
    std::map<ARARegionSequence*, juce::String> trackNames;
    std::map<ARAPlaybackRegion*, juce::String> preRenameClipIdentities;

    JUCE_DECLARE_NON_COPYABLE (CorvelAraPlaybackRenderer)
};
