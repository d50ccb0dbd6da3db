// Where the keys go after a toolbar choice, a closed dialog or a click: the window on the screen, the real pointer
// and real key presses (xdotool). The suite runs on a display of its own (Tests/CMakeLists.txt): the keyboard
// focus is the display's.
#include "Analysis/AnalysisTestSupport.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Core/PluginProcessor.h"
#include "Editor/AudioTrackHeader.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/CorvelAraEditorView.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorCommands.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Model/PitchModelTestSupport.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/UiTestHelpers.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/WindowPump.h"
#include "Support/CapturedMelody.h"
#include "Support/MessagePump.h"
#include "Support/ScreenPixels.h"
#include "Support/ScriptedPlayHead.h"
#include "UI/CorvelToolbarComponent.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/SettingsDialog.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace
{
using testsupport::pumpWindows;
using testsupport::pumpWindowsUntil;

/** Whether a pop-up menu is on the screen. */
bool menuShown()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->getName() == "menu" && window->isShowing())
            return true;
    return false;
}

/** The first button below root that shows text, or null. */
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::Button*> (&root); button != nullptr && button->getButtonText() == text)
        return button;
    for (auto* child : root.getChildren())
        if (auto* found = findButton (*child, text))
            return found;
    return nullptr;
}

/** The desktop window of the given name, or null. */
juce::Component* desktopWindowNamed (const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->getName() == name)
            return window;
    return nullptr;
}

/** The class of the component with the keyboard focus, for failure messages. */
std::string focusedClass()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr ? typeid (*focused).name() : "nothing";
}

/** Rests the real pointer on c (at a point of its own, by default its centre) until c sees it there. The
    pointer follows c: the window manager can place or move the window after it shows, and a pointer left where
    c was before never reaches it. */
bool restPointerOn (juce::Component& c, std::optional<juce::Point<int>> at = {})
{
    juce::Point<int> movedTo { -1, -1 };
    int rounds = 0;
    return pumpWindowsUntil ([&]
    {
        // Where c is now; every half second or so the move is made again, one pixel apart, so that a window
        // that came up under a resting pointer sees it move.
        auto target = c.localPointToGlobal (at.value_or (c.getLocalBounds().getCentre()));
        if (++rounds % 25 == 0)
            target += juce::Point<int> (rounds % 50 == 0 ? 1 : 0, 0);
        if (target != movedTo && testsupport::movePointer (target))
            movedTo = target;
        return c.isMouseOver (true)
               && (! at.has_value()
                   || c.getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt() == *at);
    });
}

/** Clicks the real pointer on c (at a point of its own, by default its centre) and waits until the click was
    handled and c's window holds the X focus, with the focus events that brought delivered (they sit in the
    queue once the server says the window has the focus). */
testing::AssertionResult clickOn (juce::Component& c, std::optional<juce::Point<int>> at = {})
{
    if (! restPointerOn (c, at))
        return testing::AssertionFailure() << "the pointer never reached the component";
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto pressedBefore = mouse.getLastMouseDownTime();
    if (! testsupport::clickWherePointerIs())
        return testing::AssertionFailure() << "xdotool failed";
    if (! pumpWindowsUntil ([&] { return mouse.getLastMouseDownTime() > pressedBefore && ! mouse.isDragging(); }))
        return testing::AssertionFailure() << "no click came";
    if (! pumpWindowsUntil ([&] { return c.getPeer() != nullptr && c.getPeer()->isFocused(); }))
        return testing::AssertionFailure() << "the window never got the focus";
    pumpWindows (0);
    return testing::AssertionSuccess();
}

/** A left click at a point of c, handed to c's window as the X server hands it to a plug-in's child window
    inside a host's window: the window manager gives the host's window the focus, so the click comes first,
    and the focus the click's grab asks for follows it. Waits until c's window holds the X focus and the focus
    events that brought were delivered. */
testing::AssertionResult clickInChildWindow (juce::Component& c, juce::Point<int> at)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return testing::AssertionFailure() << "no window";
    const auto inPeer = peer->globalToLocal (c.localPointToGlobal (at).toFloat());
    const auto type = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;
    const auto now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (type, inPeer, {}, pressure, orientation, now);
    peer->handleMouseEvent (type, inPeer, juce::ModifierKeys::leftButtonModifier, pressure, orientation, now + 1);
    peer->handleMouseEvent (type, inPeer, {}, pressure, orientation, now + 2);
    if (! pumpWindowsUntil ([&] { return c.getPeer() != nullptr && c.getPeer()->isFocused(); }))
        return testing::AssertionFailure() << "the window never got the focus";
    pumpWindows (0);
    return testing::AssertionSuccess();
}

