#pragma once

#include "UI/CorvelLookAndFeel.h"
#include "UI/DialogHolder.h"
#include "UI/PropertyGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

class AppSettings;

/** A page of the settings dialog. */
class CorvelSettingsPage
{
public:
    virtual ~CorvelSettingsPage() = default;
    /** Whether the page's edited values can be written; a failure says what is wrong. */
    virtual juce::Result checkSettings() const { return juce::Result::ok(); }
    /** Writes the page's edited values to the settings. */
    virtual void applySettings() = 0;
};

/** Content above an "Ok" / "Cancel" row; closes its dialog window unless onClose says no. */
class DialogPanelWithOkClose final : public juce::Component
{
public:
    DialogPanelWithOkClose (juce::Component* content, int margin, juce::Colour backgroundColour, bool showOk = true,
                            bool showCancel = true);

    /** Called with true for "Ok", false for "Cancel"; false keeps the dialog open. */
    std::function<bool (bool ok)> onClose;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    juce::Component* getContent() const noexcept { return content.get(); }

    juce::TextButton okButton, cancelButton;

private:
    void finish (bool ok);

    std::unique_ptr<juce::Component> content;
    juce::Colour backgroundColour;
    int margin;
};

/** The "General" page: colours, capture folder and mouse wheel. */
class GeneralSettingsComponent final : public juce::Component, public CorvelSettingsPage, private juce::Value::Listener
{
public:
    GeneralSettingsComponent (AppSettings* settings, bool showAll, CorvelLookAndFeel* lookAndFeel);

    void loadValues();
    void buildProperties();
    /** Refuses a changed capture folder that recordings cannot be written to (an empty one, the default
        folder again, is fine). */
    juce::Result checkSettings() const override;
    void applySettings() override;

    /** Asks whether to move the recordings; the answer is applied later, without this page, and then
        onQuestionsClosed runs (after the message about a failed move, when there is one). */
    void promptAndMoveCaptureFiles (const juce::File& oldFolder, const juce::File& newFolder);

    /** Runs once the questions this page asks after Ok have closed: where the keyboard goes back. */
    std::function<void()> onQuestionsClosed;

    /** Moves this plug-in's recordings directly inside oldFolder into newFolder, all or nothing: a name taken
        in newFolder gets a free one, other files stay, and a failure moves everything back. Ok when there
        is nothing to move. */
    static juce::Result moveCaptureFiles (const juce::File& oldFolder, const juce::File& newFolder);

    /** The answer to the move question: "Yes" moves and then stores newFolder (oldFolder again when the move
        failed); "No" stores newFolder. Returns the move's result. */
    static juce::Result applyMoveAnswer (AppSettings& settings, const juce::File& oldFolder, const juce::File& newFolder,
                                         bool move);

    void paint (juce::Graphics&) override {}
    void resized() override;

    juce::Value midiNoteColourValue, waveformColourValue, captureFolderValue, reverseWheelValue, wheelActionValue;
    juce::Viewport viewport;
    PropertyGroupComponent group { "General Settings" };

    static constexpr const char* moveTitle = "Move Captured Audio Files";

private:
    void valueChanged (juce::Value&) override;

    AppSettings* settings;
    bool showAll;
    CorvelLookAndFeel* lookAndFeel;
};

/** Opens the settings dialog and owns it: the dialog closes when this launcher goes (the editor view that
    holds it), so that it never outlives the settings and the look and feel it was opened with. */
class CorvelSettingsDialog
{
public:
    explicit CorvelSettingsDialog (AppSettings* s) : settings (s) {}

    /** Builds and shows the modal dialog and returns at once; an open one comes to the front instead.
        onDismissed runs when "Ok" or "Cancel" closes it, and again when a question asked after Ok closes. */
    void showSettings (juce::Component* parent, bool showAll, CorvelLookAndFeel& lookAndFeel,
                       std::function<void()> onDismissed = {});

    /** The open dialog window, or null. */
    juce::DialogWindow* getWindow() const noexcept { return dialog.getWindow(); }

    /** Closes the open dialog without applying it. */
    void close() { dialog.close(); }

    /** The dialog's content: the tabs with the "General" page above "Ok" and "Cancel" (500 x 650). "Ok"
        checks every page, then applies them all and writes the settings file; it stays open with a message,
        having stored nothing, when a page refuses its values, and with a message when the file cannot be
        written. onQuestionsClosed runs when a question asked after Ok has closed. */
    static std::unique_ptr<DialogPanelWithOkClose> createPanel (AppSettings* settings, bool showAll,
                                                                CorvelLookAndFeel& lookAndFeel,
                                                                std::function<void()> onQuestionsClosed = {});

    AppSettings* settings;

private:
    DialogHolder dialog;

    JUCE_DECLARE_NON_COPYABLE (CorvelSettingsDialog)
};
