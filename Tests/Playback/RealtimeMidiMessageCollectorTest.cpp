/*
 * Checks how MIDI reaches the synth through the collector's queues, and what the synth makes of it
 * block by block. handleIncomingMidiMessage fills inputToSynth and, for note messages,
 * inputToKeyboard; notes played on the keyboard state go to keyboardToSynth.
 * removeNextBlockOfMessages then empties a queue into a MidiBuffer, turning times in seconds into
 * sample positions. A queue that is full drops the message and raises an overflow flag, which the
 * consumer answers by clearing instead of applying a partial stream. The collector tests call
 * reset with a rate first; the SynthBase tests drive the same path through getNextAudioBlock.
 */
#include <gtest/gtest.h>

#include "Playback/RealtimeMidiMessageCollector.h"
#include "Support/AllocationCounter.h"
#include "Support/MessagePump.h"
#include "SamplerTestSupport.h"

using namespace samplertest;

namespace
{
using Entry = RealtimeMidiMessageCollector::Entry;

// Builds a note-on for channel 1. The time is absolute, in seconds, on the same scale as the
// previous block's time given to removeNextBlockOfMessages.
Entry noteEntry (double time, int note = 60)
{
    Entry e;
    e.time = time;
    e.numBytes = 3;
    e.bytes[0] = 0x90;
    e.bytes[1] = (juce::uint8) note;
    e.bytes[2] = 100;
    return e;
}

// Keeps the buffer's order and length, so comparing with a one-element vector also shows that
// nothing else was placed.
std::vector<int> positions (const juce::MidiBuffer& midi)
{
    std::vector<int> result;
    for (const auto m : midi)
        result.push_back (m.samplePosition);
    return result;
}
} // namespace