/** Counts the loop requests of the view's L shortcut. */
struct LoopRequests : PlayHeadState::Listener
{
    void loopingChanged (bool) override { ++count; }
    int count = 0;
};

/** An ARA document with the host tracks "Vocals" and "Bass", each with one region, and an editor view role. */
struct AraDocument
{
    AraDocument()
    {
        doc.host->edit ([this] {
            auto* context = doc.host->createMusicalContext ({ "Song" });
            int order = 0;
            for (const std::string name : { "Vocals", "Bass" })
            {
                auto* sequence = doc.host->createRegionSequence ({ name, order, context });
                auto* source = doc.host->createAudioSource ({ name, "src-" + name, 96000, 48000.0, 1 });
                auto* modification = doc.host->createAudioModification (source, { name, "mod-" + name });
                doc.host->createPlaybackRegion (modification, { 0.0, 2.0, 1.0 + order, 2.0, sequence, context });
                ++order;
            }
        });
        instance = doc.host->createInstance (araglue::kEditorViewRole);
    }

    aratest::CorvelAraDocument doc;
    aratest::TestPlugInInstance* instance = nullptr;
};

/** How the test shows the plug-in's window. */
enum class Shown
{
    inHostComponent,  ///< the capture-mode window inside a host component that never takes the focus itself
    ownWindow,        ///< the capture-mode window as a window of its own, whose outer component is its peer's
    araView           ///< an ARA editor view (two host tracks) inside the host component
};

/** The plug-in's window on the screen, as a host shows it: in a component of the host's that never takes the
    keyboard focus itself (a host window that did would take it from the view whenever the window manager
    gives the window the focus). */
struct OnScreenEditor
{
    /** toolWindowOf: a window of another program's whose group the host's window joins as a tool window, as a
        host's plug-in windows join its main window's. */
    explicit OnScreenEditor (Shown how = Shown::inHostComponent, juce::Component* toolWindowOf = nullptr)
    {
        testsupport::tolerateXErrors();
        juce::Component* content = nullptr;
        if (how == Shown::araView)
        {
            ara = std::make_unique<AraDocument>();
            araView = std::make_unique<CorvelAraEditorView> (juce::ValueTree ("ui"), *ara->doc.dc,
                                                             *ara->instance->getEditorView(), *lookAndFeel, processor);
            araView->setSize (1200, 700);
            content = araView.get();
        }
        else
        {
            editor.reset (processor.createEditor());
            content = editor.get();
        }

        if (how == Shown::ownWindow)
        {
            content->setTopLeftPosition (40, 40);
            content->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            content->setVisible (true);
        }
        else
        {
            host.setSize (content->getWidth(), content->getHeight());
            host.setTopLeftPosition (40, 40);
            host.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            if (toolWindowOf != nullptr && toolWindowOf->getPeer() != nullptr)
                testsupport::markAsToolWindowOf (host.getWindowHandle(), toolWindowOf->getWindowHandle());
            host.addAndMakeVisible (*content);
            host.setVisible (true);
            host.toFront (true);
        }
        pumpWindowsUntil ([this] { return view().isShowing(); });
        processor.getPlayHeadState().addListener (&loops);
    }

    ~OnScreenEditor()
    {
        processor.getPlayHeadState().removeListener (&loops);
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        host.removeAllChildren();
        editor.reset();
        araView.reset();
        host.removeFromDesktop();
        pumpWindows (50);
    }

    CorvelEditorViewBase& view()
    {
        if (araView != nullptr)
            return *araView;
        return *dynamic_cast<CorvelEditor&> (*editor).getView();
    }
    CorvelNonAraEditorView& captureView() { return dynamic_cast<CorvelNonAraEditorView&> (view()); }

    /** Where the view's keys go: the note editor, or the view itself while the note editor is hidden or disabled.
        A child (a button that opened a dialog, say) is not enough: Return there opens the dialog again. */
    juce::Component& keyTarget() { return view().getKeyTarget(); }
    bool viewHasFocus() { return juce::Component::getCurrentlyFocusedComponent() == &keyTarget(); }

    bool focusView()
    {
        return pumpWindowsUntil ([this]
        {
            keyTarget().grabKeyboardFocus();
            return viewHasFocus();
        });
    }

    /** Presses a real L and waits until the view's shortcut asked for the loop. */
    bool lReachesTheView()
    {
        const auto before = loops.count;
        return testsupport::pressKey ("l") && pumpWindowsUntil ([this, before] { return loops.count > before; });
    }

