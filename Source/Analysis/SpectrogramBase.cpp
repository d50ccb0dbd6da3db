/*
 * Holds the picture by shared pointer; getImage may return null.
 */
#include "Analysis/SpectrogramBase.h"

SpectrogramBase::~SpectrogramBase() { image.reset(); }

bool SpectrogramBase::hasImage() const { return true; }

std::shared_ptr<juce::Image> SpectrogramBase::getImage() const { return image; }
