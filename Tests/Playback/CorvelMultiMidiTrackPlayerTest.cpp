/*
 * Checks a player that keeps MIDI tracks under string keys and plays the ones in its active list.
 * The tests add and activate tracks, set a position, ask for a block, and then read the track's
 * state, its position or the events of its last block. Taking a track out of the list, by
 * deactivating, removing or replacing it, must stop it. The player counts its position in samples
 * and moves it on with every block, while a track keeps a position of its own and is sent
 * elsewhere only when the two drift too far apart.
 */
#include "Core/Identifiers.h"
#include "MidiTrackTestSupport.h"
#include "Playback/CorvelMultiMidiTrackPlayer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace playbacktest;

namespace
{
    constexpr double rate = 1000.0;
    constexpr int block = 100;

    struct Player
    {
        Player() { player.prepareToPlay (block, rate); }

        /** One block as the renderer plays it: position first, then the tracks. */
        void play (double seconds)
        {
            // The position is where the next block starts, so it has to be set first; the block
            // then moves it on by its own length.
            player.setPosition (seconds);
            player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));
        }

        // The track starts inactive, and a key already in use gets its track replaced. The
        // returned pointer shares ownership, so a test that asks whether the player has released a
        // track must not keep it.
        std::shared_ptr<MidiTrack> add (const juce::String& key, std::shared_ptr<NoteEventList> notes = nullptr)
        {
            auto track = std::make_shared<MidiTrack>();
            if (notes != nullptr)
                track->setNotes (std::move (notes), 0.0);
            player.addTrack (key, track);
            return track;
        }

        CorvelMultiMidiTrackPlayer player { nullptr, juce::ValueTree (IDs::MultiMidiTrackPlayer) };
        juce::AudioBuffer<float> buffer { 2, block };
    };

    /** Offset of the first note-on of the track's last block, if any. */
    std::optional<int> firstNoteOn (const MidiTrack& track)
    {
        for (const auto meta : track.getBlockMidi())
            if (meta.getMessage().isNoteOn())
                return meta.samplePosition;
        return std::nullopt;
    }
}

// Activating twice must leave a single entry, so that one deactivation is enough to take the track
// out and stop it.
TEST (CorvelMultiMidiTrackPlayer, ATrackIsInTheActiveListOnceAndDeactivationStopsIt)
{
    Player p;
    auto track = p.add ("t|a");
    EXPECT_FALSE (p.player.isTrackActive ("t|a"));
    EXPECT_EQ (track->getState(), MidiTrack::notStarted);

    p.player.setTrackActive ("t|a", true);
    p.player.setTrackActive ("t|a", true);
    EXPECT_TRUE (p.player.isTrackActive ("t|a"));
    EXPECT_EQ (track->getState(), MidiTrack::playing);

    p.player.setTrackActive ("t|a", false);
    EXPECT_FALSE (p.player.isTrackActive ("t|a"));
    EXPECT_EQ (track->getState(), MidiTrack::stopped);

    // The state is put back to playing by hand; a deactivation that stopped the track again would
    // change it.
    track->setState (MidiTrack::playing);
    p.player.setTrackActive ("t|a", false); // already inactive: nothing happens
    EXPECT_EQ (track->getState(), MidiTrack::playing);
    p.player.setTrackActive ("missing", true);
    EXPECT_FALSE (p.player.isTrackActive ("missing"));
}

// A key goes only if it begins with "t" and a bar. "t2|a" and "tt" have another character after
// the t, and "x|t|a" holds "t|" but not at its start.
TEST (CorvelMultiMidiTrackPlayer, RemovingATracksLayersTakesOnlyKeysWithThatTrackAndABar)
{
    Player p;
    for (auto key : { "t|a", "t|b", "t2|a", "tt", "x|t|a" })
    {
        p.add (key);
        p.player.setTrackActive (key, true);
    }
    // Fetched before the removal, since afterwards the key no longer leads to the track.
    auto removed = p.player.getTrack ("t|a");
    p.player.removeTracksWithPrefix ("t");

    juce::StringArray left;
    for (auto& [key, track] : p.player.getTracks())
        left.add (key);
    EXPECT_EQ (left, juce::StringArray ({ "t2|a", "tt", "x|t|a" }));
    EXPECT_EQ (removed->getState(), MidiTrack::stopped);
}

TEST (CorvelMultiMidiTrackPlayer, RenamingKeepsTheTrackAndItsActivity)
{
    Player p;
    auto track = p.add ("t|a");
    p.player.setTrackActive ("t|a", true);
    p.player.renameTrack ("t|a", "t|b");
    EXPECT_EQ (p.player.getTrack ("t|a"), nullptr);
    EXPECT_EQ (p.player.getTrack ("t|b"), track);
    EXPECT_TRUE (p.player.isTrackActive ("t|b"));
}

