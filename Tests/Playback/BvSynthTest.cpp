/*
 * Plays MIDI events through BvSynth and checks both the rendered samples and the state of the
 * voices. Most tests make a synth, render a block with events at given sample positions and then
 * look up a voice by its note. Voices carry on from one render call to the next, so the order and
 * length of those calls decide what a later check sees. Other tests cover how sounds get in: from
 * lists of zones, through the factory, and by background loads that share one thread per process,
 * also after a fork.
 */
#include <gtest/gtest.h>

#include "Playback/SynthFactory.h"
#include "Playback/SamplerSoundCache.h"
#include "Model/PitchModelTestSupport.h"
#include "Support/AllocationCounter.h"
#include "Support/LockCounter.h"
#include "SamplerTestSupport.h"
#include "Support/AuditionSounds.h"
#include "Support/Gate.h"
#include "Support/HangBound.h"
#include "Support/ProcessThreads.h"
#include <array>
#include <csignal>
#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

using namespace samplertest;

namespace
{
// Gives null for a missing voice, for a voice that plays nothing and for a sound of another type.
// The pointer is borrowed: it stays usable only while the voice or the synth still holds the
// sound.
const HvrxSamplerSound* soundOf (const HvrxSamplerVoice* v)
{
    return v == nullptr ? nullptr : dynamic_cast<const HvrxSamplerSound*> (v->getCurrentlyPlayingSound().get());
}

/** Magnitude of a Hann-windowed sine correlation of channel 0 at a frequency. */
double magnitudeAt (const juce::AudioBuffer<float>& b, int start, int num, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < num; ++i)
    {
        // The Hann window fades both ends of the stretch to zero, so a strong tone between two
        // measured frequencies leaks less into either. The sums are not normalised: results
        // compare only with others taken over the same number of samples.
        const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / num);
        const auto phase = juce::MathConstants<double>::twoPi * hz * i / rate;
        re += w * b.getSample (0, start + i) * std::cos (phase);
        im += w * b.getSample (0, start + i) * std::sin (phase);
    }
    return std::sqrt (re * re + im * im);
}

// How many samples of a 44.1 kHz recording a voice moves on per output sample. An octave up at
// 44.1 kHz gives 2.0; the same octave at 88.2 kHz gives 1.0.
float stepFor (double semitones, double outputRate = 44100.0)
{
    return (float) (std::pow (2.0, semitones / 12.0) * 44100.0 / outputRate);
}
} // namespace

