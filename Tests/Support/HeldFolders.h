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

/** A slow or stuck disk below a folder: while it lives, every stat and opendir of this process of a path that starts
    with `below` is counted when the message thread makes it and, when `hold` is set, waits on any other thread until
    release() (or the object goes). The message thread's are never held, so that a fault fails at once instead of
    hanging. The test executable replaces these calls of the C library. One at a time. */
class ScopedFolderReads
{
public:
    ScopedFolderReads (std::string below, bool hold);
    ~ScopedFolderReads();

    /** Lets every held read, and every later one, go on. Any thread. */
    void release();
    /** Whether a read of another thread than the message thread is held now. */
    bool isHeld() const;
    /** The reads the message thread made below the folder, and the first of them. */
    int messageThreadReads() const;
    std::string firstMessageThreadRead() const;
};

/** Which opens a ScopedHeldFileOpens holds. */
enum class HeldOpens
{
    pathOffTheMessageThread, ///< of exactly the path, on any thread but the message thread
    pathOnEveryThread,       ///< of exactly the path, on any thread
    belowOnEveryThread       ///< of every path that starts with it, on any thread
};

/** A stuck file: while it lives, every open of this process that `which` says waits until release() (or the object
    goes). The test executable replaces the C library's open. One at a time. */
class ScopedHeldFileOpens
{
public:
    explicit ScopedHeldFileOpens (std::string path, HeldOpens which = HeldOpens::pathOffTheMessageThread);
    ~ScopedHeldFileOpens();

    /** Lets every held open, and every later one, go on. Any thread. */
    void release();
    /** Whether an open is held now. */
    bool isHeld() const;
    /** Waits, bounded so that a fault fails instead of hanging, until an open is held; whether one is. */
    bool waitUntilHeld (std::chrono::seconds bound = hangBound);
};

/** A file without read permission for this process, also when it runs as root (whom permissions do not stop): while
    it lives, every open of exactly `path` fails with EACCES. The test executable replaces the C library's open. One
    at a time. */
class ScopedRefusedFileOpens
{
public:
    explicit ScopedRefusedFileOpens (std::string path);
    ~ScopedRefusedFileOpens();
};
} // namespace testsupport