TEST (RealtimeMidiMessageCollector, PlacesQueuedMessagesInTheBlockByTheTimeThatPassed)
{
    constexpr double rate = 48000.0;
    constexpr double previous = 100.0;  // seconds of the previous block
    // entryPosition counts samples since the previous block; expected is the place in the new
    // block, or -1 for a dropped message. A gap shorter than the block shifts messages towards its
    // end: 240 + (512 - 480) = 272. A longer gap is squeezed: 600 x 512 / 1024 = 300. Beyond 32
    // blocks only the last 32 x 512 = 16384 samples count, so in a gap of 17384 position 1000
    // lands on 0 and 999 is dropped.
    struct Case { const char* name; int numSamples; int sourceSamples; int entryPosition; int expected; };
    const Case cases[] = {
        { "5 ms after a 10 ms gap goes towards the block's end", 512, 480, 240, 272 },
        { "at the previous block", 512, 480, 0, 32 },
        { "in the future is clamped to the last sample", 512, 480, 600, 511 },
        { "before the previous block is clamped to the first", 512, 480, -50, 0 },
        { "a gap of exactly one block", 512, 512, 100, 100 },
        { "twice the block is halved", 512, 1024, 600, 300 },
        { "late but within 32 blocks", 512, 16384 + 1000, 1000, 0 },
        { "newest of a long gap", 512, 16384 + 1000, 16384 + 999, 511 },
        { "older than 32 blocks is dropped", 512, 16384 + 1000, 999, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RealtimeMidiMessageCollector collector (nullptr);
        collector.reset (rate);
        // The push has to follow reset, which empties the queue.
        ASSERT_TRUE (collector.inputToSynth.push (noteEntry (previous + c.entryPosition / rate)));

        juce::MidiBuffer out;
        collector.removeNextBlockOfMessages (collector.inputToSynth, out, c.numSamples, previous, c.sourceSamples);

        // A dropped message must leave the queue as well, or it would turn up again in the next
        // block.
        EXPECT_EQ (collector.inputToSynth.getNumReady(), 0);
        if (c.expected < 0)
            EXPECT_TRUE (out.isEmpty());
        else
            EXPECT_EQ (positions (out), std::vector<int> { c.expected });
    }
}

TEST (RealtimeMidiMessageCollector, ABlockWithoutSamplesKeepsTheQueueAndAFarOffTimeStillLandsInTheBlock)
{
    RealtimeMidiMessageCollector collector (nullptr);
    collector.reset (48000.0);
    // 1.0e12 s at 48000 Hz is about 4.8e16 samples, while a 32-bit int ends near 2.1e9.
    ASSERT_TRUE (collector.inputToSynth.push (noteEntry (1.0e12)));

    juce::MidiBuffer out;
    // A block of zero samples has no position to give, so the message waits for the next block
    // that has some.
    collector.removeNextBlockOfMessages (collector.inputToSynth, out, 0, 100.0, 480);
    EXPECT_TRUE (out.isEmpty());
    EXPECT_EQ (collector.inputToSynth.getNumReady(), 1);

    // Far beyond an int's range of samples: clamped to the last sample, not wrapped.
    collector.removeNextBlockOfMessages (collector.inputToSynth, out, 512, 100.0, 480);
    EXPECT_EQ (positions (out), std::vector<int> { 511 });
}

TEST (RealtimeMidiMessageCollector, AQueueHolds511MessagesAndTheNextSetsTheOverflowFlag)
{
    RealtimeMidiMessageCollector collector (nullptr);
    collector.reset (44100.0);
    const auto message = juce::MidiMessage::controllerEvent (1, 7, 64).withTimeStamp (1.0);

    // capacity is 512, but a queue holds one fewer. A volume controller goes to the synth's queue
    // alone, so the keyboard's queue stays out of this count.
    for (int i = 0; i < RealtimeMidiMessageCollector::Queue::capacity - 1; ++i)
        collector.handleIncomingMidiMessage (nullptr, message);
    EXPECT_EQ (collector.inputToSynth.getNumReady(), 511);
    EXPECT_FALSE (collector.synthOverflow.load());

    // The 512th message is refused and the 511 before it stay; only the flag tells the consumer
    // that something was lost.
    collector.handleIncomingMidiMessage (nullptr, message);
    EXPECT_EQ (collector.inputToSynth.getNumReady(), 511);
    EXPECT_TRUE (collector.synthOverflow.load());

    collector.reset (44100.0);
    EXPECT_EQ (collector.inputToSynth.getNumReady(), 0);
    EXPECT_FALSE (collector.synthOverflow.load());
}

TEST (RealtimeMidiMessageCollector, TakesOnlyMessagesOfOneToThreeBytesAndShowsNotesOnTheKeyboard)
{
    struct Case { const char* name; juce::MidiMessage message; bool toSynth; bool toKeyboard; };
    // createSysExMessage adds 0xF0 and 0xF7 around these four bytes, so the message has six and is
    // over the limit of three.
    const juce::uint8 sysex[] = { 1, 2, 3, 4 };
    // All notes off is a controller message too, but it changes which keys are down, so the
    // keyboard has to see it; controller 7 and the pitch wheel do not concern it.
    const Case cases[] = {
        { "note on", juce::MidiMessage::noteOn (2, 60, 0.5f), true, true },
        { "note off", juce::MidiMessage::noteOff (2, 60), true, true },
        { "all notes off", juce::MidiMessage::allNotesOff (3), true, true },
        { "other controller", juce::MidiMessage::controllerEvent (1, 7, 10), true, false },
        { "pitch wheel", juce::MidiMessage::pitchWheel (1, 100), true, false },
        { "sysex", juce::MidiMessage::createSysExMessage (sysex, 4), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RealtimeMidiMessageCollector collector (nullptr);
        collector.reset (44100.0);
        collector.handleIncomingMidiMessage (nullptr, c.message);
        EXPECT_EQ (collector.inputToSynth.getNumReady(), c.toSynth ? 1 : 0);
        EXPECT_EQ (collector.inputToKeyboard.getNumReady(), c.toKeyboard ? 1 : 0);
    }
}

TEST (RealtimeMidiMessageCollector, KeyboardNotesAreQueuedOnlyWhileTheKeyboardSideIsEnabled)
{
    juce::MidiKeyboardState keyboard;
    RealtimeMidiMessageCollector collector (&keyboard);
    collector.reset (44100.0);

    // keyboardEnabled is still false, so this note must leave no trace: the first pop below would
    // otherwise return it.
    keyboard.noteOn (1, 60, 1.0f);
    EXPECT_EQ (collector.keyboardToSynth.getNumReady(), 0);

    collector.keyboardEnabled = true;
    keyboard.noteOn (3, 62, 0.5f);
    keyboard.noteOff (3, 62, 0.0f);

    Entry e;
    ASSERT_TRUE (collector.keyboardToSynth.pop (e));
    EXPECT_EQ (e.numBytes, 3);
    // The status byte carries the channel counted from zero: channel 3 gives 0x90 + 2 = 0x92 for
    // note on and 0x80 + 2 = 0x82 for note off.
    EXPECT_EQ (e.bytes[0], 0x92);
    EXPECT_EQ (e.bytes[1], 62);
    EXPECT_EQ (e.bytes[2], 64);  // round (0.5 x 127)
    ASSERT_TRUE (collector.keyboardToSynth.pop (e));
    EXPECT_EQ (e.bytes[0], 0x82);
    EXPECT_FALSE (collector.keyboardToSynth.pop (e));
}

TEST (RealtimeMidiMessageCollector, InputNotesReachTheKeyboardDisplayWithoutEchoingBackToTheSynth)
{
    juce::MidiKeyboardState keyboard;
    RealtimeMidiMessageCollector collector (&keyboard);
    collector.reset (44100.0);
    // Needed for the echo check: with the keyboard side off, keyboardToSynth would stay empty
    // whatever the display did.
    collector.keyboardEnabled = true;

    collector.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 64, 0.8f));
    // The display is updated asynchronously; this runs a pending update at once, without a message
    // loop.
    collector.handleUpdateNowIfNeeded();
    EXPECT_TRUE (keyboard.isNoteOn (1, 64));
    EXPECT_EQ (collector.keyboardToSynth.getNumReady(), 0);

    // A full keyboard queue clears the display instead of applying what was queued.
    for (int i = 0; i < RealtimeMidiMessageCollector::Queue::capacity; ++i)
        collector.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 70, 0.8f));
    EXPECT_TRUE (collector.keyboardOverflow.load());
    collector.handleUpdateNowIfNeeded();
    // Note 64 was already showing and note 70 was only queued, so both ways of leaving a stuck key
    // are covered. The mask 0xffff stands for all 16 channels.
    EXPECT_FALSE (keyboard.isNoteOnForChannels (0xffff, 64));
    EXPECT_FALSE (keyboard.isNoteOnForChannels (0xffff, 70));
    EXPECT_FALSE (collector.keyboardOverflow.load());
    EXPECT_EQ (collector.inputToKeyboard.getNumReady(), 0);
}

