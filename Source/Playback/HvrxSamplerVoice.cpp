#include "Playback/HvrxSamplerVoice.h"
#include <cmath>

namespace
{
    constexpr float semitonesPerWheelStep = 1.0f / 4096.0f;  // +-2 semitones over the 14-bit range
} // namespace

bool HvrxSamplerVoice::canPlaySound (juce::SynthesiserSound* s)
{
    return dynamic_cast<HvrxSamplerSound*> (s) != nullptr;
}

float HvrxSamplerVoice::computePitchStep (int midiNoteNumber, int wheel, const HvrxSamplerSound& s,
                                          double outputRate) noexcept
{
    if (outputRate <= 0.0)
        return 0.0f;

    const float semitones = (float) (wheel - wheelCentre) * semitonesPerWheelStep + (float) (midiNoteNumber - s.rootNote);
    const auto ratio = (float) std::pow (2.0, (double) semitones / 12.0);
    return (float) ((double) ratio * s.sourceSampleRate / outputRate);
}

void HvrxSamplerVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* s, int wheel)
{
    auto* samplerSound = dynamic_cast<HvrxSamplerSound*> (s);
    if (samplerSound == nullptr)
        return;

    sound = samplerSound;
    pitchWheel = wheel;
    pitchStep = computePitchStep (midiNoteNumber, wheel, *sound, getSampleRate());
    sourceSamplePosition = 0.0;
    leftGain = rightGain = velocity * velocity;

    // A sound without samples, or a voice not yet given an output rate, has nothing to play.
    if (sound->data == nullptr || sound->data->getNumChannels() == 0 || sound->length <= 0 || pitchStep <= 0.0f)
    {
        stopAtOnce();
        return;
    }

    envelope.setSampleRate (sound->sourceSampleRate);
    envelope.setParameters (sound->envelope);
    envelope.noteOn();
}

void HvrxSamplerVoice::stopAtOnce() noexcept
{
    clearCurrentNote();
    envelope.reset();
}

void HvrxSamplerVoice::stopNote (float, bool allowTailOff)
{
    if (! allowTailOff)
    {
        stopAtOnce();
        return;
    }

    if (drumMode.load (std::memory_order_relaxed))
        return;

    // juce::ADSR releases from its current level, or goes idle at once when the release is 0; either way the
    // voice stays busy until its read position passes the sound's length.
    if (envelope.isActive())
        envelope.noteOff();
}

void HvrxSamplerVoice::pitchWheelMoved (int newPitchWheelValue)
{
    pitchWheel = newPitchWheelValue;
    if (sound != nullptr && getCurrentlyPlayingSound() != nullptr)
        pitchStep = computePitchStep (getCurrentlyPlayingNote(), pitchWheel, *sound, getSampleRate());
}

void HvrxSamplerVoice::controllerMoved (int, int) {}

void HvrxSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (sound == nullptr || getCurrentlyPlayingSound() == nullptr || output.getNumChannels() == 0)
        return;

    const auto& samples = *sound->data;
    const float* inL = samples.getReadPointer (0);
    const float* inR = samples.getNumChannels() > 1 ? samples.getReadPointer (1) : nullptr;
    float* outL = output.getWritePointer (0, startSample);
    float* outR = output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;
    const auto length = (double) sound->length;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto pos = (int) sourceSamplePosition;
        const auto alpha = (float) (sourceSamplePosition - pos);
        const auto invAlpha = 1.0f - alpha;

        float l = inL[pos] * invAlpha + inL[pos + 1] * alpha;
        float r = inR != nullptr ? inR[pos] * invAlpha + inR[pos + 1] * alpha : l;

        const auto e = envelope.getNextSample();
        l *= leftGain * e;
        r *= rightGain * e;

        if (outR != nullptr)
        {
            outL[i] += l;
            outR[i] += r;
        }
        else
        {
            outL[i] += (l + r) * 0.5f;
        }

        sourceSamplePosition += pitchStep;
        if (sourceSamplePosition > length)
        {
            stopNote (0.0f, false);
            break;
        }
    }
}
