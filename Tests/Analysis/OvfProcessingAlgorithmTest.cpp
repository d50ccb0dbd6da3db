/*
 * Drives the whole audio-to-notes analysis over sound held in memory and checks its results, its
 * callbacks and the ways it can end early. Synthetic tones go through MemoryCallbacks into
 * process, whose stages read, resample and gate the signal, correct the tuning if asked, run the
 * network and decode notes. Tests that must know the exact notes use a contract network; others
 * load embedded models or inject a session that fails. Even when the analysis is refused, stopped
 * or fails, process returns a result object, and its notes and activations tell how far it got.
 */
#include "Analysis/OvfProcessingAlgorithm.h"

#include "Analysis/AnalysisTestSupport.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

using analysistest::MemoryCallbacks;

namespace
{
struct Tone
{
    double midi, start, length;
};

// Stereo (equal channels) sines with short fades, at `rate`.
std::vector<std::vector<float>> render (const std::vector<Tone>& tones, double rate, double seconds, double cents = 0.0)
{
    std::vector<float> x (static_cast<size_t> (seconds * rate), 0.0f);
    for (const auto& t : tones)
    {
        const double hz = analysistest::midiToHz (t.midi + cents / 100.0);
        const auto first = static_cast<size_t> (t.start * rate);
        const auto n = static_cast<size_t> (t.length * rate);
        for (size_t i = 0; i < n && first + i < x.size(); ++i)
        {
            // Fades of 80 samples (5 ms at 16 kHz, about 1.8 ms at 44.1 kHz) avoid clicks, which
            // would spread over the spectrum. i stays below n, so the unsigned n - i cannot wrap.
            const double fade = std::min ({ 1.0, static_cast<double> (i) / 80.0, static_cast<double> (n - i) / 80.0 });
            // The level falls in a straight line to half, so a tone's peak goes from about 0.3 to
            // about 0.15.
            const double decay = 1.0 - 0.5 * static_cast<double> (i) / static_cast<double> (n);
            x[first + i] += static_cast<float> (0.3 * fade * decay * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
        }
    }
    return { x, x };
}

// Tones are in order of start, because tests compare note i with tone i, and 0.1 s of silence
// separates them. The last one ends at 2.6 s, so a signal of 3 s holds them all.
const std::vector<Tone> melody { { 60, 0.5, 0.4 }, { 64, 1.0, 0.4 }, { 67, 1.5, 0.4 }, { 72, 2.0, 0.6 } };

// The embedded general network, or the contract network where a test needs to know the notes it finds.
std::unique_ptr<OvfProcessingAlgorithm> makeLoadedAlgorithm (bool contractNetwork = false)
{
    if (! analysistest::loadBuildRuntime())
        return nullptr;
    // The contract network is in scope only while the algorithm is made and loads its model. The
    // optional is destroyed on return, and the algorithm goes on with what it loaded.
    std::optional<analysistest::ScopedContractNetwork> contract;
    if (contractNetwork)
        contract.emplace();
    auto algorithm = std::make_unique<OvfProcessingAlgorithm>();
    if (! algorithm->loadModel ("general"))
        return nullptr;
    return algorithm;
}

std::unique_ptr<OvfProcessingAlgorithm> makeContractAlgorithm() { return makeLoadedAlgorithm (true); }

// A negative numSamples means the whole length of the first channel; a smaller count analyses just
// the beginning.
std::shared_ptr<AAudioToPitch::OutputResults> analyse (OvfProcessingAlgorithm& algorithm, MemoryCallbacks& callbacks,
                                                       double rate, bool correctTuning, juce::int64 numSamples = -1)
{
    const auto n = numSamples >= 0 ? numSamples : static_cast<juce::int64> (callbacks.channels[0].size());
    return algorithm.process (callbacks, 0, n, rate, static_cast<int> (callbacks.channels.size()), nullptr, correctTuning);
}

// A result without activation blocks also counts as finite, so this alone does not prove that an
// analysis took place.
bool allFinite (const AAudioToPitch::OutputResults& results)
{
    for (const auto& [name, block] : results.activations)
        for (float v : block->values)
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace

TEST (OvfProcessingAlgorithm, TranscribesAMelodyThroughTheContractNetwork)
{
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    // 44.1 kHz needs a rate conversion, while 16 kHz is already the rate of the analysis. Both
    // must give the same notes.
    for (double rate : { 44100.0, 16000.0 })
    {
        SCOPED_TRACE (rate);
        MemoryCallbacks callbacks (render (melody, rate, 3.0));
        const auto results = analyse (*algorithm, callbacks, rate, false);
        ASSERT_NE (results, nullptr);
        ASSERT_NE (results->notes, nullptr);
        ASSERT_EQ (results->notes->notes.size(), melody.size());
        for (size_t i = 0; i < melody.size(); ++i)
        {
            const auto& n = *results->notes->notes[i];
            EXPECT_EQ (n.note, static_cast<int> (melody[i].midi));
            // Times include the 48 ms lead-in.
            EXPECT_NEAR (n.startTime - 0.048, melody[i].start, 0.05);
            EXPECT_NEAR (n.endTime - n.startTime, melody[i].length, 0.1);
            EXPECT_GE (n.confidence, 0.6f); // shown at the general model's threshold
        }
        // With correction off, the tuning is reported as 0 Hz, unlike the 440 Hz of a run that has
        // correction on and finds nothing to correct.
        EXPECT_EQ (results->tuningHz, 0.0f);
        EXPECT_EQ (results->tuningCents, 0);
        EXPECT_EQ (callbacks.started, 1);
        EXPECT_EQ (callbacks.completed, 1);
        EXPECT_EQ (callbacks.progress, (std::vector<float> { 0.1f, 0.15f, 0.9f }));
        // One column per hop of the signal with its lead-in.
        const auto samples16k = std::llround (3.0 * 16000.0) + 768;
        // The division rounds up. Here 48000 + 768 = 48768 samples make exactly 127 hops, so the
        // added 383 changes nothing and both input rates give 127 columns.
        EXPECT_EQ (results->activations.at ("note")->cols, (samples16k + 383) / 384);
    }
}

TEST (OvfProcessingAlgorithm, EveryEmbeddedNetworkFindsTheNotesOfAPluckedMelody)
{
    // Struck-string tones (eight harmonics decaying faster the higher they are): what the trained networks
    // learnt notes from. Extra notes (harmonics heard as notes) are allowed; each melody note must be shown.
    constexpr double rate = 44100.0;
    std::vector<float> x (static_cast<size_t> (3.0 * rate), 0.0f);
    for (const auto& t : melody)
    {
        const double hz = analysistest::midiToHz (t.midi);
        const auto first = static_cast<size_t> (t.start * rate);
        const auto n = static_cast<size_t> (t.length * rate);
        for (size_t i = 0; i < n; ++i)
        {
            const double time = static_cast<double> (i) / rate;
            const double edge = std::min ({ 1.0, static_cast<double> (i) / 40.0, static_cast<double> (n - i) / 200.0 });
            double v = 0.0;
            // Harmonic h starts at 1 / h of the fundamental's level and decays at a rate of 2 +
            // 1.5h per second: 3.5 for the first, 14 for the eighth.
            for (int h = 1; h <= 8; ++h)
                v += std::exp (-time * (2.0 + 1.5 * h)) / h * std::sin (2.0 * M_PI * hz * h * time);
            x[first + i] += static_cast<float> (0.25 * edge * v);
        }
    }

    ASSERT_TRUE (analysistest::loadBuildRuntime());
    for (const char* network : { "general", "grand piano", "guitar dist" })
    {
        SCOPED_TRACE (network);
        OvfProcessingAlgorithm algorithm;
        ASSERT_TRUE (algorithm.loadModel (network));
        MemoryCallbacks callbacks ({ x, x });
        const auto results = analyse (algorithm, callbacks, rate, false);
        ASSERT_NE (results, nullptr);
        ASSERT_NE (results->notes, nullptr);
        for (const auto& t : melody)
        {
            // Searches instead of comparing by index, because extra notes shift the positions. The
            // start must match to 50 ms once the 48 ms lead-in is taken off.
            const bool found = std::any_of (results->notes->notes.begin(), results->notes->notes.end(), [&] (const auto& n)
                                            { return n->note == static_cast<int> (t.midi) && std::abs (n->startTime - 0.048 - t.start) < 0.05; });
            EXPECT_TRUE (found) << "note " << t.midi << " at " << t.start << " s";
        }
    }
}

TEST (OvfProcessingAlgorithm, CorrectsTheTuningOfADetunedRecording)
{
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    // Half a semitone sharp is corrected by -50 cents, so the notes land on the semitone above (the
    // estimate for it was once refused: no correction, and no notes between the semitones).
    const struct { double cents; int tuningCents; float tuningHz; int noteOffset; } cases[] = {
        { 30.0, 30, 447.69f, 0 },
        { 49.7, -50, 452.92f, 1 },
    };
    // At 30 cents sharp, 60.30 goes back to 60. At 49.7 cents, 60.497 lies about half a semitone
    // below 61, so the cents turn negative and the notes move up by one. The reported Hz stays on
    // the sharp side all the same: 440 x 2^(49.7 / 1200) is about 452.8, within the tolerance of
    // 0.5.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cents);
        MemoryCallbacks callbacks (render (melody, 44100.0, 3.0, c.cents));
        const auto results = analyse (*algorithm, callbacks, 44100.0, true);
        ASSERT_NE (results->notes, nullptr);
        EXPECT_EQ (results->tuningCents, c.tuningCents);
        EXPECT_NEAR (results->tuningHz, c.tuningHz, 0.5f);
        ASSERT_EQ (results->notes->notes.size(), melody.size());
        for (size_t i = 0; i < melody.size(); ++i)
        {
            EXPECT_EQ (results->notes->notes[i]->note, static_cast<int> (melody[i].midi) + c.noteOffset);
            // The correction keeps the notes where they were in time.
            EXPECT_NEAR (results->notes->notes[i]->startTime - 0.048, melody[i].start, 0.05);
        }
        EXPECT_EQ (results->activations.at ("note")->cols, (std::llround (3.0 * 16000.0) + 768 + 383) / 384);
    }

    MemoryCallbacks inTune (render (melody, 44100.0, 3.0));
    const auto plain = analyse (*algorithm, inTune, 44100.0, true);
    EXPECT_EQ (plain->tuningCents, 0);
    EXPECT_EQ (plain->tuningHz, 440.0f);
}

TEST (OvfProcessingAlgorithm, SilenceGivesNoNotesAndNoNaN)
{
    auto algorithm = makeLoadedAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    // Digital silence, and noise too quiet to open the gate.
    std::vector<float> hiss (44100 * 2);
    for (size_t i = 0; i < hiss.size(); ++i)
        hiss[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-4f;
    for (const auto& audio : { std::vector<float> (44100 * 2, 0.0f), hiss })
    {
        MemoryCallbacks callbacks ({ audio });
        const auto results = analyse (*algorithm, callbacks, 44100.0, true);
        // The list exists but is empty, as the analysis ran to its end and found nothing. Audio
        // that is too short to analyse gives a null list instead.
        ASSERT_NE (results->notes, nullptr);
        EXPECT_TRUE (results->notes->notes.empty());
        EXPECT_TRUE (allFinite (*results));
        EXPECT_EQ (results->tuningHz, 440.0f);
        EXPECT_EQ (results->tuningCents, 0);
        EXPECT_EQ (callbacks.completed, 1);
    }
}

TEST (OvfProcessingAlgorithm, HalfASecondOrLessGivesEmptyResults)
{
    auto algorithm = makeLoadedAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    MemoryCallbacks callbacks (render ({ { 69, 0.0, 1.0 } }, 44100.0, 1.0));
    // 22050 samples are exactly 0.5 s at 44.1 kHz, and the limit is inclusive: one sample more, as
    // in the second call, gets a full analysis. The short range is refused before anything is
    // read, yet completion is still reported.
    const auto empty = analyse (*algorithm, callbacks, 44100.0, false, 22050);
    EXPECT_TRUE (empty->activations.empty());
    EXPECT_EQ (empty->notes, nullptr);
    EXPECT_EQ (callbacks.reads, 0);
    EXPECT_EQ (callbacks.completed, 1);

    const auto analysed = analyse (*algorithm, callbacks, 44100.0, false, 22051);
    EXPECT_EQ (analysed->activations.size(), 3u);
    EXPECT_NE (analysed->notes, nullptr);
}

TEST (OvfProcessingAlgorithm, NonFiniteInputIsTreatedAsSilence)
{
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    auto audio = render (melody, 44100.0, 3.0);
    // The two bad samples sit in different channels and at different positions, so neither can
    // hide the other. Both come before 0.05 s, ahead of the first tone at 0.5 s; if one spread
    // through the mix or a filter's state, the notes after it would suffer.
    audio[0][1000] = NAN;
    audio[1][2000] = INFINITY;
    MemoryCallbacks callbacks (audio);
    const auto results = analyse (*algorithm, callbacks, 44100.0, true);
    ASSERT_NE (results->notes, nullptr);
    EXPECT_EQ (results->notes->notes.size(), melody.size());
    EXPECT_TRUE (allFinite (*results));
}

TEST (OvfProcessingAlgorithm, WithoutANetworkTheResultHasNoNotes)
{
    OvfProcessingAlgorithm algorithm;
    MemoryCallbacks callbacks (render (melody, 44100.0, 3.0));
    const auto results = analyse (algorithm, callbacks, 44100.0, false);
    ASSERT_NE (results, nullptr);
    EXPECT_EQ (results->notes, nullptr);
    EXPECT_EQ (callbacks.completed, 1);
}

TEST (OvfProcessingAlgorithm, CancellationStopsBetweenStages)
{
    auto algorithm = makeLoadedAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    // A minute of audio; the task is cancelled during the first read.
    MemoryCallbacks callbacks ({ std::vector<float> (44100 * 60, 0.1f) });
    // The flag is set inside the first read, so a count that stays at 1 shows that no second read
    // begins after the stop.
    callbacks.onRead = [&] { callbacks.cancelled = true; };
    const auto results = analyse (*algorithm, callbacks, 44100.0, true);
    ASSERT_NE (results, nullptr);
    EXPECT_EQ (callbacks.reads, 1);
    EXPECT_TRUE (results->activations.empty());
    EXPECT_EQ (results->notes, nullptr);
    EXPECT_EQ (callbacks.completed, 1);

    // A cancel request of the task reaches the session too.
    algorithm->requestCancel();
    EXPECT_TRUE (algorithm->getSession().isTerminated());
}

TEST (OvfProcessingAlgorithm, UnusableFormatsGiveEmptyResults)
{
    OvfProcessingAlgorithm algorithm;
    MemoryCallbacks callbacks ({ std::vector<float> (1000, 0.1f) });
    // Calls process directly, because analyse would take the channel count from the audio. NaN
    // needs its own case: ordered comparisons with it are false, so a test such as rate <= 0 would
    // let it through.
    for (const auto& [rate, channels] : std::vector<std::pair<double, int>> { { 0.0, 1 }, { NAN, 1 }, { 44100.0, 0 }, { -1.0, 2 } })
    {
        const auto results = algorithm.process (callbacks, 0, 1000, rate, channels, nullptr, true);
        ASSERT_NE (results, nullptr);
        EXPECT_TRUE (results->activations.empty());
    }
    EXPECT_EQ (callbacks.reads, 0);
}

TEST (OvfProcessingAlgorithm, RangesTooLongForOneSignalAreRefusedBeforeReading)
{
    // Used to read the whole range (and resample it) before finding it too long: tens of GB on odd rates or claimed lengths.
    OvfProcessingAlgorithm algorithm;
    MemoryCallbacks callbacks ({ std::vector<float> (1000, 0.1f) });
    struct Case
    {
        juce::int64 numSamples;
        double rate;
    };
    // Converted to 16 kHz, 200000 samples at 1 Hz become 200000 x 16000 = 3.2e9 and 40 hours
    // become about 2.3e9, both above the int limit of 2147483647. The cast to int64 must come
    // first, since 48000 x 3600 x 40 does not fit an int either.
    for (const auto& c : { Case { 200000, 1.0 }, Case { juce::int64 (48000) * 3600 * 40, 48000.0 },
                           Case { juce::int64 (1) << 40, 16000.0 }, Case { 1000, 1.0e30 } })
    {
        const auto results = algorithm.process (callbacks, 0, c.numSamples, c.rate, 1, nullptr, false);
        ASSERT_NE (results, nullptr);
        EXPECT_TRUE (results->activations.empty());
        EXPECT_EQ (results->notes, nullptr);
    }
    EXPECT_EQ (callbacks.reads, 0);
    EXPECT_EQ (callbacks.completed, 4);

    // Ten hours are 576000000 samples at 16 kHz, well inside the limit. The 768 lead-in samples
    // count towards it: int max - 768 just fits, and one sample more does not.
    EXPECT_TRUE (fitsOneAnalysis (juce::int64 (48000) * 3600 * 10, 48000.0));
    EXPECT_TRUE (fitsOneAnalysis (std::numeric_limits<int>::max() - 768, 16000.0));
    EXPECT_FALSE (fitsOneAnalysis (std::numeric_limits<int>::max() - 767, 16000.0));
    EXPECT_FALSE (fitsOneAnalysis (1000, NAN));
}

TEST (OvfProcessingAlgorithm, UnknownAlgorithmNamesAreLoggedAndAnalysedAnyway)
{
    struct Capture : juce::Logger
    {
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::StringArray lines;
    } capture;
    auto* previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (&capture);
    // EXPECT rather than ASSERT lets control reach the line that restores the logger. JUCE would
    // otherwise keep a pointer to this local object after the test has returned.
    for (const char* name : { "general", "guitar dist", "grand piano", "drums", "", "General" })
        EXPECT_NE (createAudioToMidiAlgorithm (name), nullptr);
    juce::Logger::setCurrentLogger (previous);

    EXPECT_EQ (capture.lines, juce::StringArray ({ "Unknown audio-to-MIDI algorithm 'drums'; falling back to the pitch algorithm",
                                                   "Unknown audio-to-MIDI algorithm ''; falling back to the pitch algorithm",
                                                   "Unknown audio-to-MIDI algorithm 'General'; falling back to the pitch algorithm" }));
    OvfProcessingAlgorithm algorithm;
    EXPECT_EQ (algorithm.getName(), "hvrx_mptich");
    EXPECT_EQ (algorithm.getIdentifier(), "com.halvorix.corvel.algorithm.hvrx_mpitch");
}

TEST (OvfProcessingAlgorithm, PitchShiftKeepsTheLength)
{
    std::vector<float> x (16000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 440.0 * static_cast<double> (i) / 16000.0));
    auto shifted = x;
    ASSERT_TRUE (pitchShiftCents (shifted, 16000, -30));
    EXPECT_EQ (shifted.size(), x.size());
    EXPECT_NE (shifted, x);
    std::vector<float> empty;
    // An empty signal is refused with false instead of being passed on as a shift of nothing.
    EXPECT_FALSE (pitchShiftCents (empty, 16000, 10));
}

TEST (OvfProcessingAlgorithm, PitchShiftOfALongSignalHoldsNoSecondCopyOfIt)
{
    // Shifted in place, and the same as a shift into a second signal would give: the silence the stretcher leaves
    // at the end included.
    std::vector<float> x (16000 * 120);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 440.0 * static_cast<double> (i) / 16000.0));
    auto shifted = x;
    {
        // The limit is the size of the whole signal, 1920000 floats or 7.68 MB, so smaller working
        // buffers are allowed. The copy above is made before the recorder starts and does not
        // count.
        testsupport::ScopedLargeAllocationRecorder large (x.size() * sizeof (float));
        ASSERT_TRUE (pitchShiftCents (shifted, 16000, -30));
        EXPECT_EQ (large.count(), 0u) << large.describe();
    }
    ASSERT_EQ (shifted.size(), x.size());
    // 440 Hz shifted down 30 cents: the zero crossings of the middle second come about 1.7 % further apart.
    int crossings = 0;
    // Starting in the middle avoids the edges and keeps i - 1 in range. A sine of f Hz crosses
    // zero 2f times a second: 880 times unshifted, about 864.9 times after the shift, so a
    // tolerance of 3 tells the two apart.
    for (size_t i = x.size() / 2; i < x.size() / 2 + 16000; ++i)
        crossings += (shifted[i - 1] < 0.0f) != (shifted[i] < 0.0f) ? 1 : 0;
    EXPECT_NEAR (crossings, 2.0 * 440.0 * std::pow (2.0, -30.0 / 1200.0), 3.0);
}

