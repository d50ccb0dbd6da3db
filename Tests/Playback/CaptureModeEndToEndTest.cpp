// Capture mode as a user meets it: record a melody through the processor, analyse the clip, hear its notes,
// and get it all back from a saved state.
#include "Analysis/AnalysisTestSupport.h"
#include "Core/PluginProcessor.h"
#include "Model/SongModelNonAra.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/AuditionSounds.h"
#include "Support/HangBound.h"
#include "Support/CapturedMelody.h"
#include "Support/MessagePump.h"
#include "Support/TonePower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using namespace capturedmelody;

/** The notes stored for a layer, or none yet. */
std::vector<int> notesOf (NonAraGlobalState& state, const juce::String& layerKey)
{
    std::vector<int> notes;
    if (auto results = state.pitchModel.GetLayerResults (layerKey))
        if (results->notes != nullptr)
            for (const auto& n : results->notes->notes)
                notes.push_back (n->note);
    return notes;
}

bool waitForNotes (NonAraGlobalState& state, const juce::String& layerKey)
{
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (notesOf (state, layerKey).empty() && std::chrono::steady_clock::now() < giveUp)
    {
        testsupport::dispatchPendingMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        state.getAnalysis().poll();
    }
    return ! notesOf (state, layerKey).empty();
}

/** For each melody note: the power at its pitch against the power a tritone away, in its time window. */
void expectMelodyIn (const std::vector<float>& out)
{
    for (int k = 0; k < (int) std::size (melodyNotes); ++k)
    {
        SCOPED_TRACE (melodyNotes[k]);
        const auto first = (int) ((noteStart (k) + 0.1) * rate);
        const int n = (int) (0.3 * rate);
        const double hz = analysistest::midiToHz (melodyNotes[k]);
        const double atPitch = testsupport::powerAt (out.data() + first, n, hz, rate);
        const double offPitch = testsupport::powerAt (out.data() + first, n, hz * std::pow (2.0, 6.0 / 12.0), rate);
        EXPECT_GT (atPitch, 1e-6);
        EXPECT_GT (atPitch, 10.0 * offPitch);
    }
}
} // namespace

TEST (CaptureModeEndToEnd, ACapturedMelodyBecomesNotesThatPlayAndSurviveARestore)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const analysistest::ScopedContractNetwork contract;
    testsupport::ScopedConfigHome home;

    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (rate, blockSize);
    auto* state = dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
    auto* renderer = p.getCaptureRenderer();
    ASSERT_NE (state, nullptr);
    ASSERT_NE (renderer, nullptr);

    // The editor view picks the editing track and makes it.
    const juce::String track = "5f0c2a7e9b8d4c1f8a6e3d2b1c0f9e8d";
    renderer->setEditingTrackKey (track);
    state->addTrack (track);

    // Capture: named from the start time, recorded only while the host plays, heard unchanged meanwhile.
    const auto folder = state->settings.GetCaptureFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto wanted = capturefiles::makeCaptureFile (folder, [] { return juce::Time (2026, 2, 3, 21, 5, 7, 0, true); });
    EXPECT_EQ (wanted.getFileName(), "Corvel_3_Mar_2026_9-05-07pm.wav");
    renderer->startCapture (wanted.getFullPathName());
    ASSERT_TRUE (renderer->isCapturing());

    const auto input = melody();
    const auto heard = play (p, head, input);
    EXPECT_EQ (heard, input);

    // Stopping returns at once; the clip joins the editing track by itself once its file is complete.
    renderer->stopCapture();
    const auto fileName = wanted.getFileName();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return state->getClip (track, fileName).has_value(); }));
    const auto clip = *state->getClip (track, fileName);
    EXPECT_DOUBLE_EQ (clip.start, clipStart);
    EXPECT_DOUBLE_EQ (clip.end - clip.start, (double) input.size() / rate);

    {
        std::unique_ptr<juce::AudioFormatReader> reader (state->formatManager.createReaderFor (wanted));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) input.size());
    }

    // One snapshot per bar of the 2.8 s played at 120 bpm from host time 2 s (bars 2 and 3), added with the clip.
    juce::MemoryOutputStream songBlock;
    state->getSongModel().WriteToStream (songBlock);
    juce::MemoryInputStream songIn (songBlock.getData(), songBlock.getDataSize(), false);
    SongModelNonAra::Block song;
    ASSERT_EQ (SongModelNonAra::ParseBlock (songIn, song), SongModelNonAra::ParseResult::ok);
    const auto& transport = song.snapshots;
    ASSERT_EQ (transport.size(), 2u);
    EXPECT_EQ (transport[0].barNumber, 2);
    EXPECT_EQ (transport[1].barNumber, 3);

    // The clip is analysed in the background.
    state->pitchModel.RequestNotes (track);
    const auto layerKey = track + "|" + fileName;
    ASSERT_TRUE (waitForNotes (*state, layerKey));
    EXPECT_EQ (notesOf (*state, layerKey), (std::vector<int> (std::begin (melodyNotes), std::end (melodyNotes))));

    // With the track's notes switched on, the next playback carries them (the input is silent now).
    const std::vector<float> silence (input.size(), 0.0f);
    EXPECT_EQ (play (p, head, silence), silence) << "notes are off by default";
    state->pitchModel.SetPlayMidi (state->pitchModel.IndexOfGroup (track), true);
    // The track's sampler plays silence until its sounds are in.
    ASSERT_TRUE (testsupport::waitForTrackSounds (renderer->getMidiRenderer().getPlayer()));
    expectMelodyIn (play (p, head, silence));

    // A saved state brings the clip and its notes back into a new instance, which plays them.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    CorvelPluginProcessor restored;
    testsupport::ScriptedPlayHead restoredHead;
    restored.setPlayHead (&restoredHead);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    restored.prepareToPlay (rate, blockSize);
    auto* restoredState = dynamic_cast<NonAraGlobalState*> (restored.getNonAraGlobalState());
    ASSERT_NE (restoredState, nullptr);
    ASSERT_NE (restored.getCaptureRenderer(), nullptr);
    EXPECT_EQ (restored.getCaptureRenderer()->getEditingTrackKey(), track);
    EXPECT_EQ (restoredState->listClipKeys (track), std::vector<juce::String> { layerKey });
    EXPECT_EQ (notesOf (*restoredState, layerKey), notesOf (*state, layerKey));
    ASSERT_TRUE (testsupport::waitForTrackSounds (restored.getCaptureRenderer()->getMidiRenderer().getPlayer()));
    expectMelodyIn (play (restored, restoredHead, silence));
}
