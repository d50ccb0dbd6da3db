#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>

/** The process's kept threads that help the analysis stages with parallel work (see runParallel). Starting a thread
    maps its stack, which takes the kernel's memory map for writing: the helpers are started as the work first asks
    for them and stay, parked, between calls, so that a stream of parallel work starts no thread after the first.
    They never end, and keep the library that holds their code loaded for the rest of the process; a child the
    process forks has none of them and starts its own when asked. */
namespace helperthreads
{
/** Starts helpers until the process has `count` of them; false when one could not be started. Any thread. */
bool start (size_t count);

/** Work that up to `helpers` of the kept threads may take while the offer lives: each that takes it calls `work`
    once. Helpers busy with other work leave it (the caller does what none takes), so an offer made from inside work
    another offer gave out never waits for a thread to come free. Threads are started for it while the process has
    fewer than `helpers`. */
class Offer
{
public:
    Offer (size_t helpers, std::function<void()> work);
    /** Withdraws the offer and returns once every helper that took it has returned from `work`. */
    ~Offer();

    Offer (const Offer&) = delete;
    Offer& operator= (const Offer&) = delete;

private:
    friend struct Pool;
    std::function<void()> work;
    struct Pool* pool = nullptr;
    size_t wanted = 0, running = 0;
    std::condition_variable returned;
};
} // namespace helperthreads
