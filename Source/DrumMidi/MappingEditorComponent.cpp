/*
 * Lets the user view, edit, save and import the MIDI note of each drum in a dialog window. The
 * editor keeps the mapping as loaded (baseline) beside the edited notes (draftNotes); isDirty
 * compares them, loadDraft replaces both, and updateStatus derives buttons, hints and messages
 * from them. While a popup, question or file chooser is up, busy holds back other actions and
 * store notifications, and releasing it catches up on them. Text still being typed must be
 * committed before a draft is saved. openMappingDialog puts the editor in a window kept in the
 * caller's holder.
 */
#include "DrumMidi/MappingEditorComponent.h"

#include "Core/PaletteColours.h"
#include "DrumMidi/PresetFiles.h"
#include "Platform/Paths/PlatformPaths.h"
#include "UI/KeyboardFocus.h"
#include "UI/StyleNames.h"

namespace DrumMidi
{
namespace
{
    constexpr int editorWidth = 440, editorHeight = 576;
    constexpr int margin = 18, headerHeight = 26, rowHeight = 34, drumColumnWidth = 180;

    // Indexed like drumClassKeys, draftNotes and the row controls, so reordering these names alone
    // would put a label beside another drum's note.
    const std::array<const char*, numDrumClasses> drumDisplayNames {
        "Kick", "Snare", "Closed Hi-Hat", "Open Hi-Hat", "Low Tom", "Mid Tom", "High Tom", "Crash", "Ride"
    };

    // Ids are not compared here; callers compare them first or look the mapping up by id. The
    // revision takes part, so equal notes with another revision count as changed.
    bool sameContent (const Mapping& a, const Mapping& b)
    {
        return a.revision == b.revision && a.name == b.name && a.notes == b.notes && a.description == b.description;
    }
} // namespace

// juce::Slider creates its text box anew here, which loses the handlers set on the old one. The
// base call must therefore come first and the new box be hooked up after it.
void MappingEditorComponent::NoteInput::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();

    for (auto* child : getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            box->onEditorHide = [this] { if (onTextEdited) onTextEdited(); };
            // The label makes a fresh text editor whenever editing starts, so the typing handler
            // has to be attached on every show. It reports half-typed text, which lets isDirty
            // react before the value is committed.
            box->onEditorShow = [this, box]
            {
                if (auto* editor = box->getCurrentTextEditor())
                    editor->onTextChange = [this] { if (onTextEdited) onTextEdited(); };
            };
        }
    }
}

