#include "Playback/BvSynth.h"
#include "Platform/System/LibraryPin.h"
#include "Platform/System/StoppedWork.h"
#include "Playback/HvrxSamplerVoice.h"
#include "Playback/SamplerSoundCache.h"

bool BvSynth::startLoadThread()
{
    return systeminfo::samplerloads::start();
}

BvSynth::BvSynth (juce::MidiKeyboardState* keyboardState, juce::AudioFormatManager* manager)
    : SynthBase (keyboardState), formatManager (manager), soundLoad (std::make_shared<SoundLoad>())
{
    soundLoad->synth = this;
    for (int i = 0; i < numVoices; ++i)
        synthesiserForSetup().addVoice (new HvrxSamplerVoice());
}

BvSynth::~BvSynth()
{
    // Held by a loading thread only while it hands over its sounds, never while it decodes.
    const std::lock_guard<std::mutex> lock (soundLoad->mutex);
    soundLoad->synth = nullptr;
}

BvSynth::SoundLoader BvSynth::builtInSetLoader (const juce::String& setName)
{
    return [setName]
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        return decodeSampleSet (getSampleZones (setName), manager);
    };
}

void BvSynth::loadSamplesInBackground (const juce::String& setName, SoundLoader loader)
{
    if (setName == sampleSetName)
        return;
    setSampleSet (setName);
    uint64_t generation;
    {
        const std::lock_guard<std::mutex> lock (soundLoad->mutex);
        generation = ++soundLoad->generation;
        soundLoad->loaded = false;
        replaceSounds ({}); // silent until this set's sounds are in
    }
    // The load runs this library's code to its very end, which may come after the synth and every instance have
    // gone: the library stays loaded for it from before it starts.
    if (! systeminfo::keepLibraryLoadedForTheProcess())
        juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for the sampler's load");
    // Made here, so that the cache exists before the load uses it; ends with the load's last step.
    auto scope = std::make_shared<SamplerSoundLoadScope>();
    const bool queued = systeminfo::samplerloads::post ([load = soundLoad, loader = std::move (loader), scope, generation]() mutable
    {
        std::vector<HvrxSamplerSound::Ptr> sounds;
        try
        {
            // Asked for once the process's exit began: what the load would use may be gone.
            if (scope->isAdmitted())
                sounds = loader();
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("ERROR: The sampler's sounds could not be loaded: " + juce::String (e.what()));
        }
        {
            const std::lock_guard<std::mutex> lock (load->mutex);
            if (load->synth != nullptr && load->generation == generation)
            {
                load->synth->replaceSounds (sounds);
                load->loaded = true;
            }
        }
        // What the load used goes with its last step, before the next load begins.
        sounds.clear();
        loader = nullptr;
        scope.reset();
    });
    if (! queued)
        setSampleSet ({}); // asked for again, the set is tried again
}

bool BvSynth::hasSounds() const noexcept
{
    return soundLoad->loaded.load();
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
    setSampleSet (setName);
    const std::lock_guard<std::mutex> lock (soundLoad->mutex);
    ++soundLoad->generation; // a load still running for an earlier set hands nothing over
    replaceSounds (sounds);
    soundLoad->loaded = true;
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

void BvSynth::setSampleSet (const juce::String& setName)
{
    // The voices' drum mode is read while they render, under this lock.
    const juce::ScopedLock sl (getSynthesiser().getRenderLock());
    setDrumMode (setName.equalsIgnoreCase ("drums"));
    sampleSetName = setName;
}

void BvSynth::replaceSounds (const std::vector<HvrxSamplerSound::Ptr>& sounds)
{
    const juce::ScopedLock sl (getSynthesiser().getRenderLock());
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
