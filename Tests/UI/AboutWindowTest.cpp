/*
 * Constructs the About window under a scoped default look and feel and inspects its public parts:
 * the logo and the version and notice labels. Text is compared through the static versionText,
 * layout through exact bounds at two sizes, and drawing by rendering to an image and looking for
 * expected colours inside each part's area. The close callback is tested by letting the window go
 * out of scope, because the destructor is what runs it.
 */
#include "UI/AboutWindow.h"
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Cropping first ties a match to one part of the window, so the same colour elsewhere cannot
// satisfy the check.
bool regionContainsStroke (const Image& image, Rectangle<int> area, Colour colour)
{
    return uitest::containsStroke (image.getClippedImage (area), colour, 12, 200);
}
} // namespace

TEST (AboutWindow, VersionLineCarriesTheVersionAndTheBuildDayWithoutLeadingZero)
{
    const Time buildTime (2026, 9, 29, 14, 5); // months count from 0: October
    EXPECT_EQ (AboutWindow::versionText (buildTime), "Version 1.3.00    Build date: 29 Oct 2026");
    // Month 0 is January, and the one-digit day would show up a padded "03".
    EXPECT_EQ (AboutWindow::versionText (Time (2027, 0, 3, 0, 0)), "Version 1.3.00    Build date: 3 Jan 2027");

    uitest::ScopedDefaultLookAndFeel scoped;
    AboutWindow about;
    EXPECT_EQ (about.versionLabel.getName(), "version");
    EXPECT_EQ (about.versionLabel.getText(), AboutWindow::versionText (Time::getCompilationDate()));
}

TEST (AboutWindow, StacksLogoVersionAndNoticesAtTheDialogSizeAndClipsWhenShort)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    AboutWindow about;
    about.setSize (450, 360);
    // The parts stack from the top: the logo ends at 226, the version line runs from 236 to 260,
    // and the notices follow at 285 and 301, 16 px each.
    EXPECT_EQ (about.logo.getBounds(), Rectangle<int> (0, 0, 450, 226));
    EXPECT_EQ (about.versionLabel.getBounds(), Rectangle<int> (0, 236, 450, 24));
    EXPECT_EQ (about.noticeLabels[0].getBounds(), Rectangle<int> (0, 285, 450, 16));
    EXPECT_EQ (about.noticeLabels[1].getBounds(), Rectangle<int> (0, 301, 450, 16));

    // At 240 px high, the version line at 236 keeps the 4 px that are left, and both notices
    // collapse to zero height at the bottom edge instead of running past it.
    about.setSize (300, 240);
    EXPECT_EQ (about.logo.getBounds(), Rectangle<int> (0, 0, 300, 226));
    EXPECT_EQ (about.versionLabel.getBounds(), Rectangle<int> (0, 236, 300, 4));
    EXPECT_EQ (about.noticeLabels[0].getBounds(), Rectangle<int> (0, 240, 300, 0));
    EXPECT_EQ (about.noticeLabels[1].getBounds(), Rectangle<int> (0, 240, 300, 0));
}

TEST (AboutWindow, DrawsTheLogoAndTheTextsOnThePanelBackground)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto panel = scoped.laf.findColour (CorvelLookAndFeel::panelBackgroundColourId);
    const auto text = scoped.laf.findColour (CorvelLookAndFeel::menuTextColourId);

    const auto logoImage = AboutWindow::createLogo();
    EXPECT_EQ (logoImage.getWidth(), 455);
    EXPECT_EQ (logoImage.getHeight(), 226);
    EXPECT_TRUE (uitest::samePixels (logoImage, AboutWindow::createLogo()));

    AboutWindow about;
    for (auto* label : { &about.versionLabel, &about.noticeLabels[0], &about.noticeLabels[1] })
    {
        EXPECT_EQ (label->findColour (Label::textColourId), text);
        EXPECT_TRUE (label->getJustificationType() == Justification::centred);
        EXPECT_TRUE (label->getText().isNotEmpty());
    }

    const auto image = uitest::renderComponent (about, 450, 360);
    uitest::maybeWritePng (image, "about-window");

    EXPECT_TRUE (uitest::near (image.getPixelAt (225, 230), panel, 1)); // gap under the logo
    // Row 350 lies below the second notice, which ends at 317, so just the background may show
    // there.
    EXPECT_TRUE (uitest::near (image.getPixelAt (5, 350), panel, 1));
    EXPECT_TRUE (regionContainsStroke (image, about.logo.getBounds(), Colour (0xffceaf5a))); // the note bars
    EXPECT_TRUE (regionContainsStroke (image, about.logo.getBounds().withWidth (200), Colour (0xffe7e9e8))); // the wave
    // The bars' colour must be missing from the left 200 px, where the wave is, which pins down
    // the order of the two parts and not merely their presence.
    EXPECT_FALSE (regionContainsStroke (image, about.logo.getBounds().withWidth (200), Colour (0xffceaf5a)));
    EXPECT_TRUE (regionContainsStroke (image, about.versionLabel.getBounds(), text));
    EXPECT_TRUE (regionContainsStroke (image, about.noticeLabels[0].getBounds(), text));
    EXPECT_TRUE (regionContainsStroke (image, about.noticeLabels[1].getBounds(), text));
}

TEST (AboutWindow, DestructorCallsOnCloseOnce)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    // Declared outside the inner scope so that the count outlives the window whose destructor
    // raises it.
    int closed = 0;
    {
        AboutWindow about;
        about.onClose = [&closed] { ++closed; };
    }
    EXPECT_EQ (closed, 1);
    {
        AboutWindow withoutHandler; // no handler: nothing to call
    }
    EXPECT_EQ (closed, 1);
}
