#pragma once

#include <cstdint>
#include <vector>

/** One detected or edited note. Times are seconds on the time axis of the layer's analysed audio. */
struct NoteEvent
{
    int32_t startFrame = 0;            ///< analysis frame in which the note starts (decoder only)
    int32_t endFrame = 0;              ///< start frame plus the note's length in frames (decoder only)
    int32_t note = 0;                  ///< MIDI note number
    float velocity = 0.0f;             ///< 0..1
    std::vector<uint8_t> extraBytes;   ///< reserved per-note data, copied with the note, never stored
    float startTime = 0.0f;
    float endTime = 0.0f;
    bool flag0 = false, flag1 = false, flag2 = false; ///< reserved, copied with the note, never stored
    float confidence = 1.0f;           ///< onset strength; results hide notes below their threshold
};