MappingEditorComponent::MappingEditorComponent (MappingStore& s, SelectionSettings selection)
    : store (s), settings (std::move (selection))
{
    activeMappingLabel.configure ("Active mapping", 13.0f);
    kindLabel.configure ({}, 12.0f);
    unsavedLabel.configure ("Unsaved changes", 12.0f);
    drumHeaderLabel.configure ("Drum", 13.0f);
    noteHeaderLabel.configure ("MIDI note", 13.0f);
    rangeLabel.configure ("MIDI note numbers: 0-127", 12.0f);
    messageLabel.configure ({}, 12.0f);
    messageLabel.setComponentID ("mappingMessage");
    presetBox.setComponentID ("mappingPresets");
    presetBox.setEditableText (false);

    newButton.setComponentID ("mappingNew");
    newButton.setTooltip ("Create a custom mapping from the selected mapping.");
    importButton.setComponentID ("mappingImport");
    importButton.setTooltip ("Import a custom mapping file from any folder.");
    revertButton.setComponentID ("mappingRevert");
    revertButton.setName (StyleNames::textButton);
    editDetailsButton.setComponentID ("mappingEditDetails");
    editDetailsButton.setName (StyleNames::textButton);
    closeButton.setComponentID ("mappingClose");
    saveButton.setComponentID ("mappingSave");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &activeMappingLabel, &kindLabel, &unsavedLabel, &drumHeaderLabel,
                                                                        &noteHeaderLabel, &rangeLabel, &messageLabel, &presetBox,
                                                                        &newButton, &importButton, &revertButton, &editDetailsButton,
                                                                        &closeButton, &saveButton })
        addAndMakeVisible (c);

    for (size_t i = 0; i < (size_t) numDrumClasses; ++i)
    {
        const juce::String name (drumDisplayNames[i]);
        drumLabels[i].configure (name, 14.0f);
        hintLabels[i].configure ({}, 12.0f);

        auto& input = noteInputs[i];
        input.setName (name);
        input.setComponentID (juce::String ("mappingNote.") + drumClassKeys[i]);
        input.setTooltip ("Destination MIDI note for " + name + " (0-127).");
        input.setSliderStyle (juce::Slider::IncDecButtons);
        input.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 62, 26);
        input.setIncDecButtonsMode (juce::Slider::incDecButtonsNotDraggable);
        input.setRange (0.0, 127.0, 1.0);
        input.setNumDecimalPlacesToDisplay (0);
        // Fires for committed values. loadDraft sets the sliders without notification, so loading
        // a mapping does not come through here.
        input.onValueChange = [this, i]
        {
            draftNotes[i] = (int) noteInputs[i].getValue();
            updateStatus();
        };
        input.onTextEdited = [this] { updateStatus(); };
        // Does the first hook-up of the text box by hand, without waiting for a look-and-feel
        // change.
        input.lookAndFeelChanged();

        addAndMakeVisible (drumLabels[i]);
        addAndMakeVisible (input);
        addAndMakeVisible (hintLabels[i]);
    }

    // For the import action, which may run later from the discard question. The handlers that
    // capture plain this belong to child controls, which do not outlive the editor.
    juce::Component::SafePointer<MappingEditorComponent> safe (this);
    newButton.onClick = [this] { showSavePopup (true); };
    editDetailsButton.onClick = [this] { showSavePopup (false); };
    saveButton.onClick = [this] { saveChanges(); };
    revertButton.onClick = [this] { revertToActive(); };
    closeButton.onClick = [this] { RequestClose(); };
    importButton.onClick = [this, safe]
    {
        commitNoteEdits();
        afterDiscardConfirmation ([safe] { if (safe != nullptr) safe->chooseImportFile(); });
    };
    presetBox.onChange = [this] { presetChosen(); };

    juce::StringArray warnings;
    loadDraft (store.GetActiveMapping (settings, &warnings));

    // Set after loadDraft, which clears the status message.
    if (! warnings.isEmpty())
    {
        statusMessage = warnings.joinIntoString (" ");
        statusIsWarning = true;
        updateStatus();
    }

    store.addChangeListener (this);
    saveButton.setPrimary();
    setSize (editorWidth, editorHeight);
}

MappingEditorComponent::~MappingEditorComponent()
{
    // Store notifications stop first; then the popups are taken down while the rest of the editor
    // is still whole, instead of in member order.
    store.removeChangeListener (this);
    messageBox.close();
    savePopup.reset();
    importChooser.reset();
}

// updateStatus copies the accent and outline colours into labels and note inputs, so a new look
// and feel needs it run again.
void MappingEditorComponent::lookAndFeelChanged()
{
    saveButton.setPrimary();
    updateStatus();
}

