#pragma once

#include "Playback/HvrxSamplerSound.h"
#include "Playback/SamplerZones.h"
#include "Playback/SynthBase.h"
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** The built-in sampler: 24 HvrxSamplerVoice playing one sample set (JUCE's default note stealing). */
class BvSynth final : public SynthBase
{
public:
    static constexpr int numVoices = 24;

    /** formatManager decodes the sample sets and must outlive the synth; keyboard may be null. */
    BvSynth (juce::MidiKeyboardState* keyboard, juce::AudioFormatManager* formatManager);
    /** Never waits for a load that runs: it ends on its own and its sounds are dropped. */
    ~BvSynth() override;

    /** Decodes the sounds of a set (on the loading thread, which owns it). */
    using SoundLoader = std::function<std::vector<HvrxSamplerSound::Ptr>()>;

    /** The loader of a built-in set by name: its zones decoded with a format manager of its own (the synth's owner,
        and so the synth's format manager, may be gone before the load ends). */
    static SoundLoader builtInSetLoader (const juce::String& setName);

    /** Message thread: sets drum mode ("drums", any case) and has the process's thread for sound loads load the
        set's sounds through `loader`, after the loads asked for before (only the first load of the process starts
        that thread). The synth plays silence until they are in (hasSounds); never waits for them. A set
        that is loaded or loading already starts nothing. */
    void loadSamplesInBackground (const juce::String& setName, SoundLoader loader);
    /** True once the sounds of the last set asked for are in. Any thread. */
    bool hasSounds() const noexcept;
    /** Starts the process's thread for sound loads now (tests and tools that need it running before their work);
        the first load starts it otherwise. False (logged) when it could not be started. */
    static bool startLoadThread();

    /** Decodes on the calling thread (tests and tools; a host's thread loads in the background): sets drum mode
        ("drums", any case) and loads the set's sounds, unless the same set name is loaded already. A zone that
        cannot be decoded is logged and skipped. Takes the synthesiser's lock while the sounds change. */
    void loadSamples (juce::String setName, const std::vector<SamplerZone>& zones);

    /** Any thread: the decoded sounds of a set's zones (shared through the process's sound cache). A zone that
        cannot be decoded is logged and skipped. */
    static std::vector<HvrxSamplerSound::Ptr> decodeSampleSet (const std::vector<SamplerZone>& zones,
                                                               juce::AudioFormatManager& formatManager);

    /** Drum mode: note-offs with tail-off are ignored, so each sample plays to its end. */
    void setDrumMode (bool shouldBeOn);
    bool isDrumMode() const noexcept { return drumMode; }
    const juce::String& getSampleSetName() const noexcept { return sampleSetName; }

private:
    /** Sets drum mode and the set's name, under the synthesiser's lock. */
    void setSampleSet (const juce::String& setName);
    /** Gives the synthesiser these sounds in place of its own, under its lock. */
    void replaceSounds (const std::vector<HvrxSamplerSound::Ptr>& sounds);

    /** Shared by the synth and its loading thread: the thread hands its sounds to `synth` while it is set and the
        load is still the one asked for last. */
    struct SoundLoad
    {
        std::mutex mutex;
        BvSynth* synth = nullptr;
        uint64_t generation = 0;
        std::atomic<bool> loaded { false };
    };

    juce::AudioFormatManager* const formatManager;
    juce::String sampleSetName;
    bool drumMode = false;
    std::shared_ptr<SoundLoad> soundLoad;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BvSynth)
};
