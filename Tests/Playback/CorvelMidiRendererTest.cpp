/*
 * Drives a renderer that follows a PitchModel and checks the audio mix it applies and the MIDI
 * tracks it keeps, one for each layer it serves. The renderer tests build a Fixture whose model
 * holds the groups "t" and "u", change the model or call the renderer directly, and then read the
 * renderer's settings, its player's tracks or the events of a rendered block. Layer tracks are
 * found by the key "track|clip", and the fixture's default filter accepts only "t". Notes take
 * effect only when the group's MIDI is on, a layer exists and results are stored for it. The last
 * test holds what the tracks play against what the MIDI export writes.
 */
#include "../Model/PitchModelTestSupport.h"
#include "Core/Identifiers.h"
#include "MidiTrackTestSupport.h"
#include "NoteEditor/MidiExport.h"
#include "Playback/CorvelMidiRenderer.h"
#include "Support/AuditionSounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>

using namespace playbacktest;

namespace
{
    // At 1000 samples a second one sample lasts one millisecond and one block 0.1 s, so the sample
    // numbers the tests expect can be read off the note times.
    constexpr double rate = 1000.0;
    constexpr int block = 100;

    // The timeline region and the source range both run 100 s from their starts, longer than any
    // clip added here, so they cut no note by themselves. A test that needs a real clip end
    // shortens regionEnd and sourceEnd afterwards.
    std::shared_ptr<AAudioToPitch::OutputResults> resultsWith (std::initializer_list<NoteSpec> notes, double regionStart = 0.0,
                                                               double sourceStart = 0.0)
    {
        auto r = std::make_shared<AAudioToPitch::OutputResults>();
        r->notes = makeList (notes);
        r->regionStart = regionStart;
        r->regionEnd = regionStart + 100.0;
        r->sourceStart = sourceStart;
        r->sourceEnd = sourceStart + 100.0;
        return r;
    }

    struct Fixture
    {
        // The filter decides by group key which tracks the renderer serves. With an empty one, no
        // layer gets a track.
        explicit Fixture (CorvelMidiRenderer::TrackFilter filter = [] (const juce::String& k) { return k == "t"; })
            : renderer (model, nullptr, std::move (filter))
        {
            // The groups are added once the renderer exists, so it has to learn of them from the
            // model. "t" comes first, which is why tests reach it as group 0.
            model.AddGroup ("t", "Track", juce::Colour (0xFF000000));
            model.AddGroup ("u", "Other", juce::Colour (0xFF000000));
            renderer.getPlayer().prepareToPlay (block, rate);
        }

        /** Stores restored results for a clip (restored ones keep their notes as given). */
        void store (const juce::String& track, const juce::String& clip, std::shared_ptr<AAudioToPitch::OutputResults> r)
        {
            // The clip comes before the track here, the other way round from the layer key
            // "track|clip".
            model.StoreResults ({ clip.toStdString(), track.toStdString(), 1, 0 }, std::move (r), 1);
        }

        std::shared_ptr<MidiTrack> track (const juce::String& key) { return renderer.getPlayer().getTrack (key); }

        /** Renders the notes of one block starting at `seconds`, once the tracks' parts are in; returns the layer
            track's events. */
        std::vector<Event> play (const juce::String& key, double seconds)
        {
            // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
            // cannot be used in a function that returns one.
            EXPECT_TRUE (testsupport::waitForTrackSounds (renderer.getPlayer())) << "the tracks' parts never came in";
            juce::AudioBuffer<float> buffer (2, block);
            buffer.clear();
            renderer.renderMidi (buffer, seconds);
            std::vector<Event> events;
            // The block's first sample is passed along so that events come out at timeline samples
            // and not at offsets in the block. The product is rounded because 10.9 * 1000 may land
            // just under 10900, and cutting it off would put the events one sample early. A key
            // without a track gives an empty list.
            if (auto t = track (key))
                appendEvents (events, t->getBlockMidi(), (int64_t) std::llround (seconds * rate));
            return events;
        }

        // The order of these members matters: the model is built on the tree and the renderer on
        // the model, and they are destroyed in reverse, so the renderer goes while its model still
        // exists.
        juce::ValueTree tree { IDs::PitchViewer };
        PitchModel model { tree };
        CorvelMidiRenderer renderer;
    };

    using Events = std::vector<Event>;
}

