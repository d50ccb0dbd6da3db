#pragma once

#include <cstddef>

namespace systeminfo
{
/** How much freed memory the C library's heaps keep. Every thread that allocates gets a heap of its own; glibc lets
    the first large blocks freed raise, for the whole process, the size from which blocks are mapped apart (up to
    32 MB) and the free end a heap keeps (up to 64 MB, more than a thread's heap can hold, so it is never cut). A
    session's analysis threads and the network runtime's then leave tens of MB each that only their own thread could
    use again. */
namespace freedmemory
{
/** Blocks of at least this size are mapped apart and unmapped when freed. */
constexpr std::size_t mappedApartFrom = std::size_t { 1 } << 20;

/** A heap whose free end grows past this is cut. Half a thread's heap: the host's thread seldom has to grow its heap
    again, a system call that waits for the kernel's memory map on a busy machine. */
constexpr std::size_t freeEndKept = std::size_t { 32 } << 20;

/** Fixes both sizes for the process, once; later calls do nothing. Any thread. Nothing where the C library is not
    glibc. */
void keepLittle();
} // namespace freedmemory
} // namespace systeminfo