// Checks the committed notes first, then text still being typed. Open editors are compared as
// text: with a saved note of 36, typing 38 counts as an edit before it is committed, and so does
// 036.
bool MappingEditorComponent::isDirty() const
{
    if (draftNotes != baseline.notes)
        return true;

    for (size_t i = 0; i < (size_t) numDrumClasses; ++i)
        for (auto* child : noteInputs[i].getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                if (auto* editor = box->getCurrentTextEditor())
                    if (editor->getText() != juce::String (baseline.notes[i]))
                        return true;

    return false;
}

// Makes the given mapping both baseline and draft, dropping edits, a pending selection retry and
// the status message. Callers that want to show a message must set it afterwards. The sliders are
// set without notification because onValueChange would run updateStatus while rows are still half
// loaded.
void MappingEditorComponent::loadDraft (const Mapping& mapping)
{
    baseline = mapping;
    selectionRetryPending = false;
    draftNotes = mapping.notes;
    statusMessage = {};
    statusIsWarning = false;

    for (size_t i = 0; i < (size_t) numDrumClasses; ++i)
        noteInputs[i].setValue (draftNotes[i], juce::dontSendNotification);

    rebuildPresetList();
    updateStatus();
}

void MappingEditorComponent::rebuildPresetList()
{
    const auto state = store.getState();
    presets = BuiltInPresets();
    presets.insert (presets.end(), state.userPresets.begin(), state.userPresets.end());
    // Built-ins come first and keep the order of BuiltInPresets, since two of them never compare
    // as less. Customs follow by name regardless of case, and equal names keep the store's order.
    std::stable_sort (presets.begin(), presets.end(), [] (const Mapping& a, const Mapping& b)
    {
        if (a.builtIn != b.builtIn)
            return a.builtIn;

        return ! a.builtIn && fromUtf8 (a.name).compareIgnoreCase (fromUtf8 (b.name)) < 0;
    });

    presetBox.clear (juce::dontSendNotification);
    presetBox.addSectionHeading ("Built-in");
    bool customStarted = false;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& p = presets[i];
        // ComboBox reserves id 0 for no selection, so ids are the index plus one, and presetChosen
        // subtracts it again. An empty name adds no item but still uses up its id, which keeps ids
        // in step with presets.
        const int itemId = (int) i + 1;

        if (! p.builtIn && ! customStarted)
        {
            presetBox.addSeparator();
            presetBox.addSectionHeading ("Custom");
            customStarted = true;
        }

        auto text = fromUtf8 (p.name);

        if (! p.builtIn)
        {
            // Custom names that match another preset's name, ignoring case, could not be told
            // apart in the list, so they get their file name added, for example "Kit (kit2.json)".
            const bool shared = std::any_of (presets.begin(), presets.end(), [&p] (const Mapping& other)
                                             { return other.id != p.id && fromUtf8 (other.name).equalsIgnoreCase (fromUtf8 (p.name)); });

            if (shared)
                text += " (" + state.FileOf (p.id).getFileName() + ")";
        }

        if (text.isNotEmpty())
            presetBox.addItem (text, itemId);

        if (p.id == baseline.id)
            presetBox.setSelectedId (itemId, juce::dontSendNotification);
    }

    // No entry matched the baseline, for example because its preset is no longer in the store. The
    // draft stays, and its name is shown as plain text without a selection.
    if (presetBox.getSelectedId() == 0)
        presetBox.setText (fromUtf8 (baseline.name) + " (unavailable)", juce::dontSendNotification);
}

// With a fully transparent combo box outline the table grid would vanish, so the text colour at
// 18% stands in for it.
juce::Colour MappingEditorComponent::normalOutlineColour()
{
    const auto outline = findColour (juce::ComboBox::outlineColourId);
    return outline.isTransparent() ? findColour (juce::Label::textColourId).withAlpha (0.18f) : outline;
}

