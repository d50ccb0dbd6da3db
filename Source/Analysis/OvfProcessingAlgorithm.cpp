/*
 * Takes a range of audio all the way to notes: it reserves room, reads and converts the signal to
 * 16 kHz, gates it, scales it to a fixed peak, optionally retunes it, then runs the network and
 * the decoder. These steps alter one shared buffer in place, so their order matters. loadModel
 * selects the network and belongs before process. A cancel goes through the session, and process
 * joins it with the callbacks' own answer into one stop test that the long steps poll. Exceptions
 * during the analysis are logged and leave null notes.
 */
#include "Analysis/OvfProcessingAlgorithm.h"

#include "Analysis/ActivityGate.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/SignalBuffers.h"
#include "Analysis/TuningEstimation.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace
{
constexpr int gateBlockSize = OnnxPitchSession::hopSize; // one gate decision per network frame
constexpr double normalisedPeak = 0.9523809523809523; // 1 / 1.05
// Corrections of 5 cents or less either way are not made.
constexpr int smallestCorrectedCents = 6;
constexpr size_t pitchShiftBlock = 10240;

class StageClock
{
public:
    explicit StageClock (double* target) : slot (target), start (std::chrono::steady_clock::now()) {}
    ~StageClock()
    {
        // Adds instead of assigning, because reading and resampling can alternate and their slots
        // must collect the separate stretches. With a null slot nothing is recorded.
        if (slot != nullptr)
            *slot += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

private:
    double* slot;
    std::chrono::steady_clock::time_point start;
};

double* slotOf (AnalysisStageTimes* times, double AnalysisStageTimes::*member)
{
    return times != nullptr ? &(times->*member) : nullptr;
}
} // namespace

DecoderParameters makeAnalysisDecoderParameters()
{
    // The values are matched to the fields by position, so a field added to or moved within
    // DecoderParameters must be mirrored here, or later values land in the wrong fields.
    return DecoderParameters { 21, 108, false, false, 0.1f, 0.3f, -2.0f, 2, 1, 0.012f, 1.0f, 11, false, 120.0f, 21, 108 };
}

OvfProcessingAlgorithm::OvfProcessingAlgorithm() : session (std::make_unique<OnnxPitchSession>()) {}

OvfProcessingAlgorithm::OvfProcessingAlgorithm (std::unique_ptr<OnnxPitchSession> s) : session (std::move (s))
{
    // Replacing a null session keeps the pointer valid for the methods that use it unchecked, such
    // as requestCancel.
    if (session == nullptr)
        session = std::make_unique<OnnxPitchSession>();
}

OvfProcessingAlgorithm::~OvfProcessingAlgorithm() = default;

const std::string& OvfProcessingAlgorithm::getName() const
{
    static const std::string name ("hvrx_mptich");
    return name;
}

const std::string& OvfProcessingAlgorithm::getIdentifier() const
{
    static const std::string identifier ("com.halvorix.corvel.algorithm.hvrx_mpitch");
    return identifier;
}

bool OvfProcessingAlgorithm::loadModel (std::string modelName)
{
    std::wstring wide;
    wide.reserve (modelName.size());
    // Bytes are widened one by one, not decoded as UTF-8. Going through unsigned char keeps a byte
    // such as 0xE9 at 0xE9 where char is signed; a direct cast would extend its sign.
    for (const char c : modelName)
        wide.push_back (static_cast<wchar_t> (static_cast<unsigned char> (c)));
    return loadEmbeddedPitchModel (wide, *session) && session->hasSession();
}

void OvfProcessingAlgorithm::requestCancel()
{
    // The stop test in process reads this same state through isTerminated, so a cancel also ends
    // the stages outside the network run.
    session->requestTerminate();
}

TuningCorrection tuningCorrectionFor (float referenceHz, float semitones)
{
    TuningCorrection correction;
    if (! isUsableTuningEstimate (semitones) || ! std::isfinite (referenceHz) || ! (referenceHz > 0.0f))
        return correction;

    // Gives a pitch on the MIDI scale: 440 Hz comes out as 12 + 57 = 69, and 445 Hz as about
    // 69.196, which is 20 cents after rounding.
    const auto pitch = static_cast<float> (std::log (static_cast<double> (referenceHz) * 0.004545454545454545) * 17.31234049066756 + 57.0);
    float cents = (pitch - static_cast<float> (static_cast<int> (pitch + 0.00001f))) * 100.0f;
    // Measures from the nearest semitone, not the one below: 435 Hz gives about 68.802, so 80.2
    // cents become -19.8 and round to -20.
    if (cents >= 50.0f)
        cents -= 100.0f;
    const auto rounded = static_cast<int> (std::nearbyint (cents)); // ties to even
    // 441 Hz is about 4 cents sharp, so the default of 440 Hz and 0 cents is returned and not the
    // estimate.
    if (std::abs (rounded) < smallestCorrectedCents)
        return correction;

    correction.tuningHz = referenceHz;
    correction.cents = rounded;
    return correction;
}

std::shared_ptr<AAudioToPitch::OutputResults> OvfProcessingAlgorithm::process (
    CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples, double sampleRate,
    int numChannels, const ModelSettings* /*options*/, bool correctTuning) noexcept
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();

    bool started = false;
    try
    {
        callbacks.notifyAnalysisStarted();
        // Set after the notification has returned, so completion is announced only for a start
        // that went through.
        started = true;
        // Refers to callbacks, which belongs to the caller of process. The copy given to the
        // session further down must therefore be removed before returning.
        auto stop = [&callbacks, this] { return session->isTerminated() || callbacks.isCancelled(); };

        const bool usable = std::isfinite (sampleRate) && sampleRate >= 1.0 && numChannels > 0 && startSample >= 0;
        if (! usable)
            juce::Logger::writeToLog ("ERROR: analysis skipped: unusable audio format (rate " + juce::String (sampleRate)
                                      + ", channels " + juce::String (numChannels) + ")");

        // Compared in double: the int64 cast of a huge rate is undefined.
        const bool longEnough = usable && static_cast<double> (numSamples) > sampleRate * 0.5;
        if (longEnough && ! fitsOneAnalysis (numSamples, sampleRate))
            throw std::length_error ("the audio is too long to analyse in one piece");

        // Half a second or less, like an unusable format, skips the analysis; the results are
        // returned as constructed and completion is still announced. At 44100 Hz the audio needs
        // more than 22050 samples.
        if (longEnough)
        {
            auto& stage = callbacks.analysisStage;
            // Read and converted a window at a time: the signal at the file's rate is never held whole.
            const auto convertedSize = sampleRate == networkRate ? static_cast<double> (numSamples) + leadInSamples
                                                                 : static_cast<double> (numSamples) * networkRate / sampleRate + leadInSamples;
            // Declared before the signal's lease, so it is destroyed after it: the room stays
            // reserved for as long as the buffer is in use. The size covers the lead-in: 10 s at
            // 48 kHz make 160000 + 768 samples.
            const signalbuffers::Room room (transcriptionPassBytes (convertedSize), stop,
                                            [&stage] { stage.enter (AnalysisStage::waitingForRoom); },
                                            signalbuffers::PassKind::notes, callbacks.notesComing);
            signalbuffers::Lease<float> signalLease (static_cast<std::size_t> (convertedSize));
            auto& signal = *signalLease;
            {
                std::optional<StageClock> clock;
                // Called when work switches between reading and converting. The running clock is
                // closed before the next one opens, so no time is counted in both stages. A read
                // cut short by a stop is not an error, hence the second stop test in the condition
                // below.
                const auto onStep = [&] (bool converting)
                {
                    clock.reset();
                    stage.enter (converting ? AnalysisStage::resample : AnalysisStage::read);
                    clock.emplace (slotOf (stageTimes, converting ? &AnalysisStageTimes::resample : &AnalysisStageTimes::read));
                };
                // Notes from a signal whose rest is silence where the audio could not be read would be wrong.
                if (room.isHeld() && ! readAndResampleMonoAudio (callbacks, startSample, numSamples, numChannels, sampleRate, networkRate,
                                                leadInSamples, signal, stop, onStep)
                    && ! stop())
                    throw std::runtime_error ("the audio could not be read to its end");
                // Makes the lead-in exact silence after a conversion, whose filter can spread
                // sound ahead of the first sample. The min keeps the fill inside a signal shorter
                // than the lead-in.
                if (sampleRate != networkRate)
                    std::fill (signal.begin(), signal.begin() + std::min<std::ptrdiff_t> (leadInSamples, static_cast<std::ptrdiff_t> (signal.size())), 0.0f);
            }

            // The earlier length check worked from a computed size; this one tests the real buffer
            // before its size is cast to int.
            if (signal.size() > static_cast<size_t> (std::numeric_limits<int>::max()))
                throw std::length_error ("the audio is too long to analyse in one piece");

            // The gate comes before the peak search, so that the gain is set by what the gate
            // leaves standing.
            if (! stop())
            {
                stage.enter (AnalysisStage::gate);
                StageClock clock (slotOf (stageTimes, &AnalysisStageTimes::gate));
                applyActivityGate (signal.data(), static_cast<int64_t> (signal.size()), gateBlockSize, 0.0f,
                                   ActivityGateParameters { 0.5f, 2, 1, 3, 3, 128 }, stop);
            }

            float peak = 0.0f;
            forEachSignalPiece (signal.size(), stop, [&signal, &peak] (size_t first, size_t end)
            {
                // std::max keeps its first argument when the comparison is false, so a NaN sample
                // does not become the peak.
                for (size_t i = first; i < end; ++i)
                    peak = std::max (peak, std::abs (signal[i]));
            });

            // Tested before the peak, because a stopped scan may have seen just part of the signal
            // and a zero from it would be mistaken for silence.
            if (stop())
            {
                // Cancelled: the task drops these results.
            }
            else if (peak == 0.0f)
            {
                // Silence (or everything gated out): no notes, and nothing worth running the network on.
                session->prepareOutputs (static_cast<int> (signal.size()), *results);
                // An empty list says that nothing was played; a null list is what the failure
                // paths leave.
                results->notes = std::make_shared<NoteEventList>();
                callbacks.notifyAnalysisProgress (0.1f);
                if (correctTuning)
                    results->tuningHz = 440.0f;
                callbacks.notifyAnalysisProgress (0.15f);
                callbacks.notifyAnalysisProgress (0.9f);
            }
            else
            {
                // A peak of 0.5 gives a factor of about 1.905 and a peak of 2 about 0.476, so loud
                // signals are turned down as well. The zero peak handled above would divide by
                // zero here.
                const auto factor = static_cast<float> (normalisedPeak / static_cast<double> (peak));
                forEachSignalPiece (signal.size(), stop, [&signal, factor] (size_t first, size_t end)
                {
                    for (size_t i = first; i < end; ++i)
                        signal[i] *= factor;
                });
                callbacks.notifyAnalysisProgress (0.1f);

                if (correctTuning && ! stop())
                {
                    TuningEstimate estimate;
                    {
                        stage.enter (AnalysisStage::tuning);
                        StageClock clock (slotOf (stageTimes, &AnalysisStageTimes::tuning));
                        estimate = estimateTuningFrequency (signal, static_cast<int> (networkRate), stop);
                    }
                    const auto correction = tuningCorrectionFor (estimate.referenceHz, estimate.semitones);
                    // Zero cents covers both a missing estimate and a deviation too small to
                    // correct, and spares the signal a shift.
                    if (correction.cents != 0 && ! stop())
                    {
                        stage.enter (AnalysisStage::pitchShift);
                        StageClock clock (slotOf (stageTimes, &AnalysisStageTimes::pitchShift));
                        // The sign is reversed to undo the deviation: a reference of 445 Hz is
                        // reported as +20 cents, and the signal is moved down by 20.
                        pitchShiftCents (signal, static_cast<size_t> (networkRate), -correction.cents, stop);
                    }
                    results->tuningHz = correction.tuningHz;
                    results->tuningCents = correction.cents;
                }
                callbacks.notifyAnalysisProgress (0.15f);

                if (! stop())
                {
                    // Installed for this call alone. The session outlives process, and a stop test
                    // left in it would refer to callbacks that may be gone; the catch blocks clear
                    // it for the same reason.
                    session->shouldStop = stop;
                    runAndDecodePitchModel (signal.data(), static_cast<int> (signal.size()), *session, *results, stageTimes, &stage);
                    session->shouldStop = nullptr;
                }
                callbacks.notifyAnalysisProgress (0.9f);
            }
        }
    }
    catch (const std::exception& e)
    {
        session->shouldStop = nullptr;
        // Drops notes that may have been stored before the exception, so a failed analysis cannot
        // pass for a finished one.
        results->notes.reset();
        juce::Logger::writeToLog ("ERROR: analysis failed: " + juce::String (e.what()));
    }
    catch (...)
    {
        session->shouldStop = nullptr;
        results->notes.reset();
        juce::Logger::writeToLog ("ERROR: analysis failed: unknown exception");
    }

    try
    {
        // Completion follows failures and cancels too, once the start was announced. It has its
        // own try because an exception leaving this noexcept function would end the program.
        if (started)
            callbacks.notifyAnalysisCompleted();
    }
    catch (...)
    {
    }
    return results;
}

