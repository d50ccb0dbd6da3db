#include "TranscribeSpectrogram.h"

juce::Result writeTranscribeSpectrogram (const juce::File&, const juce::File&)
{
    return juce::Result::fail ("spectrogram images are not available in this build");
}