void MappingEditorComponent::updateStatus()
{
    const bool dirty = isDirty();
    const auto accent = accentColour (*this);

    // Save is also open to a clean draft whose selection still has to be retried. An edited
    // built-in cannot be saved in place; New makes a custom copy of it.
    saveButton.setEnabled (! busy && (dirty || selectionRetryPending) && ! baseline.builtIn);
    saveButton.setTooltip (selectionRetryPending ? "Retry making this saved mapping active."
                           : baseline.builtIn    ? "Use New to save a custom copy of a built-in mapping."
                                                 : "Save changes to this custom mapping.");
    editDetailsButton.setVisible (! baseline.builtIn);
    editDetailsButton.setEnabled (! busy);
    unsavedLabel.setColour (juce::Label::textColourId, accent);
    unsavedLabel.setVisible (dirty);
    kindLabel.setText (baseline.builtIn ? "Built-in" : "Custom mapping", juce::dontSendNotification);
    // A status message alone is enough to enable Revert, which drops it by reloading the active
    // mapping.
    revertButton.setEnabled (! busy && (dirty || selectionRetryPending || statusMessage.isNotEmpty()));

    const auto outline = normalOutlineColour();

    for (size_t i = 0; i < (size_t) numDrumClasses; ++i)
    {
        // Hints follow committed values: a note changed from 36 to 38 shows "was 36" and an accent
        // outline, while text still being typed affects only the dirty state.
        const bool same = draftNotes[i] == baseline.notes[i];
        hintLabels[i].setColour (juce::Label::textColourId, accent);
        hintLabels[i].setText (same ? juce::String() : "was " + juce::String (baseline.notes[i]), juce::dontSendNotification);
        noteInputs[i].setColour (juce::Slider::textBoxOutlineColourId, same ? outline : accent);
    }

    // Sharing a note is allowed and does not block saving. The hint about it gives way to a status
    // message.
    bool sharedNote = false;

    for (size_t a = 0; a < draftNotes.size(); ++a)
        for (size_t b = a + 1; b < draftNotes.size(); ++b)
            sharedNote = sharedNote || draftNotes[a] == draftNotes[b];

    messageLabel.setText (statusMessage.isNotEmpty() ? statusMessage
                          : sharedNote              ? juce::String ("Multiple drums share a MIDI note.")
                                                    : juce::String(),
                          juce::dontSendNotification);
    messageLabel.setColour (juce::Label::textColourId, statusIsWarning ? corvel::palette::warningText() : accent);
    repaint();
}

// updateStatus handles the other buttons, which also depend on the draft. On release the store
// callback is run by hand, because it ignores notifications while busy; busy must already be false
// by then or it would return at once.
void MappingEditorComponent::setBusy (bool b)
{
    busy = b;

    for (juce::Component* c : std::initializer_list<juce::Component*> { &presetBox, &importButton, &newButton, &closeButton })
        c->setEnabled (! b);

    updateStatus();

    if (! b)
        changeListenerCallback (&store);
}

void MappingEditorComponent::setStatus (const juce::String& text, bool isWarning)
{
    statusMessage = text;
    statusIsWarning = isWarning;
    updateStatus();
}

