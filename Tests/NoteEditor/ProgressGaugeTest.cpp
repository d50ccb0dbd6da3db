/*
 * Covers the small progress gauge, first alone and then inside the note editor. Its layout is
 * checked at several sizes, and its timer callback is called directly, so progress is updated
 * without a message loop. The last test adds two gauges to an editor, samples a painted pixel and
 * removes them again.
 */
#include "NoteEditorFixture.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

// The label gets the width less 6, held between 0 and 100, and the bar starts 5 pixels after it.
// With a full label the bar is w - 116 wide, so it first appears at 117. At 60 the label is 54,
// the bar starts at 3 + 54 + 5 = 62 and its width stops at 0 rather than going negative.
TEST (ProgressGauge, LabelTakesAtMostAHundredPixelsAndTheBarTheRest)
{
    struct Case { int w, h; juce::Rectangle<int> label, bar; };
    const Case cases[] {
        { 250, 25, { 3, 3, 100, 19 }, { 108, 3, 134, 19 } },
        { 5, 5, { 3, 3, 0, 0 }, { 8, 3, 0, 0 } },
        { 6, 25, { 3, 3, 0, 19 }, { 8, 3, 0, 19 } },
        { 116, 25, { 3, 3, 100, 19 }, { 108, 3, 0, 19 } },
        { 117, 25, { 3, 3, 100, 19 }, { 108, 3, 1, 19 } },
        { 60, 25, { 3, 3, 54, 19 }, { 62, 3, 0, 19 } },
    };
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    ProgressGaugeGuiAttachment gauge ("Analysing audio with a rather long label", nullptr);
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + "x" + std::to_string (c.h));
        gauge.setSize (c.w, c.h);
        EXPECT_EQ (gauge.getLabel().getBounds(), c.label);
        EXPECT_EQ (gauge.getBar().getBounds(), c.bar);
    }
}

TEST (ProgressGauge, ShowsTheBusyBarOnlyWhenAskedAndStaysThere)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    ProgressGaugeGuiAttachment plain ("Spectrogram", nullptr);
    EXPECT_EQ (plain.getWidth(), 250);
    EXPECT_EQ (plain.getHeight(), 25);
    // JUCE keeps a component's alpha in 8 bits, so 0.95 reads back as 242 / 255, about 0.949.
    EXPECT_NEAR (plain.getAlpha(), 0.95f, 0.005f);
    plain.timerCallback();
    EXPECT_DOUBLE_EQ (plain.getProgress(), 0.0);

    ProgressGaugeGuiAttachment busy ("Audio to MIDI", nullptr);
    busy.indeterminate = true;
    busy.timerCallback();
    // A juce::ProgressBar shows its busy animation for values outside 0 to 1, and -1 has to
    // survive further timer calls.
    EXPECT_DOUBLE_EQ (busy.getProgress(), -1.0);
    busy.timerCallback();
    EXPECT_DOUBLE_EQ (busy.getProgress(), -1.0);
    EXPECT_EQ (busy.getLabel().getText(), "Audio to MIDI");
}

TEST (ProgressGauge, TheEditorPlacesGaugesInItsTopLeftCorner)
{
    EditorFixture f;
    auto first = std::make_shared<ProgressGaugeGuiAttachment> ("Audio to MIDI", nullptr);
    auto second = std::make_shared<ProgressGaugeGuiAttachment> ("Spectrogram", nullptr);
    f.editor.addGauge (first);
    f.editor.addGauge (second);
    EXPECT_EQ (first->getPosition(), juce::Point<int> (1, 2));
    EXPECT_EQ (second->getPosition(), juce::Point<int> (1, 2));
    EXPECT_TRUE (first->isVisible());
    // Children with a higher index are painted later, so index 1 lies above index 0 where the
    // gauges overlap.
    EXPECT_EQ (f.editor.getIndexOfChildComponent (second.get()), 1) << "the later one on top";

    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        f.editor.paintEntireComponent (g, true);
    }
    // The panel colour at 0.95 over the row background.
    const auto expected = juce::Colour (NoteEditor::whiteKeyRowColour)
                              .overlaidWith (juce::Colour (0xFF232629).withAlpha (0.95f));
    // With the gauge at (1, 2) this is its local pixel (119, 2), one row above the bar, which
    // starts at y = 3, and to the right of the label.
    const auto got = image.getPixelAt (120, 4);
    EXPECT_NEAR (got.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (got.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (got.getBlue(), expected.getBlue(), 2);

    f.editor.removeGauge (first);
    f.editor.removeGauge (second);
    EXPECT_EQ (f.editor.getNumChildComponents(), 0);
}
