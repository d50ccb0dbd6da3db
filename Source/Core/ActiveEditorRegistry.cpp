/*
 * Tracks which added editor the user last focused and tells listeners when that changes. Two
 * signals feed it, the desktop's focus notifications and a timer poll that looks for a window
 * gaining focus, and both end in makeActive(), which drops repeats. The first addEditor() starts
 * both, while removing the last editor stops only the poll.
 */
#include "Core/ActiveEditorRegistry.h"

#include <atomic>

std::function<bool (juce::Component*)>& ActiveEditorRegistry::windowFocusCheck()
{
    static std::function<bool (juce::Component*)> check = [] (juce::Component* c) {
        if (c == nullptr || ! c->isShowing())
            return false;

        auto* peer = c->getPeer();
        return peer != nullptr && peer->isFocused();
    };
    return check;
}

bool ActiveEditorRegistry::windowHasFocus (juce::Component* c)
{
    auto& check = windowFocusCheck();
    return c != nullptr && check && check (c);
}

namespace
{
std::atomic<bool> desktopInUse { false };
} // namespace

ActiveEditorRegistry::ActiveEditorRegistry() = default;

ActiveEditorRegistry::~ActiveEditorRegistry()
{
    // Asking for the desktop would create it, so a registry that never had an editor leaves it
    // alone.
    if (listeningForFocus)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
}

bool ActiveEditorRegistry::hasWindowOpened() { return desktopInUse.load(); }

void ActiveEditorRegistry::listenForFocus()
{
    // JUCE's desktop starts a process and connects to the display as it is made: only once an editor opens.
    if (listeningForFocus)
        return;
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listeningForFocus = true;
    desktopInUse = true;
}

bool ActiveEditorRegistry::contains (juce::AudioProcessorEditor* e) const
{
    for (const auto& entry : entries)
        if (entry.editor == e)
            return true;

    return false;
}

void ActiveEditorRegistry::makeActive (juce::AudioProcessorEditor* e)
{
    if (activeEditor.getComponent() == e)
        return;

    // Stored before the call, so a listener that asks getActiveEditor() already gets the new
    // editor.
    activeEditor = e;
    listeners.call ([e] (Listener& l) { l.activeEditorChanged (e); });
}

void ActiveEditorRegistry::addEditor (juce::AudioProcessorEditor* e)
{
    listenForFocus();
    // The focus state is recorded on entry, so the first poll does not take an already focused
    // window for a fresh gain.
    if (! contains (e))
        entries.add ({ e, e != nullptr && windowHasFocus (e), e });

    if (e != nullptr)
    {
        if (windowHasFocus (e))
            globalFocusChanged (e);
        else if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
                 focused != nullptr && (focused == e || e->isParentOf (focused)))
            globalFocusChanged (e);
    }

    if (! isTimerRunning())
        startTimer (pollIntervalMs);
}

void ActiveEditorRegistry::removeEditor (juce::AudioProcessorEditor* e)
{
    entries.removeIf ([e] (const Entry& entry) { return entry.editor == e; });

    if (e != nullptr && activeEditor.getComponent() == e)
    {
        activeEditor = nullptr;
        listeners.call ([] (Listener& l) { l.activeEditorChanged (nullptr); });
    }

    if (entries.isEmpty())
        stopTimer();
}

void ActiveEditorRegistry::globalFocusChanged (juce::Component* focused)
{
    // Focus often lands on a child control, so the search climbs to the nearest registered editor.
    // Lost focus, or focus elsewhere, finds none and leaves the active editor as it is.
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
    {
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (c); editor != nullptr && contains (editor))
        {
            makeActive (editor);
            return;
        }
    }
}

void ActiveEditorRegistry::timerCallback()
{
    for (int i = 0; i < entries.size(); ++i)
    {
        auto* editor = entries.getReference (i).editor;
        const bool was = entries.getReference (i).windowFocused;
        // An editor deleted without being removed is skipped.
        const bool now = entries.getReference (i).alive != nullptr && windowHasFocus (editor);

        // Only the change from unfocused to focused counts. Acting on the state itself would let
        // the next tick undo a choice made by keyboard focus between two editors in one window.
        if (now && ! was)
            makeActive (editor);

        // A listener may have changed the entries.
        if (i < entries.size() && entries.getReference (i).editor == editor)
            entries.getReference (i).windowFocused = now;
    }
}
