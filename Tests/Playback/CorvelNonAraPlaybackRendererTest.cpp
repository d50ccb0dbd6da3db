/*
 * Checks the renderer that handles the host's audio blocks: it passes the input on or puts the
 * editing track's mix on it, adds the held keys and the track's notes, and records the input while
 * a capture runs. Tests feed it blocks with a made-up transport, mainly through Rig, and examine
 * the buffer that comes back. A capture goes from startCapture through played blocks to
 * stopAndFinish, which gives back the recorded clips and the transport snapshots. Counters of
 * allocations and locks hold the block path to its real-time rules, and the two processor tests
 * reach the renderer through the plugin itself.
 */
#include "Playback/CorvelNonAraPlaybackRenderer.h"

#include "Core/GlobalState.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Support/CaptureFinish.h"
#include "Support/AuditionSounds.h"
#include "Support/AllocationCounter.h"
#include "Support/LockCounter.h"
#include "Support/MessagePump.h"
#include "Support/ScriptedPlayHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** Gives the track, with its notes switched on, a layer "clip.wav" holding note 60 from 1 s to 3 s of host time. */
void addLayerWithANote (PitchModel& model, const juce::String& track)
{
    // The group must already exist, because its index is looked up below. The results are stored
    // before the layer is added, so the layer's track has to find its notes already there.
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = std::make_shared<NoteEventList>();
    auto note = std::make_unique<NoteEvent>();
    note->startTime = 1.0f;
    note->endTime = 3.0f;
    note->note = 60;
    note->velocity = 0.8f;
    results->notes->insert (std::move (note));
    // Both ends match the clip of 0 to 100 s added below, so the note lies well inside its layer.
    results->regionEnd = results->sourceEnd = 100.0;
    model.SetPlayMidi (model.IndexOfGroup (track), true);
    model.StoreResults ({ "clip.wav", track.toStdString(), 1, 0 }, results, 1);
    model.AddLayerClip (track, "clip.wav", 0.0, 100.0, 0.0, 100.0);
}

/** A renderer on a global state of its own, with the host transport the test sets. */
struct Rig
{
    // The order of these members matters: the config home is in place before the global state is
    // built, and the renderer uses the factory, model and keyboard state of `global`, so it must
    // be destroyed before it.
    testsupport::ScopedConfigHome home;
    GlobalState global;
    CorvelNonAraPlaybackRenderer renderer { &global.synthFactory, global.pitchModel, global.keyboardState };
    PlayHeadState playHead;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    // Host time starts at 1 s, which is also where the note of addLayerWithANote begins.
    double seconds = 1.0;
    double hostRate = rate; ///< the rate at which the host time advances

    Rig()
    {
        renderer.prepareToPlay (rate, blockSize, 2);
        // The audition sounds come in some time after prepareToPlay; without the wait, a test
        // could hold a key and hear nothing.
        EXPECT_TRUE (testsupport::waitForAuditionSounds (renderer.getAudition()));
    }
    // Changes that update() queued are delivered while the play head state and the global state
    // still exist.
    ~Rig() { playHead.deliverQueuedChanges(); }