TEST (CorvelMultiMidiTrackPlayer, AReplacedOrRemovedTrackStopsAndIsReleasedOnTheCallingThread)
{
    // A track replaced under its key used to stay in the active list, playing with no key to stop it.
    Player p;
    // The pointer that add() returns dies with this statement and leaves the player as the only
    // owner, so expired() shows whether the player has let go by the time the next call returns.
    std::weak_ptr<MidiTrack> first = p.add ("t|a", makeList ({ { 0.0f, 10.0f } }));
    p.player.setTrackActive ("t|a", true);
    p.add ("t|a");
    EXPECT_TRUE (first.expired());
    // The replacement does not inherit the activity of the track it replaces.
    EXPECT_FALSE (p.player.isTrackActive ("t|a"));

    std::weak_ptr<MidiTrack> second = p.player.getTrack ("t|a");
    p.player.setTrackActive ("t|a", true);
    // One block is played first, so that the removal also has to release a track that has been
    // rendered.
    p.play (0.0);
    p.player.removeTrack ("t|a");
    EXPECT_TRUE (second.expired());
}

// After the first block the player stands at 100, and the jump is counted from there. A difference
// of up to 20 samples either way leaves the track running on; from 21 on it is sent to the new
// position.
TEST (CorvelMultiMidiTrackPlayer, AJumpOfMoreThanTwentySamplesReseeksEveryActiveTrack)
{
    struct Case
    {
        int jump;
        std::optional<int> noteOnOffset; ///< of the note at sample 109 in the block after the jump
    };
    const Case cases[] = {
        { 0, 9 },
        { 20, 9 },  // only the player's position moves; the track plays on from 100
        { -20, 9 },
        { 21, std::nullopt }, // re-seek to 121: the note began before it
        { -21, 30 },          // re-seek to 79
        { 1000, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("jump " + std::to_string (c.jump));
        Player p;
        // The note starts at 0.109375 * 1000 = 109.375, which counts as sample 109. That is offset
        // 109 - 100 = 9 without a re-seek and 109 - 79 = 30 after the jump of -21.
        auto track = p.add ("t|a", makeList ({ { 0.109375f, 0.3f } }));
        p.player.setTrackActive ("t|a", true);
        p.play (0.0);
        const int64_t target = 100 + c.jump;
        p.play ((double) target / rate);
        EXPECT_EQ (firstNoteOn (*track), c.noteOnOffset);
        // The player's own position follows every jump, even one too small for the tracks to
        // follow.
        EXPECT_EQ (p.player.getPosition(), target + block);
    }
}

TEST (CorvelMultiMidiTrackPlayer, ABusyActiveListSilencesOneBlockAndTheTracksResumeInTime)
{
    Player p;
    auto track = p.add ("t|a", makeList ({ { 0.15f, 0.1875f, 60 }, { 0.25f, 0.3125f, 62 } }));
    p.player.setTrackActive ("t|a", true);
    p.play (0.0);

    {
        // The list counts as busy while this object lives; its scope ends before the next block.
        const CorvelMultiMidiTrackPlayer::ScopedActiveListChange change (p.player); // the message thread is changing the list
        p.play (0.1);
        // The player moves on through the silent block, but the track is not rendered and stays at
        // 100.
        EXPECT_EQ (p.player.getPosition(), 200);
        EXPECT_EQ (track->getPosition(), 100);
    }

    // The note of the skipped block is not played late; the next one comes at its own time.
    p.play (0.2);
    // Note 60 lies wholly in the skipped block, samples 100 to 199, so neither its start nor its
    // end may turn up here. Note 62 starts at 250, offset 50 in this block, and ends only at 312,
    // which leaves one event.
    ASSERT_EQ (track->getBlockMidi().getNumEvents(), 1);
    const auto meta = *track->getBlockMidi().begin();
    EXPECT_EQ (meta.getMessage().getNoteNumber(), 62);
    EXPECT_EQ (meta.samplePosition, 50);
}

// Without a sample rate a position in seconds cannot be turned into samples, so the start has to
// be settled once the rate is known. Note 61 is over by 5 s and must give no event; note 60 starts
// at 5.05 s, offset 50, and ends after this block.
TEST (CorvelMultiMidiTrackPlayer, ATrackActivatedBeforeTheRateIsKnownStartsWhereThePlayerIs)
{
    CorvelMultiMidiTrackPlayer player (nullptr, juce::ValueTree (IDs::MultiMidiTrackPlayer));
    auto track = std::make_shared<MidiTrack>();
    track->setNotes (makeList ({ { 5.05f, 5.5f, 60 }, { 4.0f, 4.5f, 61 } }), 0.0);
    player.addTrack ("t|a", track);
    player.setTrackActive ("t|a", true);

    player.prepareToPlay (block, rate);
    juce::AudioBuffer<float> buffer (2, block);
    player.setPosition (5.0);
    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, block));
    EXPECT_EQ (firstNoteOn (*track), 50);
    EXPECT_EQ (track->getBlockMidi().getNumEvents(), 1);
}

// 50000 s at 48000 Hz is sample 2400000000, above the 2147483647 that a signed 32-bit integer can
// hold. The position is set once, so the three blocks must add their 1536 samples by themselves.
TEST (CorvelMultiMidiTrackPlayer, PositionsPastTwoToTheThirtyOneSamplesDoNotWrap)
{
    CorvelMultiMidiTrackPlayer player (nullptr, juce::ValueTree (IDs::MultiMidiTrackPlayer));
    player.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    player.setPosition (50000.0);
    for (int i = 0; i < 3; ++i)
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_EQ (player.getPosition(), (int64_t) 2400000000 + 3 * 512);
}
