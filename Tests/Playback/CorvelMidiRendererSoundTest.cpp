#include "../Model/PitchModelTestSupport.h"
#include "Core/Identifiers.h"
#include "MidiTrackTestSupport.h"
#include "NoteEditor/MidiExport.h"
#include "Playback/CorvelMidiRenderer.h"
#include "Playback/SynthFactory.h"
#include "Playback/SamplerSoundCache.h"
#include "Support/AllocationCounter.h"
#include "Support/AuditionSounds.h"
#include "Support/GateWatchdog.h"
#include "Support/NamedPipe.h"
#include "Support/TempFolder.h"
#include "Support/TonePower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <thread>

using namespace playbacktest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    double hzOf (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    struct Fixture
    {
        Fixture() : renderer (model, &factory, [] (const juce::String& k) { return k == "t"; })
        {
            formats.registerBasicFormats();
            model.AddGroup ("t", "Track", juce::Colour (0xFF000000));
            model.SetPlayMidi (0, true);
            renderer.getPlayer().prepareToPlay (block, rate);
        }

        /** Adds the clip's layer, and waits for its sampler's sounds unless told not to. */
        void addClip (std::initializer_list<NoteSpec> notes, const juce::String& clip = "c1", bool waitForSounds = true)
        {
            auto r = std::make_shared<AAudioToPitch::OutputResults>();
            r->notes = makeList (notes);
            r->regionEnd = r->sourceEnd = 1000.0;
            model.StoreResults ({ clip.toStdString(), "t", 1, 0 }, r, 1);
            model.AddLayerClip ("t", clip, 0.0, 1000.0, 0.0, 1000.0);
            if (waitForSounds)
            {
                EXPECT_TRUE (testsupport::waitForTrackSounds (renderer.getPlayer())) << "the sampler's sounds never came in";
            }
        }

        /** Renders `seconds` of blocks from `start` into a buffer of `channels` channels. */
        juce::AudioBuffer<float> render (double start, double seconds, int channels = 2)
        {
            const int blocks = (int) std::ceil (seconds * rate / block);
            juce::AudioBuffer<float> out (channels, blocks * block);
            out.clear();
            juce::AudioBuffer<float> one (channels, block);
            for (int b = 0; b < blocks; ++b)
            {
                one.clear();
                renderer.renderMidi (one, start + (double) b * block / rate);
                for (int c = 0; c < channels; ++c)
                    out.copyFrom (c, b * block, one, c, 0, block);
            }
            return out;
        }

        juce::AudioFormatManager formats;
        SynthFactory factory { &formats };
        juce::ValueTree tree { IDs::PitchViewer };
        PitchModel model { tree };
        CorvelMidiRenderer renderer;
    };
}

TEST (CorvelMidiRendererSound, ALayersNotesSoundAtTheirPitchAndStopAfterTheirEnd)
{
    for (int note : { 45, 57, 69, 81 })
    {
        SCOPED_TRACE (note);
        Fixture fx;
        fx.addClip ({ { 0.1f, 0.5f, note, 0.8f } });
        auto out = fx.render (0.0, 1.0);
        const float* left = out.getReadPointer (0);

        const int n = 9600; // 0.2 s while the note sounds
        const double at = testsupport::powerAt (left + 9600, n, hzOf (note), rate);
        const double off = testsupport::powerAt (left + 9600, n, hzOf (note) * std::pow (2.0, 5.5 / 12.0), rate);
        EXPECT_GT (at, 20.0 * off);
        EXPECT_EQ (out.getMagnitude (0, 0, 4800), 0.0f) << "nothing before the note starts";
        EXPECT_LT (out.getMagnitude (0, 40000, 8000), 0.01f * out.getMagnitude (0, 9600, 9600)) << "released after its end";
    }
}

