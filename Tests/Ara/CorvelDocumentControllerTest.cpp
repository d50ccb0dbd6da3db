/*
 * Checks the plug-in's ARA factory, its document controller and the task lists of its analysis.
 * Host edits go in through the test host, and the tests look at what the controller makes of them:
 * groups and layers in the pitch model, change flags told to the host, playback work started on
 * audio sources, and analysis queued again. Changes for the host are queued until
 * notifyModelUpdates, and colour changes are posted to the message thread, so a test has to flush
 * the one or dispatch the other before it looks. Rendering may read the document only outside edit
 * cycles and changes of samples access.
 */
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Support/LogCapture.h"
#include "Support/MessagePump.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace aratest;
using namespace corvel::ara;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
/** Records which playback work on audio sources the controller started, in order ("stage:src"). */
struct RecordingSteps : SourcePlaybackSteps
{
    explicit RecordingSteps (const AraTestHost& h) : host (h) {}

    // The hook runs while the controller is still inside the access change, which lets a test look
    // at the document lock at that moment.
    void openHostAudioReaders (ARAAudioSource* s) override { record ("open", s); if (onOpen) onOpen(); }
    void releaseHostAudioReaders (ARAAudioSource* s) override { record ("release", s); }
    void stagePlaybackCache (ARAAudioSource* s) override { record ("stage", s); }
    void startPlaybackPreparation (ARAAudioSource* s) override { record ("prepare", s); }
    void invalidatePlaybackCache (ARAAudioSource* s) override { record ("invalidate", s); }
    void cancelPreparationAndClearCache (ARAAudioSource* s) override { record ("clear", s); }

    void record (const char* what, ARAAudioSource* s) { calls.push_back (std::string (what) + ":" + host.labelOf (s)); }

    const AraTestHost& host;
    std::vector<std::string> calls;
    std::function<void()> onOpen;
};

/** Marks a queued task: a task made again for the same request has an algorithm of its own. */
struct MarkedAlgorithm final : CorvelProcessingAlgorithm
{
    // The name is a function-local static because the method returns a reference, which must stay
    // valid after the call.
    const std::string& getName() const override { static const std::string n ("marked"); return n; }
    const std::string& getIdentifier() const override { return getName(); }
    bool loadModel (std::string) override { return true; }
    void requestCancel() override {}
    // The tests look only at the type of a queued algorithm, so this has no result to give.
    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks&, juce::int64, juce::int64, double, int,
                                                           const ModelSettings*, bool) noexcept override
    {
        return {};
    }
};

std::vector<std::string> describe (const AraTestHost& host, const std::vector<DeliveredContentChange>& changes)
{
    std::vector<std::string> texts;

    for (const auto& c : changes)
        texts.push_back (host.labelOf (c.object) + "=" + std::to_string (c.flags));

    // Sorted, so that expectations do not depend on the order in which the host receives the
    // changes.
    std::sort (texts.begin(), texts.end());
    return texts;
}

std::shared_ptr<AAudioToPitch::OutputResults> resultsWithNotes()
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    // The list is present but holds no notes. That is enough for a clip to count as having note
    // content, which depends on the list and not on its length.
    results->notes = std::make_shared<NoteEventList>();
    return results;
}