// Closes open text boxes and keeps their text, which passes through the slider into draftNotes.
// The slider limits it to its range, so 200 becomes 127. Without this a save would miss a number
// still being typed, since it writes draftNotes and not the visible text.
void MappingEditorComponent::commitNoteEdits()
{
    for (auto& input : noteInputs)
        for (auto* child : input.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->hideEditor (false);
}

// The store has to accept the selection before the draft is replaced, so a failure leaves baseline
// and edits untouched for the caller to report.
juce::Result MappingEditorComponent::selectPreset (const std::string& id)
{
    const auto result = store.SelectMapping (settings, id);

    if (result.wasOk())
        if (const auto found = store.getState().FindMapping (id))
            loadDraft (*found);

    return result;
}

void MappingEditorComponent::presetChosen()
{
    const int index = presetBox.getSelectedId() - 1;

    if (index < 0 || index >= (int) presets.size())
        return;

    // The id is copied because rebuildPresetList refills presets. The rebuild also sets the box
    // back to the baseline, so it shows the right mapping if the user keeps editing; loadDraft
    // moves it once the switch succeeds.
    const auto id = presets[(size_t) index].id;
    rebuildPresetList();

    if (id == baseline.id)
        return;

    commitNoteEdits();
    juce::Component::SafePointer<MappingEditorComponent> safe (this);
    afterDiscardConfirmation ([safe, id]
    {
        if (safe == nullptr)
            return;

        if (const auto result = safe->selectPreset (id); result.failed())
            safe->setStatus (result.getErrorMessage(), true);
    });
}

// Runs the action at once for a clean draft, or later from the question's callback when Discard is
// clicked. While busy the request is dropped, so callers cannot count on the action having run
// when this returns.
void MappingEditorComponent::afterDiscardConfirmation (std::function<void()> action)
{
    if (busy)
        return;

    if (! isDirty())
    {
        action();
        return;
    }

    setBusy (true);
    juce::Component::SafePointer<MappingEditorComponent> safe (this);
    messageBox.show (juce::MessageBoxIconType::QuestionIcon, "Discard unsaved changes?",
                     "Your mapping edits have not been saved.", "Discard", "Keep Editing", this,
                     [safe, action] (int result)
                     {
                         if (safe == nullptr)
                             return;

                         // Released before the action runs, because an action such as
                         // chooseImportFile sets busy again and must keep it set.
                         safe->setBusy (false);

                         if (result == 1)
                             action();
                     });
}

void MappingEditorComponent::showSavePopup (bool asNew)
{
    if (busy || (! asNew && baseline.builtIn))
        return;

    commitNoteEdits();
    setBusy (true);

    // Shared by the two callbacks below, so that a change made by saveDraft is also seen by the
    // next conflict check from the same popup.
    auto asNewFlag = std::make_shared<bool> (asNew);
    juce::Component::SafePointer<MappingEditorComponent> safe (this);

    // Destroys an earlier popup before the new one is built; the assignment alone would do so only
    // afterwards.
    savePopup.reset();
    savePopup = std::make_unique<PresetNameWindow> (
        baseline, isDirty(), asNew, *this,
        [safe, asNewFlag] (const juce::String& name) -> std::optional<MappingStore::SaveConflict>
        {
            if (safe == nullptr)
                return std::nullopt;

            // The store is reloaded first so that the name is checked against its current state
            // and not the one from when the popup opened.
            safe->store.Reload();
            auto candidate = safe->baseline;
            candidate.name = toUtf8 (name);
            return safe->store.FindExistingFile (safe->store.getState(), candidate, *asNewFlag);
        },
        [safe, asNewFlag] (const juce::String& name, const juce::String& description, const MappingStore::SaveConflict* conflict)
        {
            if (safe == nullptr)
                return juce::Result::fail ("The mapping editor was closed.");

            return safe->saveDraft (name, description, conflict, *asNewFlag);
        },
        [safe]
        {
            if (safe != nullptr)
                safe->setBusy (false);
        });
}

// Writes the draft under the given name, then makes it the active mapping. If the write fails,
// baseline and draft stay as they are. asNew is input and output: it turns false after a
// successful write even if the selection then fails, so a repeat updates that preset instead of
// creating a second one.
juce::Result MappingEditorComponent::saveDraft (const juce::String& name, const juce::String& description,
                                                const MappingStore::SaveConflict* conflict, bool& asNew)
{
    const auto trimmedName = toUtf8 (name.trim());
    const auto trimmedDescription = toUtf8 (description.trim());

    // The preset is already stored as shown and only its selection failed, so nothing is written
    // again.
    if (selectionRetryPending && ! asNew && ! isDirty() && trimmedName == baseline.name && trimmedDescription == baseline.description)
        return afterSave();

    auto mapping = baseline;
    mapping.notes = draftNotes;
    mapping.name = trimmedName;
    mapping.description = trimmedDescription;
    std::string savedId;
    auto result = store.SaveUserPreset (mapping, savedId, &baseline, conflict, asNew);

    if (result.wasOk())
    {
        asNew = false;

        // Makes the saved preset the baseline, whose id afterSave then selects.
        if (const auto saved = store.getState().FindMapping (savedId))
            loadDraft (*saved);

        result = afterSave();
    }

    return result;
}

// A failed selection does not undo the save. The retry flag keeps Save enabled on a clean draft
// and lasts until the next loadDraft, which a successful selectPreset calls.
juce::Result MappingEditorComponent::afterSave()
{
    const auto result = selectPreset (baseline.id);

    if (result.wasOk())
        return result;

    selectionRetryPending = true;
    const auto message = "Mapping saved, but selection could not be saved: " + result.getErrorMessage();
    setStatus (message, true);
    return juce::Result::fail (message);
}

void MappingEditorComponent::saveChanges()
{
    if (busy || baseline.builtIn)
        return;

    commitNoteEdits();

    if (isDirty())
    {
        // Name and description are taken from the baseline, so this path changes the notes and
        // passes no name conflict.
        bool asNew = false;
        const auto result = saveDraft (fromUtf8 (baseline.name), fromUtf8 (baseline.description), nullptr, asNew);

        if (result.failed())
            setStatus (result.getErrorMessage(), true);
    }
    else if (selectionRetryPending)
    {
        afterSave();
    }
}

// Goes to the store's active mapping, which need not be the baseline: after a failed selection the
// two can differ. No question is asked, and a pending retry is dropped along with the edits.
void MappingEditorComponent::revertToActive()
{
    juce::StringArray warnings;
    loadDraft (store.GetActiveMapping (settings, &warnings));

    if (! warnings.isEmpty())
        setStatus (warnings.joinIntoString ("\n"), true);
}

void MappingEditorComponent::chooseImportFile()
{
    setBusy (true);

    const auto documents = paths::userDocumentsFolder();
    // Held in a member because launchAsync returns at once and the chooser must live until its
    // callback.
    importChooser = std::make_unique<juce::FileChooser> ("Import a custom drum mapping",
                                                         documents.isDirectory() ? documents : juce::File(), "*.json", true, false, this);

    juce::Component::SafePointer<MappingEditorComponent> safe (this);
    importChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safe] (const juce::FileChooser& chooser)
                                {
                                    if (safe == nullptr)
                                        return;

                                    // Needed for a cancelled chooser too, which yields an empty
                                    // file; without it the editor would stay locked.
                                    safe->setBusy (false);
                                    KeyboardFocus::giveBack (safe.getComponent());
                                    const auto file = chooser.getResult();

                                    if (file != juce::File())
                                        if (const auto result = safe->importMappingFile (file); result.failed())
                                            safe->setStatus (result.getErrorMessage(), true);
                                });
}

