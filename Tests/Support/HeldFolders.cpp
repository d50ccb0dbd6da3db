#include "Support/HeldFolders.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <dirent.h>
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

struct Reads
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string below;
    bool watching = false, holding = false;
    int waiting = 0, messageThreadReads = 0;
    std::string firstMessageThreadRead;
};

Reads& reads()
{
    static auto* instance = new Reads(); // never destroyed: a read may come while the process exits
    return *instance;
}

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** Counts or holds a read of `path` by `call`, as the live ScopedFolderReads says. */
void readBelow (const char* call, const char* path)
{
    auto& r = reads();
    std::unique_lock<std::mutex> lock (r.mutex);
    if (! r.watching || path == nullptr || std::string (path).rfind (r.below, 0) != 0)
        return;
    if (onMessageThread())
    {
        if (r.messageThreadReads++ == 0)
            r.firstMessageThreadRead = std::string (call) + " " + path;
        return;
    }
    if (! r.holding)
        return;
    ++r.waiting;
    r.changed.notify_all();
    r.changed.wait (lock, [&r] { return ! r.holding; });
    --r.waiting;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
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

ScopedFolderReads::ScopedFolderReads (std::string below, bool hold)
{
    const std::lock_guard<std::mutex> lock (reads().mutex);
    reads().below = std::move (below);
    reads().watching = true;
    reads().holding = hold;
    reads().messageThreadReads = 0;
    reads().firstMessageThreadRead.clear();
}

ScopedFolderReads::~ScopedFolderReads()
{
    {
        const std::lock_guard<std::mutex> lock (reads().mutex);
        reads().watching = false;
    }
    release();
}

void ScopedFolderReads::release()
{
    {
        const std::lock_guard<std::mutex> lock (reads().mutex);
        reads().holding = false;
    }
    reads().changed.notify_all();
}

bool ScopedFolderReads::isHeld() const
{
    const std::lock_guard<std::mutex> lock (reads().mutex);
    return reads().waiting > 0;
}

int ScopedFolderReads::messageThreadReads() const
{
    const std::lock_guard<std::mutex> lock (reads().mutex);
    return reads().messageThreadReads;
}

std::string ScopedFolderReads::firstMessageThreadRead() const
{
    const std::lock_guard<std::mutex> lock (reads().mutex);
    return reads().firstMessageThreadRead;
}
} // namespace testsupport

extern "C" int stat (const char* path, struct stat* info)
{
    static const auto call = next<int (*) (const char*, struct stat*)> ("stat");
    readBelow ("stat", path);
    return call (path, info);
}

extern "C" int stat64 (const char* path, struct stat64* info)
{
    static const auto call = next<int (*) (const char*, struct stat64*)> ("stat64");
    readBelow ("stat64", path);
    return call (path, info);
}

extern "C" DIR* opendir (const char* path)
{
    static const auto call = next<DIR* (*) (const char*)> ("opendir");
    readBelow ("opendir", path);
    return call (path);
}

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
