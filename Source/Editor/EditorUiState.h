#pragma once

#include "UI/SnapGridSelector.h"

#include <juce_data_structures/juce_data_structures.h>
#include <optional>

/** The texts and keys of the editor's UI state (the "ui" child of the processor's state tree). */
namespace EditorUiState
{
inline const juce::Identifier editorWidth { "editorWidth" };
inline const juce::Identifier editorHeight { "editorHeight" };
inline const juce::Identifier editingTrack { "editingTrack" };
inline const juce::Identifier isLoop { "isLoop" };
inline const juce::Identifier loopRange { "loopRange" };
inline const juce::Identifier visTime { "visTime" };
inline const juce::Identifier visNote { "visNote" };

constexpr int defaultWidth = 1024, defaultHeight = 600;
constexpr int minWidth = 300, minHeight = 233, maxWidth = 4000, maxHeight = 3000;

/** "start|end" with both numbers as juce::String formats them. */
juce::String formatRange (double start, double end);

/** "start|end" read back: missing fields are 0 and the end is never before the start. */
juce::Range<double> parseRangeValue (const juce::var& value);

/** The window size stored in the tree (defaults when absent), kept inside the resize limits. */
juce::Rectangle<int> storedEditorSize (const juce::ValueTree& ui);

/** A SnapSettings text as a grid choice: nothing unless it has four fields; a length that is not a positive
    finite number gives the default choice. */
std::optional<SnapGridSelector::Choice> snapChoiceFromSettings (const juce::String& text);

/** The title of the prompt before re-analysis replaces the notes of a track. */
juce::String reanalyzePromptTitle (bool araMode, const juce::String& trackName);
} // namespace EditorUiState
