/*
 * Checks the parts of PitchModel that do not depend on an analysis: settings rows and default
 * thresholds, adding, renaming and removing groups, splitting keys, group colours, mending of
 * malformed text, the clipboard and the listener interface. Most tests start from an empty model
 * with a RecordingListener attached, call it directly and compare the recorded events or what the
 * getters return. Two facts recur: layer keys are written "track|clip", with an optional kind
 * behind a colon, and a group's colour is kept by key outside the group's tree node.
 */
#include "Model/PitchModel.h"
#include "PitchModelTestSupport.h"
#include "Platform/Text/UntrustedText.h"
#include "Support/MalformedText.h"

#include <gtest/gtest.h>
#include <type_traits>

using namespace modeltest;

namespace
{
    // Starts without groups, so that a test can check the first one from its creation, including
    // its groupAdded event.
    struct Fixture
    {
        Fixture() : tree (IDs::PitchViewer), model (tree) { model.addListener (&rec); }
        // The model outlives rec, which is declared after it, so the listener has to be removed
        // before the members are destroyed.
        ~Fixture() { model.removeListener (&rec); }
        juce::ValueTree tree;
        PitchModel model;
        RecordingListener rec;
    };
}

TEST (PitchModel, ANewModelLooksUpSettingsRowsCaseInsensitivelyWithGeneralAsFallback)
{
    Fixture fx;
    auto& m = fx.model;
    EXPECT_EQ (m.GetNumGroups(), 0);
    EXPECT_EQ (m.defaultAlgorithm, "general");
    EXPECT_EQ (m.GetModelSettings ("no such model")->modelName, "general");
    // The key of a row and the modelName inside it are separate: "Grand Piano" finds, whatever its
    // case, a row that calls itself "ac piano".
    EXPECT_EQ (m.GetModelSettings ("Grand Piano")->modelName, "ac piano");
    EXPECT_FLOAT_EQ (m.GetModelSettings ("Grand Piano")->noteThreshold, 0.65f);
    EXPECT_EQ (m.GetModelSettings ("drums")->modelName, "general");

    // The row is stored under two keys and keeps its own name "mine", which makes it recognisable
    // whichever key finds it.
    ModelSettings row;
    row.modelName = "mine";
    row.noteThreshold = 0.42f;
    // Writing ignores case as well: this replaces what "guitar dist" finds, while "New One" below
    // adds a key that had no row.
    m.SetModelSettings ("Guitar Dist", row);
    EXPECT_EQ (m.GetModelSettings ("guitar dist")->modelName, "mine");
    m.SetModelSettings ("New One", row);
    EXPECT_FLOAT_EQ (m.GetModelSettings ("new one")->noteThreshold, 0.42f);
}

TEST (PitchModel, DefaultNoteStartAndDrumTestsCompareExactly)
{
    struct Row { const char* name; float start; bool drums; };
    // Unlike the settings rows, these tests respect case: "drums" gives 0.5 and counts as drums,
    // "Drums" gets the fallback 0.6 and does not.
    for (const auto& r : { Row { "drums", 0.5f, true }, Row { "guitar dist", 0.3f, false }, Row { "Drums", 0.6f, false },
                           Row { "general", 0.6f, false }, Row { "", 0.6f, false } })
    {
        EXPECT_FLOAT_EQ (PitchModel::DefaultNoteStartFor (juce::String (r.name)), r.start) << r.name;
        // There is an overload for each of the two string types, and both must give the same
        // value.
        EXPECT_FLOAT_EQ (PitchModel::DefaultNoteStartFor (std::string (r.name)), r.start) << r.name;
        EXPECT_EQ (PitchModel::IsDrums (juce::String (r.name)), r.drums) << r.name;
    }
}

