/*
 * Tests the settings dialog, from where its buttons sit to what Ok writes to disk and where the
 * recordings end up. DialogFixture builds the dialog's content over a settings file in a temporary
 * home; a test edits the page's Values, clicks a button or calls onClose, and reads the result
 * from AppSettings or the file. A new capture folder takes a second step: the setting switches
 * only when the modal question is answered, which tests do through answerAlert. The move itself is
 * also tested without a dialog, through the static functions of GeneralSettingsComponent. Tests
 * that need an alert or a desktop window are skipped without a display.
 */
#include "UI/SettingsDialog.h"
#include "Core/AppSettings.h"
#include "UiRenderSupport.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Runs the message loop for the given time. triggerClick and the callbacks of modal windows only
// post messages, so their effect can't be checked until the loop has run.
void pump (int ms = 30)
{
    MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A settings file in a temporary home, a look and feel and the dialog's content. */
struct DialogFixture
{
    explicit DialogFixture (bool showAll = true) : panel (CorvelSettingsDialog::createPanel (&settings, showAll, scoped.laf))
    {
        panel->setBounds (0, 0, 500, 650);
    }

    // Finds the page in the first tab of the panel's content. It goes through the panel on each
    // call, so it must not be used once a test has reset the panel.
    GeneralSettingsComponent& page()
    {
        auto* tabs = dynamic_cast<TabbedComponent*> (panel->getContent());
        return *dynamic_cast<GeneralSettingsComponent*> (tabs->getTabContentComponent (0));
    }

    /** Keys in the file on disk. */
    StringArray storedKeys() const
    {
        // Opens the file anew, so the keys are those on disk and not those the fixture's
        // AppSettings holds in memory.
        PropertiesFile file (AppSettings::getSettingsFile(), AppSettings::makeSettingsFileOptions());
        return file.getAllProperties().getAllKeys();
    }

    // The order of these members matters. The home must be in place before the settings look for
    // their file, and the panel is built from the settings and the look and feel. Destruction runs
    // the other way, so the panel goes while everything it refers to is still alive.
    testsupport::ScopedConfigHome home;
    uitest::ScopedDefaultLookAndFeel scoped;
    AppSettings settings;
    std::unique_ptr<DialogPanelWithOkClose> panel;
};

/** Answers the open modal alert (1 = first button) and lets its callback run. */
bool answerAlert (int result)
{
    // Index 0 is the modal component in front. If there is none, or it is no AlertWindow, the
    // function returns false and leaves it alone, so a test can assert that an alert was really
    // open.
    auto* modal = ModalComponentManager::getInstance()->getModalComponent (0);
    auto* alert = dynamic_cast<AlertWindow*> (modal);
    if (alert == nullptr)
        return false;
    // Ending the modal state only schedules the callback with the result; the pump afterwards
    // delivers it, so the caller can check its effects at once.
    alert->exitModalState (result);
    pump (50);
    return true;
}

String contentOf (const File& f)
{
    return f.loadFileAsString();
}
} // namespace

TEST (SettingsDialog, ButtonsSitAtTheBottomRightInSlotsOfAHundredPixels)
{
    // A strip of 50 pixels at the bottom holds the buttons, each inset by 10 in a slot 100 wide.
    // At a width of 500 the slots start at 400 and 300, so the buttons sit at 410 and 310; a
    // margin of 10 shifts both left by 10. At a width of 150 Cancel keeps its full slot from 50
    // on, and Ok gets the remaining 50, which leaves it 30 wide. Without Ok, Cancel stays where it
    // was.
    const struct { int margin, width, height; bool showOk; Rectangle<int> content, cancel, ok; } cases[] = {
        { 0, 500, 650, true, { 0, 0, 500, 600 }, { 410, 610, 80, 30 }, { 310, 610, 80, 30 } },
        { 10, 500, 650, true, { 10, 10, 480, 590 }, { 400, 610, 80, 30 }, { 300, 610, 80, 30 } },
        { 0, 150, 300, true, { 0, 0, 150, 250 }, { 60, 260, 80, 30 }, { 10, 260, 30, 30 } },
        { 0, 500, 650, false, { 0, 0, 500, 600 }, { 410, 610, 80, 30 }, {} },
    };
    for (const auto& c : cases)
    {
        DialogPanelWithOkClose panel (new Component(), c.margin, Colours::black, c.showOk, true);
        panel.setBounds (0, 0, c.width, c.height);
        EXPECT_EQ (panel.getContent()->getBounds(), c.content) << c.margin << " " << c.width;
        EXPECT_EQ (panel.cancelButton.getBounds(), c.cancel) << c.margin << " " << c.width;
        if (c.showOk)
        {
            EXPECT_EQ (panel.okButton.getBounds(), c.ok) << c.margin << " " << c.width;
        }
        EXPECT_EQ (panel.okButton.getName(), "OnDlg");
    }
}

