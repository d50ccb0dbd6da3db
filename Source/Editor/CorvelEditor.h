#pragma once

#include "Editor/CorvelEditorViewBase.h"
#include "Platform/Ara/AraExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class CorvelLookAndFeel;
class CorvelPluginProcessor;
class NonAraGlobalState;

/**
    The plug-in window of one processor: builds the editor view of its mode (capture mode unless bound to an
    ARA document; a bound instance without an ARA editor view shows no view), registers with the instance's global state and keeps its size and the view's state in the
    processor's "ui" tree. Accepts no file drops. Message thread only.
*/
class CorvelEditor : public juce::AudioProcessorEditor,
                     public araglue::AudioProcessorEditorARAExtension,
                     public juce::FileDragAndDropTarget
{
public:
    explicit CorvelEditor (CorvelPluginProcessor& processor);
    ~CorvelEditor() override;

    void saveUiState();
    /** Shows the "ui" tree's size and view state again, after the processor restored a state. */
    void restoreUiState();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    /** Hands the keyboard on to the view, whose shortcuts would not hear it here: the window takes it when
        its peer gains the focus with no child focused before (the first click into a host's window) and
        when a click brings it to the front. */
    void focusGained (FocusChangeType cause) override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    CorvelEditorViewBase* getView() const noexcept { return view.get(); }
    NonAraGlobalState* getCaptureState() const noexcept { return captureState; }

private:
    void applyStoredSize();

    std::shared_ptr<CorvelLookAndFeel> lookAndFeelShare;
    CorvelPluginProcessor& owner;
    juce::ValueTree ui;
    std::unique_ptr<CorvelEditorViewBase> view;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    NonAraGlobalState* captureState = nullptr;
    GlobalState* registeredState = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelEditor)
};
