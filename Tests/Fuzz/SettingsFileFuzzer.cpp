// Arbitrary bytes as the per-user settings file: opening it, reading every setting, saving a change and opening
// it again must not crash, leak, hang or allocate without bound.
#include "Core/AppSettings.h"
#include "FuzzSupport.h"


namespace
{
void readEverySetting (AppSettings& settings)
{
    (void) settings.GetAlgoName();
    (void) settings.GetMidiNoteColour();
    (void) settings.GetWaveformColour();
    (void) juce::StringArray::fromTokens (settings.GetSnapSettings(), "|", {});
    (void) settings.GetMouseWheelAction();
    (void) settings.GetReverseMouseWheel();
    (void) settings.GetCaptureFolder();
    (void) settings.GetDrumMidiMappingId();
    (void) settings.GetDrumMidiMappingName();
    (void) settings.getPropertiesFile().getBoolValue ("FollowDawSelection", false);
    (void) settings.getPropertiesFile().getBoolValue ("CompactDrumRows", true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& environment = fuzzsupport::Environment::get();
    const auto file = AppSettings::getSettingsFile();
    file.getSiblingFile (file.getFileName() + ".damaged").deleteFile();
    fuzzsupport::writeInput (file, data, size);

    {
        AppSettings settings;
        readEverySetting (settings);
        settings.SetAlgoName (settings.GetAlgoName() == "piano" ? "general" : "piano");
    }
    {
        AppSettings reopened;
        readEverySetting (reopened);
    }

    testsupport::dispatchPendingMessages();
    (void) environment;
    return 0;
}