TEST (SettingsDialog, KeysAndButtonsReportOkOrCancel)
{
    // calls lists what onClose received, true for Ok and false for Cancel; an empty list means
    // that it was not called. handled is the result of keyPressed, which must be false for a key
    // the dialog does not use. The button case has no such result and just returns true.
    const struct { const char* what; std::function<bool (DialogPanelWithOkClose&)> act; Array<bool> calls; bool handled; } cases[] = {
        { "Escape", [] (DialogPanelWithOkClose& p) { return p.keyPressed (KeyPress (KeyPress::escapeKey)); }, { false }, true },
        { "Return", [] (DialogPanelWithOkClose& p) { return p.keyPressed (KeyPress (KeyPress::returnKey)); }, { true }, true },
        { "another key", [] (DialogPanelWithOkClose& p) { return p.keyPressed (KeyPress ('a')); }, {}, false },
        { "Cancel button", [] (DialogPanelWithOkClose& p) { p.cancelButton.triggerClick(); return true; }, { false }, true },
    };
    for (const auto& c : cases)
    {
        DialogPanelWithOkClose panel (new Component(), 0, Colours::black);
        Array<bool> calls;
        panel.onClose = [&calls] (bool ok) { calls.add (ok); return true; };
        EXPECT_EQ (c.act (panel), c.handled) << c.what;
        pump();
        EXPECT_EQ (calls, c.calls) << c.what;
    }
}

TEST (SettingsDialog, OkInAraModeWritesOnlyTheMouseKeysAndCancelWritesNothing)
{
    {
        // With false the panel is built for ARA mode, where the page shows the Mouse section
        // alone.
        DialogFixture f (false);
        EXPECT_EQ (f.page().group.getRows().size(), 3) << "only the Mouse section";
        f.page().wheelActionValue = 0;
        f.page().reverseWheelValue = true;
        f.panel->cancelButton.triggerClick();
        pump();
        EXPECT_FALSE (AppSettings::getSettingsFile().exists()) << "Cancel writes nothing";

        // Cancel left the edited Values as they were and the panel still exists, so Ok on the same
        // panel now writes those edits.
        f.panel->okButton.triggerClick();
        pump();
        // Sorted because the order of the keys in the file does not matter. The comparison is with
        // the whole list, so a colour or folder key written in this mode would fail it.
        auto keys = f.storedKeys();
        keys.sort (false);
        EXPECT_EQ (keys, StringArray ("MouseWheelAction", "ReverseMouseWheel"));
        EXPECT_EQ (f.settings.GetMouseWheelAction(), 0);
        EXPECT_TRUE (f.settings.GetReverseMouseWheel());
    }
    {
        DialogFixture f (true);
        EXPECT_EQ (f.page().group.getRows().size(), 9);
        f.panel->okButton.triggerClick();
        pump();
        EXPECT_TRUE (AppSettings::getSettingsFile().existsAsFile()) << "Ok without changes still writes the file";
        EXPECT_EQ (f.settings.GetWaveformColor(), "fff80ef0") << "an untouched colour keeps its text";
        // No folder was ever set here, so the getter answers with its default below the user's
        // music folder.
        EXPECT_EQ (f.settings.GetCaptureFolder(), File::getSpecialLocation (File::userMusicDirectory).getChildFile ("Corvel_Captures"));
    }
}

