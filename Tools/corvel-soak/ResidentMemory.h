#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace toolload
{
/** The process's resident memory, read from /proc/self/status every second on a thread of its own (reading it takes
    the kernel's memory map, which the message thread must not wait for): the latest reading and the most seen. */
class ResidentMemory
{
public:
    ResidentMemory()
    {
        read();
        thread = std::thread ([this]
                              {
                                  std::unique_lock<std::mutex> lock (mutex);
                                  while (! changed.wait_for (lock, std::chrono::seconds (1), [this] { return stopping; }))
                                  {
                                      lock.unlock();
                                      read();
                                      lock.lock();
                                  }
                              });
    }

    ~ResidentMemory()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    /** MB at the latest reading (at most a second old). */
    double latestMegabytes() const { return static_cast<double> (latestKb.load()) / 1024.0; }
    /** The most MB any reading found. */
    double peakMegabytes() const { return static_cast<double> (peakKb.load()) / 1024.0; }

private:
    void read()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
            {
                const auto kb = std::strtoll (line.c_str() + 6, nullptr, 10);
                latestKb = kb;
                if (kb > peakKb.load())
                    peakKb = kb;
                return;
            }
    }

    std::atomic<long long> latestKb { 0 }, peakKb { 0 };
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::thread thread;

    ResidentMemory (const ResidentMemory&) = delete;
    ResidentMemory& operator= (const ResidentMemory&) = delete;
};
} // namespace toolload
