#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "Support/MessagePump.h"

namespace
{
juce::File findBuiltPlugin()
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (CORVEL_BINARY_DIR).getChildFile ("Corvel_artefacts"),
                                                            true, "Corvel.vst3", juce::File::findDirectories))
        return entry.getFile();

    return {};
}

/** Loads the built bundle through JUCE's own VST3 hosting, once for the suite. */
class HostedCorvel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const auto bundle = findBuiltPlugin();
        ASSERT_TRUE (bundle.isDirectory()) << "Corvel.vst3 not found in the build tree";

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        ASSERT_EQ (types.size(), 1);
        description = std::make_unique<juce::PluginDescription> (*types[0]);
    }

    static void TearDownTestSuite() { description.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static std::unique_ptr<juce::PluginDescription> description;
};

std::unique_ptr<juce::PluginDescription> HostedCorvel::description;
} // namespace

TEST_F (HostedCorvel, HostSeesTheNameAndOneStereoBusEachWay)
{
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Corvel");
    EXPECT_EQ (description->manufacturerName, "Halvorix");

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Corvel");
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (HostedCorvel, HostCanSetOnlyTheLayoutsThePluginAccepts)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; Set in, out; bool ok; };
    const Case cases[] {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->setBusesLayout (layout), c.ok);
    }
}

TEST_F (HostedCorvel, HostSeesTheHiddenDirtyParameter)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::AudioProcessorParameter* dirty = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName (100) == "_internal_dirty")
            dirty = p;

    // JUCE's wrapper adds its own bypass parameter; ours is the only other one.
    ASSERT_NE (dirty, nullptr);
    EXPECT_EQ (plugin->getParameters().size(), 2);
    EXPECT_EQ (dirty->getDefaultValue(), 0.0f);
    EXPECT_EQ (dirty->getNumSteps(), 2);
}

TEST_F (HostedCorvel, ProcessesBlocksAtSeveralSizesAndRatesAsSilence)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int size : { 32, 256, 1024 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (size));
            auto plugin = load (rate, size);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (rate, size);

            juce::AudioBuffer<float> buffer (2, size);
            juce::MidiBuffer midi;
            for (int block = 0; block < 4; ++block)
            {
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, size);
                // A short last block, as hosts send at loop ends.
                const int n = block == 3 ? size / 2 : size;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                plugin->processBlock (view, midi);
                EXPECT_EQ (view.getMagnitude (0, n), 0.0f);
            }
            plugin->releaseResources();
        }
    }
}

TEST_F (HostedCorvel, StateSurvivesASaveAndRestoreThroughTheHost)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    // The host keeps the plug-in's own chunk base64-encoded inside its XML.
    auto hostXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (hostXml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (hostXml->getChildElementAllSubText ("IComponent", {})));
    EXPECT_TRUE (component.toString().contains ("<pluginState>"));

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    EXPECT_EQ (again, saved);

    // Damaged data from the host: the plug-in keeps working.
    juce::MemoryBlock damaged (saved);
    damaged.setSize (saved.getSize() / 2);
    restored->setStateInformation (damaged.getData(), (int) damaged.getSize());
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    restored->processBlock (buffer, midi);
}
