// UI windows: opening the About window and the settings dialog (build, lay out at the dialog's size and
// paint once), and painting the editor toolbar.
#include <benchmark/benchmark.h>

#include "Core/AppSettings.h"
#include "TemporaryHome.h"
#include "UI/AboutWindow.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/CorvelToolbarComponent.h"
#include "UI/SettingsDialog.h"

namespace
{
void BM_OpenAboutWindow (benchmark::State& state)
{
    // JUCE keeps only a pointer to the default look-and-feel, and this one lives on the stack. It
    // is therefore cleared at the end of the function, before laf is destroyed.
    CorvelLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    juce::Image image (juce::Image::ARGB, 450, 360, true);
    for (auto _ : state)
    {
        // Built inside the loop so that each iteration pays for construction, layout, painting and
        // destruction. The image is shared, so its allocation stays out of the time.
        AboutWindow about;
        about.setSize (450, 360);
        juce::Graphics g (image);
        about.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (225, 300));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_OpenAboutWindow)->Unit (benchmark::kMillisecond);

void BM_OpenSettingsDialog (benchmark::State& state)
{
    // Must come before the settings object, so that HOME already points to the temporary folder
    // when settings paths are looked up. Being declared first, it is also destroyed last.
    TemporaryHome home;
    CorvelLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    AppSettings settings;
    juce::Image image (juce::Image::ARGB, 500, 650, true);
    for (auto _ : state)
    {
        auto panel = CorvelSettingsDialog::createPanel (&settings, true, laf);
        panel->setBounds (0, 0, 500, 650);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (250, 300));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_OpenSettingsDialog)->Unit (benchmark::kMillisecond);

void BM_PaintToolbar1600 (benchmark::State& state)
{
    CorvelLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    {
        // The inner block destroys the toolbar and its command manager before the default
        // look-and-feel is cleared below.
        juce::ApplicationCommandManager commands;
        CorvelToolbarComponent toolbar (commands, true, true);
        toolbar.setBounds (0, 0, 1600, 40);
        toolbar.setAlgorithmText ("general");
        juce::Image image (juce::Image::ARGB, 1600, 40, true);
        // Only painting is timed here; the toolbar is built and laid out once, unlike the windows
        // above.
        for (auto _ : state)
        {
            juce::Graphics g (image);
            toolbar.paintEntireComponent (g, false);
            benchmark::DoNotOptimize (image.getPixelAt (800, 20));
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintToolbar1600)->Unit (benchmark::kMillisecond);
} // namespace
