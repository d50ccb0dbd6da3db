#pragma once

#include "Core/GlobalState.h"
#include "Core/PlayHeadState.h"
#include "Model/SongModelStream.h"
#include <map>

/** The capture-mode renderer as the processor drives it. The capture mode itself is built elsewhere; until
    one is installed the processor renders silence. */
class CorvelNonAraPlaybackRenderer
{
public:
    virtual ~CorvelNonAraPlaybackRenderer() = default;
    virtual void prepareToPlay (double sampleRate, int blockSize, int numChannels) = 0;
    virtual void processBlock (juce::AudioBuffer<float>& buffer,
                               const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                               PlayHeadState& playHeadState) noexcept = 0;
    virtual void releaseResources() = 0;
    /** The track key of the instance's own capture track. */
    juce::String ownTrackKey;
};

/** The capture-mode global state: one per processor that is not bound to ARA. It owns the capture-mode
    song model and the instance's clip lists. */
class NonAraGlobalState : public GlobalState,
                          public SongModelStreamState
{
public:
    NonAraGlobalState();
    ~NonAraGlobalState() override;

    /** The capture renderer for this state, or null while the capture mode is not available. */
    virtual std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer() { return nullptr; }

    SongModelNonAra& getSongModel() override;
    PitchModel& getPitchModel() override { return pitchModel; }
    std::vector<juce::String> listClipKeys (const juce::String& track) override;
    std::optional<Clip> getClip (const juce::String& track, const juce::String& fileName) override;
    void addTrack (const juce::String& track) override;
    void addClip (const juce::String& track, const juce::String& fileName, double start, double length) override;
    void addLayerResults (const juce::String& fileName, const juce::String& track,
                          std::shared_ptr<AAudioToPitch::OutputResults> results, int origin) override;

private:
    std::map<juce::String, std::vector<Clip>> clipLists;
};

/** A new capture-mode global state; never null. */
std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState();

/** The song-model stream of the state chunk: writeSongModel and readSongModel unless a test replaces them.
    The reader returns false, having applied nothing, when the stream is damaged; on success it stores the
    stream's track key in trackKey. */
struct SongModelStreamIo
{
    using Writer = bool (*) (NonAraGlobalState&, juce::OutputStream&, const juce::String& trackKey);
    using Reader = bool (*) (NonAraGlobalState&, juce::InputStream&, juce::String& trackKey);

    static Writer& writer();
    static Reader& reader();
};
