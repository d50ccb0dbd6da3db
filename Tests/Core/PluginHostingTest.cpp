/*
 * Loads the built VST3 bundle the way a host does and checks what crosses that boundary: names,
 * buses, parameters, audio and saved state. The fixture scans the bundle once and keeps its
 * description, from which the tests create their own instances. For state tests, free helpers
 * unwrap the host's XML to the plug-in's chunk, split that chunk into processor state and JUCE
 * trailer, and build altered versions to feed back. Playback tests move a scripted transport block
 * by block and examine the collected output. Log lines are polled, because they arrive from
 * another thread.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "Core/GlobalState.h"
#include "Core/PluginProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/HangBound.h"
#include "Support/BuiltPlugin.h"
#include "Support/MessagePump.h"
#include "Support/ScriptedPlayHead.h"
#include "Support/TonePower.h"
#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
/** Loads the built bundle through JUCE's own VST3 hosting, once for the suite. */
class HostedCorvel : public ::testing::Test
{
protected:
    // gtest runs this once, before the first test of the fixture. A failed ASSERT only returns
    // from this function and leaves `description` null.
    static void SetUpTestSuite()
    {
        const auto bundle = testsupport::findBuiltPlugin();
        ASSERT_TRUE (bundle.isDirectory()) << "Corvel.vst3 not found in the build tree";

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        // Exactly one type is required, so types[0] is valid and unambiguous. It is copied because
        // the OwnedArray deletes its elements when this function ends.
        ASSERT_EQ (types.size(), 1);
        description = std::make_unique<juce::PluginDescription> (*types[0]);
    }

    static void TearDownTestSuite() { description.reset(); }

    // Makes a new instance per call from the description that SetUpTestSuite stored. A failure is
    // reported with EXPECT because ASSERT can't be used in a function that returns a value; the
    // caller gets null and has to stop by itself.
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

/** The plug-in's own chunk inside a host state (base64 in the host's XML). */
juce::MemoryBlock componentChunk (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    // Data that isn't JUCE's binary XML leaves the chunk empty. JUCE's base64 text carries its own
    // byte count in front, so it has to be read with fromBase64Encoding and not with a standard
    // decoder.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        chunk.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));
    return chunk;
}

/** The host state with its plug-in chunk replaced. */
juce::MemoryBlock withComponentChunk (const juce::MemoryBlock& hostState, const juce::MemoryBlock& chunk)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    // An empty block means there was no host XML or no IComponent element in it; callers tell this
    // from success by the size.
    if (component == nullptr)
        return {};
    // Without this the new text would stand beside the old, and reading the element's text would
    // join the two.
    component->deleteAllTextElements();
    component->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

/** JUCE's VST3 wrapper appends to the processor's own state: a zero word, its private data, the size of the
    private data (64-bit little-endian) and the identifier "JUCEPrivateData". */
struct WrapperChunk
{
    static constexpr const char* identifier = "JUCEPrivateData";

    juce::MemoryBlock processorState, privateData;

    // Works backwards from the end, where the trailer has a fixed shape. For a 131-byte chunk
    // claiming 20 private bytes, the 15-byte identifier starts at 116 and the size word at 108;
    // the state is 131 - 15 - 16 - 20 = 80 bytes, and the private data starts at 88, past the zero
    // word. A chunk without such a trailer gives nullopt.
    static std::optional<WrapperChunk> split (const juce::MemoryBlock& chunk)
    {
        const auto idSize = std::strlen (identifier);
        const auto* bytes = static_cast<const char*> (chunk.getData());
        const auto size = chunk.getSize();
        // The 16 bytes are the zero word and the size word. Testing the length first keeps the
        // reads inside the block and the unsigned subtractions below from wrapping.
        if (size < idSize + 16 || std::memcmp (bytes + size - idSize, identifier, idSize) != 0)
            return std::nullopt;
        const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + size - idSize - 8);
        // The claim is compared with what remains after the fixed 31 bytes. Adding to the claim
        // instead could wrap round for a huge value and let it pass.
        if (privateSize > size - idSize - 16)
            return std::nullopt;
        const auto stateSize = size - idSize - 16 - privateSize;
        return WrapperChunk { juce::MemoryBlock (bytes, stateSize), juce::MemoryBlock (bytes + stateSize + 8, privateSize) };
    }

