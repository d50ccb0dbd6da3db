#include "Support/HeldFolders.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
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

struct Opens
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string path;
    std::atomic<bool> holding { false };
    int waiting = 0;
};

Opens& opens()
{
    static auto* instance = new Opens(); // never destroyed: an open may come while the process exits
    return *instance;
}

void holdOpen (const char* path)
{
    auto& o = opens();
    if (! o.holding.load() || path == nullptr)
        return;
    std::unique_lock<std::mutex> lock (o.mutex);
    if (! o.holding.load() || o.path != path || onMessageThread())
        return;
    ++o.waiting;
    o.changed.notify_all();
    o.changed.wait (lock, [&o] { return ! o.holding.load(); });
    --o.waiting;
}

/** The mode argument of an open that makes a file. */
mode_t modeOf (int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, mode_t) : 0;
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

ScopedHeldFileOpens::ScopedHeldFileOpens (std::string path)
{
    const std::lock_guard<std::mutex> lock (opens().mutex);
    opens().path = std::move (path);
    opens().holding = true;
}

ScopedHeldFileOpens::~ScopedHeldFileOpens() { release(); }

void ScopedHeldFileOpens::release()
{
    {
        const std::lock_guard<std::mutex> lock (opens().mutex);
        opens().holding = false;
    }
    opens().changed.notify_all();
}

bool ScopedHeldFileOpens::isHeld() const
{
    const std::lock_guard<std::mutex> lock (opens().mutex);
    return opens().waiting > 0;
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

extern "C" int open (const char* path, int flags, ...)
{
    static const auto call = next<int (*) (const char*, int, ...)> ("open");
    va_list args;
    va_start (args, flags);
    const auto mode = modeOf (flags, args);
    va_end (args);
    holdOpen (path);
    return call (path, flags, mode);
}

extern "C" int open64 (const char* path, int flags, ...)
{
    static const auto call = next<int (*) (const char*, int, ...)> ("open64");
    va_list args;
    va_start (args, flags);
    const auto mode = modeOf (flags, args);
    va_end (args);
    holdOpen (path);
    return call (path, flags, mode);
}
