#pragma once

#include "Playback/BvSynth.h"
#include <functional>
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

    /** What createSynth does, to be done later on any thread (a track's sampler is made off the host's thread): it
        holds the format manager, not the factory, and gives null when the factory has none. A sampler that loads in
        the background never decodes through its format manager. */
    std::function<std::unique_ptr<BvSynth>()> synthMaker (const juce::String& instrumentName) const;

private:
    juce::AudioFormatManager* formatManager = nullptr;
};
