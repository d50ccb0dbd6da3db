#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

/** Buffers for the analyses' passes over whole signals, kept by the process and lent to one pass at a time. A buffer
    that holds a long signal is mapped from the kernel and unmapped when freed, and both hold the process's memory map
    for writing: every page fault and allocation of every other thread, the host's included, waits meanwhile, and the
    analyses' threads run at a low priority. Kept, a buffer is mapped once and filled again by the next analyses; the
    buffers that no pass has taken for a while are freed on the thread for stopped work. */
namespace signalbuffers
{
/** A buffer lent to its holder until this is destroyed (any thread): empty, with the room an idle buffer kept (the
    smallest one that holds `expected` values, else the largest). Growing it past that room allocates as any vector
    does. Given back emptied, its room kept. */
template <typename T>
class Lease
{
public:
    explicit Lease (std::size_t expected = 0);
    ~Lease();
    Lease (const Lease&) = delete;
    Lease& operator= (const Lease&) = delete;

    std::vector<T>& operator*() noexcept { return buffer; }
    std::vector<T>* operator->() noexcept { return &buffer; }

private:
    std::vector<T> buffer;
};

/** The values the idle buffers of all types have room for, in bytes. */
std::size_t idleBytes();

/** How long the idle buffers are kept once no buffer is lent (10 s unless set; tests shorten it). */
void setIdleRelease (std::chrono::milliseconds wait);
} // namespace signalbuffers