std::size_t transcriptionPassBytes (double convertedSamples) noexcept
{
    // Clamped while still a double, since casting a negative or oversized value to size_t is
    // undefined. 160768 samples take 160768 * 4 * 2 = 1286144 bytes.
    const double signals = std::clamp (convertedSamples, 0.0, 0x1p50) * static_cast<double> (sizeof (float)) * 2.0;
    const auto bytes = static_cast<std::size_t> (signals);
    // A pass of exactly shortPassBytes still counts as short and gets no chunk memory added.
    return bytes > signalbuffers::shortPassBytes ? bytes + OnnxPitchSession::chunkRunBytes : bytes;
}

bool fitsOneAnalysis (juce::int64 numSamples, double sampleRate) noexcept
{
    if (numSamples < 0 || ! std::isfinite (sampleRate) || ! (sampleRate > 0.0))
        return false;
    const double converted = sampleRate == OvfProcessingAlgorithm::networkRate
                                 ? static_cast<double> (numSamples)
                                 : std::round (static_cast<double> (numSamples) * OvfProcessingAlgorithm::networkRate / sampleRate);
    // At 16 kHz the limit is 2147483647 - 768 = 2147482879 samples, roughly 37 hours. The sum is
    // done in double, where it cannot overflow an int.
    return converted + OvfProcessingAlgorithm::leadInSamples <= static_cast<double> (std::numeric_limits<int>::max());
}

