#pragma once

#include "Playback/HvrxSamplerSound.h"
#include "Playback/SamplerZones.h"
#include "Playback/SynthBase.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** The built-in sampler: 24 HvrxSamplerVoice playing one sample set (JUCE's default note stealing). */
class BvSynth final : public SynthBase
{
public:
    static constexpr int numVoices = 24;

    /** formatManager decodes the sample sets and must outlive the synth; keyboard may be null. */
    BvSynth (juce::MidiKeyboardState* keyboard, juce::AudioFormatManager* formatManager);

    /** Message thread: sets drum mode ("drums", any case) and loads the set's sounds, unless the same set
        name is loaded already. A zone that cannot be decoded is logged and skipped. Takes the synthesiser's
        lock while the sounds change. */
    void loadSamples (juce::String setName, const std::vector<SamplerZone>& zones);

    /** Any thread: the decoded sounds of a set's zones (shared through the process's sound cache). A zone that
        cannot be decoded is logged and skipped. */
    static std::vector<HvrxSamplerSound::Ptr> decodeSampleSet (const std::vector<SamplerZone>& zones,
                                                               juce::AudioFormatManager& formatManager);

    /** Sets drum mode as loadSamples does and gives the synthesiser these sounds in place of its own, under its
        lock. The thread that loads the sounds calls it; nothing else may change the synth meanwhile. */
    void setSounds (const juce::String& setName, const std::vector<HvrxSamplerSound::Ptr>& sounds);

    /** Drum mode: note-offs with tail-off are ignored, so each sample plays to its end. */
    void setDrumMode (bool shouldBeOn);
    bool isDrumMode() const noexcept { return drumMode; }
    const juce::String& getSampleSetName() const noexcept { return sampleSetName; }

private:
    juce::AudioFormatManager* const formatManager;
    juce::String sampleSetName;
    bool drumMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BvSynth)
};
