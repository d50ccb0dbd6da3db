/*
 * Builds and lays out the control column beside the piano keys: MIDI export by drag or save, a
 * detection sensitivity knob, a help button and two buttons shown only for drum tracks. SetTrack
 * points the header at a track and loads the knob's range, value and reset value from the pitch
 * model. From then on user turns of the knob go to the model, while model changes come back
 * through the listener methods, which set the knob silently so that the two do not echo each
 * other. Export itself is done by the editor; the header picks the file and reports failures.
 */
#include "NoteEditor/NoteEditorHeader.h"

#include "Core/Identifiers.h"
#include "DrumMidi/MappingEditorComponent.h"
#include "DrumMidi/MappingStore.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/ColourShades.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/KeyboardFocus.h"
#include "UI/StyleNames.h"

namespace
{
// JUCE measures these clockwise from twelve o'clock, so the knob sweeps 270 degrees from lower
// left (225) to lower right (495, the same as 135).
constexpr double knobStart = 3.9269907, knobEnd = 8.6393795;   // 5 pi / 4 to 11 pi / 4
constexpr double pitchedLow = 0.1, pitchedHigh = 0.95, knobStep = 0.001, startValue = 0.3;
constexpr int margin = 8, rowHeight = 20, buttonHeight = 26, helpSize = 16, helpCell = 18;
constexpr int mappingGap = 20, knobGap = 12, captionHeight = 18, compactHeight = 34;
constexpr int titleTop = 2, titleHeight = 18, bandGap = 2;
// Must stay a uint8: withAlpha reads it as 153 of 255, about 0.6 opacity, whereas its float
// overload expects 0 to 1.
constexpr juce::uint8 separatorAlpha = 153;
constexpr float accentLift = 0.7407407f;

const char* const pitchedTooltip =
    "Controls the sensitivity (or probability) for detecting a midi note (higher values produce fewer results).";
const char* const drumTooltip =
    "Adjusts the per-drum detection thresholds (0.5 uses calibrated thresholds; higher values produce fewer results).";

// One marker is stored as the component's name, replacing any name it had; the other is a
// property.
void markSecondary (juce::Component& c)
{
    c.setName (StyleNames::keepCaseMarker);
    c.getProperties().set (StyleNames::secondaryAction, true);
}
} // namespace

NoteEditorHeader::NoteEditorHeader (NoteEditor* ed, PitchModel& model, juce::MidiKeyboardState& keyboardState)
    : TrackHeader ("Notes", ed), editor (ed), pitchModel (model), piano (ed, model, keyboardState)
{
    // Both texts start in line with the controls below them.
    title.setBorderSize ({ 1, 0, 1, 0 });
    sectionLabel.setBorderSize ({ 1, 0, 1, 0 });
    sectionLabel.setFont (juce::Font (11.0f));
    sectionLabel.setColour (juce::Label::textColourId,
                            getLookAndFeel().findColour (CorvelLookAndFeel::secondaryTextColourId));

    dragSource.setTooltip ("Drag from here into DAW to import midi into DAW.");
    // An empty string from here means no file could be written.
    dragSource.getFileToDrag = [this] { return ExportMidiToTempFile(); };
    saveButton.setTooltip ("Save midi to a midi file.");
    saveButton.onClick = [this] { SaveMidi(); };
    mappingButton.setTooltip ("Select or edit the drum mapping used for Save MIDI and drag export.");
    compactButton.setTooltip ("Show nine drum rows. Turn off to show all MIDI rows, including any other drum notes.");
    // JUCE flips the toggle before onClick runs, so the handler below reads the new state and
    // passes it straight to the editor.
    compactButton.setClickingTogglesState (true);
    for (auto* b : { &saveButton, &mappingButton, &compactButton })
        markSecondary (*b);
    // The closing callback holds a SafePointer, which turns null if the editor is deleted while
    // the dialog is open; a plain pointer would dangle.
    mappingButton.onClick = [this]
    {
        if (auto* holder = DrumMidi::DefaultMappingStore::getInstance(); holder != nullptr && editor != nullptr)
            DrumMidi::openMappingDialog (mappingDialog, holder->store, DrumMidi::SettingsFor (editor->getSettings()), *this,
                                         [safeEditor = juce::Component::SafePointer<NoteEditor> (editor)]
                                         { KeyboardFocus::giveBack (safeEditor.getComponent()); });
    };
    compactButton.onClick = [this]
    {
        if (editor != nullptr)
            editor->SetCompactDrumRows (compactButton.getToggleState());
    };

    knob = std::make_unique<RotaryKnob> (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
    knob->setRotaryParameters ((float) knobStart, (float) knobEnd, true);
    knob->setRange (pitchedLow, pitchedHigh, knobStep);
    knob->setValue (startValue, juce::dontSendNotification);
    // An Alt-click resets the knob just as a double-click does.
    knob->setDoubleClickReturnValue (true, startValue, juce::ModifierKeys::altModifier);
    knob->setPopupDisplayEnabled (false, false, nullptr, 2000);
    knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 22);
    knob->setNumDecimalPlacesToDisplay (3);
    knob->getProperties().set (StyleNames::sensitivityReadout, true);
    knob->setTooltip (pitchedTooltip);
    // Reached by user changes only, because the setValue calls in this class pass
    // dontSendNotification. The group index is looked up on each change from the track key, and a
    // key without a group is ignored.
    knob->onValueChange = [this]
    {
        const int group = pitchModel.IndexOfGroup (trackKey);
        if (group >= 0)
            pitchModel.SetNoteStart (group, (float) knob->getValue(), true);
    };

    knobCaption.setFont (juce::Font ("Arial", 13.0f, juce::Font::plain));
    knobCaption.setJustificationType (juce::Justification::centred);

    helpButton.getAttributedText = [this] { return HelpText(); };

    // The order is also the stacking order: knobCaption comes after the knob because its bounds
    // lie over the knob's.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &sectionLabel, &helpButton, &dragSource,
                                                                        &saveButton, knob.get(), &knobCaption, &piano })
        addAndMakeVisible (c);
    // These two start hidden; UpdateDrumControls shows them for drum tracks.
    addChildComponent (mappingButton);
    addChildComponent (compactButton);
    // Registered last, since the listener methods use the knob without a null check.
    pitchModel.addListener (this);
}

