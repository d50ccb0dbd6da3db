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
    if (setName == sampleSetName)
    {
        setDrumMode (setName.equalsIgnoreCase ("drums"));
        return;
    }
    std::vector<HvrxSamplerSound::Ptr> sounds;
    if (formatManager != nullptr)
        sounds = decodeSampleSet (zones, *formatManager);
    else if (! zones.empty())
        juce::Logger::writeToLog ("ERROR: Failed to load audio samples: no audio formats");
    setSounds (setName, sounds);
}

std::vector<HvrxSamplerSound::Ptr> BvSynth::decodeSampleSet (const std::vector<SamplerZone>& zones,
                                                             juce::AudioFormatManager& manager)
{
    std::vector<HvrxSamplerSound::Ptr> sounds;
    for (const auto& zone : zones)
    {
        if (auto sound = loadSamplerSound (zone, manager))
        {
            sounds.push_back (std::move (sound));
        }
        else
        {
            const auto where = zone.size != 0 ? juce::String ("bin_resource")
                                              : juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (zone.data)));
            juce::Logger::writeToLog ("ERROR: Failed to load audio sample: " + where);
        }
    }
    return sounds;
}

void BvSynth::setSounds (const juce::String& setName, const std::vector<HvrxSamplerSound::Ptr>& sounds)
{
    // The voices' drum mode is read while they render, under this lock.
    const juce::ScopedLock sl (getSynthesiser().getRenderLock());
    setDrumMode (setName.equalsIgnoreCase ("drums"));
    sampleSetName = setName;
    auto& setup = synthesiserForSetup();
    setup.clearSounds();
    for (const auto& sound : sounds)
        setup.addSound (sound.get());
}

void BvSynth::setDrumMode (bool shouldBeOn)
{
    drumMode = shouldBeOn;
    for (int i = 0; i < getSynthesiser().getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<HvrxSamplerVoice*> (getSynthesiser().getVoice (i)))
            voice->drumMode = shouldBeOn;
}
