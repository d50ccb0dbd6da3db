/*
 * Keeps a capture-mode state in memory, so that song-model streams can be read into it and written
 * from it without a plug-in. The add calls fill two places: the clip map that listClipKeys and
 * getClip answer from, and a real pitch model that gets groups, layer clips and results. A track
 * or clip that is already known changes neither, which keeps the two in step. The add calls are
 * also logged as text in the order they came.
 */
#pragma once

#include "Core/Identifiers.h"
#include "Model/PitchModel.h"
#include "Model/SongModelNonAra.h"
#include "Model/SongModelStream.h"

#include <map>
#include <string>
#include <vector>

namespace modeltest
{
/** A capture-mode state as the stream sees it: clip lists per track, a pitch model and a song model. */
struct FakeCaptureState : SongModelStreamState
{
    FakeCaptureState() : tree (IDs::PitchViewer), pitchModel (tree) {}

    SongModelNonAra& getSongModel() override { return songModel; }
    PitchModel& getPitchModel() override { return pitchModel; }

    std::vector<juce::String> listClipKeys (const juce::String& track) override
    {
        // Looked up with find, so an unknown track gives an empty list and leaves no entry behind.
        std::vector<juce::String> keys;
        auto it = clips.find (track);
        if (it != clips.end())
            for (auto& c : it->second)
                keys.push_back (track + "|" + c.fileName);
        return keys;
    }

    std::optional<Clip> getClip (const juce::String& track, const juce::String& fileName) override
    {
        auto it = clips.find (track);
        if (it != clips.end())
            for (auto& c : it->second)
                if (c.fileName == fileName)
                    return c;
        return std::nullopt;
    }

    void addTrack (const juce::String& track) override
    {
        // Logged before the checks: a call with an empty or known key shows up here although it
        // adds nothing.
        calls.push_back ("addTrack " + track.toStdString());
        if (track.isNotEmpty() && clips.find (track) == clips.end())
        {
            clips[track];
            pitchModel.AddGroup (track, track, juce::Colour (0xFF234000));
        }
    }

    void addClip (const juce::String& track, const juce::String& fileName, double start, double length) override
    {
        calls.push_back ("addClip " + track.toStdString() + " " + fileName.toStdString() + " " + juce::String (start).toStdString()
                         + " " + juce::String (length).toStdString());
        // Creates the list of an unknown track, but no group. The first clip of a name wins; start
        // 1 and length 0.25 are kept as 1 to 1.25.
        auto& list = clips[track];
        for (auto& c : list)
            if (c.fileName == fileName)
                return;
        list.push_back ({ fileName, start, start + length });
        pitchModel.AddLayerClip (track, fileName, start, start + length, 0, length);
    }

    void addLayerResults (const juce::String& fileName, const juce::String& track,
                          std::shared_ptr<AAudioToPitch::OutputResults> results, int origin) override
    {
        calls.push_back ("addLayerResults " + fileName.toStdString() + " " + track.toStdString() + " " + std::to_string (origin));
        pitchModel.StoreResults ({ fileName.toStdString(), track.toStdString(), 1, 0 }, std::move (results), origin);
    }

    void removeAllTracks() override
    {
        {
            // The lock ends before RemoveGroup runs. The map is cleared last because its keys name
            // the groups.
            std::lock_guard<std::mutex> lock (pitchModel.resultsMutex);
            pitchModel.results.clear();
        }
        for (auto& entry : clips)
            pitchModel.RemoveGroup (entry.first);
        clips.clear();
    }

    // Must stay declared before pitchModel, which is constructed from it.
    juce::ValueTree tree;
    PitchModel pitchModel;
    SongModelNonAra songModel;
    std::map<juce::String, std::vector<Clip>> clips;
    std::vector<std::string> calls;
};
} // namespace modeltest
