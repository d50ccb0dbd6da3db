#pragma once

#include "Editor/TrackHeader.h"
#include "Model/PitchModel.h"
#include "NoteEditor/PianoVertical.h"
#include "UI/MixControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class NoteEditor;

/**
    The header cell beside the note editor: MIDI drag and Save MIDI of the edited track's notes, the drum
    mapping and compact-drums buttons of drum tracks, the sensitivity knob that sets the track's note-start
    threshold, the zoom and scroll help and the piano keyboard lined up with the editor's rows. Its title is
    "Notes". Message thread only.
*/
class NoteEditorHeader : public TrackHeader,
                         public PitchModel::Listener
{
public:
    NoteEditorHeader (NoteEditor* editor, PitchModel& model, juce::MidiKeyboardState& keyboardState);
    ~NoteEditorHeader() override;

    /** Follows a new edited track: drum controls, knob range, value and default, enabled controls. */
    void SetTrack (const juce::String& trackKey);
    /** Shows the drum buttons exactly on a drum track and lays the header out again. */
    void UpdateDrumControls();
    void UpdateSensitivityRange (const juce::String& algorithmName);

    /** Asks for a file and writes the track's notes there. */
    void SaveMidi();
    void SaveMidiToChosenFile (const juce::FileChooser& chooser);
    /** Writes the notes to a fresh temporary file for a drag; its path, or empty after telling the user. */
    juce::String ExportMidiToTempFile();

    /** The zoom and scroll help of the information button. */
    juce::AttributedString HelpText() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void layerVisibilityChanged (const juce::String& track, int kind, bool visible) override;
    void pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm) override;
    void analysisParameterChanged (const juce::String& track, int kind, int id, float value,
                                   const juce::String& text) override;
    void profileChanged (const juce::String& track, const ModelSettings* row) override;

    PianoVertical& getPiano() noexcept { return piano; }
    RotaryKnob& getKnob() noexcept { return *knob; }
    MidiDragSourceControl& getDragSource() noexcept { return dragSource; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getMappingButton() noexcept { return mappingButton; }
    juce::TextButton& getCompactButton() noexcept { return compactButton; }
    InfoButton& getHelpButton() noexcept { return helpButton; }
    juce::Label& getSectionLabel() noexcept { return sectionLabel; }
    juce::Label& getKnobCaption() noexcept { return knobCaption; }
    int getSeparatorY() const noexcept { return separatorY; }
    const juce::String& getTrackKey() const noexcept { return trackKey; }

    static constexpr int pianoWidth = 40;

private:
    void setKnobDefault (double value);
    void setExportEnabled (bool enabled);

    NoteEditor* editor;
    PitchModel& pitchModel;
    std::unique_ptr<juce::FileChooser> saveChooser;
    juce::Label sectionLabel { "Export", "EXPORT" };
    int separatorY = 0;
    InfoButton helpButton;
    MidiDragSourceControl dragSource;
    juce::TextButton saveButton { "Save MIDI" };
    juce::TextButton mappingButton { "Mapping..." };
    std::unique_ptr<juce::Component> mappingDialog;
    juce::TextButton compactButton { "Compact drums" };
    std::unique_ptr<RotaryKnob> knob;
    juce::Label knobCaption { {}, "Sensitivity" };
    PianoVertical piano;
    juce::String trackKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteEditorHeader)
};
