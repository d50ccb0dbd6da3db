#pragma once

#include <chrono>

namespace testsupport
{
/** How long a test waits for what must come before it calls it hung and fails. Far beyond any wait on a busy
    machine, where a thread at the analysis priority gets a few hundredths of a processor beside busy loops, and
    well under the run's limit of 900 s a test. Never a measure of speed. */
inline constexpr std::chrono::seconds hangBound { 300 };
} // namespace testsupport
