#pragma once

#include "Playback/HvrxSamplerSound.h"
#include <atomic>

/** A voice that plays an HvrxSamplerSound by linear interpolation, with one envelope step per output
    sample. Driven by juce::Synthesiser under its lock on the audio thread; drumMode may be written from
    the message thread. */
class HvrxSamplerVoice final : public juce::SynthesiserVoice
{
public:
    HvrxSamplerVoice() = default;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Source samples to advance per output sample for a note of a sound at a pitch-wheel value (14-bit,
        centre 8192, +-2 semitones) and an output rate. */
    static float computePitchStep (int midiNoteNumber, int wheel, const HvrxSamplerSound&, double outputRate) noexcept;

    float getPitchStep() const noexcept { return pitchStep; }
    float getLeftGain() const noexcept { return leftGain; }
    float getRightGain() const noexcept { return rightGain; }

    static constexpr int wheelCentre = 8192;

    /** When set, note-offs with tail-off are ignored: the sample plays to its end. */
    std::atomic<bool> drumMode { false };

private:
    void stopAtOnce() noexcept;
    /** Walks the read position over samples that are not heard; false when the sound ended (voice freed). */
    bool advanceSilently (int numSamples) noexcept;
    template <bool stereoIn, bool stereoOut>
    void renderSamples (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;

    double sourceSamplePosition = 0.0;
    float leftGain = 0.0f, rightGain = 0.0f;
    juce::ADSR envelope;
    HvrxSamplerSound* sound = nullptr;
    float pitchStep = 1.0f;
    int pitchWheel = wheelCentre;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HvrxSamplerVoice)
};