NoteEditorHeader::~NoteEditorHeader()
{
    // Unregistering comes first so that no model change arrives during teardown. The dialog and
    // the chooser go next, while the members their callbacks may use still exist.
    pitchModel.removeListener (this);
    mappingDialog.reset();
    saveChooser.reset();
}

//==============================================================================
void NoteEditorHeader::SetTrack (const juce::String& key)
{
    trackKey = key;
    // Runs before the group check, so the drum buttons follow the new track even if the model does
    // not know its key.
    UpdateDrumControls();

    const int group = pitchModel.IndexOfGroup (key);
    if (group < 0)
        return;

    // The range has to be set before the value, because the slider clamps to its current range.
    // Coming from a pitched track, a drum value of 0.97 would otherwise be cut to 0.95.
    UpdateSensitivityRange (pitchModel.GetGroupString (group, IDs::PitchAlgoName));
    knob->setValue (pitchModel.GetGroupFloat (group, IDs::NoteStart), juce::dontSendNotification);
    // Refines the reset value that UpdateSensitivityRange took from the algorithm: a pitched track
    // whose profile has model settings uses that profile's own threshold. Without such settings
    // the algorithm's default stays.
    if (pitchModel.IsDrumGroup (group))
        setKnobDefault (PitchModel::DefaultNoteStartFor (juce::String ("drums")));
    else if (const auto* row = pitchModel.GetModelSettings (pitchModel.GetGroupString (group, IDs::Profile).toStdString()))
        setKnobDefault (row->noteThreshold);

    // Feeds the current visibility through the listener method, so that the export controls and
    // knob match it from the start rather than from the next change.
    layerVisibilityChanged (pitchModel.GetGroupName (group), 2, pitchModel.GetShowMidi (group));
}

// Drums use the full 0 to 1 scale, other algorithms 0.1 to 0.95. If the current value falls
// outside the new range the slider clamps it, so callers set the value afterwards.
void NoteEditorHeader::UpdateSensitivityRange (const juce::String& algorithmName)
{
    if (PitchModel::IsDrums (algorithmName))
    {
        knob->setRange (0.0, 1.0, knobStep);
        knob->setTooltip (drumTooltip);
    }
    else
    {
        knob->setRange (pitchedLow, pitchedHigh, knobStep);
        knob->setTooltip (pitchedTooltip);
    }
    setKnobDefault (PitchModel::DefaultNoteStartFor (algorithmName));
}

