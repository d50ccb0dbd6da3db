#pragma once

#include "Model/PitchModel.h"
#include "UI/MixControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The drop-down panel of a track header's mix button: pan and volume of the track's recorded audio and of
    its MIDI rendering, written straight into the track's group. Values are read once, when it is made.
    Message thread only.
*/
class PitchTrackMixControls : public juce::PopupMenu::CustomComponent  // reference counted for the menu
{
public:
    PitchTrackMixControls (PitchModel& model, int groupIndex);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    VolumeFader& getAudioVolume() noexcept { return audioVolume; }
    PanSlider& getAudioPan() noexcept { return audioPan; }
    VolumeFader& getMidiVolume() noexcept { return midiVolume; }
    PanSlider& getMidiPan() noexcept { return midiPan; }
    juce::Rectangle<int> getAudioColumn() const noexcept { return audioColumn; }
    juce::Rectangle<int> getMidiColumn() const noexcept { return midiColumn; }

    static constexpr int idealWidth = 150, idealHeight = 180;

private:
    void layOutColumn (juce::Rectangle<int> column, PanSlider& pan, VolumeFader& volume);
    void drawColumn (juce::Graphics& g, juce::Rectangle<int> column, const juce::String& title);

    juce::Rectangle<int> audioColumn, midiColumn;
    PitchModel& pitchModel;
    int group;
    VolumeFader audioVolume;
    PanSlider audioPan;
    VolumeFader midiVolume;
    PanSlider midiPan;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchTrackMixControls)
};