TEST (CorvelMidiRendererSound, ALayersSamplerIsMadeOffTheCallingThreadAndPlaysAtEachPreparedRate)
{
    // A layer's track gets its sampler and buffers from the thread for stopped work: adding the layer and preparing
    // the player again make no large allocation here, and the sampler follows the rate prepared after it was made.
    Fixture fx;
    {
        testsupport::ScopedLargeAllocationRecorder large;
        fx.addClip ({ { 0.05f, 1.0f, 69, 0.8f } }, "c1", false);
        EXPECT_EQ (large.count(), 0u) << "adding the layer allocated on its thread:" << large.describe();
    }
    ASSERT_NE (fx.renderer.getPlayer().getTrack ("t|c1"), nullptr);
    ASSERT_TRUE (testsupport::waitForTrackSounds (fx.renderer.getPlayer()));

    for (const double playRate : { rate, 96000.0, 44100.0 })
    {
        SCOPED_TRACE (playRate);
        {
            testsupport::ScopedLargeAllocationRecorder large;
            fx.renderer.getPlayer().prepareToPlay (block, playRate);
            EXPECT_EQ (large.count(), 0u) << "preparing allocated on its thread:" << large.describe();
        }
        const int n = (int) (0.2 * playRate), from = (int) (0.1 * playRate);
        juce::AudioBuffer<float> out (2, ((from + n) / block + 1) * block);
        out.clear();
        for (int done = 0; done < out.getNumSamples(); done += block)
        {
            juce::AudioBuffer<float> one (out.getArrayOfWritePointers(), 2, done, block);
            fx.renderer.renderMidi (one, done / playRate);
        }
        const float* left = out.getReadPointer (0) + from;
        const double at = testsupport::powerAt (left, n, hzOf (69), playRate);
        const double off = testsupport::powerAt (left, n, hzOf (69) * std::pow (2.0, 5.5 / 12.0), playRate);
        EXPECT_GT (at, 20.0 * off) << "the note is not at its pitch";
    }
}

TEST (CorvelMidiRendererSound, TheTracksGainAndPanShapeTheSamplerAsAMonoSource)
{
    struct Case
    {
        float volume, pan;
        int channels;
        float left, right; // relative to the left channel at volume 1, pan 0, times sqrt 2
    };
    const Case cases[] = {
        { 1.0f, 0.0f, 2, 0.70710677f, 0.70710677f },
        { 0.5f, 0.0f, 2, 0.35355339f, 0.35355339f },
        { 1.0f, -1.0f, 2, 1.0f, 0.0f },
        { 1.0f, 1.0f, 2, 0.0f, 1.0f },
        { 0.5f, 1.0f, 1, 0.5f, 0.0f }, // mono: the gain without pan
    };

    Fixture reference;
    reference.addClip ({ { 0.0f, 0.5f, 60 } });
    auto ref = reference.render (0.0, 0.25);
    const float unit = ref.getMagnitude (0, 0, ref.getNumSamples()) / 0.70710677f;
    ASSERT_GT (unit, 0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("volume " + std::to_string (c.volume) + " pan " + std::to_string (c.pan) + " channels "
                      + std::to_string (c.channels));
        Fixture fx;
        fx.addClip ({ { 0.0f, 0.5f, 60 } });
        fx.model.SetMidiVol (0, c.volume);
        fx.model.SetMidiPan (0, c.pan);
        auto out = fx.render (0.0, 0.25, c.channels);
        EXPECT_NEAR (out.getMagnitude (0, 0, out.getNumSamples()), c.left * unit, 1e-4f * unit);
        if (c.channels > 1)
        {
            EXPECT_NEAR (out.getMagnitude (1, 0, out.getNumSamples()), c.right * unit, 1e-4f * unit);
        }
    }
}

TEST (CorvelMidiRendererSound, AJumpOfMoreThanTwentySamplesSilencesTheSoundingNotes)
{
    // Clear of the threshold on both sides: the seconds handed over round to whole samples.
    for (int jump : { 0, 15, 30, -30, 48000 })
    {
        SCOPED_TRACE (jump);
        Fixture fx;
        fx.addClip ({ { 0.0f, 10.0f, 60 } });
        fx.render (0.0, 0.5);
        const double next = (double) fx.renderer.getPlayer().getPosition() + jump;
        auto out = fx.render (next / rate, 0.1);
        const bool sounding = out.getMagnitude (0, out.getNumSamples() - block, block) > 1e-3f;
        // The note began before the new position, so a re-seek does not strike it again.
        EXPECT_EQ (sounding, std::abs (jump) < 20);
    }
}