// For a pan p above 0 the left keeps (1 - p) L and the right becomes (p / 2) L + (1 - p / 2) R;
// below 0 the sides swap. With p = 0.5, L = 1 and R = 2 this gives 0.5 and 0.25 + 1.5 = 1.75.
TEST (AudioPanMatrix, BalanceIsLinearAndFoldsHalfOfTheFadedSideIntoTheOther)
{
    struct Case
    {
        float pan;
        float expectedPan, left, right; // for the input L = 1, R = 2
    };
    // The last two rows hold the input rule: a pan outside -1 to 1 is clamped, so 3 acts as 1, and
    // a NaN ends up as -1, so it reaches neither the stored pan nor the samples.
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 2.0f },
        { 0.5f, 0.5f, 0.5f, 0.25f + 1.5f },     // left 0.5 L; right 0.25 L + 0.75 R
        { -0.5f, -0.5f, 0.75f + 0.5f, 1.0f },   // left 0.75 L + 0.25 R; right 0.5 R
        { 1.0f, 1.0f, 0.0f, 1.5f },             // right (L + R) / 2
        { -1.0f, -1.0f, 1.5f, 0.0f },
        { 3.0f, 1.0f, 0.0f, 1.5f },
        { std::numeric_limits<float>::quiet_NaN(), -1.0f, 1.5f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pan);
        AudioPanMatrix m;
        m.setPan (c.pan);
        EXPECT_FLOAT_EQ (m.pan.load(), c.expectedPan);
        // process() works in place, so every case needs a new input pair.
        float l = 1.0f, r = 2.0f;
        m.process (&l, &r, 1);
        EXPECT_FLOAT_EQ (l, c.left);
        EXPECT_FLOAT_EQ (r, c.right);
    }
}

// Channel ch is filled with the constant ch + 1, and only samples 2 to 5 of 8 are handed to the
// mix; samples 0, 1, 6 and 7 must keep their level. Volume multiplies the balanced signal: at
// volume 0.5 and pan 0.5 the left is 0.5 * 0.5 = 0.25 and the right 0.5 * 1.75 = 0.875.
TEST (CorvelMidiRenderer, TheAudioMixAppliesSwitchVolumeAndBalanceToTheRegionOnly)
{
    struct Case
    {
        const char* name;
        bool playing, playAudio;
        float volume, pan;
        int channels;
        // `right` is not read for a mono buffer, so the 0 in that row is only a filler.
        float left, right; // inside the region, for the input L = 1, R = 2
    };
    const Case cases[] = {
        { "unchanged", true, true, 1.0f, 0.0f, 2, 1.0f, 2.0f },
        { "volume", true, true, 0.5f, 0.0f, 2, 0.5f, 1.0f },
        { "volume and balance", true, true, 0.5f, 0.5f, 2, 0.25f, 0.875f },
        { "host stopped", false, true, 1.0f, 0.0f, 2, 0.0f, 0.0f },
        { "audio off", true, false, 1.0f, 0.0f, 2, 0.0f, 0.0f },
        { "volume zero", true, true, 0.0f, 0.0f, 2, 0.0f, 0.0f },
        { "mono gets the volume but no balance", true, true, 0.5f, 1.0f, 1, 0.5f, 0.0f },
        { "third channel keeps its level", true, true, 0.5f, 0.0f, 3, 0.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture fx;
        // The settings are written straight into the renderer, past the model, so a failure here
        // points at the mix and not at how the settings arrive.
        fx.renderer.playAudio = c.playAudio;
        fx.renderer.audioVolume = c.volume;
        fx.renderer.audioPan.setPan (c.pan);

        juce::AudioBuffer<float> buffer (c.channels, 8);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), (float) (ch + 1), 8);

        fx.renderer.renderAudioMix (juce::AudioSourceChannelInfo (&buffer, 2, 4), c.playing);
        for (int i = 0; i < 8; ++i)
        {
            const bool inside = i >= 2 && i < 6;
            EXPECT_FLOAT_EQ (buffer.getSample (0, i), inside ? c.left : 1.0f) << "sample " << i;
            if (c.channels > 1)
            {
                EXPECT_FLOAT_EQ (buffer.getSample (1, i), inside ? c.right : 2.0f) << "sample " << i;
            }
            if (c.channels > 2)
            {
                // A third channel gets neither volume nor balance, but it would be cleared with
                // the others when the mix is silent. The one row with three channels plays at
                // volume 0.5, so it expects 3 throughout.
                const bool cleared = inside && ! (c.playing && c.playAudio && c.volume != 0.0f);
                EXPECT_FLOAT_EQ (buffer.getSample (2, i), cleared ? 0.0f : 3.0f) << "sample " << i;
            }
        }
    }
}

