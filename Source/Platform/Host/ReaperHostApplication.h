#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wsign-conversion", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <cstdint>
#include <cstring>

/** The REAPER host extension as the plug-in uses it: REAPER's host context offers this interface through
    queryInterface; the plug-in asks it for three API functions and for the project that holds the plug-in. */
namespace hostext
{
/** REAPER's project handle; opaque to the plug-in. */
struct ReaProject;

using GetPlayPositionExFn = double (*) (ReaProject*);
using GetCursorPositionExFn = double (*) (ReaProject*);
using GetPlayStateExFn = int (*) (ReaProject*);

/** Interface identifier {79655E36-77EE-4267-A573-FEF74912C27C}. */
inline const Steinberg::TUID& reaperHostApplicationIid()
{
    static const Steinberg::TUID iid = INLINE_UID (0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C);
    return iid;
}

/** Layout of the host's interface: the three FUnknown functions, then these two. */
class IReaperHostApplication : public Steinberg::FUnknown
{
public:
    /** A REAPER API function by name, or null. */
    virtual void* PLUGIN_API getReaperApi (const char* functionName) = 0;
    /** For what == 3: the project that holds the plug-in (may be null). */
    virtual void* PLUGIN_API getReaperParent (Steinberg::uint32 what) = 0;
};

/** What getReaperParent returns the project for. */
constexpr Steinberg::uint32 reaperParentProject = 3;

/** Asks a host context for the REAPER interface; null when the context is null or does not offer it.
    The returned interface carries a reference the caller must release. */
inline IReaperHostApplication* queryReaperHost (Steinberg::FUnknown* context)
{
    if (context == nullptr)
        return nullptr;

    void* obj = nullptr;

    if (context->queryInterface (reaperHostApplicationIid(), &obj) != Steinberg::kResultOk || obj == nullptr)
        return nullptr;

    return static_cast<IReaperHostApplication*> (obj);
}
} // namespace hostext
