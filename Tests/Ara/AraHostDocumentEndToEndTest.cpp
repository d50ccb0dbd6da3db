#include "Analysis/AnalysisTestSupport.h"
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/CorvelAraPlaybackRenderer.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PaletteColours.h"
#include "Support/AuditionSounds.h"
#include "Support/MessagePump.h"

#include <gmock/gmock.h>

#include <cmath>
#include <thread>

using namespace aratest;

namespace
{
constexpr double rate = 44100.0;

/** A tone of the MIDI note from 0.2 s to 0.8 s of every second (so the network sees note starts). */
SampleFunction toneOf (int midiNote)
{
    return [midiNote] (int, int64 i)
    {
        const double t = (double) i / rate;
        const double local = t - std::floor (t);
        if (local < 0.2 || local > 0.8)
            return 0.0f;
        return (float) (0.4 * std::sin (2.0 * M_PI * analysistest::midiToHz (midiNote) * local));
    };
}

/** The scripted host project: "Melody" plays sources at notes 64 and 67, "Bass" plays a note-48 source twice,
    its second region trimmed to source 1-2 s and moved to 7 s. */
struct ScriptedProject : NotesDocument
{
    /** The same host objects, IDs and layout in every instance; the track identities differ per controller. */
    ScriptedProject()
    {
        host->edit ([&]
                    {
                        melody = host->createRegionSequence ({ "Melody", 0 });
                        bass = host->createRegionSequence ({ "Bass", 1 });
                        const int notes[] = { 64, 67, 48 };

                        for (int i = 0; i < 3; ++i)
                        {
                            const auto name = "tone" + std::to_string (notes[i]);
                            sources.push_back (host->createAudioSource ({ name, "src-" + name, (int64) (2 * rate), rate, 1 }));
                            modifications.push_back (host->createAudioModification (sources.back(), { name, "mod-" + name }));
                        }

                        regions.push_back (host->createPlaybackRegion (modifications[0], { 0.0, 2.0, 0.0, 2.0, melody }));
                        regions.push_back (host->createPlaybackRegion (modifications[1], { 0.0, 2.0, 3.0, 2.0, melody }));
                        regions.push_back (host->createPlaybackRegion (modifications[2], { 0.0, 2.0, 0.0, 2.0, bass }));
                        regions.push_back (host->createPlaybackRegion (modifications[2], { 0.0, 2.0, 4.0, 2.0, bass }));
                    });

        for (int i = 0; i < 3; ++i)
        {
            host->setSampleFunction (sources[(size_t) i], toneOf (i == 0 ? 64 : i == 1 ? 67 : 48));
            host->enableSamplesAccess (sources[(size_t) i], true);
        }
    }

    /** Imports through the host's model-update poll until no analysis runs or waits (at most 30 s). */
    void analyseEverything()
    {
        dc->editors.push_back (nullptr);   // transcription runs only while an editor is open
        dc->requestAudioToMidi ("Melody");
        dc->requestAudioToMidi ("Bass");

        for (int i = 0; i < 6000 && dc->getAnalysis().hasTasks(); ++i)
        {
            host->notifyModelUpdates();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        dc->editors.clear();
    }

    std::vector<int> pitchesAt (ARAPlaybackRegion* region)
    {
        std::vector<int> pitches;

        for (const auto& [note, start, end] : notesAt (region))
            pitches.push_back (note);

        return pitches;
    }

    ARARegionSequence *melody = nullptr, *bass = nullptr;
    std::vector<ARAAudioSource*> sources;
    std::vector<ARAAudioModification*> modifications;
    std::vector<ARAPlaybackRegion*> regions;
};

TEST (AraHostDocument, AnalysedNotesTrackChangesAndTheArchiveSurviveAFreshControllerAndReachTheHostAsNoteContent)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const analysistest::ScopedContractNetwork contract;

    ScriptedProject project;

    // The host trims the second Bass region to source 1-2 s and moves it to 7 s.
    project.host->edit ([&] { project.host->updatePlaybackRegion (project.regions[3], { 1.0, 1.0, 7.0, 1.0, project.bass }); });
    project.analyseEverything();

    const std::vector<int> expected[] = { { 64, 64 }, { 67, 67 }, { 48, 48 }, { 48 } };

    for (size_t i = 0; i < project.regions.size(); ++i)
        EXPECT_EQ (project.pitchesAt (project.regions[i]), expected[i]) << "clip " << i;

    // The host renames "Bass" and gives it a colour too dark to show.
    auto spec = project.host->getSpec (project.bass);
    spec.name = "Low End";
    spec.color = Color { 0.05f, 0.05f, 0.05f };
    project.host->edit ([&] { project.host->updateRegionSequence (project.bass, spec); });
    testsupport::dispatchPendingMessages();

