#pragma once

#include "Support/HangBound.h"

#include <chrono>
#include <string>

namespace testsupport
{
/** A disk that holds the making of folders: while it lives, every mkdir of this process of a path that starts with
    `below` waits until release() (or the object goes). The test executable replaces the C library's mkdir. */
class ScopedHeldFolderMaking
{
public:
    explicit ScopedHeldFolderMaking (std::string below);
    ~ScopedHeldFolderMaking();

    /** Lets every held mkdir, and every later one, go on. Any thread. */
    void release();
    /** Waits, bounded so that a fault fails instead of hanging, until a mkdir is held; whether one is. */
    bool waitUntilHeld (std::chrono::seconds bound = hangBound);
};
} // namespace testsupport