TEST (BvSynth, EachNotePlaysItsZoneRecordingShiftedFromTheRoot)
{
    struct Case { int note; const char* zone; int shift; };
    // The notes sit on both sides of each zone's edges. The shift is the note minus the zone's
    // root: 43 is played from F#3, note 54, so 43 - 54 = -11, while 121 stretches the top zone to
    // 121 - 78 = 43. Notes below 21 and above 121 have no zone.
    const Case cases[] = {
        { 0, nullptr, 0 },   { 20, nullptr, 0 },   { 21, "F#2", -21 }, { 42, "F#2", 0 },
        { 43, "F#3", -11 },  { 54, "F#3", 0 },     { 55, "F#4", -11 }, { 66, "F#4", 0 },
        { 67, "F#5", -11 },  { 78, "F#5", 0 },     { 121, "F#5", 43 }, { 122, nullptr, 0 },
        { 127, nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        // A new synth for each note, so that no voice of an earlier case can answer for this one.
        auto synth = makeSynth();
        const auto out = render (*synth, 2048, { { 0, on (c.note) } });
        auto* voice = voicePlaying (*synth, c.note);

        // Without a zone there must be no voice at all and exact silence, not just a quiet result.
        // Nothing is left to inspect then, so the case ends here.
        if (c.zone == nullptr)
        {
            EXPECT_EQ (voice, nullptr);
            EXPECT_TRUE (activeVoices (*synth).empty());
            EXPECT_EQ (peak (out), 0.0f);
            continue;
        }

        ASSERT_NE (voice, nullptr);
        EXPECT_EQ (soundOf (voice)->name, c.zone);
        EXPECT_FLOAT_EQ (voice->getPitchStep(), stepFor (c.shift));
        EXPECT_GT (peak (out), 0.01f);
    }
}

TEST (BvSynth, EveryZoneSoundsAtTheNotesPitch)
{
    constexpr double rate = 48000.0;
    // The first 2048 samples are left out so that the attack does not blur the measurement. At 48
    // kHz a window of 32768 samples has bins about 1.46 Hz apart, and a Hann peak reaches two bins
    // to each side, about 2.9 Hz. The lowest note, 45, is at 110 Hz with its lower neighbour at
    // 103.8 Hz, so even there the semitones are kept apart.
    constexpr int skip = 2048, window = 32768;

    // Each A lies inside a different zone, shifted from its root (A2 and A3 down, A4 down, A5 up).
    for (int note : { 45, 57, 69, 81 })
    {
        SCOPED_TRACE (note);
        auto synth = makeSynth (rate);
        const auto out = render (*synth, skip + window, { { 0, on (note) } });
        const auto hz = juce::MidiMessage::getMidiNoteInHertz (note);

        const auto atPitch = magnitudeAt (out, skip, window, hz, rate);
        // A zone with a wrong root would put the energy at another semitone; the note's own pitch
        // has to be four times as strong as either neighbour.
        for (double semitones : { -1.0, 1.0 })
            EXPECT_GT (atPitch, 4.0 * magnitudeAt (out, skip, window, hz * std::pow (2.0, semitones / 12.0), rate)) << semitones;
    }
}

TEST (BvSynth, NeighbouringZonesMeetAtTheSameLoudnessOnEachChannel)
{
    // The top key of each zone (its recording at its root) beside the bottom key of the zone above (that
    // zone's recording pitched down), both struck at one velocity and held for half a second. Each channel
    // counts on its own: a MIDI track plays the left one alone, the audition both.
    constexpr double rate = 48000.0;
    constexpr int window = (int) (rate / 2);
    constexpr float velocity = 100.0f / 127.0f;

    // Returns the RMS level of each channel in decibels. The floor of -200 dB stands in for a
    // silent channel, whose level would otherwise have no finite value.
    const auto levels = [] (int note)
    {
        auto synth = makeSynth (rate);
        const auto out = render (*synth, window, { { 0, on (note, velocity) } });
        std::array<double, 2> db {};
        for (int c = 0; c < 2; ++c)
            db[(size_t) c] = juce::Decibels::gainToDecibels ((double) out.getRMSLevel (c, 0, window), -200.0);
        return db;
    };

    int boundaries = 0;
    for (const auto& lower : builtinSampleZones)
    {
        // Neighbours are found by their key ranges and not by their position in the array, which
        // is not sorted from the lowest zone up.
        for (const auto& upper : builtinSampleZones)
        {
            if (upper.lowestNote != lower.highestNote + 1)
                continue;
            ++boundaries;
            SCOPED_TRACE (juce::String (lower.name) + " / " + upper.name);
            const auto below = levels (lower.highestNote), above = levels (upper.lowestNote);
            for (size_t c = 0; c < 2; ++c)
            {
                // Two silent channels would both read -200 dB and agree perfectly, so the level
                // itself is checked before the difference.
                EXPECT_GT (below[c], -40.0) << "channel " << c;
                EXPECT_NEAR (above[c], below[c], 1.0) << "channel " << c;
            }
        }
    }
    // Zones without gaps or overlaps have one boundary fewer than there are zones. Without this
    // count, a zone that touched no other would simply be skipped above.
    EXPECT_EQ (boundaries, (int) builtinSampleZones.size() - 1) << "the zones lie side by side";
}

TEST (BvSynth, ARootNoteKeepsItsPitchAtAnyOutputRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto synth = makeSynth (rate);
        render (*synth, 64, { { 0, on (66) } });
        auto* voice = voicePlaying (*synth, 66);
        ASSERT_NE (voice, nullptr);
        // The step makes up for the output rate alone: 0.459375 at 96 kHz, where each recorded
        // sample has to last more than two output samples.
        EXPECT_FLOAT_EQ (voice->getPitchStep(), (float) (44100.0 / rate));
    }
    EXPECT_FLOAT_EQ (stepFor (0, 48000.0), 0.91875f);
}