void NoteEditorHeader::setKnobDefault (double value)
{
    knob->setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

void NoteEditorHeader::UpdateDrumControls()
{
    const bool drums = editor != nullptr && editor->IsDrumTrack();
    mappingButton.setVisible (drums);
    compactButton.setVisible (drums);
    // Ticked only if compact rows are switched on and the track is a drum track. It is set
    // silently so that the click handler does not send the state back to the editor.
    compactButton.setToggleState (editor != nullptr && editor->GetCompactDrumRows() && drums, juce::dontSendNotification);
    // Called by hand because showing or hiding a child does not lay out its parent, and resized()
    // moves the knob according to whether mappingButton is visible.
    resized();
    repaint();
    piano.repaint();
}

// Called with the MIDI layer's visibility: while the notes are hidden they can be neither exported
// nor re-thresholded from here.
void NoteEditorHeader::setExportEnabled (bool enabled)
{
    dragSource.setEnabled (enabled);
    saveButton.setEnabled (enabled);
    knob->setEnabled (enabled);
}

//==============================================================================
void NoteEditorHeader::SaveMidi()
{
    if (editor == nullptr)
        return;
    // Kept in a member because the chooser has to outlive this call: launchAsync returns at once
    // and the callback comes later.
    saveChooser = std::make_unique<juce::FileChooser> ("Select file to save midi to", editor->GetDefaultMidiFile(),
                                                       "*.mid;*.midi", true);
    saveChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  // Focus goes back to the editor whether the user chose a file or
                                  // cancelled.
                                  KeyboardFocus::giveBack (editor);
                                  SaveMidiToChosenFile (chooser);
                              });
}

void NoteEditorHeader::SaveMidiToChosenFile (const juce::FileChooser& chooser)
{
    // A cancelled dialog gives an empty File, whose name is empty, so nothing is written.
    const auto file = chooser.getResult();
    if (editor == nullptr || file.getFileName().isEmpty())
        return;
    // Stored before the export, so the chosen folder is remembered even if writing fails.
    editor->getSettings().SetDocumentsFolder (file.getParentDirectory());
    const auto result = editor->ExportMidi (file);
    if (result.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Save MIDI Failed",
                                                result.getErrorMessage());
}

// Returns the full path of the written file. On failure it shows the message and returns an empty
// string, as it does silently with no editor.
juce::String NoteEditorHeader::ExportMidiToTempFile()
{
    if (editor == nullptr)
        return {};
    juce::File written;
    const auto result = editor->ExportMidiToTempFile (written);
    if (result.failed())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Midi Drag Failed",
                                                result.getErrorMessage());
        return {};
    }
    return written.getFullPathName();
}

//==============================================================================
juce::AttributedString NoteEditorHeader::HelpText() const
{
    const auto& lf = getLookAndFeel();
    const auto normal = lf.findColour (CorvelLookAndFeel::popupTextColourId);
    const auto accent = liftedTowardsWhite (lf.findColour (CorvelLookAndFeel::accentColourId), accentLift);
    const juce::Font plain (15.0f), bold (15.0f, juce::Font::bold);

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append ("Use the following methods to scroll and zoom the Viewer:\n", plain, normal);

    // Each gesture text but the last ends in its own line break, so the help ends without an empty
    // line.
    static const std::pair<const char*, const char*> rows[] = {
        { "Pan", "Ctrl + Shift + left-mouse-drag\n" },
        { "Scroll horizontally", "mouse-wheel\n" },
        { "Zoom", "use sliders near scrollbars\n" },
        { "Zoom horizontally (time)", "Shift + mouse-wheel; Shift + pinch\n" },
        { "Zoom vertically", "Ctrl + Shift + mouse-wheel; Ctrl + Shift + pinch\n" },
        { "Zoom horizontally and vertically", "pinch\n" },
        { "Zoom into a specific region", "Ctrl + Alt + mouse-drag rectangle\n" },
        { "Select MIDI row", "Shift + click a piano key\n" },
        { "Constrain time when dragging", "Ctrl/Command + drag notes" },
    };
    for (auto& [action, gesture] : rows)
    {
        text.append ("  + ", plain, normal);
        text.append (action, bold, accent);
        text.append (juce::String (": ") + gesture, plain, normal);
    }
    return text;
}

void NoteEditorHeader::paint (juce::Graphics& g)
{
    TrackHeader::paint (g);
    // The separator spans the control column with a margin at each end: with the piano at x = 150
    // it runs from 8 to 142. It is skipped when the column is too narrow to leave any length.
    const int right = piano.getX() - margin;
    if (separatorY >= 0 && right > margin)
    {
        g.setColour (findColour (CorvelLookAndFeel::outlineColourId).withAlpha (separatorAlpha));
        g.fillRect (margin, separatorY, right - margin, 1);
    }
}

