/*
 * Checks how labels, combo boxes and text editors look by drawing them off screen and comparing
 * single pixels and fonts with expected values. The three helpers each call the look-and-feel's
 * draw methods directly on a component, into an image the size of that component, so bounds have
 * to be set before a helper is used. The same component is then drawn in several states (inside or
 * outside a toolbar, pressed, disabled, focused), and the difference in pixels is the result under
 * test. Keyboard focus needs a real window, so the focused states have their own test, skipped
 * when there is no display.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
const Colour field (0xff303438), focusColour (0xffceaf5a), secondaryText (0xffa2aaa9), primaryText (0xffe7e9e8);

/** The colour of the most opaque pixel: the core of drawn text. */
Colour strongestPixel (const Image& image)
{
    // Starts fully transparent, so a blank image returns transparent black. The strict comparison
    // below keeps the first of several equally opaque pixels, in row order.
    Colour best;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

Image labelImage (CorvelLookAndFeel& laf, Label& label)
{
    return uitest::render (label.getWidth(), label.getHeight(), [&] (Graphics& g) { laf.drawLabel (g, label); });
}

Image comboImage (CorvelLookAndFeel& laf, ComboBox& box, bool down)
{
    // The button rectangle is passed as all zeros, so the arrow that the tests look for has to be
    // placed from the box's width and height alone.
    return uitest::render (box.getWidth(), box.getHeight(), [&] (Graphics& g)
    {
        laf.drawComboBox (g, box.getWidth(), box.getHeight(), down, 0, 0, 0, 0, box);
    });
}

Image editorImage (CorvelLookAndFeel& laf, TextEditor& editor)
{
    return uitest::render (editor.getWidth(), editor.getHeight(), [&] (Graphics& g)
    {
        // The background has to come first: it is a fill, and drawing it second would cover the
        // outline whose pixels the tests read.
        laf.fillTextEditorBackground (g, editor.getWidth(), editor.getHeight(), editor);
        laf.drawTextEditorOutline (g, editor.getWidth(), editor.getHeight(), editor);
    });
}
} // namespace

