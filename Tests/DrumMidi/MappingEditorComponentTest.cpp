/*
 * Drives the drum mapping editor through its own widgets and checks the labels, the draft, the
 * saved baseline and the files on disk. EditorFixture joins a temporary folder, a store reading
 * it, an in-memory selection and the editor. Slider edits are sent synchronously and can be
 * checked at once, while button clicks, store changes and answers to questions arrive as messages,
 * so the tests drain the queue before checking them. Where a test must prove that something
 * reached the disk, it opens a second MappingStore on the same folder.
 */
#include "DrumMidiTestSupport.h"
#include "Support/MessagePump.h"

#include "DrumMidi/MappingEditorComponent.h"

using namespace DrumMidi;
using drumtest::TempFolder;
using drumtest::userPreset;

namespace
{
// ComboBox leaves headings and separators out of its item count, so the result holds selectable
// entries only.
juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

/** A folder, a store on it and a selection, with an editor built on them. */
struct EditorFixture
{
    // Declaration order matters: the editor refers to the store, and its selection callbacks point
    // into the selection member, so both must be declared before it and thus outlive it. The
    // folder comes first and is removed last.
    TempFolder folder;
    drumtest::MemorySelection selection { generalMidiId, "General MIDI" };
    std::unique_ptr<MappingStore> store;
    std::unique_ptr<MappingEditorComponent> editor;

    // Preset files must be in the folder before this call for the new store to load them. The
    // selection may still change later, as the bound callbacks read its fields at the time they
    // are called.
    void open()
    {
        store = std::make_unique<MappingStore> (folder.get());
        editor = std::make_unique<MappingEditorComponent> (*store, selection.bind());
    }

    /** Opens on the selected custom preset "Rock" (user.rock in Rock.json). */
    void openOnCustomPreset()
    {
        drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
        selection = { "user.rock", "Rock" };
        open();
    }

    ~EditorFixture()
    {
        // The editor goes first, then the queue is drained while the store and selection still
        // exist, so messages left by one test do not run during the next.
        editor.reset();
        testsupport::dispatchPendingMessages();
    }
};
} // namespace

TEST (MappingEditorComponent, WithoutUserPresetsTheListHoldsTheBuiltInsOnly)
{
    EditorFixture f;
    f.open();

    auto texts = itemTexts (f.editor->presetBox);
    // The built-in presets alone make eight entries; other tests add their own files to this
    // number.
    EXPECT_EQ (texts.size(), 8);
    EXPECT_EQ (texts[0], "General MIDI");
    EXPECT_EQ (f.editor->presetBox.getText(), "General MIDI");
    EXPECT_EQ (f.editor->kindLabel.getText(), "Built-in");
    EXPECT_FALSE (f.editor->saveButton.isEnabled());
    EXPECT_EQ (f.editor->saveButton.getTooltip(), "Use New to save a custom copy of a built-in mapping.");
    EXPECT_FALSE (f.editor->editDetailsButton.isVisible());
}

TEST (MappingEditorComponent, CustomPresetsSharingANameShowTheirFileNames)
{
    EditorFixture f;
    drumtest::writePresetFile (f.folder.file ("Kit.json"), userPreset ("user.1", "Kit"));
    // This name differs from the one above only in case, so both files exist only on a
    // case-sensitive file system. With bfd.json they bring the list to 8 + 3 = 11 entries.
    drumtest::writePresetFile (f.folder.file ("kit.json"), userPreset ("user.2", "kit"));
    drumtest::writePresetFile (f.folder.file ("bfd.json"), userPreset ("user.3", "bfd3"));
    f.open();

    const auto texts = itemTexts (f.editor->presetBox);
    EXPECT_EQ (texts.size(), 11);
    // Names are matched without regard to case, so the custom "bfd3" clashes with this built-in.
    // Only the custom entry gets its file name added; the built-in keeps its plain name.
    EXPECT_EQ (texts[1], "BFD3");
    EXPECT_TRUE (texts.contains ("bfd3 (bfd.json)"));
    EXPECT_TRUE (texts.contains ("Kit (Kit.json)"));
    EXPECT_TRUE (texts.contains ("kit (kit.json)"));
}