    /** Marks the editing track's notes as edited, so that re-analysis asks first. */
    void markNotesEdited()
    {
        auto& model = processor.getNonAraGlobalState()->getPitchModel();
        model.SetNotesEdited (model.IndexOfGroup (view().getEditingTrack()), true);
    }

    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor processor;
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    std::unique_ptr<AraDocument> ara;
    std::unique_ptr<CorvelAraEditorView> araView;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component host;
    LoopRequests loops;
};

/** The "General" page of the open settings dialog, or null. */
GeneralSettingsComponent* generalSettingsPage (OnScreenEditor& s)
{
    auto* window = s.view().getSettingsDialog();
    auto* panel = window != nullptr ? dynamic_cast<DialogPanelWithOkClose*> (window->getContentComponent()) : nullptr;
    auto* tabs = panel != nullptr ? dynamic_cast<juce::TabbedComponent*> (panel->getContent()) : nullptr;
    return tabs != nullptr ? dynamic_cast<GeneralSettingsComponent*> (tabs->getTabContentComponent (0)) : nullptr;
}
/** A window of another program's that takes the X focus from the plug-in's window, as the host's main window
    does when one works there (rolls the transport, saves). */
struct OtherWindow
{
    OtherWindow()
    {
        window.setBounds (place);
        window.setWantsKeyboardFocus (true);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
    }
    ~OtherWindow() { window.removeFromDesktop(); }

    /** Gives the window the X focus through the server, never through a request to the window manager, and waits
        until JUCE handed its keys to the window and the window manager took it for the active window. Asking the
        window manager to activate it (toFront) again and again left requests that could take the focus back later,
        and giving JUCE's focus to the window before its X focus came could drop the focus events of the plug-in's
        window. */
    bool takeTheFocus()
    {
        return pumpWindowsUntil ([this]
        {
            auto* peer = window.getPeer();
            if (peer == nullptr || window.paints == 0)
                return false;
            // JUCE sets the bounds again on the first paint, and a position the window manager reported while it
            // framed the window can put it over the plug-in's window.
            if (window.getScreenBounds() != place)
            {
                window.setBounds (place);
                return false;
            }
            if (! peer->isFocused())
                peer->grabFocus();
            return peer->isFocused() && window.hasKeyboardFocus (false)
                   && testsupport::isActiveForWindowManager (window.getWindowHandle());
        });
    }

    struct PaintedWindow : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);
            ++paints;
        }
        int paints = 0;
    };

    const juce::Rectangle<int> place { 900, 40, 200, 200 };
    PaintedWindow window;
};

/** The note of the layer that covers the most pixels of the editor, and a point of the editor on it near its
    middle; null when no note shows. */
std::pair<NoteEvent*, juce::Point<int>> largestShownNote (NoteEditor& editor, NoteLayer& layer)
{
    std::map<NoteEvent*, std::vector<juce::Point<int>>> hits;
    for (int y = 0; y < editor.getHeight(); ++y)
        for (int x = 0; x < editor.getWidth(); ++x)
            if (auto* note = layer.hitTest ({ x + 0.5, y + 0.5 }))
                hits[note].push_back ({ x, y });
    std::pair<NoteEvent*, juce::Point<int>> best { nullptr, {} };
    size_t most = 0;
    for (auto& [note, points] : hits)
        if (points.size() > most)
        {
            most = points.size();
            best = { note, points[points.size() / 2] };
        }
    return best;
}

/** Whether the layer still holds the note. */
bool holds (NoteLayer& layer, const NoteEvent* note)
{
    const auto& notes = layer.getNotes();
    return notes != nullptr && std::any_of (notes->notes.begin(), notes->notes.end(), [note] (auto& n) { return n.get() == note; });
}
} // namespace

