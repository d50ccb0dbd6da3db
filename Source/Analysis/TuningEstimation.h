#pragma once

#include <complex>
#include <functional>
#include <vector>

/** Tuning of a recording relative to A = 440 Hz. */
struct TuningEstimate
{
    float referenceHz = 440.0f; ///< A4 in the recording's tuning
    float semitones = 0.0f;     ///< deviation from the equal-tempered grid; see estimate_tuning
};

/** Value that marks a failed pitch track and a failed estimate. */
constexpr double tuningFailureMarker = -99999.0;

/** Instantaneous-frequency spectrogram at 11025 Hz. F and D hold maxBin x frames entries (frame-major).
    False (and a line on standard error) for unusable arguments. */
bool ifgram (const double* x, int n, int fftLength, int windowLength, int hop, int maxBin, double* F,
             std::complex<double>* D);

/** Peaks (frequency, magnitude) of stable partials, frame by frame, weighted by the two frequency ramps.
    A list starting with the failure marker reports a failure. `shouldStop` is polled between pieces. */
std::vector<double> ifptrack (const double* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                              double fmaxu, const std::function<bool()>& shouldStop = {});

/** Most frequent deviation of the louder peaks from the semitone grid (the lowest of the fullest cent bins of
    their histogram), in semitones: -0.5 .. 0.49 in steps of 0.01, 0.501 for peaks from 0.495 up, -0.501
    when nothing was counted, 0.0 when no pitch was found and the failure marker when tracking failed. */
double estimate_tuning (const double* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                        double fmaxu, const std::function<bool()>& shouldStop = {});

/** Brings mono samples (a vector of floats or a signalbuffers::Buffer) to 11025 Hz and estimates their tuning.
    Worker thread; keeps no state. */
template <typename Signal>
TuningEstimate estimateTuningFrequency (const Signal& samples, int sampleRate,
                                        const std::function<bool()>& shouldStop = {});

/** Whether an estimate can be used for a correction: -0.5 .. 0.501 (0.501 being peaks half a semitone sharp).
    The "no residual" value -0.501, the failure marker and anything not finite mean no correction. */
bool isUsableTuningEstimate (double semitones) noexcept;