TEST (BvSynth, PitchWheelBendsAPlayingNoteByUpToTwoSemitones)
{
    struct Case { int wheel; double semitones; };
    // The wheel's centre is 8192 and 4096 steps make a semitone. The top value is 16383, one short
    // of a full 8192 above the centre, so it reaches only 8191 / 4096, or about 1.9998 semitones.
    const Case cases[] = { { 16383, 8191.0 / 4096.0 }, { 0, -2.0 }, { 8192, 0.0 }, { 12288, 1.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wheel);
        auto synth = makeSynth();
        render (*synth, 64, { { 0, on (66) } });
        // The wheel moves in a later block than the note-on, so the bend has to reach a voice that
        // is already sounding.
        render (*synth, 64, { { 0, juce::MidiMessage::pitchWheel (1, c.wheel) } });
        auto* voice = voicePlaying (*synth, 66);
        ASSERT_NE (voice, nullptr);
        EXPECT_NEAR (voice->getPitchStep(), stepFor (c.semitones), 1.0e-6);
    }
}

TEST (BvSynth, NoteGainIsTheSquareOfTheVelocity)
{
    const auto play = [] (BvSynth& synth, float velocity) {
        startNote (synth, 66, velocity);
        return render (synth, 1024);
    };
    auto reference = makeSynth();
    const auto full = play (*reference, 1.0f);

    // Velocities a MIDI note-on carries exactly (127, 64 and 32 of 127).
    for (float velocity : { 1.0f, 64.0f / 127.0f, 32.0f / 127.0f })
    {
        SCOPED_TRACE (velocity);
        auto synth = makeSynth();
        const auto out = play (*synth, velocity);
        auto* voice = voicePlaying (*synth, 66);
        ASSERT_NE (voice, nullptr);
        // 64 / 127 is about 0.504, which gives a gain of about 0.254.
        EXPECT_FLOAT_EQ (voice->getLeftGain(), velocity * velocity);
        EXPECT_FLOAT_EQ (voice->getRightGain(), velocity * velocity);
        // Both synths start the note at the same point, so sample 500 comes from the same place in
        // the recording and may differ only by the gain.
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (out.getSample (c, 500), full.getSample (c, 500) * velocity * velocity, 1.0e-6);
    }
}

TEST (BvSynth, AMonoOutputGetsTheMeanOfBothChannels)
{
    // Two separate synths play the same note from the start, which lets the outputs be compared
    // sample by sample.
    auto stereoSynth = makeSynth();
    auto monoSynth = makeSynth();
    const auto stereo = render (*stereoSynth, 1024, { { 0, on (54) } });
    const auto mono = render (*monoSynth, 1024, { { 0, on (54) } }, 1);

    // Silence would satisfy the comparison below without proving anything.
    ASSERT_GT (peak (stereo), 0.01f);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (mono.getSample (0, i), (stereo.getSample (0, i) + stereo.getSample (1, i)) * 0.5f, 1.0e-6) << i;
}

TEST (BvSynth, AReleasedNoteFadesOverTheSameSampleCountAtEveryRateAndKeepsItsVoiceUntilTheRecordingEnds)
{
    constexpr int releaseSamples = 3528;  // 0.08 s of the 44.1 kHz recordings, stepped once per output sample

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto synth = makeSynth (rate);
        render (*synth, 1000, { { 0, on (60) } });
        const auto tail = render (*synth, releaseSamples + 1000, { { 0, off (60) } });

        // The fade is checked from both sides: samples 3328 to 3517 of the tail still sound, and
        // from 3530 on there is exact silence. The same numbers hold at every rate, so the fade
        // takes 80 ms at 44.1 kHz but only 36.75 ms at 96 kHz.
        EXPECT_GT (peak (tail, releaseSamples - 200, 190), 0.0f);
        EXPECT_EQ (peak (tail, releaseSamples + 2), 0.0f);
        // The faded voice is silent but still assigned to its note, as it goes on reading to the
        // end of the recording.
        EXPECT_NE (voicePlaying (*synth, 60), nullptr);
    }
}