    /** One block of input `level` with the host playing or not; the host time advances while playing. */
    void block (bool playing, float level = 0.25f, int n = blockSize)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setIsPlaying (playing);
        p.setTimeInSeconds (seconds);
        // At 120 bpm two quarter notes pass each second, so 1 s is quarter 2 and a bar of four
        // quarters lasts 2 s.
        p.setPpqPosition (seconds * 2.0);
        p.setBpm (120.0);
        const juce::Optional<juce::AudioPlayHead::PositionInfo> position (p);
        playHead.update (position, false);
        // The last argument keeps the present memory when the new size fits into it. The
        // allocation test relies on that, as this line runs while it counts.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, n);
        renderer.processBlock (buffer, position, playHead, CaptureAudioProcessor::Rendering::realtime);
        // A stopped host keeps its time, so after a pause the next playing block carries on
        // without a jump.
        if (playing)
            seconds += n / hostRate;
    }

    float minimum (int c) const { return juce::FloatVectorOperations::findMinimum (buffer.getReadPointer (c), buffer.getNumSamples()); }
    float maximum (int c) const { return juce::FloatVectorOperations::findMaximum (buffer.getReadPointer (c), buffer.getNumSamples()); }
    // The lowest and the highest sample must both equal the level exactly, so even a rounding
    // error from a gain near 1 would show. A level of 0 asks for silence.
    bool unchanged (float level) const
    {
        for (int c = 0; c < 2; ++c)
            if (minimum (c) != level || maximum (c) != level)
                return false;
        return true;
    }

    // The random name keeps runs apart; every test deletes its folder itself.
    juce::File captureFolder() const
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("renderer-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }

    // The key is set before the group exists, so the renderer must take over the settings when the
    // model adds the group.
    void makeEditingTrack (const juce::String& key)
    {
        renderer.setEditingTrackKey (key);
        global.pitchModel.AddGroup (key, key, juce::Colours::red);
    }
};
} // namespace

TEST (CorvelNonAraPlaybackRenderer, InputPassesUnchangedWhileStoppedAndWhilePlayingWithoutATrack)
{
    Rig rig;
    for (bool playing : { false, true })
    {
        SCOPED_TRACE (playing);
        rig.block (playing);
        EXPECT_TRUE (rig.unchanged (0.25f));
    }
}

// Only one track's mix applies at a time, chosen by the editing key. Audio is off for "track" and
// on for "other", so moving the key alone, with no change in the model, must switch between
// silence and the unchanged input.
TEST (CorvelNonAraPlaybackRenderer, ThePlayingEditingTrackAppliesItsAudioMix)
{
    Rig rig;
    rig.makeEditingTrack ("track");
    const int g = rig.global.pitchModel.IndexOfGroup ("track");

    rig.block (false);
    EXPECT_TRUE (rig.unchanged (0.25f)) << "the mix applies only while the host plays";
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.25f)) << "a new track plays its audio at full volume";

    rig.global.pitchModel.SetPlayAudio (g, false);
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.0f));

    // Another editing track brings its own mix; an empty key passes the input again.
    rig.makeEditingTrack ("other");
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.25f));
    rig.renderer.setEditingTrackKey ("track");
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.0f));
    rig.renderer.setEditingTrackKey ({});
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.25f));
}

TEST (CorvelNonAraPlaybackRenderer, OnlyTheEditingTracksLayersGetLayerTracks)
{
    Rig rig;
    rig.makeEditingTrack ("a");
    rig.global.pitchModel.AddGroup ("b", "b", juce::Colours::red);
    rig.global.pitchModel.AddLayerClip ("a", "one.wav", 0.0, 1.0, 0.0, 1.0);
    rig.global.pitchModel.AddLayerClip ("b", "two.wav", 0.0, 1.0, 0.0, 1.0);
    // This refers to the player's own map, so the removal below shows up in it without a second
    // call.
    const auto& tracks = rig.renderer.getMidiRenderer().getPlayer().getTracks();
    ASSERT_EQ (tracks.size(), 1u);
    EXPECT_EQ (tracks.begin()->first, "a|one.wav");

    rig.global.pitchModel.RemoveLayer ("a", "one.wav");
    EXPECT_TRUE (tracks.empty());
}

// The input is silent, so anything that comes back is the held key. The peak is taken over 8
// blocks, 2048 samples or about 43 ms, which gives the sound time to build up.
TEST (CorvelNonAraPlaybackRenderer, KeyboardAuditionIsAddedWhetherOrNotTheHostPlays)
{
    Rig rig;
    rig.global.keyboardState.noteOn (1, 60, 1.0f);
    for (bool playing : { false, true })
    {
        SCOPED_TRACE (playing);
        float peak = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            rig.block (playing, 0.0f);
            peak = std::max (peak, rig.buffer.getMagnitude (0, blockSize));
        }
        EXPECT_GT (peak, 0.01f);
    }

    // A block larger than announced skips the audition instead of writing past its buffer.
    rig.global.keyboardState.allNotesOff (1);
    rig.global.keyboardState.noteOn (1, 64, 1.0f);
    // 512 samples against the announced 256. The key just pressed must leave no trace: the input
    // comes back exactly as it went in.
    rig.block (false, 0.25f, blockSize * 2);
    EXPECT_TRUE (rig.unchanged (0.25f));
}