TEST (SynthBase, PlaysMidiInputInItsOwnBlockMethod)
{
    auto synth = makeSynth (48000.0);
    synth->getCollector().handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 66, 1.0f));

    juce::AudioBuffer<float> buffer (2, 512);
    synth->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));

    EXPECT_NE (voicePlaying (*synth, 66), nullptr);
    EXPECT_GT (peak (buffer), 0.0f);
}

TEST (SynthBase, AnOverflowDiscardsTheQueuesAndSendsAllNotesOffOnEveryChannel)
{
    auto synth = makeSynth (48000.0);
    juce::AudioBuffer<float> buffer (2, 256);
    // Two notes must already sound, so that the all-notes-off messages have something to release.
    render (*synth, 16, { { 0, on (60) }, { 0, on (72) } });
    ASSERT_EQ (activeVoices (*synth).size(), 2u);

    for (int i = 0; i < RealtimeMidiMessageCollector::Queue::capacity; ++i)
        synth->getCollector().handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 50, 1.0f));
    ASSERT_TRUE (synth->getCollector().synthOverflow.load());

    synth->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 64, 128));

    EXPECT_FALSE (synth->getCollector().synthOverflow.load());
    EXPECT_EQ (synth->getCollector().inputToSynth.getNumReady(), 0);
    std::vector<int> channels;
    for (const auto m : synth->getLastBlockMidi())
    {
        const auto message = m.getMessage();
        EXPECT_TRUE (message.isAllNotesOff());
        channels.push_back (message.getChannel());
    }
    EXPECT_EQ (channels.size(), 16u);
    // Note 50 was only in the discarded queue, so it must not have started a voice.
    EXPECT_EQ (voicePlaying (*synth, 50), nullptr);
    // Both notes were released: silent once their release has passed.
    EXPECT_EQ (peak (render (*synth, 4000), 3600), 0.0f);
}

TEST (SynthBase, ABusySynthesiserLockLeavesTheBlockSilentAndKeepsTheQueue)
{
    auto synth = makeSynth (48000.0);
    synth->getCollector().handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 66, 1.0f));
    juce::AudioBuffer<float> buffer (2, 256);
    // Filled with ones, so the silence checked below must have been written by the block.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 256);

    std::atomic<bool> held { false }, release { false };
    // JUCE's critical section is re-entrant, so another thread has to hold the lock: this one
    // could simply take it again.
    std::thread holder ([&] {
        const juce::ScopedLock sl (synth->getSynthesiser().getRenderLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();

    // release is set only after this call, so a block that waited for the lock would never return.
    synth->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256));
    release = true;
    holder.join();

    EXPECT_EQ (peak (buffer), 0.0f);
    EXPECT_EQ (synth->getCollector().inputToSynth.getNumReady(), 1);
}

TEST (SynthBase, ScalesItsOutputByGainTimesLevelOnlyInsideTheRegion)
{
    auto reference = makeSynth (48000.0);
    auto scaled = makeSynth (48000.0);
    scaled->setGain (0.5f);
    scaled->setLevel (0.5f);

    // The value 9 marks samples that must stay untouched. The region covers 100 to 399, so 99 and
    // 400 are its direct neighbours.
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    for (auto* buffer : { &a, &b })
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (c), 9.0f, 512);

    for (auto* s : { reference.get(), scaled.get() })
        startNote (*s, 66);
    reference->getNextAudioBlock (juce::AudioSourceChannelInfo (&a, 100, 300));
    scaled->getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 100, 300));

    EXPECT_EQ (a.getSample (0, 99), 9.0f);
    EXPECT_EQ (b.getSample (1, 400), 9.0f);
    // Two silent buffers would pass the comparison below without proving any scaling.
    ASSERT_GT (peak (a, 100, 300), 0.0f);
    // Gain 0.5 times level 0.5 gives the factor 0.25.
    for (int i = 100; i < 400; ++i)
        ASSERT_NEAR (b.getSample (0, i), a.getSample (0, i) * 0.25f, 1.0e-6) << i;
}
