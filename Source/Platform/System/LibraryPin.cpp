/*
 * Keeps the module that holds this code loaded until the process ends. It walks the loaded objects
 * to find the one whose segments contain a function of this file, then reopens that object by its
 * path with a flag that forbids unloading.
 */
#include "Platform/System/LibraryPin.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace systeminfo
{
namespace
{
/** The loaded object whose segments hold an address: its path, empty for the executable. */
struct Holder
{
    std::uintptr_t address = 0;
    bool found = false;
    std::string path;
};

int findHolder (dl_phdr_info* info, size_t, void* data)
{
    auto& holder = *static_cast<Holder*> (data);
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const auto start = static_cast<std::uintptr_t> (info->dlpi_addr + segment.p_vaddr);
        // The end is exclusive: a segment at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
        // Returning 1 then stops the walk.
        if (holder.address >= start && holder.address < start + segment.p_memsz)
        {
            holder.found = true;
            holder.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

bool pinOnce()
{
    Holder holder;
    holder.address = reinterpret_cast<std::uintptr_t> (&keepLibraryLoadedForTheProcess);
    ::dl_iterate_phdr (findHolder, &holder);
    if (! holder.found)
        return false;

    // The executable (listed without a name) is never unloaded.
    if (holder.path.empty())
        return true;

    // RTLD_NOLOAD only finds an object already loaded, so no second copy can come in.
    return ::dlopen (holder.path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::atomic<int> pinsAsked { 0 };
} // namespace

bool keepLibraryLoadedForTheProcess()
{
    static std::once_flag once;
    static bool pinned = false;
    std::call_once (once, [] { pinned = pinOnce(); });
    // Counts every call, while the pin is tried once and its outcome, failure included, is kept.
    ++pinsAsked;
    return pinned;
}

int libraryPinsAsked() noexcept
{
    return pinsAsked.load();
}
} // namespace systeminfo