TEST (SettingsDialog, EditedColoursAndAnUnknownWheelActionAreWrittenAsTheValuesHoldThem)
{
    DialogFixture f;
    // An action the page has no choice for. It must survive loadValues and Ok unchanged instead of
    // being replaced by one of the choices.
    f.settings.SetValue ("MouseWheelAction", 7);
    // The page was built before the value above was set, so it has to read the settings again.
    f.page().loadValues();
    // Capitals on purpose: the text must be stored as it was entered, while the untouched note
    // colour below keeps its lower case.
    f.page().waveformColourValue = "FF112233";
    f.panel->okButton.triggerClick();
    pump();
    EXPECT_EQ (f.settings.GetWaveformColor(), "FF112233");
    EXPECT_EQ (f.settings.GetMidiNoteColor(), "fff80ef0");
    EXPECT_EQ (f.settings.GetMouseWheelAction(), 7);
}

TEST (SettingsDialog, OkReportsASettingsFileThatCannotBeWrittenAndStaysOpen)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the report is an alert window";
    DialogFixture f;
    const auto file = AppSettings::getSettingsFile();
    file.deleteFile();
    // A folder at the file's own path makes the write fail whatever rights the user running the
    // test has. Any file there has to be deleted first, or the folder could not be made.
    file.createDirectory();
    // The result of onClose says whether the dialog may close, so false keeps it open with the
    // user's edits.
    EXPECT_FALSE (f.panel->onClose (true));
    pump();
    EXPECT_TRUE (answerAlert (1)) << "an alert says so";
    EXPECT_TRUE (f.panel->onClose (false)) << "Cancel still closes";
    file.deleteRecursively();
}

TEST (SettingsDialog, ClearedCaptureFolderIsStoredWithoutAQuestion)
{
    DialogFixture f;
    f.page().captureFolderValue = String();
    EXPECT_TRUE (f.panel->onClose (true));
    pump();
    // Clearing the folder must neither be refused as an invalid path nor raise the move question,
    // so no modal window may be open.
    EXPECT_EQ (ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // The fallback "unset" tells a key stored with an empty text from a key that is absent. The
    // getter below then turns the empty text into the default folder.
    EXPECT_EQ (f.settings.getPropertiesFile().getValue ("CaptureFolder", "unset"), "");
    EXPECT_EQ (f.settings.GetCaptureFolder(), File::getSpecialLocation (File::userMusicDirectory).getChildFile ("Corvel_Captures"));
}

/** The open modal alert, or null. */
AlertWindow* openAlert()
{
    // Only looks, where answerAlert also closes. The pointer must not be used after the alert has
    // been answered.
    return dynamic_cast<AlertWindow*> (ModalComponentManager::getInstance()->getModalComponent (0));
}

TEST (SettingsDialog, OkRefusesACaptureFolderThatCannotTakeRecordingsAndStoresNothing)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the refusal is an alert window";
    testsupport::TempFolder temp;
    temp.folder.getChildFile ("plain-file").replaceWithText ("x");
    // Regression: each was stored without a word and Ok closed the dialog; the next capture was lost.
    const struct { String path; const char* reason; } cases[] = {
        { temp.path ("plain-file"), "a file" },
        { temp.path ("plain-file/captures"), "a file" },
        { "/proc/nope/captures", "cannot be made" },
        { "captures", "not a full path" },
        { "/proc", "cannot be written" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        DialogFixture f;
        f.settings.SetCaptureFolder (temp.folder.getFullPathName());
        // Saved first, so that there is a file on disk whose text can be compared after the
        // refusal.
        ASSERT_TRUE (f.settings.Save());
        f.page().loadValues();
        const auto storedText = AppSettings::getSettingsFile().loadFileAsString();
        // A valid edit next to the bad folder. The folder must be checked before anything is
        // written, or this colour would be stored although Ok was refused.
        f.page().waveformColourValue = "FF112233";
        f.page().captureFolderValue = c.path;

        EXPECT_FALSE (f.panel->onClose (true)) << "the dialog stays open";
        pump();
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_TRUE (alert->getDescription().contains ("\"" + c.path + "\"")) << alert->getDescription();
        EXPECT_TRUE (alert->getDescription().contains (c.reason)) << alert->getDescription();
        ASSERT_TRUE (answerAlert (1));
        // A refused folder must not lead on to the question about moving recordings into it.
        EXPECT_EQ (openAlert(), nullptr) << "no move question follows";
        EXPECT_EQ (f.settings.GetCaptureFolder(), temp.folder);
        EXPECT_NE (f.settings.GetWaveformColor(), "FF112233") << "nothing is stored";
        EXPECT_EQ (AppSettings::getSettingsFile().loadFileAsString(), storedText);
    }
}

TEST (SettingsDialog, ANewCaptureFolderIsMadeOnlyAfterTheMoveQuestionAndTheQuestionSaysWhatMoves)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the question is an alert window";
    testsupport::TempFolder temp;
    const auto newFolder = temp.folder.getChildFile ("new").getChildFile ("captures");
    DialogFixture f;
    f.settings.SetCaptureFolder (temp.folder.getFullPathName());
    f.page().loadValues();
    f.page().captureFolderValue = newFolder.getFullPathName();

    // Ok lets the dialog close while the question is still open; the question does not depend on
    // the panel.
    EXPECT_TRUE (f.panel->onClose (true));
    pump();
    auto* question = openAlert();
    ASSERT_NE (question, nullptr);
    // Regression: the folder was made at Ok, before the user had answered.
    EXPECT_FALSE (temp.folder.getChildFile ("new").exists());
    // Regression: it asked to move "all files", though only the plug-in's recordings move.
    EXPECT_FALSE (question->getDescription().contains ("all files")) << question->getDescription();
    EXPECT_TRUE (question->getDescription().contains ("Corvel_*.wav")) << question->getDescription();
    EXPECT_TRUE (question->getDescription().contains ("Other files stay")) << question->getDescription();

    // The answer 0 is No. It declines only the move: the setting still switches to the new folder,
    // which is not created at this point.
    ASSERT_TRUE (answerAlert (0));
    EXPECT_EQ (f.settings.GetCaptureFolder(), newFolder);
    EXPECT_FALSE (temp.folder.getChildFile ("new").exists()) << "the first capture makes it";
}