TEST (BvSynth, ANoteFreesItsVoiceWhenItsReadPositionPassesTheRecordingsEnd)
{
    // Held, or released long ago and silent since: either way the voice is busy to the recording's end.
    for (const bool released : { false, true })
    {
        SCOPED_TRACE (released ? "released" : "held");
        auto synth = makeSynth();
        render (*synth, 1, { { 0, on (42) } });
        // The voice is kept by pointer because a lookup by note finds nothing once it is free. Its
        // sound's length is read now for the same reason: a freed voice no longer has a sound.
        auto* voice = voicePlaying (*synth, 42);
        ASSERT_NE (voice, nullptr);
        const int length = soundOf (voice)->length;
        ASSERT_GT (length, 0);

        // At its root the note reads one source sample per output sample.
        if (released)
        {
            // The note-off lies at sample 999 of this block, so the fade is over 3528 samples
            // later, with two samples of slack.
            const auto tail = render (*synth, length - 2, { { 999, off (42) } });
            EXPECT_EQ (peak (tail, 999 + 3528 + 2), 0.0f);
        }
        else
        {
            render (*synth, length - 2);
        }
        // One sample was rendered first and length - 2 after it, so the read position is length -
        // 1 and the voice is still busy. Two more samples take it to length + 1, past the end, and
        // the voice is freed.
        EXPECT_TRUE (voice->isVoiceActive());
        render (*synth, 2);
        EXPECT_FALSE (voice->isVoiceActive());
    }
}

TEST (BvSynth, DrumModeIgnoresNoteOffsWithTailOffButAllNotesOffStopsAtOnce)
{
    auto synth = makeSynth (44100.0, "drums");
    EXPECT_TRUE (synth->isDrumMode());

    render (*synth, 1000, { { 0, on (60) } });
    const auto afterOff = render (*synth, 8000, { { 0, off (60) } });
    // An ordinary note would have been silent from about sample 3530 on, so sound after sample
    // 7000 shows that the note-off was ignored.
    EXPECT_GT (peak (afterOff, 7000), 0.001f);
    ASSERT_NE (voicePlaying (*synth, 60), nullptr);

    // Takes effect without a block being rendered: the voices are free at once and the next block
    // is silent.
    synth->allNotesOff();
    EXPECT_TRUE (activeVoices (*synth).empty());
    EXPECT_EQ (peak (render (*synth, 512)), 0.0f);
}

