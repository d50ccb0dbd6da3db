#pragma once

#include "DrumMidi/MappingDialogWidgets.h"
#include "DrumMidi/MappingStore.h"
#include "DrumMidi/PresetNameWindow.h"

namespace DrumMidi
{
/** The content of the "Drum Mapping" dialog: the active mapping as an editable draft of nine destination notes,
    with choosing, creating, saving, reverting and importing presets through the store. Follows the store's change
    messages. Message thread only; failures show in the status line. */
class MappingEditorComponent : public juce::Component, public juce::ChangeListener
{
public:
    class NoteInput : public juce::Slider
    {
    public:
        std::function<void()> onTextEdited;
        void lookAndFeelChanged() override;
    };

    MappingEditorComponent (MappingStore& store, SelectionSettings settings);
    ~MappingEditorComponent() override;

    /** Close on behalf of the window's close button, Escape and Close: asks about unsaved edits first. */
    void RequestClose();

    std::function<void()> onClose;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Imports one chosen file (what the import chooser does with its result). */
    juce::Result importMappingFile (const juce::File& file);

    // What the view shows, for its owner and tests.
    const Mapping& getBaseline() const { return baseline; }
    const std::array<int, numDrumClasses>& getDraftNotes() const { return draftNotes; }
    bool isDirty() const;
    bool isBusy() const { return busy; }
    const juce::String& getStatusMessage() const { return statusMessage; }
    const std::vector<Mapping>& getPresets() const { return presets; }

    MappingDialogLabel activeMappingLabel, kindLabel, unsavedLabel, drumHeaderLabel, noteHeaderLabel, rangeLabel, messageLabel;
    juce::ComboBox presetBox;
    MappingDialogButton newButton { "New" }, importButton { "Import..." }, revertButton { "Revert" },
        editDetailsButton { "Edit details..." }, closeButton { "Close" }, saveButton { "Save Changes" };
    std::array<MappingDialogLabel, numDrumClasses> drumLabels, hintLabels;
    std::array<NoteInput, numDrumClasses> noteInputs;

    PresetNameWindow* getSavePopup() const { return savePopup.get(); }
    ScopedQuestion& getQuestion() { return messageBox; }

private:
    void updateStatus();
    void loadDraft (const Mapping& mapping);
    void rebuildPresetList();
    void setBusy (bool b);
    void setStatus (const juce::String& text, bool isWarning);
    void commitNoteEdits();
    juce::Result selectPreset (const std::string& id);
    void presetChosen();
    void afterDiscardConfirmation (std::function<void()> action);
    void showSavePopup (bool asNew);
    juce::Result saveDraft (const juce::String& name, const juce::String& description,
                            const MappingStore::SaveConflict* conflict, bool& asNew);
    juce::Result afterSave();
    void saveChanges();
    void revertToActive();
    void chooseImportFile();
    juce::Colour normalOutlineColour();

    MappingStore& store;
    SelectionSettings settings;
    Mapping baseline;
    std::array<int, numDrumClasses> draftNotes {};
    std::vector<Mapping> presets;
    bool busy = false;
    bool selectionRetryPending = false;
    juce::String statusMessage;
    bool statusIsWarning = false;
    juce::Rectangle<int> tableBounds;
    int separatorY = 0;

    std::unique_ptr<PresetNameWindow> savePopup;
    std::unique_ptr<juce::FileChooser> importChooser;
    ScopedQuestion messageBox;

    JUCE_DECLARE_NON_COPYABLE (MappingEditorComponent)
};

/** Opens the "Drum Mapping" dialog in the holder, or brings the one it shows to the front; onClosed runs
    each time the dialog closes (the opener gives the keyboard focus back there). */
void openMappingDialog (std::unique_ptr<juce::Component>& holder, MappingStore& store, SelectionSettings settings,
                        juce::Component& parent, std::function<void()> onClosed = {});
} // namespace DrumMidi
