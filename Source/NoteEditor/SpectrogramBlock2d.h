#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/Block2d.h"
#include "Analysis/SpectrogramBase.h"

#include <memory>

/**
    An image layer of analysis activations (rows by frames, e.g. the network's 88 note rows): each cell
    becomes a pixel of the layer colour with an opacity of the squared activation. Block row 0 is the bottom
    image row; every image row carries the MIDI note it lies on. The image is rebuilt lazily after a change of
    block and at once after a change of colour. Message thread.
*/
class SpectrogramBlock2d final : public SpectrogramBase
{
public:
    SpectrogramBlock2d (const juce::String& layerName, std::shared_ptr<Block2d<float>> block, int binsPerSemitone,
                        uint32_t argb, const AAudioToPitch& network);
    ~SpectrogramBlock2d() override;

    /** Replaces the block; an empty one keeps the current image and row notes. */
    void setBlock (std::shared_ptr<Block2d<float>> newBlock);

    void setColour (uint32_t argb) override;
    std::shared_ptr<juce::Image> getImage() const override;

    int getNumRows() const override { return numRows; }
    int getBandsPerSemitone() const override { return binsPerSemitone; }
    int timeToColumn (double seconds) const override;
    double getColumnDuration() const override;

    /** Opacity of one activation: its square (clamped to [0, 1], NaN as 0) scaled to 0..255. */
    static juce::uint8 alphaOf (float activation) noexcept;

private:
    void buildRowNotes();
    void buildImage() const;

    std::shared_ptr<Block2d<float>> block;
    int binsPerSemitone = 1;
    double minFrequency = 27.5;
    int numRows = 88;
    int hopSize = 384;
    double sampleRate = 16000.0;
    // The image is a cache of block and colour, rebuilt on demand from the const getter.
    mutable bool imageStale = true;
    mutable std::shared_ptr<juce::Image> builtImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrogramBlock2d)
};
