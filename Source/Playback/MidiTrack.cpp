#include "Playback/MidiTrack.h"

#include "Core/SpinFlag.h"
#include "Playback/BvSynth.h"

#include <cmath>
#include <limits>

namespace
{
    // Bytes one three-byte event takes in a juce::MidiBuffer (position, size, data), rounded up.
    constexpr int midiBufferBytesPerEvent = 16;
    constexpr int midiEventChannel = 1;

    int64_t secondsToSamples (double seconds, double rate) noexcept
    {
        const double samples = seconds * rate;
        if (! std::isfinite (samples))
            return 0;
        constexpr auto limit = static_cast<double> (std::numeric_limits<int64_t>::max() / 2);
        return static_cast<int64_t> (juce::jlimit (-limit, limit, samples));
    }

    juce::uint8 midiVelocity (float velocity) noexcept
    {
        return static_cast<juce::uint8> (juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f)));
    }
}

MidiTrack::MidiTrack() = default;
MidiTrack::~MidiTrack() = default;

//==============================================================================
void MidiTrack::setNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset)
{
    // The old list is released after the lock, on this (the message) thread.
    spinflag::acquire (spin);
    timeOffset = newTimeOffset;
    resync.store (true);
    nextNoteOn.store (0);
    nextNoteOff.store (0);
    std::swap (notes, newNotes);
    seenStamp = 0;
    spinflag::release (spin);
}

void MidiTrack::assignNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset, double nowSeconds)
{
    stopAllVoices();
    setNotes (std::move (newNotes), newTimeOffset);
    seek (nowSeconds);
}

void MidiTrack::seek (double seconds)
{
    // The next block finds the note indices for the new position, under the list's lock. Position and
    // resync change together under the track's lock, so no block sees one without the other.
    const auto target = secondsToSamples (seconds, positionRate.load());
    spinflag::acquire (spin);
    position.store (target);
    resync.store (true);
    spinflag::release (spin);
}

void MidiTrack::resyncAt (int64_t samplePosition) noexcept
{
    position.store (samplePosition);
    resync.store (true);
}

void MidiTrack::setState (int newState)
{
    if (newState == stopped)
        stopAllVoices();
    state.store (newState);
}

void MidiTrack::setPan (float p)
{
    pan = p;
    const float angle = (p + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    const auto audible = [] (float g) { return g < 0.0001f ? 0.0f : g; };
    panLeft.store (audible (std::cos (angle)));
    panRight.store (audible (std::sin (angle)));
}

void MidiTrack::prepareToPlay (int newBlockSize, double newSampleRate)
{
    blockSize = juce::jmax (1, newBlockSize);
    sampleRate = newSampleRate;
    positionRate.store (newSampleRate);
    if (synth != nullptr)
        synth->prepareToPlay (blockSize, sampleRate);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != blockSize)
        scratch.setSize (2, blockSize);
    midi.ensureSize (static_cast<size_t> (reservedMidiEvents * midiBufferBytesPerEvent));
    chunkMidi.ensureSize (static_cast<size_t> (reservedMidiEvents * midiBufferBytesPerEvent));
}

void MidiTrack::setSynth (std::unique_ptr<BvSynth> newSynth)
{
    synth = std::move (newSynth);
    if (synth != nullptr)
        synth->prepareToPlay (blockSize, sampleRate);
}

void MidiTrack::stopAllVoices()
{
    if (synth != nullptr)
        synth->allNotesOff();
}

double MidiTrack::getCurrentSeconds() const noexcept
{
    const double rate = positionRate.load();
    return rate > 0.0 ? static_cast<double> (position.load()) / rate : 0.0;
}

//==============================================================================
void MidiTrack::fillMidiBuffer (juce::MidiBuffer& out, int numSamples, float speed) noexcept
{
    if (state.load() != playing)
        return;

    if (! (speed > 0.0f))
        speed = 1.0f;
    const auto span = static_cast<int64_t> (numSamples * static_cast<double> (speed) + 0.5);

    if (! spinflag::tryAcquire (spin))
    {
        // The message thread is replacing the notes or repositioning the track: time goes on.
        position.fetch_add (span);
        return;
    }

    const int64_t base = position.load();
    auto* list = notes.get();
    if (list == nullptr)
    {
        spinflag::release (spin);
        return; // no notes: the position stays
    }

    if (list->tryLock())
    {
        if (! list->notes.empty())
            addDueEvents (out, base, span, numSamples, speed);
        list->unlock();
    }
    position.store (base + span);
    spinflag::release (spin);
}

