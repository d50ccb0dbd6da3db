// Where the keys go after a toolbar choice or a closed dialog: the window on the screen, the real pointer and
// real key presses (xdotool). The suite runs on a display of its own (Tests/CMakeLists.txt): the keyboard focus
// is the display's.
#include "Core/PluginProcessor.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorCommands.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "Support/MessagePump.h"
#include "Support/ScreenPixels.h"
#include "UI/CorvelToolbarComponent.h"

#include <gtest/gtest.h>
#include <functional>

namespace
{
void pump (int milliseconds)
{
    testsupport::tolerateXErrors();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    testsupport::deliverQueuedWindowEvents();
}

/** Pumps messages until done() holds, for at most a minute of wall time (a loaded machine is slow). */
bool pumpUntil (const std::function<bool()>& done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pump (20);
    }
    return true;
}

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

/** Counts the loop requests of the view's L shortcut. */
struct LoopRequests : PlayHeadState::Listener
{
    void loopingChanged (bool) override { ++count; }
    int count = 0;
};

/** The plug-in's window on the screen, as a host shows it: in a component of the host's that never takes the
    keyboard focus itself (a host window that did would take it from the view whenever the window manager
    gives the window the focus). */
struct OnScreenEditor
{
    OnScreenEditor()
    {
        testsupport::tolerateXErrors();
        editor.reset (processor.createEditor());
        host.setSize (editor->getWidth(), editor->getHeight());
        host.addAndMakeVisible (*editor);
        host.setTopLeftPosition (40, 40);
        host.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        host.setVisible (true);
        host.toFront (true);
        pumpUntil ([this] { return view().isShowing(); });
        processor.getPlayHeadState().addListener (&loops);
    }

    ~OnScreenEditor()
    {
        processor.getPlayHeadState().removeListener (&loops);
        host.removeChildComponent (editor.get());
        editor.reset();
        host.removeFromDesktop();
        pump (50);
    }

    CorvelNonAraEditorView& view() { return *dynamic_cast<CorvelNonAraEditorView*> (dynamic_cast<CorvelEditor&> (*editor).getView()); }
    bool viewHasFocus() { return view().hasKeyboardFocus (true); }

    bool focusView()
    {
        return pumpUntil ([this]
        {
            view().getNoteEditor().grabKeyboardFocus();
            return viewHasFocus();
        });
    }

    /** Presses a real L and waits until the view's shortcut asked for the loop. */
    bool lReachesTheView()
    {
        const auto before = loops.count;
        return testsupport::pressKey ("l") && pumpUntil ([this, before] { return loops.count > before; });
    }

    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component host;
    LoopRequests loops;
};
} // namespace

TEST (EditorKeyboardFocus, AToolbarChoiceLeavesTheArrowKeysToTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "keyboard focus needs a display";

    struct Case
    {
        const char* what;
        std::function<juce::ComboBox* (CorvelToolbarComponent&)> box;
    };
    const Case cases[] = {
        { "algorithm", [] (CorvelToolbarComponent& t) -> juce::ComboBox* { return &t.factory.algorithmItem->comboBox; } },
        { "snap", [] (CorvelToolbarComponent& t) -> juce::ComboBox* { return &t.factory.snapGridItem->selector.comboBox; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreenEditor screen;
        ASSERT_TRUE (screen.focusView());
        auto* box = c.box (screen.view().getToolbar());
        ASSERT_NE (box, nullptr);
        const auto before = box->getText();

        // A click of the real pointer on the box opens its menu; it closes. The pointer rests on the box first:
        // once the box sees it, the window stands where the window manager placed it and the click lands.
        ASSERT_TRUE (testsupport::movePointer (box->getScreenBounds().getCentre()));
        ASSERT_TRUE (pumpUntil ([box] { return box->isMouseOver (true); }));
        ASSERT_TRUE (testsupport::clickWherePointerIs());
        ASSERT_TRUE (pumpUntil (menuShown));
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([] { return ! menuShown(); }));

        // Regression: the box kept the focus, and Right chose its next entry (re-analysing, or a new grid).
        EXPECT_TRUE (pumpUntil ([&screen] { return screen.viewHasFocus(); }));
        EXPECT_FALSE (box->hasKeyboardFocus (true));
        ASSERT_TRUE (testsupport::pressKey ("Right"));
        ASSERT_TRUE (testsupport::pressKey ("Down"));
        // L comes after the arrows: once the view has it, the arrows were handled too.
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_EQ (box->getText(), before);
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
    };
    const auto header = [] (OnScreenEditor& s) -> NoteEditorHeader& { return s.view().getWorkspace().getNoteEditorHeader(); };
    const Case cases[] = {
        { "settings", [] (OnScreenEditor& s) { s.view().getCommandManager().invokeDirectly (EditorCommands::settings, false); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.view().getSettingsDialog(); }, "Cancel" },
        { "About", [] (OnScreenEditor& s) { s.view().getCommandManager().invokeDirectly (EditorCommands::about, false); },
          [] (OnScreenEditor& s) -> juce::Component* { return s.view().getAboutDialog(); }, "" },
        { "drum mapping", [header] (OnScreenEditor& s) { header (s).getMappingButton().onClick(); },
          [] (OnScreenEditor&) { return desktopWindowNamed ("Drum Mapping"); }, "Close" },
        { "Save MIDI file chooser", [header] (OnScreenEditor& s) { header (s).SaveMidi(); },
          [] (OnScreenEditor&) { return desktopWindowNamed ("Select file to save midi to"); }, "Cancel" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With zenity or kdialog installed the chooser is another program's window: JUCE's own is the one here.
        if (juce::String (c.what).contains ("chooser") && juce::FileChooser::isPlatformDialogAvailable())
            continue;
        OnScreenEditor screen;
        ASSERT_TRUE (screen.focusView());
        ASSERT_TRUE (screen.lReachesTheView());

        // The dialog opens and takes the X focus, as it does on the screen.
        c.open (screen);
        juce::Component* dialog = nullptr;
        ASSERT_TRUE (pumpUntil ([&]
        {
            dialog = c.dialog (screen);
            return dialog != nullptr && dialog->getPeer() != nullptr && dialog->getPeer()->isFocused()
                   && dialog->hasKeyboardFocus (true);
        }));
        ASSERT_FALSE (screen.viewHasFocus());

        auto* document = dynamic_cast<juce::DocumentWindow*> (dialog);
        auto* button = juce::String (c.closeButton).isEmpty() ? (document != nullptr ? document->getCloseButton() : nullptr)
                                                              : findButton (*dialog, c.closeButton);
        ASSERT_NE (button, nullptr);
        button->triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return c.dialog (screen) == nullptr || ! c.dialog (screen)->isShowing(); }));

        // Regression: no component had the focus, and the view's shortcuts did nothing until a click.
        EXPECT_TRUE (screen.lReachesTheView());
        EXPECT_TRUE (screen.viewHasFocus());
    }
}
