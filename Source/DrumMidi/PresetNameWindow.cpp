/*
 * Shows a modal window that asks for a preset's name and description and hands them to a save
 * function. Contents holds the fields and decides when Save is enabled; the window connects the
 * buttons and runs the save. attemptSave asks conflictCheck first, saves at once when there is no
 * conflict, and otherwise waits for the answer to an overwrite question before finishSave. A
 * failed save keeps the window open with its message, and a successful one closes it.
 */
#include "DrumMidi/PresetNameWindow.h"

#include "Core/PaletteColours.h"
#include "DrumMidi/PresetFiles.h"

namespace DrumMidi
{
namespace
{
    const juce::Colour placeholderColour (0xff808080);
    constexpr int margin = 18;
} // namespace

PresetNameWindow::Contents::Contents (const Mapping& s, bool d, bool n)
    : source (s), dirty (d), asNew (n)
{
    nameLabel.configure ("Preset name", 13.0f);
    descriptionLabel.configure ("Description (optional)", 13.0f);
    errorLabel.configure ({}, 12.0f);
    errorLabel.setColour (juce::Label::textColourId, corvel::palette::warningText());

    nameEditor.setComponentID ("mappingPresetName");
    nameEditor.setMultiLine (false);
    nameEditor.setTextToShowWhenEmpty ("e.g. My Studio Kit", placeholderColour);
    nameEditor.setText (asNew ? juce::String() : fromUtf8 (source.name), false);

    descriptionEditor.setComponentID ("mappingPresetDescription");
    descriptionEditor.setMultiLine (true, true);
    descriptionEditor.setReturnKeyStartsNewLine (true);
    // A new preset based on a built-in one starts with no description; one based on a user preset
    // takes over its text.
    descriptionEditor.setText (asNew && source.builtIn ? juce::String() : fromUtf8 (source.description), false);

    cancelButton.setComponentID ("mappingCancelSave");
    saveButton.setComponentID ("mappingConfirmSave");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &descriptionLabel, &descriptionEditor,
                                                                        &errorLabel, &saveButton, &cancelButton })
        addAndMakeVisible (c);

    nameEditor.onTextChange = [this] { updateSaveButton(); };
    descriptionEditor.onTextChange = [this] { updateSaveButton(); };
    updateSaveButton();
    saveButton.setPrimary();
    setSize (430, 286);
}

void PresetNameWindow::Contents::updateSaveButton()
{
    const auto name = nameEditor.getText().trim();
    // A new preset, or one with unsaved changes, can be saved as it stands; otherwise the name or
    // description must differ. Outer spaces are ignored: "Kit " in the field for a preset named
    // "Kit" leaves Save disabled.
    bool canSave = asNew || dirty;

    if (! canSave)
        canSave = name != fromUtf8 (source.name)
                  || descriptionEditor.getText().trim() != fromUtf8 (source.description).trim();

    saveButton.setEnabled (name.isNotEmpty() && canSave);
    errorLabel.setText ({}, juce::dontSendNotification);
}

void PresetNameWindow::Contents::lookAndFeelChanged() { saveButton.setPrimary(); }

void PresetNameWindow::Contents::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void PresetNameWindow::Contents::resized()
{
    // At 430 by 286 the margins leave 394 by 250. The rows take 206 of the height and the buttons
    // take 32 from the bottom, which leaves a gap of 12.
    auto area = getLocalBounds().reduced (margin);
    const auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    nameLabel.setBounds (take (22));
    nameEditor.setBounds (take (30));
    take (8);
    descriptionLabel.setBounds (take (22));
    descriptionEditor.setBounds (take (82));
    errorLabel.setBounds (take (42));

    auto buttons = area.removeFromBottom (juce::jmin (32, area.getHeight()));
    saveButton.setBounds (buttons.removeFromRight (juce::jmin (110, buttons.getWidth())));
    buttons.removeFromRight (juce::jmin (10, buttons.getWidth()));
    cancelButton.setBounds (buttons.removeFromRight (juce::jmin (90, buttons.getWidth())));
}

