#pragma once

#include "Playback/BvSynth.h"
#include <memory>

/** Makes samplers for an instrument name. Held by the mode's global state, pointed at its format manager. */
class SynthFactory
{
public:
    SynthFactory() = default;
    explicit SynthFactory (juce::AudioFormatManager* manager) : formatManager (manager) {}

    void setFormatManager (juce::AudioFormatManager* manager) noexcept { formatManager = manager; }
    juce::AudioFormatManager* getFormatManager() const noexcept { return formatManager; }

    /** Message thread: a sampler with the instrument's sample set loaded (may decode on first use), or null
        when the factory has no format manager. */
    std::unique_ptr<BvSynth> createSynth (const juce::String& instrumentName) const;

private:
    juce::AudioFormatManager* formatManager = nullptr;
};
