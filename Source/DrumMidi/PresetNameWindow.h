#pragma once

#include "DrumMidi/MappingDialogWidgets.h"
#include "DrumMidi/MappingStore.h"

namespace DrumMidi
{
/** The modal window that asks for a preset's name and description ("New" and "Edit details..."), asks before
    overwriting an existing preset file, and saves through the function it was given. Hidden, not deleted, when it
    closes; its owner keeps it. Message thread only. */
class PresetNameWindow : public juce::DialogWindow
{
public:
    using ConflictCheck = std::function<std::optional<MappingStore::SaveConflict> (const juce::String& name)>;
    using SaveFunction = std::function<juce::Result (const juce::String& name, const juce::String& description,
                                                     const MappingStore::SaveConflict* conflict)>;

    class Contents : public juce::Component
    {
    public:
        Contents (const Mapping& source, bool dirty, bool asNew);

        void updateSaveButton();
        void lookAndFeelChanged() override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        MappingDialogLabel nameLabel, descriptionLabel, errorLabel;
        juce::TextEditor nameEditor, descriptionEditor;
        MappingDialogButton cancelButton { "Cancel" }, saveButton { "Save" };

    private:
        Mapping source;
        bool dirty, asNew;
    };

    PresetNameWindow (const Mapping& source, bool dirty, bool asNew, juce::Component& parent, ConflictCheck conflictCheck,
                      SaveFunction save, std::function<void()> onClose);
    ~PresetNameWindow() override;

    void closeButtonPressed() override;

    /** The Save action: asks before overwriting, then saves; a failure stays in the window. */
    void attemptSave();
    void finishSave (const juce::String& name, const juce::String& description, const MappingStore::SaveConflict& conflict);

    Contents& getContents() { return *contents; }
    ScopedQuestion& getQuestion() { return messageBox; }

private:
    void close();
    void showSaveResult (const juce::Result& result);

    Contents* contents = nullptr;
    ConflictCheck conflictCheck;
    SaveFunction save;
    std::function<void()> onClose;
    ScopedQuestion messageBox;

    JUCE_DECLARE_NON_COPYABLE (PresetNameWindow)
};
} // namespace DrumMidi
