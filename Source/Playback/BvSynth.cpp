#include "Playback/BvSynth.h"
#include "Playback/HvrxSamplerVoice.h"
#include "Playback/SamplerSoundCache.h"

BvSynth::BvSynth (juce::MidiKeyboardState* keyboardState, juce::AudioFormatManager* manager)
    : SynthBase (keyboardState), formatManager (manager)
{
    for (int i = 0; i < numVoices; ++i)
        synthesiserForSetup().addVoice (new HvrxSamplerVoice());
}

void BvSynth::loadSamples (juce::String setName, const std::vector<SamplerZone>& zones)
{
    setDrumMode (setName.equalsIgnoreCase ("drums"));

    if (setName == sampleSetName)
        return;

    sampleSetName = setName;
    synthesiserForSetup().clearSounds();

    for (const auto& zone : zones)
    {
        auto sound = formatManager != nullptr ? loadSamplerSound (zone, *formatManager) : nullptr;
        if (sound != nullptr)
        {
            synthesiserForSetup().addSound (sound.get());
        }
        else
        {
            const auto where = zone.size != 0 ? juce::String ("bin_resource")
                                              : juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (zone.data)));
            juce::Logger::writeToLog ("ERROR: Failed to load audio sample: " + where);
        }
    }
}

void BvSynth::setDrumMode (bool shouldBeOn)
{
    drumMode = shouldBeOn;
    for (int i = 0; i < getSynthesiser().getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<HvrxSamplerVoice*> (getSynthesiser().getVoice (i)))
            voice->drumMode = shouldBeOn;
}
