#include "Analysis/SpectrogramGaborator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <random>
#include <vector>

namespace
{
double statusMegabytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    const std::string prefix = std::string (field) + ":";
    for (std::string line; std::getline (status, line);)
        if (line.rfind (prefix, 0) == 0)
            return std::stod (line.substr (prefix.size())) * 1024.0 / 1.0e6; // kB
    return 0.0;
}

// Five minutes of 48 kHz stereo, mixed to mono and peak-normalised as the tasks do, then analysed.
void BM_SpectrogramFiveMinutesStereo48k (benchmark::State& state)
{
    const int rate = 48000, n = rate * 300;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double f = 110.0 * std::pow (2.0, std::fmod (t, 8.0) / 2.0); // a slow sweep over four octaves
        left[(size_t) i] = 0.4f * (float) std::sin (6.283185307179586 * f * t) + noise (rng);
        right[(size_t) i] = 0.3f * (float) std::sin (6.283185307179586 * 440.0 * t) + noise (rng);
    }

    size_t imageBytes = 0;
    double heldMB = 0.0;
    for (auto _ : state)
    {
        std::vector<float> mono ((size_t) n);
        float peak = 0.0f;
        for (size_t i = 0; i < mono.size(); ++i)
        {
            mono[i] = left[i] + right[i];
            peak = std::max (peak, std::abs (mono[i]));
        }
        const float gain = (float) (0.9523809523809523 / peak);
        for (auto& v : mono)
            v *= gain;

        // What the analysis holds beside its signal: the process's peak resident memory, reset before it.
        std::ofstream ("/proc/self/clear_refs") << "5";
        const double before = statusMegabytes ("VmRSS");
        SpectrogramGaborator layer ("bench|clip:spec", 0xff30c0ffu);
        layer.analyse (mono.data(), n, rate, 108, 512, 440.0, 0.0f, 0xff30c0ffu);
        heldMB = std::max (heldMB, statusMegabytes ("VmHWM") - before);
        auto image = layer.getImage();
        imageBytes = image != nullptr ? (size_t) image->getHeight() * (size_t) juce::Image::BitmapData (*image, juce::Image::BitmapData::readOnly).lineStride : 0;
        benchmark::DoNotOptimize (image);
    }

    state.counters["audio_s"] = 300.0;
    // The signal, and what the analysis held beside it at its peak, measured.
    state.counters["peak_MB"] = (double) n * 4.0 / 1.0e6 + heldMB;
    state.counters["held_MB"] = heldMB;
    state.counters["room_MB"] = (double) SpectrogramGaborator::heldBytes (n, rate, 108, 512) / 1.0e6;
    state.counters["image_MB"] = (double) imageBytes / 1.0e6;
}
BENCHMARK (BM_SpectrogramFiveMinutesStereo48k)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