TEST (EditorKeyboardFocus, AToolbarChoiceLeavesTheArrowKeysToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        Shown shown;
        std::function<juce::ComboBox* (CorvelToolbarComponent&)> box;
    };
    const Case cases[] = {
        { "algorithm", Shown::inHostComponent,
          [] (CorvelToolbarComponent& t) -> juce::ComboBox* { return &t.factory.algorithmItem->comboBox; } },
        { "snap", Shown::inHostComponent,
          [] (CorvelToolbarComponent& t) -> juce::ComboBox* { return &t.factory.snapGridItem->selector.comboBox; } },
        { "track", Shown::araView,
          [] (CorvelToolbarComponent& t) -> juce::ComboBox* { return &t.factory.trackSelectorItem->comboBox; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreenEditor screen (c.shown);
        ASSERT_TRUE (screen.focusView());
        auto* box = c.box (screen.view().getToolbar());
        ASSERT_NE (box, nullptr);
        ASSERT_GT (box->getNumItems(), 1);
        const auto before = box->getText();

        // A click of the real pointer on the box opens its menu, the real keys choose the entry beside the
        // current one (above it, unless the current one is the first), and the menu closes.
        ASSERT_TRUE (restPointerOn (*box));
        ASSERT_TRUE (testsupport::clickWherePointerIs());
        ASSERT_TRUE (pumpWindowsUntil (menuShown));
        ASSERT_TRUE (testsupport::pressKey (box->getSelectedItemIndex() > 0 ? "Up" : "Down"));
        ASSERT_TRUE (testsupport::pressKey ("Return"));
        ASSERT_TRUE (pumpWindowsUntil ([] { return ! menuShown(); }));
        ASSERT_TRUE (pumpWindowsUntil ([&] { return box->getText() != before; })) << "the keys chose no other entry";
        const auto chosen = box->getText();

        // Regression: the box kept the focus, and Right chose its next entry (re-analysing, or a new grid).
        EXPECT_TRUE (pumpWindowsUntil ([&screen] { return screen.viewHasFocus(); })) << "focused: " << focusedClass();
        ASSERT_TRUE (testsupport::pressKey ("Right"));
        ASSERT_TRUE (testsupport::pressKey ("Down"));
        // L comes after the arrows: once the view has it, the arrows were handled too.
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_EQ (box->getText(), chosen);
    }
}

TEST (EditorKeyboardFocus, AClosedDialogLeavesTheShortcutsToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        std::function<void (OnScreenEditor&)> open;
        std::function<juce::Component* (OnScreenEditor&)> dialog;
        const char* closeButton; // the button's text; empty for the title bar's close button
        const char* closeKey;    // a real key that answers instead of a button, or null
    };
    const auto header = [] (OnScreenEditor& s) -> NoteEditorHeader& { return s.captureView().getWorkspace().getNoteEditorHeader(); };
    const auto reanalyze = [] (OnScreenEditor& s)
    {
        s.markNotesEdited();
        s.view().analyzeSelectedTrack();
    };
    const auto prompt = [] (OnScreenEditor& s) -> juce::Component* { return s.view().getPendingPrompt(); };
    const auto newCaptureFolder = [] (OnScreenEditor& s)
    {
        s.view().getCommandManager().invokeDirectly (EditorCommands::settings, false);
        GeneralSettingsComponent* page = nullptr;
        if (! pumpWindowsUntil ([&] { return (page = generalSettingsPage (s)) != nullptr; }))
            return;
        page->captureFolderValue = s.home.get().getChildFile ("new captures").getFullPathName();
        if (auto* ok = findButton (*s.view().getSettingsDialog(), "Ok"))
            ok->triggerClick();
    };
    const Case cases[] = {
        { "settings", [] (OnScreenEditor& s) { s.view().getCommandManager().invokeDirectly (EditorCommands::settings, false); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.view().getSettingsDialog(); }, "Cancel", nullptr },
        { "About", [] (OnScreenEditor& s) { s.view().getCommandManager().invokeDirectly (EditorCommands::about, false); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.view().getAboutDialog(); }, "", nullptr },
        { "drum mapping", [header] (OnScreenEditor& s) { header (s).getMappingButton().onClick(); },
          [] (OnScreenEditor&) { return desktopWindowNamed ("Drum Mapping"); }, "Close", nullptr },
        { "Save MIDI file chooser", [header] (OnScreenEditor& s) { header (s).SaveMidi(); },
          [] (OnScreenEditor&) { return desktopWindowNamed ("Select file to save midi to"); }, "Cancel", nullptr },
        { "generate new notes, yes", reanalyze, prompt, "Yes", nullptr },
        { "generate new notes, no", reanalyze, prompt, "No", nullptr },
        { "generate new notes, Escape", reanalyze, prompt, "", "Escape" },
        { "missing file", [] (OnScreenEditor& s) { s.captureView().showMissingFileWarning ("take1.wav is not there."); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.captureView().getMissingFileBox(); }, "Ok", nullptr },
        { "an edit refused", [] (OnScreenEditor& s)
          { s.view().getNoteEditor().ReportRefusal ("Notes Not Pasted", "They would lie outside the clip."); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.view().getRefusalBox(); }, "Ok", nullptr },
        { "capture folder move", newCaptureFolder,
          [] (OnScreenEditor&) { return desktopWindowNamed (GeneralSettingsComponent::moveTitle); }, "No", nullptr },
    };
    juce::StringArray notTested;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With zenity or kdialog installed the chooser is another program's window: JUCE's own is the one here.
        // The row is reported as skipped once the others have run.
        if (juce::String (c.what).contains ("chooser") && juce::FileChooser::isPlatformDialogAvailable())
        {
            notTested.add (c.what);
            continue;
        }
        OnScreenEditor screen;
        ASSERT_TRUE (screen.focusView());
        ASSERT_TRUE (screen.lReachesTheView());

        // The dialog opens and takes the X focus, as it does on the screen.
        c.open (screen);
        juce::Component* dialog = nullptr;
        ASSERT_TRUE (pumpWindowsUntil ([&]
        {
            dialog = c.dialog (screen);
            return dialog != nullptr && dialog->getPeer() != nullptr && dialog->getPeer()->isFocused()
                   && dialog->hasKeyboardFocus (true);
        }));
        ASSERT_FALSE (screen.viewHasFocus());

        if (c.closeKey != nullptr)
        {
            ASSERT_TRUE (testsupport::pressKey (c.closeKey));
        }
        else
        {
            auto* document = dynamic_cast<juce::DocumentWindow*> (dialog);
            auto* button = juce::String (c.closeButton).isEmpty() ? (document != nullptr ? document->getCloseButton() : nullptr)
                                                                  : findButton (*dialog, c.closeButton);
            ASSERT_NE (button, nullptr);
            button->triggerClick();
        }
        ASSERT_TRUE (pumpWindowsUntil ([&] { return c.dialog (screen) == nullptr || ! c.dialog (screen)->isShowing(); }));

        // Regression: no component had the focus, or the host's window, and the view's shortcuts did nothing
        // until a click; or a child of the view kept it.
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
    }
    if (! notTested.isEmpty())
        GTEST_SKIP() << "not tested: " << notTested.joinIntoString (", ")
                     << " (zenity or kdialog is installed, so the chooser is another program's window)";
}

