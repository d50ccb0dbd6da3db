#pragma once

#include "UI/CorvelLookAndFeel.h"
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
    void applySettings() override;

    /** Asks whether to move the recordings; the answer is applied later, without this page. */
    void promptAndMoveCaptureFiles (const juce::File& oldFolder, const juce::File& newFolder);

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
    ~CorvelSettingsDialog();

    /** Builds and shows the modal dialog and returns at once; an open one comes to the front instead. */
    void showSettings (juce::Component* parent, bool showAll, CorvelLookAndFeel& lookAndFeel);

    /** The open dialog window, or null. */
    juce::DialogWindow* getWindow() const noexcept { return window.getComponent(); }

    /** Closes the open dialog without applying it. */
    void close();

    /** The dialog's content: the tabs with the "General" page above "Ok" and "Cancel" (500 x 650). "Ok"
        applies every page and writes the settings file, staying open with a message when it cannot. */
    static std::unique_ptr<DialogPanelWithOkClose> createPanel (AppSettings* settings, bool showAll,
                                                                CorvelLookAndFeel& lookAndFeel);

    AppSettings* settings;

private:
    juce::Component::SafePointer<juce::DialogWindow> window;

    JUCE_DECLARE_NON_COPYABLE (CorvelSettingsDialog)
};