TEST (CorvelLookAndFeelFields, LabelFontsAndColoursDependOnTheToolbarAndComboContext)
{
    // Declared before the components so that it is destroyed after them; they hold a pointer to it
    // until they are detached at the end.
    CorvelLookAndFeel laf;
    Toolbar toolbar;
    Label inToolbar ("snap", "Snap:");
    ComboBox comboInToolbar;
    Label insideCombo ("value", "1/16");
    Label elsewhere ("plain", "Plain");
    // An unusual height that neither special context uses, so finding 21 again below proves that a
    // label outside both keeps its own font.
    elsewhere.setFont (Font (21.0f));
    toolbar.addAndMakeVisible (inToolbar);
    toolbar.addAndMakeVisible (comboInToolbar);
    // This label sits in a combo box that is itself in the toolbar, so both contexts apply to it.
    // The checks below expect the combo box to win: 14 px medium type, not the 13 px Arial of a
    // toolbar label.
    comboInToolbar.addAndMakeVisible (insideCombo);
    for (auto* l : { &inToolbar, &insideCombo, &elsewhere })
    {
        l->setLookAndFeel (&laf);
        l->setBounds (0, 0, 80, 24);
    }

    EXPECT_EQ (laf.getLabelFont (inToolbar).getTypefaceName(), "Arial");
    EXPECT_FLOAT_EQ (laf.getLabelFont (inToolbar).getHeight(), 13.0f);
    // Compares the typeface pointers, so an equal-looking font built from another typeface object
    // would fail.
    EXPECT_EQ (laf.getLabelFont (insideCombo).getTypefacePtr(), laf.mediumTypeface);
    EXPECT_FLOAT_EQ (laf.getLabelFont (insideCombo).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (laf.getLabelFont (elsewhere).getHeight(), 21.0f);

    // Text cores: the secondary colour for toolbar labels, the label's own colour inside a combo box.
    EXPECT_TRUE (uitest::near (strongestPixel (labelImage (laf, inToolbar)), secondaryText, 3));
    EXPECT_TRUE (uitest::near (strongestPixel (labelImage (laf, insideCombo)), primaryText, 3));
    EXPECT_TRUE (uitest::near (strongestPixel (labelImage (laf, elsewhere)), primaryText, 3));

    elsewhere.setEnabled (false);
    // Half of full opacity is about 127, so the limit of 130 allows for rounding but fails for
    // text drawn at full strength.
    EXPECT_LE (strongestPixel (labelImage (laf, elsewhere)).getAlpha(), 130);
    for (auto* l : { &inToolbar, &insideCombo, &elsewhere })
        l->setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelFields, ComboBoxFillsWithItsBackgroundAndDrawsTheArrow)
{
    CorvelLookAndFeel laf;
    ComboBox box;
    box.setLookAndFeel (&laf);
    box.setBounds (0, 0, 160, 24);
    // Draws only the box body, without the child label that shows the text, so the samples below
    // meet nothing but background, frame and arrow.
    const auto image = comboImage (laf, box, false);
    uitest::maybeWritePng (uitest::renderComponent (box, 160, 24), "combo");
    // Column 40 lies well left of the arrow area, which starts at 134. Row 12 is mid-height and
    // row 0 is where a frame would show.
    EXPECT_EQ (image.getPixelAt (40, 12), field);
    EXPECT_EQ (image.getPixelAt (40, 0), field); // no frame without focus
    // The arrow's tip sits 2 px below the centre of (134, 0, 22, 24).
    EXPECT_TRUE (uitest::near (image.getPixelAt (145, 13), Colour (0xffe7e9e8).interpolatedWith (field, 0.1f), 40));

    const auto down = comboImage (laf, box, true);
    EXPECT_EQ (down.getPixelAt (40, 12), field.overlaidWith (focusColour.withAlpha (0.18f)));

    Toolbar toolbar;
    // Only the parent changes here, which is enough to switch the box to its toolbar look: a
    // visible edge and a darker fill.
    toolbar.addAndMakeVisible (box);
    const auto inToolbar = comboImage (laf, box, false);
    const auto edge = inToolbar.getPixelAt (40, 0);
    EXPECT_TRUE (uitest::near (edge, Colour (0xff42484c), 25)) << edge.toDisplayString (true);
    EXPECT_TRUE (uitest::near (inToolbar.getPixelAt (40, 12), Colour (0xff191b1d), 6));
    EXPECT_EQ (laf.getComboBoxFont (box).getTypefacePtr(), laf.mediumTypeface);
    // Taking the box out again shows that the font is worked out from the current parent on each
    // call and not remembered.
    toolbar.removeChildComponent (&box);
    EXPECT_FLOAT_EQ (laf.getComboBoxFont (box).getHeight(), 16.0f);
    box.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelFields, ComboBoxesAndEditorsRenderAtTwoSizes)
{
    // At a usable size each field shows its text in its text colour; squeezed to a few pixels it still shows
    // its own background in the middle.
    CorvelLookAndFeel laf;
    ComboBox box;
    box.addItem ("1/16", 1);
    box.setSelectedId (1);
    TextEditor editor;
    editor.setText ("Corvel_Captures");
    Label label ("l", "Track:");
    // Pairs each component with the colour ids of its own class, so one loop can look up the
    // expected colours instead of repeating them as constants.
    const struct { const char* what; Component* field; int textColourId, backgroundColourId; } cases[] = {
        { "combo box", &box, ComboBox::textColourId, ComboBox::backgroundColourId },
        { "text editor", &editor, TextEditor::textColourId, TextEditor::backgroundColourId },
        { "label", &label, Label::textColourId, Label::backgroundColourId },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.field->setLookAndFeel (&laf);
        const auto usable = uitest::renderComponent (*c.field, 200, 28);
        EXPECT_TRUE (uitest::containsColour (usable, c.field->findColour (c.textColourId), 8));

        // In a 5 by 3 image the pixel (2, 1) is the exact centre, the place furthest from any edge
        // drawing.
        const auto tiny = uitest::renderComponent (*c.field, 5, 3);
        const auto middle = tiny.getPixelAt (2, 1);
        EXPECT_TRUE (uitest::near (middle, c.field->findColour (c.backgroundColourId), 3)) << middle.toDisplayString (true);
        c.field->setLookAndFeel (nullptr);
    }
}

TEST (CorvelLookAndFeelFields, TextEditorUnfocusedShowsOnlyItsBackgroundOrAFaintUnderline)
{
    struct Case
    {
        const char* what;
        int height;
        bool readOnly, enabled;
        Colour bottomRow;
    };
    // The first two rows bracket the height limit: at 24 px the bottom row is plain background, at
    // 25 px it turns slightly brighter. The last two are tall enough for the underline but lose it
    // by being read-only or disabled.
    const Case cases[] = {
        { "single line", 24, false, true, field },
        { "tall", 25, false, true, field.brighter (0.1f) },
        { "tall read-only", 40, true, true, field },
        { "tall disabled", 40, false, false, field },
    };
    CorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TextEditor editor;
        editor.setLookAndFeel (&laf);
        editor.setReadOnly (c.readOnly);
        editor.setEnabled (c.enabled);
        editor.setBounds (0, 0, 120, c.height);
        const auto image = editorImage (laf, editor);
        // The last row carries the underline if there is one; the top row must stay plain in every
        // case, which rules out a full frame.
        EXPECT_EQ (image.getPixelAt (60, c.height - 1), c.bottomRow);
        EXPECT_EQ (image.getPixelAt (60, 0), field);
        editor.setLookAndFeel (nullptr);
    }
}

