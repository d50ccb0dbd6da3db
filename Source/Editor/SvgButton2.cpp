/*
 * Draws icon buttons from embedded SVG data. The constructor parses and recolours the icon once,
 * resized fits it to the button through its transform, and paintButton puts it over the look and
 * feel's background. The subclasses choose an icon and, for the two playback toggles, a colour.
 */
#include "Editor/SvgButton2.h"

#include "UI/AssetHelpers.h"
#include "UI/CorvelLookAndFeel.h"

#include <CorvelTrackIconData.h>

namespace
{
constexpr int iconInset = 3;
constexpr float downOpacity = 0.6f, highlightedOpacity = 0.8f;
/** Toggled track buttons show the playing green instead of the accent. */
constexpr juce::uint32 playingColour = 0xff0c6e1e;
} // namespace

SvgButton2::SvgButton2 (const juce::String& name, const char* svgData, int svgDataSize) : juce::Button (name)
{
    if (svgData != nullptr && svgDataSize > 0)
    {
        const auto svgText = juce::String::fromUTF8 (svgData, svgDataSize);
        if (auto xml = juce::parseXML (svgText))
            drawable = juce::Drawable::createFromSVG (*xml);
    }

    if (drawable != nullptr)
    {
        // The button has no parent yet, so this colour comes from the default look and feel.
        AssetHelpers::ApplyColour (*drawable, getLookAndFeel().findColour (CorvelLookAndFeel::iconColourId));
    }

    resized();
}

SvgButton2::~SvgButton2() = default;

void SvgButton2::resized()
{
    // The icon keeps its proportions: a 24 x 20 button leaves it an area of 18 x 14.
    if (drawable != nullptr)
        drawable->setTransformToFit (getLocalBounds().reduced (iconInset).toFloat(), juce::RectanglePlacement::centred);
}

void SvgButton2::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonOnColourId), highlighted, down);

    // The position is 0, 0 because the transform set in resized already places the icon. A pressed
    // button is also highlighted, so down is tested first.
    if (drawable != nullptr)
        drawable->drawAt (g, 0.0f, 0.0f, down ? downOpacity : (highlighted ? highlightedOpacity : 1.0f));
}

//==============================================================================
SoloButton::SoloButton() : SvgButton2 ("audio", CorvelTrackIconData::track_audio_svg, CorvelTrackIconData::track_audio_svgSize)
{
    setClickingTogglesState (true);
    // Set on this button alone, so other users of the accent colour keep theirs.
    setColour (CorvelLookAndFeel::accentColourId, juce::Colour (playingColour));
}

MidiPlayButton::MidiPlayButton() : SvgButton2 ("mixer", CorvelTrackIconData::track_midi_svg, CorvelTrackIconData::track_midi_svgSize)
{
    setClickingTogglesState (true);
    setColour (CorvelLookAndFeel::accentColourId, juce::Colour (playingColour));
}

PitchTrackMixControlsButton::PitchTrackMixControlsButton (PitchModel& model, std::function<juce::String()> id)
    : SvgButton2 ("mixer", CorvelTrackIconData::track_mix_svg, CorvelTrackIconData::track_mix_svgSize),
      pitchModel (model), trackId (std::move (id))
{
}
