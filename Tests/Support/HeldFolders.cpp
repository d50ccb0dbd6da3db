#include "Support/HeldFolders.h"

#include "Support/NextCall.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <new>
#include <sys/stat.h>

namespace
{
/** Calls held until release: those whose path matches `below` while `holding` wait. */
struct Held
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string below;
    std::atomic<bool> holding { false };
    testsupport::HeldOpens which = testsupport::HeldOpens::pathOffTheMessageThread;
    int waiting = 0;

    void hold (std::string path)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        below = std::move (path);
        holding = true;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holding = false;
        }
        changed.notify_all();
    }

    bool isHeld()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return waiting > 0;
    }

    /** Waits while this holds, when `matches` (called under the lock) says the call is one it holds. */
    template <typename Matches>
    void waitIfHeld (Matches matches)
    {
        if (! holding.load())
            return;
        std::unique_lock<std::mutex> lock (mutex);
        if (! holding.load() || ! matches())
            return;
        ++waiting;
        changed.notify_all();
        changed.wait (lock, [this] { return ! holding.load(); });
        --waiting;
    }
};

Held& held()
{
    static auto* instance = new Held(); // never destroyed: a mkdir may come while the process exits
    return *instance;
}

Held& heldOpens()
{
    static auto* instance = new Held(); // never destroyed: an open may come while the process exits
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

/** The path whose opens fail as a file without read permission does. */
struct Refused
{
    std::mutex mutex;
    std::string path;
    std::atomic<bool> refusing { false };

    bool refuses (const char* p)
    {
        if (! refusing.load() || p == nullptr)
            return false;
        const std::lock_guard<std::mutex> lock (mutex);
        return refusing.load() && path == p;
    }
};

Refused& refusedOpens()
{
    static auto* instance = new Refused(); // never destroyed: an open may come while the process exits
    return *instance;
}

using OpenCall = int (*) (const char*, int, ...);

/** An open of exactly the held path waits, but on the message thread; one of the refused path fails. */
int openHolding (OpenCall call, const char* path, int flags, va_list args)
{
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (args, mode_t) : 0;
    if (refusedOpens().refuses (path))
    {
        errno = EACCES;
        return -1;
    }
    auto& h = heldOpens();
    h.waitIfHeld ([&h, path]
                  {
                      using testsupport::HeldOpens;
                      if (path == nullptr)
                          return false;
                      if (h.which == HeldOpens::belowOnEveryThread)
                          return std::string (path).rfind (h.below, 0) == 0;
                      return h.below == path && (h.which == HeldOpens::pathOnEveryThread || ! onMessageThread());
                  });
    return call (path, flags, mode);
}

CORVEL_NEXT_SLOT (stat)
CORVEL_NEXT_SLOT (stat64)
CORVEL_NEXT_SLOT (opendir)
CORVEL_NEXT_SLOT (mkdir)
CORVEL_NEXT_SLOT (open)

/** In a forked child, alone on its thread: the locks may have been held by threads the child does not have. */
void renewLocksInChild()
{
    for (auto* h : { &held(), &heldOpens() })
    {
        new (&h->mutex) std::mutex();
        new (&h->changed) std::condition_variable();
    }
    new (&reads().mutex) std::mutex();
    new (&reads().changed) std::condition_variable();
    new (&refusedOpens().mutex) std::mutex();
}

// Made as the executable loads, before any thread, and made anew in a forked child: a process forked while another
// thread made its first call of one of these, or held their lock (JUCE's child process opens /dev/null between its
// fork and its exec), would otherwise wait in the child for a lookup, a static's guard or a lock that nobody lets go,
// and hold its parent's output open for good.
__attribute__ ((constructor)) void makeTheCallsReadyEarly()
{
    (void) CORVEL_NEXT (stat);
    (void) CORVEL_NEXT (stat64);
    (void) CORVEL_NEXT (opendir);
    (void) CORVEL_NEXT (mkdir);
    (void) CORVEL_NEXT (open);
    held();
    heldOpens();
    reads();
    refusedOpens();
    ::pthread_atfork (nullptr, nullptr, renewLocksInChild);
}
} // namespace

namespace testsupport
{
ScopedHeldFolderMaking::ScopedHeldFolderMaking (std::string below) { held().hold (std::move (below)); }

ScopedHeldFolderMaking::~ScopedHeldFolderMaking() { release(); }

void ScopedHeldFolderMaking::release() { held().release(); }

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

ScopedHeldFileOpens::ScopedHeldFileOpens (std::string path, HeldOpens which)
{
    {
        const std::lock_guard<std::mutex> lock (heldOpens().mutex);
        heldOpens().which = which;
    }
    heldOpens().hold (std::move (path));
}

ScopedHeldFileOpens::~ScopedHeldFileOpens() { release(); }

void ScopedHeldFileOpens::release() { heldOpens().release(); }

bool ScopedHeldFileOpens::isHeld() const { return heldOpens().isHeld(); }

bool ScopedHeldFileOpens::waitUntilHeld (std::chrono::seconds bound)
{
    std::unique_lock<std::mutex> lock (heldOpens().mutex);
    return heldOpens().changed.wait_for (lock, bound, [] { return heldOpens().waiting > 0; });
}

ScopedRefusedFileOpens::ScopedRefusedFileOpens (std::string path)
{
    const std::lock_guard<std::mutex> lock (refusedOpens().mutex);
    refusedOpens().path = std::move (path);
    refusedOpens().refusing = true;
}

ScopedRefusedFileOpens::~ScopedRefusedFileOpens()
{
    const std::lock_guard<std::mutex> lock (refusedOpens().mutex);
    refusedOpens().refusing = false;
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
    readBelow ("stat", path);
    return CORVEL_NEXT (stat) (path, info);
}

extern "C" int stat64 (const char* path, struct stat64* info)
{
    readBelow ("stat64", path);
    return CORVEL_NEXT (stat64) (path, info);
}

extern "C" DIR* opendir (const char* path)
{
    readBelow ("opendir", path);
    return CORVEL_NEXT (opendir) (path);
}

extern "C" int mkdir (const char* path, mode_t mode)
{
    auto& h = held();
    h.waitIfHeld ([&h, path] { return std::string (path).rfind (h.below, 0) == 0; });
    return CORVEL_NEXT (mkdir) (path, mode);
}

extern "C" int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const int result = openHolding (reinterpret_cast<OpenCall> (testsupport::nextCall (slotOf_open, "open")), path, flags, args);
    va_end (args);
    return result;
}

// The same call on a 64-bit system.
extern "C" int open64 (const char* path, int flags, ...) __attribute__ ((alias ("open")));