TEST (CorvelLookAndFeelOnScreen, FocusedFieldsShowTheFocusColour)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    CorvelLookAndFeel laf;
    Component window;
    window.setLookAndFeel (&laf);
    ComboBox box;
    TextEditor single, tall;
    // The list type is spelled out because the pointers have different types, from which no common
    // element type can be deduced.
    for (auto* c : std::initializer_list<Component*> { &box, &single, &tall })
        window.addAndMakeVisible (c);
    box.setBounds (0, 0, 160, 24);
    single.setBounds (0, 30, 120, 24);
    // At 30 px this editor is above the 24 px limit for the single-line look, so it shows focus as
    // a bar and not as a frame.
    tall.setBounds (0, 60, 120, 30);
    window.setBounds (100, 100, 200, 100);
    // Declared after the window, so it is destroyed before the window it refers to.
    uitest::ScopedDesktopWindow onScreen (window);

    // A failed focus change ends the test, since the pixel checks after it would say nothing about
    // the focused look.
    ASSERT_TRUE (onScreen.focus (box));
    const auto frame = comboImage (laf, box, false);
    uitest::maybeWritePng (frame, "combo-focused");
    // One sample on the top edge and one on the left edge tell a frame from a mere underline.
    EXPECT_TRUE (uitest::near (frame.getPixelAt (80, 0), focusColour, 3)) << frame.getPixelAt (80, 0).toDisplayString (true);
    EXPECT_TRUE (uitest::near (frame.getPixelAt (0, 12), focusColour, 3));

    ASSERT_TRUE (onScreen.focus (single));
    const auto singleImage = editorImage (laf, single);
    EXPECT_TRUE (uitest::near (singleImage.getPixelAt (60, 0), focusColour, 3));
    EXPECT_TRUE (uitest::near (singleImage.getPixelAt (0, 12), focusColour, 3));

    ASSERT_TRUE (onScreen.focus (tall));
    const auto tallImage = editorImage (laf, tall);
    // The bar is two pixels thick: rows 29 and 28 of the 30 have the focus colour, row 27 is
    // background again. Row 0 confirms that there is no frame.
    EXPECT_EQ (tallImage.getPixelAt (60, 29), focusColour);
    EXPECT_EQ (tallImage.getPixelAt (60, 28), focusColour);
    EXPECT_EQ (tallImage.getPixelAt (60, 27), field);
    EXPECT_EQ (tallImage.getPixelAt (60, 0), field);

    window.setLookAndFeel (nullptr);
}
