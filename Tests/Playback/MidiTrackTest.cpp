#include "MidiTrackTestSupport.h"
#include "SamplerTestSupport.h"
#include "Support/HangBound.h"
#include "Support/LockCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using namespace playbacktest;

namespace
{
    constexpr double rate = 1000.0; // one sample per millisecond keeps the expected positions readable
    constexpr int block = 100;
    using Events = std::vector<Event>;
}

TEST (MidiTrack, NotesBecomeEventsAtTheirExactSampleWithNoteOffsBeforeNoteOns)
{
    // The second note on key 60 starts where the first ends: it must be released before it is struck again.
    auto track = playingTrack (makeList ({ { 0.125f, 0.25f, 60 }, { 0.25f, 0.5f, 60 }, { 0.0625f, 0.75f, 64 } }), rate);
    EXPECT_EQ (collect (*track, 10, block), (Events { { 62, true, 64 },
                                                      { 125, true, 60 },
                                                      { 250, false, 60 },
                                                      { 250, true, 60 },
                                                      { 500, false, 60 },
                                                      { 750, false, 64 } }));
    EXPECT_EQ (track->getPosition(), 1000);
}

TEST (MidiTrack, AnEventOnABlocksFirstSampleIsNotSentInThePreviousBlock)
{
    auto track = playingTrack (makeList ({ { 0.1f, 0.2f, 60 } }), rate);
    juce::MidiBuffer midi;
    track->fillMidiBuffer (midi, block, 1.0f);
    EXPECT_TRUE (midi.isEmpty());
    midi.clear();
    track->fillMidiBuffer (midi, block, 1.0f);
    Events events;
    appendEvents (events, midi, 100);
    EXPECT_EQ (events, (Events { { 100, true, 60 } }));
}

TEST (MidiTrack, SeekingSkipsNotesThatAlreadyStartedButStillEndsThem)
{
    struct Case
    {
        double seekSeconds;
        Events expected;
    };
    const Case cases[] = {
        { 0.0, { { 250, true, 60 }, { 500, false, 60 }, { 625, true, 62 }, { 750, false, 62 } } },
        { 0.375, { { 500, false, 60 }, { 625, true, 62 }, { 750, false, 62 } } }, // inside the first note
        { 0.55, { { 625, true, 62 }, { 750, false, 62 } } },
        { 0.8, {} },
    };
    // The same whether or not an editor holds the note list while the track seeks: a seek past notes must
    // not send them all at once when the list is free again, nor a seek back skip them.
    for (const bool listBusy : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("seek to " + std::to_string (c.seekSeconds) + (listBusy ? ", list busy" : ""));
            auto list = makeList ({ { 0.25f, 0.5f, 60 }, { 0.625f, 0.75f, 62 } });
            auto track = playingTrack (list, rate);
            collect (*track, 2, block); // play a little first, so the seek really moves the indices
            if (listBusy)
            {
                ASSERT_TRUE (list->tryLock());
            }
            track->seek (c.seekSeconds);
            if (listBusy)
                list->unlock();
            EXPECT_EQ (track->getPosition(), (int64_t) (c.seekSeconds * rate));
            EXPECT_EQ (collect (*track, 10, block), c.expected);
        }
}

TEST (MidiTrack, TheTimeOffsetPlacesClipTimesOnTheHostTimeline)
{
    auto track = playingTrack (makeList ({ { 0.25f, 0.5f, 60 } }), rate, 2.0, 2.0);
    EXPECT_EQ (collect (*track, 6, block), (Events { { 2250, true, 60 }, { 2500, false, 60 } }));
}

