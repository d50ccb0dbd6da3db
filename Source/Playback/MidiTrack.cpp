#include "Playback/MidiTrack.h"

#include "Core/SpinFlag.h"
#include "Platform/System/StoppedWork.h"
#include "Playback/BvSynth.h"

#include <algorithm>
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

MidiTrack::~MidiTrack()
{
    if (offer == nullptr)
        return;
    // Parts made ahead are freed where they were made: freeing them waits for the kernel's memory map too.
    std::unique_ptr<Parts> taken (parts), offered (offer->parts.exchange (nullptr));
    if (taken != nullptr || offered != nullptr)
        systeminfo::stoppedwork::post ([taken = std::shared_ptr<Parts> (std::move (taken)),
                                        offered = std::shared_ptr<Parts> (std::move (offered))]() mutable
                                       {
                                           taken.reset();
                                           offered.reset();
                                       });
}

MidiTrack::Offer::~Offer()
{
    delete parts.exchange (nullptr);
}

//==============================================================================
void MidiTrack::replaceNotes (std::shared_ptr<NoteEventList>& newNotes, double newTimeOffset) noexcept
{
    // Caller holds `spin`; the old list comes back in newNotes, to be released after the lock.
    timeOffset = newTimeOffset;
    resync.store (true);
    nextNoteOn.store (0);
    nextNoteOff.store (0);
    std::swap (notes, newNotes);
    seenStamp = 0;
}

void MidiTrack::setNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset)
{
    // The old list is released after the lock, on this (the message) thread.
    spinflag::acquire (spin);
    replaceNotes (newNotes, newTimeOffset);
    spinflag::release (spin);
}

void MidiTrack::assignNotes (std::shared_ptr<NoteEventList> newNotes, double newTimeOffset, double nowSeconds)
{
    // The silence, the notes and the position change together: the block that silences the voices plays the
    // new notes, and no block plays an old note after the silence.
    const auto target = secondsToSamples (nowSeconds, positionRate.load());
    spinflag::acquire (spin);
    replaceNotes (newNotes, newTimeOffset);
    position.store (target);
    silenceRequested.store (true);
    spinflag::release (spin);
}

void MidiTrack::setTakeCover (takecover::Stretches stretches, double start)
{
    // The old stretches are released after the lock, on this (the message) thread. A note sounding where the cover
    // changed may no longer reach its note-off (hidden, or cut where the block has passed): a changed cover silences
    // the voices, as new notes do.
    spinflag::acquire (spin);
    if (! covered || start != takeStart || stretches != onTop)
        silenceRequested.store (true);
    std::swap (onTop, stretches);
    takeStart = start;
    covered = true;
    resync.store (true);
    spinflag::release (spin);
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
    // Under the track's lock, so no block takes the silence and still plays notes as if the track played on.
    spinflag::acquire (spin);
    state.store (newState);
    if (newState == stopped)
        silenceRequested.store (true);
    spinflag::release (spin);
}