TEST (CorvelNonAraPlaybackRenderer, ACaptureRecordsOnlyPlayingBlocksAndTheHostHearsItsInput)
{
    Rig rig;
    rig.makeEditingTrack ("track");
    // With the track's audio off, a block that went through the mix would be silent, which sets a
    // captured block apart from a mixed one.
    rig.global.pitchModel.SetPlayAudio (0, false);
    const auto folder = rig.captureFolder();
    const auto file = folder.getChildFile ("take.wav");

    rig.renderer.startCapture (file.getFullPathName());
    ASSERT_TRUE (rig.renderer.isCapturing());
    // This block comes before the host plays: it must neither be recorded nor set the clip's
    // start, which is expected at 10 s.
    rig.block (false);
    rig.seconds = 10.0;
    for (int i = 0; i < 10; ++i)
    {
        rig.block (true);
        EXPECT_TRUE (rig.unchanged (0.25f)) << "a capture passes its input whatever the track's mix";
    }
    rig.block (false);
    // A pause keeps the start time and adds no gap.
    rig.renderer.prepareToPlay (rate, blockSize, 2);
    for (int i = 0; i < 5; ++i)
        rig.block (true);

    const auto result = testsupport::stopAndFinish (rig.renderer).clips.back();
    EXPECT_FALSE (rig.renderer.isCapturing());
    EXPECT_EQ (result.filePath, file.getFullPathName());
    EXPECT_DOUBLE_EQ (result.startSeconds, 10.0);
    // 10 blocks before the pause and 5 after it are 3840 samples, or 0.08 s.
    EXPECT_DOUBLE_EQ (result.lengthSeconds, 15.0 * blockSize / rate);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 15 * blockSize);
    // The reader holds the file open, and some platforms will not delete an open file.
    reader.reset();

    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.0f)) << "after the capture the track's mix applies again";
    folder.deleteRecursively();
}

// A capture that recorded nothing still gives back a clip, marked by an empty path, a start of -1
// and a length of 0. Stopping when no capture runs gives no clip at all.
TEST (CorvelNonAraPlaybackRenderer, StoppingWithoutRecordingOrWithoutACaptureGivesNoFile)
{
    Rig rig;
    rig.renderer.stopCapture();
    EXPECT_FALSE (rig.renderer.hasStoppedCapture()) << "stopping without a capture gives no clips";

    const auto folder = rig.captureFolder();
    const auto file = folder.getChildFile ("never-played.wav");
    rig.renderer.startCapture (file.getFullPathName());
    ASSERT_TRUE (rig.renderer.isCapturing());
    rig.block (false);
    const auto result = testsupport::stopAndFinish (rig.renderer).clips.back();
    EXPECT_EQ (result.filePath, "");
    EXPECT_EQ (result.startSeconds, -1.0);
    EXPECT_EQ (result.lengthSeconds, 0.0);
    EXPECT_FALSE (file.exists()) << "an empty capture leaves no file behind";

    // A file that cannot be created (the writer thread learns it) is the clip's write error, as a full disk is.
    rig.renderer.startCapture (folder.getChildFile ("missing").getChildFile ("x.wav").getFullPathName());
    rig.block (true);
    EXPECT_TRUE (rig.unchanged (0.25f));
    // The error is known only when the capture is finished; until then the capture looks like any
    // other and passes its input.
    const auto refused = testsupport::stopAndFinish (rig.renderer).clips.back();
    EXPECT_EQ (refused.filePath, "");
    EXPECT_TRUE (refused.writeError.contains ("No recording file could be created")) << refused.writeError;
    EXPECT_FALSE (folder.getChildFile ("missing").exists());
    folder.deleteRecursively();
}

