/*
 * Removes the named clips of one track and can put them back. Before it changes the model, perform
 * records each clip it finds, with its position and notes; undo works from that record alone. The
 * notes are held weakly, so undo can compare them with what the model has now without keeping them
 * alive.
 */
#include "Editor/DeleteClipsAction.h"

#include "Playback/NonAraGlobalState.h"

#include <algorithm>

DeleteClipsAction::DeleteClipsAction (NonAraGlobalState& s, juce::String track, juce::StringArray clipNames)
    : state (s), trackKey (std::move (track)), names (std::move (clipNames))
{
}

bool DeleteClipsAction::perform()
{
    auto& pitchModel = state.getPitchModel();
    deleted.clear();
    for (const auto& name : names)
        if (auto clip = state.findClip (trackKey, name))
        {
            auto results = pitchModel.GetLayerResults (trackKey + "|" + name);
            deleted.push_back ({ std::move (clip), (size_t) state.clipPosition (trackKey, name), results, results != nullptr });
        }
    // Put back in this order, each at the place it had, they rebuild the take order.
    std::sort (deleted.begin(), deleted.end(), [] (const Deleted& a, const Deleted& b) { return a.position < b.position; });
    // Removal waits until every position is read: with takes A, B, C, removing A first would make
    // B read as 0 instead of 1.
    for (const auto& d : deleted)
        pitchModel.RemoveLayer (trackKey, d.clip->fileName);
    return true;
}

bool DeleteClipsAction::undo()
{
    auto& pitchModel = state.getPitchModel();
    for (const auto& d : deleted)
    {
        const auto now = pitchModel.GetLayerResults (trackKey + "|" + d.clip->fileName);
        // An expired lock() is null too, so the null test keeps two nulls from counting as a
        // match.
        if (d.hadResults ? now == nullptr || now != d.results.lock() : now != nullptr)
            continue;
        state.putClipBack (trackKey, d.clip, d.position);
    }
    // True even when clips were skipped, because UndoManager clears its whole history when an undo
    // returns false.
    return true;
}
