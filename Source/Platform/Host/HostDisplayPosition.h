#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace hostext
{
/** The play-head query some hosts answer on top of juce::AudioPlayHead: the host's own transport position in
    seconds. A play head offers it by also deriving from this class. */
class HostDisplayPosition
{
public:
    virtual ~HostDisplayPosition() = default;
    /** The host's own transport position in seconds; 0.0 when the host does not say. */
    virtual double getHostDisplayPositionSeconds() const { return 0.0; }
};

/** The query on any play head: the play head's answer when it offers the query, else 0.0. */
inline double getHostDisplayPositionSeconds (const juce::AudioPlayHead* playHead)
{
    if (auto* p = dynamic_cast<const HostDisplayPosition*> (playHead))
        return p->getHostDisplayPositionSeconds();

    return 0.0;
}

/** The transport calls of an AAX host that the display position is made from. Each returns false when the
    host call fails. */
class AaxTransport
{
public:
    virtual ~AaxTransport() = default;
    virtual bool isTransportPlaying (bool& playing) const = 0;
    virtual bool getTimelineSelectionStartPosition (juce::int64& samples) const = 0;
    virtual bool getCurrentNativeSampleLocation (juce::int64& samples) const = 0;
};

/** The AAX deliverable's answer: the selection start when stopped, else the current sample location, over
    the host's sample rate (computed in single precision); 0.0 when the location cannot be read. */
inline double aaxHostDisplayPositionSeconds (const AaxTransport& transport, double sampleRate)
{
    bool playing = false;
    if (! transport.isTransportPlaying (playing))
        playing = false;

    juce::int64 samples = 0;
    bool have = false;

    if (! playing)
        have = transport.getTimelineSelectionStartPosition (samples);

    if (! have && ! transport.getCurrentNativeSampleLocation (samples))
        return 0.0;

    if (sampleRate <= 0.0)
        return 0.0;

    return (double) ((float) samples / (float) sampleRate);
}
} // namespace hostext