// The recorded 100 * 4410 = 441000 samples are divided by 44100, the rate without its fraction,
// which gives exactly 10 s. Dividing by 44100.9 would give about 9.9998 s. The rig's host clock
// still advances at 48000, which has no part in a length counted in samples.
TEST (CorvelNonAraPlaybackRenderer, TheCaptureLengthDividesByTheWholeSampleRate)
{
    Rig rig;
    rig.renderer.prepareToPlay (44100.9, 4410, 2);
    const auto folder = rig.captureFolder();
    rig.renderer.startCapture (folder.getChildFile ("long.wav").getFullPathName());
    ASSERT_TRUE (rig.renderer.isCapturing());
    for (int i = 0; i < 100; ++i)
        rig.block (true, 0.1f, 4410);
    EXPECT_DOUBLE_EQ (testsupport::stopAndFinish (rig.renderer).clips.back().lengthSeconds, 10.0);
    folder.deleteRecursively();
}

TEST (CorvelNonAraPlaybackRenderer, TheCaptureLengthIsTheFilesLengthWhileTheHostKeepsPlayingThroughTheStop)
{
    // Blocks keep arriving while the capture stops: one pushed during the stop reaches the file, so it must
    // be counted in the length too.
    Rig rig;
    const auto folder = rig.captureFolder();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Both values are shared between the two threads, hence the atomics.
    std::atomic<bool> running { true };
    std::atomic<juce::int64> blocks { 0 };
    // This thread plays the part of the audio callback. While it runs, it alone uses the rig's
    // buffer and host time; the main thread only starts and stops captures. Blocks of 16 samples
    // are short, which makes it likelier that one falls into a stop.
    std::thread audio ([&]
                       {
                           while (running.load())
                           {
                               rig.block (true, 0.25f, 16);
                               blocks.fetch_add (1);
                           }
                       });

    // The overlap depends on timing, so it gets 200 chances.
    for (int take = 0; take < 200; ++take)
    {
        const auto file = folder.getChildFile ("take-" + juce::String (take) + ".wav");
        rig.renderer.startCapture (file.getFullPathName());
        ASSERT_TRUE (rig.renderer.isCapturing());
        const auto from = blocks.load();
        // Waits for four more blocks so that the take normally holds some audio. The limit on the
        // spins keeps a stalled thread from hanging the test.
        for (int spins = 0; blocks.load() < from + 4 && spins < 10000000; ++spins)
            std::this_thread::yield();

        const auto result = testsupport::stopAndFinish (rig.renderer).clips.back();
        // A take that recorded nothing has no file to compare.
        if (result.filePath.isEmpty())
            continue;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (result.filePath)));
        ASSERT_NE (reader, nullptr);
        // The length in seconds is turned back into samples and rounded, since the product may
        // miss the whole number by a tiny amount.
        ASSERT_EQ (reader->lengthInSamples, std::llround (result.lengthSeconds * rate)) << "take " << take;
    }

    // The thread uses `rig`, so it must have ended before `rig` goes, and destroying a std::thread
    // that was not joined ends the program.
    running = false;
    audio.join();
    folder.deleteRecursively();
}

// At 120 bpm the bars start at 0, 2 and 4 s. The loop runs to 6 s, where bar 4 would begin, so
// three snapshots are expected.
TEST (CorvelNonAraPlaybackRenderer, TransportIsRecordedPerBarDuringACapture)
{
    Rig rig;
    const auto folder = rig.captureFolder();
    rig.renderer.startCapture (folder.getChildFile ("bars.wav").getFullPathName());
    rig.seconds = 0.0;
    while (rig.seconds < 6.0)
        rig.block (true);
    const auto bars = testsupport::stopAndFinish (rig.renderer).transport;
    ASSERT_EQ (bars.size(), 3u);
    EXPECT_EQ (bars[2].barNumber, 3);

    // Each capture keeps its own snapshots: the next one starts from none.
    rig.renderer.prepareToPlay (rate, blockSize, 2);
    rig.renderer.startCapture (folder.getChildFile ("next.wav").getFullPathName());
    // No block is played in this capture, so a snapshot here could only be left over from the one
    // before.
    EXPECT_TRUE (testsupport::stopAndFinish (rig.renderer).transport.empty());
    folder.deleteRecursively();
}