TEST (PitchModel, AddGroupSetsTheSixteenPropertiesInOrderAndNotifies)
{
    Fixture fx;
    fx.model.AddGroup ("t1", "Track 1", juce::Colour (0xFF112233));

    const auto g = fx.tree.getChild (0);
    ASSERT_EQ (g.getType(), IDs::PitchGroup);
    // The order is part of what is checked, so a property inserted in the middle fails here even
    // if all the names are present. The count checked below catches one added at the end.
    const juce::Identifier order[] = { IDs::GroupName, IDs::StemDisplayName, IDs::ShowSpectrogram, IDs::ShowNotes, IDs::ShowMidi,
                                       IDs::PitchAlgoName, IDs::Profile, IDs::NoteStart, IDs::ShowPitchbends, IDs::PlayAudio,
                                       IDs::AudioPlayVol, IDs::AudioPlayPan, IDs::PlayMidi, IDs::MidiVol, IDs::MidiPan, IDs::NotesEdited };
    ASSERT_EQ (g.getNumProperties(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (g.getPropertyName (i), order[i]) << i;
    EXPECT_FALSE (g.hasProperty (IDs::ShowOnsets));

    // After the name, display name and colour come the flags for spectrogram, notes and MIDI; 001
    // means that MIDI alone is shown. After algorithm and profile, 10 stands for audio playing and
    // MIDI not, followed by volume and pan of each.
    EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "groupAdded t1 Track 1 FF112233 001 general general 10 1 0 1 0" }));
    EXPECT_FLOAT_EQ (fx.model.GetNoteStart (0), 0.6f);
    EXPECT_EQ (fx.model.GetGroupColour (0).getARGB(), 0xFF112233u);

    fx.rec.clear();
    // The key decides whether a group exists. The other display name and colour are discarded,
    // which the colour check below confirms.
    fx.model.AddGroup ("t1", "Other", juce::Colour (0xFF000000));
    EXPECT_TRUE (fx.rec.events.empty()) << "an existing key changes nothing";
    EXPECT_EQ (fx.model.GetGroupColour (0).getARGB(), 0xFF112233u);
}

TEST (PitchModel, NewGroupsFollowTheDefaultAlgorithm)
{
    struct Row { const char* set; const char* algo; const char* profile; float start; };
    // A default of "drums" gives a general group with threshold 0.6, not the 0.5 of drums. For
    // "grand piano" the threshold is the 0.6 belonging to the name, not the 0.65 of its settings
    // row.
    for (const auto& r : { Row { "drums", "general", "general", 0.6f }, Row { "guitar dist", "guitar dist", "guitar dist", 0.3f },
                           Row { "grand piano", "grand piano", "grand piano", 0.6f } })
    {
        Fixture fx;
        fx.model.SetAlgoName (r.set);
        fx.model.AddGroup ("t", "t", juce::Colours::red);
        EXPECT_EQ (fx.model.GetGroupString (0, IDs::PitchAlgoName), r.algo);
        EXPECT_EQ (fx.model.GetGroupString (0, IDs::Profile), r.profile);
        EXPECT_FLOAT_EQ (fx.model.GetNoteStart (0), r.start);
    }
}

TEST (PitchModel, ATrackKeyWithABarIsLoggedAndStillAdded)
{
    Fixture fx;
    // Has to exist before AddGroup is called, or the logged line would be missed.
    LogCapture log;
    fx.model.AddGroup ("a|b", "Disp", juce::Colours::red);
    EXPECT_EQ (fx.model.GetNumGroups(), 1);
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_EQ (log.lines[0], "Invalid track key in PitchModel::AddGroup: track='a|b', display='Disp'");
    // The lookup cuts "a|b" to "a", and no group has that name. A group with a bar in its key
    // exists but cannot be found by it.
    EXPECT_EQ (fx.model.IndexOfGroup ("a|b"), -1) << "only the text before the bar is compared";
}

TEST (PitchModel, IndexOfGroupFindsTheTrackOfALayerKey)
{
    Fixture fx;
    fx.model.AddGroup ("t1", "t1", juce::Colours::red);
    fx.model.AddGroup ("t2", "t2", juce::Colours::red);
    // A whole layer key is accepted: the text before the bar, "t2", is looked up. The comparison
    // respects case, so "T1" is not found.
    EXPECT_EQ (fx.model.IndexOfGroup ("t2|clip:spec"), 1);
    EXPECT_EQ (fx.model.IndexOfGroup ("t1"), 0);
    EXPECT_EQ (fx.model.IndexOfGroup (""), -1);
    EXPECT_EQ (fx.model.IndexOfGroup ("T1"), -1);
}

