#pragma once

#include "Model/NoteEventList.h"
#include "Model/TakeCover.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class BvSynth;

/**
    Plays the notes of one layer through its own sampler. It follows a play position in samples on the host
    timeline and turns the notes that fall into each block into sample-accurate note-on and note-off events.

    Message thread: setNotes, assignNotes, seek, setState, setPan, prepareToPlay, setSynth, makePartsAhead.
    Audio thread: resyncAt, fillMidiBuffer, renderBlock (noexcept; they only try locks once and allocate
    nothing once prepared). Only the audio thread touches the synth's voices while the track is rendered: the
    other threads ask for a silence, which the next rendered block applies before its events. Always owned
    through std::shared_ptr; released on the message thread.
*/
class MidiTrack final
{
public:
    enum State
    {
        notStarted = 0,
        playing = 1,
        stopped = 2
    };

    MidiTrack();
    ~MidiTrack();

    /** Takes a note list and the offset from clip time to host time (seconds); indices are recomputed at
        the next block. Waits for the track's lock. */
    void setNotes (std::shared_ptr<NoteEventList> notes, double timeOffset);

    /** Takes the notes and positions the track at `nowSeconds` (host time); the next block silences the
        synth's voices before it plays the new notes, so no note of the old list sounds after them. */
    void assignNotes (std::shared_ptr<NoteEventList> notes, double timeOffset, double nowSeconds);

    /** Plays the notes as far as they show over overlapping takes (takecover::shownPart): the track's take starts at
        takeStart and lies on top over `onTop` (host time; none: the track plays nothing). Until it is given, every
        note plays whole. A changed cover silences the voices at the next block. Waits for the track's lock. */
    void setTakeCover (takecover::Stretches onTop, double takeStart);

    /** Positions the track at `seconds` of host time; the next block finds the notes from there (a note
        sounding across that point is not restarted). Waits for the track's lock. */
    void seek (double seconds);

    /** Audio thread: moves the play position and asks the next block to recompute the note indices. */
    void resyncAt (int64_t samplePosition) noexcept;

    /** `stopped` asks the next block to silence the synth's voices. */
    void setState (int newState);
    int getState() const noexcept { return state.load(); }

    /** Constant-power pan from -1 (left) to 1 (right). */
    void setPan (float p);
    float getPan() const noexcept { return pan; }

    /** Sets the rates and, unless the track's parts are made ahead, makes its block buffers here. */
    void prepareToPlay (int blockSize, double sampleRate);

    /** Replaces the synth (the old one is destroyed) and prepares the new one. Only for a track that is not
        in a player (the audio thread must not be rendering it) and whose parts are not made ahead. */
    void setSynth (std::unique_ptr<BvSynth> newSynth);

    using SynthMaker = std::function<std::unique_ptr<BvSynth>()>;

    /** Message thread, on a fresh track before it joins a player: the process's thread for stopped work makes the
        track's sampler (through `makeSynth`, which may give none) and its block buffers, and the audio thread takes
        them at its first block after they are in. Making them waits for the kernel's memory map, which the host's
        thread must not. Until they are in, the track renders nothing while its position moves on; from then on it
        plays from where it is, and prepareToPlay never makes anything for it: the sampler takes a new rate at its
        next block, and a block longer than the buffers is rendered in parts. */
    void makePartsAhead (SynthMaker makeSynth);
    /** Any thread: whether the track's parts are made (always, unless they are made ahead). */
    bool hasParts() const noexcept;

    /** The sampler; for parts made ahead, null until they are made. */
    BvSynth* getSynth() const noexcept;

    /** Any thread (the player calls it on the audio thread when the host position jumps): the next rendered
        block silences every voice of the synth before its own events. */
    void stopAllVoices() noexcept { silenceRequested.store (true); }

    /** Audio thread: adds the block's note events to `midi` (offsets 0 to numSamples - 1) and advances the
        position by numSamples x speed samples; it also takes a silence asked for, which renderBlock applies.
        No event and no move unless the track is playing with notes. */
    void fillMidiBuffer (juce::MidiBuffer& midi, int numSamples, float speed) noexcept;

    /** Audio thread: renders the block's notes and adds them, with gain and pan, into info's region. Only tries
        the synth's lock: while it is busy the region gets nothing from this track, and the block's events and
        any silence asked for wait for the next block (late events go to its first sample). */
    void renderBlock (const juce::AudioSourceChannelInfo& info, float callerGain, double speed) noexcept;

