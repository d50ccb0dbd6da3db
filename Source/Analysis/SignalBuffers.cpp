#include "Analysis/SignalBuffers.h"

#include "Platform/System/StoppedWork.h"

#include <mutex>
#include <utility>

namespace signalbuffers
{
namespace
{
struct Pool
{
    std::mutex mutex;
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> doubles;
    std::size_t lent = 0;
    std::chrono::steady_clock::time_point idleSince;
    bool releaseDue = false; ///< a poll on the thread for stopped work frees the idle buffers once they stay idle
    std::chrono::milliseconds idleRelease { 10000 };
};

// Never destroyed: an analysis may still give a buffer back while the process ends.
Pool& pool()
{
    static auto* p = new Pool();
    return *p;
}

std::vector<std::vector<float>>& idleOf (Pool& p, float*) { return p.floats; }
std::vector<std::vector<double>>& idleOf (Pool& p, double*) { return p.doubles; }

/** Stopped-work thread: frees the idle buffers once no buffer has been lent for the idle time; ends when it has, or
    when a buffer is lent again (its return asks anew). */
bool releaseWhenIdle()
{
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<double>> doubles;
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> lock (p.mutex);
        if (p.lent == 0 && std::chrono::steady_clock::now() - p.idleSince < p.idleRelease)
            return false;
        if (p.lent == 0)
        {
            floats.swap (p.floats);
            doubles.swap (p.doubles);
        }
        p.releaseDue = false;
    }
    return true; // what was idle is freed here, outside the lock
}
} // namespace

template <typename T>
Lease<T>::Lease (std::size_t expected)
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    ++p.lent;
    auto& idle = idleOf (p, static_cast<T*> (nullptr));
    if (idle.empty())
        return;
    auto best = idle.begin();
    for (auto it = idle.begin() + 1; it != idle.end(); ++it)
    {
        const bool fits = it->capacity() >= expected, bestFits = best->capacity() >= expected;
        if (fits != bestFits ? fits : (fits ? it->capacity() < best->capacity() : it->capacity() > best->capacity()))
            best = it;
    }
    buffer.swap (*best);
    // The emptied entry leaves the list without freeing anything under the lock.
    std::swap (*best, idle.back());
    idle.pop_back();
}

template <typename T>
Lease<T>::~Lease()
{
    buffer.clear();
    bool askRelease = false;
    {
        auto& p = pool();
        const std::lock_guard<std::mutex> lock (p.mutex);
        if (buffer.capacity() > 0)
        {
            try
            {
                idleOf (p, static_cast<T*> (nullptr)).push_back (std::move (buffer));
            }
            catch (const std::bad_alloc&)
            {
                // Not kept: freed below, after the lock.
            }
        }
        if (--p.lent == 0)
        {
            p.idleSince = std::chrono::steady_clock::now();
            askRelease = ! p.releaseDue && ! (p.floats.empty() && p.doubles.empty());
            p.releaseDue = p.releaseDue || askRelease;
        }
    }
    if (askRelease && systeminfo::stoppedwork::start())
        systeminfo::stoppedwork::postUntilDone (releaseWhenIdle);
}

template class Lease<float>;
template class Lease<double>;

std::size_t idleBytes()
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    std::size_t bytes = 0;
    for (const auto& b : p.floats)
        bytes += b.capacity() * sizeof (float);
    for (const auto& b : p.doubles)
        bytes += b.capacity() * sizeof (double);
    return bytes;
}

void setIdleRelease (std::chrono::milliseconds wait)
{
    auto& p = pool();
    const std::lock_guard<std::mutex> lock (p.mutex);
    p.idleRelease = wait;
}
} // namespace signalbuffers