TEST (PitchModel, LayerKeysSplitIntoTrackLayerAndKnownKind)
{
    struct Row { const char* key; std::vector<std::string> parts; };
    // The first bar separates track and layer, and later bars belong to the layer. A suffix
    // becomes a third part when it is a known kind in lower case: "t|a:b:midi" gives "t", "a:b"
    // and "midi", while ":MIDI" and a bare colon stay in the layer name.
    const Row rows[] = {
        { "track", { "track" } },
        { "t|clip", { "t", "clip" } },
        { "t|a:b:midi", { "t", "a:b", "midi" } },
        { "t|a:b:MIDI", { "t", "a:b:MIDI" } },
        { "t|clip:spec", { "t", "clip", "spec" } },
        { "t|clip:onset", { "t", "clip", "onset" } },
        { "t|clip:pitch", { "t", "clip", "pitch" } },
        { "t|clip:", { "t", "clip:" } },
        { "t|x|y", { "t", "x|y" } },
    };
    for (const auto& r : rows)
    {
        const auto parts = PitchModel::SplitLayerKey (r.key);
        std::vector<std::string> got;
        for (auto& p : parts)
            got.push_back (p.toStdString());
        EXPECT_EQ (got, r.parts) << r.key;
    }

    struct Split { const char* key, *track, *layer; };
    // An empty side or a missing bar makes the key unusable, and then both parts come back empty,
    // even the one that had text.
    for (const auto& r : { Split { "|abc", "", "" }, Split { "abc|", "", "" }, Split { "abc", "", "" },
                           Split { "a|b", "a", "b" }, Split { "a|b|c", "a", "b|c" } })
    {
        // Preset to other text, so that outputs left untouched are not mistaken for outputs that
        // were cleared.
        juce::String t = "x", l = "y";
        PitchModel::SplitTrackKey (r.key, t, l);
        EXPECT_EQ (t, r.track) << r.key;
        EXPECT_EQ (l, r.layer) << r.key;
    }
    EXPECT_EQ (PitchModel::SanitizeKey ("a|b|c"), "abc");
    EXPECT_EQ (PitchModel::StripBars ("|x|"), "x");
}

TEST (PitchModel, GroupColoursOfMissingAndInvalidGroups)
{
    Fixture fx;
    // Two different fallbacks: an index without a group gives opaque red, while a group without a
    // colour entry gives FFF80EF0.
    EXPECT_EQ (fx.model.GetGroupColour (-1).getARGB(), 0xFFFF0000u);
    // Appended to the tree directly, past AddGroup, so the group exists without an entry in
    // groupColours.
    fx.tree.appendChild (juce::ValueTree (IDs::PitchGroup).setProperty (IDs::GroupName, "bare", nullptr), nullptr);
    EXPECT_EQ (fx.model.GetGroupColour (0).getARGB(), 0xFFF80EF0u);

    fx.model.SetGroupColour ("bare", juce::Colours::blue);
    EXPECT_TRUE (fx.rec.events.empty()) << "a key without an entry gets no colour";
    // Creates the entry by hand. From here on the same colour is still silent, and a different one
    // sends groupColoursChanged.
    fx.model.groupColours["bare"] = 0xFF000001;
    fx.model.SetGroupColour ("bare", juce::Colour (0xFF000001));
    EXPECT_TRUE (fx.rec.events.empty());
    fx.model.SetGroupColour ("bare", juce::Colour (0xFF000002));
    EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "groupColoursChanged" }));
}

