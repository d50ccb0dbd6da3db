#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Platform/Compat/OrderedListenerList.h"
#include <functional>

/** Which of the open editors of one global state the user works in: learnt from JUCE's keyboard-focus
    notifications (listened to from the first editor on) and from an 83 ms poll of the editors' windows. Message
    thread only. */
class ActiveEditorRegistry : public juce::FocusChangeListener,
                             private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The active editor changed; null when none is active any more. */
        virtual void activeEditorChanged (juce::AudioProcessorEditor* editor) = 0;
    };

    ActiveEditorRegistry();
    ~ActiveEditorRegistry() override;

    void addEditor (juce::AudioProcessorEditor* editor);
    void removeEditor (juce::AudioProcessorEditor* editor);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** The active editor; null when none, or when it has been deleted. */
    juce::AudioProcessorEditor* getActiveEditor() const { return activeEditor.getComponent(); }

    void globalFocusChanged (juce::Component* focusedComponent) override;
    void timerCallback() override;

    int getNumEditors() const { return entries.size(); }
    juce::AudioProcessorEditor* getEditor (int index) const { return entries[index].editor; }
    bool isPolling() const { return isTimerRunning(); }

    /** Whether an editor's window has the focus (showing, has a peer, the peer is focused). Replaceable so
        that tests can state focus without windows. */
    static std::function<bool (juce::Component*)>& windowFocusCheck();

    static constexpr int pollIntervalMs = 83;

    /** Whether an editor has been added to a registry in this process: from then on JUCE's desktop exists, and reading
        it starts no process and opens no display connection. Any thread. */
    static bool hasWindowOpened();

private:
    struct Entry
    {
        juce::AudioProcessorEditor* editor = nullptr;
        bool windowFocused = false;
        juce::Component::SafePointer<juce::Component> alive;
    };

    bool contains (juce::AudioProcessorEditor*) const;
    void makeActive (juce::AudioProcessorEditor*);
    static bool windowHasFocus (juce::Component*);
    void listenForFocus();

    juce::Array<Entry> entries;
    juce::Component::SafePointer<juce::AudioProcessorEditor> activeEditor;
    compat::OrderedListenerList<Listener> listeners;
    bool listeningForFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActiveEditorRegistry)
};