    /** The events of the last rendered block (read on the audio thread, or after it). */
    const juce::MidiBuffer& getBlockMidi() const noexcept;

    /** Current time on the host timeline in seconds (0 before the track is prepared). */
    double getCurrentSeconds() const noexcept;

    /** Room in the block's MIDI buffer reserved at prepare time. */
    static constexpr int reservedMidiEvents = 1024;

    /** Message thread: whether a note list is assigned. */
    bool hasNotes() const noexcept { return notes != nullptr; }

    /** Current play position in samples at the prepared rate (any thread). */
    int64_t getPosition() const noexcept { return position.load(); }

    /** Track gain (any thread; the audio thread reads it per block). */
    void setGain (float newGain) noexcept { gain.store (newGain); }
    float getGain() const noexcept { return gain.load(); }

    /** The pan's left and right gains (any thread). */
    float getPanLeft() const noexcept { return panLeft.load(); }
    float getPanRight() const noexcept { return panRight.load(); }

private:
    // Under `spin` (message thread waits, audio thread tries once): notes, timeOffset, the note indices,
    // seenStamp, and position together with resync when the message thread moves them.
    std::atomic<int> spin { 0 };
    std::shared_ptr<NoteEventList> notes;         // replaced only on the message thread
    double timeOffset = 0.0;
    takecover::Stretches onTop;                   // replaced only on the message thread
    double takeStart = 0.0;
    bool covered = false;                         // onTop and takeStart apply
    std::atomic<bool> resync { true };
    std::atomic<bool> silenceRequested { false }; // set with the notes or state it belongs to, under `spin`
    bool silenceDue = false;                      // audio thread: taken from silenceRequested, not yet applied
    std::atomic<int> nextNoteOn { 0 };
    std::atomic<int> nextNoteOff { 0 };
    uint32_t seenStamp = 0;                       // audio thread, or the message thread under `spin`
    std::array<uint16_t, 128> held {};            // audio thread: notes on per key since the last silence or seek

    std::atomic<int> state { notStarted };
    std::atomic<double> positionRate { 0.0 };
    std::atomic<int64_t> position { 0 };          // samples at positionRate
    std::atomic<float> gain { 1.0f };
    std::atomic<float> panLeft { 0.70710677f };
    std::atomic<float> panRight { 0.70710677f };

    void replaceNotes (std::shared_ptr<NoteEventList>& newNotes, double newTimeOffset) noexcept;
    void advance (juce::MidiBuffer* out, int numSamples, float speed) noexcept;
    void addDueEvents (juce::MidiBuffer* out, int64_t base, int64_t span, int numSamples, float speed) noexcept;
    /** The note-offs, in the block, of the notes that a newer take or the clip's end cuts short. */
    void addCutEvents (juce::MidiBuffer& out, int64_t base, int64_t last, int numSamples, float speed) noexcept;
    /** Audio thread: counts a note-on of a key; release counts its note-off and says whether the key is let go
        (no other note of it sounds on). */
    void strike (int note) noexcept;
    bool release (int note) noexcept;

    /** What a block renders with: the sampler and the block's buffers. */
    struct Parts
    {
        std::unique_ptr<BvSynth> synth;
        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;
        juce::MidiBuffer chunkMidi;              ///< events of one scratch-sized part of a longer block
    };
    /** Parts made ahead on their way to the audio thread, shared with the job that makes them (the track may go
        first: what the job offers then goes with this, on the job's thread). */
    struct Offer
    {
        std::atomic<Parts*> parts { nullptr };   ///< made, not yet taken by the audio thread
        std::atomic<BvSynth*> synth { nullptr }; ///< the sampler of the parts, once made
        std::atomic<bool> made { false };
        ~Offer();
    };

    /** Sizes the block buffers and prepares the synth. */
    static void prepareParts (Parts& parts, int blockSize, double sampleRate);
    /** Audio thread: takes the parts made ahead if they are in; whether the track has parts to render with. */
    bool takeParts() noexcept;
    void renderSynth (Parts& p, const juce::AudioSourceChannelInfo& info, float leftGain, float rightGain) noexcept;

    Parts own;                                   ///< made on the message thread (prepareToPlay, setSynth)
    Parts* parts = &own;                         ///< audio thread: null while the parts made ahead are not in
    std::shared_ptr<Offer> offer;                ///< set before the track joins a player, for parts made ahead
    double synthRate = 0.0;                      ///< audio thread: the rate the sampler made ahead plays at
    float pan = 0.0f;
    int blockSize = 512;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiTrack)
};