TEST (PitchModel, RemoveAndRenameGroupNotifyWithTheGroupsNames)
{
    Fixture fx;
    auto& m = fx.model;
    m.AddGroup ("t1", "t1", juce::Colour (0xFF010203));
    m.AddGroup ("t2", "t2", juce::Colours::red);
    // Stored so that the rename has a layer entry to carry over to the new key.
    m.StoreResults ({ "c", "t1", 1, 0 }, results ({ note (1, 2) }), 1);
    fx.rec.clear();

    m.RenameGroup (0, "t2", "");
    EXPECT_TRUE (fx.rec.events.empty()) << "another group has that key";
    // The bar is taken out of the new name, giving "new"; left in, it would split the layer keys
    // of this track in the wrong place. The results move from "t1|c" to "new|c".
    m.RenameGroup (0, "n|ew", "");
    EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "groupRenamed t1 new" }));
    EXPECT_NE (m.GetLayerResults ("new|c"), nullptr);
    EXPECT_EQ (m.GetLayerResults ("t1|c"), nullptr);
    EXPECT_EQ (m.GetGroupColour (0).getARGB(), 0xFFF80EF0u) << "the colour stays under the previous key";
    // The key "new" is taken, so nothing is added and green is not stored either: the group keeps
    // showing the fallback colour.
    m.AddGroup ("new", "x", juce::Colours::green);
    EXPECT_EQ (m.GetGroupColour (0).getARGB(), 0xFFF80EF0u);

    fx.rec.clear();
    // A layer key is accepted here too, and its track part names the group to remove. An unknown
    // key sends nothing.
    m.RemoveGroup ("t2|clip");
    m.RemoveGroup ("unknown");
    EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "groupRemoved t2" }));
    EXPECT_EQ (m.GetNumGroups(), 1);
}

// Host text reaches the model as std::string keys (a renamed track, a clip's results): the model keeps and
// announces valid UTF-8, each malformed part one U+FFFD, from the call that takes it on.
TEST (PitchModel, MalformedTextIsMendedWhereTheModelTakesIt)
{
    // Each case holds a malformed text, a description, and the text expected after mending.
    const auto cases = testsupport::malformedHostTexts();
    const auto valid = testsupport::isValidUtf8;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture fx;
        auto& m = fx.model;
        m.AddGroup ("t", "t", juce::Colours::red);

        fx.rec.clear();
        m.RenameGroup (0, c.text, "");
        const auto name = m.GetGroupName (0).toStdString();
        EXPECT_TRUE (valid (name)) << name;
        EXPECT_EQ (name, c.mended);
        EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "groupRenamed t " + c.mended }));

        // Results of a clip whose name is the host's text, on that track.
        fx.rec.clear();
        // Clip and track are both given in malformed form. The track part has to be mended the
        // same way as in the rename, or the results would end up under a key that does not belong
        // to the renamed group.
        m.StoreResults ({ c.text, c.text, 1, 0 }, results ({ note (1, 2) }), 1);
        ASSERT_FALSE (fx.rec.events.empty());
        for (const auto& event : fx.rec.events)
            EXPECT_TRUE (valid (event)) << event;
        // Searching backwards from position 0 can match at the start alone, so this tests whether
        // the event begins with the mended key.
        EXPECT_EQ (fx.rec.events.back().rfind ("layerChanged " + c.mended + "|" + c.mended + " ", 0), 0u) << fx.rec.events.back();
    }
}

TEST (PitchModel, ClipboardHoldsCopiesOfTheGivenNotes)
{
    Fixture fx;
    NoteEvent a = note (1, 2), c = note (3, 4);
    a.extraBytes = { 7, 8 };
    fx.model.SetClipboard ({ &a, &c });
    // Changed after the clipboard was set: the clipboard must still hold the start time 1, so it
    // keeps copies instead of the given pointers.
    a.startTime = 9;
    ASSERT_EQ (fx.model.GetClipboard().size(), 2u);
    EXPECT_EQ (fx.model.GetClipboard()[0].startTime, 1.0f);
    EXPECT_EQ (fx.model.GetClipboard()[0].extraBytes, (std::vector<uint8_t> { 7, 8 }));
    fx.model.ClearClipboard();
    EXPECT_TRUE (fx.model.GetClipboard().empty());
}