TEST (SettingsDialog, MovingTheCaptureFolderMovesOnlyOurRecordingsAndKeepsForeignFiles)
{
    testsupport::TempFolder temp;
    const auto oldFolder = temp.folder.getChildFile ("old");
    const auto newFolder = temp.folder.getChildFile ("new");
    oldFolder.createDirectory();
    newFolder.createDirectory();
    oldFolder.getChildFile ("Corvel_1_Mar_2026_9-00-00am.wav").replaceWithText ("take one");
    oldFolder.getChildFile ("Corvel_2_Mar_2026_9-00-00am.wav").replaceWithText ("take two");
    oldFolder.getChildFile ("my notes.txt").replaceWithText ("foreign");
    // Matches the recordings' pattern except for the capital C, so it shows that the match
    // respects case and this file stays.
    oldFolder.getChildFile ("corvel_lower.wav").replaceWithText ("foreign too");
    // Takes the name of the first recording. The move must not overwrite it, so "take one" arrives
    // under the same name with "(2)" before the extension.
    newFolder.getChildFile ("Corvel_1_Mar_2026_9-00-00am.wav").replaceWithText ("already there");

    // Called directly, without a dialog or a question, so this test also runs without a display.
    const auto result = GeneralSettingsComponent::moveCaptureFiles (oldFolder, newFolder);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (contentOf (newFolder.getChildFile ("Corvel_1_Mar_2026_9-00-00am.wav")), "already there");
    EXPECT_EQ (contentOf (newFolder.getChildFile ("Corvel_1_Mar_2026_9-00-00am(2).wav")), "take one");
    EXPECT_EQ (contentOf (newFolder.getChildFile ("Corvel_2_Mar_2026_9-00-00am.wav")), "take two");
    EXPECT_EQ (contentOf (oldFolder.getChildFile ("my notes.txt")), "foreign");
    EXPECT_EQ (contentOf (oldFolder.getChildFile ("corvel_lower.wav")), "foreign too");
    EXPECT_FALSE (oldFolder.getChildFile ("Corvel_2_Mar_2026_9-00-00am.wav").exists());
}

