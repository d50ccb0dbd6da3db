#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CorvelPluginProcessor;

/** The plug-in window, made by the editor code: the processor only creates it, asks it to store its UI
    state before the state is saved and to show the UI state that a restore brought. */
juce::AudioProcessorEditor* makeCorvelEditor (CorvelPluginProcessor& processor);

/** Writes the open editor's size and view state into the processor's "ui" tree. */
void saveEditorUiState (juce::AudioProcessorEditor& editor);

/** Has the open editor take up the processor's "ui" tree again (size and view state) after a restore. */
void restoreEditorUiState (juce::AudioProcessorEditor& editor);
