#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

/** Buffers for the analyses' passes over whole signals, kept by the process and lent to one pass at a time. A buffer
    that holds a long signal is mapped from the kernel and unmapped when freed, and both hold the process's memory map
    for writing: every page fault and allocation of every other thread, the host's included, waits meanwhile, and the
    analyses' threads run at a low priority. Kept, a buffer is mapped once and filled again by the next analyses. The
    pool keeps at most `idleBytesBound` idle, the buffers given back last; what it does not keep, and each buffer that
    no pass has taken for the idle time, is freed on the thread for stopped work. Without that thread (a tool that
    runs one analysis) nothing is kept. */
namespace signalbuffers
{
/** The most the idle buffers of all types keep, in bytes: the passes over short takes are served again; the buffers
    of long signals are freed once their pass ends. */
constexpr std::size_t idleBytesBound = std::size_t { 16 } << 20;

/** A buffer lent to its holder until this is destroyed (any thread): empty, with the room of the smallest idle buffer
    that holds `expected` values and no more than twice that, else none. Growing it past that room allocates as any
    vector does. Given back emptied, its room kept (unless larger than the bound) in place of the buffers idle the
    longest. */
template <typename T>
class Lease
{
public:
    explicit Lease (std::size_t expected);
    ~Lease();
    Lease (const Lease&) = delete;
    Lease& operator= (const Lease&) = delete;

    std::vector<T>& operator*() noexcept { return buffer; }
    std::vector<T>* operator->() noexcept { return &buffer; }

private:
    std::vector<T> buffer;
};

/** The values the idle buffers of all types have room for, in bytes (never more than `idleBytesBound`). */
std::size_t idleBytes();

/** How long a buffer is kept once given back, unless a pass takes it (10 s unless set; tests shorten it). */
void setIdleRelease (std::chrono::milliseconds wait);
} // namespace signalbuffers
