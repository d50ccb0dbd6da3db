#include "Playback/SynthFactory.h"

std::unique_ptr<BvSynth> SynthFactory::createSynth (const juce::String& instrumentName) const
{
    if (formatManager == nullptr)
        return nullptr;

    auto synth = std::make_unique<BvSynth> (nullptr, formatManager);
    synth->loadSamplesInBackground (instrumentName, BvSynth::builtInSetLoader (instrumentName));
    return synth;
}