TEST (SettingsDialog, AMoveThatCannotFinishPutsEverythingBackAndKeepsTheOldFolder)
{
    testsupport::ScopedConfigHome home;
    testsupport::TempFolder temp;
    AppSettings settings;
    const auto oldFolder = temp.folder.getChildFile ("old");
    const auto newFolder = temp.folder.getChildFile ("new");
    oldFolder.createDirectory();
    newFolder.createDirectory();
    oldFolder.getChildFile ("Corvel_a.wav").replaceWithText ("take a");
    // A recording whose name is taken in the new folder and whose free name would be too long for the file
    // system cannot be moved.
    const auto longName = "Corvel_" + String::repeatedString ("x", 242) + ".wav";
    // (appended: replaceWithText goes through a temporary file whose name would be too long itself)
    ASSERT_TRUE (oldFolder.getChildFile (longName).appendText ("long take"));
    // The name has 7 + 242 + 4 = 253 characters, which fits the 255 bytes Linux file systems
    // commonly allow. This file occupies it in the new folder, and adding "(2)" would make 256, so
    // there is no name left to move to.
    ASSERT_TRUE (newFolder.getChildFile (longName).appendText ("foreign"));
    temp.folder.getChildFile ("plain-file").replaceWithText ("x");
    settings.SetCaptureFolder (oldFolder.getFullPathName());

    const struct { const char* what; File target; } cases[] = {
        { "a recording fails to move", newFolder },
        { "the new folder is a file", temp.folder.getChildFile ("plain-file") },
    };
    // Both cases work on the same folders, so the second one also relies on the first having put
    // everything back.
    for (const auto& c : cases)
    {
        // The last argument is the answer Yes, so this takes the path of a confirmed move without
        // opening an alert.
        const auto result = GeneralSettingsComponent::applyMoveAnswer (settings, oldFolder, c.target, true);
        EXPECT_TRUE (result.failed()) << c.what;
        // This recording could be moved without trouble. If it went before the long one failed, it
        // has to be brought back, so that the old folder is complete again and the setting can
        // keep pointing to it.
        EXPECT_EQ (contentOf (oldFolder.getChildFile ("Corvel_a.wav")), "take a") << c.what;
        EXPECT_EQ (contentOf (oldFolder.getChildFile (longName)), "long take") << c.what;
        EXPECT_EQ (settings.GetCaptureFolder(), oldFolder) << c.what;
    }
    // Folders are searched for too, so nothing else the failed move might have put there goes
    // unnoticed.
    EXPECT_EQ (newFolder.findChildFiles (File::findFilesAndDirectories, false),
               Array<File> (newFolder.getChildFile (longName))) << "only the foreign file is left there";
    EXPECT_EQ (contentOf (newFolder.getChildFile (longName)), "foreign");
}

TEST (SettingsDialog, TheFolderChangesOnlyWithTheAnswerEvenAfterTheDialogHasGone)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the question is an alert window";
    struct Case
    {
        const char* what;
        int answer;
        bool moved;
    };
    // Both answers switch the setting to the new folder; they differ only in whether the recording
    // goes along.
    const Case cases[] = { { "Yes", 1, true }, { "No", 0, false } };
    for (const auto& c : cases)
    {
        testsupport::TempFolder temp;
        const auto oldFolder = temp.folder.getChildFile ("Old");
        const auto newFolder = temp.folder.getChildFile ("old"); // differs only in case: another folder here
        oldFolder.createDirectory();
        oldFolder.getChildFile ("Corvel_take.wav").replaceWithText ("take");

        auto f = std::make_unique<DialogFixture>();
        f->settings.SetCaptureFolder (oldFolder.getFullPathName());
        f->page().loadValues();
        f->page().captureFolderValue = newFolder.getFullPathName();
        EXPECT_TRUE (f->panel->onClose (true));
        // Checked right after Ok, with the question unanswered: the setting must still name the
        // old folder, since a failed move would otherwise leave it pointing away from the
        // recordings.
        EXPECT_EQ (f->settings.GetCaptureFolder(), oldFolder) << c.what << ": nothing switches before the answer";
        // Refers to the fixture's AppSettings, which stays alive when only the panel is reset
        // below.
        auto& settings = f->settings;

        f->panel.reset(); // the dialog closes before the user answers
        ASSERT_TRUE (answerAlert (c.answer)) << c.what;
        EXPECT_EQ (settings.GetCaptureFolder(), newFolder) << c.what;
        EXPECT_EQ (newFolder.getChildFile ("Corvel_take.wav").existsAsFile(), c.moved) << c.what;
        EXPECT_EQ (oldFolder.getChildFile ("Corvel_take.wav").existsAsFile(), ! c.moved) << c.what;
    }
}