TEST (EditorKeyboardFocus, AnAnsweredQuestionInAHostsToolWindowLeavesTheShortcutsToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        const char* button; // the button the real pointer clicks; null when a key answers
        const char* key;
    };
    const Case cases[] = {
        { "yes", "Yes", nullptr },
        { "no", "No", nullptr },
        { "Escape", nullptr, "Escape" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The host's main window had the focus last (one rolled and saved there), and the plug-in's window is a
        // tool window of its group: the window manager hands a lost focus to the main window, never to it.
        OtherWindow main;
        ASSERT_TRUE (main.takeTheFocus());
        OnScreenEditor screen (Shown::inHostComponent, &main.window);
        auto& noteView = screen.view().getNoteEditor();
        noteView.setEnabled (true); // as it is once the track has notes
        ASSERT_TRUE (clickOn (noteView));
        ASSERT_TRUE (screen.lReachesTheView());

        screen.markNotesEdited();
        screen.view().analyzeSelectedTrack();
        juce::Component* box = nullptr;
        ASSERT_TRUE (pumpWindowsUntil ([&]
        {
            box = screen.view().getPendingPrompt();
            return box != nullptr && box->getPeer() != nullptr && box->getPeer()->isFocused() && box->hasKeyboardFocus (true);
        }));
        auto* boxWindow = box->getWindowHandle();
        testsupport::ActivationRequests activations;
        if (c.button != nullptr)
        {
            auto* button = findButton (*box, c.button);
            ASSERT_NE (button, nullptr);
            ASSERT_TRUE (restPointerOn (*button));
            ASSERT_TRUE (testsupport::clickWherePointerIs());
        }
        else
        {
            ASSERT_TRUE (testsupport::pressKey (c.key));
        }
        ASSERT_TRUE (pumpWindowsUntil ([&] { return screen.view().getPendingPrompt() == nullptr; }));

        // Regression: the click asked the window manager to activate the box, which held the focus already. Handled
        // after the answer had handed the keys back (on a busy machine), the request took the focus back to the
        // box, whose window then went with it, and the window manager gave the focus to the main window.
        EXPECT_EQ (activations.countFor (boxWindow), 0);
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
        EXPECT_FALSE (main.window.getPeer() != nullptr && main.window.getPeer()->isFocused());

        // The main window chosen afterwards keeps the keys.
        struct Keys : juce::KeyListener
        {
            bool keyPressed (const juce::KeyPress&, juce::Component*) override { return ++count > 0; }
            int count = 0;
        } mainKeys;
        main.window.addKeyListener (&mainKeys);
        ASSERT_TRUE (main.takeTheFocus());
        const auto loopsBefore = screen.loops.count;
        ASSERT_TRUE (testsupport::pressKey ("l"));
        EXPECT_TRUE (pumpWindowsUntil ([&] { return mainKeys.count > 0; }));
        EXPECT_EQ (screen.loops.count, loopsBefore);
        main.window.removeKeyListener (&mainKeys);
    }
}