TEST (MappingEditorComponent, EditingANoteMarksTheDraftAndSavingStoresIt)
{
    EditorFixture f;
    f.openOnCustomPreset();
    auto& e = *f.editor;

    EXPECT_EQ (e.kindLabel.getText(), "Custom mapping");
    EXPECT_FALSE (e.saveButton.isEnabled());

    // The synchronous notification runs the editor's handler before setValue returns, so the
    // checks below need no message dispatch.
    e.noteInputs[0].setValue (40, juce::sendNotificationSync);
    EXPECT_TRUE (e.isDirty());
    EXPECT_TRUE (e.unsavedLabel.isVisible());
    EXPECT_TRUE (e.saveButton.isEnabled());
    EXPECT_TRUE (e.revertButton.isEnabled());
    // The hint shows the baseline note, which is 36 by default in userPreset, not the new value.
    EXPECT_EQ (e.hintLabels[0].getText(), "was 36");

    e.saveButton.triggerClick();
    testsupport::dispatchPendingMessages();

    EXPECT_FALSE (e.isDirty());
    EXPECT_EQ (e.getBaseline().revision, 2);
    // A second store loads the folder afresh, so this sees the saved file and not the state held
    // by the editor's store.
    EXPECT_EQ (MappingStore (f.folder.get()).getState().FindMapping ("user.rock")->notes[0], 40);
    EXPECT_EQ (f.selection.id, "user.rock");
}

TEST (MappingEditorComponent, TwoDrumsOnOneNoteAreNotedInTheStatusLine)
{
    EditorFixture f;
    f.open();

    // The General MIDI kick in slot 0 is already on 36, so this makes a duplicate. It is reported,
    // not refused.
    f.editor->noteInputs[1].setValue (36, juce::sendNotificationSync);
    EXPECT_EQ (f.editor->messageLabel.getText(), "Multiple drums share a MIDI note.");
}

TEST (MappingEditorComponent, AnUneditedDraftFollowsASelectionMadeElsewhere)
{
    EditorFixture f;
    f.open();

    f.selection.id = "builtin.bfd3";
    f.selection.name = "BFD3";
    // MemorySelection sends no messages of its own, so the test calls the listener directly. With
    // no edits to lose, the editor loads the newly selected mapping, whose first note is 24.
    f.editor->changeListenerCallback (f.store.get());

    EXPECT_EQ (f.editor->getBaseline().id, "builtin.bfd3");
    EXPECT_EQ (f.editor->getDraftNotes()[0], 24);
}

TEST (MappingEditorComponent, AnEditedPresetDeletedElsewhereIsMarkedUnavailable)
{
    EditorFixture f;
    f.openOnCustomPreset();
    auto& e = *f.editor;

    // The edit has to come before the deletion: it makes the draft dirty, and a dirty draft is
    // kept when its preset disappears.
    e.noteInputs[2].setValue (44, juce::sendNotificationSync);
    f.folder.file ("Rock.json").deleteFile();
    f.store->Reload();
    testsupport::dispatchPendingMessages();

    EXPECT_EQ (e.presetBox.getText(), "Rock (unavailable)");
    // The box shows a text that belongs to none of its items, which ComboBox reports as id 0.
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
    EXPECT_EQ (e.messageLabel.getText(), "This preset changed elsewhere. Revert to load the saved mapping.");
    EXPECT_EQ (e.getDraftNotes()[2], 44);

    e.revertButton.triggerClick();
    testsupport::dispatchPendingMessages();
    // The selection still names user.rock, which can no longer be found, so reverting falls back
    // to General MIDI.
    EXPECT_EQ (e.getBaseline().id, generalMidiId);
}