// Replaces the draft without asking, so a discard has to be confirmed beforehand. A single
// imported mapping becomes the active one; with several, the active mapping stays and the user
// chooses.
juce::Result MappingEditorComponent::importMappingFile (const juce::File& file)
{
    juce::String text;

    if (! file.existsAsFile())
        return juce::Result::fail ("Cannot read the selected mapping file.");

    // The size is checked before the file is read whole.
    if (const auto read = readBoundedText (file, maxImportFileBytes, text); read.failed())
        return read;

    std::vector<std::string> ids;

    if (const auto imported = store.ImportUserPresets (text, MappingStore::ImportConflict::ImportAsCopy, ids); imported.failed())
        return imported;

    if (ids.size() == 1)
    {
        if (const auto selected = selectPreset (ids.front()); selected.failed())
        {
            // The import itself stands, so the list is refreshed to offer the new preset although
            // the draft has not moved to it.
            rebuildPresetList();
            return juce::Result::fail ("Mapping imported, but the active mapping could not be changed: " + selected.getErrorMessage());
        }

        statusMessage = "Imported 1 custom mapping.";
        statusIsWarning = false;
        updateStatus();
        return juce::Result::ok();
    }

    loadDraft (store.GetActiveMapping (settings, nullptr));
    setStatus ("Imported " + juce::String ((int) ids.size()) + " custom mappings. Choose one from Active mapping to use it.", false);
    return juce::Result::ok();
}

// While busy, closing is refused and the modal window in the way is raised instead.
void MappingEditorComponent::RequestClose()
{
    if (busy)
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->toFront (true);

        return;
    }

    commitNoteEdits();
    juce::Component::SafePointer<MappingEditorComponent> safe (this);
    afterDiscardConfirmation ([safe]
    {
        if (safe == nullptr)
            return;

        // The dialog window is hidden and not deleted on closing, so the editor lives on.
        // Resetting the draft leaves it clean, and later store changes are then loaded without a
        // warning.
        safe->loadDraft (safe->baseline);

        if (safe->onClose)
            safe->onClose();
    });
}