TEST (CorvelNonAraPlaybackRenderer, ProcessBlockAllocatesNothingWhileCapturingOrPlaying)
{
    Rig rig;
    rig.makeEditingTrack ("track");
    // Notes switched on and a held key bring the MIDI and audition paths into the counted blocks.
    rig.global.pitchModel.SetPlayMidi (0, true);
    rig.global.keyboardState.noteOn (1, 60, 1.0f);
    const auto folder = rig.captureFolder();

    for (bool capturing : { true, false })
    {
        SCOPED_TRACE (capturing);
        if (capturing)
            rig.renderer.startCapture (folder.getChildFile ("alloc.wav").getFullPathName());
        rig.block (true); // the first block of a capture sets its start
        // Counting starts after startCapture and the first block, which are free to allocate. The
        // rig's own block code runs under the counter too, so it must not allocate either.
        testsupport::ScopedAllocationCounter counter;
        // Every tenth block is a stopped one, so the changes between stopped and playing are
        // counted as well.
        for (int i = 0; i < 50; ++i)
            rig.block (i % 10 != 0);
        EXPECT_EQ (counter.count(), 0u);
        if (capturing)
            rig.renderer.stopCapture();
    }
    folder.deleteRecursively();
}

TEST (CorvelNonAraPlaybackRenderer, ProcessBlockTakesNoLockThatCouldWait)
{
    // Regression: in capture mode every block took the keyboard's lock and waited for the audition
    // synthesiser's, both of which the message thread takes too; a track's sampler was locked per block
    // while the host played its notes, and again on every jump.
    struct Case
    {
        const char* what;
        bool capturing, playing, keyHeld, notes;
        double jumpTo;       ///< host seconds after the tenth counted block; 0: no jump
        double newRate;      ///< the host re-prepares at this rate before the counted blocks; 0: no change
        bool soundAfterJump; ///< the last blocks sound (with a jump: the track's note restarted)
    };
    // The track's note on 60 lasts from 1.0 s to 3.0 s of host time; the host plays from 1.0 s.
    const Case cases[] = {
        { "host stopped", false, false, false, false, 0.0, 0.0, false },
        { "host stopped, a key held", false, false, true, false, 0.0, 0.0, true },
        { "host playing, a key held", false, true, true, false, 0.0, 0.0, true },
        { "capturing, a key held", true, true, true, false, 0.0, 0.0, true },
        { "host playing a track's notes", false, true, false, true, 0.0, 0.0, true },
        { "a jump into the sounding note silences it", false, true, false, true, 2.0, 0.0, false },
        { "a loop back to the note's start plays it again", false, true, false, true, 1.0, 0.0, true },
        { "a jump past the notes", false, true, false, true, 5.0, 0.0, false },
        { "a track's notes after a rate change", false, true, false, true, 0.0, 44100.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        const auto folder = rig.captureFolder();
        if (c.notes)
        {
            rig.makeEditingTrack ("track");
            rig.global.pitchModel.SetPlayAudio (0, false);
            addLayerWithANote (rig.global.pitchModel, "track");
            ASSERT_EQ (rig.renderer.getMidiRenderer().getPlayer().getTracks().size(), 1u);
            ASSERT_TRUE (testsupport::waitForTrackSounds (rig.renderer.getMidiRenderer().getPlayer()));
        }
        if (c.newRate > 0.0)
        {
            rig.hostRate = c.newRate;
            rig.renderer.prepareToPlay (c.newRate, blockSize, 2);
        }
        if (c.capturing)
        {
            ASSERT_TRUE (rig.renderer.startCapture (folder.getChildFile ("locks.wav").getFullPathName()).wasOk());
        }
        // This block is not counted. In the cases with notes it starts at 1 s and so begins the
        // track's note.
        rig.block (c.playing, 0.0f);
        // The key is pressed before counting starts, because noteOn takes the keyboard state's own
        // lock.
        if (c.keyHeld)
            rig.global.keyboardState.noteOn (1, 60, 1.0f);

        testsupport::ScopedLockCounter locks;
        float loudest = 0.0f, last = 0.0f;
        for (int i = 0; i < 20; ++i)
        {
            // The jump comes halfway, so the ten blocks before it show that the note sounded at
            // all.
            if (i == 10 && c.jumpTo > 0.0)
                rig.seconds = c.jumpTo;
            // The input is silent, so whatever is measured comes from a key or a note.
            rig.block (c.playing, 0.0f);
            loudest = std::max (loudest, rig.buffer.getMagnitude (0, blockSize));
            // `last` takes in the block of the jump itself. A case that expects silence asks for
            // exactly 0, so the old note may not even fade out across the jump.
            if (i >= 10)
                last = std::max (last, rig.buffer.getMagnitude (0, blockSize));
        }
        EXPECT_EQ (locks.count(), 0u) << locks.allLockCalls() << " lock calls in all";
        if (c.keyHeld || c.notes)
        {
            EXPECT_GT (loudest, 0.01f) << "nothing is heard";
        }
        if (c.soundAfterJump)
        {
            EXPECT_GT (last, 0.01f) << "the last blocks are silent";
        }
        else
        {
            EXPECT_EQ (last, 0.0f) << "the last blocks sound";
        }
        rig.renderer.stopCapture();
        folder.deleteRecursively();
    }
}

TEST (CorvelNonAraPlaybackRenderer, AReplacedProcessorStateGetsARendererOfItsOwnWithTheSameTrack)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    p.prepareToPlay (rate, blockSize);
    ASSERT_NE (p.getCaptureRenderer(), nullptr);
    p.getCaptureRenderer()->setEditingTrackKey ("track");

    // The old renderer listened to the old state's pitch model, which goes with it.
    p.installNonAraGlobalState (makeCaptureModeState());
    // The pointer has to be fetched again, as the earlier renderer belonged to the state that was
    // replaced.
    auto* renderer = p.getCaptureRenderer();
    ASSERT_NE (renderer, nullptr);
    EXPECT_EQ (renderer->getEditingTrackKey(), "track");
    // No key is set on the new renderer, so the layer gets its track only if the old key was
    // carried over.
    p.getNonAraGlobalState()->addTrack ("track");
    p.getNonAraGlobalState()->addClip ("track", "a.wav", 0.0, 1.0);
    EXPECT_EQ (renderer->getMidiRenderer().getPlayer().getTracks().size(), 1u);
}

