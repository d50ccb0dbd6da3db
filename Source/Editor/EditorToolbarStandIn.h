#pragma once

#include "UI/SnapGridSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/**
    The least toolbar the editor views need until the real toolbar is wired in: the capture button (capture
    mode), the algorithm choice and the snapping grid, with the callbacks the views install.
*/
class EditorToolbarStandIn : public juce::Component
{
public:
    EditorToolbarStandIn (juce::ApplicationCommandManager& commands, bool araMode, bool showLoopToggle);

    std::function<void (const juce::String&)> onAlgorithmChanged;
    std::function<void (const SnapGridSelector::Choice&)> onSnapGridChanged;
    std::function<void (const juce::String&)> onTrackChanged;
    std::function<void (bool)> onFollowDawChanged;
    std::function<void (bool)> onLoopChanged;
    std::function<void (bool)> onCaptureChanged;

    /** Selects the algorithm item with this text (added when missing), without notification. */
    void setAlgorithmText (const juce::String& text);
    juce::String getAlgorithmText() const { return algorithms.getText(); }
    /** The toolbar item with this id, or null (the stand-in has none). */
    juce::Component* getItemComponent (int itemId);
    void setTrackDependentItems (bool, bool hasVisibleLayers);
    /** Sets the capture button without notification. */
    void setCaptureState (bool capturing);

    SnapGridSelector& getSnapGridSelector() noexcept { return snapGrid; }
    juce::Button& getCaptureButton() noexcept { return captureButton; }
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    bool isAraMode() const noexcept { return araMode; }

    /** Where the capture button sits in a toolbar of this width. */
    static juce::Rectangle<int> captureButtonBounds (int toolbarWidth, int toolbarHeight);

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::ApplicationCommandManager& commandManager;
    const bool araMode;
    juce::TextButton captureButton { "Capture Audio" };
    juce::ComboBox algorithms;
    SnapGridSelector snapGrid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorToolbarStandIn)
};
