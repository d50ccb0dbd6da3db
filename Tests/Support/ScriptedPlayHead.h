#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include "Platform/Host/HostDisplayPosition.h"

namespace testsupport
{
/** A play head whose answers the test sets: a position or none, and a host display time. */
class ScriptedPlayHead : public juce::AudioPlayHead,
                         public hostext::HostDisplayPosition
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    double getHostDisplayPositionSeconds() const override { return hostDisplaySeconds; }

    void set (double seconds, bool playing, bool looping = false)
    {
        PositionInfo p;
        p.setTimeInSeconds (seconds);
        p.setTimeInSamples ((juce::int64) (seconds * 48000.0));
        p.setIsPlaying (playing);
        p.setIsLooping (looping);
        if (bpm > 0.0)
        {
            // 4/4 from the timeline's zero at `bpm`.
            const double quarters = seconds * bpm / 60.0;
            const double bars = std::floor (quarters / 4.0);
            p.setBpm (bpm);
            p.setTimeSignature (TimeSignature { 4, 4 });
            p.setPpqPosition (quarters);
            p.setPpqPositionOfLastBarStart (bars * 4.0);
            p.setBarCount ((juce::int64) bars);
        }
        position = p;
    }

    void setLoop (double startQuarters, double endQuarters)
    {
        if (! position.hasValue())
            position = PositionInfo();
        position->setLoopPoints (LoopPoints { startQuarters, endQuarters });
    }

    void clear() { position = {}; }

    juce::Optional<PositionInfo> position;
    double hostDisplaySeconds = 0.0;
    /** When above 0, set() gives positions a 4/4 metre at this tempo. */
    double bpm = 0.0;
};
} // namespace testsupport
