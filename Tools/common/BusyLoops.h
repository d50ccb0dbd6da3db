#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace toolload
{
/** `count` threads that spin at normal priority for as long as this lives: a machine busy with other work beside the
    plug-in (a build, an export, other plug-ins). Threads that cannot be started are left out. */
class BusyLoops
{
public:
    explicit BusyLoops (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            try
            {
                threads.emplace_back ([this]
                                      {
                                          std::uint64_t n = 0;
                                          while (running.load (std::memory_order_relaxed))
                                              sink.store (++n, std::memory_order_relaxed);
                                      });
            }
            catch (const std::exception&)
            {
                break;
            }
        }
    }

    ~BusyLoops()
    {
        running = false;
        for (auto& t : threads)
            t.join();
    }

    int size() const noexcept { return static_cast<int> (threads.size()); }

private:
    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> sink { 0 };
    std::vector<std::thread> threads;

    BusyLoops (const BusyLoops&) = delete;
    BusyLoops& operator= (const BusyLoops&) = delete;
};
} // namespace toolload
