#pragma once

#include <atomic>
#include <thread>

namespace araglue
{
/** The document's read/write lock. The host's editing thread writes (re-entrant); renderers on the audio
    thread only try the read side, which never blocks, never spins on another thread and never allocates.
    A thread that holds the write side may also take the read side. Upgrading a read lock to a write lock
    is not supported (it would wait for itself). */
class ReadWriteLock
{
public:
    ReadWriteLock() = default;
    ~ReadWriteLock() = default;

    /** Read side. tryEnterRead fails while another thread holds or waits for the write side. */
    bool tryEnterRead() const noexcept;
    void enterRead() const noexcept;
    void exitRead() const noexcept;

    /** Write side; enterWrite waits until every reader has left. Re-entrant for the writing thread. */
    bool tryEnterWrite() const noexcept;
    void enterWrite() const noexcept;
    void exitWrite() const noexcept;

    bool isWrittenByThisThread() const noexcept;

private:
    bool claimWriter (bool wait) const noexcept;

    mutable std::atomic<int> readers { 0 };
    mutable std::atomic<std::thread::id> writer {};
    mutable int writeDepth = 0; // only touched by the writing thread

    ReadWriteLock (const ReadWriteLock&) = delete;
    ReadWriteLock& operator= (const ReadWriteLock&) = delete;
};

/** Holds the read side for its lifetime. */
class ScopedReadLock
{
public:
    explicit ScopedReadLock (const ReadWriteLock& l) noexcept : lock (l) { lock.enterRead(); }
    ~ScopedReadLock() { lock.exitRead(); }

private:
    const ReadWriteLock& lock;
    ScopedReadLock (const ScopedReadLock&) = delete;
    ScopedReadLock& operator= (const ScopedReadLock&) = delete;
};

/** Holds the write side for its lifetime. */
class ScopedWriteLock
{
public:
    explicit ScopedWriteLock (const ReadWriteLock& l) noexcept : lock (l) { lock.enterWrite(); }
    ~ScopedWriteLock() { lock.exitWrite(); }

private:
    const ReadWriteLock& lock;
    ScopedWriteLock (const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator= (const ScopedWriteLock&) = delete;
};

/** Tries the read side once without waiting; releases it on destruction when it got it. Movable, so a
    function can hand one out. Safe on the audio thread. */
class ScopedTryReadLock
{
public:
    explicit ScopedTryReadLock (const ReadWriteLock& l) noexcept : lock (&l), locked (l.tryEnterRead()) {}

    ScopedTryReadLock (ScopedTryReadLock&& other) noexcept : lock (other.lock), locked (other.locked)
    {
        other.locked = false;
    }

    ScopedTryReadLock& operator= (ScopedTryReadLock&&) = delete;

    ~ScopedTryReadLock()
    {
        if (locked)
            lock->exitRead();
    }

    bool isLocked() const noexcept { return locked; }

private:
    const ReadWriteLock* lock;
    bool locked;

    ScopedTryReadLock (const ScopedTryReadLock&) = delete;
    ScopedTryReadLock& operator= (const ScopedTryReadLock&) = delete;
};

//==============================================================================
/** What a renderer holds to reach the document lock: one try of the read side per block, never waiting.
    Implemented by the document controller, handed to its renderers when they are made. */
class ProcessingLockInterface
{
public:
    virtual ~ProcessingLockInterface() = default;

    /** Tries the read side of the document lock once; the result says whether it got it and releases it
        when destroyed. Audio thread; never blocks or allocates. */
    virtual ScopedTryReadLock tryLockDocumentForRendering() const noexcept = 0;
};

} // namespace araglue