TEST (CorvelNonAraPlaybackRenderer, TheProcessorRendersThroughItWithoutAllocatingOrWaitingForALock)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (rate, 512);
    ASSERT_NE (p.getCaptureRenderer(), nullptr);
    p.getCaptureRenderer()->setEditingTrackKey ("track");
    auto& global = *p.getNonAraGlobalState();
    global.addTrack ("track");

    // The blocks play the layer's note, jump into it and loop back to it.
    addLayerWithANote (global.getPitchModel(), "track");
    ASSERT_TRUE (testsupport::waitForTrackSounds (p.getCaptureRenderer()->getMidiRenderer().getPlayer()));

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The first block goes uncounted and leaves room for work that is done only once.
    head.set (1.0, true);
    p.processBlock (buffer, midi);
    testsupport::ScopedAllocationCounter counter;
    testsupport::ScopedLockCounter locks;
    float loudest = 0.0f;
    for (int i = 0; i < 30; ++i)
    {
        // Blocks 0 to 9 play on from 1 s; block 10 jumps to 2 + 10 * 512 / 48000, about 2.107 s,
        // inside the note; block 20 goes back to 1 s, where the note starts again. The products
        // are divided by a double, so no fraction is lost.
        const double seconds = i < 10 ? 1.0 + i * 512 / rate : i < 20 ? 2.0 + i * 512 / rate : 1.0 + (i - 20) * 512 / rate;
        // Every fifth block is stopped, so the note is also cut off and taken up again while
        // counting.
        head.set (seconds, i % 5 != 4);
        buffer.clear();
        p.processBlock (buffer, midi);
        loudest = std::max (loudest, buffer.getMagnitude (0, 512));
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (locks.count(), 0u) << locks.allLockCalls() << " lock calls in all";
    EXPECT_GT (loudest, 0.01f) << "the track's note is not heard";
    // Delivers what the blocks queued while the processor and its state still exist, as Rig's
    // destructor does.
    p.getPlayHeadState().deliverQueuedChanges();
}

