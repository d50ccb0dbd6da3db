#pragma once

#include <atomic>
#include <dlfcn.h>

namespace testsupport
{
/** The address of the C library's own function of that name, for the test executable's replacements of C library
    calls to call; looked up once into `slot`. */
inline void* nextCall (std::atomic<void*>& slot, const char* name) noexcept
{
    auto* f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = ::dlsym (RTLD_NEXT, name);
        slot.store (f, std::memory_order_release);
    }
    return f;
}
} // namespace testsupport

/** The C library's function `name`, typed as declared, through its slot (made by CORVEL_NEXT_SLOT). */
#define CORVEL_NEXT(name) reinterpret_cast<decltype (&::name)> (::testsupport::nextCall (slotOf_##name, #name))
#define CORVEL_NEXT_SLOT(name) std::atomic<void*> slotOf_##name { nullptr };
