#include "Analysis/SignalBuffers.h"

#include "Platform/System/StoppedWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

namespace signalbuffers
{
namespace
{
using Clock = std::chrono::steady_clock;

template <typename T>
struct Idle
{
    Buffer<T> buffer;
    Clock::time_point since;
};

struct Pool
{
    std::mutex mutex;
    std::vector<Idle<float>> floats;
    std::vector<Idle<double>> doubles;
    std::size_t idleTotal = 0; ///< bytes
    bool releaseDue = false; ///< a poll on the thread for stopped work frees the buffers that stay idle
    std::chrono::milliseconds idleRelease { 10000 };
};

/** Buffers taken from the pool to be freed after its lock. */
struct Freed
{
    std::vector<Buffer<float>> floats;
    std::vector<Buffer<double>> doubles;

    bool empty() const { return floats.empty() && doubles.empty(); }
};

// Never destroyed: an analysis may still give a buffer back while the process ends.
Pool& pool()
{
    static auto* p = new Pool();
    return *p;
}

std::vector<Idle<float>>& idleOf (Pool& p, float*) { return p.floats; }
std::vector<Idle<double>>& idleOf (Pool& p, double*) { return p.doubles; }
std::vector<Buffer<float>>& freedOf (Freed& f, float*) { return f.floats; }
std::vector<Buffer<double>>& freedOf (Freed& f, double*) { return f.doubles; }

template <typename T>
std::size_t bytesOf (const Buffer<T>& buffer)
{
    return buffer.capacity() * sizeof (T);
}

/** Moves idle entry `i` into `freed`; the entry leaves the list without freeing anything. Throws, changing nothing,
    when `freed` has no room. */
template <typename T>
void take (Pool& p, std::vector<Idle<T>>& idle, std::size_t i, Freed& freed)
{
    auto& list = freedOf (freed, static_cast<T*> (nullptr));
    list.push_back (std::move (idle[i].buffer));
    p.idleTotal -= bytesOf (list.back());
    std::swap (idle[i], idle.back());
    idle.pop_back();
}

/** Moves the buffers idle since `due` or before into `freed`. */
template <typename T>
void takeExpired (Pool& p, std::vector<Idle<T>>& idle, Clock::time_point due, Freed& freed)
{
    for (std::size_t i = 0; i < idle.size();)
    {
        if (idle[i].since > due)
            ++i;
        else
            take (p, idle, i, freed);
    }
}

template <typename T>
std::size_t oldestOf (const std::vector<Idle<T>>& idle)
{
    return static_cast<std::size_t> (std::min_element (idle.begin(), idle.end(), [] (const Idle<T>& a, const Idle<T>& b) { return a.since < b.since; })
                                     - idle.begin());
}

/** Moves the buffer idle the longest into `freed`. */
void takeOldest (Pool& p, Freed& freed)
{
    const auto f = oldestOf (p.floats), d = oldestOf (p.doubles);
    if (d == p.doubles.size() || (f < p.floats.size() && p.floats[f].since <= p.doubles[d].since))
        take (p, p.floats, f, freed);
    else
        take (p, p.doubles, d, freed);
}

/** Stopped-work thread: frees each buffer once it has stayed idle for the idle time; ends when none is idle (the next
    buffer kept asks anew). */
bool releaseWhenIdle()
{
    Freed freed;
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    try
    {
        const auto due = Clock::now() - p.idleRelease;
        takeExpired (p, p.floats, due, freed);
        takeExpired (p, p.doubles, due, freed);
    }
    catch (const std::bad_alloc&)
    {
        // The rest is left for the next round.
    }
    p.releaseDue = ! (p.floats.empty() && p.doubles.empty());
    return ! p.releaseDue; // what expired is freed here, after the lock
}

} // namespace

template <typename T>
Lease<T>::Lease (std::size_t expected)
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    auto& idle = idleOf (p, static_cast<T*> (nullptr));
    // The smallest that holds the signal without wasting more than it: a short take never takes a long clip's buffer.
    auto best = idle.end();
    for (auto it = idle.begin(); it != idle.end(); ++it)
    {
        const auto room = it->buffer.capacity();
        if (room >= expected && room / 2 <= expected && (best == idle.end() || room < best->buffer.capacity()))
            best = it;
    }
    if (best == idle.end())
        return;
    p.idleTotal -= bytesOf (best->buffer);
    buffer.swap (best->buffer);
    // The emptied entry leaves the list without freeing anything under the lock.
    std::swap (*best, idle.back());
    idle.pop_back();
}