// Refreshing from a key that no group has switches audio and MIDI off, and the mix then silences a
// playing block. Later changes to group "t" must not turn anything on, since the filter accepts no
// track.
TEST (CorvelMidiRenderer, AFreshRendererWithNoTrackYetMutesTheAudioAndServesNoLayer)
{
    Fixture fx { {} };
    fx.renderer.refreshTrackSettings ("missing");
    EXPECT_FALSE (fx.renderer.playAudio.load());
    EXPECT_FALSE (fx.renderer.playMidi.load());

    juce::AudioBuffer<float> buffer (2, 4);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, 4);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 1.0f, 4);
    fx.renderer.renderAudioMix (juce::AudioSourceChannelInfo (&buffer, 0, 4), true);
    EXPECT_EQ (buffer.getMagnitude (0, 4), 0.0f);

    // In a renderer that serves "t" this would create the track "t|c1".
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    fx.model.SetPlayAudio (0, true);
    EXPECT_TRUE (fx.renderer.getPlayer().getTracks().empty());
    EXPECT_FALSE (fx.renderer.playAudio.load());
}

// Every change is made once to "u", which must leave the renderer alone, and once to "t", which
// must reach it. One `changed` check serves both runs, so it has to be false for the defaults of a
// new group; a row that sets a default value would fail in its "u" run.
TEST (CorvelMidiRenderer, SettingsFollowThePitchModelForTheServedTrackOnly)
{
    struct Case
    {
        const char* name;
        std::function<void (PitchModel&, int)> change;
        std::function<bool (CorvelMidiRenderer&, MidiTrack&)> changed;
    };
    // The values have exact float forms, so the checks can use ==. An audio pan of 0.5 gives
    // rightFromLeft = 0.5 / 2 = 0.25, and a MIDI pan of -1 leaves the left at 1 and the right at
    // 0.
    const Case cases[] = {
        { "audio switch", [] (PitchModel& m, int g) { m.SetPlayAudio (g, false); }, // a new group plays its audio
          [] (CorvelMidiRenderer& r, MidiTrack&) { return ! r.playAudio.load(); } },
        { "MIDI switch", [] (PitchModel& m, int g) { m.SetPlayMidi (g, true); },
          [] (CorvelMidiRenderer& r, MidiTrack&) { return r.playMidi.load(); } },
        { "audio volume", [] (PitchModel& m, int g) { m.SetAudioPlayVol (g, 0.25f); },
          [] (CorvelMidiRenderer& r, MidiTrack&) { return r.audioVolume.load() == 0.25f; } },
        { "audio balance", [] (PitchModel& m, int g) { m.SetAudioPlayPan (g, 0.5f); },
          [] (CorvelMidiRenderer& r, MidiTrack&) { return r.audioPan.pan.load() == 0.5f && r.audioPan.rightFromLeft.load() == 0.25f; } },
        { "MIDI volume", [] (PitchModel& m, int g) { m.SetMidiVol (g, 0.25f); },
          [] (CorvelMidiRenderer&, MidiTrack& t) { return t.getGain() == 0.25f; } },
        { "MIDI pan", [] (PitchModel& m, int g) { m.SetMidiPan (g, -1.0f); },
          [] (CorvelMidiRenderer&, MidiTrack& t) { return t.getPanLeft() == 1.0f && t.getPanRight() == 0.0f; } },
    };
    for (const auto& c : cases)
    {
        for (const juce::String group : { "u", "t" })
        {
            SCOPED_TRACE (std::string (c.name) + " of " + group.toStdString());
            Fixture fx;
            fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
            auto track = fx.track ("t|c1");
            // The check below dereferences the track, so a missing one has to end the test here.
            ASSERT_NE (track, nullptr);
            c.change (fx.model, fx.model.IndexOfGroup (group));
            EXPECT_EQ (c.changed (fx.renderer, *track), group == "t");
        }
    }
}