// Keeps the editor in step with the store. A clean draft follows the active mapping; an edited one
// is not overwritten, but gets a warning if its preset or the active selection changed.
void MappingEditorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (busy)
        return;

    // After a failed selection the active mapping may not be the baseline, and loading it would
    // drop the saved preset that still waits to be activated.
    if (selectionRetryPending)
    {
        rebuildPresetList();
        return;
    }

    if (! isDirty())
    {
        const auto active = store.GetActiveMapping (settings, nullptr);

        // Reloading only on a real difference keeps the current status message, which loadDraft
        // would clear.
        if (active.id != baseline.id || ! sameContent (active, baseline))
            loadDraft (active);
        else
            rebuildPresetList();

        return;
    }

    rebuildPresetList();
    const auto stored = store.getState().FindMapping (baseline.id);

    // The stored preset still matches the baseline, so the edits rest on current data; a warning
    // is due only when another mapping has become active.
    if (stored.has_value() && sameContent (*stored, baseline))
    {
        if (store.GetActiveMapping (settings, nullptr).id == baseline.id)
            return;

        statusMessage = "The active mapping changed elsewhere. Save this draft to use it, or Revert.";
    }
    else
    {
        statusMessage = "This preset changed elsewhere. Revert to load the saved mapping.";
    }

    statusIsWarning = true;
    updateStatus();
}

// Cuts rows off the top of area. Each cut is limited to what is left, so a small editor yields
// empty bounds instead of negative ones. At 440 by 576 the table starts at y 118 and the button
// bar at 524.
void MappingEditorComponent::resized()
{
    auto area = getLocalBounds().reduced (margin);
    const auto row = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };
    const auto fromLeft = [] (juce::Rectangle<int>& r, int w) { return r.removeFromLeft (juce::jmin (w, r.getWidth())); };
    const auto fromRight = [] (juce::Rectangle<int>& r, int w) { return r.removeFromRight (juce::jmin (w, r.getWidth())); };

    // The bottom bar is laid out on the whole working area, independently of the rows.
    auto bottom = area;
    auto bar = bottom.removeFromBottom (juce::jmin (34, bottom.getHeight()));
    separatorY = bar.getY() - 12;
    saveButton.setBounds (fromRight (bar, 146));
    fromRight (bar, 12);
    closeButton.setBounds (fromRight (bar, 90));

    activeMappingLabel.setBounds (row (22));

    auto presetRow = row (32);
    importButton.setBounds (fromRight (presetRow, 104));
    fromRight (presetRow, 8);
    newButton.setBounds (fromRight (presetRow, 64));
    fromRight (presetRow, 8);
    presetBox.setBounds (presetRow);

    row (10);
    auto kindRow = row (28);
    revertButton.setBounds (fromRight (kindRow, 65));
    editDetailsButton.setBounds (fromRight (kindRow, 96));
    kindLabel.setBounds (fromLeft (kindRow, 100));
    unsavedLabel.setBounds (kindRow);

    row (8);
    auto header = row (headerHeight);
    const auto tableTop = header.getY();
    auto drumColumn = fromLeft (header, juce::jmin (area.getWidth(), drumColumnWidth));
    drumHeaderLabel.setBounds (drumColumn.reduced (10, 0));
    noteHeaderLabel.setBounds (header.reduced (10, 0));

    // Splits what lies right of the drum column into a gap, the note input, a gap and the hint: at
    // full width inputs start at x 210 and hints at 332, with 90 left for them.
    auto columns = header;
    fromLeft (columns, 12);
    const auto noteColumn = fromLeft (columns, 108);
    fromLeft (columns, 14);
    const auto hintColumn = columns;

    for (size_t i = 0; i < (size_t) numDrumClasses; ++i)
    {
        const auto r = row (rowHeight);
        // 28 is the margin of 18 plus the header label's inset of 10, which lines the names up
        // under "Drum".
        drumLabels[i].setBounds (28, r.getY(), drumHeaderLabel.getWidth(), r.getHeight());
        noteInputs[i].setBounds (juce::Rectangle<int> (108, 26).withCentre ({ noteColumn.getCentreX(), r.getCentreY() }));
        hintLabels[i].setBounds (hintColumn.getX(), r.getY(), hintColumn.getWidth(), r.getHeight());
    }

    // area now begins below the last row, so the difference is the table height: with nine drums
    // 26 + 9 * 34 = 332.
    tableBounds = { margin, tableTop, area.getWidth(), area.getY() - tableTop };

    row (6);
    rangeLabel.setBounds (row (22));
    messageLabel.setBounds (row (38));
}

