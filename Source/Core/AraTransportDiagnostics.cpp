/*
 * Keeps one shared State per traced processor and turns it into JSON lines. The record calls for
 * blocks, prepares, releases, editors and display queries only store into atomics, so they neither
 * wait for the lock nor touch the file. Binding, closing, explicit records and a self-renewing
 * one-second timer take the lock and call State::write, which reads those atomics together with
 * the plain members. A handle without a State makes the record calls return at once.
 */
#include "Core/AraTransportDiagnostics.h"
#include "Platform/Files/MakeFolder.h"
#include "Core/AppSettings.h"
#include "Core/PluginVersion.h"
#include "Platform/Paths/PlatformPaths.h"
#include <cmath>

namespace corvel
{
// Has to be owned by a shared_ptr before scheduleSnapshot runs, because that calls
// shared_from_this. The atomics may be stored from any thread; the strings, the binding flags, the
// stream, blocksAtPreviousRecord and closed are plain members, which the lock guards once the
// timer is running.
struct AraTransportDiagnostics::State : std::enable_shared_from_this<State>
{
    juce::CriticalSection lock;
    juce::File traceFile;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::String instanceId;
    juce::String documentId { "unbound" };
    juce::String wrapper { "unspecified" };
    bool araBound = false, playbackRenderer = false, editorRenderer = false, editorView = false;
    juce::int64 blocksAtPreviousRecord = 0;
    std::atomic<juce::int64> blocks { 0 }, prepares { 0 }, releases { 0 }, missingPlayheadBlocks { 0 },
        missingPositionBlocks { 0 }, playingBlocks { 0 }, nonRealtimeBlocks { 0 }, displayQueries { 0 },
        editorOpens { 0 }, editorCloses { 0 };
    std::atomic<juce::int64> samplePosition { 0 };
    std::atomic<double> seconds { 0.0 }, sampleRate { 0.0 }, displaySeconds { 0.0 };
    std::atomic<int> blockSize { 0 }, samplesInBlock { 0 };
    std::atomic<bool> editorOpen { false }, hasPlayhead { false }, hasPosition { false }, hasSeconds { false },
        hasSamples { false }, playing { false }, recording { false }, looping { false }, nonRealtime { false },
        displayHostOverride { false }, displayDocumentFallback { false };
    bool closed = false;

