/*
 * Builds the settings dialog and carries edited values back to AppSettings. showSettings opens a
 * window around the panel from createPanel, whose tab page edits juce::Value copies loaded once at
 * construction, so Cancel has nothing to undo. Ok checks the pages, then applies them, then saves,
 * and a failure in checking or saving keeps the dialog open. A changed capture folder takes a
 * separate path: it is stored once the user has answered whether to move the recordings, which can
 * be after the dialog has closed.
 */
#include "UI/SettingsDialog.h"
#include "Core/AppSettings.h"
#include "Playback/CaptureFileNames.h"
#include "UI/ColourProperty.h"
#include "UI/StyleNames.h"

namespace
{
constexpr int buttonStripHeight = 50;
constexpr int buttonHeight = 30;
constexpr int buttonSlotWidth = 100;

const char* const capturePathTip = "[non-Ara mode] This is the directory used to save captured audio.";
const char* const viewFolderTip = "View the the Captured audio folder.\n\nAudio captured by Corvel are saved to this folder.";
const char* const wheelActionTip = "This determines what happens when the mouse wheel is moved.";
const char* const reverseWheelTip = "Select this option to reverse the direction when scrolling with the mouse wheel.";

// Returns a new row that belongs to nobody until PropertyGroupComponent::setProperties takes it.
juce::Component* sectionLabel (CorvelLookAndFeel* laf, const char* text)
{
    return new CorvelLabelPropertyComponent (laf, juce::translate (text), juce::Font (16.0f, juce::Font::bold),
                                             juce::Justification::centredLeft);
}

void showWarning (const juce::String& message, juce::Component* associated)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Settings")
                                      .withMessage (message)
                                      .withButton ("Ok")
                                      .withAssociatedComponent (associated),
                                  nullptr);
}
} // namespace

//==============================================================================
DialogPanelWithOkClose::DialogPanelWithOkClose (juce::Component* c, int m, juce::Colour background, bool showOk,
                                                bool showCancel)
    : content (c), backgroundColour (background), margin (m)
{
    okButton.setName (StyleNames::dialogButton);
    okButton.setButtonText ("Ok");
    okButton.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    okButton.onClick = [this] { finish (true); };
    cancelButton.setName (StyleNames::dialogButton);
    cancelButton.setButtonText ("Cancel");
    cancelButton.addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
    cancelButton.onClick = [this] { finish (false); };

    if (content != nullptr)
        addAndMakeVisible (*content);
    addChildComponent (okButton);
    addChildComponent (cancelButton);
    okButton.setVisible (showOk);
    cancelButton.setVisible (showCancel);

    // Comes last because it triggers resized(), which gives space to visible buttons only. Content
    // of 500 x 600 with margin 0 makes a panel of 500 x 650.
    if (content != nullptr)
        setSize (content->getWidth() + 2 * margin, content->getHeight() + 2 * margin + buttonStripHeight);
}

void DialogPanelWithOkClose::finish (bool ok)
{
    // onClose can refuse by returning false, which leaves the window open; without a handler the
    // panel closes.
    if (onClose && ! onClose (ok))
        return;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (ok ? 1 : 0);
}

void DialogPanelWithOkClose::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

bool DialogPanelWithOkClose::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // triggerClick is asynchronous, so finish() runs after this key handler has returned
        // rather than closing the window from inside it.
        cancelButton.triggerClick();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        okButton.triggerClick();
        return true;
    }
    return false;
}

void DialogPanelWithOkClose::resized()
{
    const int w = juce::jmax (getWidth() - 2 * margin, 0), h = juce::jmax (getHeight() - 2 * margin, 0);
    // The bottom margin counts towards the strip's 50 px. A panel 650 high with margin 0 has a
    // strip of 50, content 600 high and buttons from y = 610 to 640.
    const int strip = juce::jmin (h, buttonStripHeight - margin);
    if (content != nullptr)
        content->setBounds (margin, margin, w, h - strip);

    const int y = margin + (h - strip) + juce::jmin (strip, 10);
    int right = margin + w;
    // Slots are dealt from the right, and a hidden button takes none. At width 500 and margin 0,
    // Cancel covers 410 to 490 and Ok 310 to 390; without Cancel, Ok moves to 410. Too little
    // width shrinks the slot instead of passing the left margin.
    for (auto* button : { &cancelButton, &okButton })
    {
        if (! button->isVisible())
            continue;
        const int slot = juce::jmin (right - margin, buttonSlotWidth);
        button->setBounds (right - slot + 10, y, juce::jmax (slot - 20, 0), buttonHeight);
        right -= slot;
    }
}

