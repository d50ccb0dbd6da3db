#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** Anything the note editor draws over its time axis: a name, a colour, the MIDI note of every
    display row, where it lies on the host timeline, which window of its analysed source it shows,
    and optionally an image. Created on a worker or the message thread; used on the message thread. */
class ViewableLayer
{
public:
    ViewableLayer (const juce::String& layerName, uint32_t argb);
    virtual ~ViewableLayer();

    virtual void setName (const juce::String& newName);
    virtual void setColour (uint32_t argb);

    /** The row notes themselves (row 0 first), not a copy. */
    virtual std::vector<int>& getRowNotes();

    virtual bool hasImage() const;
    virtual std::shared_ptr<juce::Image> getImage() const;

    /** Layer-specific parameter; false when the layer does not know it. */
    virtual bool setParameter (int type, float value, std::string text);

    /** Where the layer lies on the host timeline, in seconds. */
    virtual void setTimelineRange (double start, double end);

    /** The window of the analysed source shown, in seconds from the source's first sample. */
    virtual void setSourceRange (double start, double end);

    /** Called by views when they hear of a timeline move; the float is unused. */
    virtual void updateTimelineRange (float unused, double start, double end);

    /** Called by views when they hear of a source-window change; the float is unused. */
    virtual void updateSourceRange (float unused, double start, double end);

    const juce::String& getName() const noexcept { return name; }
    uint32_t getColour() const noexcept { return colour; }
    double getTimelineStart() const noexcept { return timelineStart; }
    double getTimelineEnd() const noexcept { return timelineEnd; }
    double getSourceStart() const noexcept { return sourceStart; }
    double getSourceEnd() const noexcept { return sourceEnd; }

protected:
    ViewableLayer (const ViewableLayer&) = default;
    ViewableLayer& operator= (const ViewableLayer&) = default;

    juce::String name;
    uint32_t colour = 0;
    std::vector<int> rowNotes;
    double timelineStart = 0.0, timelineEnd = 0.0;
    double sourceStart = 0.0, sourceEnd = 0.0;
};