bool runAndDecodePitchModel (const float* samples, int numSamples, OnnxPitchSession& session,
                             AAudioToPitch::OutputResults& results, AnalysisStageTimes* times, PublishedAnalysisStage* stage)
{
    {
        // The enclosing block ends the network's clock before the decode clock starts, and also on
        // the early return.
        if (stage != nullptr)
            stage->enter (AnalysisStage::networkRun);
        StageClock clock (slotOf (times, &AnalysisStageTimes::network));
        if (! session.run (samples, numSamples, results))
            return false;
    }

    if (stage != nullptr)
        stage->enter (AnalysisStage::decode);
    StageClock clock (slotOf (times, &AnalysisStageTimes::decode));
    // The decoder gets both ways of stopping: a terminated session, and the session's own stop
    // test when one is set.
    return decodeAnalysisNotes (results, [&session] { return session.isTerminated() || (session.shouldStop && session.shouldStop()); });
}

bool decodeAnalysisNotes (AAudioToPitch::OutputResults& results, const std::function<bool()>& shouldStop)
{
    OVF_Decoder decoder (OnnxPitchSession::hopSize, static_cast<float> (OvfProcessingAlgorithm::networkRate),
                         makeAnalysisDecoderParameters());
    decoder.shouldStop = shouldStop;
    decoder.setActivations (results.activations);
    results.notes = decoder.decodeNotes();
    // A stopped decoder hands back an empty list, which looks like audio without notes, so the
    // question is asked again here. This needs a stop test that keeps answering true once it has.
    // A stop arriving just after a full decode discards the notes as well.
    if (shouldStop && shouldStop())
    {
        results.notes.reset();
        return false;
    }
    return true;
}