//==============================================================================
GeneralSettingsComponent::GeneralSettingsComponent (AppSettings* s, bool all, CorvelLookAndFeel* laf)
    : settings (s), showAll (all), lookAndFeel (laf)
{
    group.setSize (600, 590);
    addAndMakeVisible (viewport);
    // The false keeps the viewport from deleting group, which is a member of this page.
    viewport.setViewedComponent (&group, false);
    viewport.setSize (600, 700);
    loadValues();
    buildProperties();
}

void GeneralSettingsComponent::loadValues()
{
    if (settings == nullptr)
        return;
    // Without showAll these three values stay empty, so checkSettings and applySettings have to
    // skip them under the same condition; an empty folder would otherwise be applied as a return
    // to the default.
    if (showAll)
    {
        midiNoteColourValue = settings->GetMidiNoteColor();
        waveformColourValue = settings->GetWaveformColor();
        captureFolderValue = settings->GetCaptureFolder().getFullPathName();
    }
    wheelActionValue = settings->GetMouseWheelAction();
    reverseWheelValue = settings->GetReverseMouseWheel();
}

void GeneralSettingsComponent::buildProperties()
{
    // Copies of a juce::Value share one source, so rows can be thrown away and rebuilt without
    // losing edits.
    PropertyListBuilder rows;
    const auto picker = [] { return std::make_unique<ColorPicker> (ColorPicker::settingsFlags, 4, 7); };
    // The cast is unchecked: whatever is passed in must really be a PropertyComponent.
    const auto add = [&rows] (juce::Component* row, const char* tip = "")
    { rows.add (static_cast<juce::PropertyComponent*> (row), tip); };

    if (showAll)
    {
        add (sectionLabel (lookAndFeel, "Colors"));
        add (new ColourPropertyComponent ("Waveform Color", waveformColourValue, juce::Colours::white, picker()));
        add (new ColourPropertyComponent ("Midi Note Color", midiNoteColourValue, juce::Colours::white, picker()));
        add (sectionLabel (lookAndFeel, "Captured Audio"));
        add (new FilePathPropertyComponent (captureFolderValue, "Capture Audio Path", true, "*"), capturePathTip);
        add (new ViewCaptureFolderComponent (settings), viewFolderTip);
    }
    add (sectionLabel (lookAndFeel, "Mouse"));
    // Labels and stored values pair up by position: 0 is Zoom and 1 is Scroll.
    add (new juce::ChoicePropertyComponent (wheelActionValue, "Mouse Wheel Action", { "Zoom", "Scroll" }, { 0, 1 }),
         wheelActionTip);
    add (new juce::BooleanPropertyComponent (reverseWheelValue, "Reverse mouse wheel", {}), reverseWheelTip);
    group.setProperties (rows);
}

void GeneralSettingsComponent::resized()
{
    viewport.setBounds (getLocalBounds());
    // The page's height is passed as a minimum, so a few rows still fill the view and more rows
    // make it scroll. A page of 400 x 400 gives a group 390 wide and at least 400 high.
    group.updateSize ({ 0, 0, getWidth() - 10, getHeight() });
}

void GeneralSettingsComponent::valueChanged (juce::Value&)
{
    buildProperties();
    // The rows just built have no bounds until this lays them out.
    resized();
}

juce::Result GeneralSettingsComponent::checkSettings() const
{
    const auto newPath = captureFolderValue.toString();
    // An unchanged folder is not checked, so one that has since disappeared does not block changes
    // to other settings. An empty path passes too, since it asks for the default folder.
    if (! showAll || newPath.isEmpty() || settings == nullptr || newPath == settings->GetCaptureFolder().getFullPathName())
        return juce::Result::ok();
    return capturefiles::checkCaptureFolder (newPath);
}