TEST (BvSynth, NoteOffAndNoteOnAtOneSamplePlayInTheirOrder)
{
    struct Case { const char* name; bool offFirst; bool heldAfter; };
    // With the off first, the old note is released and a new one is left held. With the on first,
    // the off that follows releases the new note as well.
    const Case cases[] = { { "off then on", true, true }, { "on then off", false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = makeSynth();
        render (*synth, 512, { { 0, on (60) } });

        std::vector<std::pair<int, juce::MidiMessage>> events;
        if (c.offFirst)
            events = { { 100, off (60) }, { 100, on (60) } };
        else
            events = { { 100, on (60) }, { 100, off (60) } };
        render (*synth, 512, events);

        bool held = false;
        // An old voice of note 60 may still be fading while a new one plays the same note, so all
        // voices are searched for one whose key is down.
        for (auto* v : activeVoices (*synth))
            held = held || (v->getCurrentlyPlayingNote() == 60 && v->isKeyDown());
        EXPECT_EQ (held, c.heldAfter);
    }
}

TEST (BvSynth, TwentyFourVoicesSoundAtOnceAndAFurtherNoteTakesOneOfThem)
{
    auto synth = makeSynth();
    EXPECT_EQ (synth->getSynthesiser().getNumVoices(), BvSynth::numVoices);

    std::vector<std::pair<int, juce::MidiMessage>> chord;
    // Notes 40 to 63, one sample apart: different notes, so that none replaces another, and each
    // in its own zone range, so that all of them sound.
    for (int i = 0; i < BvSynth::numVoices; ++i)
        chord.push_back ({ i, on (40 + i) });
    render (*synth, 512, chord);
    EXPECT_EQ (activeVoices (*synth).size(), (size_t) BvSynth::numVoices);

    // With every voice busy, the new note has to take one over: the count stays the same and note
    // 100 has a voice.
    render (*synth, 512, { { 0, on (100) } });
    EXPECT_EQ (activeVoices (*synth).size(), (size_t) BvSynth::numVoices);
    EXPECT_NE (voicePlaying (*synth, 100), nullptr);
}

TEST (BvSynth, AStolenVoiceIsTheOldestUnprotectedOneAndStealingTakesNoFurtherLock)
{
    // Regression: JUCE's stealing took a lock of its own on the audio thread whenever all voices were busy.
    struct Case
    {
        const char* what;
        std::vector<int> released; ///< of the chord 40 to 63, struck in that order
        int stolen;                ///< the note whose voice the new note takes
    };
    // Age means when a note was struck, not when it was released: 52 is released before 45 here,
    // yet 45 was struck earlier and is taken. With nothing released, the lowest note 40 and the
    // highest note 63 are protected, which leaves 41 as the oldest. Once 40 is released its
    // protection is gone, and it is the oldest again.
    const Case cases[] = {
        { "the oldest released voice", { 52, 45 }, 45 },
        { "the oldest held voice but the lowest", {}, 41 },
        { "the lowest and highest only when released", { 40, 63 }, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto synth = makeSynth();
        // Struck one after another from the lowest up, so that the order of age is the order of
        // the notes.
        for (int i = 0; i < BvSynth::numVoices; ++i)
            startNote (*synth, 40 + i);
        std::vector<std::pair<int, juce::MidiMessage>> releases;
        for (int note : c.released)
            releases.push_back ({ 0, off (note) });
        render (*synth, 64, releases);

        // As the audio thread renders: the render lock tried first, then the block.
        testsupport::ScopedLockCounter locks;
        const juce::ScopedTryLock renderLock (synth->getSynthesiser().getRenderLock());
        ASSERT_TRUE (renderLock.isLocked());
        render (*synth, 64, { { 0, on (100) } });
        // Counts from before the render lock was tried, so neither that attempt nor the block that
        // steals a voice may show up as a lock taken.
        EXPECT_EQ (locks.count(), 0u);

        EXPECT_NE (voicePlaying (*synth, 100), nullptr);
        // Compares both ways: the stolen note must have lost its voice and every other note must
        // have kept its own.
        for (int note = 40; note < 40 + BvSynth::numVoices; ++note)
            EXPECT_EQ (voicePlaying (*synth, note) == nullptr, note == c.stolen) << "note " << note;
    }
}

TEST (BvSynth, LoadingTheSameSetAgainKeepsItsSoundsAndDrumsReuseTheDecodedRecordings)
{
    auto synth = makeSynth();
    const auto piano = sounds (*synth);
    ASSERT_EQ (piano.size(), builtinSampleZones.size());
    EXPECT_FALSE (synth->isDrumMode());

    synth->loadSamples ("piano", getSampleZones ("piano"));
    EXPECT_EQ (sounds (*synth), piano);

    // Drum mode follows the set's name whatever its case, "drums" as well as "Drums", while the
    // name itself is kept as it was given.
    synth->loadSamples ("Drums", getSampleZones ("Drums"));
    EXPECT_TRUE (synth->isDrumMode());
    EXPECT_EQ (synth->getSampleSetName(), "Drums");
    EXPECT_EQ (sounds (*synth), piano);  // the same recordings, from the cache
    // The mode has to reach each voice and not only the synth, since the voices keep a flag of
    // their own.
    for (int i = 0; i < synth->getSynthesiser().getNumVoices(); ++i)
        EXPECT_TRUE (dynamic_cast<HvrxSamplerVoice*> (synth->getSynthesiser().getVoice (i))->drumMode.load());

    synth->loadSamples ("piano", getSampleZones ("piano"));
    EXPECT_FALSE (synth->isDrumMode());
}

TEST (BvSynth, AZoneThatCannotBeReadIsLoggedAndSkipped)
{
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-sample.wav");
    const auto path = missing.getFullPathName().toStdString();
    const char junk[] = "not an audio file at all";
    // The first zone is data in memory with a byte count; the last has a count of 0 and names a
    // file by its path. Between them lies a zone that loads, which shows that one failure neither
    // ends the loop nor takes its neighbours along.
    const std::vector<SamplerZone> zones {
        { "bad", junk, (std::uint32_t) sizeof (junk), 60, 60, 60, 0.0f, 0.08f },
        builtinSampleZones[1],
        { "gone", path.c_str(), 0, 61, 61, 61, 0.0f, 0.08f },
    };

    // Has to exist before the load, or the messages checked below would not be captured.
    modeltest::LogCapture log;
    BvSynth synth (nullptr, &formats());
    synth.loadSamples ("custom", zones);

    ASSERT_EQ (synth.getSynthesiser().getNumSounds(), 1);
    EXPECT_EQ (dynamic_cast<HvrxSamplerSound*> (synth.getSynthesiser().getSound (0).get())->name, "F#4");
    // Data in memory has no path to report, so this fixed name appears in its place.
    EXPECT_TRUE (log.lines.contains ("ERROR: Failed to load audio sample: bin_resource"));
    EXPECT_TRUE (log.lines.contains ("ERROR: Failed to load audio sample: " + missing.getFullPathName()));
}

TEST (BvSynth, RenderingAndTheOwnBlockMethodAllocateNothing)
{
    auto synth = makeSynth (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi, none;
    // The buffer's storage is grown here, before the counting starts, as are the audio buffer and
    // the events.
    midi.ensureSize (4096);
    // 26 notes for 24 voices, from 30 up to 105 and ending at sample 250, so that the first block
    // also covers the taking over of a voice.
    for (int i = 0; i < BvSynth::numVoices + 2; ++i)
        midi.addEvent (on (30 + 3 * i, 0.8f), i * 10);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 10000), 300);
    midi.addEvent (off (33), 400);

    testsupport::ScopedAllocationCounter allocations;
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        // Only the first block carries events; the other 19 let the voices run on.
        synth->renderNextBlock (buffer, block == 0 ? midi : none, 0, 512);
        // Renders into samples 64 to 319 only, so a start other than 0 is covered too.
        synth->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 64, 256));
    }
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (SynthFactory, MakesALoadedSamplerOnlyWithAFormatManager)
{
    EXPECT_EQ (SynthFactory().createSynth ("piano"), nullptr);

    SynthFactory factory (&formats());
    for (const char* name : { "piano", "drums", "vocals" })
    {
        SCOPED_TRACE (name);
        auto synth = factory.createSynth (name);
        ASSERT_NE (synth, nullptr);
        // The factory returns before the sounds are there, as they load in the background;
        // counting them at once could find none.
        ASSERT_TRUE (testsupport::waitForSounds ([&synth] { return synth->hasSounds(); }));
        EXPECT_EQ (synth->getSynthesiser().getNumSounds(), (int) builtinSampleZones.size());
        EXPECT_EQ (synth->isDrumMode(), juce::String (name) == "drums");
    }
}