TEST (CorvelMidiRendererSound, RenderingTwentyFourVoicesAllocatesNothing)
{
    Fixture fx;
    // Two clips of a dozen notes each, started together and struck again in every block.
    std::initializer_list<NoteSpec> chord = {
        { 0.0f, 2.0f, 48 }, { 0.0f, 2.0f, 50 }, { 0.0f, 2.0f, 52 }, { 0.0f, 2.0f, 53 }, { 0.0f, 2.0f, 55 }, { 0.0f, 2.0f, 57 },
        { 0.0f, 2.0f, 59 }, { 0.0f, 2.0f, 60 }, { 0.0f, 2.0f, 62 }, { 0.0f, 2.0f, 64 }, { 0.0f, 2.0f, 65 }, { 0.0f, 2.0f, 67 },
    };
    fx.addClip (chord, "c1");
    fx.addClip (chord, "c2");
    fx.render (0.0, 0.05); // first blocks outside the counter: they strike the notes

    juce::AudioBuffer<float> buffer (2, block);
    testsupport::ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        buffer.clear();
        // Every tenth block jumps back, which silences, re-seeks and strikes all notes again.
        const double seconds = b % 10 == 0 ? 0.0 : 0.1 + (double) b * block / rate;
        fx.renderer.renderMidi (buffer, seconds);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (CorvelMidiRendererSound, ChangingTracksWhileTheAudioThreadPlaysNeverTouchesAFreedTrack)
{
    Fixture fx;
    fx.addClip ({ { 0.0f, 0.05f, 60 }, { 0.05f, 0.1f, 64 } });
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        double seconds = 0.0;
        while (! done.load())
        {
            buffer.clear();
            fx.renderer.renderMidi (buffer, seconds);
            seconds = seconds > 0.5 ? 0.0 : seconds + (double) block / rate;
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        const juce::String clip = "c" + juce::String (i % 3 + 2);
        fx.addClip ({ { 0.0f, 0.1f, 60 + i % 12 } }, clip);
        fx.addClip ({ { 0.02f, 0.2f, 48 + i % 12 } });   // rebuilds c1 in place
        fx.renderer.getPlayer().setTrackActive ("t|c1", i % 2 == 0);
        fx.model.SetMidiPan (0, (float) (i % 5) / 2.0f - 1.0f);
        fx.model.RemoveLayer ("t", clip);
    }
    done = true;
    audio.join();
    EXPECT_EQ (fx.renderer.getPlayer().getTracks().size(), 1u);
}

TEST (CorvelMidiRendererSound, AHostBlockLongerThanPreparedPlaysItsNotesInPlaceWithinTheRegion)
{
    // The synth's scratch holds one prepared block; a longer block used to be rendered past its end.
    Fixture fx;
    fx.renderer.getPlayer().prepareToPlay (128, rate);
    fx.addClip ({ { 300.0f / (float) rate, 0.5f, 60 } });
    fx.renderer.getPlayer().setPosition (0.0);

    juce::AudioBuffer<float> buffer (2, 1024);
    buffer.clear();
    fx.renderer.getPlayer().getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 256, 512));
    EXPECT_EQ (buffer.getMagnitude (0, 0, 256 + 300), 0.0f) << "nothing before the region or the note";
    EXPECT_GT (buffer.getMagnitude (0, 256 + 300, 212), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (0, 768, 256), 0.0f) << "nothing after the region";
}

TEST (CorvelMidiRendererSound, ADrumLayerPlaysTheDrumSetAndAPitchedOneThePianoSet)
{
    Fixture fx;
    fx.model.SetGroupString (0, IDs::PitchAlgoName, "drums");
    fx.model.AddLayerClip ("t", "c1", 0.0, 10.0, 0.0, 10.0);
    ASSERT_TRUE (testsupport::waitForTrackParts (fx.renderer.getPlayer()));
    auto* drums = fx.renderer.getPlayer().getTrack ("t|c1")->getSynth();
    ASSERT_NE (drums, nullptr);
    EXPECT_TRUE (drums->isDrumMode());
    EXPECT_EQ (drums->getSampleSetName(), "drums");

    fx.addClip ({ { 0.0f, 1.0f, 60 } }); // analysed notes carry no drum flag: a fresh piano track
    auto* piano = fx.renderer.getPlayer().getTrack ("t|c1")->getSynth();
    ASSERT_NE (piano, nullptr);
    EXPECT_FALSE (piano->isDrumMode());
    EXPECT_EQ (piano->getSampleSetName(), "piano");
}

namespace
{
/** Holds the process's sound cache: a load of a zone whose recording is a named pipe waits, under the cache's lock,
    for a writer to open the pipe, until release(). */
class HeldSoundCache
{
public:
    HeldSoundCache() : pipe (folder.folder.getChildFile ("held.wav"))
    {
        path = pipe.file.getFullPathName().toStdString();
        loader = std::thread ([this]
                              {
                                  tid = (int) ::syscall (SYS_gettid);
                                  const SamplerZone zone { "held", path.c_str(), 0, 60, 0, 127, 0.0f, 0.1f };
                                  juce::AudioFormatManager formats;
                                  formats.registerBasicFormats();
                                  loadSamplerSound (zone, formats);
                              });
    }

    ~HeldSoundCache()
    {
        release();
        loader.join();
    }