TEST (MappingEditorComponent, ImportingOnePresetSelectsItAndSeveralOnlyReportTheCount)
{
    EditorFixture f;
    f.open();
    auto& e = *f.editor;

    // The import file lies beside the store's folder, so the store cannot pick it up as a preset
    // by itself. The unique folder name in front keeps parallel runs apart.
    const auto one = f.folder.get().getSiblingFile (f.folder.get().getFileName() + "-one.json");
    drumtest::writePresetFile (one, userPreset ("user.x", "Imported"));
    ASSERT_TRUE (e.importMappingFile (one).wasOk());
    EXPECT_EQ (e.getBaseline().name, "Imported");
    EXPECT_EQ (e.messageLabel.getText(), "Imported 1 custom mapping.");
    EXPECT_EQ (f.selection.name, "Imported");
    one.deleteFile();

    juce::Array<juce::var> list;
    for (const char* name : { "A", "B", "C" })
        list.add (MappingToVar (userPreset (std::string ("user.") + name, name)));
    // The juce::var made from this pointer below takes a counted reference, so the object is freed
    // with it and must not be deleted here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("schemaVersion", 1);
    o->setProperty ("presets", list);
    const auto three = f.folder.get().getSiblingFile (f.folder.get().getFileName() + "-three.json");
    three.replaceWithText (juce::JSON::toString (juce::var (o)));

    ASSERT_TRUE (e.importMappingFile (three).wasOk());
    EXPECT_EQ (e.messageLabel.getText(), "Imported 3 custom mappings. Choose one from Active mapping to use it.");
    // Importing several presets leaves the active one alone, so the preset from the first import
    // is still loaded.
    EXPECT_EQ (e.getBaseline().name, "Imported");
    three.deleteFile();

    EXPECT_EQ (e.importMappingFile (f.folder.file ("missing.json")).getErrorMessage(), "Cannot read the selected mapping file.");
}

TEST (MappingEditorComponent, TheLayoutMatchesTheDialogGrid)
{
    EditorFixture f;
    f.open();
    auto& e = *f.editor;

    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 440, 576));
    EXPECT_EQ (e.presetBox.getBounds(), juce::Rectangle<int> (18, 40, 220, 32));
    // The right column ends 18 pixels from the edge: 318 + 104 = 422 = 440 - 18. The Revert, hint,
    // message and Save bounds below end at 422 too.
    EXPECT_EQ (e.importButton.getBounds(), juce::Rectangle<int> (318, 40, 104, 32));
    EXPECT_EQ (e.unsavedLabel.getBounds(), juce::Rectangle<int> (118, 82, 143, 28));
    EXPECT_EQ (e.revertButton.getBounds(), juce::Rectangle<int> (357, 82, 65, 28));
    EXPECT_EQ (e.noteHeaderLabel.getBounds(), juce::Rectangle<int> (208, 118, 204, 26));
    EXPECT_EQ (e.noteInputs[1].getBounds(), juce::Rectangle<int> (210, 182, 108, 26));
    EXPECT_EQ (e.hintLabels[8].getBounds(), juce::Rectangle<int> (332, 416, 90, 34));
    EXPECT_EQ (e.messageLabel.getBounds(), juce::Rectangle<int> (18, 478, 404, 38));
    EXPECT_EQ (e.closeButton.getBounds(), juce::Rectangle<int> (174, 524, 90, 34));
    EXPECT_EQ (e.saveButton.getBounds(), juce::Rectangle<int> (276, 524, 146, 34));
}

TEST (MappingEditorComponent, ClosingWithoutEditsClosesAndWithEditsAsksFirst)
{
    EditorFixture f;
    f.open();
    auto& e = *f.editor;
    int closed = 0;
    e.onClose = [&closed] { ++closed; };

    e.RequestClose();
    EXPECT_EQ (closed, 1);

    e.noteInputs[0].setValue (30, juce::sendNotificationSync);
    // The draft is now dirty, so the request opens a question and onClose waits for the answer;
    // the count stays at 1.
    e.RequestClose();
    ASSERT_TRUE (e.getQuestion().isOpen());
    EXPECT_TRUE (e.isBusy());
    EXPECT_EQ (e.getQuestion().getWindow()->getName(), "Discard unsaved changes?");

    e.getQuestion().getWindow()->exitModalState (0); // Keep Editing
    // The modal result is delivered as a message, so the answer takes effect only here.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (closed, 1);
    EXPECT_FALSE (e.isBusy());
    EXPECT_EQ (e.getDraftNotes()[0], 30);

    e.RequestClose();
    e.getQuestion().getWindow()->exitModalState (1); // Discard
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (closed, 2);
    // Discarding also puts the draft back to the baseline note, besides closing.
    EXPECT_EQ (e.getDraftNotes()[0], 36);
}

