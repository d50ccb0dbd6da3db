#include "Support/HeldFolders.h"

#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace
{
struct Held
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string below;
    bool holding = false;
    int waiting = 0;
};

Held& held()
{
    static auto* instance = new Held(); // never destroyed: a mkdir may come while the process exits
    return *instance;
}
} // namespace

namespace testsupport
{
ScopedHeldFolderMaking::ScopedHeldFolderMaking (std::string below)
{
    const std::lock_guard<std::mutex> lock (held().mutex);
    held().below = std::move (below);
    held().holding = true;
}

ScopedHeldFolderMaking::~ScopedHeldFolderMaking() { release(); }

void ScopedHeldFolderMaking::release()
{
    {
        const std::lock_guard<std::mutex> lock (held().mutex);
        held().holding = false;
    }
    held().changed.notify_all();
}

bool ScopedHeldFolderMaking::waitUntilHeld (std::chrono::seconds bound)
{
    std::unique_lock<std::mutex> lock (held().mutex);
    return held().changed.wait_for (lock, bound, [] { return held().waiting > 0; });
}
} // namespace testsupport

extern "C" int mkdir (const char* path, mode_t mode)
{
    static const auto next = reinterpret_cast<int (*) (const char*, mode_t)> (::dlsym (RTLD_NEXT, "mkdir"));
    {
        auto& h = held();
        std::unique_lock<std::mutex> lock (h.mutex);
        if (h.holding && std::string (path).rfind (h.below, 0) == 0)
        {
            ++h.waiting;
            h.changed.notify_all();
            h.changed.wait (lock, [&h] { return ! h.holding; });
            --h.waiting;
        }
    }
    return next (path, mode);
}
