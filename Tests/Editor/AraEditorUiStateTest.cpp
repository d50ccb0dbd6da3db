/*
 * Checks how the editor's saved state describes the track being edited and finds it again after
 * the host has changed the document. The track tests build a small ARA document, write the keys
 * into a ui tree, change the tree or the document, then resolve and compare the result. Identity,
 * clip, order with label, name, host selection and first free track each get a case as the way to
 * an answer. An identity that matches nothing travels through the caller's pending string, which a
 * later save can write back. The range tests need no document: they parse "start|end" values and
 * restore the loop and the visible area.
 */
#include "Editor/AraEditorUiState.h"
#include "Editor/EditorUiState.h"
#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Core/PlayHeadState.h"
#include "Editor/ViewModel.h"

#include <gtest/gtest.h>

using namespace araglue;
namespace Keys = AraEditorUiState::Keys;

namespace
{
/** Three host tracks, each with one region of its own source: "Vocals" (order 0), "Drums" (1), "Bass" (2). */
struct DocumentFixture
{
    DocumentFixture()
    {
        // Host changes are made inside edit(), here and in rename(). The loop keeps sequences[i]
        // and regions[i] in step, so the tests can use one index for a track and its clip. Region
        // i starts at 2 * i: 0, 2 and 4, each 1 long, so no two clips share a position.
        doc.host->edit ([&] {
            int order = 0;
            for (const char* name : { "Vocals", "Drums", "Bass" })
            {
                auto* sequence = doc.host->createRegionSequence ({ std::string (name), order });
                auto* source = doc.host->createAudioSource ({ std::string (name), std::string ("src-") + name, 48000, 48000.0, 1 });
                auto* modification = doc.host->createAudioModification (source, { std::string (name), std::string ("mod-") + name });
                regions.push_back (doc.host->createPlaybackRegion (modification, { 0.0, 1.0, 2.0 * order, 1.0, sequence }));
                sequences.push_back (sequence);
                ++order;
            }
        });
    }

    void rename (ARARegionSequence* sequence, std::string name)
    {
        // Starts from the current spec so that only the name changes and the order stays as it
        // was.
        auto spec = doc.host->getSpec (sequence);
        spec.name = std::move (name);
        doc.host->edit ([&] { doc.host->updateRegionSequence (sequence, spec); });
    }

    /** The ui tree as the view writes it while editing the sequence (the editing track name first). */
    juce::ValueTree savedWhileEditing (ARARegionSequence* sequence)
    {
        juce::ValueTree ui ("ui");
        ui.setProperty (EditorUiState::editingTrack, corvel::ara::getUniqueTrackName (sequence), nullptr);
        // The empty last argument means that no identity is pending, so the sequence's own one is
        // written.
        AraEditorUiState::saveTrackKeys (ui, *doc.dc, sequence, {});
        return ui;
    }

    // Takes the host's sequences at the time of the call, so a rename made after saving is seen.
    // The caller's pending string is passed by reference and can be changed. By default there is
    // no host selection and no check for tracks edited elsewhere.
    juce::String resolve (const juce::ValueTree& ui, juce::String& pending, const ARAViewSelection* selection = nullptr,
                          std::function<bool (const juce::String&)> elsewhere = {})
    {
        AraEditorUiState::TrackContext context { doc.host->getDocument()->getRegionSequences(), selection, std::move (elsewhere) };
        return AraEditorUiState::resolveEditingTrackName (ui, *doc.dc, context, pending);
    }

    aratest::CorvelAraDocument doc;
    std::vector<ARARegionSequence*> sequences;
    std::vector<ARAPlaybackRegion*> regions;
};

juce::String identityOf (ARARegionSequence* s) { return dynamic_cast<CorvelAraRegionSequence*> (s)->identity; }
} // namespace

