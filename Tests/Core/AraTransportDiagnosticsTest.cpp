/*
 * Checks the trace of the ARA transport: what switches it on, that a disabled trace can be called
 * without effect, and what its files contain. Calls for blocks, prepares and display queries only
 * update state held in the trace; lines are written when it is created, bound, asked for a record
 * and closed, each with the state gathered so far. Tests that touch files set up a
 * ScopedConfigHome first, because the diagnostics folder lies beside the settings file.
 */
#include <gtest/gtest.h>
#include "Core/AraTransportDiagnostics.h"
#include "Core/AppSettings.h"
#include "Support/MessagePump.h"

using corvel::AraTransportDiagnostics;

namespace
{
// Empty lines are dropped, so the sizes compared in the tests count records only.
juce::StringArray readLines (const juce::File& f)
{
    juce::StringArray lines;
    lines.addLines (f.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// JUCE keeps an object's properties in the order they were added, so the result shows the order in
// the text. A line that is not a JSON object gives an empty list, which fails the comparison
// instead of crashing.
juce::StringArray keysOf (const juce::String& line)
{
    juce::StringArray keys;
    const auto v = juce::JSON::parse (line);
    if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// The destructor removes the variable and does not restore an earlier value, so two scopes for the
// same name must not be nested. The name is kept as a pointer and has to outlive the object; the
// tests pass literals.
struct ScopedEnv
{
    const char* name;
    ScopedEnv (const char* n, const char* value) : name (n) { setenv (n, value, 1); }
    ~ScopedEnv() { unsetenv (name); }
};
} // namespace

TEST (AraTransportDiagnostics, OnlyTheExactValueOneOrAMarkerFileSwitchesTheTraceOn)
{
    testsupport::ScopedConfigHome home;
    const char* const offValues[] { "true", "yes", " 1", "0", "" };
    for (auto* v : offValues)
    {
        SCOPED_TRACE (v);
        ScopedEnv env ("CORVEL_TRACE_ARA_TRANSPORT", v);
        EXPECT_FALSE (AraTransportDiagnostics::isEnabled());
    }
    {
        ScopedEnv env ("CORVEL_TRACE_ARA_TRANSPORT", "1");
        EXPECT_TRUE (AraTransportDiagnostics::isEnabled());
    }

    // Both environment scopes have ended and the variable is unset, so from here on only the
    // marker can switch the trace on.
    const auto marker = AraTransportDiagnostics::getDiagnosticsFolder().getChildFile ("ara-transport.enabled");
    EXPECT_EQ (AraTransportDiagnostics::getDiagnosticsFolder(), AppSettings::getSettingsFile().getSiblingFile ("diagnostics"));
    marker.createDirectory();
    EXPECT_FALSE (AraTransportDiagnostics::isEnabled()) << "a folder of that name switched the trace on";
    // The folder has to go first, as a file of the same name could not be created beside it.
    marker.deleteRecursively();
    marker.create();
    EXPECT_TRUE (AraTransportDiagnostics::isEnabled());
}

TEST (AraTransportDiagnostics, OffTraceDoesNothing)
{
    AraTransportDiagnostics off;
    EXPECT_FALSE (off.isOn());
    off.recordBlock (true, {}, false, 64);
    off.recordPrepare (48000.0, 512);
    off.closeTrace();
    EXPECT_EQ (off.getTraceFile(), juce::File());
}

TEST (AraTransportDiagnostics, RecordsAreOneJsonObjectPerLineWithKeysInOrder)
{
    testsupport::ScopedConfigHome home;
    // Only the address of this variable is used, as the identity written to the "instance" field.
    const int dummy = 0;
    auto trace = AraTransportDiagnostics::createTraceState (&dummy, AraTransportDiagnostics::getDiagnosticsFolder());
    const auto file = trace.getTraceFile();

    juce::AudioPlayHead::PositionInfo p;
    p.setTimeInSeconds (1.5);
    p.setTimeInSamples (72000);
    p.setIsPlaying (true);
    trace.recordPrepare (48000.0, 512);
    // The two blocks differ in each respect that is counted: the first has a playhead, a position
    // and is playing, the second has none of these and is not realtime. Each of those counters
    // must therefore end at 1, out of 2 blocks.
    trace.recordBlock (true, p, false, 512);
    trace.recordBlock (false, {}, true, 256);
    trace.recordDisplayQuery (std::numeric_limits<double>::quiet_NaN(), false, true);
    trace.recordBinding (&dummy, true, false, true, juce::AudioProcessor::wrapperType_VST3);
    trace.closeTrace();

    const auto lines = readLines (file);
    ASSERT_EQ (lines.size(), 3);

    // The comparison covers order as well as names, so adding, renaming or moving a key in the
    // trace means changing this list too.
    const juce::StringArray expectedKeys {
        "event", "traceSchema", "build", "process", "timestamp", "instance", "document", "product", "version", "wrapper",
        "host", "araBound", "playbackRenderer", "editorRenderer", "editorView", "blocks", "blocksSincePrevious",
        "prepares", "releases", "missingPlayheadBlocks", "missingPositionBlocks", "playingBlocks", "nonRealtimeBlocks",
        "samplePosition", "displayQueries", "editorOpens", "editorCloses", "editorOpen", "hasPlayhead", "hasPosition",
        "hasSeconds", "hasSamples", "playing", "recording", "looping", "nonRealtime", "displayHostOverride",
        "displayDocumentFallback", "blockSize", "samplesInBlock", "seconds", "sampleRate", "displaySeconds"
    };
    EXPECT_EQ (keysOf (lines[0]), expectedKeys);

    const auto created = juce::JSON::parse (lines[0]);
    const auto bound = juce::JSON::parse (lines[1]);
    const auto destroyed = juce::JSON::parse (lines[2]);
    // This line is written before recordBinding, so document and wrapper still hold their
    // placeholders.
    EXPECT_EQ (created["event"].toString(), "created");
    EXPECT_EQ (created["document"].toString(), "unbound");
    EXPECT_EQ (created["wrapper"].toString(), "unspecified");
    EXPECT_EQ (created["product"].toString(), "Corvel");
    EXPECT_EQ (created["version"].toString(), "1.3.00");
    EXPECT_EQ (created["host"].toString(), "CorvelTests");
    EXPECT_EQ (created["instance"].toString(), AraTransportDiagnostics::formatPointerId (&dummy));

    EXPECT_EQ (bound["event"].toString(), "bound");
    EXPECT_EQ (bound["wrapper"].toString(), "VST3");
    EXPECT_TRUE ((bool) bound["araBound"]);
    EXPECT_EQ ((int) bound["blocks"], 2);
    EXPECT_EQ ((int) bound["blocksSincePrevious"], 2);
    EXPECT_EQ ((int) bound["missingPlayheadBlocks"], 1);
    EXPECT_EQ ((int) bound["missingPositionBlocks"], 1);
    EXPECT_EQ ((int) bound["playingBlocks"], 1);
    EXPECT_EQ ((int) bound["nonRealtimeBlocks"], 1);
    // The size is that of the latest block, not a sum: 512 came first, then 256.
    EXPECT_EQ ((int) bound["samplesInBlock"], 256);
    EXPECT_EQ (bound["displaySeconds"].toString(), "nan");
    // JSON has no number for NaN, so it must be written as a quoted string. The raw text is
    // searched to see the quotes, with or without a space after the colon.
    EXPECT_TRUE (lines[1].contains ("\"displaySeconds\": \"nan\"") || lines[1].contains ("\"displaySeconds\":\"nan\""));

    EXPECT_EQ (destroyed["event"].toString(), "destroyed");
    // Both blocks were already counted in the "bound" line, and none came after it.
    EXPECT_EQ ((int) destroyed["blocksSincePrevious"], 0);
}

TEST (AraTransportDiagnostics, FirstRecordCountsAllBlocksAndNoSnapshotFollowsDestroyed)
{
    testsupport::ScopedConfigHome home;
    const int a = 0, b = 0;
    auto first = AraTransportDiagnostics::createTraceState (&a, AraTransportDiagnostics::getDiagnosticsFolder());
    auto second = AraTransportDiagnostics::createTraceState (&b, AraTransportDiagnostics::getDiagnosticsFolder());
    EXPECT_NE (first.getTraceFile(), second.getTraceFile());
    EXPECT_TRUE (first.getTraceFile().getFileName().startsWith ("ara-transport-" + juce::String (getpid()) + "-"));
    // The file name ends in a 32-character part without dashes, which keeps traces of the same
    // process and folder apart.
    EXPECT_EQ (first.getTraceFile().getFileNameWithoutExtension().fromLastOccurrenceOf ("-", false, false).length(), 32);

    for (int i = 0; i < 5; ++i)
        first.recordBlock (true, {}, false, 64);
    first.writeRecord ("snapshot");
    const auto file = first.getTraceFile();
    first.closeTrace();
    second.closeTrace();

    // Nothing is written once the trace is closed.
    first.writeRecord ("snapshot");
    // A write still waiting as a message would land now, before the file is read, and show up as a
    // fourth line.
    testsupport::dispatchPendingMessages();

    const auto lines = readLines (file);
    ASSERT_EQ (lines.size(), 3);
    // The "created" line was written before any block, so all 5 fall to the snapshot.
    EXPECT_EQ ((int) juce::JSON::parse (lines[1])["blocksSincePrevious"], 5);
    EXPECT_EQ (juce::JSON::parse (lines[2])["event"].toString(), "destroyed");
}

TEST (AraTransportDiagnostics, NumbersAndIdentifiersAreFormattedAsTheTraceNeeds)
{
    // Infinities become text for the same reason as NaN, while finite values stay numbers.
    EXPECT_EQ (AraTransportDiagnostics::traceNumber (std::numeric_limits<double>::infinity()).toString(), "inf");
    EXPECT_EQ (AraTransportDiagnostics::traceNumber (-std::numeric_limits<double>::infinity()).toString(), "-inf");
    EXPECT_DOUBLE_EQ ((double) AraTransportDiagnostics::traceNumber (2.5), 2.5);
    EXPECT_EQ (AraTransportDiagnostics::formatPointerId (reinterpret_cast<const void*> (0xABCDEF)), "0xabcdef");
    EXPECT_EQ (AraTransportDiagnostics::wrapperName (juce::AudioProcessor::wrapperType_LV2), "LV2");
    // This is the name of a wrapper type that was given; "unspecified" appears only in records
    // made before a binding.
    EXPECT_EQ (AraTransportDiagnostics::wrapperName (juce::AudioProcessor::wrapperType_Undefined), "Undefined");
}
