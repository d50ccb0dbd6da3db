#pragma once

#include <juce_core/juce_core.h>

/** Writes the spectrogram of an audio file as a PNG image, for `corvel-transcribe --spectrogram`.
    Returns a failed result with a one-line message when it cannot. */
juce::Result writeTranscribeSpectrogram (const juce::File& audioFile, const juce::File& pngFile);
