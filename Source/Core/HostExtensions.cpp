/*
 * Finds the play-head time that the views show by asking the host itself. Binding takes REAPER's
 * three transport functions by name and keeps them all or not at all. The project they work on may
 * not be known yet at that point, so each REAPER query tries again while the interface is still
 * held. Queries, binding and release take the same mutex, so no pointer changes while a query
 * calls through it.
 */
#include "Core/HostExtensions.h"
#include <cmath>

namespace
{
    // Runs with the mutex held; clearing the pointer keeps a second call from releasing the same
    // reference twice.
    void releaseHost (ReaperHostApi& api)
    {
        if (api.reaperHost != nullptr)
            api.reaperHost->release();

        api.reaperHost = nullptr;
    }
} // namespace

void ReaperHostApi::bindReaperApi (Steinberg::FUnknown* hostContext)
{
    const std::lock_guard<std::mutex> lock (mutex);

    releaseHost (*this);
    project = nullptr;
    getPlayPositionEx = nullptr;
    getCursorPositionEx = nullptr;
    getPlayStateEx = nullptr;

    reaperHost = hostext::queryReaperHost (hostContext);

    if (reaperHost == nullptr)
        return;

    getPlayPositionEx = reinterpret_cast<hostext::GetPlayPositionExFn> (reaperHost->getReaperApi ("GetPlayPositionEx"));
    getCursorPositionEx = reinterpret_cast<hostext::GetCursorPositionExFn> (reaperHost->getReaperApi ("GetCursorPositionEx"));
    getPlayStateEx = reinterpret_cast<hostext::GetPlayStateExFn> (reaperHost->getReaperApi ("GetPlayStateEx"));

    if (getPlayPositionEx != nullptr && getCursorPositionEx != nullptr && getPlayStateEx != nullptr)
    {
        resolveReaperProject();
        return;
    }

    // A missing function would leave the query unable to answer, so none of the three is kept.
    releaseHost (*this);
    getPlayPositionEx = nullptr;
    getCursorPositionEx = nullptr;
    getPlayStateEx = nullptr;
}

void ReaperHostApi::resolveReaperProject()
{
    if (project != nullptr || reaperHost == nullptr)
        return;

    project = static_cast<hostext::ReaProject*> (reaperHost->getReaperParent (hostext::reaperParentProject));

    if (project != nullptr)
        releaseHost (*this);
}

void ReaperHostApi::releaseReaperApi()
{
    const std::lock_guard<std::mutex> lock (mutex);
    releaseHost (*this);
    project = nullptr;
    getPlayPositionEx = nullptr;
    getCursorPositionEx = nullptr;
    getPlayStateEx = nullptr;
}

std::optional<double> queryHostDisplayTime (bool isBound,
                                            juce::AudioProcessor::WrapperType wrapperType,
                                            juce::AudioPlayHead* playHead,
                                            ReaperHostApi& api)
{
    if (! isBound)
        return {};

    if (wrapperType == juce::AudioProcessor::wrapperType_AAX)
    {
        if (playHead == nullptr)
            return {};

        return hostext::getHostDisplayPositionSeconds (playHead);
    }

    const std::lock_guard<std::mutex> lock (api.mutex);
    api.resolveReaperProject();

    if (api.project == nullptr || api.getPlayStateEx == nullptr || api.getPlayPositionEx == nullptr
        || api.getCursorPositionEx == nullptr)
        return {};

    const auto state = api.getPlayStateEx (api.project);
    // Either of the two low bits selects the play position, neither the cursor: 5 & 3 is 1 and
    // reads the play position, 4 & 3 is 0 and reads the cursor.
    const auto t = (state & 3) != 0 ? api.getPlayPositionEx (api.project) : api.getCursorPositionEx (api.project);

    if (! std::isfinite (t))
        return {};

    return t;
}
