#pragma once

#include "Analysis/ViewableLayer.h"

/** An image layer: adds the geometry through which the note editor maps image columns to time
    and rows to pitch. The image is shared, never copied. */
class SpectrogramBase : public ViewableLayer
{
public:
    using ViewableLayer::ViewableLayer;
    ~SpectrogramBase() override;

    bool hasImage() const override;
    std::shared_ptr<juce::Image> getImage() const override;

    /** The number of rows the layer declares. */
    virtual int getNumRows() const = 0;
    /** Image rows per semitone. */
    virtual int getBandsPerSemitone() const = 0;
    /** Image column of a time in the source (seconds); never negative. */
    virtual int timeToColumn (double seconds) const = 0;
    /** Seconds per image column. */
    virtual double getColumnDuration() const = 0;

protected:
    SpectrogramBase (const SpectrogramBase&) = default;

    std::shared_ptr<juce::Image> image;
};
