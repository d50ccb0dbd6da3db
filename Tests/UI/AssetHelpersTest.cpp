/*
 * Tests the helpers that parse, walk, recolour and draw vector icons, then the alert icons and
 * typefaces that the look and feel supplies. The icon tests parse an inline SVG, change it through
 * ApplyColour, and check either the fills of its paths or the pixels it renders to. The walk's
 * order is tested on a small hand-built tree. The font tests compare typefaces and measured text
 * widths, and one of them swaps the global default look and feel, which it must put back before it
 * ends.
 */
#include "UI/AssetHelpers.h"
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Four paths at three depths: one at the top, one in a group and two in a group inside that, the
// last with a gradient fill and the others plain. The last piece needs the svg delimiter because
// url(#grad)" contains the )" that would end an ordinary raw string.
const char* nestedSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
    R"(<defs><linearGradient id="grad" x1="0" y1="0" x2="1" y2="0">)"
    R"(<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient></defs>)"
    R"(<path d="M0 0h4v4h-4z" fill="#00ff00"/>)"
    R"(<g><path d="M5 5h4v4h-4z" fill="#ffffff" stroke="#ffffff" stroke-width="1"/>)"
    R"svg(<g><path d="M10 10h4v4h-4z"/><path d="M15 15h4v4h-4z" fill="url(#grad)"/></g></g></svg>)svg";

// Reuses VisitDrawables to gather the paths at every depth. The pointers are borrowed and stay
// valid only while the drawable lives.
std::vector<DrawablePath*> pathsOf (Drawable& d)
{
    std::vector<DrawablePath*> paths;
    AssetHelpers::VisitDrawables (d, [&paths] (Drawable& visited)
    {
        if (auto* p = dynamic_cast<DrawablePath*> (&visited))
            paths.push_back (p);
    });
    return paths;
}
} // namespace

TEST (AssetHelpers, VisitDrawablesVisitsChildrenInOrderBeforeTheirParent)
{
    // inner is declared after root so that it is destroyed first and leaves root's child list by
    // itself. A DrawableComposite deletes the children it still has, which must not happen to an
    // object on the stack.
    DrawableComposite root, inner;
    auto* a = new DrawablePath();
    auto* b = new DrawablePath();
    auto* c = new DrawablePath();
    a->setName ("a");
    b->setName ("b");
    c->setName ("c");
    inner.setName ("inner");
    root.setName ("root");
    root.addAndMakeVisible (a);
    inner.addAndMakeVisible (b);
    root.addAndMakeVisible (inner);
    root.addAndMakeVisible (c);

    StringArray order;
    // inner comes after its own child b but before its later sibling c, and root comes last
    // because all the others are below it.
    AssetHelpers::VisitDrawables (root, [&order] (Drawable& d) { order.add (d.getName()); });
    EXPECT_EQ (order.joinIntoString (","), "a,b,inner,c,root");

    // A component takes itself out of its parent when deleted, so the composites no longer hold
    // these three when their own destructors run.
    delete a;
    delete b;
    delete c;
}

TEST (AssetHelpers, VisitDrawablesWithAnEmptyFunctionThrows)
{
    DrawablePath path;
    // The braces make an empty std::function. A lone path without children is enough, since the
    // walk calls the function for the starting drawable too.
    EXPECT_THROW (AssetHelpers::VisitDrawables (path, {}), std::bad_function_call);
}

TEST (AssetHelpers, ApplyColourRecoloursPlainFillsAtEveryDepthAndKeepsGradients)
{
    auto icon = AssetHelpers::ParseSvg (nestedSvg);
    ASSERT_NE (icon, nullptr);
    // The half-transparent alpha shows that the whole ARGB value is taken over, not just the RGB
    // part.
    const auto colour = Colour (0x80ceaf5a);
    AssetHelpers::ApplyColour (*icon, colour);

    int plain = 0, gradients = 0;
    for (auto* p : pathsOf (*icon))
    {
        if (p->getFill().isGradient())
        {
            ++gradients;
            continue;
        }
        ++plain;
        EXPECT_EQ (p->getFill().colour, colour);
        // The stroke fill is set on plain paths even where the SVG gives no stroke, as on the
        // first and third path.
        EXPECT_EQ (p->getStrokeFill().colour, colour);
    }
    EXPECT_EQ (plain, 3);
    EXPECT_EQ (gradients, 1);
}

TEST (AssetHelpers, ApplyColourWithTheSameColourLeavesTheFillsAlone)
{
    auto icon = AssetHelpers::ParseSvg (nestedSvg);
    ASSERT_NE (icon, nullptr);
    // The first call brings the plain fills to red, so the second one is the call that has nothing
    // to change.
    AssetHelpers::ApplyColour (*icon, Colours::red);
    const auto before = uitest::render (24, 24, [&] (Graphics& g) { icon->drawAt (g, 0, 0, 1.0f); });
    AssetHelpers::ApplyColour (*icon, Colours::red);
    const auto after = uitest::render (24, 24, [&] (Graphics& g) { icon->drawAt (g, 0, 0, 1.0f); });
    EXPECT_TRUE (uitest::samePixels (before, after));
}