template <typename Signal>
bool pitchShiftCents (Signal& samples, size_t sampleRate, int cents, const std::function<bool()>& shouldStop)
{
    if (samples.empty())
        return false;

    // The factor is 1 / 1200, so 1200 cents double the pitch and -20 cents give a scale of about
    // 0.9885. The time ratio of 1.0 passed below keeps the duration.
    const float scale = std::pow (2.0f, static_cast<float> (cents) * 0.00083333335f);
    using RB = RubberBand::RubberBandStretcher;
    RB stretcher (sampleRate, 1, RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionChannelsTogether | RB::OptionPitchHighQuality,
                  1.0, scale);
    stretcher.setMaxProcessSize (pitchShiftBlock);

    const size_t total = samples.size();
    // Offline mode studies the whole input before processing it. Both passes use the same blocks,
    // none above the maximum set above, and flag the last one as final: 25000 samples make 10240,
    // 10240 and 4520, with the flag on the third.
    for (size_t pos = 0; pos < total; pos += pitchShiftBlock)
    {
        if (shouldStop && shouldStop())
            return false;
        const size_t length = std::min (pitchShiftBlock, total - pos);
        const float* in = samples.data() + pos;
        stretcher.study (&in, length, pos + length >= total);
    }

    // Shifted in place: what the stretcher gives back never passes what it was given, so each output lands on
    // samples it has already read. A copy would hold a second whole signal.
    size_t given = 0, written = 0;
    auto retrieve = [&]
    {
        int available = 0;
        // available() can be zero or, after the final block, negative; either ends the loop.
        // Keeping written below given stops output from overwriting input that has not been
        // processed yet.
        while (written < given && (available = stretcher.available()) > 0)
        {
            float* out = samples.data() + written;
            const size_t wanted = std::min (static_cast<size_t> (available), given - written);
            written += stretcher.retrieve (&out, wanted);
        }
    };
    for (size_t pos = 0; pos < total; pos += pitchShiftBlock)
    {
        if (shouldStop && shouldStop())
            return false;
        const size_t length = std::min (pitchShiftBlock, total - pos);
        const float* in = samples.data() + pos;
        stretcher.process (&in, length, pos + length >= total);
        // Raised after process has taken the block, as this is what lets retrieve write over it.
        given = pos + length;
        retrieve();
    }
    // Collects output that became available after the loop's last retrieve; anything beyond the
    // original length is left in the stretcher.
    retrieve();
    // What the stretcher did not give back is silence.
    std::fill (samples.begin() + static_cast<std::ptrdiff_t> (written), samples.end(), 0.0f);
    return true;
}

// The template is defined in this source file, so callers elsewhere can link only against the
// signal types instantiated here. Another type needs its own line.
template bool pitchShiftCents (std::vector<float>&, size_t, int, const std::function<bool()>&);
template bool pitchShiftCents (signalbuffers::Buffer<float>&, size_t, int, const std::function<bool()>&);

std::unique_ptr<CorvelProcessingAlgorithm> createAudioToMidiAlgorithm (const std::string& name)
{
    // The name affects nothing but this log entry: the same class is returned for any name, and
    // the network is chosen later through loadModel.
    if (name != "general" && name != "guitar dist" && name != "grand piano")
        juce::Logger::writeToLog ("Unknown audio-to-MIDI algorithm '" + juce::String (name) + "'; falling back to the pitch algorithm");
    return std::make_unique<OvfProcessingAlgorithm>();
}
