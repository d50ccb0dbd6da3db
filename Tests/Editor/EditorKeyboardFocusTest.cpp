// Where the keys go after a toolbar choice: the window on the screen, the real pointer and real key
// presses (xdotool). The suite runs on a display of its own (Tests/CMakeLists.txt): the keyboard focus is the
// display's.
#include "Core/PluginProcessor.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorCommands.h"
#include "Editor/WorkspaceComponentNonAra.h"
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

/** The plug-in's window on the screen, as a host shows it. */
struct OnScreenEditor
{
    OnScreenEditor()
    {
        testsupport::tolerateXErrors();
        editor.reset (processor.createEditor());
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);
        window.toFront (true);
        pumpUntil ([this] { return view().isShowing(); });
    }

    ~OnScreenEditor()
    {
        window.clearContentComponent();
        editor.reset();
        pump (50);
    }

    CorvelNonAraEditorView& view() { return *dynamic_cast<CorvelNonAraEditorView*> (dynamic_cast<CorvelEditor&> (*editor).getView()); }
    bool viewHasFocus() { return view().hasKeyboardFocus (true); }

    bool focusView()
    {
        return pumpUntil ([this]
        {
            view().returnKeyboardFocus();
            return viewHasFocus();
        });
    }


    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window { "Host", juce::Colours::black, 0 };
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

        // A click of the real pointer on the box opens its menu; it closes.
        auto* peer = screen.window.getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (testsupport::clickOnScreen (box->getScreenBounds().getCentre()));
        ASSERT_TRUE (pumpUntil (menuShown));
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([] { return ! menuShown(); }));

        // Regression: the box kept the focus, and Right chose its next entry (re-analysing, or a new grid).
        EXPECT_TRUE (pumpUntil ([&screen] { return screen.viewHasFocus(); }));
        EXPECT_FALSE (box->hasKeyboardFocus (true));
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::rightKey));
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (box->getText(), before);
    }
}