PresetNameWindow::PresetNameWindow (const Mapping& source, bool dirty, bool asNew, juce::Component& parent,
                                    ConflictCheck check, SaveFunction saveFunction, std::function<void()> closed)
    : juce::DialogWindow (asNew ? "New Drum Mapping" : "Save Drum Mapping",
                          parent.findColour (juce::ResizableWindow::backgroundColourId), true, true),
      conflictCheck (std::move (check)),
      save (std::move (saveFunction)),
      onClose (std::move (closed))
{
    setLookAndFeel (&parent.getLookAndFeel());
    setUsingNativeTitleBar (true);

    contents = new Contents (source, dirty, asNew);
    // The window owns and deletes the contents and takes its size from them, so this has to come
    // before the centring below.
    setContentOwned (contents, true);

    contents->saveButton.onClick = [this] { attemptSave(); };
    contents->cancelButton.onClick = [this] { close(); };
    contents->nameEditor.onReturnKey = [this]
    {
        // Return has to obey the same limits as the button; the contents are disabled while the
        // overwrite question is open.
        if (contents->saveButton.isEnabled() && contents->isEnabled())
            attemptSave();
    };
    contents->nameEditor.onEscapeKey = [this] { close(); };

    centreAroundComponent (&parent, getWidth(), getHeight());

    if (auto* top = parent.getTopLevelComponent())
        setAlwaysOnTop (top->isAlwaysOnTop());

    // The last argument means the window is not deleted when its modal state ends, so its owner
    // has to do that.
    enterModalState (true, nullptr, false);
    contents->nameEditor.grabKeyboardFocus();
    contents->nameEditor.selectAll();
}

PresetNameWindow::~PresetNameWindow()
{
    messageBox.close();
    conflictCheck = nullptr;
    save = nullptr;
    onClose = nullptr;
    setLookAndFeel (nullptr);
}

void PresetNameWindow::closeButtonPressed() { close(); }

void PresetNameWindow::close()
{
    messageBox.close();
    exitModalState (0);
    setVisible (false);

    if (onClose)
        onClose();
}

void PresetNameWindow::showSaveResult (const juce::Result& result)
{
    if (result.failed())
        contents->errorLabel.setText (result.getErrorMessage(), juce::dontSendNotification);
    else
        close();
}

void PresetNameWindow::attemptSave()
{
    const auto name = contents->nameEditor.getText().trim();
    const auto description = contents->descriptionEditor.getText().trim();
    const auto conflict = conflictCheck ? conflictCheck (name) : std::nullopt;

    if (! conflict.has_value())
    {
        // With a null conflict, WritePresetFiles refuses a file that is not the preset's own,
        // which covers one that appeared after the check.
        showSaveResult (save ? save (name, description, nullptr) : juce::Result::fail ("Nothing to save to."));
        return;
    }

    contents->setEnabled (false);
    // The answer comes later, when the window may be gone and the local conflict no longer exists.
    // The callback therefore holds a SafePointer, which turns null with the window, and its own
    // copies of the texts and the conflict.
    juce::Component::SafePointer<PresetNameWindow> safe (this);
    const auto conflictCopy = *conflict;

    messageBox.show (juce::MessageBoxIconType::QuestionIcon, "Overwrite drum mapping?",
                     "A mapping already exists in \"" + conflict->file.getFileName() + "\". Replace it with these settings?",
                     "Overwrite", "Cancel", this,
                     [safe, name, description, conflictCopy] (int result)
                     {
                         if (safe == nullptr)
                             return;

                         // Enabled again for either answer, so after Cancel the user can pick
                         // another name.
                         safe->contents->setEnabled (true);

                         if (result == 1)
                             safe->finishSave (name, description, conflictCopy);
                     });
}

// The pointer handed on is good only during the save call, so the save function must not keep it.
void PresetNameWindow::finishSave (const juce::String& name, const juce::String& description,
                                   const MappingStore::SaveConflict& conflict)
{
    showSaveResult (save ? save (name, description, &conflict) : juce::Result::fail ("Nothing to save to."));
}
} // namespace DrumMidi
