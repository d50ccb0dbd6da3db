/*
 * Makes samplers through one closure, which createSynth calls at once and synthMaker hands out for
 * later use.
 */
#include "Playback/SynthFactory.h"

std::unique_ptr<BvSynth> SynthFactory::createSynth (const juce::String& instrumentName) const
{
    return synthMaker (instrumentName)();
}

std::function<std::unique_ptr<BvSynth>()> SynthFactory::synthMaker (const juce::String& instrumentName) const
{
    // Captures copies, so a later setFormatManager does not reach a maker already handed out.
    return [formats = formatManager, instrumentName]() -> std::unique_ptr<BvSynth>
    {
        if (formats == nullptr)
            return nullptr;
        auto synth = std::make_unique<BvSynth> (nullptr, formats);
        synth->loadSamplesInBackground (instrumentName, BvSynth::builtInSetLoader (instrumentName));
        return synth;
    };
}
