#pragma once

#include "Editor/SvgButton2.h"
#include "Model/PitchModel.h"
#include "Platform/Ara/AraGlue.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The header of a track row: the track's name and six buttons that switch its audio and MIDI playback, open
    its mix controls and show or hide its spectrogram, notes and MIDI layers. The buttons always show the
    pitch model's state: every change reaches them through the model's listener calls. Message thread only.
*/
class AudioTrackHeader : public juce::Component,
                         public PitchModel::Listener
{
public:
    AudioTrackHeader (PitchModel& model, const juce::String& trackId, juce::Colour colour);
    ~AudioTrackHeader() override;

    virtual juce::String getTrackName();
    virtual juce::String getTrackId();
    virtual juce::Colour getTrackColour();

    /** The track id without any "|": the key of the track's group. */
    juce::String getTrackKey();

    /** Sets the name label's text and tooltip. */
    void setTitle (const juce::String& text);

    /** Reads every button's state from the track's group (all off when the model lacks it). */
    void updateFromModel();

    /** Opens the track's mix controls in a pop-up at the mix button; false (nothing opens) when the track has no
        group. */
    bool showMixControls();

    juce::Label& getNameLabel() noexcept { return nameLabel; }
    SoloButton& getSoloButton() noexcept { return soloButton; }
    MidiPlayButton& getMidiPlayButton() noexcept { return midiPlayButton; }
    PitchTrackMixControlsButton& getMixButton() noexcept { return mixButton; }
    juce::TextButton& getSpecButton() noexcept { return specButton; }
    juce::TextButton& getPitchButton() noexcept { return pitchButton; }
    juce::TextButton& getMidiButton() noexcept { return midiButton; }

    void resized() override;
    void paint (juce::Graphics& g) override;

    // PitchModel::Listener
    void groupAdded (const juce::String& track, const juce::String& displayName, juce::Colour, bool, bool, bool,
                     const juce::String&, const juce::String&, bool, bool, float, float, float, float) override;
    void layerVisibilityChanged (const juce::String& track, int kind, bool visible) override;
    void pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm) override;
    void playAudioChanged (const juce::String& track, bool state) override;
    void playMidiChanged (const juce::String& track, bool state) override;

protected:
    PitchModel& pitchModel;
    juce::Label nameLabel;
    SoloButton soloButton;
    MidiPlayButton midiPlayButton;
    PitchTrackMixControlsButton mixButton;
    juce::TextButton specButton { "Spec" }, pitchButton { "Pitch" }, midiButton { "Midi" };
    juce::String trackId;
    juce::Colour colour;

private:
    int groupIndex();
    void showLayer (int kind, juce::Button& button);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioTrackHeader)
};

/** The header of a host region sequence: its name, identity and colour come from the sequence. */
class AudioTrackHeaderAra final : public AudioTrackHeader,
                                  public araglue::ARARegionSequenceListener
{
public:
    AudioTrackHeaderAra (PitchModel& model, araglue::ARARegionSequence& sequence);
    ~AudioTrackHeaderAra() override;

    juce::String getTrackName() override;
    juce::String getTrackId() override;
    juce::Colour getTrackColour() override;

    araglue::ARARegionSequence& getRegionSequence() const noexcept { return regionSequence; }

    void willUpdateRegionSequenceProperties (araglue::ARARegionSequence* sequence,
                                             const araglue::RegionSequenceProperties* properties) override;

    /** Fallback colour of a sequence without a host colour. */
    static constexpr juce::uint32 noColour = 0xffd3d3d3;

private:
    araglue::ARARegionSequence& regionSequence;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioTrackHeaderAra)
};
