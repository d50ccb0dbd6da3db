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

    /** Message thread: a sampler that loads the instrument's sample set in the background (silent until its
        sounds are in; never decodes on the calling thread), or null when the factory has no format manager. */
    std::unique_ptr<BvSynth> createSynth (const juce::String& instrumentName) const;

private:
    juce::AudioFormatManager* formatManager = nullptr;
};
