#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CorvelPluginProcessor;

/** The plug-in window, made by the editor code: the processor only creates it and asks it to store its UI
    state before the state is saved. */
juce::AudioProcessorEditor* makeCorvelEditor (CorvelPluginProcessor& processor);

/** Writes the open editor's size and view state into the processor's "ui" tree. */
void saveEditorUiState (juce::AudioProcessorEditor& editor);
