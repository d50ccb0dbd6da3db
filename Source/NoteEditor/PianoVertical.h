#pragma once

#include "Model/PitchModel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

class NoteEditor;

/**
    The key column beside the note editor: one row per editor row, naming the piano keys or the drum rows.
    A click auditions the row's note, Shift+click selects the row's notes. Message thread only.
*/
class PianoVertical : public juce::Component,
                      public juce::SettableTooltipClient,
                      public PitchModel::Listener
{
public:
    PianoVertical (NoteEditor* editor, PitchModel& model, juce::MidiKeyboardState& keyboardState);
    ~PianoVertical() override;

    static constexpr int noSoundingNote = -99;
    static constexpr juce::uint32 textColour = 0xff555555;
    static constexpr juce::uint32 drumClassTextColour = 0xff24282a;
    static constexpr juce::uint32 drumOtherTextColour = 0xff6b706e;
    static constexpr juce::uint32 drumRowLineColour = 0xffd2d5d4;
    static constexpr juce::uint32 pianoRowLineColour = 0xff808080;
    static constexpr int markerSize = 10;

    void SetFlatSpelling (bool flat);
    /** Marks the height of the mouse over the note editor; repaints the old and new marker squares. */
    void SetMarkerY (int y);
    int GetMarkerY() const noexcept { return markerY; }
    int GetSoundingNote() const noexcept { return soundingNote; }
    int GetSoundingChannel() const noexcept { return soundingChannel; }

    /** The label of a row's pitch on a drum track ("Kick", "High tom" in the compact view). */
    juce::String DrumRowLabel (int pitch) const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    void layerVisibilityChanged (const juce::String&, int, bool) override { repaint(); }
    void pitchAlgorithmChanged (const juce::String&, const juce::String&) override { repaint(); }
    void profileChanged (const juce::String&, const ModelSettings*) override { repaint(); }

private:
    void stopSoundingNote();

    juce::MidiKeyboardState& keyboardState;
    PitchModel& pitchModel;
    NoteEditor* editor = nullptr;
    int soundingNote = noSoundingNote;
    int soundingChannel = 1;
    bool flatSpelling = false;
    int markerY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoVertical)
};