TEST (BvSynth, ANoteWithoutAnOutputRateOrWithoutRecordedSamplesStartsNothing)
{
    // An unprepared sampler has no output rate: its pitch step would be infinite.
    BvSynth unprepared (nullptr, &formats());
    unprepared.loadSamples ("piano", getSampleZones ("piano"));
    // The rate is the only thing lacking here: the sounds are loaded and note 60 has a zone.
    EXPECT_EQ (peak (render (unprepared, 256, { { 0, on (60) } })), 0.0f);
    EXPECT_TRUE (activeVoices (unprepared).empty());

    const auto file = juce::File::createTempFile (".wav");
    // A valid WAV file with a header and no samples.
    writeWav (file, 0.0f, 0);
    ASSERT_TRUE (file.existsAsFile());
    const auto path = file.getFullPathName().toStdString();
    // The zone covers all keys from 0 to 127 and the synth is prepared below, so only the empty
    // recording can keep the note from starting.
    const std::vector<SamplerZone> empty { { "empty", path.c_str(), 0, 60, 0, 127, 0.0f, 0.08f } };

    BvSynth synth (nullptr, &formats());
    synth.loadSamples ("empty", empty);
    synth.prepareToPlay (256, 44100.0);
    EXPECT_EQ (peak (render (synth, 256, { { 0, on (60) } })), 0.0f);
    EXPECT_TRUE (activeVoices (synth).empty());

    synth.loadSamples ("none", {}); // lets the purge drop the empty sound
    // Comes after the synth has let go of the sound and before the file is deleted.
    purgeSamplerSoundCache();
    file.deleteFile();
}