TEST (AraEditorUiState, SavedRangesReadTwoNumbersAndNeverEndBeforeTheyStart)
{
    struct Case { juce::var value; juce::Range<double> expected; };
    // In "4|1" the end is raised to the start, giving an empty range at 4 and not one from 1 to 4.
    // A single "2" serves as both ends. "1e999" is too large for a double, and it discards the
    // whole pair although the 5 is valid.
    const Case cases[] {
        { "1.5|4", { 1.5, 4.0 } }, { "4|1", { 4.0, 4.0 } }, { "2", { 2.0, 2.0 } }, { "", {} },
        { juce::var(), {} }, { "a|b", {} }, { "-3|5", { -3.0, 5.0 } }, { "1e999|5", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (EditorUiState::parseRangeValue (c.value), c.expected) << c.value.toString();
}

TEST (AraEditorUiState, SavingDescribesTheEditingTrackAndItsNamesakes)
{
    DocumentFixture f;
    auto ui = f.savedWhileEditing (f.sequences[1]);
    // The clip is stored by its positional identity, which the reopening test later uses when the
    // track identity no longer matches.
    EXPECT_EQ (ui[Keys::editingRegionID].toString(), f.doc.dc->getPositionalClipIdentity (f.regions[1]));
    EXPECT_EQ (ui[Keys::editingTrackIdentity].toString(), identityOf (f.sequences[1]));
    EXPECT_EQ (ui[Keys::editingTrackIdentity].toString().length(), 32);
    EXPECT_EQ (ui[Keys::editingTrackLabel].toString(), "Drums");
    EXPECT_EQ ((int) ui[Keys::editingTrackOrder], 1);
    EXPECT_FALSE ((bool) ui[Keys::editingTrackDuplicate]);

    // The two flags differ in how names are compared: "drums" clashes with "Drums" only when case
    // is ignored, "Drums" clashes both ways, and "Drum" shows that a shared beginning is not
    // enough.
    struct Case { const char* otherName; bool duplicate, exact; };
    const Case cases[] { { "drums", true, false }, { "Drums", true, true }, { "Drum", false, false } };
    for (const auto& c : cases)
    {
        f.rename (f.sequences[2], c.otherName);
        // The flags are worked out while saving, so the tree has to be written again after each
        // rename.
        ui = f.savedWhileEditing (f.sequences[1]);
        EXPECT_EQ ((bool) ui[Keys::editingTrackDuplicate], c.duplicate) << c.otherName;
        EXPECT_EQ ((bool) ui[Keys::editingTrackExactDuplicate], c.exact) << c.otherName;
    }

    // No editing track.
    AraEditorUiState::saveTrackKeys (ui, *f.doc.dc, nullptr, {});
    // The tree still holds the keys of "Drums" from the last pass of the loop. A null sequence
    // must therefore overwrite them, not skip them: the order goes from 1 to -1 and the texts
    // become empty.
    EXPECT_EQ (ui[Keys::editingRegionID].toString(), "");
    EXPECT_EQ (ui[Keys::editingTrackIdentity].toString(), "");
    EXPECT_EQ (ui[Keys::editingTrackLabel].toString(), "");
    EXPECT_EQ ((int) ui[Keys::editingTrackOrder], -1);
    EXPECT_FALSE ((bool) ui[Keys::editingTrackDuplicate]);
    EXPECT_FALSE ((bool) ui[Keys::editingTrackExactDuplicate]);

    // A pending identity keeps the one the project was opened with.
    ui.setProperty (Keys::editingTrackIdentity, "0123456789abcdef0123456789abcdef", nullptr);
    // The saved sequence has an identity of its own, but the pending one takes precedence.
    // Otherwise saving before the awaited track turns up would lose the link to it.
    AraEditorUiState::saveTrackKeys (ui, *f.doc.dc, f.sequences[0], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (ui[Keys::editingTrackIdentity].toString(), "0123456789abcdef0123456789abcdef");
}

TEST (AraEditorUiState, AReopenedProjectFindsItsEditingTrackAfterTheHostChangedIt)
{
    struct Case
    {
        const char* label;
        // Runs between saving and resolving. Both arguments are references, so a case can alter
        // the document, edit single keys or replace the whole tree.
        std::function<void (DocumentFixture&, juce::ValueTree&)> change;
        juce::String expected;
    };
    const Case cases[] {
        { "renamed track, found by identity", [] (DocumentFixture& f, juce::ValueTree&) { f.rename (f.sequences[1], "Kit"); }, "Kit" },
        { "identity gone, found through its clip",
          [] (DocumentFixture&, juce::ValueTree& ui) {
              // An identity of the usual 32 characters that no track has, together with a name no
              // track has, leaves the saved clip to lead to "Drums".
              ui.setProperty (Keys::editingTrackIdentity, "ffffffffffffffffffffffffffffffff", nullptr);
              ui.setProperty (EditorUiState::editingTrack, "Gone", nullptr);
          },
          "Drums" },
        { "no clip saved, found by order and exact label",
          [] (DocumentFixture&, juce::ValueTree& ui) {
              // With identity, clip and name all useless, the tree still holds order 1 and label
              // "Drums", which together point to the second track.
              ui.removeProperty (Keys::editingTrackIdentity, nullptr);
              ui.removeProperty (Keys::editingRegionID, nullptr);
              ui.setProperty (EditorUiState::editingTrack, "Gone", nullptr);
          },
          "Drums" },
        { "saved name differs only in case",
          [] (DocumentFixture&, juce::ValueTree& ui) {
              // The new tree carries nothing but the name. The bar is dropped and case is ignored,
              // so "DR|UMS" matches "Drums".
              ui = juce::ValueTree ("ui");
              ui.setProperty (EditorUiState::editingTrack, "DR|UMS", nullptr);
          },
          "Drums" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case gets its own document, since a rename would otherwise carry over into the next
        // one.
        DocumentFixture f;
        auto ui = f.savedWhileEditing (f.sequences[1]);
        c.change (f, ui);
        juce::String pending;
        EXPECT_EQ (f.resolve (ui, pending), c.expected);
    }
}

TEST (AraEditorUiState, WithoutASavedTrackTheHostSelectionThenTheFirstFreeTrackIsEdited)
{
    DocumentFixture f;
    juce::ValueTree ui ("ui");
    ARAViewSelection selection ({}, { f.sequences[2] }, nullptr);
    juce::String pending;

    EXPECT_EQ (f.resolve (ui, pending, &selection), "Bass");
    // The predicate reports "Bass" as edited elsewhere, so the selected track is passed over and
    // the first track not taken, "Vocals", is used.
    EXPECT_EQ (f.resolve (ui, pending, &selection, [] (const juce::String& t) { return t == "Bass"; }), "Vocals");
    EXPECT_EQ (f.resolve (ui, pending), "Vocals");

    aratest::CorvelAraDocument empty;
    // A context left at its defaults, with a document that has no tracks, must give an empty name.
    AraEditorUiState::TrackContext none;
    EXPECT_EQ (AraEditorUiState::resolveEditingTrackName (ui, *empty.dc, none, pending), "");
}

TEST (AraEditorUiState, AnIdentityTheDocumentDoesNotHoldYetStaysPending)
{
    DocumentFixture f;
    auto ui = f.savedWhileEditing (f.sequences[0]);
    // Only the identity is replaced. The other keys still describe "Vocals", yet the unmatched
    // identity has to be reported in pending.
    ui.setProperty (Keys::editingTrackIdentity, "00112233445566778899aabbccddeeff", nullptr);
    juce::String pending;
    f.resolve (ui, pending);
    EXPECT_EQ (pending, "00112233445566778899aabbccddeeff");

    ui = f.savedWhileEditing (f.sequences[0]);
    // pending still holds the identity from the first call, so this also shows that a successful
    // match clears it.
    f.resolve (ui, pending);
    EXPECT_EQ (pending, "");
}

TEST (AraEditorUiState, LabelsSharedOnlyIgnoringCaseStillFindTheClipOfTheExactlyNamedTrack)
{
    DocumentFixture f;
    f.rename (f.sequences[2], "drums");
    auto ui = f.savedWhileEditing (f.sequences[1]);
    ASSERT_TRUE ((bool) ui[Keys::editingTrackDuplicate]);
    ASSERT_FALSE ((bool) ui[Keys::editingTrackExactDuplicate]);

    // The name alone is ambiguous once case is ignored. The saved clip and the exact spelling must
    // lead to sequences[1], not to the track renamed "drums".
    auto* region = AraEditorUiState::resolveSavedEditingTrack (ui, *f.doc.dc, "Drums", ui[Keys::editingRegionID].toString());
    ASSERT_NE (region, nullptr);
    EXPECT_EQ (region->getRegionSequence(), f.sequences[1]);
}

TEST (AraEditorUiState, LoopAndViewRangesComeBackOrFallBackToTheirDefaults)
{
    struct Case
    {
        const char* label;
        std::optional<juce::String> loop, visTime, visNote;
        std::optional<ContentTimeRange> hostRange;
        juce::Range<float> expectedLoop;
        juce::Range<double> expectedTime, expectedNotes;
    };
    // A loop of "2|2" is empty, so the host range is used: start 3 plus duration 2 gives 3 to 5.
    // "6|1" collapses to 6 to 6, and with no host range the default 0 to 4 applies. A visible time
    // only 0.5 long is rejected in favour of 0 to 10, while 5 to 6.5 is kept.
    const Case cases[] {
        { "all saved", juce::String ("1|3"), juce::String ("2|14"), juce::String ("40|80"), std::nullopt, { 1.0f, 3.0f }, { 2.0, 14.0 }, { 40.0, 80.0 } },
        { "nothing saved", std::nullopt, std::nullopt, std::nullopt, std::nullopt, { 0.0f, 4.0f }, { 0.0, 10.0 }, { 0.0, 783.0 } },
        { "empty loop takes the host range", juce::String ("2|2"), juce::String ("0|0.5"), std::nullopt, ContentTimeRange { 3.0, 2.0 },
          { 3.0f, 5.0f }, { 0.0, 10.0 }, { 0.0, 783.0 } },
        { "reversed loop ends at its start", juce::String ("6|1"), juce::String ("5|6.5"), juce::String ("x"), std::nullopt,
          { 0.0f, 4.0f }, { 5.0, 6.5 }, { 0.0, 783.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::ValueTree ui ("ui");
        // A missing value leaves the property out altogether, which is not the same as saving a
        // text that can't be read, such as the "x" for the notes.
        if (c.loop) ui.setProperty (EditorUiState::loopRange, *c.loop, nullptr);
        if (c.visTime) ui.setProperty (EditorUiState::visTime, *c.visTime, nullptr);
        if (c.visNote) ui.setProperty (EditorUiState::visNote, *c.visNote, nullptr);
        ARAViewSelection selection ({}, {}, c.hostRange ? &*c.hostRange : nullptr);

        PlayHeadState playHead;
        ViewModel viewModel;
        // The results come back by three routes: the loop goes into the play head, the visible
        // time into the view model, and the note range is the return value.
        const auto notes = AraEditorUiState::restoreRanges (ui, playHead, viewModel, &selection);
        EXPECT_EQ (playHead.loopRange(), c.expectedLoop);
        EXPECT_DOUBLE_EQ (viewModel.getVisibleStart(), c.expectedTime.getStart());
        EXPECT_DOUBLE_EQ (viewModel.getVisibleEnd(), c.expectedTime.getEnd());
        EXPECT_EQ (notes, c.expectedNotes);
    }
}
