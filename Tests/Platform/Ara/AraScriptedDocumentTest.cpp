/*
 * Plays one long host session against an ARA document and checks, step by step, the exact
 * notifications the plug-in side received and the model state they leave behind. The host creates,
 * edits and destroys the model objects; the controller and an attached listener write into one
 * log, so their relative order is visible. The steps build on one another: objects from the first
 * edit cycle serve the later ones, and the log is cleared between steps so that its expectations
 * cover one step at a time.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
/** The same notification as the controller and then a listener hear it. */
std::vector<std::string> both (std::initializer_list<std::string> notifications)
{
    // Interleaved per notification, not one hearer's list after the other's: { "a", "b" } gives
    // dc:a, listener:a, dc:b, listener:b. A listener told before the controller therefore breaks
    // the match.
    std::vector<std::string> result;

    for (const auto& n : notifications)
    {
        result.push_back ("dc:" + n);
        result.push_back ("listener:" + n);
    }

    return result;
}

std::vector<std::string> concat (std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> result;

    for (const auto& p : parts)
        result.insert (result.end(), p.begin(), p.end());

    return result;
}

using AraScriptedDocument = AraRecordingFixture;

// Two audio sources, three regions in two sequences, a musical context with tempo, bar and key content,
// two edit cycles, a content update, model updates, an archive round trip and rendering on another thread.
TEST_F (AraScriptedDocument, EveryNotificationArrivesInHostOrderWithTheControllerFirst)
{
    // The recorder has to be on the document before the first cycle opens, or
    // listener:willBeginEditing(doc) would be absent from the log.
    NotificationRecorder listener (log, *host);
    listener.attach (host->getDocument());

    ARAMusicalContext* song = nullptr;
    ARARegionSequence *vocals = nullptr, *guitar = nullptr;
    ARAAudioSource *vox = nullptr, *gtr = nullptr;
    ARAAudioModification *voxMod = nullptr, *gtrMod = nullptr;
    ARAPlaybackRegion *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;

    // Edit cycle 1: build the document.
    host->edit ([&]
                {
                    // Parents get the listener before their first child is made, since adding a
                    // child is announced to the parent's listeners: without the recorder on song,
                    // listener:didAddRegionSequenceToMusicalContext(Song,Vocals) would be missing.
                    song = host->createMusicalContext ({ "Song" });
                    listener.attach (song);
                    vocals = host->createRegionSequence ({ "Vocals", 0, song, Color { 1.0f, 0.0f, 0.0f } });
                    listener.attach (vocals);
                    guitar = host->createRegionSequence ({ "Guitar", 1, song });
                    listener.attach (guitar);

                    vox = host->createAudioSource ({ "Vox", "vox-src", 96000, 48000.0, 1 });
                    listener.attach (vox);
                    gtr = host->createAudioSource ({ "Gtr", "gtr-src", 48000, 48000.0, 2 });
                    listener.attach (gtr);
                    voxMod = host->createAudioModification (vox, { "VoxMod", "vox-mod" });
                    listener.attach (voxMod);
                    gtrMod = host->createAudioModification (gtr, { "GtrMod", "gtr-mod" });
                    listener.attach (gtrMod);

                    // The numbers are start and duration in the modification, then start and
                    // duration in playback: R3 plays the first 0.5 s of GtrMod from 2.0 s to 2.5
                    // s.
                    r1 = host->createPlaybackRegion (voxMod, { 0.0, 1.0, 0.0, 1.0, vocals, song, "R1" });
                    r2 = host->createPlaybackRegion (voxMod, { 1.0, 1.0, 4.0, 1.0, vocals, song, "R2" });
                    r3 = host->createPlaybackRegion (gtrMod, { 0.0, 0.5, 2.0, 0.5, guitar, song, "R3" });
                    listener.attach (r1);
                    listener.attach (r2);
                    listener.attach (r3);
                });

    // A new track is announced for the document first and its musical context second, a new region
    // for its modification first and its track second. The whole sequence is compared, so an
    // extra, missing or swapped entry fails.
    EXPECT_THAT (log.entries(),
                 ElementsAreArray (both ({ "willBeginEditing(doc)",
                                           "didAddMusicalContextToDocument(doc,Song)",
                                           "didAddRegionSequenceToDocument(doc,Vocals)",
                                           "didAddRegionSequenceToMusicalContext(Song,Vocals)",
                                           "didAddRegionSequenceToDocument(doc,Guitar)",
                                           "didAddRegionSequenceToMusicalContext(Song,Guitar)",
                                           "didAddAudioSourceToDocument(doc,Vox)",
                                           "didAddAudioSourceToDocument(doc,Gtr)",
                                           "didAddAudioModificationToAudioSource(Vox,VoxMod)",
                                           "didAddAudioModificationToAudioSource(Gtr,GtrMod)",
                                           "didAddPlaybackRegionToAudioModification(VoxMod,R1)",
                                           "didAddPlaybackRegionToRegionSequence(Vocals,R1)",
                                           "didAddPlaybackRegionToAudioModification(VoxMod,R2)",
                                           "didAddPlaybackRegionToRegionSequence(Vocals,R2)",
                                           "didAddPlaybackRegionToAudioModification(GtrMod,R3)",
                                           "didAddPlaybackRegionToRegionSequence(Guitar,R3)",
                                           "didEndEditing(doc)" })));
    EXPECT_THAT (host->getDocument()->getRegionSequences(), ElementsAre (vocals, guitar));
    EXPECT_THAT (vocals->getPlaybackRegions(), ElementsAre (r1, r2));
    EXPECT_THAT (voxMod->getPlaybackRegions(), ElementsAre (r1, r2));

    // Samples access outside a cycle, and the musical context's content.
    log.clear();
    // Access is switched outside an edit cycle, so no begin or end entries may surround these. vox
    // stays readable from here until the tear-down, which the sample reader further down depends
    // on.
    host->enableSamplesAccess (vox, true);
    host->enableSamplesAccess (gtr, true);
    host->setTempoEntries (song, { { 0.0, 0.0 }, { 2.0, 4.0 } });
    host->setBarSignatures (song, { { 3, 4, 0.0 } });
    // root counts fifths from C, so 2 is D (C, G, D), and intervals marks the semitones above the
    // root that belong to the scale: 0, 2, 3, 5, 7, 8, 10 is natural minor, hence the name Dm.
    ContentKeySignature dMinor;
    dMinor.root = 2;
    for (int i : { 0, 2, 3, 5, 7, 8, 10 })
        dMinor.intervals[i] = 1;
    host->setKeySignatures (song, { dMinor });
    // The flags name what did not change: signal is 1, note 2 and tuning 8, which makes the 11 in
    // the log. Timing and harmony are left out because tempo, bars and keys were just set. Those
    // setters log nothing; the single notification comes with this call.
    host->updateMusicalContextContent (song, kContentUpdateSignalScopeRemainsUnchanged
                                                 | kContentUpdateNoteScopeRemainsUnchanged
                                                 | kContentUpdateTuningScopeRemainsUnchanged);

    EXPECT_THAT (log.entries(), ElementsAreArray (both ({ "willEnableAudioSourceSamplesAccess(Vox,1)",
                                                          "didEnableAudioSourceSamplesAccess(Vox,1)",
                                                          "willEnableAudioSourceSamplesAccess(Gtr,1)",
                                                          "didEnableAudioSourceSamplesAccess(Gtr,1)",
                                                          "doUpdateMusicalContextContent(Song,11)" })));

    const auto tempo = TempoConverter::fromMusicalContext (song);
    const auto bars = BarSignaturesConverter::fromMusicalContext (song);
    // Two seconds hold four quarters, so quarter 6 extrapolates to 3.0 s. Time 1.6 s is quarter
    // 3.2, which with bars of three quarters lies in the second bar, index 1.
    EXPECT_DOUBLE_EQ (tempo.getTimeForQuarter (6.0), 3.0);
    EXPECT_EQ (bars.getBarIndexForQuarter (tempo.getQuarterForTime (1.6)), 1);
    HostKeySignatureReader keys (song);
    ASSERT_EQ (keys.getEventCount(), 1);
    EXPECT_EQ (getKeySignatureName (*keys.getDataForEvent (0)), "Dm");

    // Edit cycle 2: rename and recolour a track, move a region onto it, reorder the tracks, trim a region.
    log.clear();
    host->edit ([&]
                {
                    // The log goes on calling this track Guitar after the rename, while getName()
                    // returns Lead, so log expectations keep using the name given at creation.
                    host->updateRegionSequence (guitar, { "Lead", 1, song, Color { 0.0f, 0.0f, 1.0f } });
                    // Starting from the current spec leaves the other fields as they are. Changing
                    // the track nests a removal from Vocals and an addition to Guitar inside the
                    // property update; trimming r3 keeps its track and logs just the will and did
                    // pair.
                    auto moved = host->getSpec (r2);
                    moved.regionSequence = guitar;
                    host->updatePlaybackRegion (r2, moved);
                    host->reorderRegionSequences ({ guitar, vocals });
                    auto trimmed = host->getSpec (r3);
                    trimmed.durationInPlaybackTime = 0.25;
                    trimmed.durationInModificationTime = 0.25;
                    host->updatePlaybackRegion (r3, trimmed);
                });

    EXPECT_THAT (log.entries(),
                 ElementsAreArray (concat ({ both ({ "willBeginEditing(doc)",
                                                     "willUpdateRegionSequenceProperties(Guitar)",
                                                     "didUpdateRegionSequenceProperties(Guitar)",
                                                     "willUpdatePlaybackRegionProperties(R2)",
                                                     "willRemovePlaybackRegionFromRegionSequence(Vocals,R2)",
                                                     "didAddPlaybackRegionToRegionSequence(Guitar,R2)",
                                                     "didUpdatePlaybackRegionProperties(R2)",
                                                     // reorder: both tracks have index 0 after the first update
                                                     // (creation order holds); the second one changes the order
                                                     "willUpdateRegionSequenceProperties(Guitar)",
                                                     "didUpdateRegionSequenceProperties(Guitar)",
                                                     "willUpdateRegionSequenceProperties(Vocals)",
                                                     "didUpdateRegionSequenceProperties(Vocals)",
                                                     "didReorderRegionSequencesInDocument(doc)",
                                                     "willUpdatePlaybackRegionProperties(R3)",
                                                     "didUpdatePlaybackRegionProperties(R3)",
                                                     "didEndEditing(doc)" }) })));
    EXPECT_STREQ (guitar->getName(), "Lead");
    EXPECT_THAT (host->getDocument()->getRegionSequences(), ElementsAre (guitar, vocals));
    // The moved region joins behind the one already on the track. R3 now ends at 2.0 + 0.25 = 2.25
    // s.
    EXPECT_THAT (guitar->getPlaybackRegions(), ElementsAre (r3, r2));
    EXPECT_DOUBLE_EQ (r3->getEndInPlaybackTime(), 2.25);
    EXPECT_THAT (dc->editingSeenAtEnd, ElementsAre (false, false));

    // Content changes queued by the plug-in reach the host with the next model update.
    log.clear();
    // These flags mark unchanged scopes too: 29 lacks the value 2, so notes changed; 30 lacks the
    // value 1, so the signal changed; 31 has all five and reports no changed scope. The listener
    // hears all three at once, the controller logs none of them, and analysis progress does not
    // appear in the log.
    r1->notifyContentChanged (ARAContentUpdateScopes::fromFlags (29), true);
    voxMod->notifyContentChanged (ARAContentUpdateScopes::fromFlags (30), true);
    r1->notifyContentChanged (ARAContentUpdateScopes::fromFlags (31), true);
    vox->notifyAnalysisProgressStarted();
    vox->notifyAnalysisProgressCompleted();

    EXPECT_THAT (log.entries(), ElementsAre ("listener:didUpdatePlaybackRegionContent(R1,29)",
                                             "listener:didUpdateAudioModificationContent(VoxMod,30)",
                                             "listener:didUpdatePlaybackRegionContent(R1,31)"));
    // The two changes queued for r1 come out as one with flags 29, since 31 adds no changed scope,
    // and r1 stays ahead of voxMod. The size is asserted first because the next lines index into
    // the list.
    const auto delivered = host->notifyModelUpdates();
    ASSERT_EQ (delivered.size(), 2u);
    EXPECT_EQ (delivered[0].object, r1);
    EXPECT_EQ (delivered[0].flags, 29);
    EXPECT_EQ (delivered[1].object, voxMod);
    EXPECT_EQ (delivered[1].flags, 30);
    ASSERT_EQ (host->getDeliveredProgress().size(), 2u);
    EXPECT_THAT (log.matching ("ModelUpdates"), ElementsAreArray (both ({ "willNotifyModelUpdates(doc)",
                                                                         "didNotifyModelUpdates(doc)" })));

    // Archive round trip inside an edit cycle.
    dc->archiveText = "scripted";
    // archiveText is set before storing because it is the text that must come back as
    // restoredText. A failed store ends the test here, so its bytes are not restored.
    const auto stored = host->store();
    ASSERT_TRUE (stored.ok);
    EXPECT_THAT (host->getArchivingProgress(), ElementsAre (0.0f, 0.5f, 1.0f));
    host->edit ([&] { EXPECT_TRUE (host->restore (stored.bytes)); });
    EXPECT_EQ (dc->restoredText, "scripted");
    EXPECT_THAT (dc->restoredModifications, ElementsAre ("vox-mod->vox-mod", "gtr-mod->gtr-mod"));
    EXPECT_THAT (host->getUnarchivingProgress(), ElementsAre (0.0f, 0.5f, 1.0f));

    // Rendering: bind an instance, assign the regions and process blocks on another thread while a
    // worker reads the host's samples.
    log.clear();
    auto* instance = host->createInstance (kPlaybackRendererRole | kEditorRendererRole);
    // The playback renderer gets all three regions, the editor renderer one region and a whole
    // track. prepare() follows the assignments, and the log expects prepareToPlay as its last
    // entry.
    host->assignPlaybackRegions (instance->getPlaybackRenderer(), { r1, r2, r3 });
    host->assignEditorRegions (instance->getEditorRenderer(), { r1 }, { vocals });
    host->prepare (*instance, 48000.0, 128, 2);

    // The read covers 512 samples, as many as four blocks of 128, on a thread of its own so that
    // it can overlap the processing. The buffer must outlive the worker, and join() has to come
    // before the test looks at it, or the two threads would race.
    HostAudioReader reader (vox);
    std::vector<float> samples (512);
    float* channel[] = { samples.data() };
    std::thread worker ([&] { EXPECT_TRUE (reader.read (0, 512, channel)); });
    const auto output = host->processOnAudioThread (*instance, 4, 128, 2, { { 0, true } });
    worker.join();

    EXPECT_FLOAT_EQ (output.getSample (1, 127), 1.5f);
    // Four blocks start at 0, 128, 256 and 384, so the last position seen is 3 * 128. Sample 12
    // checks the content: a 440 Hz sine of amplitude 0.5 at 48000 Hz, about 0.319 there.
    EXPECT_EQ (instance->getPlaybackRenderer<RecordingPlaybackRenderer>()->lastTimeInSamples.load(), 3 * 128);
    EXPECT_EQ (host->getReadsOnAudioThread(), 0);
    EXPECT_NEAR (samples[12], 0.5f * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * 12.0 / 48000.0), 1e-6);
    EXPECT_THAT (log.entries(), ElementsAre ("renderer:willAddPlaybackRegion(R1)", "renderer:didAddPlaybackRegion(R1)",
                                             "renderer:willAddPlaybackRegion(R2)", "renderer:didAddPlaybackRegion(R2)",
                                             "renderer:willAddPlaybackRegion(R3)", "renderer:didAddPlaybackRegion(R3)",
                                             "editorRenderer:didAddPlaybackRegion(R1)",
                                             "editorRenderer:didAddRegionSequence(Vocals)",
                                             "renderer:prepareToPlay(48000,128,2)"));

    // Tear down: the host withdraws access and destroys everything in one cycle.
    log.clear();
    // The instance goes first, so its renderers are gone before r3 is destroyed. That must leave
    // no entry: the expected log starts with the samples access.
    host->destroyInstance (instance);
    host->enableSamplesAccess (vox, false);
    host->edit ([&]
                {
                    host->destroyPlaybackRegion (r3);
                    host->destroyRegionSequence (guitar);
                });

    // R3 leaves its track, then its modification, the reverse of how it was added, and only then
    // is its destruction announced.
    EXPECT_THAT (log.entries(),
                 ElementsAreArray (concat ({ both ({ "willEnableAudioSourceSamplesAccess(Vox,0)",
                                                     "didEnableAudioSourceSamplesAccess(Vox,0)",
                                                     "willBeginEditing(doc)" }),
                                             // the guitar track still holds R2 and stays
                                             both ({ "willRemovePlaybackRegionFromRegionSequence(Guitar,R3)",
                                                     "willRemovePlaybackRegionFromAudioModification(GtrMod,R3)",
                                                     "willDestroyPlaybackRegion(R3)",
                                                     "didEndEditing(doc)" }) })));
    EXPECT_THAT (guitar->getPlaybackRegions(), ElementsAre (r2));
}

} // namespace