TEST (MappingEditorComponent, ThePresetNameWindowEnablesSaveOnlyForARealChange)
{
    auto source = userPreset ("user.a", "Kit");
    source.description = "Drums";

    PresetNameWindow::Contents details (source, false, false);
    EXPECT_FALSE (details.saveButton.isEnabled());
    // Trailing spaces are ignored when the name is compared, so "Kit  " still equals "Kit" and
    // there is nothing to save.
    details.nameEditor.setText ("Kit  ", true);
    testsupport::dispatchPendingMessages(); // text changes arrive as messages
    EXPECT_FALSE (details.saveButton.isEnabled());
    details.descriptionEditor.setText ("Drums and more", true);
    testsupport::dispatchPendingMessages(); // text changes arrive as messages
    EXPECT_TRUE (details.saveButton.isEnabled());

    // With the last argument true the fields start blank, although the source mapping has a name,
    // and the hint text stands in for it.
    PresetNameWindow::Contents fresh (BuiltInPresets()[1], false, true);
    EXPECT_TRUE (fresh.nameEditor.getText().isEmpty());
    EXPECT_EQ (fresh.nameEditor.getTextToShowWhenEmpty(), "e.g. My Studio Kit");
    EXPECT_TRUE (fresh.descriptionEditor.getText().isEmpty());
    EXPECT_FALSE (fresh.saveButton.isEnabled());
    // A name of spaces alone counts as empty, whereas " M" below has a character left after
    // trimming.
    fresh.nameEditor.setText (" ", true);
    testsupport::dispatchPendingMessages(); // text changes arrive as messages
    EXPECT_FALSE (fresh.saveButton.isEnabled());
    fresh.nameEditor.setText (" M", true);
    testsupport::dispatchPendingMessages(); // text changes arrive as messages
    EXPECT_TRUE (fresh.saveButton.isEnabled());
}

TEST (MappingEditorComponent, NewSavesACopyAfterTheOverwriteQuestion)
{
    EditorFixture f;
    drumtest::writePresetFile (f.folder.file ("Taken.json"), userPreset ("user.t", "Taken"));
    f.open();
    auto& e = *f.editor;

    e.newButton.triggerClick();
    testsupport::dispatchPendingMessages();
    auto* popup = e.getSavePopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getName(), "New Drum Mapping");
    EXPECT_TRUE (e.isBusy());

    // "taken" matches the existing "Taken" despite the case, so saving has to ask first. The
    // contents stay disabled while the question is open.
    popup->getContents().nameEditor.setText ("taken", true);
    popup->attemptSave();
    ASSERT_TRUE (popup->getQuestion().isOpen());
    EXPECT_EQ (popup->getQuestion().getWindow()->getName(), "Overwrite drum mapping?");
    EXPECT_FALSE (popup->getContents().isEnabled());

    popup->getQuestion().getWindow()->exitModalState (0); // Cancel
    testsupport::dispatchPendingMessages();
    EXPECT_TRUE (popup->getContents().isEnabled());
    // Cancelling must leave the file as it was; an overwrite would have stored the lower-case
    // name.
    EXPECT_EQ (MappingStore (f.folder.get()).getState().FindMapping ("user.t")->name, "Taken");

    popup->getContents().nameEditor.setText ("Mine", true);
    popup->attemptSave();
    testsupport::dispatchPendingMessages();
    // The popup is read after its save has finished, so the editor must hide it here and not
    // destroy it.
    EXPECT_FALSE (popup->isVisible());
    EXPECT_FALSE (e.isBusy());
    EXPECT_EQ (e.getBaseline().name, "Mine");
    // The copy remembers the built-in it was made from.
    EXPECT_EQ (e.getBaseline().sourcePresetId, generalMidiId);
    EXPECT_EQ (f.selection.name, "Mine");
}