template <typename T>
Lease<T>::~Lease()
{
    buffer.clear();
    Freed freed;
    bool askRelease = false;
    // Without the thread for stopped work (a tool that runs one analysis) nothing is kept: freed here, as any vector.
    if (systeminfo::stoppedwork::isRunning())
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> lock (p.mutex);
        const auto bytes = bytesOf (buffer);
        auto& idle = idleOf (p, static_cast<T*> (nullptr));
        if (bytes > 0 && bytes <= idleBytesBound)
        {
            try
            {
                if (idle.size() == idle.capacity())
                    idle.reserve (std::max<std::size_t> (8, 2 * idle.capacity()));
                // The latest is kept: the buffers idle the longest make room for it.
                while (p.idleTotal > idleBytesBound - bytes)
                    takeOldest (p, freed);
                idle.push_back ({ std::move (buffer), Clock::now() });
                p.idleTotal += bytes;
                askRelease = ! p.releaseDue;
                p.releaseDue = true;
            }
            catch (const std::bad_alloc&)
            {
                // Not kept: handed over below, after the lock.
            }
        }
    }
    if (buffer.capacity() > 0)
        systeminfo::stoppedwork::destroyThere (std::move (buffer));
    if (! freed.empty())
        systeminfo::stoppedwork::destroyThere (std::move (freed));
    if (askRelease)
        systeminfo::stoppedwork::postUntilDone (releaseWhenIdle);
}

template class Lease<float>;
template class Lease<double>;

std::size_t idleBytes()
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    return p.idleTotal;
}

void setIdleRelease (std::chrono::milliseconds wait)
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    p.idleRelease = wait;
}

namespace
{
struct Rooms
{
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t heldBytes = 0;
    int heldLong = 0;
    int notesComing = 0;
    std::size_t spectrogramBytes = 0; ///< the part of heldBytes the long spectrograms hold
    std::vector<Room::Waiting*> queue; ///< long passes waiting: notes, then spectrograms, each in the order asked
};

// Never destroyed: a pass may still give its room back while the process ends.
Rooms& rooms()
{
    static auto* r = new Rooms();
    return *r;
}

/** Gives the pages of the blocks the process has freed back to the system, on the thread for stopped work: the C
    library keeps freed blocks of up to 32 MB in its heaps for reuse, and the long passes of a session's analyses
    leave gigabytes there. The pages are dropped in place (only the main heap's free end is cut, as the allocator's
    own frees do), so nothing else waits on the kernel's memory map for long. One request is pending at a time;
    without the thread (a tool that runs one analysis) nothing is done. */
void returnFreedPagesSoon()
{
#if defined (__GLIBC__)
    static std::atomic<bool> pending { false };
    if (! systeminfo::stoppedwork::isRunning() || pending.exchange (true))
        return;
    try
    {
        systeminfo::stoppedwork::post ([]
        {
            pending = false;
            malloc_trim (0);
        });
    }
    catch (const std::bad_alloc&)
    {
        pending = false;
    }
#endif
}

/** Lets in, in the queue's order, the waiting passes that may run now; under the rooms' lock. A spectrogram runs
    ahead of waiting notes only when they could not run now anyway and the room of the spectrograms that run with it
    still leaves each of them its room once the passes before them end: it never delays a clip's notes. */
void letWaitingIn (Rooms& r)
{
    bool notesFirst = r.notesComing > 0; // notes that could use the room now, or soon: no spectrogram goes before them
    std::size_t notesNeed = 0;           // the most room a waiting notes pass asks for
    bool turnKept[2] = { false, false }; // of each kind: a pass that keeps its turn lets none of its kind behind it in
    for (std::size_t i = 0; i < r.queue.size();)
    {
        auto& pass = *r.queue[i];
        const bool notes = pass.kind == PassKind::notes;
        auto& kept = turnKept[notes ? 0 : 1];
        const bool fits = r.heldLong == 0 || r.heldBytes + pass.bytes <= longPassBytesBound;
        const bool leavesNotesTheirRoom = notes || (! notesFirst && (notesNeed == 0 || r.spectrogramBytes + pass.bytes + notesNeed <= longPassBytesBound));
        if (fits && ! kept && leavesNotesTheirRoom)
        {
            for (std::size_t before = 0; before < i; ++before)
                if (r.queue[before]->kind == pass.kind)
                    ++r.queue[before]->overtaken;
            pass.letIn = true;
            r.heldBytes += pass.bytes;
            if (! notes)
                r.spectrogramBytes += pass.bytes;
            ++r.heldLong;
            r.queue.erase (r.queue.begin() + static_cast<std::ptrdiff_t> (i));
            continue;
        }
        if (notes)
        {
            notesNeed = std::max (notesNeed, pass.bytes);
            notesFirst = notesFirst || fits; // held back by a turn only
        }
        kept = kept || pass.overtaken >= overtakesBeforeTurn;
        ++i;
    }
}

void leaveQueue (Rooms& r, const Room::Waiting& pass)
{
    const auto found = std::find (r.queue.begin(), r.queue.end(), &pass);
    if (found != r.queue.end())
        r.queue.erase (found);
}
} // namespace