//==============================================================================
TEST (CorvelAraFactory, EveryRequestGivesTheSameRecordWithTheDeclaredAnswers)
{
    const auto* record = createARAFactory();
    ASSERT_NE (record, nullptr);
    // The same address is expected, not just equal content, so a host may keep the pointer and
    // compare it.
    EXPECT_EQ (createARAFactory(), record);

    EXPECT_EQ (record->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (record->highestSupportedApiGeneration, 5);
    EXPECT_STREQ (record->factoryID, "com.Halvorix.Corvel.factory.1.0.3");
    EXPECT_STREQ (record->plugInName, "Corvel");
    EXPECT_STREQ (record->manufacturerName, "Halvorix");
    EXPECT_STREQ (record->version, "1.3.00");
    EXPECT_STREQ (record->documentArchiveID, "com.Halvorix.Corvel.aradocumentarchive.1.0.3");

    // The count is asserted first, because the next statement reads three entries from the plain
    // array.
    ASSERT_EQ (record->compatibleDocumentArchiveIDsCount, 3);
    const std::vector<std::string> compatible (record->compatibleDocumentArchiveIDs, record->compatibleDocumentArchiveIDs + 3);
    EXPECT_THAT (compatible, ElementsAre ("com.Halvorix.Corvel.aradocumentarchive.1.0.0",
                                          "com.Halvorix.Corvel.aradocumentarchive.1.0.1",
                                          "com.Halvorix.Corvel.aradocumentarchive.1.0.2"));

    ASSERT_EQ (record->analyzeableContentTypesCount, 1);
    EXPECT_EQ (record->analyzeableContentTypes[0], kContentTypeNotes);
    EXPECT_EQ (record->supportedPlaybackTransformationFlags, 0);
    EXPECT_FALSE (record->supportsStoringAudioFileChunks);
}

TEST (CorvelAraFactory, ControllersAreMadeAndDestroyedThroughTheRecordWithTheirOwnModelObjects)
{
    CorvelAraDocument doc;
    ASSERT_NE (doc.dc, nullptr);

    ARARegionSequence *a = nullptr, *b = nullptr;
    ARAAudioSource* source = nullptr;
    ARAAudioModification* modification = nullptr;

    doc.host->edit ([&]
                    {
                        a = doc.host->createRegionSequence ({ "A" });
                        b = doc.host->createRegionSequence ({ "B", 1 });
                        source = doc.host->createAudioSource ({ "s", "s" });
                        modification = doc.host->createAudioModification (source);
                    });

    auto* first = dynamic_cast<CorvelAraRegionSequence*> (a);
    auto* second = dynamic_cast<CorvelAraRegionSequence*> (b);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (dynamic_cast<CorvelAraAudioSource*> (source), nullptr);
    EXPECT_NE (dynamic_cast<CorvelAraAudioModification*> (modification), nullptr);

    for (auto* s : { first, second })
    {
        // An identity is 32 lowercase hexadecimal digits, the form that the archives store after
        // "ara-track:".
        EXPECT_EQ (s->identity.length(), 32);
        EXPECT_TRUE (s->identity.containsOnly ("0123456789abcdef")) << s->identity;
    }
    // Two tracks made in the same edit cycle still get different identities.
    EXPECT_NE (first->identity, second->identity);

    // The capture has to start before the controller goes, since the line is logged during its
    // teardown.
    testsupport::LogCapture log;
    doc.host->destroyDocumentController();
    EXPECT_TRUE (log.lines.contains ("Ara DocController closing"));
}

//==============================================================================
/** Two tracks: "Bass" with clips b1 (modification modA) and b2 (modB), "Keys" with k1 (modC). */
struct TwoTrackDocument : CorvelAraDocument
{
    TwoTrackDocument()
    {
        host->edit ([&]
                    {
                        bass = host->createRegionSequence ({ "Bass", 0 });
                        keys = host->createRegionSequence ({ "Keys", 1 });

                        for (auto name : { "A", "B", "C" })
                        {
                            auto* source = host->createAudioSource ({ std::string ("src") + name, std::string ("src") + name, 480000 });
                            sources.push_back (source);
                            modifications.push_back (host->createAudioModification (source, { std::string ("mod") + name, std::string ("mod") + name }));
                        }

                        // A clip's numbers are start and length in the modification, then start
                        // and length on the timeline: b2 plays 0-2 s of modB at 4-6 s.
                        b1 = host->createPlaybackRegion (modifications[0], { 0.0, 2.0, 0.0, 2.0, bass, nullptr, "b1" });
                        b2 = host->createPlaybackRegion (modifications[1], { 0.0, 2.0, 4.0, 2.0, bass, nullptr, "b2" });
                        k1 = host->createPlaybackRegion (modifications[2], { 0.0, 2.0, 1.0, 2.0, keys, nullptr, "k1" });
                    });
        // Building the document queues changes of its own. They are delivered here, so that a test
        // sees only what it causes itself.
        host->notifyModelUpdates();
    }

    int bassIndex() const { return dc->pitchModel.IndexOfGroup ("Bass"); }

    ARARegionSequence *bass = nullptr, *keys = nullptr;
    std::vector<ARAAudioSource*> sources;
    std::vector<ARAAudioModification*> modifications;
    ARAPlaybackRegion *b1 = nullptr, *b2 = nullptr, *k1 = nullptr;
};

TEST (CorvelDocumentController, ContentChangesReachTheHostWithTheFlagsOfWhatChanged)
{
    struct FlagCase
    {
        const char* what;
        std::function<void (TwoTrackDocument&)> change;
        std::vector<std::string> delivered;
    };

    // The flags tell what stays unchanged, so a change clears a bit: 31 has all five set, a change
    // of sound clears 1 and gives 30, a change of notes clears 2 and gives 29. Each changed clip
    // is told together with its modification.
    const FlagCase cases[] = {
        { "hiding a track's notes changes nothing audible",
          [] (TwoTrackDocument& d) { d.dc->pitchModel.SetLayerVisible (d.bassIndex(), 1, false); },
          { "b1=31", "b2=31", "modA=31", "modB=31" } },
        { "a MIDI volume change changes the sound",
          [] (TwoTrackDocument& d) { d.dc->pitchModel.SetMidiVol (d.bassIndex(), 0.5f); },
          { "b1=30", "b2=30", "modA=30", "modB=30" } },
        { "switching the audio off changes the sound",
          [] (TwoTrackDocument& d) { d.dc->pitchModel.SetPlayAudio (d.bassIndex(), false); },
          { "b1=30", "b2=30", "modA=30", "modB=30" } },
        { "an audio pan change changes the sound",
          [] (TwoTrackDocument& d) { d.dc->pitchModel.SetAudioPlayPan (d.bassIndex(), -0.5f); },
          { "b1=30", "b2=30", "modA=30", "modB=30" } },
        { "edited notes of one layer change that clip's notes",
          [] (TwoTrackDocument& d) { d.dc->notifyLayerContentChanged (juce::String ("Bass|") + d.dc->getPositionalClipIdentity (d.b2)); },
          { "b2=29", "modB=29" } },
        { "the track name is matched ignoring case",
          [] (TwoTrackDocument& d) { d.dc->notifyTrackContentChanged ("KEYS", true); },
          { "k1=30", "modC=30" } },
        { "an unknown layer key changes nothing",
          [] (TwoTrackDocument& d) { d.dc->notifyLayerContentChanged ("Bass|nowhere~1.00"); }, {} },
        { "changes inside an edit cycle are not told",
          [] (TwoTrackDocument& d) { d.host->edit ([&] { d.dc->pitchModel.SetMidiVol (d.bassIndex(), 0.25f); }); }, {} },
        { "queued changes of one clip combine",
          [] (TwoTrackDocument& d)
          {
              // Two changes of one clip before a single delivery: notes (29) and sound (30)
              // combine bitwise to 29 & 30 = 28, told once.
              d.dc->notifyLayerContentChanged (juce::String ("Keys|") + d.dc->getPositionalClipIdentity (d.k1));
              d.dc->notifyTrackContentChanged ("Keys", true);
          },
          { "k1=28", "modC=28" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a document of its own, so no queued change or altered setting carries
        // over.
        TwoTrackDocument doc;
        c.change (doc);
        EXPECT_THAT (describe (*doc.host, doc.host->notifyModelUpdates()), ElementsAreArray (c.delivered));
    }
}

TEST (CorvelDocumentController, HostContentUpdatesInvalidateOnlyWhatChanged)
{
    struct UpdateCase
    {
        const char* what;
        // What the host says has stayed the same, not what has changed.
        int32 flags;
        bool insideEditCycle;
        std::vector<std::string> calls;
        bool analysisQueuedAgain;
        std::vector<std::string> log;
    };

    // Clearing one bit of "nothing changed" makes a change of exactly that kind. New notes only
    // queue the analysis again; new samples also drop the playback cache, then stage and prepare
    // it anew, in that order. Inside an edit cycle only the dropping happens at once, as the rest
    // waits for the end of the cycle.
    const UpdateCase cases[] = {
        { "nothing changed", kContentUpdateNothingChanged, false, {}, false, {} },
        { "samples and notes unchanged", kContentUpdateSignalScopeRemainsUnchanged | kContentUpdateNoteScopeRemainsUnchanged,
          false, {}, false, {} },
        { "notes changed", kContentUpdateNothingChanged & ~kContentUpdateNoteScopeRemainsUnchanged, false, {}, true,
          { "Host updated audio source content (samples: no, notes: yes) - invalidating analysis" } },
        { "samples changed", kContentUpdateNothingChanged & ~kContentUpdateSignalScopeRemainsUnchanged, false,
          { "invalidate:srcA", "stage:srcA", "prepare:srcA" }, true,
          { "Host updated audio source content (samples: yes, notes: no) - invalidating analysis" } },
        { "samples changed during an edit", kContentUpdateNothingChanged & ~kContentUpdateSignalScopeRemainsUnchanged, true,
          { "invalidate:srcA" }, true,
          { "Host updated audio source content (samples: yes, notes: no) - invalidating analysis" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TwoTrackDocument doc;

        // A transcription of the clip waits for samples access; the task queued for it is marked.
        doc.dc->editors.push_back (nullptr);
        // The task stays queued because no samples access has been enabled, which leaves it there
        // to be marked and looked at.
        doc.dc->requestAudioToMidiForClip ("Bass", doc.dc->getRegisteredClipIdentity (doc.b1));
        // Tells a surviving task from one made again: the marker sits in the task's algorithm, so
        // a new task does not have it. The lists are read under their lock.
        const auto queuedTasks = [&]
        {
            return doc.dc->getAnalysis().getTaskLists().access ([] (AraAnalysisScheduler::TaskLists::Lists& lists)
            {
                std::vector<std::string> tasks;
                for (auto& task : lists.queuedAudioToMidiTasks)
                    tasks.push_back (dynamic_cast<MarkedAlgorithm*> (task->algorithm.get()) != nullptr ? "marked" : "new");
                return tasks;
            });
        };
        doc.dc->getAnalysis().getTaskLists().access ([] (AraAnalysisScheduler::TaskLists::Lists& lists)
                                                     {
                                                         for (auto& task : lists.queuedAudioToMidiTasks)
                                                             task->algorithm = std::make_unique<MarkedAlgorithm>();
                                                     });
        // Exactly one task has to be queued and marked, or the later comparison would prove
        // nothing.
        ASSERT_EQ (queuedTasks(), std::vector<std::string> { "marked" });

        // Installed only now, so that work started while the document was built is not recorded.
        RecordingSteps steps (*doc.host);
        doc.dc->setPlaybackSteps (&steps);
        testsupport::LogCapture log;

        if (c.insideEditCycle)
            doc.host->beginEditing();

        doc.host->updateAudioSourceContent (doc.sources[0], c.flags);

        if (c.insideEditCycle)
        {
            steps.calls.resize (std::min (steps.calls.size(), c.calls.size()));
            // Taken out before the cycle ends, since staging and preparation start there and are
            // not what this case is about.
            doc.dc->setPlaybackSteps (nullptr);
            doc.host->endEditing();
        }

        EXPECT_THAT (steps.calls, ElementsAreArray (c.calls));
        EXPECT_EQ (queuedTasks(), std::vector<std::string> { c.analysisQueuedAgain ? "new" : "marked" });
        // The log is compared as a whole, so an update that changes nothing also has to stay
        // silent.
        EXPECT_THAT (std::vector<juce::String> (log.lines.begin(), log.lines.end()),
                     ElementsAreArray (std::vector<juce::String> (c.log.begin(), c.log.end())));
        // The recorder is a local of this round and goes before the document does, so the
        // controller must not keep a pointer to it.
        doc.dc->setPlaybackSteps (nullptr);
        // The null entry was added for this round only and must not be there when the controller
        // is torn down.
        doc.dc->editors.clear();
    }
}

TEST (CorvelDocumentController, NoteContentIsOfferedOnlyOnceTheClipHasNotes)
{
    TwoTrackDocument doc;
    auto* hostDc = doc.host->getDocumentController();

    EXPECT_FALSE (hostDc->isPlaybackRegionContentAvailable (doc.b1, kContentTypeNotes));
    // A clip without notes is graded as initial and is not refused.
    EXPECT_EQ (hostDc->getPlaybackRegionContentGrade (doc.b1, kContentTypeNotes), kContentGradeInitial);

    // The false says that the notes do not come from an archive, so they are placed on the clip at
    // once.
    doc.dc->importClipNotes (doc.dc->getPositionalClipIdentity (doc.b1).toStdString(), "Bass", resultsWithNotes(), false, {});

    EXPECT_TRUE (hostDc->isPlaybackRegionContentAvailable (doc.b1, kContentTypeNotes));
    EXPECT_EQ (hostDc->getPlaybackRegionContentGrade (doc.b1, kContentTypeNotes), kContentGradeDetected);
    EXPECT_FALSE (hostDc->isPlaybackRegionContentAvailable (doc.b1, kContentTypeTempoEntries));
    EXPECT_FALSE (hostDc->isPlaybackRegionContentAvailable (doc.b2, kContentTypeNotes)) << "only the clip with notes";
    // Notes belong to clips. The audio source offers none even when one of its clips has some, and
    // its analysis stays reported as incomplete.
    EXPECT_FALSE (hostDc->isAudioSourceContentAvailable (doc.sources[0], kContentTypeNotes));
    EXPECT_TRUE (hostDc->isAudioSourceContentAnalysisIncomplete (doc.sources[0], kContentTypeNotes));

    // With true the notes count as archive content and are only kept as pending. The clip named
    // here does not exist, which does not matter yet, and the bar is taken out of the track name
    // because it separates track and clip in a layer key.
    doc.dc->importClipNotes ("x~1.00", "Ba|ss", resultsWithNotes(), true, {});
    ASSERT_EQ (doc.dc->getArchiveRestore().getPendingClipNotes().size(), 1u) << "archive notes wait for the restore";
    EXPECT_EQ (doc.dc->getArchiveRestore().getPendingClipNotes()[0].trackName, "Bass");
    EXPECT_EQ (doc.dc->getArchiveRestore().getPendingClipNotes()[0].trackKey, "Bass");
}

//==============================================================================
/** Records layer additions and removals as the pitch model broadcasts them. */
struct LayerRecorder : PitchModel::Listener
{
    std::vector<std::string> added, removed;
    void layerRemoved (const juce::String& track, const juce::String& clip) override
    {
        removed.push_back ((track + "|" + clip).toStdString());
    }
    void layerAdded (const juce::String& track, const juce::String& clip, double start, double end) override
    {
        added.push_back ((track + "|" + clip + "@" + juce::String (start, 2) + "-" + juce::String (end, 2)).toStdString());
    }
};

TEST (CorvelDocumentController, AScriptedDocumentIsMirroredIntoGroupsAndLayersThroughRenamesMovesAndRecolours)
{
    CorvelAraDocument doc;
    auto& host = *doc.host;
    auto* dc = doc.dc;
    ARARegionSequence *vocals = nullptr, *bass = nullptr;
    ARAAudioSource *vocalSource = nullptr;
    ARAPlaybackRegion *v1 = nullptr, *v2 = nullptr, *b1 = nullptr;

    host.edit ([&]
               {
                   vocals = host.createRegionSequence ({ "Vocals", 0, nullptr, Color { 0.0f, 0.0f, 1.0f } });
                   bass = host.createRegionSequence ({ "Bass", 1 });
                   vocalSource = host.createAudioSource ({ "vox", "vox", 480000 });
                   auto* other = host.createAudioSource ({ "vox2", "vox2", 480000 });
                   auto* low = host.createAudioSource ({ "low", "low", 480000 });
                   v1 = host.createPlaybackRegion (host.createAudioModification (vocalSource, { "v1", "v1" }), { 0.0, 2.0, 0.0, 2.0, vocals });
                   v2 = host.createPlaybackRegion (host.createAudioModification (other, { "v2", "v2" }),
                                                   { 0.0, 2.0, 4.0, 2.0, vocals, nullptr, "v2", Color { 0.0f, 1.0f, 0.0f } });
                   b1 = host.createPlaybackRegion (host.createAudioModification (low, { "b1", "b1" }), { 0.0, 1.0, 2.0, 1.0, bass });
               });

    EXPECT_THAT (doc.groupKeys(), ElementsAre ("Vocals", "Bass"));
    EXPECT_EQ (dc->pitchModel.GetGroupColour (0), juce::Colour (0xff0000ff));
    EXPECT_EQ (dc->pitchModel.GetGroupColour (1), juce::Colour (0xffceaf5a)) << "the default track colour";
    // The track is asked for in lower case and found all the same; the keys come back with the
    // real name. The part after "~" is the clip's start on the timeline.
    EXPECT_THAT (dc->listClipKeys ("vocals"), ElementsAre ("Vocals|v1~0.00", "Vocals|v2~4.00"));

    // Each clip gets a note list, because without one there would be no layer to follow through
    // the edits below.
    for (auto* region : { v1, v2, b1 })
        dc->importClipNotes (dc->getClipIdentities().getRegisteredClipIdentity (region),
                             getUniqueTrackName (region->getRegionSequence()).toStdString(), resultsWithNotes(), false, {});

    // The host trims v2 inside its audio and moves it on the timeline.
    static_cast<CorvelAraAudioSource*> (v2->getAudioModification()->getAudioSource())->needsRestage = false;
    host.edit ([&]
               {
                   // Starts from the clip's current specification, so fields not set here, such as
                   // its track and colour, stay as they are.
                   auto spec = host.getSpec (v2);
                   spec.startInModificationTime = 0.5;
                   spec.durationInModificationTime = 1.5;
                   spec.startInPlaybackTime = 6.0;
                   spec.durationInPlaybackTime = 1.5;
                   host.updatePlaybackRegion (v2, spec);
               });

    // The start is part of the key, so moving the clip from 4.0 s to 6.0 s gives it a new key
    // under which its notes have to be found again.
    EXPECT_THAT (dc->listClipKeys ("Vocals"), ElementsAre ("Vocals|v1~0.00", "Vocals|v2~6.00"));
    auto moved = dc->getRegionNoteLayer (v2);
    ASSERT_NE (moved, nullptr) << "the notes follow the new clip identity";
    // The timeline window is 6.0 to 6.0 + 1.5 = 7.5 s and the source window 0.5 to 0.5 + 1.5 = 2.0
    // s.
    EXPECT_DOUBLE_EQ (moved->regionStart, 6.0);
    EXPECT_DOUBLE_EQ (moved->regionEnd, 7.5);
    EXPECT_DOUBLE_EQ (moved->sourceStart, 0.5);
    EXPECT_DOUBLE_EQ (moved->sourceEnd, 2.0);
    // The flag was cleared just before the edit, so the trim must have set it.
    EXPECT_TRUE (static_cast<CorvelAraAudioSource*> (v2->getAudioModification()->getAudioSource())->needsRestage.load());

    // The host renames the vocal track and darkens it; the bass track turns red.
    host.edit ([&]
               {
                   auto spec = host.getSpec (vocals);
                   // The bar is dropped from the group name, which becomes "Lead"; left in, it
                   // would split the layer keys in the wrong place.
                   spec.name = "Lead|";
                   spec.color = Color { 0.05f, 0.05f, 0.1f };
                   host.updateRegionSequence (vocals, spec);

                   auto bassSpec = host.getSpec (bass);
                   bassSpec.color = Color { 1.0f, 0.0f, 0.0f };
                   host.updateRegionSequence (bass, bassSpec);
               });
    // Layer colours are posted and not set at once, so they have to be dispatched before they can
    // be checked.
    testsupport::dispatchPendingMessages();

    EXPECT_THAT (doc.groupKeys(), ElementsAre ("Lead", "Bass"));
    EXPECT_EQ (dc->pitchModel.GetGroupString (0, IDs::StemDisplayName), "Lead");
    EXPECT_THAT (dc->listClipKeys ("Lead"), ElementsAre ("Lead|v1~0.00", "Lead|v2~6.00"));
    // v1 has no colour of its own and takes the track's, whose luma of about 14 lies below the
    // limit of 40.
    EXPECT_EQ ((juce::uint32) dc->getRegionNoteLayer (v1)->colour, 0xffceaf5au) << "too dark: the default track colour";
    EXPECT_EQ ((juce::uint32) dc->getRegionNoteLayer (v2)->colour, 0xff00ff00u) << "a clip keeps its own colour";
    EXPECT_EQ ((juce::uint32) dc->getRegionNoteLayer (b1)->colour, 0xffff0000u);

    // Moved and recoloured in one update: the colour reaches the re-keyed layer.
    host.edit ([&]
               {
                   auto spec = host.getSpec (v1);
                   spec.startInPlaybackTime = 1.0;
                   spec.color = Color { 1.0f, 1.0f, 0.0f };
                   host.updatePlaybackRegion (v1, spec);
               });
    testsupport::dispatchPendingMessages();
    // The colour change was queued in the same update that changed the key from v1~0.00 to
    // v1~1.00, so it must not look for the layer under the old key.
    EXPECT_EQ (dc->getRegionLayerKey (v1), "Lead|v1~1.00");
    EXPECT_EQ ((juce::uint32) dc->getRegionNoteLayer (v1)->colour, 0xffffff00u);

    // The host moves the bass clip onto the lead track at 8 s: it joins there with its new start.
    LayerRecorder layers;
    dc->pitchModel.addListener (&layers);
    // Only the track and the start change; the length stays at 1.0 s, which gives the window
    // 8.0-9.0 s in the recorded text.
    host.edit ([&]
               {
                   auto spec = host.getSpec (b1);
                   spec.regionSequence = vocals;
                   spec.startInPlaybackTime = 8.0;
                   host.updatePlaybackRegion (b1, spec);
               });
    // The recorder is taken off between the steps and put back for the next one, so that only the
    // edits of interest are recorded.
    dc->pitchModel.removeListener (&layers);

    EXPECT_THAT (layers.added, ElementsAre ("Lead|b1~8.00@8.00-9.00"));
    EXPECT_THAT (layers.removed, IsEmpty()) << "its notes were last placed at its new end: the old layer stays";
    EXPECT_THAT (dc->listClipKeys ("Lead"), ElementsAre ("Lead|v1~1.00", "Lead|v2~6.00", "Lead|b1~8.00"));
    // The clip keys follow the clips that are on the track now, even though the old layer was not
    // removed.
    EXPECT_THAT (dc->listClipKeys ("Bass"), IsEmpty());

    // Removing the emptied bass track removes its group; a clip whose notes sit at its end loses its layer.
    dc->pitchModel.addListener (&layers);
    host.edit ([&]
               {
                   // The bass track can go because its only clip has moved to the lead track.
                   host.destroyRegionSequence (bass);
                   host.destroyPlaybackRegion (v2);
               });
    dc->pitchModel.removeListener (&layers);
    EXPECT_THAT (doc.groupKeys(), ElementsAre ("Lead"));
    EXPECT_THAT (layers.removed, ElementsAre ("Lead|v2~6.00"));
    EXPECT_EQ (dc->getClipIdentities().getRegisteredClipIdentity (v2), "") << "its identity is forgotten";
    EXPECT_EQ (dc->auditionRegionSequence.load(), nullptr) << "the controller never picks an audition track";
}

TEST (CorvelDocumentController, AGroupStaysWhileAnotherSequenceStillCarriesItsName)
{
    CorvelAraDocument doc;
    ARARegionSequence *first = nullptr, *second = nullptr;
    doc.host->edit ([&]
                    {
                        first = doc.host->createRegionSequence ({ "Bass", 0 });
                        second = doc.host->createRegionSequence ({ "Bass", 1 });
                    });

    // Both sequences carry "Bass" as their last computed name (as after a host rename race).
    auto* own = static_cast<CorvelAraRegionSequence*> (second);
    // The second track had a group under a name of its own. That group has to go before the name
    // is overwritten by hand, or it would be left behind and spoil the group list checked below.
    doc.dc->pitchModel.RemoveGroup (own->cachedUniqueName);
    own->cachedUniqueName = "Bass";
    own->cachedBaseName = "Bass";
    // Confirms that both sequences now answer to the same name before one of them is destroyed.
    ASSERT_EQ (doc.dc->getRegionSequencesForTrack ("Bass").size(), 2u);

    // The first sequence still carries the name, so the shared group has to outlive the second
    // one. Only when the last sequence with that name goes does the group go as well.
    doc.host->edit ([&] { doc.host->destroyRegionSequence (second); });
    EXPECT_THAT (doc.groupKeys(), ElementsAre ("Bass"));

    doc.host->edit ([&] { doc.host->destroyRegionSequence (first); });
    EXPECT_THAT (doc.groupKeys(), IsEmpty());
}

TEST (CorvelDocumentController, DarkColoursBecomeTheDefaultTrackColour)
{
    struct ColourCase
    {
        juce::uint32 in, out;
    };

    // For a grey the luma is the channel value, so 0x27 = 39 is replaced and 0x28 = 40 is kept:
    // the limit itself still counts as bright enough. Pure blue has 0.114 * 255, about 29, and
    // pure green 0.587 * 255, about 150.
    const ColourCase cases[] = {
        { 0xff000000, 0xffceaf5a },
        { 0xff272727, 0xffceaf5a }, // luma 39
        { 0xff282828, 0xff282828 }, // luma 40
        { 0xff0000ff, 0xffceaf5a }, // pure blue is dark (luma 29)
        { 0xff00ff00, 0xff00ff00 },
    };

    for (const auto& c : cases)
    {
        juce::Colour colour (c.in);
        // The colour is changed in place, through the reference.
        CorvelDocumentController::fixDarkTrackColour (colour);
        EXPECT_EQ (colour.getARGB(), c.out) << std::hex << c.in;
    }
}

TEST (CorvelDocumentController, AColourUpdatePostedBeforeTheControllerGoesIsDropped)
{
    TwoTrackDocument doc;
    const auto key = juce::String (doc.dc->getRegionLayerKey (doc.b1));
    // A layer key is the track and the clip identity with a bar between them; the import below
    // needs the two parts separately.
    const auto parts = PitchModel::SplitLayerKey (key);
    ASSERT_EQ (parts.size(), 2);
    doc.dc->importClipNotes (parts[1].toStdString(), parts[0].toStdString(), resultsWithNotes(), false, {});
    const auto results = doc.dc->pitchModel.GetLayerResults (key);
    ASSERT_NE (results, nullptr);
    const auto layerColour = [&] { return (juce::uint32) results->colour; };

    // While the controller lives the update is posted, and lands when the message thread gets to it.
    const auto before = layerColour();
    doc.dc->onPlaybackRegionColorChanged (doc.b1, juce::Colours::red);
    // Nothing may change before the messages are dispatched, which shows that the update is posted
    // and not made directly.
    EXPECT_EQ (layerColour(), before);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (layerColour(), juce::Colours::red.getARGB());

    // Posted just before teardown: the call holds only a weak reference, which the teardown clears.
    const juce::WeakReference<CorvelDocumentController> posted (doc.dc);
    // This leaves a message in the queue that outlives the controller. Dispatching it after the
    // teardown is the actual test.
    doc.dc->onPlaybackRegionColorChanged (doc.b1, juce::Colours::blue);
    doc.host->destroyDocumentController();
    // The weak reference has to be empty before the message runs, since this is what the posted
    // call looks at.
    EXPECT_EQ (posted.get(), nullptr);
    testsupport::dispatchPendingMessages(); // must not reach the destroyed pitch model
}

//==============================================================================
TEST (CorvelDocumentController, RenderersCannotReadTheDocumentWhileTheHostEditsOrChangesSamplesAccess)
{
    TwoTrackDocument doc;
    RecordingSteps steps (*doc.host);
    doc.dc->setPlaybackSteps (&steps);

    // The attempt comes from another thread because the lock under test is held by the host's
    // thread. Joining at once makes it behave like a plain call, and the lock is let go again as
    // soon as its state has been read.
    const auto tryFromAudioThread = [&]
    {
        std::atomic<bool> locked { false };
        doc.host->startOnAudioThread ([&] { locked = doc.dc->tryLockDocumentForRendering().isLocked(); }).join();
        return locked.load();
    };

    EXPECT_TRUE (tryFromAudioThread());

    doc.host->beginEditing();
    EXPECT_FALSE (tryFromAudioThread()) << "inside an edit cycle";
    // The readers are opened at once even inside the cycle; the playback cache has to wait,
    // because the document may still change.
    doc.host->enableSamplesAccess (doc.sources[0], true);
    EXPECT_THAT (steps.calls, ElementsAre ("open:srcA")) << "no staging or preparation inside the cycle";
    steps.calls.clear();
    doc.host->endEditing();
    EXPECT_TRUE (tryFromAudioThread());
    // The end of the cycle stages all sources before it prepares the first one, and covers all
    // three although access changed for srcA only.
    EXPECT_THAT (steps.calls, ElementsAre ("open:srcA", "stage:srcA", "stage:srcB", "stage:srcC", "prepare:srcA",
                                           "prepare:srcB", "prepare:srcC"));

    // Outside a cycle the access change holds the document from its start to its end.
    bool lockedDuringChange = true;
    // The variable starts as true, so the test also fails if the hook is never called.
    steps.onOpen = [&] { lockedDuringChange = tryFromAudioThread(); };
    steps.calls.clear();
    doc.host->enableSamplesAccess (doc.sources[1], true);
    EXPECT_FALSE (lockedDuringChange);
    EXPECT_TRUE (tryFromAudioThread());
    // Outside a cycle only the source concerned is handled: opened, then staged, then prepared.
    EXPECT_THAT (steps.calls, ElementsAre ("open:srcB", "stage:srcB", "prepare:srcB"));

    // The recorder is destroyed before the document, so the controller has to let go of it first.
    doc.dc->setPlaybackSteps (nullptr);
}

//==============================================================================
struct FakeTask
{
    int source;
    // The lists do not know what a task is; callers hand in a condition such as this one to choose
    // the tasks to take.
    bool usesSource (const int* s) const { return *s == source; }
};

// The poll timer and the host's callbacks both change the task lists; they are guarded by one lock.
TEST (AnalysisTaskLists, StayConsistentWhileThePollAndTheHostChangeThemAtOnce)
{
    AnalysisTaskLists<FakeTask, FakeTask, int> lists;
    constexpr int tasksPerSource = 2000;
    // Both threads add to this sum, so it has to be atomic.
    std::atomic<int> taken { 0 };

    std::thread host ([&]
                      {
                          for (int i = 0; i < tasksPerSource * 2; ++i)
                          {
                              // Even rounds queue source 0 and odd ones source 1, which makes 2000
                              // tasks of each and 4000 in all.
                              lists.access ([i] (auto& l) { l.queuedAudioToMidiTasks.push_back (std::make_unique<FakeTask> (FakeTask { i % 2 })); });

                              if (i % 3 == 0)
                              {
                                  // This thread takes only source 0 and the polling loop only
                                  // source 1, so both remove from the same list at once without
                                  // competing for a task.
                                  const int source = 0;
                                  taken += (int) lists.takeQueuedAudioToMidi ([&] (const FakeTask& t) { return t.usesSource (&source); }).size();
                              }
                          }
                      });

    // Every snapshot the poll takes holds whole tasks only: no empty slot of a list in the middle of a change.
    int tornSnapshots = 0;

    for (int i = 0; i < tasksPerSource; ++i)
    {
        const int source = 1;
        taken += (int) lists.takeQueuedAudioToMidi ([&] (const FakeTask& t) { return t.usesSource (&source); }).size();
        // The whole scan runs inside one access call, so the list cannot change between the first
        // element and the last.
        tornSnapshots += lists.access ([] (auto& l)
                                       {
                                           return (int) std::count_if (l.queuedAudioToMidiTasks.begin(), l.queuedAudioToMidiTasks.end(),
                                                                       [] (const auto& t) { return t == nullptr || (t->source != 0 && t->source != 1); });
                                       });
    }

    // The adding thread has to be finished before the totals are compared, or tasks could still
    // arrive after the count.
    host.join();
    EXPECT_EQ (tornSnapshots, 0);
    const auto left = lists.access ([] (auto& l) { return l.queuedAudioToMidiTasks.size(); });
    // No task may be lost or taken twice: those taken by either thread and those left over have to
    // add up to 4000.
    EXPECT_EQ (taken.load() + (int) left, tasksPerSource * 2);
    // A condition that is true for every task empties the queue, and the number taken has to equal
    // the number counted just before.
    EXPECT_EQ (lists.takeQueuedAudioToMidi ([] (const FakeTask&) { return true; }).size(), left);
    EXPECT_TRUE (lists.empty());
}
} // namespace
