#include "Core/PluginProcessor.h"

CorvelPluginProcessor::CorvelPluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

CorvelPluginProcessor::~CorvelPluginProcessor() = default;

bool CorvelPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
}

void CorvelPluginProcessor::prepareToPlay (double, int) {}
void CorvelPluginProcessor::releaseResources() {}

void CorvelPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

void CorvelPluginProcessor::getStateInformation (juce::MemoryBlock&) {}
void CorvelPluginProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvelPluginProcessor();
}