void MidiTrack::addDueEvents (juce::MidiBuffer& out, int64_t base, int64_t span, int numSamples, float speed) noexcept
{
    // Caller holds the track's lock and the list's lock.
    const double rate = positionRate.load();
    if (! (rate > 0.0))
        return;

    auto& list = *notes;
    const auto stamp = list.modifiedStamp.load (std::memory_order_acquire);
    if (resync.exchange (false) || seenStamp != stamp)
    {
        seenStamp = stamp;
        const auto indices = list.findPlaybackIndices (static_cast<float> (static_cast<double> (base) / rate - timeOffset));
        nextNoteOn.store (indices.first);
        nextNoteOff.store (indices.second);
    }
    if (numSamples <= 0)
        return;

    // Every event due before the next block's first sample; one that was due earlier (after a seek or a
    // late block) goes to offset 0.
    const int64_t last = base + span;
    const auto offsetOf = [&] (int64_t t)
    {
        const double offset = static_cast<double> (t - base) / static_cast<double> (speed);
        return static_cast<int> (juce::jlimit (0.0, static_cast<double> (numSamples - 1), offset));
    };
    const auto sampleOf = [&] (float clipSeconds) { return secondsToSamples (clipSeconds + timeOffset, rate); };

    // Walks one order from its index and sends every event due in this block.
    const auto send = [&] (const auto& order, std::atomic<int>& next, float NoteEvent::*time, bool noteOn)
    {
        const int count = static_cast<int> (juce::jmin (order.size(), list.notes.size()));
        int i = juce::jmax (0, next.load());
        for (; i < count; ++i)
        {
            const NoteEvent& n = *order[static_cast<size_t> (i)];
            const auto t = sampleOf (n.*time);
            if (t >= last)
                break;
            if (n.note < 0 || n.note >= 128)
                continue;
            const auto velocity = midiVelocity (n.velocity);
            out.addEvent (noteOn ? juce::MidiMessage::noteOn (midiEventChannel, n.note, velocity)
                                 : juce::MidiMessage::noteOff (midiEventChannel, n.note, velocity),
                          offsetOf (t));
        }
        next.store (i);
    };

    // Note-offs first: at one sample position the buffer keeps them ahead of later-added note-ons, so a key
    // that ends where it starts again is released before it is struck.
    send (list.notesByEnd, nextNoteOff, &NoteEvent::endTime, false);
    send (list.notes, nextNoteOn, &NoteEvent::startTime, true);
}

void MidiTrack::renderBlock (const juce::AudioSourceChannelInfo& info, float callerGain, double speed) noexcept
{
    midi.clear();
    fillMidiBuffer (midi, info.numSamples, static_cast<float> (speed));

    const float g = gain.load() * callerGain;
    const bool mono = info.buffer->getNumChannels() == 1;
    const float leftGain = mono ? g : g * panLeft.load();
    const float rightGain = g * panRight.load();
    renderSynth (info, leftGain, rightGain);
}

void MidiTrack::renderSynth (const juce::AudioSourceChannelInfo& info, float leftGain, float rightGain) noexcept
{
    const int capacity = scratch.getNumSamples();
    if (synth == nullptr || capacity <= 0 || info.numSamples <= 0)
        return;

    const int outputs = juce::jmin (info.buffer->getNumChannels(), 2);

    // A host block longer than the prepared size is rendered in scratch-sized parts, each with its own events.
    for (int done = 0; done < info.numSamples;)
    {
        const int length = juce::jmin (capacity, info.numSamples - done);
        const juce::MidiBuffer* events = &midi;
        if (length != info.numSamples)
        {
            chunkMidi.clear();
            for (const auto meta : midi)
                if (meta.samplePosition >= done && meta.samplePosition < done + length)
                    chunkMidi.addEvent (meta.data, meta.numBytes, meta.samplePosition - done);
            events = &chunkMidi;
        }

        scratch.clear();
        synth->renderNextBlock (scratch, *events, 0, length);

        // The sampler's left channel, panned as a mono source into both outputs.
        if (! scratch.hasBeenCleared())
            for (int c = 0; c < outputs; ++c)
                info.buffer->addFrom (c, info.startSample + done, scratch, 0, 0, length, c == 0 ? leftGain : rightGain);

        done += length;
    }
}