// A refresh must read the whole group and not lean on earlier notifications. playMidi goes from
// off to on and playAudio from on to off, so a refresh that only ever switches things on would
// fail.
TEST (CorvelMidiRenderer, RefreshReadsEverySettingOfTheGroupIntoTheRendererAndItsLayerTracks)
{
    Fixture fx;
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    fx.renderer.playAudio = true; // the refresh must also switch settings back off
    {
        // Change the group quietly: the renderer only learns of it through the refresh.
        fx.model.removeListener (&fx.renderer);
        fx.model.SetPlayMidi (0, true);
        fx.model.SetPlayAudio (0, false);
        fx.model.SetAudioPlayVol (0, 0.5f);
        fx.model.SetAudioPlayPan (0, -0.5f);
        fx.model.SetMidiVol (0, 0.75f);
        fx.model.SetMidiPan (0, 1.0f);
        fx.model.addListener (&fx.renderer);
    }
    fx.renderer.refreshTrackSettings ("t");
    EXPECT_TRUE (fx.renderer.playMidi.load());
    EXPECT_FALSE (fx.renderer.playAudio.load());
    EXPECT_FLOAT_EQ (fx.renderer.audioVolume.load(), 0.5f);
    EXPECT_FLOAT_EQ (fx.renderer.audioPan.pan.load(), -0.5f);
    auto track = fx.track ("t|c1");
    EXPECT_FLOAT_EQ (track->getGain(), 0.75f);
    EXPECT_FLOAT_EQ (track->getPanRight(), 1.0f);
}

// The two served groups have keys where one begins with the other, so removing "t" must take
// "t|c1" and leave "t2|c1".
TEST (CorvelMidiRenderer, LayerTracksComeAndGoWithTheServedTracksLayersAndGroup)
{
    Fixture fx ([] (const juce::String& k) { return k == "t" || k == "t2"; });
    fx.model.AddGroup ("t2", "Track 2", juce::Colour (0xFF000000));
    // The clip name "c1" occurs in three groups, because a layer is known by track and clip
    // together. The one in "u" must add no key, as the filter rejects that group.
    for (auto [track, clip] : { std::pair ("t", "c1"), std::pair ("t", "c2"), std::pair ("t2", "c1"), std::pair ("u", "c1") })
        fx.model.AddLayerClip (track, clip, 0.0, 10.0, 0.0, 10.0);

    // Lists the keys in the order of the player's map. "t2|c1" comes before "t|c1" because the
    // character 2 sorts before the bar.
    const auto keys = [&]
    {
        juce::StringArray k;
        for (auto& [key, t] : fx.renderer.getPlayer().getTracks())
            k.add (key);
        return k;
    };
    EXPECT_EQ (keys(), juce::StringArray ({ "t2|c1", "t|c1", "t|c2" }));
    EXPECT_TRUE (fx.renderer.getPlayer().isTrackActive ("t|c1"));

    fx.model.RemoveLayer ("t", "c2");
    EXPECT_EQ (keys(), juce::StringArray ({ "t2|c1", "t|c1" }));
    // The renderer keeps a drum flag for each layer key beside the player's track. It must go with
    // the layer, or a flag would be left for a key that has no track.
    EXPECT_FALSE (fx.renderer.hasDrumFlag ("t|c2"));

    fx.model.RemoveGroup ("t");
    EXPECT_EQ (keys(), juce::StringArray ({ "t2|c1" }));
    EXPECT_FALSE (fx.renderer.hasDrumFlag ("t|c1"));
    EXPECT_TRUE (fx.renderer.hasDrumFlag ("t2|c1"));
}

TEST (CorvelMidiRenderer, StoredNotesPlayAtTheLayersPlaceOnTheHostTimeline)
{
    // Clip starts at 10 s on the timeline and 2 s into its source: a note at 3 s of the source plays at 11 s.
    Fixture fx;
    // A new group has its MIDI off, and renderMidi would then add no notes.
    fx.model.SetPlayMidi (0, true);
    fx.model.AddLayerClip ("t", "c1", 10.0, 20.0, 2.0, 12.0);
    fx.store ("t", "c1", resultsWith ({ { 3.0f, 3.25f, 60 } }, 10.0, 2.0));

    Events events;
    // The blocks start at 10.9, 11.0, 11.1, 11.2 and 11.3 s, so an early or a late event would
    // show as well. The note ends at 10 + (3.25 - 2) = 11.25 s, sample 11250. The limit lies
    // halfway between two steps, so the rounding of the repeated 0.1 can neither add nor drop a
    // block.
    for (double s = 10.9; s < 11.35; s += 0.1)
        for (auto e : fx.play ("t|c1", s))
            events.push_back (e);
    EXPECT_EQ (events, (Events { { 11000, true, 60 }, { 11250, false, 60 } }));
}