TEST (EditorKeyboardFocus, AClickInTheViewLeavesItsShortcutsToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        bool focusFollowsTheClick;
    };
    const Case cases[] = {
        // The window manager gives the window the focus as the real pointer presses, before the click is handled.
        { "the real pointer's click in a window of its own", false },
        // A plug-in's window inside a host's window: the click comes first and the focus its grab asks for follows.
        { "a click whose window focus follows it, as inside a host's window", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The plug-in's window as a window of its own, so that its outer component is its peer's, as in a host.
        OnScreenEditor screen (Shown::ownWindow);
        // Another window has the X focus, as the host's main window has when one clicks into a plug-in's window.
        OtherWindow other;
        ASSERT_TRUE (other.takeTheFocus());

        // A click into the note view, handled, and the window's X focus with the events it brought delivered
        // (they sit in the queue once the server says the window has the focus).
        auto& noteView = screen.view().getNoteEditor();
        noteView.setEnabled (true); // as it is once the track has notes
        if (c.focusFollowsTheClick)
            ASSERT_TRUE (clickInChildWindow (noteView, noteView.getLocalBounds().getCentre()));
        else
            ASSERT_TRUE (clickOn (noteView));

        // Regression: the window's outer component took the focus once its window had it, and the shortcuts did
        // nothing until a second click.
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
    }
}

// A click on a part of the window that takes no focus itself: the capture clip row, the track header, or one of
// the header's buttons. The keys stay with the note editor, or reach it once the window has the focus.
TEST (EditorKeyboardFocus, AClickOnAPartThatTakesNoFocusLeavesTheShortcutsToTheNoteEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    using Part = std::function<juce::Component* (WorkspaceComponentNonAra&)>;
    const Part clipRow = [] (WorkspaceComponentNonAra& w) -> juce::Component* { return w.getTrackView (w.getEditingTrack()); };
    const Part header = [] (WorkspaceComponentNonAra& w) -> juce::Component*
    {
        for (auto* child : w.getChildren())
            if (auto* found = dynamic_cast<AudioTrackHeader*> (child))
                return found;
        return nullptr;
    };
    const Part solo = [header] (WorkspaceComponentNonAra& w) -> juce::Component*
    {
        auto* h = dynamic_cast<AudioTrackHeader*> (header (w));
        return h != nullptr ? &h->getSoloButton() : nullptr;
    };
    struct Case
    {
        const char* what;
        Part part;
        bool focusFollowsTheClick;
    };
    const Case cases[] = {
        { "clip row, the real pointer's click in a window of its own", clipRow, false },
        { "clip row, a click whose window focus follows it", clipRow, true },
        { "track header, the real pointer's click", header, false },
        { "track header, a click whose window focus follows it", header, true },
        { "Solo button, the real pointer's click", solo, false },
        { "Solo button, a click whose window focus follows it", solo, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreenEditor screen (Shown::ownWindow);
        screen.view().getNoteEditor().setEnabled (true); // as it is once the track has notes
        auto* part = c.part (screen.captureView().getWorkspace());
        ASSERT_NE (part, nullptr);
        ASSERT_TRUE (part->isShowing());
        // Another window has the X focus, as the host's main window has when one clicks into a plug-in's window.
        OtherWindow other;
        ASSERT_TRUE (other.takeTheFocus());

        // Near the part's left edge: the clip row's clips and the header's name lie there.
        const juce::Point<int> at (std::min (part->getWidth() / 2, 12), part->getHeight() / 2);
        if (c.focusFollowsTheClick)
            ASSERT_TRUE (clickInChildWindow (*part, at));
        else
            ASSERT_TRUE (clickOn (*part, at));

        // Regression: the first part of the track header that takes the focus (its Solo button) kept the keys,
        // and the note editor's shortcuts did nothing until a click into it.
        EXPECT_TRUE (pumpWindowsUntil ([&screen] { return screen.viewHasFocus(); })) << "focused: " << focusedClass();
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
    }
}

// The window's focus also comes without a click into it: the window manager activates the window, or a host hands
// the focus on to it. Nothing of the window takes it then but its outer component, which must hand it to the view.
TEST (EditorKeyboardFocus, TheWindowGivenTheFocusWithoutAClickLeavesItsShortcutsToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        Shown shown;
    };
    const Case cases[] = {
        { "a window of its own, whose outer component is the plug-in's", Shown::ownWindow },
        // The host's window gives the focus to the first of its parts that takes it: the plug-in's outer component.
        { "inside a host's component that takes no focus itself", Shown::inHostComponent },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreenEditor screen (c.shown);
        screen.view().getNoteEditor().setEnabled (true); // as it is once the track has notes
        OtherWindow other;
        ASSERT_TRUE (other.takeTheFocus());

        auto* peer = screen.view().getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (pumpWindowsUntil ([peer]
        {
            if (! peer->isFocused())
                peer->grabFocus();
            return peer->isFocused();
        }));
        // The window manager's focus event can come after the window reports the focus: wait for the hand-off.
        pumpWindowsUntil ([&screen] { return screen.viewHasFocus(); });

        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
    }
}

