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
        aratest::AraTestHost host { aratest::makeRecordingFactory() };
        std::unique_ptr<CorvelPluginProcessor> capture = std::make_unique<CorvelPluginProcessor>();
        std::unique_ptr<CorvelPluginProcessor> bound = std::make_unique<CorvelPluginProcessor>();

        Instances()
        {
            host.createDocumentController();
            host.bind (*bound, araglue::kPlaybackRendererRole | araglue::kEditorViewRole);
            capture->prepareToPlay (48000.0, 512);
            // The state's start-up report runs on a worker of its own: it ends before the first input.
            capture->getNonAraGlobalState()->waitForStartupReport();
        }
    };

    Instances& instances()
    {
        // A fresh home without a display, a silent logger and JUCE, before the instances and after them.
        (void) fuzzsupport::Environment::get();
        static Instances made;
        return made;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);

// The instances are made before the first input, so that no input's result depends on their start-up.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    (void) instances();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& made = instances();
    const auto length = (int) std::min (size, (size_t) std::numeric_limits<int>::max());
    const fuzzsupport::NoThreadOutlivesTheInput threads;

    for (auto* p : { made.capture.get(), made.bound.get() })
    {
        p->setStateInformation (data, length);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
    }

    testsupport::dispatchPendingMessages();
    return 0;
}
