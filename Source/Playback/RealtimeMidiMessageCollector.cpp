/*
 * Passes MIDI between an input, a keyboard state and the audio blocks through queues that refuse
 * an entry when full instead of waiting. An incoming message goes to the synth's queue and, if it
 * concerns notes, also to one that the async update applies to the keyboard. Notes played on the
 * keyboard are queued for the synth separately, and a flag keeps those the async update plays from
 * coming round again. Block positions are computed from the sample rate given to reset.
 */
#include "Playback/RealtimeMidiMessageCollector.h"

#include "Core/FifoSlot.h"

namespace
{
    /** Oldest entries kept when a block comes late: those of the last this many blocks' worth of time. */
    constexpr int maxBlocksBehind = 32;
    /** Fixed-point scale (10 bits) for squeezing late entries into a block. */
    constexpr int squeezeShift = 10;
    constexpr int allNotesOffController = 123;

    double nowSeconds() noexcept
    {
        return juce::Time::getMillisecondCounterHiRes() * 0.001;
    }

    bool isNoteOrAllNotesOff (const RealtimeMidiMessageCollector::Entry& e) noexcept
    {
        const auto status = e.bytes[0] & 0xf0;
        return status == 0x90 || status == 0x80
               || (status == 0xb0 && e.numBytes > 1 && e.bytes[1] == allNotesOffController);
    }
} // namespace

bool RealtimeMidiMessageCollector::Queue::push (const Entry& entry) noexcept
{
    const auto scope = fifo.write (1);
    const int slot = singleFifoSlot (scope);
    if (slot < 0)
        return false;

    // The scope publishes the slot when it ends, after this copy, so the reader cannot see a
    // half-written entry.
    entries[(size_t) slot] = entry;
    return true;
}

bool RealtimeMidiMessageCollector::Queue::pop (Entry& entry) noexcept
{
    const auto scope = fifo.read (1);
    const int slot = singleFifoSlot (scope);
    if (slot < 0)
        return false;

    entry = entries[(size_t) slot];
    return true;
}

// Moves only the read position, so it belongs to the reading side and must not run beside a pop.
void RealtimeMidiMessageCollector::Queue::discardAll() noexcept
{
    fifo.finishedRead (fifo.getNumReady());
}

RealtimeMidiMessageCollector::RealtimeMidiMessageCollector (juce::MidiKeyboardState* keyboardState)
    : keyboard (keyboardState)
{
    if (keyboard != nullptr)
        keyboard->addListener (this);
}

RealtimeMidiMessageCollector::~RealtimeMidiMessageCollector()
{
    cancelPendingUpdate();
    if (keyboard != nullptr)
        keyboard->removeListener (this);
}

void RealtimeMidiMessageCollector::reset (double newSampleRate)
{
    sampleRate = newSampleRate;
    lastCallbackTime = juce::Time::getMillisecondCounterHiRes();
    keyboardToSynth.discardAll();
    inputToSynth.discardAll();
    spareToKeyboard.discardAll();
    inputToKeyboard.discardAll();
    synthOverflow = false;
    keyboardOverflow = false;
}

bool RealtimeMidiMessageCollector::makeEntry (const juce::MidiMessage& message, Entry& entry) noexcept
{
    const int size = message.getRawDataSize();
    if (size <= 0 || size > 3)
        return false;

    // Without a time stamp the moment of arrival counts. Both must be seconds on the same clock,
    // as they are later compared with the previous callback's time.
    entry.time = message.getTimeStamp() > 0.0 ? message.getTimeStamp() : nowSeconds();
    entry.numBytes = size;
    for (int i = 0; i < 3; ++i)
        entry.bytes[i] = i < size ? message.getRawData()[i] : 0;
    return true;
}

RealtimeMidiMessageCollector::Entry RealtimeMidiMessageCollector::makeKeyEntry (bool isOn, int midiChannel,
                                                                               int midiNoteNumber, float velocity) noexcept
{
    Entry entry;
    entry.numBytes = 3;
    entry.bytes[0] = (juce::uint8) ((isOn ? 0x90 : 0x80) | juce::jlimit (0, 15, midiChannel - 1));
    entry.bytes[1] = (juce::uint8) (midiNoteNumber & 0x7f);
    // A note-on must not end up with velocity 0, which MIDI reads as a note-off: 0.001 * 127
    // rounds to 0 and is raised to 1. A note-off may keep 0.
    entry.bytes[2] = (juce::uint8) juce::jlimit (isOn ? 1 : 0, 127, juce::roundToInt (velocity * 127.0f));
    return entry;
}

