#pragma once

#include <cstdint>
#include <map>
#include <string>

/** Per-model settings row of the pitch model; copied by value into task options and decoder parameters. */
struct ModelSettings
{
    std::string modelName;
    int32_t lowestNote = 21;       ///< decoder field 1
    int32_t highestNote = 127;     ///< decoder field 2
    bool flagA = false;            ///< decoder field 3, carried only
    bool showPitchBends = false;   ///< default of a track's ShowPitchbends (decoder field 4)
    float noteThreshold = 0.6f;    ///< default of a track's NoteStart (decoder field 5)
    float frameThreshold = 0.3f;   ///< decoder field 6
    float valueC = -2.0f;          ///< decoder field 7, carried only
    int32_t minNoteFrames = 5;     ///< decoder field 8
};

/** The rows the pitch model starts with, keyed by lower-case model name. */
inline std::map<std::string, ModelSettings> makeDefaultModelSettings()
{
    auto row = [] (const char* name, float noteThreshold)
    {
        ModelSettings s;
        s.modelName = name;
        s.noteThreshold = noteThreshold;
        return s;
    };

    return { { "general", row ("general", 0.6f) },
             { "grand piano", row ("ac piano", 0.65f) }, // former name of the grand-piano algorithm
             { "guitar dist", row ("guitar dist", 0.3f) } };
}
