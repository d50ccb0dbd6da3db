#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>

namespace corvel
{
/** The opt-in trace of one processor's view of the host: one JSON object per line in
    "diagnostics/ara-transport-<pid>-<uuid>.jsonl" beside the settings file, written at creation, binding,
    once a second and at destruction. Off (empty) unless CORVEL_TRACE_ARA_TRANSPORT is exactly "1" or the
    file "ara-transport.enabled" exists in the diagnostics folder; every call then does nothing. */
class AraTransportDiagnostics
{
public:
    struct State;

    AraTransportDiagnostics() = default;

    /** Makes the trace for a processor when it is switched on (processor constructor). */
    static AraTransportDiagnostics createTransportDiagnosticsIfEnabled (const void* processor);
    /** Makes the trace unconditionally, into the given folder (tests and the enabled path). */
    static AraTransportDiagnostics createTraceState (const void* processor, const juce::File& diagnosticsFolder);

    static juce::File getDiagnosticsFolder();
    static bool isEnabled();

    bool isOn() const noexcept { return state != nullptr; }

    /** Audio thread: plain stores and atomic increments. */
    void recordBlock (bool hasPlayhead, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      bool nonRealtime, int numSamples) noexcept;
    void recordPrepare (double sampleRate, int blockSize) noexcept;
    void recordRelease() noexcept;
    void recordEditorOpened() noexcept;
    void recordEditorClosed() noexcept;
    void recordDisplayQuery (double displaySeconds, bool hostOverride, bool documentFallback) noexcept;
    void recordBinding (const void* documentController, bool playbackRenderer, bool editorRenderer, bool editorView,
                        juce::AudioProcessor::WrapperType wrapper);
    /** Writes "destroyed", closes the file and drops the state. */
    void closeTrace();

    /** The trace file, or none when off. */
    juce::File getTraceFile() const;
    /** Writes one record now (the snapshot timer does this once a second). */
    void writeRecord (const juce::String& event);

    static juce::String formatPointerId (const void* address);
    static juce::var traceNumber (double value);
    static juce::String wrapperName (juce::AudioProcessor::WrapperType);
    static juce::String buildTimestamp();

private:
    std::shared_ptr<State> state;
};
} // namespace corvel