    // Undoes split when `claimedPrivateSize` is the true size of `privateData`. The claim is
    // written as given, so a test can build a trailer that lies while the rest of the chunk stays
    // well formed.
    juce::MemoryBlock join (juce::uint64 claimedPrivateSize) const
    {
        juce::MemoryOutputStream out;
        out << processorState;
        out.writeInt64 (0);
        out << privateData;
        // writeInt64 writes little-endian, matching the read in split.
        out.writeInt64 ((juce::int64) claimedPrivateSize);
        out.write (identifier, std::strlen (identifier));
        return out.getMemoryBlock();
    }
};

// Reads the files afresh on each call and adds up the hits in all of them. Lines written before
// the test count too, so callers compare with a number taken beforehand.
int countInLogs (const juce::String& text)
{
    int count = 0;
    for (const auto& file : GlobalState::getLogFolder().findChildFiles (juce::File::findFiles, false, "Corvel_*.txt"))
    {
        const auto log = file.loadFileAsString();
        for (int at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
            ++count;
    }
    return count;
}

/** The count of `text` in the logs once it reaches `expected`, or at the hang bound: the plug-in's lines reach its
    files from a thread of its own. */
int countInLogsOnceAtLeast (const juce::String& text, int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + testsupport::watchdogBound;
    int count = countInLogs (text);
    // Running into the deadline isn't reported here: the lower count is returned, and the caller's
    // comparison fails.
    while (count < expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::yield();
        count = countInLogs (text);
    }
    return count;
}

/** The host plays `seconds` from host time 0 with the input held at `level`; returns the left output. */
std::vector<float> playFromZero (juce::AudioPluginInstance& plugin, testsupport::ScriptedPlayHead& head, double seconds,
                                 float level, double rate = 48000.0, int blockSize = 512)
{
    plugin.setPlayHead (&head);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Whole blocks are rendered, so the output can run past `seconds`: 0.5 s at 48 kHz is 24000
    // samples, which takes 47 blocks of 512 and returns 24064.
    for (int64_t pos = 0; pos < (int64_t) (seconds * rate); pos += blockSize)
    {
        // Derived from the sample count each time, so rounding errors don't add up from block to
        // block.
        head.set ((double) pos / rate, true);
        // processBlock works in place, so the buffer holds the previous output and the input has
        // to be written again.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, blockSize);
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    // The plug-in holds only a pointer to the play head, which belongs to the caller and may be
    // gone before the plug-in is.
    plugin.setPlayHead (nullptr);
    return out;
}
} // namespace

TEST_F (HostedCorvel, HostSeesTheNameAndOneStereoBusEachWay)
{
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Corvel");
    EXPECT_EQ (description->manufacturerName, "Halvorix");

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Corvel");
    // Asserted, because the lines below dereference bus 0 in each direction.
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
    // `ok` is what setBusesLayout must return: input and output have to match, and both mixed
    // pairs are refused. The cases share one instance, so stereo is also tried after a change to
    // mono.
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
    // Looked up by name, so the test doesn't depend on where the wrapper puts its bypass
    // parameter.
    juce::AudioProcessorParameter* dirty = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName (100) == "_internal_dirty")
            dirty = p;

    // JUCE's wrapper adds its own bypass parameter; ours is the only other one.
    ASSERT_NE (dirty, nullptr);
    EXPECT_EQ (plugin->getParameters().size(), 2);
    EXPECT_EQ (dirty->getDefaultValue(), 0.0f);
    // Two steps make it an on/off parameter for the host.
    EXPECT_EQ (dirty->getNumSteps(), 2);
}

