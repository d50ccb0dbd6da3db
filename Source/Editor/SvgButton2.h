#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PitchModel;

/**
    A button drawn from an SVG document compiled into the plug-in, its icon recoloured to the look and
    feel's icon colour. A document that does not parse leaves only the background. Message thread only.
*/
class SvgButton2 : public juce::Button
{
public:
    SvgButton2 (const juce::String& name, const char* svgData, int svgDataSize);
    ~SvgButton2() override;

    /** The parsed icon, null when the document did not parse. */
    juce::Drawable* getDrawable() const noexcept { return drawable.get(); }

    void resized() override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    std::unique_ptr<juce::Drawable> drawable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvgButton2)
};

/** Toggles the track's audio playback: a loudspeaker. */
class SoloButton final : public SvgButton2
{
public:
    SoloButton();
};

/** Toggles the track's MIDI playback: piano keys. */
class MidiPlayButton final : public SvgButton2
{
public:
    MidiPlayButton();
};

/** Opens the track's audio and MIDI mix controls: mix sliders. */
class PitchTrackMixControlsButton final : public SvgButton2
{
public:
    /** trackId returns the id of the track the button belongs to. */
    PitchTrackMixControlsButton (PitchModel& model, std::function<juce::String()> trackId);

    PitchModel& getPitchModel() const noexcept { return pitchModel; }
    juce::String getTrackId() const { return trackId ? trackId() : juce::String(); }

private:
    PitchModel& pitchModel;
    std::function<juce::String()> trackId;
};
