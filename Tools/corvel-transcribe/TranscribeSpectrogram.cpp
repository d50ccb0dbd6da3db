#include "TranscribeSpectrogram.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/SpectrogramTask_NonAra.h"

#include <juce_graphics/juce_graphics.h>

juce::Result writeTranscribeSpectrogram (const juce::File& audioFile, const juce::File& pngFile)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = openAudioFileReader (formats, audioFile);
    if (reader == nullptr)
        return juce::Result::fail ("cannot read audio file " + audioFile.getFullPathName());

    // The capture-mode task's own pipeline: mono, peak-normalised, 48 kHz, 108 bands per octave.
    SpectrogramTask_NonAra task;
    task.formatManager = &formats;
    task.trackKey = "corvel-transcribe";
    task.layerKeyPrefix = "corvel-transcribe";
    task.colour = 0xff40ff80u;
    task.clipFiles.add (audioFile.getFullPathName());
    task.clipReaders.push_back (std::move (reader));
    task.runAnalysis();

    auto layer = task.results.empty() ? nullptr : task.results.front();
    auto image = layer != nullptr ? layer->getImage() : nullptr;
    if (image == nullptr)
        return juce::Result::fail ("audio too short for a spectrogram (less than 512 samples at 48 kHz)");

    // The layer colour over black, one row per band (highest note on top), one column per 512 samples.
    juce::Image out (juce::Image::RGB, image->getWidth(), image->getHeight(), true);
    {
        juce::Graphics g (out);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (*image, 0, 0);
    }

    pngFile.deleteFile();
    juce::FileOutputStream stream (pngFile);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (out, stream))
        return juce::Result::fail ("cannot write " + pngFile.getFullPathName());
    return juce::Result::ok();
}
