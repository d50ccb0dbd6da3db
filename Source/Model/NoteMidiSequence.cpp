#include "Model/NoteMidiSequence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace
{
constexpr int midiChannels = 16, midiNotes = 128;

int keyOf (const juce::MidiMessage& m) noexcept
{
    return (m.getChannel() - 1) * midiNotes + m.getNoteNumber();
}
} // namespace

int midiVelocityByte (float velocity) noexcept
{
    const double scaled = std::nearbyint (static_cast<double> (velocity) * 127.0);
    if (! (scaled >= 1.0))
        return 1;
    return scaled > 127.0 ? 127 : static_cast<int> (scaled);
}

void addMidiNotes (juce::MidiMessageSequence& sequence, std::vector<MidiNote> notes)
{
    // A note of no length neither sounds nor cuts another short.
    notes.erase (std::remove_if (notes.begin(), notes.end(), [] (const MidiNote& n)
                                 { return ! (std::isfinite (n.start) && std::isfinite (n.end) && n.end > n.start); }),
                 notes.end());
    for (auto& n : notes)
    {
        n.channel = juce::jlimit (1, midiChannels, n.channel);
        n.note = juce::jlimit (0, midiNotes - 1, n.note);
        n.velocity = juce::jlimit (1, 127, n.velocity);
    }
    // Per channel and note number by start: a note ends at the latest where the next one of its pitch begins, and
    // hands on the rest of its length, so the pitch sounds until the latest end of the notes that overlap.
    std::sort (notes.begin(), notes.end(), [] (const MidiNote& a, const MidiNote& b)
               { return std::tie (a.channel, a.note, a.start, a.end) < std::tie (b.channel, b.note, b.start, b.end); });

    struct Event
    {
        double time;
        bool on;
        const MidiNote* note;
    };
    std::vector<Event> events;
    events.reserve (notes.size() * 2);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        double end = n.end;
        if (i + 1 < notes.size() && notes[i + 1].channel == n.channel && notes[i + 1].note == n.note)
        {
            end = std::min (end, notes[i + 1].start);
            notes[i + 1].end = std::max (notes[i + 1].end, n.end);
        }
        if (! (end > n.start)) // the next one starts with it
            continue;
        events.push_back ({ n.start, true, &n });
        events.push_back ({ end, false, &n });
    }
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
                      { return a.time < b.time || (a.time == b.time && ! a.on && b.on); });

    // In time order, each lands after every event already at its time.
    for (const auto& e : events)
        sequence.addEvent (e.on ? juce::MidiMessage::noteOn (e.note->channel, e.note->note,
                                                            static_cast<juce::uint8> (e.note->velocity))
                                : juce::MidiMessage::noteOff (e.note->channel, e.note->note),
                           e.time);
    sequence.updateMatchedPairs();
}

juce::MidiMessageSequence notesToMidiSequence (const NoteEventList* notes, int channel)
{
    juce::MidiMessageSequence sequence;
    if (notes == nullptr)
        return sequence;
    std::vector<MidiNote> midiNotesOf;
    midiNotesOf.reserve (notes->notes.size());
    for (const auto& n : notes->notes)
    {
        const double on = std::max (0.0, static_cast<double> (n->startTime));
        midiNotesOf.push_back ({ channel, static_cast<int> (n->note), midiVelocityByte (n->velocity), on,
                                 std::max (on, static_cast<double> (n->endTime)) });
    }
    addMidiNotes (sequence, std::move (midiNotesOf));
    return sequence;
}

juce::MidiMessageSequence withEveryNoteOneTickLongAtLeast (const juce::MidiMessageSequence& track, double lastTick)
{
    const int count = track.getNumEvents();
    std::vector<bool> keep (static_cast<size_t> (count), true);
    std::vector<double> times (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        times[static_cast<size_t> (i)] = track.getEventPointer (i)->message.getTimeStamp();

    // Whether the next tick after `i`'s is in the file and free of the note's pitch: no event of its channel and note
    // number after it up to that tick.
    const auto nextTickFree = [&track, &times, count, lastTick] (int i, int key)
    {
        const double until = times[static_cast<size_t> (i)] + 1.0;
        if (until > lastTick)
            return false;
        for (int j = i + 1; j < count && times[static_cast<size_t> (j)] <= until; ++j)
        {
            const auto& m = track.getEventPointer (j)->message;
            if ((m.isNoteOn() || m.isNoteOff()) && keyOf (m) == key)
                return false;
        }
        return true;
    };

    std::array<int, midiChannels * midiNotes> sounding;
    sounding.fill (-1);
    for (int i = 0; i < count; ++i)
    {
        const auto& m = track.getEventPointer (i)->message;
        if (m.isNoteOn())
            sounding[static_cast<size_t> (keyOf (m))] = i;
        else if (m.isNoteOff())
        {
            const auto key = keyOf (m);
            auto& on = sounding[static_cast<size_t> (key)];
            if (on >= 0 && times[static_cast<size_t> (on)] == times[static_cast<size_t> (i)])
            {
                // A note shorter than a tick (a sliver the window shows) lasts one, unless its pitch sounds again then.
                if (nextTickFree (i, key))
                    times[static_cast<size_t> (i)] += 1.0;
                else
                    keep[static_cast<size_t> (on)] = keep[static_cast<size_t> (i)] = false;
            }
            on = -1;
        }
    }

    juce::MidiMessageSequence result;
    for (int i = 0; i < count; ++i)
        if (keep[static_cast<size_t> (i)])
        {
            auto m = track.getEventPointer (i)->message;
            m.setTimeStamp (times[static_cast<size_t> (i)]);
            result.addEvent (m);
        }
    return result;
}
