/*
 * Checks the base layer's defaults and the way its state changes. Geometry can be set directly or
 * through the update operations, which must end in the virtual range setters so that a subclass
 * notices each change. RecordingLayer counts those setter calls and still stores the values, which
 * lets one test check both the route and the result.
 */
#include "Analysis/ViewableLayer.h"

#include <gtest/gtest.h>

namespace
{
// Records the calls that the update operations must route through the setters.
struct RecordingLayer final : ViewableLayer
{
    using ViewableLayer::ViewableLayer;
    // Forwards to the base after counting; without that the getters would keep returning 0.
    void setTimelineRange (double s, double e) override { ++timelineCalls; ViewableLayer::setTimelineRange (s, e); }
    void setSourceRange (double s, double e) override { ++sourceCalls; ViewableLayer::setSourceRange (s, e); }
    int timelineCalls = 0, sourceCalls = 0;
};
} // namespace

TEST (ViewableLayer, StartsWithGivenNameColourAndEmptyGeometry)
{
    ViewableLayer layer ("track|clip", 0xff112233u);
    EXPECT_EQ (layer.getName(), juce::String ("track|clip"));
    EXPECT_EQ (layer.getColour(), 0xff112233u);
    EXPECT_TRUE (layer.getRowNotes().empty());
    EXPECT_FALSE (layer.hasImage());
    EXPECT_EQ (layer.getImage(), nullptr);
    // The base layer takes no parameter and says so by returning false.
    EXPECT_FALSE (layer.setParameter (1, 0.5f, "x"));
    EXPECT_EQ (layer.getTimelineStart(), 0.0);
    EXPECT_EQ (layer.getTimelineEnd(), 0.0);
    EXPECT_EQ (layer.getSourceStart(), 0.0);
    EXPECT_EQ (layer.getSourceEnd(), 0.0);
}

TEST (ViewableLayer, RowNotesAreReturnedByReference)
{
    ViewableLayer layer ("a", 0);
    // Appended through one call and read through another: a getter returning a copy would leave
    // the layer's own list empty.
    layer.getRowNotes().push_back (60);
    ASSERT_EQ (layer.getRowNotes().size(), 1u);
    EXPECT_EQ (layer.getRowNotes()[0], 60);
}

TEST (ViewableLayer, UpdatesGoThroughTheOverridableSetters)
{
    RecordingLayer layer ("a", 0);
    // The first argument, 9, differs from all the expected bounds, so storing it as a start or end
    // would show.
    layer.updateTimelineRange (9.0f, 1.5, 4.0);
    layer.updateSourceRange (9.0f, 0.25, 2.75);
    EXPECT_EQ (layer.timelineCalls, 1);
    EXPECT_EQ (layer.sourceCalls, 1);
    EXPECT_EQ (layer.getTimelineStart(), 1.5);
    EXPECT_EQ (layer.getTimelineEnd(), 4.0);
    EXPECT_EQ (layer.getSourceStart(), 0.25);
    EXPECT_EQ (layer.getSourceEnd(), 2.75);

    layer.setName ("b");
    layer.setColour (0x80ff0000u);
    EXPECT_EQ (layer.getName(), juce::String ("b"));
    EXPECT_EQ (layer.getColour(), 0x80ff0000u);
}
