#include "TranscribeSpectrogram.h"

#include "ToolAnalysis.h"

#include <juce_graphics/juce_graphics.h>

juce::Result writeTranscribeSpectrogram (const juce::File& audioFile, const juce::File& pngFile)
{
    auto layer = toolanalysis::analyseSpectrogram (audioFile, "corvel-transcribe", 0xff40ff80u);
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