TEST (SettingsDialog, AnAnswerAfterThePlugInHasGoneChangesNothing)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the question is an alert window";
    testsupport::ScopedConfigHome home;
    uitest::ScopedDefaultLookAndFeel scoped;
    testsupport::TempFolder temp;
    const auto oldFolder = temp.folder.getChildFile ("Old"), newFolder = temp.folder.getChildFile ("New");
    oldFolder.createDirectory();
    oldFolder.getChildFile ("Corvel_take.wav").replaceWithText ("take");

    // Built by hand instead of with DialogFixture, because here the settings have to go on their
    // own while the temporary home and the look and feel remain.
    auto settings = std::make_unique<AppSettings>();
    settings->SetCaptureFolder (oldFolder.getFullPathName());
    auto panel = CorvelSettingsDialog::createPanel (settings.get(), true, scoped.laf);
    auto* tabs = dynamic_cast<TabbedComponent*> (panel->getContent());
    auto& page = *dynamic_cast<GeneralSettingsComponent*> (tabs->getTabContentComponent (0));
    page.captureFolderValue = newFolder.getFullPathName();
    EXPECT_TRUE (panel->onClose (true));
    // Read after Ok, so whatever Ok itself wrote is part of the text and only a write caused by
    // the late answer would change it.
    const auto storedText = AppSettings::getSettingsFile().loadFileAsString();

    // The dialog, then the instance with its settings, go while the question is open.
    panel.reset();
    settings.reset();
    // Yes is the answer that would normally move the files and store the folder. With the settings
    // gone, its callback has to notice that and do neither.
    ASSERT_TRUE (answerAlert (1));
    EXPECT_TRUE (oldFolder.getChildFile ("Corvel_take.wav").existsAsFile()) << "nothing is moved";
    EXPECT_FALSE (newFolder.getChildFile ("Corvel_take.wav").exists());
    EXPECT_EQ (AppSettings::getSettingsFile().loadFileAsString(), storedText) << "nothing is stored";
}

TEST (SettingsDialog, TheLauncherClosesItsOpenDialogWhenItGoes)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the dialog is a desktop window";
    testsupport::ScopedConfigHome home;
    uitest::ScopedDefaultLookAndFeel scoped;
    AppSettings settings;
    Component parent;
    // Follows the window without owning it, and turns null when the launcher's end deletes it.
    Component::SafePointer<DialogWindow> window;
    {
        CorvelSettingsDialog launcher (&settings);
        launcher.showSettings (&parent, true, scoped.laf);
        window = launcher.getWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isCurrentlyModal());
        // Asking again while the dialog is open must keep the existing window, or the launcher
        // would lose track of the first one.
        launcher.showSettings (&parent, true, scoped.laf);
        EXPECT_EQ (launcher.getWindow(), window.getComponent()) << "one dialog per launcher";
    }
    // Checked before any message is dispatched, so the launcher must have deleted the window by
    // the end of its scope and not merely have asked it to close.
    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // Runs what the closing may have posted while the parent and the settings still exist, so that
    // it does not reach into a later test.
    testsupport::dispatchPendingMessages();
}

TEST (SettingsDialog, DrawsTheGeneralPageAtTwoSizes)
{
    for (const auto size : { Point<int> (500, 650), Point<int> (360, 420) })
    {
        DialogFixture f;
        const auto image = uitest::renderComponent (*f.panel, size.x, size.y);
        uitest::maybeWritePng (image, "settings-" + String (size.x));
        const auto panelColour = f.scoped.laf.findColour (CorvelLookAndFeel::panelBackgroundColourId);
        // The buttons end 10 pixels before the right and bottom edges, so a point 5 pixels in from
        // the corner must show the bare panel colour. The Ok button's area is then compared with a
        // plain fill of its full size, 80 by 30, which it keeps even at a width of 360.
        EXPECT_TRUE (uitest::near (image.getPixelAt (size.x - 5, size.y - 5), panelColour, 2)) << size.x;
        // The Ok and Cancel buttons are drawn.
        EXPECT_FALSE (uitest::samePixels (image.getClippedImage (f.panel->okButton.getBounds()),
                                          uitest::render (80, 30, [panelColour] (Graphics& g) { g.fillAll (panelColour); })));
        EXPECT_EQ (f.page().group.getRows().size(), 9);
    }
}