namespace
{
/** A network that fails: by reporting an error, or by throwing. */
class FailingSession final : public OnnxPitchSession
{
public:
    // The argument picks the failure: 1 throws a std::exception, 2 throws an int, and other values
    // return false. The outputs stay unwritten in each case.
    explicit FailingSession (int how) : mode (how) {}
    // Claims to be ready, so that the analysis goes on to run the network instead of ending as it
    // does without a model.
    bool isReady() const noexcept override { return true; }

protected:
    bool runNetwork (const float*, int, ChunkOutput (&)[3], std::shared_ptr<void>&) override
    {
        if (mode == 1)
            throw std::runtime_error ("network exploded");
        // A handler for std::exception does not catch an int, so the analysis needs a catch-all to
        // survive this case.
        if (mode == 2)
            throw 42;
        return false;
    }

private:
    int mode;
};
} // namespace

TEST (OvfProcessingAlgorithm, ANetworkFailureEndsAsAResultWithoutNotes)
{
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        OvfProcessingAlgorithm algorithm (std::make_unique<FailingSession> (mode));
        MemoryCallbacks callbacks (render (melody, 44100.0, 3.0));
        const auto results = analyse (algorithm, callbacks, 44100.0, false);
        ASSERT_NE (results, nullptr);
        EXPECT_EQ (results->notes, nullptr);
        EXPECT_EQ (results->activations.size(), 3u); // zero blocks: nothing was stitched
        // Progress goes through the same steps as in a successful run, so neither it nor the
        // completion call reveals the failure. The caller must look at the missing notes.
        EXPECT_EQ (callbacks.progress, (std::vector<float> { 0.1f, 0.15f, 0.9f }));
        EXPECT_EQ (callbacks.completed, 1);
    }
}