TEST (MappingEditorComponent, OpeningTheDialogTwiceShowsTheSameWindow)
{
    TempFolder folder;
    MappingStore store (folder.get());
    drumtest::MemorySelection selection { generalMidiId, "General MIDI" };
    juce::Component parent;
    parent.setSize (100, 100);
    // Declared last, so that the window is destroyed before the store, selection and parent it was
    // opened with.
    std::unique_ptr<juce::Component> holder;

    openMappingDialog (holder, store, selection.bind(), parent);
    auto* first = holder.get();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Drum Mapping");

    openMappingDialog (holder, store, selection.bind(), parent);
    EXPECT_EQ (holder.get(), first);

    // A hidden window counts as closed. The next call must give a visible one, whether or not it
    // is the same object.
    first->setVisible (false);
    openMappingDialog (holder, store, selection.bind(), parent);
    EXPECT_NE (holder.get(), nullptr);
    EXPECT_TRUE (holder->isVisible());
    holder.reset();
    testsupport::dispatchPendingMessages();
}

TEST (MappingEditorComponent, ASaveWhoseSelectionFailedOffersToRetryTheSelection)
{
    EditorFixture f;
    f.openOnCustomPreset();
    auto& e = *f.editor;

    e.noteInputs[0].setValue (41, juce::sendNotificationSync);
    // Set after opening and before the click, so the preset file is written but storing the
    // selection fails.
    f.selection.failWrites = true;
    e.saveButton.triggerClick();
    testsupport::dispatchPendingMessages();

    EXPECT_EQ (e.messageLabel.getText(), "Mapping saved, but selection could not be saved: "
                                         "Cannot save the selected drum mapping to application settings.");
    EXPECT_TRUE (e.saveButton.isEnabled());
    EXPECT_EQ (e.saveButton.getTooltip(), "Retry making this saved mapping active.");
    EXPECT_EQ (MappingStore (f.folder.get()).getState().FindMapping ("user.rock")->notes[0], 41);

    f.selection.failWrites = false;
    e.saveButton.triggerClick();
    testsupport::dispatchPendingMessages();
    EXPECT_TRUE (e.messageLabel.getText().isEmpty());
    EXPECT_FALSE (e.saveButton.isEnabled());
    // The second click stored only the selection. Saving the preset again would have raised the
    // revision to 3.
    EXPECT_EQ (MappingStore (f.folder.get()).getState().FindMapping ("user.rock")->revision, 2);
}

TEST (MappingEditorComponent, ATypedValueCountsAsAnEditBeforeItIsCommitted)
{
    EditorFixture f;
    f.openOnCustomPreset();
    auto& e = *f.editor;

    // The slider's value box is a Label among its children, with no accessor of its own, so it is
    // looked up by type.
    juce::Label* valueBox = nullptr;
    for (auto* child : e.noteInputs[0].getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;

    ASSERT_NE (valueBox, nullptr);
    valueBox->showEditor();
    ASSERT_NE (valueBox->getCurrentTextEditor(), nullptr);
    // Passing true sends a text change, as typing would, without committing the value to the
    // slider.
    valueBox->getCurrentTextEditor()->setText ("40", true);
    testsupport::dispatchPendingMessages();

    EXPECT_TRUE (e.unsavedLabel.isVisible());
    EXPECT_TRUE (e.saveButton.isEnabled());
    EXPECT_TRUE (e.revertButton.isEnabled());

    // False keeps the typed text, so closing the box commits 40 to the slider and from there to
    // the draft.
    valueBox->hideEditor (false);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (e.getDraftNotes()[0], 40);
    EXPECT_EQ (e.hintLabels[0].getText(), "was 36");
}

TEST (MappingEditorComponent, AStoreChangeDuringAQuestionIsHandledWhenItIsAnswered)
{
    EditorFixture f;
    f.openOnCustomPreset();
    auto& e = *f.editor;

    e.noteInputs[0].setValue (30, juce::sendNotificationSync);
    e.RequestClose();
    ASSERT_TRUE (e.isBusy());

    f.selection.id = "builtin.bfd3";
    // While the question is open the editor only notes the change, so no message appears yet.
    e.changeListenerCallback (f.store.get());
    EXPECT_TRUE (e.messageLabel.getText().isEmpty());

    e.getQuestion().getWindow()->exitModalState (0); // Keep Editing
    testsupport::dispatchPendingMessages();
    // Once answered, the postponed change is handled. The draft is dirty, so it keeps its 30 and
    // the user is told, unlike the unedited draft that simply follows the selection.
    EXPECT_EQ (e.messageLabel.getText(), "The active mapping changed elsewhere. Save this draft to use it, or Revert.");
    EXPECT_EQ (e.getDraftNotes()[0], 30);
}
