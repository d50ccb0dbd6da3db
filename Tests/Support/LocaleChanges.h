#pragma once

namespace testsupport
{
/** How many setlocale calls in this process asked for a locale (rather than asking which one is set), from any
    thread, so far. The test executable's own setlocale counts them and hands every call on to the C library's. */
int localeChangeRequests();
} // namespace testsupport