TEST (OvfProcessingAlgorithm, AnAudioReadThatFailsEndsAsAResultWithoutNotes)
{
    // A file cut short while it was read: the rest of the signal was silence, and the notes of the part read were
    // reported as the file's.
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    // 0 fails from the outset, while 2 lets earlier reads succeed and so covers a signal that is
    // only partly there. Both must give a null list, not the notes heard before the failure.
    for (const int failFrom : { 0, 2 })
    {
        SCOPED_TRACE (failFrom);
        MemoryCallbacks callbacks (render (melody, 44100.0, 3.0));
        callbacks.failFromRead = failFrom;
        const auto results = analyse (*algorithm, callbacks, 44100.0, false);
        ASSERT_NE (results, nullptr);
        EXPECT_EQ (results->notes, nullptr);
        EXPECT_EQ (callbacks.completed, 1);
    }
}

namespace
{
/** Callbacks that count the stop checks made in each stage and, when asked, request a stop right after the
    k-th check in one stage: the check after it is where the analysis sees the stop. */
class StopProbe final : public MemoryCallbacks
{
public:
    explicit StopProbe (std::vector<std::vector<float>> audio) : MemoryCallbacks (std::move (audio))
    {
        // The listener captures this, so a probe must stay where it was made for as long as it is
        // in use.
        analysisStage.onEnter = [this] (AnalysisStage stage) { entered.push_back (stage); };
    }

