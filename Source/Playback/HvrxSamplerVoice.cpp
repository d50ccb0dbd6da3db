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

bool HvrxSamplerVoice::advanceSilently (int numSamples) noexcept
{
    // One multiply instead of a step per sample: it differs from stepping by far less than a sample over a
    // whole sound, and nothing is heard either way.
    const auto end = sourceSamplePosition + (double) pitchStep * (double) numSamples;
    if (end > (double) sound->length)
    {
        stopNote (0.0f, false);
        return false;
    }
    sourceSamplePosition = end;
    return true;
}

template <bool stereoIn, bool stereoOut>
void HvrxSamplerVoice::renderSamples (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    const auto length = (double) sound->length;
    const auto lGain = leftGain;
    const auto rGain = rightGain;
    auto position = sourceSamplePosition;
    const auto step = pitchStep;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto pos = (int) position;
        const auto alpha = (float) (position - pos);
        const auto invAlpha = 1.0f - alpha;

        float l = inL[pos] * invAlpha + inL[pos + 1] * alpha;
        float r = stereoIn ? inR[pos] * invAlpha + inR[pos + 1] * alpha : l;

        const auto e = envelope.getNextSample();
        l *= lGain * e;
        r *= rGain * e;

        if constexpr (stereoOut)
        {
            outL[i] += l;
            outR[i] += r;
        }
        else
        {
            outL[i] += (l + r) * 0.5f;
        }

        position += step;
        if (position > length)
        {
            sourceSamplePosition = position;
            stopNote (0.0f, false);
            return;
        }

        // Released to silence: the rest of the sound is not heard, only walked to its end.
        if (! envelope.isActive())
        {
            sourceSamplePosition = position;
            advanceSilently (numSamples - i - 1);
            return;
        }
    }
    sourceSamplePosition = position;
}

void HvrxSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    if (sound == nullptr || getCurrentlyPlayingSound() == nullptr || output.getNumChannels() == 0 || numSamples <= 0)
        return;

    // A voice whose release has reached 0 stays busy, silent, until its read position passes the sound's
    // length; there is nothing to compute for it.
    if (! envelope.isActive())
    {
        advanceSilently (numSamples);
        return;
    }

    const auto& samples = *sound->data;
    const float* inL = samples.getReadPointer (0);
    const float* inR = samples.getNumChannels() > 1 ? samples.getReadPointer (1) : nullptr;
    float* outL = output.getWritePointer (0, startSample);
    float* outR = output.getNumChannels() > 1 ? output.getWritePointer (1, startSample) : nullptr;

    if (inR != nullptr)
    {
        if (outR != nullptr)
            renderSamples<true, true> (inL, inR, outL, outR, numSamples);
        else
            renderSamples<true, false> (inL, inR, outL, outR, numSamples);
    }
    else
    {
        if (outR != nullptr)
            renderSamples<false, true> (inL, inR, outL, outR, numSamples);
        else
            renderSamples<false, false> (inL, inR, outL, outR, numSamples);
    }
}
