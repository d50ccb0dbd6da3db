#include "Analysis/SignalBuffers.h"

#include "Platform/System/StoppedWork.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace signalbuffers
{
namespace
{
using Clock = std::chrono::steady_clock;

template <typename T>
struct Idle
{
    std::vector<T> buffer;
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

// Never destroyed: an analysis may still give a buffer back while the process ends.
Pool& pool()
{
    static auto* p = new Pool();
    return *p;
}

std::vector<Idle<float>>& idleOf (Pool& p, float*) { return p.floats; }
std::vector<Idle<double>>& idleOf (Pool& p, double*) { return p.doubles; }

template <typename T>
std::size_t bytesOf (const std::vector<T>& buffer)
{
    return buffer.capacity() * sizeof (T);
}

/** Moves the buffers idle since before `due` into `freed`; the entries leave the list without freeing anything. */
template <typename T>
void takeExpired (Pool& p, std::vector<Idle<T>>& idle, Clock::time_point due, std::vector<std::vector<T>>& freed)
{
    for (size_t i = 0; i < idle.size();)
    {
        if (idle[i].since > due)
        {
            ++i;
            continue;
        }
        try
        {
            freed.push_back (std::move (idle[i].buffer));
        }
        catch (const std::bad_alloc&)
        {
            return; // left for the next round
        }
        p.idleTotal -= bytesOf (freed.back());
        std::swap (idle[i], idle.back());
        idle.pop_back();
    }
}

/** Stopped-work thread: frees each buffer once it has stayed idle for the idle time; ends when none is idle (the next
    buffer kept asks anew). */
bool releaseWhenIdle()
{
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> doubles;
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    const auto due = Clock::now() - p.idleRelease;
    takeExpired (p, p.floats, due, floats);
    takeExpired (p, p.doubles, due, doubles);
    p.releaseDue = ! (p.floats.empty() && p.doubles.empty());
    return ! p.releaseDue; // what expired is freed here, after the lock
}

/** Frees a buffer the pool does not keep on the thread for stopped work (here only when there is no such thread). */
template <typename T>
void freeOnStoppedWork (std::vector<T>&& buffer)
{
    if (buffer.capacity() == 0 || ! systeminfo::stoppedwork::isRunning())
        return; // freed with the lease
    try
    {
        systeminfo::stoppedwork::post ([held = std::move (buffer)] {});
    }
    catch (const std::bad_alloc&)
    {
        // Freed here.
    }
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
    // Without the thread for stopped work (a tool that runs one analysis) nothing is kept: freed here, as any vector.
    const bool keeping = systeminfo::stoppedwork::isRunning();
    bool askRelease = false;
    if (keeping)
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> lock (p.mutex);
        const auto bytes = bytesOf (buffer);
        auto& idle = idleOf (p, static_cast<T*> (nullptr));
        if (bytes > 0 && bytes <= idleBytesBound - p.idleTotal)
        {
            try
            {
                if (idle.size() == idle.capacity())
                    idle.reserve (std::max<std::size_t> (8, 2 * idle.capacity()));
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
    freeOnStoppedWork (std::move (buffer));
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
} // namespace signalbuffers