    // The answer is taken before the count can set the flag, so check k itself still returns false
    // and check k + 1 is the first to return true. With stopAtCheck at 3, the third check requests
    // the stop and the fourth sees it.
    bool isCancelled() override
    {
        const auto stage = analysisStage.get();
        const bool stopped = cancelled.load();
        // Keeps the first sighting only; further checks made while the analysis winds down must
        // not overwrite it.
        if (stopped && ! seenIn.has_value())
            seenIn = stage;
        // The increment stands left of the && so that checks are counted in other stages too.
        // Counts begin at 1, so the default stopAtCheck of 0 never matches and the probe merely
        // counts.
        if (++checks[stage] == stopAtCheck && stage == stopIn)
            cancelled = true;
        return stopped;
    }

    std::map<AnalysisStage, int> checks;
    std::vector<AnalysisStage> entered;
    AnalysisStage stopIn = AnalysisStage::waiting;
    int stopAtCheck = 0;
    std::optional<AnalysisStage> seenIn;
};

// The order of a run with tuning correction. Without it, tuning and pitchShift drop out and the
// rest stays the same.
const std::vector<AnalysisStage> correctedStages { AnalysisStage::read, AnalysisStage::resample, AnalysisStage::gate,
                                                   AnalysisStage::tuning, AnalysisStage::pitchShift,
                                                   AnalysisStage::networkRun, AnalysisStage::decode };

// Twenty seconds of the melody played over and over, 30 cents sharp: every stage has work for many checks.
std::vector<std::vector<float>> longDetunedMelody()
{
    std::vector<Tone> tones;
    // The last tone of a pass ends 2.6 s after the pass begins, hence the bound. Passes begin at
    // 0, 2.5 and so on up to 15 s, seven in all, since one at 17.5 s would end at 20.1 s. The 0.1
    // s by which passes overlap falls into the silence that opens the next one.
    for (double start = 0.0; start + 2.6 < 20.0; start += 2.5)
        for (const auto& t : melody)
            tones.push_back ({ t.midi, start + t.start, t.length });
    return render (tones, 44100.0, 20.0, 30.0);
}
} // namespace