void GeneralSettingsComponent::applySettings()
{
    if (settings == nullptr)
        return;

    if (showAll)
    {
        settings->SetValue ("MidiNoteColor", midiNoteColourValue.toString());
        settings->SetValue ("WaveformColor", waveformColourValue.toString());

        // Paths are compared exactly: on Linux, names that differ only in case are different folders.
        const auto newPath = captureFolderValue.toString();
        const auto stored = settings->GetCaptureFolder();
        if (newPath != stored.getFullPathName())
        {
            if (newPath.isNotEmpty())
                promptAndMoveCaptureFiles (stored, juce::File (newPath)); // stores the folder once answered
            else
                settings->SetCaptureFolder (newPath); // the default folder again
        }
    }

    // A stored action that is no choice shows none selected and is written back unchanged.
    const auto wheelAction = wheelActionValue.getValue();
    // A void value would convert to 0, which is Zoom, so the stored action is used in its place.
    settings->SetValue ("MouseWheelAction", wheelAction.isVoid() ? settings->GetMouseWheelAction() : (int) wheelAction);
    settings->SetValue ("ReverseMouseWheel", (bool) reverseWheelValue.getValue());
}

void GeneralSettingsComponent::promptAndMoveCaptureFiles (const juce::File& oldFolder, const juce::File& newFolder)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::NoIcon)
                       .withTitle (moveTitle)
                       .withMessage ("Do you want to move Corvel's recordings (Corvel_*.wav) from the current capture "
                                     "folder to the new one? Other files stay where they are.")
                       .withButton ("Yes")
                       .withButton ("No");

    // The answer may come after the dialog has closed, so neither the question (which would keep a plain
    // pointer to an associated component) nor its handler refers to this page: the handler holds only the
    // settings, weakly (the instance may be gone by then, and with it the settings), and the two folders.
    // onQuestionsClosed, the view's, checks itself that the view still exists.
    juce::WeakReference<AppSettings> weakSettings (settings);
    juce::AlertWindow::showAsync (options, [weakSettings, oldFolder, newFolder, closed = onQuestionsClosed] (int result)
    {
        // With the settings gone, no file is moved and no callback runs.
        auto* s = weakSettings.get();
        if (s == nullptr)
            return;
        // A result other than 1 counts as No, which still switches the folder but moves nothing.
        // After a failure the closed callback waits until the warning has been dismissed too.
        const auto moved = applyMoveAnswer (*s, oldFolder, newFolder, result == 1);
        if (moved.failed())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (moveTitle)
                                              .withMessage (moved.getErrorMessage())
                                              .withButton ("Ok"),
                                          [closed] (int) { if (closed) closed(); });
        else if (closed)
            closed();
    });
}

juce::Result GeneralSettingsComponent::applyMoveAnswer (AppSettings& s, const juce::File& oldFolder,
                                                        const juce::File& newFolder, bool move)
{
    if (! move)
    {
        s.SetCaptureFolder (newFolder.getFullPathName());
        return juce::Result::ok();
    }
    const auto result = moveCaptureFiles (oldFolder, newFolder);
    // A failed move stores the old folder again, so the setting keeps pointing at the recordings.
    // With No, above, the new folder is stored and the recordings stay behind.
    s.SetCaptureFolder (result.wasOk() ? newFolder.getFullPathName() : oldFolder.getFullPathName());
    return result;
}

juce::Result GeneralSettingsComponent::moveCaptureFiles (const juce::File& oldFolder, const juce::File& newFolder)
{
    const auto oldPath = oldFolder.getFullPathName(), newPath = newFolder.getFullPathName();
    // Having nothing to move counts as success, so a vanished old folder does not stop the user
    // from choosing a new one.
    if (oldPath == newPath || oldPath.isEmpty() || ! oldFolder.isDirectory())
        return juce::Result::ok();

    if (newPath.isNotEmpty() && ! newFolder.exists())
        newFolder.createDirectory();
    // Decides whether the folder can be used, covering both a failed createDirectory and a path
    // that names an existing file.
    if (newPath.isEmpty() || ! newFolder.isDirectory())
        return juce::Result::fail ("The folder \"" + newPath + "\" cannot be used; the recordings stay in \"" + oldPath
                                   + "\".");

    struct Move
    {
        juce::File from, to;
    };
    std::vector<Move> moved;
    juce::String failedName;

    // Subfolders are not searched. The list is complete before the first move, so moving files
    // does not disturb the loop.
    for (const auto& file : oldFolder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto name = file.getFileName();
        if (! capturefiles::isCaptureFileName (name))
            continue; // not one of ours: left where it is

        // Reserve a free name first, so a file already in the new folder is never replaced.
        const auto target = capturefiles::createExclusively (newFolder.getChildFile (name));
        if (target == juce::File())
        {
            failedName = name;
            break;
        }
        if (! file.moveFileTo (target))
        {
            // Removes the reserved file so that a failed move leaves no placeholder in the new
            // folder.
            target.deleteFile();
            failedName = name;
            break;
        }
        moved.push_back ({ file, target });
    }

    if (failedName.isEmpty())
        return juce::Result::ok();

    // All or nothing: put back what was moved so the stored folder keeps every recording.
    juce::StringArray notRestored;
    // Undone in reverse: if the third file fails, the second goes back first, then the first. A
    // file whose old name is taken again stays in the new folder and is reported, because moving
    // it back would replace the newcomer.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        if (it->from.exists() || ! it->to.moveFileTo (it->from))
            notRestored.add (it->to.getFullPathName());

    juce::String message = "\"" + failedName + "\" could not be moved to \"" + newPath + "\"; the recordings stay in \""
                           + oldPath + "\".";
    if (! notRestored.isEmpty())
        message << " These could not be moved back: " << notRestored.joinIntoString (", ");
    juce::Logger::writeToLog ("Settings: " + message);
    return juce::Result::fail (message);
}

