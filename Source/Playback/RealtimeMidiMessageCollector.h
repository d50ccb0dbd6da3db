#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>
#include <array>
#include <atomic>

/** The lock-free MIDI input of a sampler: time-stamps notes from a keyboard state and from a MIDI input
    callback and hands them to the sampler's block sample-accurately; MIDI input notes are also shown on the
    keyboard. Every queue has one producer and one consumer and fixed storage. */
class RealtimeMidiMessageCollector final : public juce::MidiInputCallback,
                                           public juce::MidiKeyboardState::Listener,
                                           public juce::AsyncUpdater
{
public:
    /** A queued message: its time in seconds (juce::Time::getMillisecondCounterHiRes based) and its bytes. */
    struct Entry
    {
        double time = 0.0;
        juce::uint8 bytes[3] {};
        int numBytes = 0;
    };

    /** A wait-free single-producer single-consumer ring; holds at most capacity - 1 entries. */
    class Queue
    {
    public:
        static constexpr int capacity = 512;

        /** Producer side; false (nothing stored) when the queue is full. */
        bool push (const Entry&) noexcept;
        /** Consumer side; false when the queue is empty. */
        bool pop (Entry&) noexcept;
        /** Consumer side: drops everything queued now. */
        void discardAll() noexcept;
        int getNumReady() const noexcept { return fifo.getNumReady(); }

    private:
        juce::AbstractFifo fifo { capacity };
        std::array<Entry, capacity> entries {};
    };

    /** Listens to the keyboard (may be null) from now on. */
    explicit RealtimeMidiMessageCollector (juce::MidiKeyboardState* keyboard);
    ~RealtimeMidiMessageCollector() override;

    /** Sets the rate for time-to-sample conversion, restarts the time base, empties the queues and clears the
        overflow flags. Called when the sampler is prepared, while nothing produces or consumes. */
    void reset (double sampleRate);

    /** Audio thread: moves a synthesiser queue into a block of numSamples samples. previousCallbackSeconds is
        the time of the previous block, numSourceSamples the samples of time elapsed since then. Entries from
        more than 32 blocks back are dropped; when more time passed than the block holds the rest is squeezed
        into it, otherwise entries are placed towards the block's end. */
    void removeNextBlockOfMessages (Queue& queue, juce::MidiBuffer& out, int numSamples,
                                    double previousCallbackSeconds, int numSourceSamples) noexcept;

    /** The entry for a message with 1 to 3 bytes, timed by its time stamp (seconds) or now; false for
        any other message. */
    static bool makeEntry (const juce::MidiMessage&, Entry&) noexcept;
    /** The entry (untimed) of a keyboard key going down or up: channel 1 to 16, velocity 0 to 1 (a key going
        down has at least velocity 1 of 127, so it never reads as a release). */
    static Entry makeKeyEntry (bool isOn, int midiChannel, int midiNoteNumber, float velocity) noexcept;

    // MIDI input thread.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override;

    // The thread that plays the keyboard; only while keyboardEnabled is set.
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;

    /** Message thread: applies queued input notes to the keyboard display. */
    void handleAsyncUpdate() override;

    juce::MidiKeyboardState* const keyboard;
    Queue keyboardToSynth;
    Queue inputToSynth;
    Queue spareToKeyboard;
    Queue inputToKeyboard;
    std::atomic<bool> synthOverflow { false };
    std::atomic<bool> keyboardOverflow { false };
    /** Nothing in this system sets it: samplers are built without a keyboard. */
    bool keyboardEnabled = false;
    double sampleRate = 0.0;
    /** Milliseconds (juce::Time::getMillisecondCounterHiRes) of the last block. */
    double lastCallbackTime = 0.0;

private:
    void queueKeyboardNote (bool isOn, int midiChannel, int midiNoteNumber, float velocity) noexcept;
    void applyToKeyboard (Queue&);

    bool applyingToKeyboard = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealtimeMidiMessageCollector)
};
