#pragma once

#include "Core/GlobalState.h"
#include "Core/PlayHeadState.h"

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

/** The capture-mode global state: one per processor that is not bound to ARA. */
class NonAraGlobalState : public GlobalState
{
public:
    NonAraGlobalState() = default;
    ~NonAraGlobalState() override = default;

    /** The capture renderer for this state, or null while the capture mode is not available. */
    virtual std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer() { return nullptr; }
};

/** A new capture-mode global state; never null. */
std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState();

/** The song-model stream of the state chunk. Both functions are replaceable so that the stream's owner can
    install its reader and writer; until then nothing is written and nothing is read. The reader returns
    false when the stream is damaged. */
struct SongModelStreamIo
{
    using Writer = bool (*) (NonAraGlobalState&, juce::OutputStream&, const juce::String& trackKey);
    using Reader = bool (*) (NonAraGlobalState&, juce::InputStream&, CorvelNonAraPlaybackRenderer*);

    static Writer& writer();
    static Reader& reader();
};