namespace
{
/** The host rolls from `firstPosition` (in samples, negative while it pre-rolls) in blocks of `block` samples
    at 120 bpm until `end`; the input is silent but for one click at timeline sample `click`. */
void rollWithClick (Rig& rig, double sampleRate, int block, juce::int64 firstPosition, juce::int64 end, juce::int64 click)
{
    // This has a buffer of its own because Rig::block fills its buffer with a constant level and
    // keeps time in seconds; here every time comes from a whole sample position.
    juce::AudioBuffer<float> buffer (2, block);
    for (auto pos = firstPosition; pos < end; pos += block)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setIsPlaying (true);
        p.setTimeInSamples (pos);
        p.setTimeInSeconds ((double) pos / sampleRate);
        p.setPpqPosition ((double) pos / sampleRate * 2.0);
        p.setBpm (120.0);
        const juce::Optional<juce::AudioPlayHead::PositionInfo> position (p);
        rig.playHead.update (position, false);
        buffer.clear();
        // Only one block holds the click. With a start of -752 and blocks of 1024, click 24000
        // falls into the block at 23824, at offset 176.
        if (click >= pos && click < pos + block)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, (int) (click - pos), 0.9f);
        rig.renderer.processBlock (buffer, position, rig.playHead, CaptureAudioProcessor::Rendering::realtime);
    }
}

struct Wav
{
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::int64 loudest = -1; // index of the loudest sample of channel 0
};

// If no reader can be made, the defaults come back, with a rate and length of 0 and a loudest
// index of -1, so the caller's comparison fails.
Wav readWav (const juce::String& path)
{
    Wav w;
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and `true` has it deleted if opening fails, so nothing
    // leaks after release().
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.sampleRate = reader->sampleRate;
    w.length = reader->lengthInSamples;
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) w.length);
    reader->read (&samples, 0, (int) w.length, 0, true, true);
    float best = 0.0f;
    // Only a strictly louder sample replaces the best one, so the first of several equal peaks
    // wins and a silent file keeps -1.
    for (int i = 0; i < (int) w.length; ++i)
        if (std::abs (samples.getSample (0, i)) > best)
        {
            best = std::abs (samples.getSample (0, i));
            w.loudest = i;
        }
    return w;
}
} // namespace