TEST_F (HostedCorvel, PassesItsInputUnchangedAtSeveralSizesAndRatesWhileTheHostIsStopped)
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
                // The view shares the buffer's memory and only limits its length, to 16 samples in
                // the last block of size 32.
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                plugin->processBlock (view, midi);
                for (int c = 0; c < 2; ++c)
                {
                    // Minimum and maximum both at 0.25 mean that each sample is. The comparison is
                    // exact because an untouched signal has no rounding to allow for.
                    EXPECT_EQ (juce::FloatVectorOperations::findMinimum (view.getReadPointer (c), n), 0.25f);
                    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (view.getReadPointer (c), n), 0.25f);
                }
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
    // Shows that real state was saved; two empty states would also compare equal below.
    EXPECT_TRUE (component.toString().contains ("<pluginState>"));

    // A second instance does the restoring, so the data can only have come from the saved block
    // and not from memory left in the first.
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

TEST_F (HostedCorvel, AFreshInstancePassesItsInputWhileTheHostPlays)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    testsupport::ScriptedPlayHead head;
    // Here the transport runs, and with no notes stored the input still has to come out exactly.
    const auto out = playFromZero (*plugin, head, 0.5, 0.25f);
    EXPECT_EQ (juce::FloatVectorOperations::findMinimum (out.data(), (int) out.size()), 0.25f);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (out.data(), (int) out.size()), 0.25f);
    plugin->releaseResources();
}

TEST_F (HostedCorvel, ASavedClipWithNotesRestoresAndPlaysThem)
{
    // Declared first so that it outlives both the source processor and the hosted plug-in.
    testsupport::ScopedConfigHome home;
    constexpr double rate = 48000.0;
    constexpr int note = 69;

    // The plug-in's own chunk, made in this process: a track whose one clip holds an A4 from 0.5 s to 1.5 s,
    // with the track's notes switched on.
    juce::MemoryBlock chunk;
    {
        CorvelPluginProcessor source;
        source.prepareToPlay (rate, 512);
        auto* state = dynamic_cast<NonAraGlobalState*> (source.getNonAraGlobalState());
        ASSERT_NE (state, nullptr);
        ASSERT_NE (source.getCaptureRenderer(), nullptr);
        source.getCaptureRenderer()->setEditingTrackKey ("take-track");
        state->addTrack ("take-track");

        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = std::make_shared<NoteEventList>();
        auto n = std::make_unique<NoteEvent>();
        n->note = note;
        n->velocity = 0.8f;
        n->startTime = 0.5f;
        n->endTime = 1.5f;
        results->notes->insert (std::move (n));
        results->regionEnd = results->sourceEnd = 2.0;
        // The strings tie the pieces together: the layer and the clip name the same track and the
        // same take.wav, so a change to one has to be made in the others.
        state->addLayerResults ("take.wav", "take-track", results, 1);
        state->addClip ("take-track", "take.wav", 0.0, 2.0);
        state->pitchModel.SetPlayMidi (state->pitchModel.IndexOfGroup ("take-track"), true);
        // Taken straight from the processor, so unlike a chunk saved through the host it carries
        // no JUCE trailer.
        source.getStateInformation (chunk);
    }

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, 512);

    // The host keeps the chunk inside its own XML, as it does when it saves a project.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (hostXml, nullptr);
    auto* component = hostXml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    component->deleteAllTextElements();
    component->addTextElement (chunk.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*hostXml, hostState);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
    // Lets work that the restore may have queued for the message thread run before the first block
    // is played.
    testsupport::dispatchPendingMessages();

    testsupport::ScriptedPlayHead head;
    // Measures from 0.6 s to 1.1 s, samples 28800 to 52800, which lies within the note and leaves
    // out its start at 0.5 s.
    const auto first = (int) (0.6 * rate), length = (int) (0.5 * rate);
    // The pitch of MIDI note 69 in standard tuning; it has to change together with `note`.
    const double hz = 440.0;
    // The track's sampler loads its sounds in the background and is silent until they are in: played again until
    // the note sounds (bounded only so that a fault fails the test instead of hanging it).
    std::vector<float> out;
    double atPitch = 0.0;
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
    do
    {
        // The input is silent, so the power measured comes from the plug-in's own sound. `out` is
        // replaced on each pass, and the checks below look at the last one.
        out = playFromZero (*plugin, head, 2.0, 0.0f);
        atPitch = testsupport::powerAt (out.data() + first, length, hz, rate);
    } while (atPitch <= 1e-6 && std::chrono::steady_clock::now() < giveUp);
    EXPECT_GT (atPitch, 1e-6);
    // Six semitones up is about 622 Hz. Ten times less power there shows a tone at 440 Hz and not
    // noise spread over the spectrum.
    EXPECT_GT (atPitch, 10.0 * testsupport::powerAt (out.data() + first, length, hz * std::pow (2.0, 6.0 / 12.0), rate));
    EXPECT_LT (testsupport::powerAt (out.data(), (int) (0.4 * rate), hz, rate), 1e-9) << "nothing before the note";
    plugin->releaseResources();
}

