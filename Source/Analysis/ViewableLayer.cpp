/*
 * Keeps the name, colour, row notes and time ranges common to layers, and supplies defaults for
 * subclasses: no image and no known parameters.
 */
#include "Analysis/ViewableLayer.h"

ViewableLayer::ViewableLayer (const juce::String& layerName, uint32_t argb)
    : name (layerName), colour (argb)
{
}

ViewableLayer::~ViewableLayer() = default;

void ViewableLayer::setName (const juce::String& newName) { name = newName; }

void ViewableLayer::setColour (uint32_t argb) { colour = argb; }

std::vector<int>& ViewableLayer::getRowNotes() { return rowNotes; }

bool ViewableLayer::hasImage() const { return false; }

std::shared_ptr<juce::Image> ViewableLayer::getImage() const { return {}; }

bool ViewableLayer::setParameter (int, float, std::string) { return false; }

void ViewableLayer::setTimelineRange (double start, double end)
{
    timelineStart = start;
    timelineEnd = end;
}

void ViewableLayer::setSourceRange (double start, double end)
{
    sourceStart = start;
    sourceEnd = end;
}

// Goes through the virtual setter, so a subclass that overrides setTimelineRange also gets the
// moves reported by views. updateSourceRange does the same with setSourceRange.
void ViewableLayer::updateTimelineRange (float, double start, double end) { setTimelineRange (start, end); }

void ViewableLayer::updateSourceRange (float, double start, double end) { setSourceRange (start, end); }