TEST (CorvelNonAraPlaybackRenderer, ACaptureRolledFromBeforeZeroKeepsEverySampleAtItsTimelinePosition)
{
    // Regression: "no start yet" was a negative start, so the pre-roll block's start was replaced by the next
    // block's while its samples stayed in the file: every sample landed one block late.
    struct Case
    {
        const char* what;
        juce::int64 firstPosition;
        int blockSize;
        juce::int64 click;
    };
    // In the first three rows zero falls inside the first block. In the fourth the block from
    // -1500 to -477 lies wholly before zero and the next one crosses it. The last row never goes
    // below zero and must keep its start of 95248.
    const Case cases[] = {
        { "period 1024, output latency 272", -752, 1024, 24000 },
        { "period 256", -176, 256, 24000 },
        { "output latency 1000", -776, 1024, 24000 },
        { "a whole block before zero", -1500, 1024, 24000 },
        { "rolling from 2 s", 95248, 1024, 120000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        // The rig was prepared for blocks of 256, so larger ones have to be announced before the
        // capture starts.
        rig.renderer.prepareToPlay (rate, c.blockSize, 2);
        const auto folder = rig.captureFolder();
        ASSERT_TRUE (rig.renderer.startCapture (folder.getChildFile ("take.wav").getFullPathName()).wasOk());
        rollWithClick (rig, rate, c.blockSize, c.firstPosition, c.click + 10000, c.click);
        const auto finished = testsupport::stopAndFinish (rig.renderer);
        const auto& result = finished.clips.back();
        ASSERT_TRUE (result.filePath.isNotEmpty());

        // Samples before zero are not recorded: the clip starts at its first sample at or after zero.
        const auto start = juce::jmax<juce::int64> (0, c.firstPosition);
        EXPECT_DOUBLE_EQ (result.startSeconds, (double) start / rate);
        const auto wav = readWav (result.filePath);
        // The loudest sample's place in the file plus the clip's start must give the click's
        // timeline position. Starting from -752, the start is 0 and the click sits at index 24000;
        // starting from 95248, it sits at 120000 - 95248 = 24752.
        EXPECT_EQ (start + wav.loudest, c.click);

        // Bars are counted from the timeline's zero: no snapshot of the pre-roll adds a bar before it.
        const auto& transport = finished.transport;
        ASSERT_FALSE (transport.empty());
        // With four quarters to a bar, a bar that starts at quarter 4 is number 2. The small
        // addition keeps a value a hair under a whole number from being counted into the bar
        // before.
        for (const auto& s : transport)
            EXPECT_EQ (s.barNumber, (int) std::floor (s.ppqOfLastBarStart / 4.0 + 1e-9) + 1) << "at " << s.seconds << " s";
        folder.deleteRecursively();
    }
}

TEST (CorvelNonAraPlaybackRenderer, ASampleRateChangeDuringACaptureEndsTheClipAndGoesOnInANewOneAtTheNewRate)
{
    // Regression: the change was ignored while a capture ran, so the second rate's samples went into the
    // first rate's file and played an octave low.
    Rig rig;
    const auto folder = rig.captureFolder();
    const auto wanted = folder.getChildFile ("take.wav");
    ASSERT_TRUE (rig.renderer.startCapture (wanted.getFullPathName()).wasOk());
    // One second at 48000, from 3 s to 4 s, with the click 100 samples into the clip.
    rollWithClick (rig, 48000.0, 200, 3 * 48000, 4 * 48000, 3 * 48000 + 100);
    // The rate changes while the capture is still running, with no stop in between.
    rig.renderer.prepareToPlay (96000.0, 200, 2);
    // The next second, at 96000 from 4 s to 5 s. Its click lies 200 samples in, so the two files
    // cannot be taken for each other.
    rollWithClick (rig, 96000.0, 200, 4 * 96000, 5 * 96000, 4 * 96000 + 200);
    auto clips = testsupport::stopAndFinish (rig.renderer).clips;
    ASSERT_EQ (clips.size(), 2u) << "the clip the change ended, then the one after it, in recording order";
    // This is a copy, so it stays valid when the element is removed from the vector.
    const auto last = clips.back();
    clips.pop_back();
    const auto& earlier = clips;

    ASSERT_EQ (earlier.size(), 1u);
    EXPECT_EQ (earlier[0].filePath, wanted.getFullPathName());
    EXPECT_DOUBLE_EQ (earlier[0].startSeconds, 3.0);
    EXPECT_DOUBLE_EQ (earlier[0].lengthSeconds, 1.0);
    const auto first = readWav (earlier[0].filePath);
    EXPECT_EQ (first.sampleRate, 48000.0);
    EXPECT_EQ (first.length, 48000);
    EXPECT_EQ (first.loudest, 100);

    // The second clip goes into the same folder, under the wanted name with a number added.
    EXPECT_EQ (last.filePath, folder.getChildFile ("take(2).wav").getFullPathName());
    EXPECT_DOUBLE_EQ (last.startSeconds, 4.0);
    EXPECT_DOUBLE_EQ (last.lengthSeconds, 1.0);
    const auto second = readWav (last.filePath);
    EXPECT_EQ (second.sampleRate, 96000.0);
    EXPECT_EQ (second.length, 96000);
    EXPECT_EQ (second.loudest, 200);
    EXPECT_FALSE (rig.renderer.takeFinishedCapture().has_value()) << "taken once";
    folder.deleteRecursively();
}
