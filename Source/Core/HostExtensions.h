#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Platform/Host/HostDisplayPosition.h"
#include "Platform/Host/ReaperHostApplication.h"
#include <mutex>
#include <optional>

/** The REAPER host interface and the three REAPER functions the display time needs. Every field is guarded by
    the mutex; the interface is held only until the project is known. */
struct ReaperHostApi
{
    std::mutex mutex;
    hostext::IReaperHostApplication* reaperHost = nullptr;
    hostext::ReaProject* project = nullptr;
    hostext::GetPlayPositionExFn getPlayPositionEx = nullptr;
    hostext::GetCursorPositionExFn getCursorPositionEx = nullptr;
    hostext::GetPlayStateExFn getPlayStateEx = nullptr;

    ReaperHostApi() = default;
    ~ReaperHostApi() { releaseReaperApi(); }

    /** Starts afresh from the host's application context (null or not REAPER: no REAPER support). */
    void bindReaperApi (Steinberg::FUnknown* hostContext);

    /** With mutex held: asks the held interface for the project once, releasing it when found. */
    void resolveReaperProject();

    /** Releases the interface and forgets everything. */
    void releaseReaperApi();

    JUCE_DECLARE_NON_COPYABLE (ReaperHostApi)
};

/** The host's own play-head time for the views: AAX from the play head, REAPER from its project; no value
    when not bound to ARA, when the host offers neither, or when REAPER's time is not finite. */
std::optional<double> queryHostDisplayTime (bool isBound,
                                            juce::AudioProcessor::WrapperType wrapperType,
                                            juce::AudioPlayHead* playHead,
                                            ReaperHostApi& reaperHostApi);
