/*
 * Turns short note tables into input for a MidiTrack, and its MIDI output into a flat list that
 * can be compared with an expected one. makeList builds the notes, playingTrack gives them to a
 * track and sets it playing, and collect then drives that track block by block while appendEvents
 * gathers the output. Positions count from the track's own position, so collect need not begin at
 * sample 0.
 */
#pragma once

#include "Model/NoteEventList.h"
#include "Playback/MidiTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace playbacktest
{
struct NoteSpec
{
    float start, end;
    int note = 60;
    float velocity = 0.5f;
};

inline std::shared_ptr<NoteEventList> makeList (std::initializer_list<NoteSpec> specs)
{
    auto list = std::make_shared<NoteEventList>();
    for (auto& s : specs)
    {
        auto n = std::make_unique<NoteEvent>();
        n->startTime = s.start;
        n->endTime = s.end;
        n->note = s.note;
        n->velocity = s.velocity;
        list->insert (std::move (n));
    }
    return list;
}

/** One MIDI event at an absolute sample position. */
struct Event
{
    int64_t sample;
    bool on;
    int note;
    int velocity = -1; ///< -1: not compared

    // A negative velocity on either side matches any other, so equality is not transitive: -1
    // equals both 64 and 65, which differ from each other.
    bool operator== (const Event& o) const
    {
        return sample == o.sample && on == o.on && note == o.note
               && (velocity < 0 || o.velocity < 0 || velocity == o.velocity);
    }
};

inline std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << (e.on ? "on " : "off ") << e.note << " @" << e.sample << " v" << e.velocity;
}

inline void appendEvents (std::vector<Event>& out, const juce::MidiBuffer& midi, int64_t blockStart)
{
    for (const auto meta : midi)
    {
        const auto m = meta.getMessage();
        // Offsets in the buffer are relative to the block: offset 10 in a block starting at 512
        // becomes 522. With false, a note-on of velocity 0 is listed as an off.
        out.push_back ({ blockStart + meta.samplePosition, m.isNoteOn (false), m.getNoteNumber(), m.getVelocity() });
    }
}

/** Runs fillMidiBuffer over `blocks` blocks and lists the events at their absolute sample positions. */
inline std::vector<Event> collect (MidiTrack& track, int blocks, int blockSize)
{
    std::vector<Event> events;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // Read before the fill, which may move the position on; the offsets count from the block's
        // start.
        const auto start = track.getPosition();
        track.fillMidiBuffer (midi, blockSize, 1.0f);
        appendEvents (events, midi, start);
    }
    return events;
}

/** A prepared, playing track without a synth, holding the notes. */
inline std::shared_ptr<MidiTrack> playingTrack (std::shared_ptr<NoteEventList> list, double rate, double timeOffset = 0.0,
                                                double startSeconds = 0.0)
{
    auto track = std::make_shared<MidiTrack>();
    track->prepareToPlay (512, rate);
    track->assignNotes (std::move (list), timeOffset, startSeconds);
    track->setState (MidiTrack::playing);
    return track;
}
} // namespace playbacktest
