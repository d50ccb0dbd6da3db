#include "Model/NoteMidiSequence.h"

#include <algorithm>
#include <cmath>

int midiVelocityByte (float velocity) noexcept
{
    const double scaled = std::nearbyint (static_cast<double> (velocity) * 127.0);
    if (! (scaled >= 1.0))
        return 1;
    return scaled > 127.0 ? 127 : static_cast<int> (scaled);
}

juce::MidiMessageSequence notesToMidiSequence (const NoteEventList* notes, int channel)
{
    juce::MidiMessageSequence sequence;
    if (notes != nullptr)
        for (const auto& n : notes->notes)
        {
            const int noteNumber = juce::jlimit (0, 127, static_cast<int> (n->note));
            const auto velocity = static_cast<juce::uint8> (midiVelocityByte (n->velocity));
            const double on = std::max (0.0, static_cast<double> (n->startTime));
            const double off = std::max (on, static_cast<double> (n->endTime));
            sequence.addEvent (juce::MidiMessage::noteOn (channel, noteNumber, velocity), on);
            sequence.addEvent (juce::MidiMessage::noteOff (channel, noteNumber), off);
        }
    sequence.updateMatchedPairs();
    return sequence;
}