TEST (MidiTrack, AnEditWhilePlayingResynchronisesFromThePlayPosition)
{
    struct Case
    {
        const char* name;
        NoteSpec added;
        Events expected;
    };
    const Case cases[] = {
        { "ahead of the position", { 0.5f, 0.625f, 67 }, { { 500, true, 67 }, { 625, false, 67 }, { 750, true, 60 } } },
        { "sounding across it", { 0.125f, 0.625f, 67 }, { { 625, false, 67 }, { 750, true, 60 } } },
        { "behind it", { 0.125f, 0.25f, 67 }, { { 750, true, 60 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = makeList ({ { 0.75f, 0.875f, 60 } });
        auto track = playingTrack (list, rate);
        collect (*track, 3, block);

        auto n = std::make_unique<NoteEvent>();
        n->startTime = c.added.start;
        n->endTime = c.added.end;
        n->note = c.added.note;
        n->velocity = 0.5f;
        list->insert (std::move (n));

        auto events = collect (*track, 5, block);
        EXPECT_EQ (events, c.expected);
    }
}

TEST (MidiTrack, TwoEditsInOneMillisecondAreBothSeen)
{
    // With a stamp taken straight from the millisecond clock, the second edit (within the same millisecond)
    // left stale indices in place and the note inserted behind the position was played late.
    auto list = makeList ({ { 0.5f, 0.625f, 60 } });
    auto track = playingTrack (list, rate);
    collect (*track, 2, block);

    const auto insert = [&] (float start, int note)
    {
        auto n = std::make_unique<NoteEvent>();
        n->startTime = start;
        n->endTime = start + 0.0625f;
        n->note = note;
        n->velocity = 0.5f;
        list->insert (std::move (n));
    };
    insert (0.25f, 70);
    juce::MidiBuffer none;
    track->fillMidiBuffer (none, 0, 1.0f); // a zero-length block takes in the first edit
    insert (0.125f, 71);                   // behind the position: shifts every index by one

    EXPECT_EQ (collect (*track, 5, block), (Events { { 250, true, 70 },
                                                     { 312, false, 70 },
                                                     { 500, true, 60 },
                                                     { 625, false, 60 } }));
}

TEST (MidiTrack, NoteNumbersAndVelocitiesAreKeptInMidiRange)
{
    struct Case
    {
        int note;
        float velocity;
        bool sent;
        int midiVelocity;
    };
    const Case cases[] = {
        { 60, 0.5f, true, 64 },    // 63.5 rounds up
        { 60, 1.0f, true, 127 },
        { 60, 1.5f, true, 127 },
        { 60, -0.25f, true, 0 },
        { 60, 0.002f, true, 0 },   // a note-on with velocity 0: the synth treats it as a note-off
        { 127, 0.5f, true, 64 },
        { 128, 0.5f, false, 0 },
        { -1, 0.5f, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " velocity " + std::to_string (c.velocity));
        auto track = playingTrack (makeList ({ { 0.125f, 0.25f, c.note, c.velocity } }), rate);
        juce::MidiBuffer midi;
        track->fillMidiBuffer (midi, 1000, 1.0f);
        if (! c.sent)
        {
            EXPECT_TRUE (midi.isEmpty());
            continue;
        }
        ASSERT_EQ (midi.getNumEvents(), 2);
        const auto first = (*midi.begin()).getMessage();
        EXPECT_EQ (first.getNoteNumber(), c.note);
        EXPECT_EQ (first.getVelocity(), c.midiVelocity);
        EXPECT_EQ (first.getChannel(), 1);
        EXPECT_EQ (first.isNoteOn (false), c.midiVelocity > 0);
        EXPECT_TRUE (first.isNoteOnOrOff());
    }
}

TEST (MidiTrack, ABusyNoteListSkipsTheBlockAndTheNextBlockCatchesUpInOrder)
{
    auto list = makeList ({ { 0.125f, 0.25f, 60 }, { 0.15f, 0.175f, 62 } });
    auto track = playingTrack (list, rate);
    collect (*track, 1, block);

    ASSERT_TRUE (list->tryLock());
    EXPECT_TRUE (collect (*track, 1, block).empty());
    list->unlock();
    EXPECT_EQ (track->getPosition(), 200);

    // What was due in the skipped block goes to the start of the next one in its own order: the short note
    // on 62 is released after it is struck, not left hanging by a release sent ahead of it.
    EXPECT_EQ (collect (*track, 1, block), (Events { { 200, true, 60 }, { 200, true, 62 }, { 200, false, 62 }, { 250, false, 60 } }));
}

TEST (MidiTrack, ATrackThatIsNotPlayingOrHasNoNotesStaysWhereItIs)
{
    auto idle = std::make_shared<MidiTrack>();
    idle->prepareToPlay (block, rate);
    idle->assignNotes (makeList ({ { 0.0f, 0.5f } }), 0.0, 0.0);
    EXPECT_TRUE (collect (*idle, 3, block).empty());
    EXPECT_EQ (idle->getPosition(), 0);

    auto empty = std::make_shared<MidiTrack>();
    empty->prepareToPlay (block, rate);
    empty->setState (MidiTrack::playing);
    EXPECT_TRUE (collect (*empty, 3, block).empty());
    EXPECT_EQ (empty->getPosition(), 0);
}

TEST (MidiTrack, PositionsPastTwoToTheThirtyOneSamplesDoNotWrap)
{
    // Fourteen hours in at 48 kHz: about 2.4e9 samples.
    constexpr double hostRate = 48000.0;
    constexpr double offset = 50000.0;
    auto track = playingTrack (makeList ({ { 0.5f, 0.75f, 60 } }), hostRate, offset, offset + 0.4);
    const auto start = track->getPosition();
    EXPECT_EQ (start, (int64_t) ((offset + 0.4) * hostRate));
    EXPECT_GT (start, (int64_t) 1 << 31);

    EXPECT_EQ (collect (*track, 20, 1000), (Events { { 2400024000, true, 60 }, { 2400036000, false, 60 } }));
}

TEST (MidiTrack, PanIsConstantPowerAndSilencesTinyGains)
{
    struct Case
    {
        float pan, left, right;
    };
    const Case cases[] = {
        { -1.0f, 1.0f, 0.0f },
        { 0.0f, 0.70710677f, 0.70710677f },
        { 1.0f, 0.0f, 1.0f },
        { 0.5f, std::cos (0.375f * juce::MathConstants<float>::pi), std::sin (0.375f * juce::MathConstants<float>::pi) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pan);
        MidiTrack track;
        track.setPan (c.pan);
        EXPECT_FLOAT_EQ (track.getPan(), c.pan);
        EXPECT_NEAR (track.getPanLeft(), c.left, 1e-6f);
        EXPECT_NEAR (track.getPanRight(), c.right, 1e-6f);
    }
}

namespace
{
    /** A playing track at 48 kHz with a piano sampler, rendered block by block as the player does. */
    struct SoundingTrack
    {
        static constexpr double soundRate = 48000.0;
        static constexpr int soundBlock = 480;

        explicit SoundingTrack (std::shared_ptr<NoteEventList> list)
        {
            track->setSynth (samplertest::makeSynth (soundRate));
            track->prepareToPlay (soundBlock, soundRate);
            track->assignNotes (std::move (list), 0.0, 0.0);
            track->setState (MidiTrack::playing);
        }

        BvSynth& synth() { return *track->getSynth(); }

        /** One block; the locks that could have waited. */
        std::size_t render()
        {
            out.clear();
            testsupport::ScopedLockCounter locks;
            track->renderBlock (juce::AudioSourceChannelInfo (&out, 0, soundBlock), 1.0f, 1.0);
            return locks.count();
        }

        bool keyDown (int note)
        {
            const auto* voice = samplertest::voicePlaying (synth(), note);
            return voice != nullptr && voice->isKeyDown();
        }

        std::shared_ptr<MidiTrack> track = std::make_shared<MidiTrack>();
        juce::AudioBuffer<float> out { 2, soundBlock };
    };

    /** Holds the synthesiser's lock on a thread of its own, as loading sounds does, until release(). */
    struct BusySynth
    {
        explicit BusySynth (BvSynth& synth)
            : holder ([this, &synth]
                      {
                          const juce::ScopedLock sl (synth.getSynthesiser().getRenderLock());
                          taken.signal();
                          released.wait (-1);
                      })
        {
        }
        ~BusySynth() { release(); }

        void release()
        {
            released.signal();
            if (holder.joinable())
                holder.join();
        }

        juce::WaitableEvent taken, released;
        std::thread holder;
    };
}

TEST (MidiTrack, ABusySynthMakesNoBlockWaitAndItsEventsAndSilenceComeInTheNextBlock)
{
    // Regression: every block waited for the synthesiser's lock, and a jump took it again on the audio thread.
    // Note 60 lies wholly within the busy block; 67 starts in the block after it.
    SoundingTrack t (makeList ({ { 0.0f, 10.0f, 64 }, { 0.012f, 0.015f, 60 }, { 0.025f, 1.0f, 67 } }));
    EXPECT_EQ (t.render(), 0u);
    ASSERT_TRUE (t.keyDown (64));

    BusySynth busy (t.synth());
    ASSERT_TRUE (busy.taken.wait ((int) std::chrono::milliseconds (testsupport::hangBound).count()));

    // The host jumps while the synth is busy: the block runs on an audio thread of its own, so that a block that
    // waits fails instead of hanging.
    juce::WaitableEvent blockDone;
    std::size_t blockLocks = 0;
    std::thread audio ([&]
                       {
                           testsupport::ScopedLockCounter locks;
                           t.track->stopAllVoices();
                           t.out.clear();
                           t.track->renderBlock (juce::AudioSourceChannelInfo (&t.out, 0, SoundingTrack::soundBlock), 1.0f, 1.0);
                           blockLocks = locks.count();
                           blockDone.signal();
                       });
    const bool returned = blockDone.wait ((int) std::chrono::milliseconds (testsupport::hangBound).count());
    busy.release();
    audio.join();
    EXPECT_TRUE (returned) << "the block waited for the busy synthesiser";
    EXPECT_EQ (blockLocks, 0u);
    EXPECT_EQ (t.out.getMagnitude (0, SoundingTrack::soundBlock), 0.0f) << "the busy synthesiser rendered";
    EXPECT_EQ (t.track->getPosition(), 2 * SoundingTrack::soundBlock) << "time went on";

    // The next block silences the old voice first, then plays what the busy block held back, in order.
    EXPECT_EQ (t.render(), 0u);
    Events events;
    appendEvents (events, t.track->getBlockMidi(), 960);
    EXPECT_EQ (events, (Events { { 960, true, 60 }, { 960, false, 60 }, { 1200, true, 67 } }));
    EXPECT_FALSE (t.keyDown (64)) << "the jump's silence was lost";
    EXPECT_FALSE (t.keyDown (60)) << "a held-back note was left hanging";
    EXPECT_TRUE (t.keyDown (67));
    EXPECT_GT (t.out.getMagnitude (0, 240, 240), 0.0f);
}

TEST (MidiTrack, MessageThreadChangesWhileTheAudioThreadRendersLeaveItLockFreeAndNoNoteHanging)
{
    // Notes every 10 ms, so that old notes are due whenever the message thread changes the track.
    const auto busyList = []
    {
        auto list = makeList ({});
        for (int i = 0; i < 400; ++i)
        {
            auto n = std::make_unique<NoteEvent>();
            n->startTime = 0.01f * (float) i;
            n->endTime = n->startTime + 0.03f;
            n->note = 48 + i % 12;
            n->velocity = 0.5f;
            list->insert (std::move (n));
        }
        return list;
    };
    SoundingTrack t (busyList());

    // The audio thread stops by itself at `stopAt` blocks, and holds still while `paused`: on a busy machine the
    // test's own thread can lose the processor for long enough that any note would have ended meanwhile.
    std::atomic<int> stopAt { std::numeric_limits<int>::max() };
    std::atomic<bool> paused { false }, holding { false };
    std::atomic<int> blocks { 0 };
    std::size_t audioLocks = 0;
    std::thread audio ([&]
                       {
                           testsupport::ScopedLockCounter locks;
                           while (blocks.load() < stopAt.load())
                           {
                               holding = paused.load();
                               if (holding)
                               {
                                   std::this_thread::yield();
                                   continue;
                               }
                               t.out.clear();
                               t.track->renderBlock (juce::AudioSourceChannelInfo (&t.out, 0, SoundingTrack::soundBlock), 1.0f, 1.0);
                               blocks.fetch_add (1);
                           }
                           audioLocks = locks.count();
                       });
    // Every way out of the test stops the audio thread first: an assertion that fails on the way returns early,
    // and a thread left running would end the whole run instead of reporting the failure.
    struct AudioStop
    {
        std::thread& thread;
        std::atomic<int>& stopAt;
        ~AudioStop()
        {
            if (! thread.joinable())
                return;
            stopAt = 0;
            thread.join();
        }
    } audioStop { audio, stopAt };
    const auto awaitBlocks = [&] (int count)
    {
        const int target = blocks.load() + count;
        for (long spins = 0; blocks.load() < target && spins < 100000000; ++spins)
            std::this_thread::yield();
        return blocks.load() >= target;
    };

    for (int i = 0; i < 100; ++i)
    {
        t.track->assignNotes (busyList(), 0.0, 0.01 * (i % 40));
        ASSERT_TRUE (awaitBlocks (1));
        t.track->setState (MidiTrack::stopped);
        t.track->setState (MidiTrack::playing);
        t.track->stopAllVoices();
        t.track->seek (0.01 * (i % 30));
    }

    // Last, one note ahead of the position: it must start within the next 20 blocks, and nothing of the old lists
    // may still hold a key.
    paused = true;
    for (long spins = 0; ! holding.load() && spins < 100000000; ++spins)
        std::this_thread::yield();
    ASSERT_TRUE (holding.load());
    const double now = t.track->getCurrentSeconds();
    t.track->assignNotes (makeList ({ { (float) now + 0.05f, (float) now + 60.0f, 72 } }), 0.0, now);
    stopAt = blocks.load() + 20;
    paused = false;
    audio.join();

    EXPECT_EQ (audioLocks, 0u);
    EXPECT_TRUE (t.keyDown (72)) << "the new note was lost";
    for (auto* voice : samplertest::activeVoices (t.synth()))
        EXPECT_TRUE (voice->getCurrentlyPlayingNote() == 72 || ! voice->isKeyDown())
            << "note " << voice->getCurrentlyPlayingNote() << " left hanging";
}
