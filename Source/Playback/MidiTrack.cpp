#include "Playback/MidiTrack.h"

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

void MidiTrack::lockTrack() noexcept
{
    while (spin.exchange (1, std::memory_order_acquire) != 0)
    {
    }
}

bool MidiTrack::tryLockTrack() noexcept
{
    return spin.exchange (1, std::memory_order_acquire) == 0;
}

void MidiTrack::unlockTrack() noexcept
{
    spin.store (0, std::memory_order_release);
}

//==============================================================================
void MidiTrack::setNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset)
{
    // The old list is released after the lock, on this (the message) thread.
    lockTrack();
    timeOffset = newTimeOffset;
    resync.store (true);
    nextNoteOn.store (0);
    nextNoteOff.store (0);
    std::swap (notes, newNotes);
    seenStamp = 0;
    unlockTrack();
}

void MidiTrack::assignNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset, double nowSeconds)
{
    stopAllVoices();
    setNotes (std::move (newNotes), newTimeOffset);
    seek (nowSeconds);
}

void MidiTrack::seek (double seconds)
{
    // Only the message thread replaces `notes`, so reading it here without the track's lock is safe.
    auto* list = notes.get();
    if (list == nullptr)
        return;

    const auto target = secondsToSamples (seconds, positionRate.load());
    if (! list->tryLock())
    {
        position.store (target);
        return;
    }

    const auto indices = list->findPlaybackIndices (static_cast<float> (seconds - timeOffset));
    lockTrack();
    position.store (target);
    nextNoteOn.store (indices.first);
    nextNoteOff.store (indices.second);
    unlockTrack();
    list->unlock();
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
    // Channel 0 reaches the voices of every channel.
    if (synth != nullptr)
        synth->synthesiser.allNotesOff (0, false);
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
    const int64_t base = position.load();
    const auto span = static_cast<int64_t> (numSamples * static_cast<double> (speed) + 0.5);

    if (tryLockTrack())
    {
        auto* list = notes.get();
        if (list == nullptr)
        {
            unlockTrack();
            return; // no notes: the position stays
        }

        if (list->tryLock())
        {
            if (! list->notes.empty())
                addDueEvents (out, base, span, numSamples, speed);
            list->unlock();
        }
        unlockTrack();
    }

    position.store (base + span);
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
    const auto sendable = [] (const NoteEvent& n) { return n.note >= 0 && n.note < 128; };

    // Note-offs first: at one sample position the buffer keeps them ahead of later-added note-ons, so a key
    // that ends where it starts again is released before it is struck.
    const int numNotes = static_cast<int> (list.notes.size());
    int off = juce::jmax (0, nextNoteOff.load());
    for (; off < numNotes && off < static_cast<int> (list.notesByEnd.size()); ++off)
    {
        const NoteEvent& n = *list.notesByEnd[static_cast<size_t> (off)];
        const auto t = sampleOf (n.endTime);
        if (t >= last)
            break;
        if (sendable (n))
            out.addEvent (juce::MidiMessage::noteOff (midiEventChannel, n.note, midiVelocity (n.velocity)), offsetOf (t));
    }
    nextNoteOff.store (off);

    int on = juce::jmax (0, nextNoteOn.load());
    for (; on < numNotes; ++on)
    {
        const NoteEvent& n = *list.notes[static_cast<size_t> (on)];
        const auto t = sampleOf (n.startTime);
        if (t >= last)
            break;
        if (sendable (n))
            out.addEvent (juce::MidiMessage::noteOn (midiEventChannel, n.note, midiVelocity (n.velocity)), offsetOf (t));
    }
    nextNoteOn.store (on);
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
        synth->synthesiser.renderNextBlock (scratch, *events, 0, length);

        // The sampler's left channel, panned as a mono source into both outputs.
        if (! scratch.hasBeenCleared())
            for (int c = 0; c < outputs; ++c)
                info.buffer->addFrom (c, info.startSample + done, scratch, 0, 0, length, c == 0 ? leftGain : rightGain);

        done += length;
    }
}
