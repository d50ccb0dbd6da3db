/*
 * Loads two probe libraries, lets one of them pin itself, and asks the loader after the last
 * dlclose which of them is still there.
 */
#include "Platform/System/LibraryPin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
bool isLoaded (const char* path)
{
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process.
    // That handle counts as a reference, so it is closed again; otherwise the check itself would
    // keep the library loaded.
    void* handle = ::dlopen (path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        ::dlclose (handle);
    return handle != nullptr;
}
} // namespace

// Work left running after every instance closed runs the library's code: the host's last dlclose must not unmap it.
TEST (LibraryPin, ALibraryThatKeepsItselfLoadedOutlivesItsLastDlcloseAndOneThatDoesNotGoes)
{
    for (const bool pin : { false, true })
    {
        SCOPED_TRACE (pin ? "pinned" : "not pinned");
        const char* path = pin ? CORVEL_PIN_PROBE_PINNED : CORVEL_PIN_PROBE_PLAIN;
        void* handle = ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << ::dlerror();
        if (pin)
        {
            auto* keep = reinterpret_cast<bool (*)()> (::dlsym (handle, "corvelProbeKeepLoaded"));
            ASSERT_NE (keep, nullptr);
            EXPECT_TRUE (keep());
        }
        ::dlclose (handle);
        EXPECT_EQ (isLoaded (path), pin);
    }
}

TEST (LibraryPin, CodeInTheExecutableCountsAsKeptLoaded)
{
    EXPECT_TRUE (systeminfo::keepLibraryLoadedForTheProcess());
}