void MidiTrack::setPan (float p)
{
    pan = p;
    const float angle = (p + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    const auto audible = [] (float g) { return g < 0.0001f ? 0.0f : g; };
    panLeft.store (audible (std::cos (angle)));
    panRight.store (audible (std::sin (angle)));
}

void MidiTrack::prepareParts (Parts& p, int size, double rate)
{
    if (p.synth != nullptr)
        p.synth->prepareToPlay (size, rate);
    if (p.scratch.getNumChannels() != 2 || p.scratch.getNumSamples() != size)
        p.scratch.setSize (2, size);
    p.midi.ensureSize (static_cast<size_t> (reservedMidiEvents * midiBufferBytesPerEvent));
    p.chunkMidi.ensureSize (static_cast<size_t> (reservedMidiEvents * midiBufferBytesPerEvent));
}

void MidiTrack::prepareToPlay (int newBlockSize, double newSampleRate)
{
    blockSize = juce::jmax (1, newBlockSize);
    sampleRate = newSampleRate;
    positionRate.store (newSampleRate);
    if (offer == nullptr)
        prepareParts (own, blockSize, sampleRate);
}

void MidiTrack::setSynth (std::unique_ptr<BvSynth> newSynth)
{
    jassert (offer == nullptr);
    own.synth = std::move (newSynth);
    if (own.synth != nullptr)
        own.synth->prepareToPlay (blockSize, sampleRate);
}

void MidiTrack::makePartsAhead (SynthMaker makeSynth)
{
    jassert (offer == nullptr && own.synth == nullptr);
    offer = std::make_shared<Offer>();
    parts = nullptr;
    const double rate = positionRate.load();
    auto make = [into = offer, makeSynth = std::move (makeSynth), size = blockSize, rate = rate > 0.0 ? rate : sampleRate]() mutable
    {
        auto made = std::make_unique<Parts>();
        try
        {
            if (makeSynth != nullptr)
                made->synth = makeSynth();
            prepareParts (*made, size, rate);
        }
        catch (const std::bad_alloc&)
        {
            // No room: the track stays silent rather than allocate on the audio thread.
            juce::Logger::writeToLog ("WARNING A track's sampler could not be made: out of memory");
            return;
        }
        into->synth.store (made->synth.get());
        delete into->parts.exchange (made.release());
        into->made.store (true);
        makeSynth = nullptr;
    };
    if (systeminfo::stoppedwork::start())
        systeminfo::stoppedwork::post (std::move (make));
    else
        make(); // no thread for it: made here, once
}

bool MidiTrack::hasParts() const noexcept
{
    return offer == nullptr || offer->made.load();
}

BvSynth* MidiTrack::getSynth() const noexcept
{
    return offer != nullptr ? offer->synth.load() : own.synth.get();
}

const juce::MidiBuffer& MidiTrack::getBlockMidi() const noexcept
{
    static const juce::MidiBuffer none;
    return parts != nullptr ? parts->midi : none;
}

bool MidiTrack::takeParts() noexcept
{
    if (parts != nullptr)
        return true;
    parts = offer->parts.exchange (nullptr);
    if (parts == nullptr)
        return false;
    synthRate = parts->synth != nullptr ? parts->synth->getSynthesiser().getSampleRate() : 0.0;
    // The notes passed while the parts were made are not sent late.
    resync.store (true);
    return true;
}

double MidiTrack::getCurrentSeconds() const noexcept
{
    const double rate = positionRate.load();
    return rate > 0.0 ? static_cast<double> (position.load()) / rate : 0.0;
}

//==============================================================================
void MidiTrack::fillMidiBuffer (juce::MidiBuffer& out, int numSamples, float speed) noexcept
{
    advance (&out, numSamples, speed);
}

void MidiTrack::advance (juce::MidiBuffer* out, int numSamples, float speed) noexcept
{
    // With no `out` the block's events are held back: the indices stay where they are (after a resync, at the
    // block's start), so the next block sends them late instead of dropping them.
    if (! (speed > 0.0f))
        speed = 1.0f;
    const auto span = static_cast<int64_t> (numSamples * static_cast<double> (speed) + 0.5);

    if (! spinflag::tryAcquire (spin))
    {
        // The message thread is replacing the notes or repositioning the track: time goes on. A silence asked
        // for meanwhile can be applied at once, as this block sends no event.
        if (out != nullptr && silenceRequested.exchange (false))
        {
            silenceDue = true;
            held.fill (0);
        }
        if (state.load() == playing)
            position.fetch_add (span);
        return;
    }

    if (out != nullptr && silenceRequested.exchange (false))
    {
        silenceDue = true;
        held.fill (0);
    }

    const int64_t base = position.load();
    auto* list = notes.get();
    if (state.load() != playing || list == nullptr)
    {
        spinflag::release (spin);
        return; // not playing or no notes: the position stays
    }

    if (list->tryLock())
    {
        if (! list->notes.empty())
            addDueEvents (out, base, span, out != nullptr ? numSamples : 0, speed);
        list->unlock();
    }
    position.store (base + span);
    spinflag::release (spin);
}

void MidiTrack::addDueEvents (juce::MidiBuffer* out, int64_t base, int64_t span, int numSamples, float speed) noexcept
{
    // Caller holds the track's lock and the list's lock; with numSamples 0 it only resynchronises (out may be null).
    const double rate = positionRate.load();
    if (! (rate > 0.0))
        return;

    auto& list = *notes;
    const auto stamp = list.modifiedStamp.load (std::memory_order_acquire);
    if (resync.exchange (false) || seenStamp != stamp)
    {
        seenStamp = stamp;
        const double now = static_cast<double> (base) / rate;
        const auto indices = list.findPlaybackIndices (static_cast<float> (now - timeOffset));
        // Before its take starts, a note that starts earlier still sounds from the take's start.
        nextNoteOn.store (covered && now <= takeStart ? 0 : indices.first);
        held.fill (0);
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

    // Over overlapping takes a note sounds as far as it shows: from where it starts (or its take does), not at all
    // when that lies under a newer take, and cut where a newer take or the clip ends (addCutEvents).
    const auto shownOf = [this] (const NoteEvent& n)
    { return takecover::shownPart (onTop, takeStart, n.startTime + timeOffset, n.endTime + timeOffset); };
    const auto onSampleOf = [&] (const NoteEvent& n)
    { return covered ? secondsToSamples (std::max (n.startTime + timeOffset, takeStart), rate) : sampleOf (n.startTime); };

    // Both orders from their indices, merged in time order. At one time a note-off goes first, so a key that
    // ends where it starts again is released before it is struck; late events, which all share the first
    // sample, keep their order too, so a short note that was due entirely earlier ends after it starts.
    const int count = static_cast<int> (juce::jmin (list.notes.size(), list.notesByEnd.size()));
    constexpr auto never = std::numeric_limits<int64_t>::max();
    int on = juce::jmax (0, nextNoteOn.load());
    int off = juce::jmax (0, nextNoteOff.load());
    for (;;)
    {
        const auto onAt = on < count ? onSampleOf (*list.notes[static_cast<size_t> (on)]) : never;
        const auto offAt = off < count ? sampleOf (list.notesByEnd[static_cast<size_t> (off)]->endTime) : never;
        const bool noteOff = offAt <= onAt;
        if ((noteOff ? offAt : onAt) >= last)
            break;

        const NoteEvent& n = noteOff ? *list.notesByEnd[static_cast<size_t> (off++)] : *list.notes[static_cast<size_t> (on++)];
        if (n.note < 0 || n.note >= 128)
            continue;
        if (covered)
        {
            const auto shown = shownOf (n);
            if (shown.isEmpty() || (noteOff && shown.getEnd() < n.endTime + timeOffset))
                continue;
        }
        if (! noteOff)
            strike (n.note);
        else if (! release (n.note))
            continue;
        const auto velocity = midiVelocity (n.velocity);
        out->addEvent (noteOff ? juce::MidiMessage::noteOff (midiEventChannel, n.note, velocity)
                               : juce::MidiMessage::noteOn (midiEventChannel, n.note, velocity),
                       offsetOf (noteOff ? offAt : onAt));
    }
    nextNoteOn.store (on);
    nextNoteOff.store (off);
    if (covered)
        addCutEvents (*out, base, last, numSamples, speed);
}

void MidiTrack::strike (int note) noexcept
{
    auto& count = held[static_cast<size_t> (note)];
    if (count < std::numeric_limits<uint16_t>::max())
        ++count;
}

bool MidiTrack::release (int note) noexcept
{
    // The sampler releases every voice of a key at its note-off: while a later note of the key still sounds, the
    // earlier one's end is the later one's (as the export writes the pitch).
    auto& count = held[static_cast<size_t> (note)];
    if (count > 1)
    {
        --count;
        return false;
    }
    count = 0;
    return true;
}

void MidiTrack::addCutEvents (juce::MidiBuffer& out, int64_t base, int64_t last, int numSamples, float speed) noexcept
{
    // Where a stretch on top ends inside the block, every note that shows from it and runs on is released there: the
    // notes that start in it (or, for the first one, before the take), found by their starts.
    const double rate = positionRate.load();
    const auto& list = *notes;
    for (const auto& stretch : onTop)
    {
        const auto at = secondsToSamples (stretch.getEnd(), rate);
        if (at < base || at >= last)
            continue;
        const int offset = static_cast<int> (juce::jlimit (0.0, static_cast<double> (numSamples - 1),
                                                           static_cast<double> (at - base) / static_cast<double> (speed)));
        auto it = list.notes.begin();
        if (stretch.getStart() > takeStart)
            it = std::lower_bound (list.notes.begin(), list.notes.end(), stretch.getStart() - timeOffset,
                                   [] (const auto& n, double t) { return n->startTime < t; });
        for (; it != list.notes.end() && (*it)->startTime + timeOffset < stretch.getEnd(); ++it)
        {
            const NoteEvent& n = **it;
            const double end = n.endTime + timeOffset;
            if (n.note < 0 || n.note >= 128 || ! (end > stretch.getEnd()))
                continue;
            const auto shown = takecover::shownPart (onTop, takeStart, n.startTime + timeOffset, end);
            if (! shown.isEmpty() && shown.getEnd() == stretch.getEnd() && release (n.note))
                out.addEvent (juce::MidiMessage::noteOff (midiEventChannel, n.note, midiVelocity (n.velocity)), offset);
        }
    }
}

void MidiTrack::renderBlock (const juce::AudioSourceChannelInfo& info, float callerGain, double speed) noexcept
{
    if (! takeParts())
    {
        advance (nullptr, info.numSamples, static_cast<float> (speed));
        return;
    }
    auto& p = *parts;
    p.midi.clear();
    if (p.synth == nullptr)
    {
        fillMidiBuffer (p.midi, info.numSamples, static_cast<float> (speed));
        silenceDue = false;
        return;
    }

    // Only setting the synth up holds its lock for long; the voices are this thread's while it holds it.
    const juce::ScopedTryLock synthLock (p.synth->getSynthesiser().getRenderLock());
    if (! synthLock.isLocked())
    {
        advance (nullptr, info.numSamples, static_cast<float> (speed));
        return;
    }

    // A sampler made ahead follows the prepared rate here, as prepareToPlay makes nothing for it.
    const double rate = positionRate.load();
    if (offer != nullptr && rate > 0.0 && rate != synthRate)
    {
        p.synth->setRenderRate (rate);
        synthRate = rate;
    }

    fillMidiBuffer (p.midi, info.numSamples, static_cast<float> (speed));
    if (silenceDue)
    {
        p.synth->allNotesOff();
        silenceDue = false;
    }

    const float g = gain.load() * callerGain;
    const bool mono = info.buffer->getNumChannels() == 1;
    const float leftGain = mono ? g : g * panLeft.load();
    const float rightGain = g * panRight.load();
    renderSynth (p, info, leftGain, rightGain);
}

void MidiTrack::renderSynth (Parts& p, const juce::AudioSourceChannelInfo& info, float leftGain, float rightGain) noexcept
{
    const int capacity = p.scratch.getNumSamples();
    if (p.synth == nullptr || capacity <= 0 || info.numSamples <= 0)
        return;

    const int outputs = juce::jmin (info.buffer->getNumChannels(), 2);

    // A host block longer than the prepared size is rendered in scratch-sized parts, each with its own events.
    for (int done = 0; done < info.numSamples;)
    {
        const int length = juce::jmin (capacity, info.numSamples - done);
        const juce::MidiBuffer* events = &p.midi;
        if (length != info.numSamples)
        {
            p.chunkMidi.clear();
            for (const auto meta : p.midi)
                if (meta.samplePosition >= done && meta.samplePosition < done + length)
                    p.chunkMidi.addEvent (meta.data, meta.numBytes, meta.samplePosition - done);
            events = &p.chunkMidi;
        }

        p.scratch.clear();
        p.synth->renderNextBlock (p.scratch, *events, 0, length);

        // The sampler's left channel, panned as a mono source into both outputs.
        if (! p.scratch.hasBeenCleared())
            for (int c = 0; c < outputs; ++c)
                info.buffer->addFrom (c, info.startSample + done, p.scratch, 0, 0, length, c == 0 ? leftGain : rightGain);

        done += length;
    }
}