TEST (CorvelMidiRenderer, NotesArrivingWhilePlayingStartFromThePlayPosition)
{
    // The layer's track exists before its analysis ends and plays nothing; when the notes arrive at 1 s, the
    // ones behind the position are not replayed in a burst.
    Fixture fx;
    fx.model.SetPlayMidi (0, true);
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    // Ten blocks of 100 samples bring the player to sample 1000 before any notes exist.
    for (int b = 0; b < 10; ++b)
        fx.play ("t|c1", b * 0.1);

    // At sample 1000 note 60 is over and gives no event. Note 61 began at 750, so it gets no
    // note-on, but its note-off at 1125 is still sent. Note 62 begins at 1062.5, which counts as
    // sample 1062, and its end at 1250 lies after both blocks.
    fx.store ("t", "c1", resultsWith ({ { 0.25f, 0.5f, 60 }, { 0.75f, 1.125f, 61 }, { 1.0625f, 1.25f, 62 } }));
    EXPECT_EQ (fx.play ("t|c1", 1.0), (Events { { 1062, true, 62 } }));
    EXPECT_EQ (fx.play ("t|c1", 1.1), (Events { { 1125, false, 61 } }));
}

// The group keeps its default of MIDI off. After one rendered block the player and the track must
// both stand at 0 and not at 100.
TEST (CorvelMidiRenderer, MidiSwitchedOffAddsNoNotesAndHoldsThePosition)
{
    Fixture fx;
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    fx.store ("t", "c1", resultsWith ({ { 0.0f, 1.0f, 60 } }));
    fx.play ("t|c1", 0.0);
    EXPECT_EQ (fx.renderer.getPlayer().getPosition(), 0);
    EXPECT_EQ (fx.track ("t|c1")->getPosition(), 0);
}

TEST (CorvelMidiRenderer, ALayerThatStopsBeingDrumsGetsAFreshTrackWithItsGainPanAndActivity)
{
    Fixture fx;
    // Set before the layer is added: with no results stored yet, the group's algorithm name makes
    // the new track a drum track.
    fx.model.SetGroupString (0, IDs::PitchAlgoName, "drums");
    // The volume is set before the layer exists and the pan after it, so the replacement must
    // carry over a setting the old track got at its creation as well as one it got later.
    fx.model.SetMidiVol (0, 0.5f);
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    fx.model.SetMidiPan (0, -1.0f);
    // Holding the old track keeps it alive after its replacement, so its state can be read, and
    // the new track cannot be given the same address.
    auto before = fx.track ("t|c1");
    EXPECT_TRUE (fx.renderer.isLayerDrum ("t|c1"));

    // These results do not mark their notes as drums, so the layer changes kind and needs another
    // track.
    fx.store ("t", "c1", resultsWith ({ { 0.0f, 1.0f, 60 } }));
    auto after = fx.track ("t|c1");
    ASSERT_NE (after, nullptr);
    EXPECT_NE (after, before);
    EXPECT_EQ (before->getState(), MidiTrack::stopped);
    EXPECT_FALSE (fx.renderer.isLayerDrum ("t|c1"));
    EXPECT_FLOAT_EQ (after->getGain(), 0.5f);
    EXPECT_FLOAT_EQ (after->getPan(), -1.0f);
    EXPECT_TRUE (fx.renderer.getPlayer().isTrackActive ("t|c1"));
    EXPECT_TRUE (after->hasNotes());

    // Same kind again: the same track takes the new notes.
    fx.store ("t", "c1", resultsWith ({ { 0.0f, 2.0f, 62 } }));
    EXPECT_EQ (fx.track ("t|c1"), after);
}

TEST (CorvelMidiRenderer, LayerChangesForUnknownOrRejectedLayersChangeNothing)
{
    Fixture fx;
    // Results for a clip that was never added as a layer must not create a track.
    fx.store ("t", "nothing", resultsWith ({ { 0.0f, 1.0f } }));
    fx.model.AddLayerClip ("u", "c1", 0.0, 10.0, 0.0, 10.0);
    // Called directly, the rebuild has to ask the filter itself and refuse "u".
    fx.renderer.rebuildLayerTrackIfAccepted ("u", "c1");
    EXPECT_TRUE (fx.renderer.getPlayer().getTracks().empty());

    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    // Renaming must move the track and its drum flag together and leave neither under the old key.
    fx.renderer.renameLayerTrack ("t|c1", "t|c9");
    EXPECT_EQ (fx.track ("t|c1"), nullptr);
    EXPECT_NE (fx.track ("t|c9"), nullptr);
    EXPECT_TRUE (fx.renderer.hasDrumFlag ("t|c9"));
    EXPECT_FALSE (fx.renderer.hasDrumFlag ("t|c1"));
}