void NoteEditorHeader::resized()
{
    auto rest = getLocalBounds();
    // The piano gets its strip first, or the full width if the header is narrower than that; the
    // controls share what remains.
    piano.setBounds (rest.removeFromRight (juce::jmin (getWidth(), pianoWidth)));
    const int a = rest.getWidth();
    auto inner = rest.reduced (margin);
    if (inner.getWidth() < 0 || inner.getHeight() < 0)
        inner = inner.withSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight()));
    const int c = juce::jmax (a - 2 * margin, 0);

    // The title row ("Notes" and the help button) and the section label under it share the top row and the
    // margins around it, so that the controls below keep their places.
    const int bandTop = juce::jmin (titleTop, inner.getY());
    // In a panel of normal height the controls now start at y = 36 (8 + 20 + 8). The band runs
    // from 2 to 34: 18 pixels for the title row and 14 for the section label.
    inner.removeFromTop (rowHeight + margin);
    juce::Rectangle<int> band (inner.getX(), bandTop, inner.getWidth(), juce::jmax (0, inner.getY() - bandGap - bandTop));
    auto titleRow = band.removeFromTop (titleHeight);
    helpButton.setBounds (titleRow.removeFromRight (helpCell).withSizeKeepingCentre (helpSize, helpSize));
    title.setBounds (titleRow);
    sectionLabel.setBounds (band);

    dragSource.setBounds (inner.removeFromTop (buttonHeight));
    inner.removeFromTop (6);
    saveButton.setBounds (inner.removeFromTop (buttonHeight));
    // When shown, this button pushes everything below it down by 46 pixels (20 + 26). That is why
    // UpdateDrumControls sets visibility before it calls resized().
    if (mappingButton.isVisible())
    {
        inner.removeFromTop (mappingGap);
        mappingButton.setBounds (inner.removeFromTop (buttonHeight));
    }

    // Lies in the middle of the gap, with knobGap above it and knobGap below.
    separatorY = inner.getY() + knobGap;
    const int m = juce::jmin (a, 80);
    inner.removeFromTop (knobGap);
    inner.removeFromTop (knobGap);
    // Centred in the column: at a width of 120, m is 80, x is 20 and the height is 114. The 34
    // pixels beyond the square hold the caption's lower part and the 22-pixel text box.
    const juce::Rectangle<int> knobArea (a / 2 - m / 2, inner.getY(), m, m + 34);
    knob->setBounds (knobArea);
    // Starts 6 pixels inside the square and ends at m + 12, which leaves exactly the text box's 22
    // pixels below it. Changing captionHeight or the text box height breaks that fit.
    knobCaption.setBounds (knobArea.getX(), knobArea.getY() + m - 6, m, captionHeight);
    if (knobCaption.getJustificationType() != juce::Justification::centred)
        knobCaption.setJustificationType (juce::Justification::centred);

    // Sits at the bottom of the column unless the knob reaches too far down. With the inner bottom
    // at 292 and the knob ending at 278, 258 loses to 286 and the button goes just below the knob.
    const int compactTop = juce::jmax (inner.getBottom() - compactHeight, knobArea.getBottom() + margin);
    compactButton.setBounds (margin, compactTop, c, compactHeight);
}

//==============================================================================
void NoteEditorHeader::layerVisibilityChanged (const juce::String& track, int kind, bool visible)
{
    // Only kind 2 matters here, the one SetTrack passes together with GetShowMidi.
    if (track == trackKey && kind == 2)
        setExportEnabled (visible);
}

void NoteEditorHeader::pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm)
{
    if (track != trackKey)
        return;
    // Range before value, as in SetTrack; the value is read back from the model since the slider
    // may have clamped its own.
    UpdateSensitivityRange (algorithm);
    const int group = pitchModel.IndexOfGroup (trackKey);
    if (group >= 0)
        knob->setValue (pitchModel.GetGroupFloat (group, IDs::NoteStart), juce::dontSendNotification);
}

void NoteEditorHeader::analysisParameterChanged (const juce::String& track, int kind, int id, float value,
                                                 const juce::String&)
{
    // Set silently, so a value that came from the model is not written back to it through
    // onValueChange.
    if (track == trackKey && kind == 2 && id == PitchModel::noteThresholdParameter)
        knob->setValue (value, juce::dontSendNotification);
}

void NoteEditorHeader::profileChanged (const juce::String&, const ModelSettings* row)
{
    // Moves only the reset value; the knob's position is left alone. A null row keeps the earlier
    // reset value.
    if (row != nullptr)
        setKnobDefault (row->noteThreshold);
}
