/*
 * Shows the logo, the version line and two notice lines, stacked from the top. The logo is drawn
 * by code into an image once, in the constructor, and the image component displays it from then
 * on. Destroying the window is what reports its closing, through onClose.
 */
#include "UI/AboutWindow.h"
#include "Core/PluginVersion.h"
#include "UI/CorvelLookAndFeel.h"

namespace
{
// Paired by index with noticeLabels: the constructor loops over the labels, so there must be at
// least as many texts as labels.
const char* const noticeTexts[] = {
    "Corvel turns recorded audio into editable notes.",
    "Copyright 2026 Halvorix.",
};

/** Logo artwork: a waveform on the left that settles into piano-roll note bars on the right. */
void drawLogo (juce::Graphics& g, float w, float h)
{
    const juce::Colour ink (0xffe7e9e8), accent (0xffceaf5a), shade (0xff3d4246);

    // Rounded badge with a soft vertical gradient.
    const auto badge = juce::Rectangle<float> (0.0f, 0.0f, w, h).reduced (6.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2e32), 0.0f, badge.getY(), juce::Colour (0xff1c1f22),
                                             0.0f, badge.getBottom(), false));
    g.fillRoundedRectangle (badge, 22.0f);
    g.setColour (shade);
    // The stroke is centred on the badge's edge and reaches 1 pixel beyond it, which the 6 pixel
    // inset keeps inside the image.
    g.drawRoundedRectangle (badge, 22.0f, 2.0f);

    const float midY = h * 0.5f;
    const float waveEnd = w * 0.46f;

    // Waveform: a decaying sine that fades out towards the notes.
    juce::Path wave;
    const float x0 = badge.getX() + 24.0f;
    // Below a width of about 65 the start (30) lies past waveEnd, so the loop does not run and the
    // path stays empty.
    for (float x = x0; x <= waveEnd; x += 1.0f)
    {
        const float t = (x - x0) / (waveEnd - x0);
        // Falls from 0.30 h at t = 0 to 0.30 x 0.25 = 0.075 h at t = 1, so the wave shrinks but
        // never goes flat.
        const float amp = h * 0.30f * (1.0f - 0.75f * t);
        // With 5.5 turns the sine is zero at both t = 0 and t = 1, so the line starts on the
        // middle and ends within a step of it, level with the chevron's tip.
        const float y = midY - amp * std::sin (t * juce::MathConstants<float>::twoPi * 5.5f);
        // The exact comparison holds on the first pass, as x is a copy of x0, and on no later one.
        if (x == x0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }
    g.setColour (ink);
    g.strokePath (wave, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Arrow-like chevron between the two halves.
    juce::Path chevron;
    chevron.startNewSubPath (waveEnd + 14.0f, midY - 16.0f);
    chevron.lineTo (waveEnd + 30.0f, midY);
    chevron.lineTo (waveEnd + 14.0f, midY + 16.0f);
    g.setColour (accent);
    g.strokePath (chevron, juce::PathStrokeType (4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

    // Note bars on faint row lines.
    const float gridX = waveEnd + 48.0f, gridRight = badge.getRight() - 24.0f;
    // Five rows above the middle and five below: the line of row 5 falls on midY.
    const float rowH = 14.0f, gridTop = midY - rowH * 5.0f;
    g.setColour (shade);
    for (int row = 0; row <= 10; ++row)
        g.fillRect (gridX, gridTop + (float) row * rowH, gridRight - gridX, 1.0f);

    // start and length are fractions of the grid's width; row counts down from the top line.
    struct Bar { float start, length; int row; };
    const Bar bars[] = { { 0.00f, 0.22f, 6 }, { 0.24f, 0.14f, 4 }, { 0.40f, 0.26f, 2 },
                         { 0.68f, 0.12f, 5 }, { 0.82f, 0.18f, 3 } };
    const float span = gridRight - gridX;
    for (const auto& b : bars)
    {
        // The bar covers pixels 2 to 13 of its 14 pixel row, one pixel clear of the lines above
        // and below. The 3 pixels off its length keep neighbours apart, and the last bar (0.82 +
        // 0.18 = 1) ends 3 short of the grid's edge.
        const juce::Rectangle<float> r (gridX + b.start * span, gridTop + (float) b.row * rowH + 2.0f,
                                        b.length * span - 3.0f, rowH - 3.0f);
        g.setColour (accent);
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (accent.brighter (0.4f));
        g.fillRect (r.withWidth (3.0f));
    }
}
} // namespace

juce::Image AboutWindow::createLogo()
{
    // Cleared to transparent, so the window's background shows around the badge's rounded corners.
    juce::Image image (juce::Image::ARGB, logoWidth, logoHeight, true);
    juce::Graphics g (image);
    drawLogo (g, (float) logoWidth, (float) logoHeight);
    return image;
}

juce::String AboutWindow::versionText (juce::Time buildTime)
{
    return juce::String ("Version ") + corvel::pluginVersion + "    Build date: " + juce::String (buildTime.getDayOfMonth())
           + " " + buildTime.getMonthName (true) + " " + juce::String (buildTime.getYear());
}

AboutWindow::AboutWindow()
{
    logo.setImage (createLogo(), juce::RectanglePlacement::centred);
    versionLabel.setText (versionText (juce::Time::getCompilationDate()), juce::dontSendNotification);
    for (size_t i = 0; i < std::size (noticeLabels); ++i)
        noticeLabels[i].setText (noticeTexts[i], juce::dontSendNotification);

    // Read once and stored in the labels, whereas paint looks the background colour up at each
    // repaint.
    const auto textColour = getLookAndFeel().findColour (CorvelLookAndFeel::menuTextColourId);
    for (auto* label : { &versionLabel, &noticeLabels[0], &noticeLabels[1] })
    {
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, textColour);
    }

    // The list's type is spelled out because the pointers differ in type and none could be
    // deduced.
    for (auto* child : std::initializer_list<juce::Component*> { &logo, &versionLabel, &noticeLabels[0], &noticeLabels[1] })
        addAndMakeVisible (child);
}

AboutWindow::~AboutWindow()
{
    // Runs while the child components still exist. The callback must not delete the window, whose
    // destruction has already begun.
    if (onClose)
        onClose();
}

void AboutWindow::paint (juce::Graphics& g)
{
    g.fillAll (findColour (CorvelLookAndFeel::panelBackgroundColourId));
}

void AboutWindow::resized()
{
    auto area = getLocalBounds();
    // Cuts a strip off the top of what is left; in a window too short, the lower rows shrink to
    // zero height.
    const auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    logo.setBounds (take (logoHeight));
    // A strip taken and not used is a gap. With both gaps, the rows below the logo need 10 + 24 +
    // 25 + 16 + 16 = 91 pixels.
    take (10);
    versionLabel.setBounds (take (24));
    take (25);
    noticeLabels[0].setBounds (take (16));
    noticeLabels[1].setBounds (take (16));
}
