#include "Support/LocaleChanges.h"

#include <atomic>
#include <clocale>

#include <dlfcn.h>

namespace
{
std::atomic<int> changeRequests { 0 };
}

// Stands in for the C library's setlocale for every caller in the test executable (JUCE included).
extern "C" char* setlocale (int category, const char* locale) noexcept
{
    using Setlocale = char* (*) (int, const char*);
    static const auto next = reinterpret_cast<Setlocale> (::dlsym (RTLD_NEXT, "setlocale"));
    if (locale != nullptr)
        ++changeRequests;
    return next (category, locale);
}

namespace testsupport
{
int localeChangeRequests() { return changeRequests.load(); }
} // namespace testsupport
