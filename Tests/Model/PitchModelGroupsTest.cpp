/*
 * Checks how PitchModel changes the settings of a group and how it rebuilds its groups from a
 * stored ValueTree. A Fixture gives each test one group, keyed "t" at index 0; the test calls the
 * model and compares the text events collected by the RecordingListener, in order, with the
 * expected list. Where the model has to ask for work, RecordingCallbacks plays the controller: a
 * test fills its clips and pending members first and reads its calls afterwards. As the whole
 * event list is usually compared, setup that sends events is followed by rec.clear().
 */
#include "Model/PitchModel.h"
#include "PitchModelTestSupport.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace
{
    using Strings = std::vector<std::string>;

    struct Fixture
    {
        // The listener is registered before the group is added, so the groupAdded event is
        // recorded and has to be cleared for tests to start from an empty list. The callbacks stay
        // unset here, because some tests need a model without a controller.
        Fixture() : tree (IDs::PitchViewer), model (tree)
        {
            model.addListener (&rec);
            model.AddGroup ("t", "Track", juce::Colour (0xFF000000));
            rec.clear();
        }
        // Members are destroyed in reverse order of declaration, so rec is gone before model is.
        // Taking the listener off here keeps the model from holding a pointer to a destroyed
        // object.
        ~Fixture() { model.removeListener (&rec); }

        // Has to be declared before model, which is constructed from it.
        juce::ValueTree tree;
        PitchModel model;
        RecordingListener rec;
        RecordingCallbacks cb;
    };

    // Builds a child with just the given properties, so that a test decides which ones are absent.
    // The type name is arbitrary: restoring takes such a child as a group all the same.
    juce::ValueTree storedGroup (std::initializer_list<std::pair<juce::Identifier, juce::var>> props)
    {
        juce::ValueTree g ("AnyType");
        for (auto& p : props)
            g.setProperty (p.first, p.second, nullptr);
        return g;
    }
}

TEST (PitchModelGroupSettings, MixSettingsClampAndNotifyOnlyOnChange)
{
    Fixture fx;
    auto& m = fx.model;
    // 3.5 is clamped to 2, so the call with 2.0 that follows finds the value already stored, and
    // the two calls together give one event.
    m.SetAudioPlayVol (0, 3.5f);
    m.SetAudioPlayVol (0, 2.0f);
    m.SetMidiPan (0, -4.0f);
    m.SetMidiVol (0, -1.0f);
    m.SetAudioPlayPan (0, 0.25f);
    // NaN cannot be clamped by comparison. The expected list has no event for it, just the 0.25
    // set before.
    m.SetAudioPlayPan (0, std::numeric_limits<float>::quiet_NaN());
    m.SetPlayMidi (0, true);
    m.SetPlayMidi (0, true);
    m.SetPlayAudio (0, false);
    // A new group counts as not edited, so false is no change and stays silent; the true that
    // follows is announced.
    m.SetNotesEdited (0, false);
    m.SetNotesEdited (0, true);
    m.SetShowPitchbends (0, true);
    // There is no group 5: an index out of range is ignored and sends nothing.
    m.SetMidiVol (5, 1.0f);
    EXPECT_EQ (fx.rec.events, (Strings { "audioVolumeChanged t 2", "midiPanChanged t -1", "midiVolumeChanged t 0",
                                         "audioPanChanged t 0.25", "playMidiChanged t 1", "playAudioChanged t 0",
                                         "notesEditedChanged t 1", "analysisParameterChanged t 2 7 1 ''" }));
    EXPECT_FLOAT_EQ (m.GetGroupFloat (0, IDs::AudioPlayVol), 2.0f);
}

TEST (PitchModelGroupSettings, ChangingTheAlgorithmAppliesItsProfileThenItsDefaultThreshold)
{
    Fixture fx;
    // The settings row found for "drums" is the general one, so neither the profile nor the name
    // of the group changes.
    fx.model.SetPitchAlgoName (0, "drums", false);
    EXPECT_TRUE (fx.rec.events.empty()) << "drums is general, which the group has";

    // The order decides the result. The row found for "grand piano" is named "ac piano" and sets
    // the threshold to 0.65; then the default of the algorithm name, 0.6, overwrites it. The other
    // way round the group would end at 0.65.
    fx.model.SetPitchAlgoName (0, "grand piano", false);
    EXPECT_EQ (fx.rec.events, (Strings { "profileChanged t ac piano",
                                         "analysisParameterChanged t 2 1 0.65 ''",
                                         "analysisParameterChanged t 2 6 0 'grand piano'",
                                         "analysisParameterChanged t 2 1 0.6 ''",
                                         "pitchAlgorithmChanged t grand piano" }));
    EXPECT_FLOAT_EQ (fx.model.GetNoteStart (0), 0.6f);
}