TEST (OvfProcessingAlgorithm, PublishesItsStagesInTheOrderTheyRun)
{
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    const struct { double rate; bool correctTuning; std::vector<AnalysisStage> stages; } cases[] = {
        { 44100.0, true, correctedStages },
        { 16000.0, false, { AnalysisStage::read, AnalysisStage::resample, AnalysisStage::gate, AnalysisStage::networkRun, AnalysisStage::decode } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // The audio is 30 cents sharp in both cases, so it is the flag and not the input that
        // removes the two tuning stages. The resample stage is entered even at 16 kHz, where the
        // rate already matches.
        StopProbe callbacks (render (melody, c.rate, 3.0, 30.0));
        const auto results = analyse (*algorithm, callbacks, c.rate, c.correctTuning);
        EXPECT_NE (results->notes, nullptr);
        EXPECT_EQ (callbacks.entered, c.stages);
    }
}

TEST (OvfProcessingAlgorithm, ALongRecordingIsConvertedBeforeItsEndIsRead)
{
    // The signal at the file's rate is never held whole: the first window is converted while the rest waits unread.
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    for (const double rate : { 48000.0, 16000.0 })
    {
        SCOPED_TRACE (rate);
        const auto n = static_cast<size_t> (rate * 300.0);
        MemoryCallbacks callbacks ({ std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) });
        // Stays at -1 until the resample stage is first entered; later entries must not replace
        // the count taken then. A final count above this value proves that reading went on after
        // the first conversion.
        int readsAtFirstConversion = -1;
        callbacks.analysisStage.onEnter = [&] (AnalysisStage stage)
        {
            if (stage == AnalysisStage::resample && readsAtFirstConversion < 0)
                readsAtFirstConversion = callbacks.reads;
        };
        const auto results = analyse (*algorithm, callbacks, rate, false);
        ASSERT_NE (results->notes, nullptr);
        EXPECT_GE (readsAtFirstConversion, 1);
        EXPECT_LT (readsAtFirstConversion, callbacks.reads) << "converted only once the whole recording was read";
    }
}

