#pragma once

#include "Analysis/AnalysisResults.h"
#include "Playback/AudioClip.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

class NonAraGlobalState;

/**
    Deletes captured clips of a capture-mode track as one step of the editor's history: perform removes their
    layers from the pitch model (the state drops the clips; the pitch model keeps their notes), undo puts each clip
    back at its place in the take order, where it shows again with its notes and edits. Undo puts back only a
    clip whose notes the pitch model still holds as they were (a state restored since has other ones). Message
    thread only; the state must outlive the history.
*/
class DeleteClipsAction final : public juce::UndoableAction
{
public:
    DeleteClipsAction (NonAraGlobalState& state, juce::String trackKey, juce::StringArray clipNames);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 64 + 32 * names.size(); }

private:
    struct Deleted
    {
        std::shared_ptr<AudioClip> clip;
        size_t position = 0;
        std::weak_ptr<AAudioToPitch::OutputResults> results;
        bool hadResults = false;
    };

    NonAraGlobalState& state;
    juce::String trackKey;
    juce::StringArray names;
    std::vector<Deleted> deleted;   ///< in take order, as they lay before the last perform
};