TEST (EditorKeyboardFocus, AClickOnACapturedNoteLeavesTheDeleteKeysToTheNoteEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const analysistest::ScopedContractNetwork contract;

    struct Case
    {
        const char* what;
        std::vector<const char*> keys; // pressed after the click, in order
    };
    const Case cases[] = {
        { "Delete", { "Delete" } },
        { "BackSpace", { "BackSpace" } },
        { "Ctrl+D", { "ctrl+d" } },
        { "Tab, then Delete", { "Tab", "Delete" } },
        { "Shift+Tab, then BackSpace", { "shift+Tab", "BackSpace" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh window in capture mode: no track yet, so the view itself holds the keyboard.
        OnScreenEditor screen (Shown::ownWindow);
        testsupport::ScriptedPlayHead head;
        screen.processor.setPlayHead (&head);
        screen.processor.prepareToPlay (capturedmelody::rate, capturedmelody::blockSize);
        auto* renderer = screen.processor.getCaptureRenderer();
        ASSERT_NE (renderer, nullptr);
        ASSERT_TRUE (screen.focusView());
        OtherWindow other;

        // The user clicks Capture Audio, rolls the host's transport in its own window, stops it, clicks Capture
        // Audio again, and goes on working in the host's window while the notes come.
        auto* capture = screen.view().getToolbar().getItemComponent (CorvelToolbarFactory::captureItem);
        ASSERT_NE (capture, nullptr);
        ASSERT_TRUE (clickOn (*capture));
        ASSERT_TRUE (pumpWindowsUntil ([renderer] { return renderer->isCapturing(); }));
        ASSERT_TRUE (other.takeTheFocus());
        capturedmelody::play (screen.processor, head, capturedmelody::melody());
        ASSERT_TRUE (clickOn (*capture));
        ASSERT_TRUE (pumpWindowsUntil ([renderer] { return ! renderer->isCapturing(); }));
        ASSERT_TRUE (other.takeTheFocus());

        auto& noteEditor = screen.view().getNoteEditor();
        NoteLayer* layer = nullptr;
        ASSERT_TRUE (pumpWindowsUntil ([&]
        {
            layer = noteEditor.GetActiveLayer();
            return layer != nullptr && noteEditor.isEnabled() && largestShownNote (noteEditor, *layer).first != nullptr;
        })) << "no notes showed";

        // A click on a note selects it.
        const auto [note, point] = largestShownNote (noteEditor, *layer);
        ASSERT_TRUE (clickInChildWindow (noteEditor, point));
        ASSERT_EQ (layer->getSelection(), std::vector<NoteEvent*> { note });

        // Regression: once the window's X focus came, the window gave the keyboard back to what had it before
        // (the view, or the Capture Audio button), and the delete keys went nowhere; after Tab a button or a
        // text field of the view had them.
        for (auto* key : c.keys)
            ASSERT_TRUE (testsupport::pressKey (key));
        // L comes after them: once the view heard it, they were handled too.
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_FALSE (holds (*layer, note)) << "focused: " << focusedClass();
        EXPECT_TRUE (screen.viewHasFocus()) << "focused: " << focusedClass();
        screen.processor.setPlayHead (nullptr);
    }
}

TEST (EditorKeyboardFocus, ClosingTheWindowWhileTheNoteEditorHasTheKeysLeavesThemSafely)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    OnScreenEditor screen;
    screen.view().getNoteEditor().setEnabled (true); // as it is once the track has notes
    ASSERT_TRUE (screen.focusView());
    ASSERT_TRUE (screen.viewHasFocus());

    // The window goes while it still shows and holds the X focus: the parts of the view go one by one, each
    // handing the keys on to what is left.
    screen.editor.reset();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << "focused: " << focusedClass();
}

namespace
{
/** Counts the host's notifications of the hidden "state_dirty" parameter: each tells the host of a change. */
struct HostTold final : juce::AudioProcessorParameter::Listener
{
    explicit HostTold (CorvelPluginProcessor& p) : parameter (*p.getStateDirtyParameter()) { parameter.addListener (this); }
    ~HostTold() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioProcessorParameter& parameter;
    int count = 0;
};
} // namespace

// A note dragged while the host hid the window (Ardour hides a plug-in's window and keeps its editor) went on being
// dragged: the host was never told, and once the window showed again the note followed the pointer with no button
// held. Hidden, or its focus gone to another window, or its button let go outside it, the window ends the drag as a
// release would, tells the host, and moves nothing on the motion that follows.
TEST (EditorKeyboardFocus, ADragWhoseWindowIsHiddenOrLosesTheFocusEndsThereAndTheHostIsTold)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the window's focus needs a display";
    enum class End { hidden, focusElsewhere, releasedOutside };
    for (const auto end : { End::hidden, End::focusElsewhere, End::releasedOutside })
    {
        SCOPED_TRACE (end == End::hidden ? "hidden" : end == End::focusElsewhere ? "focus to another window" : "released outside");
        OnScreenEditor screen (Shown::ownWindow);
        screen.processor.prepareToPlay (48000.0, 512);
        auto& state = *dynamic_cast<NonAraGlobalState*> (screen.processor.getNonAraGlobalState());
        const auto track = screen.view().getEditingTrack();
        auto results = modeltest::results ({ modeltest::note (0.5f, 1.5f, 1.0f, 60), modeltest::note (2.5f, 3.5f, 1.0f, 67) }, 4.0);
        results->hiddenNotes = std::make_shared<NoteEventList>();
        state.addLayerResults ("take.wav", track, results, 1);
        state.addClip (track, "take.wav", 0.0, 4.0);
        auto& noteEditor = screen.view().getNoteEditor();
        ASSERT_TRUE (pumpWindowsUntil ([&] { return noteEditor.GetActiveLayer() != nullptr && noteEditor.isEnabled(); }));
        pumpWindows (20);
        if (auto* box = screen.captureView().getMissingFileBox()) // the take's file is not there
            box->exitModalState (1);
        pumpWindows (20);
        screen.view().getViewModel().setVisibleRange (0.0, 4.0);
        noteEditor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 100.0, 9.0 * 20 });
        auto& layer = *noteEditor.GetActiveLayer();
        const auto* dragged = results->notes->notes[0].get();
        OtherWindow other;
        ASSERT_TRUE (screen.focusView());

        bool held = true;
        noteEditor.isButtonHeldNow = [&held] { return held; };
        const auto y = [&noteEditor] (int pitch) { return (float) noteEditor.UnitToY (9.0 * (108 - pitch) + 4.5); };
        const juce::Point<float> from (noteEditor.TimeToX (1.0), y (60)), to (noteEditor.TimeToX (2.0), y (62));
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        noteEditor.mouseDown (uitest::mouseEventAt (noteEditor, from, left, from));
        noteEditor.mouseDrag (uitest::mouseEventAt (noteEditor, to, left, from));
        ASSERT_TRUE (noteEditor.IsNoteGestureRunning());
        ASSERT_EQ (dragged->note, 62);

        HostTold told (screen.processor);
        if (end == End::hidden)
            screen.editor->setVisible (false);
        else if (end == End::focusElsewhere)
            ASSERT_TRUE (other.takeTheFocus());
        else
            held = false;
        // What is checked is waited for: the press ended, then the host told (something else may tell it first).
        EXPECT_TRUE (pumpWindowsUntil ([&] { return screen.view().getViewModel().getGesturesInProgress() == 0; }))
            << "the press never ended";
        EXPECT_TRUE (pumpWindowsUntil ([&] { return told.count > 0; })) << "the host was never told";
        EXPECT_FALSE (noteEditor.IsNoteGestureRunning());
        EXPECT_EQ (screen.view().getUndoManager().getUndoDescription(), "Move Note");
        EXPECT_EQ (dragged->note, 62) << "kept where the drag took it";
        EXPECT_NEAR (dragged->startTime, 1.5f, 0.01f);

        // Shown again, the window hears motion that looks like a drag, its release never having come: it moves
        // nothing.
        screen.editor->setVisible (true);
        held = true;
        const juce::Point<float> further (noteEditor.TimeToX (3.0), y (70));
        noteEditor.mouseDrag (uitest::mouseEventAt (noteEditor, further, left, from));
        noteEditor.mouseUp (uitest::mouseEventAt (noteEditor, further, left, from));
        EXPECT_EQ (dragged->note, 62);
        EXPECT_NEAR (dragged->startTime, 1.5f, 0.01f);
        EXPECT_EQ (layer.getNotes()->notes.size(), 2u);
    }
}