//==============================================================================
std::unique_ptr<DialogPanelWithOkClose> CorvelSettingsDialog::createPanel (AppSettings* settings, bool showAll,
                                                                           CorvelLookAndFeel& lookAndFeel,
                                                                           std::function<void()> onQuestionsClosed)
{
    auto* tabs = new juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop);
    tabs->setSize (500, 600);
    auto* page = new GeneralSettingsComponent (settings, showAll, &lookAndFeel);
    page->onQuestionsClosed = std::move (onQuestionsClosed);
    page->setSize (400, 400);
    // The final true hands the page to the tabs, which delete it with the tab.
    tabs->addTab ("General", juce::Colours::transparentBlack, page, true);

    const auto colour = tabs->findColour (CorvelLookAndFeel::panelBackgroundColourId);
    auto panel = std::make_unique<DialogPanelWithOkClose> (tabs, 0, colour, true, true);

    juce::Component::SafePointer<DialogPanelWithOkClose> safePanel (panel.get());
    panel->onClose = [tabs, settings, safePanel] (bool ok)
    {
        if (! ok)
            return true;
        std::vector<CorvelSettingsPage*> pages;
        for (int i = 0; i < tabs->getNumTabs(); ++i)
            if (auto* p = dynamic_cast<CorvelSettingsPage*> (tabs->getTabContentComponent (i)))
                pages.push_back (p);

        // All pages or none: a refused value keeps the dialog open with nothing stored.
        for (auto* p : pages)
            if (const auto checked = p->checkSettings(); checked.failed())
            {
                showWarning (checked.getErrorMessage(), safePanel.getComponent());
                return false;
            }
        // Starts only after every page has passed its check, because applying has no way back.
        for (auto* p : pages)
            p->applySettings();

        // The new values are already in settings here; if writing them fails, the open dialog lets
        // the user press Ok to try again.
        if (settings == nullptr || settings->Save())
            return true;

        // Say so instead of closing as if the settings were kept.
        showWarning ("The settings file could not be written:\n" + AppSettings::getSettingsFile().getFullPathName(),
                     safePanel.getComponent());
        return false;
    };
    return panel;
}

void CorvelSettingsDialog::showSettings (juce::Component* parent, bool showAll, CorvelLookAndFeel& lookAndFeel,
                                         std::function<void()> onDismissed)
{
    // One dialog at a time: if it is already open it comes forward, and this call's onDismissed is
    // dropped.
    if (dialog.bringToFront())
        return;

    // Copied rather than moved, because the same callback is also handed to dialog.show below; the
    // page runs its copy after the question about moving recordings.
    auto panel = createPanel (settings, showAll, lookAndFeel, onDismissed);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Settings";
    if (parent != nullptr && parent->getLookAndFeel().isColourSpecified (juce::ResizableWindow::backgroundColourId))
        options.dialogBackgroundColour = parent->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    else
        options.dialogBackgroundColour = juce::Colours::black;
    options.content.setOwned (panel.release());
    options.componentToCentreAround = parent;
    // Escape is left to the panel's keyPressed, so it goes through Cancel and onClose like a
    // click.
    options.escapeKeyTriggersCloseButton = false;
    options.useNativeTitleBar = false;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;

    auto* created = DialogHolder::createWindow (options);
    created->setResizeLimits (300, 300, 800, 1000);
    // Sets the opening size as well as the position, replacing the size the panel gave itself.
    created->centreAroundComponent (parent, 500, 600);
    dialog.show (created, std::move (onDismissed));
}