TEST (PitchModelGroupSettings, RedetectingWithANewAlgorithmKeepsTheResultsUntilReplacedAndShowsMidi)
{
    Fixture fx;
    fx.model.callbacks = &fx.cb;
    // Maps a track key to the keys of its layers, each written "track|clip".
    fx.cb.clips["t"] = { "t|c" };
    const auto stored = results ({ note (1, 2) });
    // The last argument 1 stores the results as restored ones, which keep their own threshold; 0
    // would mark them as fresh.
    fx.model.StoreResults ({ "c", "t", 1, 0 }, stored, 1);
    fx.rec.clear();
    fx.cb.pending = true; // the request is taken
    fx.model.SetPitchAlgoName (0, "guitar dist", true);
    EXPECT_EQ (fx.model.GetLayerResults ("t|c"), stored);
    EXPECT_EQ (fx.cb.calls, (Strings { "audioToMidi t" })) << "the whole track's request covers its clips";
    // Layer 2 is the MIDI layer; showing it is the last thing the change announces.
    EXPECT_EQ (fx.rec.events.back(), "layerVisibilityChanged t 2 1");
}

TEST (PitchModelGroupSettings, AnAlgorithmChangeWhoseReanalysisIsRefusedLeavesTheGroupAsItWas)
{
    Fixture fx;
    fx.model.callbacks = &fx.cb;
    fx.cb.clips["t"] = { "t|c" };
    fx.model.StoreResults ({ "c", "t", 1, 0 }, results ({ note (1, 2) }), 1);
    // 0.3 differs from the default 0.6, so a rollback that merely reset the group to its defaults
    // would not pass.
    fx.model.SetNoteStart (0, 0.3f, false);
    // Joins the four settings an algorithm change can touch into one text, so that a single
    // comparison covers the whole rollback.
    const auto settings = [&fx]
    {
        return fx.model.GetGroupString (0, IDs::PitchAlgoName) + " " + fx.model.GetGroupString (0, IDs::Profile) + " "
             + juce::String (fx.model.GetNoteStart (0), 2) + " " + juce::String ((int) fx.model.GetShowPitchbends (0));
    };
    const auto before = settings();
    fx.rec.clear();
    fx.model.SetPitchAlgoName (0, "guitar dist", true); // nothing pending afterwards: a clip's file is gone
    EXPECT_EQ (fx.cb.calls, (Strings { "audioToMidi t" }));
    EXPECT_EQ (settings(), before);
    EXPECT_EQ (fx.rec.events.back(), "pitchAlgorithmChanged t general") << "the views show the old name again";
}

TEST (PitchModelGroupSettings, AProfileWithoutARowAppliesTheGeneralRowAndKeepsTheName)
{
    Fixture fx;
    // Moves the threshold away from the 0.6 of the general row; otherwise applying that row would
    // change nothing and its event would be missing.
    fx.model.SetNoteStart (0, 0.1f, false);
    fx.rec.clear();
    fx.model.SetProfile (0, "mystery");
    EXPECT_EQ (fx.rec.events, (Strings { "profileChanged t general", "analysisParameterChanged t 2 1 0.6 ''",
                                         "analysisParameterChanged t 2 6 0 'mystery'" }));
    EXPECT_EQ (fx.model.GetGroupString (0, IDs::Profile), "mystery");
    fx.rec.clear();
    // The unknown name was stored, so setting it again is no change, although the row in use is
    // called "general".
    fx.model.SetProfile (0, "mystery");
    EXPECT_TRUE (fx.rec.events.empty());
}

