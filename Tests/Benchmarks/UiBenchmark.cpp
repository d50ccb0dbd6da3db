// UI windows: opening the About window (build, lay out at the dialog's size and paint once).
#include <benchmark/benchmark.h>

#include "UI/AboutWindow.h"
#include "UI/CorvelLookAndFeel.h"

namespace
{
void BM_OpenAboutWindow (benchmark::State& state)
{
    CorvelLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    juce::Image image (juce::Image::ARGB, 450, 360, true);
    for (auto _ : state)
    {
        AboutWindow about;
        about.setSize (450, 360);
        juce::Graphics g (image);
        about.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (225, 300));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_OpenAboutWindow)->Unit (benchmark::kMillisecond);
} // namespace
