#include "Core/GlobalState.h"
#include "Core/PluginProcessor.h"
#include "Support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace
{
std::atomic<int> malloptCalls { 0 };

/** The environment variables through which the C library's allocator is tuned, as set now ("-" for unset). */
std::string allocatorEnvironment()
{
    std::string all;
    for (const char* name : { "GLIBC_TUNABLES", "MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST", "MALLOC_MMAP_MAX_", "MALLOC_MMAP_THRESHOLD_",
                              "MALLOC_TOP_PAD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_PERTURB_", "MALLOC_CHECK_" })
    {
        const char* value = std::getenv (name);
        all += std::string (name) + "=" + (value != nullptr ? value : "-") + "\n";
    }
    return all;
}
} // namespace

// Every call of this process to the C library's allocator settings comes here first: the plug-in's code is linked
// into this program. It is counted, then passed on.
extern "C" int mallopt (int param, int value)
{
    malloptCalls.fetch_add (1);
    using Real = int (*) (int, int);
    static const auto real = reinterpret_cast<Real> (::dlsym (RTLD_NEXT, "mallopt"));
    return real != nullptr ? real (param, value) : 0;
}

TEST (HostAllocator, InstancesMadeUsedAndEndedLeaveTheAllocatorSettingsOfTheHostsProcessAlone)
{
    testsupport::ScopedConfigHome home;
    const auto environment = allocatorEnvironment();
    {
        GlobalState state;
        state.waitForStartupReport();
        CorvelPluginProcessor instance;
        instance.prepareToPlay (48000.0, 512);
        instance.releaseResources();
    }
    // Any call, by any instance this process made before too: the settings are the host's for the whole process.
    EXPECT_EQ (malloptCalls.load(), 0) << "the plug-in changed the allocator's settings of the host's process";
    EXPECT_EQ (allocatorEnvironment(), environment);
}