// Every track's load started a thread of its own on the host's thread, which then waited in the kernel to make it.
TEST (BvSynth, ALoadAfterTheProcesssFirstStartsNoThread)
{
    // Makes sure that the process's load thread is running before the thread ids are taken, as the
    // first load of a process may start it. hasSounds() turns true although the load returned an
    // empty list, so it tells that a load has finished, not that there is anything to play.
    BvSynth first (nullptr, &formats());
    first.loadSamplesInBackground ("first", [] { return std::vector<HvrxSamplerSound::Ptr>(); });
    ASSERT_TRUE (testsupport::waitForSounds ([&first] { return first.hasSounds(); }));

    struct Held : testsupport::Gate<Held>
    {
        bool loading = false;
    };
    // Shared with the load's function, so that the gate lives as long as either of them needs it.
    auto held = std::make_shared<Held>();
    const auto threadsBefore = testsupport::processThreadIds();
    BvSynth second (nullptr, &formats());
    // The load stops inside its function until the gate opens. That keeps it running while the
    // threads are compared: a thread that had already ended would not be seen.
    second.loadSamplesInBackground ("second", [held]
    {
        std::unique_lock<std::mutex> lock (held->mutex);
        // Set under the lock and announced before waiting, so the test cannot miss that the load
        // has begun.
        held->loading = true;
        held->changed.notify_all();
        held->changed.wait (lock, [&held] { return held->open; });
        return std::vector<HvrxSamplerSound::Ptr>();
    });
    ASSERT_TRUE (held->waitUntil ([] (Held& h) { return h.loading; }));
    EXPECT_EQ (testsupport::threadsStartedSince (threadsBefore), juce::String()) << "the load started a thread of its own";
    // The held load must not count as finished yet.
    EXPECT_FALSE (second.hasSounds());

    held->release();
    EXPECT_TRUE (testsupport::waitForSounds ([&second] { return second.hasSounds(); }));
}

// The process's thread for the sampler's loads, started in the parent, was taken by a forked child as started: the
// child has none of its parent's threads, and its sampler never loaded.
TEST (BvSynth, AForkedChildsSamplerLoadsItsSounds)
{
    // Started and used in the parent first, so that the child inherits a record of a running load
    // thread without having the thread itself: after a fork only the calling thread exists in the
    // child.
    ASSERT_TRUE (BvSynth::startLoadThread());
    BvSynth parents (nullptr, &formats());
    parents.loadSamplesInBackground ("parent's", [] { return std::vector<HvrxSamplerSound::Ptr>(); });
    ASSERT_TRUE (testsupport::waitForSounds ([&parents] { return parents.hasSounds(); }));

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // The loop below has no limit of its own. A child that never gets its sounds is ended by
        // SIGALRM, which the parent tells apart from other failures.
        testsupport::endChildWithinBound();
        BvSynth childs (nullptr, &formats());
        childs.loadSamplesInBackground ("child's", [] { return std::vector<HvrxSamplerSound::Ptr>(); });
        // Polls until the load is done and then leaves by _exit, which skips the exit handlers and
        // static destructors that the child has copied from the test program.
        while (! childs.hasSounds())
            ::usleep (1000);
        ::_exit (0);
    }
    int status = 0;
    // Waits for exactly this child, which also keeps it from remaining as a zombie process.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << (WIFSIGNALED (status) && WTERMSIG (status) == SIGALRM ? "the child's sampler never loaded" : "the child failed");
}