TEST_F (HostedCorvel, StateWhoseWrapperTrailerClaimsMoreBytesThanItHoldsIsIgnored)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto wrapper = WrapperChunk::split (componentChunk (saved));
    ASSERT_TRUE (wrapper.has_value());
    ASSERT_GT (wrapper->privateData.getSize(), 0u);

    // A state that differs from the current one, so that applying any of it would show.
    auto marked = *wrapper;
    // The saved root tag has no attributes, so one added attribute is enough to make the state
    // recognisable.
    const std::string tag ("<pluginState>"), markedTag ("<pluginState testMarker=\"1\">");
    const auto* begin = static_cast<const char*> (wrapper->processorState.getData());
    const auto* end = begin + wrapper->processorState.getSize();
    // Searched as bytes with explicit ends, so nothing depends on a terminating zero.
    const auto* at = std::search (begin, end, tag.begin(), tag.end());
    ASSERT_NE (at, end);
    // Rebuilt from what precedes the tag, the marked tag and what follows it. The pieces come from
    // `wrapper`, because emptying `marked` would end the life of its own bytes.
    marked.processorState.setSize (0);
    marked.processorState.append (begin, (size_t) (at - begin));
    marked.processorState.append (markedTag.data(), markedTag.size());
    marked.processorState.append (at + tag.size(), (size_t) (end - at - (std::ptrdiff_t) tag.size()));

    // Equals the chunk's length less the 31 fixed trailer bytes, and so is the largest claim split
    // would accept. With 1000 bytes held, the first two cases claim 1001 and 1031.
    const auto holds = (juce::uint64) (marked.processorState.getSize() + marked.privateData.getSize());
    // In 64 bits, subtracting allOnes - 22 is the same as adding 23. That cancels the 15
    // identifier bytes and the 8 of the size word, so size - 15 - 8 - claim gives the full size
    // again; allOnes itself gives size - 22. Neither result looks out of range by itself.
    constexpr auto allOnes = std::numeric_limits<juce::uint64>::max();
    const struct { const char* name; juce::uint64 claim; } cases[] {
        { "one byte more than the state holds", holds + 1 },
        { "the whole state's size", holds + 31 },
        { "a terabyte", juce::uint64 (1) << 40 },
        { "the top bit", juce::uint64 (1) << 63 },
        { "all bits, wrapping to a little more than the state", allOnes },
        { "wrapping to exactly the state's size", allOnes - 22 },
    };

    const juce::String logLine ("Ignored a damaged plug-in state");
    // The baseline for lines already in the logs; from here on each case has to add exactly one.
    const int linesBefore = countInLogs (logLine);
    int damaged = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto hostState = withComponentChunk (saved, marked.join (c.claim));
        ASSERT_GT (hostState.getSize(), 0u);
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        ++damaged;

        juce::MemoryBlock after;
        plugin->getStateInformation (after);
        // Equality with the first save shows that the marker didn't get through.
        EXPECT_EQ (after, saved);
        EXPECT_EQ (countInLogsOnceAtLeast (logLine, linesBefore + damaged) - linesBefore, damaged);
    }

    // The same state with a true trailer is applied: the checks above would have seen it.
    const auto intact = withComponentChunk (saved, marked.join (marked.privateData.getSize()));
    // These bytes differ from the refused ones only in the size word, which leaves the false claim
    // as the one cause of the refusals.
    plugin->setStateInformation (intact.getData(), (int) intact.getSize());
    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_TRUE (componentChunk (after).toString().contains (markedTag.c_str()));

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
}