TEST (PitchModelGroupSettings, NoteStartWithApplyReSortsEveryLayerThatChanged)
{
    Fixture fx;
    fx.model.SetNoteStart (0, 0.2f, true);
    EXPECT_EQ (fx.rec.events, (Strings { "analysisParameterChanged t 2 1 0.2 ''" })) << "no clips";

    fx.model.callbacks = &fx.cb;
    // "t|missing" gets no results below, so the re-sort also meets a key it has nothing for.
    fx.cb.clips["t"] = { "t|a", "t|b", "t|missing" };
    fx.model.StoreResults ({ "a", "t", 1, 0 }, results ({ note (1, 2, 0.5f) }), 0);
    fx.model.StoreResults ({ "b", "t", 1, 0 }, results ({ note (1, 2, 0.9f) }), 0);
    fx.rec.clear();
    // At the former threshold of 0.2 both notes were shown. At 0.7 the note of 0.5 in "a" drops
    // out and the layer is announced; the note of 0.9 in "b" stays, so "b" is not.
    fx.model.SetNoteStart (0, 0.7f, true);
    EXPECT_EQ (fx.rec.events, (Strings { "noteStartChanged t t|a", "analysisParameterChanged t 2 1 0.7 ''" }));
    EXPECT_TRUE (fx.model.GetLayerResults ("t|a")->notes->notes.empty());
}

TEST (PitchModelGroupSettings, LayerVisibility)
{
    Fixture fx;
    fx.model.callbacks = &fx.cb;
    fx.cb.clips["t"] = { "t|c" };

    fx.model.SetLayerVisible (0, 0, true);
    // Showing a layer that is already visible is not filtered out: the request and the event are
    // both repeated.
    fx.model.SetLayerVisible (0, 0, true);
    EXPECT_EQ (fx.cb.calls, (Strings { "spectrogramForClip t c", "spectrogramForClip t c" }));
    EXPECT_EQ (fx.rec.events, (Strings { "layerVisibilityChanged t 0 1", "layerVisibilityChanged t 0 1" }));

    fx.model.SetLayerVisible (0, 3, false);
    // A new group has no ShowOnsets property; hiding layer 3 creates it.
    EXPECT_TRUE (fx.tree.getChild (0).hasProperty (IDs::ShowOnsets));
    // The number 9 acts on the MIDI layer, which a new group shows and which is hidden after this
    // call.
    fx.model.SetLayerVisible (0, 9, false);
    EXPECT_FALSE (fx.model.GetShowMidi (0));

    fx.rec.clear();
    fx.model.SetGroupString (0, IDs::PitchAlgoName, "drums");
    fx.model.SetLayerVisible (0, 1, true);
    EXPECT_TRUE (fx.rec.events.empty()) << "a drums group has no pitch-notes layer";
}

TEST (PitchModelGroupSettings, WithoutCallbacksNothingIsRequested)
{
    // No callbacks are assigned, so these calls run through the paths that would ask the
    // controller. The model's own events still go out.
    Fixture fx;
    fx.model.SetLayerVisible (0, 0, true);
    fx.model.RedetectNotes ("t");
    fx.model.AddLayerClip ("t", "c", 0, 1, 0, 1);
    EXPECT_TRUE (fx.model.GetClipKeys ("t").empty());
    EXPECT_EQ (fx.rec.events, (Strings { "layerVisibilityChanged t 0 1", "layerAdded t c 0 1" }));
}