void RealtimeMidiMessageCollector::removeNextBlockOfMessages (Queue& queue, juce::MidiBuffer& out, int numSamples,
                                                              double previousCallbackSeconds,
                                                              int numSourceSamples) noexcept
{
    if (numSamples <= 0)
        return;  // nowhere to put them: they wait for a block with samples

    Entry entry;
    while (queue.pop (entry))
    {
        // Bounded before the conversion: a stale or bogus time stamp must not overflow an int.
        constexpr double maxOffset = 1.0e9;
        // Offset from the previous callback in samples: 10 ms at 48000 Hz gives 480.
        auto position = juce::roundToInt (juce::jlimit (-maxOffset, maxOffset, (entry.time - previousCallbackSeconds) * sampleRate));

        if (numSourceSamples > numSamples)
        {
            // Squeezes the newest stretch of a late block into the samples available. With 64
            // samples to fill and 10000 elapsed, the window is 2048 and the start 7952; the scale
            // is 65536 / 2048 = 32, so position 9000 becomes (32 * 1048) >> 10 = 32.
            const int window = juce::jmin (numSamples * maxBlocksBehind, numSourceSamples);
            const int start = juce::jmax (0, numSourceSamples - numSamples * maxBlocksBehind);
            if (position < start)
                continue;

            const int scale = (numSamples << squeezeShift) / window;
            position = (int) (((juce::int64) scale * (position - start)) >> squeezeShift);
        }
        else
        {
            // Lines the entries up with the end of the block: with 500 elapsed samples and a block
            // of 512, position 100 becomes 112.
            position += numSamples - numSourceSamples;
        }

        out.addEvent (entry.bytes, entry.numBytes, juce::jlimit (0, numSamples - 1, position));
    }
}

void RealtimeMidiMessageCollector::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    Entry entry;
    if (! makeEntry (message, entry))
        return;

    // The two queues fill up independently: a full one sets its own flag, and the other can still
    // take the message.
    if (! inputToSynth.push (entry))
        synthOverflow = true;

    if (isNoteOrAllNotesOff (entry))
    {
        if (! inputToKeyboard.push (entry))
            keyboardOverflow = true;
        triggerAsyncUpdate();
    }
}

void RealtimeMidiMessageCollector::queueKeyboardNote (bool isOn, int midiChannel, int midiNoteNumber,
                                                      float velocity) noexcept
{
    // applyToKeyboard sets off the note listeners while it runs. Input notes were already queued
    // for the synth on arrival, so queuing them again here would double them.
    if (! keyboardEnabled || applyingToKeyboard)
        return;

    auto entry = makeKeyEntry (isOn, midiChannel, midiNoteNumber, velocity);
    entry.time = nowSeconds();
    if (! keyboardToSynth.push (entry))
        synthOverflow = true;
}

void RealtimeMidiMessageCollector::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueKeyboardNote (true, midiChannel, midiNoteNumber, velocity);
}

void RealtimeMidiMessageCollector::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueKeyboardNote (false, midiChannel, midiNoteNumber, velocity);
}

void RealtimeMidiMessageCollector::applyToKeyboard (Queue& queue)
{
    Entry entry;
    while (queue.pop (entry))
    {
        const auto status = entry.bytes[0];
        const int channel = status >= 0xf0 ? 0 : (status & 0x0f) + 1;
        const auto kind = status & 0xf0;
        const int note = entry.numBytes > 1 ? entry.bytes[1] : 0;
        const float velocity = entry.numBytes > 2 ? (float) entry.bytes[2] / 127.0f : 0.0f;

        if (kind == 0x90 && velocity > 0.0f)
            keyboard->noteOn (channel, note, velocity);
        else if (kind == 0x80 || kind == 0x90)
            keyboard->noteOff (channel, note, velocity);
        else if (kind == 0xb0 && note == allNotesOffController)
            keyboard->allNotesOff (channel);
    }
}

void RealtimeMidiMessageCollector::handleAsyncUpdate()
{
    if (keyboard != nullptr && keyboardEnabled)
    {
        applyingToKeyboard = true;
        // A note-off may be among the entries lost to an overflow, so the rest is thrown away and
        // the keys are released on all channels (channel 0), rather than leaving one held down.
        if (keyboardOverflow.exchange (false))
        {
            spareToKeyboard.discardAll();
            inputToKeyboard.discardAll();
            keyboard->allNotesOff (0);
        }
        else
        {
            applyToKeyboard (spareToKeyboard);
            applyToKeyboard (inputToKeyboard);
        }
        applyingToKeyboard = false;
    }

    // With the keyboard absent or disabled nothing above drained the queues, and entries left in
    // them would be played late once it is enabled.
    spareToKeyboard.discardAll();
    inputToKeyboard.discardAll();
    keyboardOverflow = false;
}
