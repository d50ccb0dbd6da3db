#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport
{
inline std::size_t pageBytes()
{
    return static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
}

/** The pages of [begin, end) that are in memory, `begin` rounded up and `end` down to whole pages; 0 when the range
    is not mapped. */
inline std::size_t residentPages (const void* begin, const void* end)
{
    const auto page = static_cast<std::uintptr_t> (pageBytes());
    const auto first = (reinterpret_cast<std::uintptr_t> (begin) + page - 1) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t> (end) & ~(page - 1);
    if (last <= first)
        return 0;
    std::vector<unsigned char> in ((last - first) / page);
    if (::mincore (reinterpret_cast<void*> (first), last - first, in.data()) != 0)
        return 0;
    std::size_t resident = 0;
    for (auto flag : in)
        resident += (flag & 1) != 0 ? 1 : 0;
    return resident;
}
/** True when every page of [begin, end) is mapped (in memory or not). */
inline bool isMappedRange (const void* begin, const void* end)
{
    const auto page = static_cast<std::uintptr_t> (pageBytes());
    const auto first = reinterpret_cast<std::uintptr_t> (begin) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t> (end) + page - 1) & ~(page - 1);
    std::vector<unsigned char> in ((last - first) / page);
    return ::mincore (reinterpret_cast<void*> (first), last - first, in.data()) == 0;
}
} // namespace testsupport
