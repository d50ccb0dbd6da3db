#pragma once

#include "Support/Gate.h"

#include "Platform/System/StoppedWork.h"

#include <memory>

namespace testsupport
{
/** Waits, bounded, until the thread that writes the log has written every line handed to it before this call. */
inline bool logLinesWritten()
{
    struct Written : Gate<Written>
    {
    };
    auto written = std::make_shared<Written>();
    systeminfo::logwrites::post ([written] { written->release(); });
    return written->waitUntil ([] (Written& w) { return w.open; });
}
} // namespace testsupport