Room::Room (std::size_t estimate, const std::function<bool()>& stop, const std::function<void()>& onWait, PassKind passKind,
            NotesComing* coming)
    : bytes (estimate), kind (passKind)
{
    auto& r = rooms();
    std::unique_lock<std::mutex> lock (r.mutex);
    if (coming != nullptr && ! std::exchange (coming->arrived, true))
        --r.notesComing;
    if (bytes <= shortPassBytes)
    {
        held = true;
        r.heldBytes += bytes;
        if (coming != nullptr)
            letWaitingIn (r); // the spectrograms held back for it
        lock.unlock();
        if (coming != nullptr)
            r.changed.notify_all();
        return;
    }

    Waiting pass { bytes, passKind };
    // Appended after the last of its kind: notes before spectrograms, each kind in the order asked.
    const auto after = std::find_if (r.queue.begin(), r.queue.end(), [passKind] (const Waiting* w) { return w->kind > passKind; });
    try
    {
        r.queue.insert (after, &pass);
    }
    catch (const std::bad_alloc&)
    {
        letWaitingIn (r);
        lock.unlock();
        r.changed.notify_all();
        return; // holds nothing: the pass stops
    }
    letWaitingIn (r);
    bool others = pass.letIn || coming != nullptr; // passes it lets in beside or behind it
    for (bool told = false; ! pass.letIn; told = true)
    {
        lock.unlock();
        if (! told && onWait)
            onWait();
        const bool stopped = stop && stop();
        lock.lock();
        if (pass.letIn)
            break;
        if (stopped)
        {
            leaveQueue (r, pass);
            letWaitingIn (r);
            others = true;
            break;
        }
        r.changed.wait_for (lock, std::chrono::milliseconds (20), [&pass] { return pass.letIn; });
    }
    held = pass.letIn;
    lock.unlock();
    if (others)
        r.changed.notify_all();
}

Room::~Room()
{
    if (! held)
        return;
    auto& r = rooms();
    {
        const std::lock_guard<std::mutex> lock (r.mutex);
        r.heldBytes -= bytes;
        if (bytes > shortPassBytes)
        {
            --r.heldLong;
            if (kind == PassKind::spectrogram)
                r.spectrogramBytes -= bytes;
        }
        letWaitingIn (r);
    }
    r.changed.notify_all();
    if (bytes > shortPassBytes)
        returnFreedPagesSoon(); // after the pass's buffers, handed to the same thread before this
}

NotesComing::NotesComing()
{
    auto& r = rooms();
    const std::lock_guard<std::mutex> lock (r.mutex);
    ++r.notesComing;
}

NotesComing::~NotesComing()
{
    auto& r = rooms();
    {
        const std::lock_guard<std::mutex> lock (r.mutex);
        if (arrived)
            return;
        --r.notesComing;
        letWaitingIn (r);
    }
    r.changed.notify_all();
}

RoomUse roomInUse()
{
    auto& r = rooms();
    const std::lock_guard<std::mutex> lock (r.mutex);
    return { r.heldBytes, static_cast<int> (r.queue.size()), r.heldLong };
}
} // namespace signalbuffers