//==============================================================================
TEST (PitchModelRestore, StoredGroupsAreMigratedAndGetDefaults)
{
    Fixture fx;
    // This default serves the row stored without an algorithm. That row keeps its own NoteStart of
    // 0.25 instead of the 0.3 that belongs to "guitar dist".
    fx.model.SetAlgoName ("guitar dist");
    struct Row
    {
        const char* name;
        juce::ValueTree stored;
        const char* algo;
        const char* profile;
        float noteStart;
        const char* display;
    };
    // Names are migrated by exact match: "drums" becomes "general" and "ac piano" becomes "grand
    // piano", while "Ac Piano" stays. A profile that is absent, or "all", becomes "other". The
    // default threshold follows the migrated name, so the drums row gets 0.6 and not the 0.5 of
    // drums. A missing display name is taken from GroupName.
    const Row rows[] = {
        { "drums without NoteStart", storedGroup ({ { IDs::GroupName, "a" }, { IDs::PitchAlgoName, "drums" } }), "general", "other", 0.6f, "a" },
        { "ac piano", storedGroup ({ { IDs::GroupName, "b" }, { IDs::PitchAlgoName, "ac piano" }, { IDs::Profile, "all" } }), "grand piano", "other", 0.6f, "b" },
        { "capitalised name stays", storedGroup ({ { IDs::GroupName, "c" }, { IDs::PitchAlgoName, "Ac Piano" }, { IDs::Profile, "whatever" } }), "Ac Piano", "whatever", 0.6f, "c" },
        { "no algorithm", storedGroup ({ { IDs::GroupName, "d" }, { IDs::StemDisplayName, "Dee" }, { IDs::NoteStart, 0.25 } }), "guitar dist", "other", 0.25f, "Dee" },
    };
    juce::ValueTree stored (IDs::PitchViewer);
    // A ValueTree node can have one parent at a time, so copies are appended and the table keeps
    // its own trees.
    for (auto& r : rows)
        stored.appendChild (r.stored.createCopy(), nullptr);

    fx.model.RestoreGroups (stored);
    ASSERT_EQ (fx.model.GetNumGroups(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& r = rows[i];
        SCOPED_TRACE (r.name);
        EXPECT_EQ (fx.model.GetGroupString (i, IDs::PitchAlgoName), r.algo);
        EXPECT_EQ (fx.model.GetGroupString (i, IDs::Profile), r.profile);
        EXPECT_FLOAT_EQ (fx.model.GetNoteStart (i), r.noteStart);
        EXPECT_EQ (fx.model.GetGroupString (i, IDs::StemDisplayName), r.display);
        EXPECT_TRUE (fx.model.GetGroupBool (i, IDs::PlayAudio));
        EXPECT_FLOAT_EQ (fx.model.GetGroupFloat (i, IDs::AudioPlayVol), 1.0f);
        EXPECT_FLOAT_EQ (fx.model.GetGroupFloat (i, IDs::MidiVol), 1.0f);
        EXPECT_FALSE (fx.model.GetShowMidi (i)) << "absent ShowMidi is void";
    }
}

TEST (PitchModelRestore, RestoringReplacesGroupsWithoutRemovalNotifications)
{
    Fixture fx;
    juce::ValueTree stored (IDs::PitchViewer);
    stored.setProperty (IDs::MidiEditMode, true, nullptr);
    // ShowNotes is stored as the text "3", which reads as true: the flags in the groupAdded event
    // are 011. ShowOnsets and the unknown "Extra" are not carried over.
    stored.appendChild (storedGroup ({ { IDs::GroupName, "x" }, { IDs::ShowNotes, "3" }, { IDs::ShowMidi, true },
                                       { IDs::ShowOnsets, true }, { "Extra", 5 } }), nullptr);

    // The first pass replaces "t", the second replaces "x" by itself. Both must give the same two
    // events, with no groupRemoved among them.
    for (int pass = 0; pass < 2; ++pass)
    {
        fx.rec.clear();
        fx.model.RestoreGroups (stored);
        EXPECT_EQ (fx.rec.events, (Strings { "globalParameterChanged 7 1 ''",
                                             "groupAdded x x FFF80EF0 011 general other 10 1 0 1 0" }));
        EXPECT_EQ (fx.model.GetNumGroups(), 1);
        EXPECT_TRUE (fx.model.GetMidiEditMode());
        EXPECT_FALSE (fx.tree.getChild (0).hasProperty (IDs::ShowOnsets));
        EXPECT_FALSE (fx.tree.getChild (0).hasProperty ("Extra"));
    }

    fx.rec.clear();
    // An invalid tree is accepted as an empty state: the groups go and the edit mode falls back to
    // off, which is announced as parameter 7 with value 0.
    fx.model.RestoreGroups (juce::ValueTree());
    EXPECT_EQ (fx.rec.events, (Strings { "globalParameterChanged 7 0 ''" }));
    EXPECT_EQ (fx.model.GetNumGroups(), 0);
    EXPECT_FALSE (fx.model.GetMidiEditMode());
}

TEST (PitchModelRestore, RestoringEmptiesTheLayerCache)
{
    Fixture fx;
    // Planted by hand, so the test does not depend on what else would fill the cache.
    fx.model.layerCache["t|c"] = { 1.0, 2 };
    fx.model.RestoreGroups (juce::ValueTree (IDs::PitchViewer));
    EXPECT_TRUE (fx.model.layerCache.empty());
}