// An old take over 0-4 s and a newer one over 1.2-2 s: the sampler played the old take's notes under the newer take
// and the part of a note past its clip's end, which the window hides and the export leaves out.
TEST (CorvelMidiRenderer, OverlappingTakesSoundAsTheExportWritesThem)
{
    Fixture fx;
    modeltest::RecordingCallbacks callbacks;
    callbacks.clips["t"] = { "t|old.wav", "t|new.wav" };
    fx.model.callbacks = &callbacks;
    fx.model.SetPlayMidi (0, true);
    fx.model.AddLayerClip ("t", "old.wav", 0.0, 4.0, 0.0, 4.0);
    fx.model.AddLayerClip ("t", "new.wav", 1.2, 2.0, 0.0, 0.8);
    // C4 runs under the newer take, A4 starts under it, G4 runs past the old take's end; the newer take's E4 runs
    // past its own end.
    auto old = resultsWith ({ { 0.5f, 1.6f, 60 }, { 1.5f, 1.9f, 69 }, { 2.5f, 5.0f, 67 } });
    // The ranges are cut to the clip's real length, so that note 67, which runs to 5 s, passes the
    // end of its take.
    old->regionEnd = old->sourceEnd = 4.0;
    auto newer = resultsWith ({ { 0.1f, 0.5f, 62 }, { 0.6f, 1.5f, 64 } }, 1.2);
    newer->regionEnd = 2.0;
    newer->sourceEnd = 0.8;
    fx.store ("t", "old.wav", old);
    fx.store ("t", "new.wav", newer);

    // What sounds: each layer's notes from on to off, in milliseconds (one sample each).
    using Heard = std::tuple<int64_t, int64_t, int>;
    std::set<Heard> heard;
    // Open note-ons by layer key and then by note number, so that the same note in both layers
    // would not be mixed up.
    std::map<juce::String, std::map<int, int64_t>> sounding;
    ASSERT_TRUE (testsupport::waitForTrackSounds (fx.renderer.getPlayer())) << "the tracks' parts never came in";
    // 60 blocks cover 0 to 6 s, the range the export is asked for below, and reach past the end of
    // the longest note at 5 s.
    for (int b = 0; b < 60; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        fx.renderer.renderMidi (buffer, b * 0.1);
        for (const juce::String key : { "t|old.wav", "t|new.wav" })
        {
            Events events;
            appendEvents (events, fx.track (key)->getBlockMidi(), b * block);
            for (const auto& e : events)
            {
                auto& open = sounding[key];
                // A note counts as heard only at its note-off. A note-off without an open note-on
                // is passed over.
                if (e.on)
                    open[e.note] = e.sample;
                else if (open.count (e.note) > 0)
                {
                    heard.insert ({ open[e.note], e.sample, e.note });
                    open.erase (e.note);
                }
            }
        }
    }

    std::set<Heard> exported;
    const auto sequence = BuildTrackMidiSequence (fx.model, "t", 0.0, 6.0, false, {}, nullptr, nullptr);
    for (auto* e : *sequence)
        if (e->message.isNoteOn() && e->noteOffObject != nullptr)
            exported.insert ({ std::llround (e->message.getTimeStamp() * rate),
                               std::llround (e->noteOffObject->message.getTimeStamp() * rate), e->message.getNoteNumber() });

    // The old take's 60 is cut from 1600 to 1200, where the newer take begins; its 69 starts at
    // 1500 under that take and is dropped; its 67 stops at 4000. The newer take lies 1.2 s later
    // on the timeline, so its 62 runs from 1300 to 1700, and its 64 starts at 1800 and stops at
    // the clip's end, 2000, instead of 2700.
    const std::set<Heard> expected { { 500, 1200, 60 }, { 1300, 1700, 62 }, { 1800, 2000, 64 }, { 2500, 4000, 67 } };
    EXPECT_EQ (exported, expected);
    EXPECT_EQ (heard, exported);
    // A note still on after the last block would be absent from `heard`, so it needs this check of
    // its own.
    for (auto& [key, open] : sounding)
        EXPECT_TRUE (open.empty()) << key << " holds a note on";
    // `callbacks` was declared after `fx` and is destroyed before it, so the model must drop the
    // pointer first.
    fx.model.callbacks = nullptr;
}