TEST (AssetHelpers, DropDownArrowIsAChevronAtTheCentreAndNothingWhenClippedAway)
{
    const auto arrow = uitest::render (22, 20, [] (Graphics& g)
    {
        g.setColour (Colours::white);
        AssetHelpers::DrawDropDownArrow (g, { 0.0f, 0.0f, 22.0f, 20.0f });
    });
    // centre (11, 10): the tip at (11, 12), the arms up to (7, 8) and (15, 8)
    EXPECT_GT (arrow.getPixelAt (11, 11).getAlpha(), 100);
    // Pixel 7 covers x from 7 to 8 and pixel 14 covers 14 to 15, so the two samples mirror each
    // other about the centre at 11.
    EXPECT_GT (arrow.getPixelAt (7, 7).getAlpha(), 60);
    EXPECT_GT (arrow.getPixelAt (14, 7).getAlpha(), 60);
    EXPECT_EQ (arrow.getPixelAt (11, 6).getAlpha(), 0);
    EXPECT_EQ (arrow.getPixelAt (2, 10).getAlpha(), 0);

    const auto clipped = uitest::render (22, 20, [] (Graphics& g)
    {
        // Excluding the full image area leaves an empty clip region, so the arrow has nowhere to
        // draw.
        g.excludeClipRegion ({ 0, 0, 22, 20 });
        g.setColour (Colours::white);
        AssetHelpers::DrawDropDownArrow (g, { 0.0f, 0.0f, 22.0f, 20.0f });
    });
    EXPECT_TRUE (uitest::isBlank (clipped));
}

TEST (AssetHelpers, ParseSvgGivesNothingForTextThatIsNotAnImage)
{
    EXPECT_EQ (AssetHelpers::ParseSvg ("not an svg"), nullptr);
    EXPECT_EQ (AssetHelpers::ParseSvg (nullptr), nullptr);
}

TEST (AlertIcons, QuestionAndInformationShowTheSameGlyphAndWarningDiffers)
{
    auto draw = [] (AlertWindow::AlertIconType type)
    {
        auto icon = CorvelLookAndFeel::createAlertIcon (type);
        EXPECT_NE (icon, nullptr);
        AssetHelpers::ApplyColour (*icon, Colour (0xffceaf5a));
        return uitest::render (80, 80, [&] (Graphics& g)
        {
            icon->drawWithin (g, { 0.0f, 0.0f, 80.0f, 80.0f }, RectanglePlacement::stretchToFit, 1.0f);
        });
    };
    const auto question = draw (AlertWindow::QuestionIcon);
    const auto info = draw (AlertWindow::InfoIcon);
    const auto warning = draw (AlertWindow::WarningIcon);
    uitest::maybeWritePng (question, "alert-question");
    uitest::maybeWritePng (warning, "alert-warning");

    EXPECT_TRUE (uitest::samePixels (question, info));
    EXPECT_FALSE (uitest::samePixels (question, warning));
    EXPECT_TRUE (uitest::containsColour (warning, Colour (0xffceaf5a), 0));
    EXPECT_EQ (question.getPixelAt (20, 40).getAlpha(), 0); // the ring is open between its rim and the glyph
    EXPECT_EQ (CorvelLookAndFeel::createAlertIcon (AlertWindow::NoIcon), nullptr);
}

//==============================================================================
TEST (CorvelFonts, EmbeddedRobotoFacesAreLoadedAndMediumIsTheDefaultSansSerif)
{
    CorvelLookAndFeel laf;
    ASSERT_NE (laf.mediumTypeface, nullptr);
    ASSERT_NE (laf.condensedTypeface, nullptr);
    EXPECT_TRUE (laf.mediumTypeface->getName().startsWith ("Roboto"));
    EXPECT_EQ (laf.condensedTypeface->getName(), "Roboto Condensed");
    EXPECT_EQ (laf.defaultTypeface, laf.mediumTypeface);
    // A Font built from a height alone has the default sans-serif name, so this lookup goes
    // through the default typeface.
    EXPECT_EQ (laf.getTypefaceForFont (Font (14.0f)), laf.mediumTypeface);
}

TEST (CorvelFonts, ArialMapsToTheEmbeddedFaceSoTextMeasuresTheSameEverywhere)
{
    auto laf = std::make_unique<CorvelLookAndFeel>();
    EXPECT_EQ (laf->getTypefaceForFont (Font (CorvelLookAndFeel::arialFamily, "Regular", 13.0f)), laf->mediumTypeface);
    // A monospaced request must not be caught by the mapping.
    EXPECT_NE (laf->getTypefaceForFont (Font (Font::getDefaultMonospacedFontName(), 13.0f, Font::plain)), laf->mediumTypeface);

    LookAndFeel::setDefaultLookAndFeel (laf.get());
    // Fonts get their typeface from a global cache that asks the default look and feel. Faces
    // cached earlier would hide the new mapping, so the cache is emptied after the switch and
    // before the first measurement.
    Typeface::clearTypefaceCache();
    const Font arial (CorvelLookAndFeel::arialFamily, "Regular", 13.0f);
    const auto medium = Font (laf->mediumTypeface).withHeight (13.0f);
    EXPECT_FLOAT_EQ (arial.getStringWidthFloat ("Corvel Snap: 1/16"), medium.getStringWidthFloat ("Corvel Snap: 1/16"));
    EXPECT_FLOAT_EQ (Font (13.0f).getStringWidthFloat ("Corvel Snap: 1/16"), medium.getStringWidthFloat ("Corvel Snap: 1/16"));
    // The default is reset before laf is destroyed, and the cache is emptied again so that later
    // tests do not get faces chosen by it.
    LookAndFeel::setDefaultLookAndFeel (nullptr);
    Typeface::clearTypefaceCache();
}
