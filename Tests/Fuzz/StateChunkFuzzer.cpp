// Arbitrary bytes as the host's saved state of a capture-mode and of an ARA-bound processor: no crash, leak,
// hang or oversized allocation, and each instance can save itself again afterwards.
#include "Core/PluginProcessor.h"
#include "FuzzSupport.h"
#include "Support/AraTestHost.h"

#include <cstddef>
#include <cstdint>

namespace
{
    struct Instances
    {
        fuzzsupport::FreshHome freshHome;
        juce::ScopedJuceInitialiser_GUI juce;
        aratest::AraTestHost host { aratest::makeRecordingFactory() };
        std::unique_ptr<CorvelPluginProcessor> capture = std::make_unique<CorvelPluginProcessor>();
        std::unique_ptr<CorvelPluginProcessor> bound = std::make_unique<CorvelPluginProcessor>();

        Instances()
        {
            host.createDocumentController();
            host.bind (*bound, araglue::kPlaybackRendererRole | araglue::kEditorViewRole);
            capture->prepareToPlay (48000.0, 512);
        }
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The logger outlives the instances: their destructors log at exit.
    static fuzzsupport::SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);
    static Instances instances;

    const auto length = (int) std::min (size, (size_t) std::numeric_limits<int>::max());

    for (auto* p : { instances.capture.get(), instances.bound.get() })
    {
        p->setStateInformation (data, length);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
    }

    return 0;
}
