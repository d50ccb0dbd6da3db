/*
 * Checks how the registry decides which plug-in editor is active, from two inputs: keyboard focus
 * changes and a poll of window focus. The tests call globalFocusChanged and timerCallback
 * directly, so they need neither real windows nor a running message loop. Window focus comes from
 * a replaceable check that the fixture swaps for a set the test fills. A recording listener keeps
 * the sequence of notifications, so a repeated or lost one shows up as well as a wrong final
 * state.
 */
#include <gtest/gtest.h>
#include "Core/ActiveEditorRegistry.h"
#include <set>

namespace
{
// The least that JUCE lets be instantiated; it exists because an editor needs a processor to be
// constructed with. The tests build editors themselves, so createEditor returns null.
struct Proc : juce::AudioProcessor
{
    const juce::String getName() const override { return "P"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// The child lets a test put focus on a component inside the editor rather than on the editor
// itself.
struct Editor : juce::AudioProcessorEditor
{
    explicit Editor (juce::AudioProcessor* p) : juce::AudioProcessorEditor (p) { addAndMakeVisible (child); }
    juce::Component child;
};

struct Recorder : ActiveEditorRegistry::Listener
{
    std::vector<juce::AudioProcessorEditor*> changes;
    void activeEditorChanged (juce::AudioProcessorEditor* e) override { changes.push_back (e); }
};

/** Window focus stated by the test instead of real windows. */
struct ScopedFocus
{
    std::set<juce::Component*> focused;
    // Copied by the member initialiser, which runs before the constructor body installs the
    // replacement. The replacement captures this, so the destructor has to put the old check back;
    // the tests declare this object first so that it outlives the registry.
    std::function<bool (juce::Component*)> previous = ActiveEditorRegistry::windowFocusCheck();
    ScopedFocus() { ActiveEditorRegistry::windowFocusCheck() = [this] (juce::Component* c) { return focused.count (c) > 0; }; }
    ~ScopedFocus() { ActiveEditorRegistry::windowFocusCheck() = previous; }
};
} // namespace

TEST (ActiveEditorRegistry, KeyboardFocusInsideAnEditorMakesItActiveOnce)
{
    ScopedFocus focus;
    Proc p;
    Editor a (&p), b (&p);
    ActiveEditorRegistry registry;
    Recorder r;
    registry.addListener (&r);
    registry.addEditor (&a);
    registry.addEditor (&b);
    EXPECT_TRUE (r.changes.empty());

    // Focus on a child counts for the editor that contains it. Moving on to the editor itself
    // changes nothing, so one notification is expected for the two calls.
    registry.globalFocusChanged (&b.child);
    registry.globalFocusChanged (&b);
    EXPECT_EQ (r.changes, (std::vector<juce::AudioProcessorEditor*> { &b }));

    juce::Component outsider;
    // Focus on a component outside the registered editors, or on nothing, leaves the last active
    // editor in its role.
    registry.globalFocusChanged (&outsider);
    registry.globalFocusChanged (nullptr);
    EXPECT_EQ (registry.getActiveEditor(), &b);
}

TEST (ActiveEditorRegistry, WindowGainingFocusIsActiveOnTheNextPollOncePerGain)
{
    ScopedFocus focus;
    Proc p;
    Editor a (&p), b (&p);
    ActiveEditorRegistry registry;
    Recorder r;
    registry.addListener (&r);
    registry.addEditor (&a);
    registry.addEditor (&b);
    registry.globalFocusChanged (&a.child);

    focus.focused = { &b };
    registry.timerCallback();
    EXPECT_EQ (registry.getActiveEditor(), &b);

    // Keyboard focus moves to a; b's window keeps the focus and does not take the role back.
    registry.globalFocusChanged (&a.child);
    registry.timerCallback();
    EXPECT_EQ (registry.getActiveEditor(), &a);
    // One entry per change: a by keyboard, b by the first poll, a by keyboard again. The second
    // poll adds none, although b is still in the focused set.
    EXPECT_EQ (r.changes, (std::vector<juce::AudioProcessorEditor*> { &a, &b, &a }));
}

TEST (ActiveEditorRegistry, RemovingTheActiveEditorTellsListenersWithNullAndTheLastStopsThePoll)
{
    ScopedFocus focus;
    Proc p;
    Editor a (&p);
    ActiveEditorRegistry registry;
    Recorder r;
    registry.addListener (&r);
    registry.addEditor (&a);
    // Adding the same editor twice registers it once, so the single removal below empties the
    // registry and stops the polling.
    registry.addEditor (&a);
    EXPECT_EQ (registry.getNumEditors(), 1);
    EXPECT_TRUE (registry.isPolling());
    registry.globalFocusChanged (&a);
    registry.removeEditor (&a);
    EXPECT_EQ (r.changes, (std::vector<juce::AudioProcessorEditor*> { &a, nullptr }));
    EXPECT_FALSE (registry.isPolling());
}

TEST (ActiveEditorRegistry, DeletedEditorReadsAsNoActiveEditor)
{
    ScopedFocus focus;
    Proc p;
    ActiveEditorRegistry registry;
    auto a = std::make_unique<Editor> (&p);
    registry.addEditor (a.get());
    registry.globalFocusChanged (a.get());
    // Destroyed without removeEditor, so the registry must notice by itself that the editor is
    // gone. The poll at the end checks that the stale entry does no harm there either.
    a.reset();
    EXPECT_EQ (registry.getActiveEditor(), nullptr);
    registry.timerCallback();
}