TEST (OvfProcessingAlgorithm, AStopInTheMiddleOfAnyStageIsSeenBeforeTheStageEnds)
{
    auto algorithm = makeContractAlgorithm();
    ASSERT_NE (algorithm, nullptr);
    const auto audio = longDetunedMelody();

    // Unstopped, every stage checks for a stop while it works, not only as it begins.
    StopProbe whole (audio);
    const auto full = analyse (*algorithm, whole, 44100.0, true);
    ASSERT_NE (full->notes, nullptr);
    ASSERT_EQ (whole.entered, correctedStages);
    // Three checks are the least that leave room for a stop in the middle: half of 3 rounds down
    // to 1, and check 2, which sees the stop, is then not the last.
    for (const auto stage : correctedStages)
        EXPECT_GE (whole.checks[stage], 3) << getAnalysisStageName (stage);

    for (const auto stage : correctedStages)
    {
        SCOPED_TRACE (getAnalysisStageName (stage));
        // A new algorithm for each stage keeps the state of an earlier stopped run, such as a
        // terminated session, out of this one.
        auto stopping = makeContractAlgorithm();
        ASSERT_NE (stopping, nullptr);
        StopProbe callbacks (audio);
        callbacks.stopIn = stage;
        // Aims at half the checks of the unstopped run: of 7, check 3 requests the stop and check
        // 4 sees it. The lower bound of 1 matters because 0 would never request one. This relies
        // on the same audio leading to the same checks up to that point.
        callbacks.stopAtCheck = std::max (1, whole.checks[stage] / 2);
        const auto results = analyse (*stopping, callbacks, 44100.0, true);

        ASSERT_TRUE (callbacks.seenIn.has_value());
        EXPECT_EQ (*callbacks.seenIn, stage);
        ASSERT_FALSE (callbacks.entered.empty());
        EXPECT_EQ (callbacks.entered.back(), stage); // no later stage began
        // A stop may leave the list null or empty, but it must not deliver notes from only part of
        // the recording.
        EXPECT_TRUE (results->notes == nullptr || results->notes->notes.empty());
        EXPECT_EQ (callbacks.completed, 1);
    }
}