    EXPECT_THAT (project.groupKeys(), ::testing::ElementsAre ("Melody", "Low End"));
    const auto lowEnd = project.dc->getRegionNoteLayer (project.regions[2]);
    ASSERT_NE (lowEnd, nullptr);
    EXPECT_EQ ((uint32_t) lowEnd->colour, corvel::palette::defaultTrackColour().getARGB());
    project.dc->pitchModel.SetMidiVol (project.dc->pitchModel.IndexOfGroup ("Low End"), 0.4f);

    // The host saves and reopens the project into a fresh controller.
    const auto stored = project.host->store();
    ASSERT_TRUE (stored.ok);

    ScriptedProject reopened;
    reopened.host->edit ([&]
                         {
                             reopened.host->updatePlaybackRegion (reopened.regions[3], { 1.0, 1.0, 7.0, 1.0, reopened.bass });
                             reopened.host->updateRegionSequence (reopened.bass, spec);
                         });
    ASSERT_TRUE (reopened.restore (stored.bytes));

    for (size_t i = 0; i < project.regions.size(); ++i)
        EXPECT_EQ (reopened.notesAt (reopened.regions[i]), project.notesAt (project.regions[i])) << "clip " << i;

    EXPECT_EQ (reopened.groupKeys(), project.groupKeys());
    EXPECT_FLOAT_EQ (reopened.dc->pitchModel.GetGroupFloat (reopened.dc->pitchModel.IndexOfGroup ("Low End"), IDs::MidiVol), 0.4f);
    EXPECT_EQ (NotesDocument::identityOf (reopened.melody), NotesDocument::identityOf (project.melody));
    EXPECT_EQ (NotesDocument::identityOf (reopened.bass), NotesDocument::identityOf (project.bass));

    for (size_t i = 0; i < project.regions.size(); ++i)
        EXPECT_EQ (reopened.dc->getPositionalClipIdentity (reopened.regions[i]), project.dc->getPositionalClipIdentity (project.regions[i]));

    // The host reads each region's notes in playback time: inside the region's place on the timeline.
    for (auto* region : reopened.regions)
    {
        const auto notes = reopened.host->readNotes (region);
        ASSERT_FALSE (notes.empty());

        for (const auto& n : notes)
        {
            EXPECT_GE (n.startPosition + n.noteDuration, region->getStartInPlaybackTime());
            EXPECT_LE (n.startPosition, region->getEndInPlaybackTime());
        }
    }

    // The trimmed region plays source second 1-2 at 7 s: its note (about 0.2-0.8 s into that second) starts near 7.2 s.
    const auto trimmed = reopened.host->readNotes (reopened.regions[3]);
    ASSERT_EQ (trimmed.size(), 1u);
    EXPECT_NEAR (trimmed[0].startPosition, 7.2 - 0.048, 0.1);
    EXPECT_EQ (trimmed[0].pitchNumber, 48);

    // The reopened project plays: offline and in real time the regions' audio sounds, and with the melody's
    // notes switched on they sound on top of it.
    auto* instance = reopened.host->createInstance (kPlaybackRendererRole);
    reopened.host->assignPlaybackRegions (instance->getPlaybackRenderer(), reopened.regions);
    reopened.host->prepare (*instance, 48000.0, 512, 2);
    // The tracks' samplers load their sounds in the background.
    auto& playback = *instance->getPlaybackRenderer<CorvelAraPlaybackRenderer>();
    for (auto* region : reopened.regions)
        if (auto* midi = playback.getMidiRenderer (region->getRegionSequence()))
        {
            ASSERT_TRUE (testsupport::waitForTrackSounds (midi->getPlayer()));
        }

    const auto renderFirstSecond = [&] (juce::AudioProcessor::Realtime realtime)
    {
        juce::AudioBuffer<float> all (2, 48000);
        for (int b = 0; b * 512 < all.getNumSamples(); ++b)
        {
            const auto block = reopened.host->process (*instance, 1, 512, 2, { { (int64) b * 512, true } }, realtime);
            const int n = juce::jmin (512, all.getNumSamples() - b * 512);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, b * 512, block, ch, 0, n);
        }
        return all;
    };

    const int melodyGroup = reopened.dc->pitchModel.IndexOfGroup ("Melody");
    ASSERT_GE (melodyGroup, 0);
    reopened.dc->pitchModel.SetPlayMidi (melodyGroup, false);
    const auto audioOnly = renderFirstSecond (juce::AudioProcessor::Realtime::no);
    EXPECT_GT (audioOnly.getMagnitude (0, 12000, 24000), 0.1f) << "the regions' tones sound offline";

    reopened.dc->pitchModel.SetPlayMidi (melodyGroup, true);
    const auto withNotes = renderFirstSecond (juce::AudioProcessor::Realtime::yes);
    EXPECT_GT (withNotes.getMagnitude (0, 12000, 24000), 0.1f) << "the regions' tones sound in real time";
    double difference = 0.0;
    for (int i = 0; i < audioOnly.getNumSamples(); ++i)
        difference += std::abs (withNotes.getSample (0, i) - audioOnly.getSample (0, i));
    EXPECT_GT (difference / audioOnly.getNumSamples(), 0.001) << "the melody's notes add the sampler's sound";
}
} // namespace