//==============================================================================
TEST (PitchModelListener, ListenersAreCalledInOrderAndMayRemoveThemselves)
{
    juce::ValueTree tree (IDs::PitchViewer);
    PitchModel m (tree);
    std::vector<std::string> order;
    // Writes its name to a shared list when a group is added, which shows the order of the calls.
    // With remove set it takes itself off the model from inside the notification.
    struct Named : PitchModel::Listener
    {
        Named (std::string n, std::vector<std::string>& o, PitchModel& model, bool removeSelf)
            : name (std::move (n)), out (o), pm (model), remove (removeSelf) {}
        void groupAdded (const juce::String&, const juce::String&, juce::Colour, bool, bool, bool, const juce::String&,
                         const juce::String&, bool, bool, float, float, float, float) override
        {
            out.push_back (name);
            // Runs while the model is still going through its listeners. The listener after this
            // one must be neither skipped nor called twice.
            if (remove)
                pm.removeListener (this);
        }
        std::string name;
        std::vector<std::string>& out;
        PitchModel& pm;
        bool remove;
    };
    Named a ("a", order, m, false), b ("b", order, m, true), c ("c", order, m, false);
    m.addListener (&a);
    m.addListener (&b);
    m.addListener (&c);
    m.AddGroup ("t1", "t1", juce::Colours::red);
    m.AddGroup ("t2", "t2", juce::Colours::red);
    // The first group reaches all three, including c, which follows the listener that removed
    // itself. The second group reaches a and c.
    EXPECT_EQ (order, (std::vector<std::string> { "a", "b", "c", "a", "c" }));
    // Both were declared after the model and are destroyed before it, so they are taken off by
    // hand; b has already removed itself.
    m.removeListener (&a);
    m.removeListener (&c);
}

TEST (PitchModelListener, TheControllerNotificationsPassTheirArgumentsThrough)
{
    Fixture fx;
    // The model adds nothing to these calls: one event for each, in the order of the calls and
    // with the same arguments.
    fx.model.NotifyNotesImported ("t");
    fx.model.NotifyAnalysisStarted ("t", "AudioToMidi");
    fx.model.NotifyAnalysisStopped ("t", "Spectrogram");
    fx.model.BroadcastGroupColoursChanged();
    fx.model.BroadcastLayerRenamed ("t", "a", "b");
    EXPECT_EQ (fx.rec.events, (std::vector<std::string> { "notesImported t", "analysisStarted t AudioToMidi",
                                                           "analysisStopped t Spectrogram", "groupColoursChanged",
                                                           "layerRenamed t a b" }));
}

TEST (PitchModelListener, EveryNotificationHasAnEmptyDefaultWithItsArguments)
{
    // The 31 notifications in their order; a listener overrides only what it follows, so none is pure.
    static_assert (! std::is_abstract_v<PitchModel::Listener>);
    // Creating the base class itself shows that no notification has to be overridden.
    PitchModel::Listener none;
    PitchModel::Listener& l = none;
    // Needed just for its address, which profileChanged takes. The null layer and the empty texts
    // below show that the empty defaults do not look at their arguments.
    ModelSettings row;
    EXPECT_NO_THROW ({
        l.groupEvent ("x");
        l.groupAdded ("t", "d", juce::Colours::red, false, false, true, "general", "general", true, false, 1.0f, 0.0f, 1.0f, 0.0f);
        l.groupRemoved ("t");
        l.groupRenamed ("a", "b");
        l.groupsChanged();
        l.layerKeyChanged ("t", std::string ("a"), std::string ("b"));
        l.layerVisibilityChanged ("t", 2, true);
        l.layerAdded ("t", "c", 0.0, 1.0);
        l.layerRemoved ("t", "c");
        l.layerColourChanged ("t", "c", -1);
        l.layerMoved ("t", "c", 0.0, 1.0, 2.0);
        l.layerSourceRangeChanged ("t", "c", 0.0, 1.0, 2.0);
        l.layerRenamed ("t", std::string ("a"), std::string ("b"));
        l.layerChanged ("t|c", true, false);
        l.notesImported ("t");
        l.spectrogramChanged ("t|c", nullptr, true);
        l.pitchAlgorithmChanged ("t", "general");
        l.notesEditedChanged ("t", true);
        l.noteStartChanged ("t", "t|c");
        l.analysisParameterChanged ("t", 2, 1, 0.5f, {});
        l.globalParameterChanged (7, 1.0f, {});
        l.profileChanged ("t", &row);
        l.groupColoursChanged();
        l.playAudioChanged ("t", true);
        l.playMidiChanged ("t", true);
        l.midiVolumeChanged ("t", 1.0f);
        l.midiPanChanged ("t", 0.0f);
        l.audioVolumeChanged ("t", 1.0f);
        l.audioPanChanged ("t", 0.0f);
        l.analysisStarted ("t", "AudioToMidi");
        l.analysisStopped ("t", "Spectrogram");
    });
}