    /** Whether the load waits in its open of the pipe (and so holds the cache). */
    bool isHeld() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            if (const int id = tid.load(); id != 0)
            {
                // The system call the thread waits in: openat (257) while the pipe has no writer.
                std::ifstream call ("/proc/self/task/" + std::to_string (id) + "/syscall");
                int number = -1;
                if (call >> number && number == 257)
                    return true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    /** Lets the load go on: it reads an empty file, fails, and gives the cache back. */
    void release()
    {
        if (released.exchange (true))
            return;
        if (const int fd = ::open (path.c_str(), O_WRONLY); fd >= 0)
            ::close (fd);
    }

private:
    testsupport::TempFolder folder;
    testsupport::NamedPipe pipe;
    std::string path;
    std::atomic<int> tid { 0 };
    std::atomic<bool> released { false };
    std::thread loader;
};
} // namespace

TEST (CorvelMidiRendererSound, ANewTrackNeverWaitsForItsSoundsAndPlaysThemOnceTheyAreIn)
{
    // A restore decoded the sampler's sounds of each track on the host's thread, waiting for the process's sound
    // cache while another load held it.
    Fixture fx;
    HeldSoundCache held;
    ASSERT_TRUE (held.isHeld()) << "the sound cache could not be held";
    {
        testsupport::GateWatchdog watchdog ([&held] { held.release(); });
        fx.addClip ({ { 0.0f, 0.3f, 69 }, { 0.3f, 1.0f, 72 } }, "c1", false);
        EXPECT_TRUE (watchdog.returned()) << "making the track waited for the sound cache";
    }
    ASSERT_TRUE (testsupport::waitForTrackParts (fx.renderer.getPlayer()));
    auto* synth = fx.renderer.getPlayer().getTrack ("t|c1")->getSynth();
    ASSERT_NE (synth, nullptr);
    EXPECT_FALSE (synth->hasSounds());
    EXPECT_EQ (fx.render (0.0, 0.1).getMagnitude (0, 0, 4800), 0.0f) << "a track without its sounds plays silence";

    held.release();
    ASSERT_TRUE (testsupport::waitForTrackSounds (fx.renderer.getPlayer()));
    const auto later = fx.render (0.1, 0.5);
    EXPECT_GT (later.getMagnitude (0, 9600, 14400), 0.01f) << "the next note sounds once the sounds are in";
}

namespace
{
/** How long a released note of the track's sampler is still heard, in seconds: each sound's envelope runs at the
    sound's own rate and steps once per output sample. */
double releaseTailOf (const BvSynth& synth)
{
    double tail = 0.0;
    const auto& synthesiser = synth.getSynthesiser();
    for (int i = 0; i < synthesiser.getNumSounds(); ++i)
        if (auto* sound = dynamic_cast<HvrxSamplerSound*> (synthesiser.getSound (i).get()))
            tail = std::max (tail, (double) sound->envelope.release * sound->sourceSampleRate / rate);
    return tail;
}
} // namespace

// The sampler sounded what the window hides and the export leaves out: an older take's C4 under a newer take, the
// part of a note past its clip's end, a hidden take. Rendered, the sound is silent wherever the export has no note
// (but for the sampler's release after a note ends) and sounds wherever it has one.
TEST (CorvelMidiRendererSound, TheSamplerSoundsWhereTheExportHasNotesAndNowhereElse)
{
    struct Take
    {
        const char* clip;
        double start, end;
        std::vector<NoteSpec> notes;   ///< in the take's own time
    };
    struct Case
    {
        const char* what;
        std::vector<Take> takes;
        std::function<void (PitchModel&)> hide;
        std::vector<std::pair<double, double>> exported;   ///< the export's notes, seconds
    };
    const Take old { "old.wav", 0.0, 4.0, { { 0.5f, 2.5f, 60, 0.8f } } };
    const Take newer { "new.wav", 1.2, 2.0, { { 0.3f, 0.6f, 64, 0.8f } } };
    const auto nothing = [] (PitchModel&) {};
    const Case cases[] = {
        { "an older take's C4 under a newer take", { old, newer }, nothing, { { 0.5, 1.2 }, { 1.5, 1.8 } } },
        { "a note past its clip's end", { { "old.wav", 0.0, 2.0, { { 1.0f, 3.0f, 60, 0.8f } } } }, nothing, { { 1.0, 2.0 } } },
        { "a newer take hidden in the editor", { old, newer },
          [] (PitchModel& m) { m.SetClipsHiddenInEditor ("t", { "t|new.wav" }); }, { { 0.5, 2.5 } } },
        { "the track's MIDI hidden from its header", { old, newer },
          [] (PitchModel& m) { m.SetLayerVisible (0, 2, false); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture fx;
        modeltest::RecordingCallbacks callbacks;
        for (const auto& take : c.takes)
            callbacks.clips["t"].push_back ("t|" + juce::String (take.clip));
        fx.model.callbacks = &callbacks;
        for (const auto& take : c.takes)
            fx.model.AddLayerClip ("t", take.clip, take.start, take.end, 0.0, take.end - take.start);
        for (const auto& take : c.takes)
        {
            auto r = std::make_shared<AAudioToPitch::OutputResults>();
            r->notes = std::make_shared<NoteEventList>();
            for (const auto& n : take.notes)
            {
                auto note = std::make_unique<NoteEvent>();
                note->startTime = n.start;
                note->endTime = n.end;
                note->note = n.note;
                note->velocity = n.velocity;
                r->notes->insert (std::move (note));
            }
            r->regionStart = take.start;
            r->regionEnd = take.end;
            r->sourceEnd = take.end - take.start;
            fx.model.StoreResults ({ take.clip, "t", 1, 0 }, r, 1);
        }
        c.hide (fx.model);
        ASSERT_TRUE (testsupport::waitForTrackSounds (fx.renderer.getPlayer()));

        std::vector<std::pair<double, double>> exported;
        const auto sequence = BuildTrackMidiSequence (fx.model, "t", 0.0, 6.0, false, {}, nullptr, nullptr,
                                                      fx.model.GetClipsWithHiddenMidi ("t"));
        for (auto* e : *sequence)
            if (e->message.isNoteOn() && e->noteOffObject != nullptr)
                exported.push_back ({ e->message.getTimeStamp(), e->noteOffObject->message.getTimeStamp() });
        std::sort (exported.begin(), exported.end());
        ASSERT_EQ (exported.size(), c.exported.size());
        for (size_t i = 0; i < exported.size(); ++i)
        {
            EXPECT_NEAR (exported[i].first, c.exported[i].first, 1.0e-6);
            EXPECT_NEAR (exported[i].second, c.exported[i].second, 1.0e-6);
        }

        const auto tail = releaseTailOf (*fx.renderer.getPlayer().getTrack ("t|old.wav")->getSynth());
        ASSERT_GT (tail, 0.0);
        const auto sound = fx.render (0.0, 4.0);
        const auto sampleOf = [] (double seconds) { return (int) std::llround (seconds * rate); };

        // Silent outside the export's notes and their release, to the sample (two samples for rounding).
        std::vector<bool> maySound ((size_t) sound.getNumSamples(), false);
        for (const auto& [start, end] : exported)
            for (int i = std::max (0, sampleOf (start) - 2); i < std::min (sound.getNumSamples(), sampleOf (end + tail) + 2); ++i)
                maySound[(size_t) i] = true;
        int stray = 0;
        double firstStray = -1.0;
        for (int i = 0; i < sound.getNumSamples(); ++i)
            if (! maySound[(size_t) i] && (sound.getSample (0, i) != 0.0f || sound.getSample (1, i) != 0.0f))
            {
                if (stray++ == 0)
                    firstStray = i / rate;
            }
        EXPECT_EQ (stray, 0) << "sound where the export has no note, first at " << firstStray << " s";

        // Sound in every 10 ms of each exported note.
        int silent = 0;
        double firstSilent = -1.0;
        for (const auto& [start, end] : exported)
            for (double t = start + 0.002; t + 0.01 <= end; t += 0.01)
                if (! (sound.getMagnitude (0, sampleOf (t), sampleOf (0.01)) > 1.0e-4f) && silent++ == 0)
                    firstSilent = t;
        EXPECT_EQ (silent, 0) << "silence where the export has a note, first at " << firstSilent << " s";
        fx.model.callbacks = nullptr;
    }
}

// A take hidden while its note sounds: the note-off it would have had is no longer played, so the note rang on.
TEST (CorvelMidiRendererSound, ANoteSoundingWhenItsTakeIsHiddenStops)
{
    Fixture fx;
    fx.addClip ({ { 0.0f, 3.0f, 60, 0.8f } });
    ASSERT_GT (fx.render (0.0, 0.5).getMagnitude (0, 0, 24000), 0.01f);
    fx.model.SetClipsHiddenInEditor ("t", { "t|c1" });
    const auto after = fx.render ((double) fx.renderer.getPlayer().getPosition() / rate, 0.5); // playing on
    EXPECT_EQ (after.getMagnitude (0, block, after.getNumSamples() - block), 0.0f) << "still sounding once the take is hidden";
}