    // The caller holds the lock, since this reads and changes plain members and appends to the
    // stream.
    void write (const juce::String& event);
    void scheduleSnapshot();
};

namespace
{
    constexpr int snapshotIntervalMs = 1000;
    constexpr size_t streamBufferSize = 32768;
    constexpr int traceSchema = 1;
} // namespace

juce::String AraTransportDiagnostics::formatPointerId (const void* address)
{
    return "0x" + juce::String::toHexString ((juce::pointer_sized_int) address).toLowerCase();
}

juce::var AraTransportDiagnostics::traceNumber (double value)
{
    // JSON has no literal for NaN or the infinities, so these go out as strings and the line stays
    // parseable; a finite value stays a number.
    if (std::isnan (value))
        return "nan";
    if (std::isinf (value))
        return value < 0 ? "-inf" : "inf";
    return value;
}

juce::String AraTransportDiagnostics::wrapperName (juce::AudioProcessor::WrapperType w)
{
    // The order has to match the values of JUCE's WrapperType, as the value is the index: 3 gives
    // "AU". A value outside the table gives "Undefined" instead of reading past its end.
    static const char* const names[] { "Undefined", "VST", "VST3", "AU", "AUv3", "AAX", "Standalone", "Unity", "LV2" };
    const auto index = (int) w;
    return index >= 0 && index < (int) std::size (names) ? names[index] : "Undefined";
}

juce::String AraTransportDiagnostics::buildTimestamp()
{
    // The compiler fills these in when it compiles this source file, so a build that recompiles
    // only other files keeps the old time.
    return juce::String (__DATE__) + " " + __TIME__;
}

juce::File AraTransportDiagnostics::getDiagnosticsFolder()
{
    return AppSettings::getSettingsFile().getParentDirectory().getChildFile ("diagnostics");
}

bool AraTransportDiagnostics::isEnabled()
{
    // Any other value, "0" included, does not switch the trace off: the marker file then decides.
    if (juce::SystemStats::getEnvironmentVariable ("CORVEL_TRACE_ARA_TRANSPORT", {}) == "1")
        return true;

    return getDiagnosticsFolder().getChildFile ("ara-transport.enabled").existsAsFile();
}

AraTransportDiagnostics AraTransportDiagnostics::createTransportDiagnosticsIfEnabled (const void* processor)
{
    if (! isEnabled())
        return {};

    return createTraceState (processor, getDiagnosticsFolder());
}

AraTransportDiagnostics AraTransportDiagnostics::createTraceState (const void* processor, const juce::File& folder)
{
    AraTransportDiagnostics d;
    d.state = std::make_shared<State>();
    auto& s = *d.state;
    s.instanceId = formatPointerId (processor);

    // The folder must exist before the stream is made, as FileOutputStream creates the file but
    // not its parent folders.
    files::makeFolder (folder);
    // The process id alone would not do: several instances can live in one process, and the Uuid
    // gives each its own file.
    s.traceFile = folder.getChildFile ("ara-transport-" + juce::String (paths::processId()) + "-"
                                       + juce::Uuid().toString() + ".jsonl");
    s.stream = std::make_unique<juce::FileOutputStream> (s.traceFile, streamBufferSize);

    if (s.stream->failedToOpen())
    {
        juce::Logger::writeToLog ("ARA transport diagnostics: cannot open " + s.traceFile.getFullPathName());
        // Without a stream the state lives on: isOn stays true, the counters go on counting and
        // write returns early, so a folder that can't be written costs the trace but not the
        // plug-in.
        s.stream.reset();
    }

    {
        const juce::ScopedLock sl (s.lock);
        s.write ("created");
    }
    s.scheduleSnapshot();
    return d;
}

void AraTransportDiagnostics::State::scheduleSnapshot()
{
    // The waiting timer holds only a weak reference, so it does not prolong the state's life; if
    // the state has gone by the time it fires, nothing happens.
    std::weak_ptr<State> weak = shared_from_this();
    juce::Timer::callAfterDelay (snapshotIntervalMs, [weak] {
        if (auto s = weak.lock())
        {
            // Declared after s, so it is released first: even when s is the last owner, the lock
            // is free before the State that contains it is destroyed.
            const juce::ScopedLock sl (s->lock);
            if (! s->closed)
            {
                s->write ("snapshot");
                // callAfterDelay fires once, so each snapshot arranges the next. Testing closed
                // under the lock ends the chain after closeTrace.
                s->scheduleSnapshot();
            }
        }
    });
}

void AraTransportDiagnostics::State::write (const juce::String& event)
{
    if (closed || stream == nullptr)
        return;

    auto* o = new juce::DynamicObject();
    // Read once, so the total, the difference and the next starting point agree while the audio
    // thread goes on counting. With 400 at the previous record and 486 now, blocksSincePrevious is
    // 86; a block counted during the write falls into the next record.
    const auto b = blocks.load();
    o->setProperty ("event", event);
    o->setProperty ("traceSchema", traceSchema);
    o->setProperty ("build", buildTimestamp());
    o->setProperty ("process", paths::processId());
    o->setProperty ("timestamp", juce::Time::getCurrentTime().toISO8601 (true));
    o->setProperty ("instance", instanceId);
    o->setProperty ("document", documentId);
    o->setProperty ("product", "Corvel");
    o->setProperty ("version", corvel::pluginVersion);
    o->setProperty ("wrapper", wrapper);
    o->setProperty ("host", paths::hostExecutableName());
    o->setProperty ("araBound", araBound);
    o->setProperty ("playbackRenderer", playbackRenderer);
    o->setProperty ("editorRenderer", editorRenderer);
    o->setProperty ("editorView", editorView);
    o->setProperty ("blocks", b);
    o->setProperty ("blocksSincePrevious", b - blocksAtPreviousRecord);
    blocksAtPreviousRecord = b;
    o->setProperty ("prepares", prepares.load());
    o->setProperty ("releases", releases.load());
    o->setProperty ("missingPlayheadBlocks", missingPlayheadBlocks.load());
    o->setProperty ("missingPositionBlocks", missingPositionBlocks.load());
    o->setProperty ("playingBlocks", playingBlocks.load());
    o->setProperty ("nonRealtimeBlocks", nonRealtimeBlocks.load());
    o->setProperty ("samplePosition", samplePosition.load());
    o->setProperty ("displayQueries", displayQueries.load());
    o->setProperty ("editorOpens", editorOpens.load());
    o->setProperty ("editorCloses", editorCloses.load());
    o->setProperty ("editorOpen", editorOpen.load());
    o->setProperty ("hasPlayhead", hasPlayhead.load());
    o->setProperty ("hasPosition", hasPosition.load());
    o->setProperty ("hasSeconds", hasSeconds.load());
    o->setProperty ("hasSamples", hasSamples.load());
    o->setProperty ("playing", playing.load());
    o->setProperty ("recording", recording.load());
    o->setProperty ("looping", looping.load());
    o->setProperty ("nonRealtime", nonRealtime.load());
    o->setProperty ("displayHostOverride", displayHostOverride.load());
    o->setProperty ("displayDocumentFallback", displayDocumentFallback.load());
    o->setProperty ("blockSize", blockSize.load());
    o->setProperty ("samplesInBlock", samplesInBlock.load());
    o->setProperty ("seconds", traceNumber (seconds.load()));
    o->setProperty ("sampleRate", traceNumber (sampleRate.load()));
    o->setProperty ("displaySeconds", traceNumber (displaySeconds.load()));

    // The var takes over the reference-counted object, which is freed with it. The true keeps the
    // JSON on one line, as the format of one record per line needs.
    const auto line = juce::JSON::toString (juce::var (o), true) + "\n";
    stream->writeText (line, false, false, nullptr);
    // Without this a record could sit in the 32768-byte buffer and be lost if the host crashed.
    stream->flush();
}

void AraTransportDiagnostics::recordBlock (bool hasPlayhead, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                           bool nonRealtime, int numSamples) noexcept
{
    if (state == nullptr)
        return;

    auto& s = *state;
    const bool hasPos = position.hasValue();
    const auto secs = hasPos ? position->getTimeInSeconds() : juce::Optional<double>();
    // Both branches need the same Optional type; decltype names it without evaluating position,
    // which may be empty here.
    const auto samples = hasPos ? position->getTimeInSamples() : decltype (position->getTimeInSamples()) {};
    const bool isPlaying = hasPos && position->getIsPlaying();

    s.hasPlayhead = hasPlayhead;
    s.hasPosition = hasPos;
    s.hasSeconds = secs.hasValue();
    s.hasSamples = samples.hasValue();
    // A missing time is stored as 0, so only hasSeconds tells it from a real position of 0;
    // hasSamples does the same for samplePosition.
    s.seconds = secs.hasValue() ? *secs : 0.0;
    s.samplePosition = samples.hasValue() ? *samples : 0;
    s.playing = isPlaying;
    s.recording = hasPos && position->getIsRecording();
    s.looping = hasPos && position->getIsLooping();
    s.nonRealtime = nonRealtime;
    s.samplesInBlock = numSamples;

    // The counters are independent: a block with neither playhead nor position raises both missing
    // counts, and blocks as well.
    if (! hasPlayhead) ++s.missingPlayheadBlocks;
    if (! hasPos) ++s.missingPositionBlocks;
    if (isPlaying) ++s.playingBlocks;
    if (nonRealtime) ++s.nonRealtimeBlocks;
    ++s.blocks;
}

void AraTransportDiagnostics::recordPrepare (double sampleRate, int blockSize) noexcept
{
    if (state == nullptr)
        return;
    state->sampleRate = sampleRate;
    state->blockSize = blockSize;
    ++state->prepares;
}

void AraTransportDiagnostics::recordRelease() noexcept
{
    if (state != nullptr)
        ++state->releases;
}

void AraTransportDiagnostics::recordEditorOpened() noexcept
{
    if (state == nullptr)
        return;
    state->editorOpen = true;
    ++state->editorOpens;
}

void AraTransportDiagnostics::recordEditorClosed() noexcept
{
    if (state == nullptr)
        return;
    state->editorOpen = false;
    ++state->editorCloses;
}

void AraTransportDiagnostics::recordDisplayQuery (double displaySeconds, bool hostOverride, bool documentFallback) noexcept
{
    if (state == nullptr)
        return;
    state->displaySeconds = displaySeconds;
    state->displayHostOverride = hostOverride;
    state->displayDocumentFallback = documentFallback;
    ++state->displayQueries;
}

void AraTransportDiagnostics::recordBinding (const void* documentController, bool playbackRenderer, bool editorRenderer,
                                             bool editorView, juce::AudioProcessor::WrapperType wrapper)
{
    if (state == nullptr)
        return;

    // Needed for the plain members and for write. As write does file output under this lock, this
    // call does not belong on the audio thread, unlike recordBlock.
    const juce::ScopedLock sl (state->lock);
    state->documentId = formatPointerId (documentController);
    state->playbackRenderer = playbackRenderer;
    state->editorRenderer = editorRenderer;
    state->editorView = editorView;
    state->wrapper = wrapperName (wrapper);
    state->araBound = true;
    state->write ("bound");
}

void AraTransportDiagnostics::closeTrace()
{
    if (state == nullptr)
        return;

    {
        const juce::ScopedLock sl (state->lock);
        // Has to come before closed is set and the stream goes, as write does nothing after
        // either. Another handle that shares the State finds it closed and adds no records.
        state->write ("destroyed");
        state->closed = true;
        state->stream.reset();
    }
    // Outside the block above, so that the lock is released before the State owning it may be
    // destroyed. A second closeTrace finds no state and returns.
    state.reset();
}

juce::File AraTransportDiagnostics::getTraceFile() const
{
    // Read without the lock, as the path is set once during creation; it is also returned when the
    // file could not be opened.
    return state != nullptr ? state->traceFile : juce::File();
}

void AraTransportDiagnostics::writeRecord (const juce::String& event)
{
    if (state == nullptr)
        return;
    const juce::ScopedLock sl (state->lock);
    state->write (event);
}
} // namespace corvel