void MappingEditorComponent::paint (juce::Graphics& g)
{
    const auto background = findColour (juce::ResizableWindow::backgroundColourId);
    g.fillAll (background);

    // A 4.5% tint of black on light or white on dark backgrounds sets the table off in both cases.
    const auto overlay = background.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
    g.setColour (background.overlaidWith (overlay.withAlpha (0.045f)));
    g.fillRoundedRectangle (tableBounds.toFloat(), 4.0f);

    g.setColour (normalOutlineColour());
    g.drawRoundedRectangle (tableBounds.toFloat(), 4.0f, 1.0f);

    // The first line lies under the header and the rest between rows; the outline closes the
    // bottom.
    for (int k = 0; k < numDrumClasses; ++k)
        g.fillRect (tableBounds.getX(), tableBounds.getY() + headerHeight + rowHeight * k, tableBounds.getWidth(), 1);

    g.fillRect (tableBounds.getX() + drumColumnWidth, tableBounds.getY(), 1, tableBounds.getHeight());

    // Skipped at widths of 36 or less, where the two margins leave no length for the line.
    if (getWidth() - margin > margin)
        g.fillRect (margin, separatorY, getWidth() - 2 * margin, 1);
}

//==============================================================================
namespace
{
    // Hosts the editor, which the window owns as its content; the editor member is a plain pointer
    // to it. Closing hides the window and leaves its deletion to the holder.
    class MappingDialogWindow : public juce::DialogWindow
    {
    public:
        MappingDialogWindow (MappingStore& store, SelectionSettings settings, juce::Component& parent,
                             std::function<void()> onClosed)
            : juce::DialogWindow ("Drum Mapping", parent.findColour (juce::ResizableWindow::backgroundColourId), true, true)
        {
            setLookAndFeel (&parent.getLookAndFeel());
            setUsingNativeTitleBar (true);

            editor = new MappingEditorComponent (store, std::move (settings));
            setContentOwned (editor, true);

            juce::Component::SafePointer<MappingDialogWindow> safe (this);
            editor->onClose = [safe, onClosed = std::move (onClosed)]
            {
                if (safe == nullptr)
                    return;
                // Told while the window still shows, so that the focus goes back before the window manager
                // hands on the focus of the window it hides.
                if (onClosed)
                    onClosed();
                // onClosed is the caller's code and may have destroyed this window, so the pointer
                // is tested again.
                if (safe != nullptr)
                    safe->setVisible (false);
            };

            centreAroundComponent (&parent, getWidth(), getHeight());
            setAlwaysOnTop (true);
            setVisible (true);
            toFront (true);
        }

        // The look and feel is borrowed from the parent, so the window lets go of it before its
        // base classes are torn down.
        ~MappingDialogWindow() override { setLookAndFeel (nullptr); }

        // Goes through the editor, so the title bar asks about unsaved edits just as the Close
        // button does.
        void closeButtonPressed() override { editor->RequestClose(); }

    private:
        MappingEditorComponent* editor = nullptr;
    };
} // namespace

// A visible window is only raised, and the other arguments of the call are then ignored. A hidden
// one is replaced, so the new editor starts from the mapping that is active now.
void openMappingDialog (std::unique_ptr<juce::Component>& holder, MappingStore& store, SelectionSettings settings,
                        juce::Component& parent, std::function<void()> onClosed)
{
    if (holder != nullptr && holder->isVisible())
    {
        holder->toFront (true);
        return;
    }

    // Keeps the old window alive until the new one is built and stored in holder.
    auto previous = std::move (holder);
    holder = std::make_unique<MappingDialogWindow> (store, std::move (settings), parent, std::move (onClosed));
    previous.reset();
}
} // namespace DrumMidi
