#include "Platform/System/ProcessExit.h"

#include "Platform/System/LibraryPin.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" void* __dso_handle;

namespace systeminfo::processexit
{
namespace
{
/** Never destroyed: the exit runs the waits after some statics have gone. */
struct Waits
{
    std::mutex mutex;
    std::vector<std::pair<Stage, void (*)()>> waits;
    std::atomic<bool> begun { false };
    std::atomic<std::chrono::steady_clock::rep> beganAt { 0 };
};

Waits& waits()
{
    static auto* made = new Waits();
    return *made;
}

void runWaits()
{
    auto& w = waits();
    if (w.begun.load())
        return;
    w.beganAt = std::chrono::steady_clock::now().time_since_epoch().count();
    if (w.begun.exchange (true))
        return;
    std::vector<std::pair<Stage, void (*)()>> taken;
    {
        const std::lock_guard<std::mutex> lock (w.mutex);
        taken = w.waits;
    }
    for (const auto stage : { Stage::threadsWork, Stage::hostCalls })
        for (const auto& [waitStage, wait] : taken)
            if (waitStage == stage)
                wait();
}

using RegisterEnd = int (*) (void (*) (void*), void*, void*);

/** The process's registration of an exit handler (the C library's, or a sanitizer's in front of it): never the
    redirection below, which calls of this library go through too. */
RegisterEnd registerEnd()
{
    static const auto found = reinterpret_cast<RegisterEnd> (::dlsym (RTLD_DEFAULT, "__cxa_atexit"));
    return found != nullptr ? found : &abi::__cxa_atexit;
}

void runWaitsAtExit (void*) { runWaits(); }

std::atomic<void (*)()> staticEndRegisteredHook { nullptr };

/** A static's end, registered to run the waits first. */
struct StaticEnd
{
    void (*destroy) (void*);
    void* object;
};

void runWaitsThenDestroy (void* registered)
{
    const auto end = *static_cast<StaticEnd*> (registered);
    delete static_cast<StaticEnd*> (registered);
    runWaits();
    end.destroy (end.object);
}

/** Stands for the C++ runtime's registration of a static's end in a library whose statics the waits follow. The end
    itself runs the waits first: an exit that begins on another thread between its registration and that of the waits
    after it runs it before them. */
int registerThenRunBefore (void (*destroy) (void*), void* object, void* library)
{
    auto* end = new (std::nothrow) StaticEnd { destroy, object };
    const int result = end != nullptr ? registerEnd() (runWaitsThenDestroy, end, library) : registerEnd() (destroy, object, library);
    if (result != 0)
    {
        delete end;
        return result;
    }
    if (auto* hook = staticEndRegisteredHook.load())
        hook();
    runBeforeStaticsMadeSoFar();
    return result;
}

/** The read-only-after-relocation range of the loaded object whose load address is `base`. */
struct ReadOnlyRange
{
    std::uintptr_t base = 0, start = 0, end = 0;
};

int findReadOnlyRange (dl_phdr_info* info, size_t, void* data)
{
    auto& range = *static_cast<ReadOnlyRange*> (data);
    if (static_cast<std::uintptr_t> (info->dlpi_addr) != range.base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO)
        {
            range.start = range.base + info->dlpi_phdr[i].p_vaddr;
            range.end = range.start + info->dlpi_phdr[i].p_memsz;
        }
    return 1;
}

#if defined(__aarch64__)
constexpr ElfW (Xword) jumpSlot = R_AARCH64_JUMP_SLOT, globalData = R_AARCH64_GLOB_DAT;
#else
constexpr ElfW (Xword) jumpSlot = R_X86_64_JUMP_SLOT, globalData = R_X86_64_GLOB_DAT;
#endif

/** Points the slot through which the library calls `name` at `replacement`; false when it has none. */
bool redirectImport (const link_map& library, const char* name, void* replacement)
{
    const auto base = static_cast<std::uintptr_t> (library.l_addr);
    // The loader has relocated the addresses in the dynamic section where it could write it, not elsewhere.
    const auto address = [base] (ElfW (Addr) value)
    {
        const auto at = static_cast<std::uintptr_t> (value);
        return at < base ? base + at : at;
    };
    const ElfW (Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW (Rela)* tables[2] = { nullptr, nullptr };
    size_t sizes[2] = { 0, 0 };
    for (const ElfW (Dyn)* entry = library.l_ld; entry != nullptr && entry->d_tag != DT_NULL; ++entry)
    {
        switch (entry->d_tag)
        {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW (Sym)*> (address (entry->d_un.d_ptr)); break;
            case DT_STRTAB: names = reinterpret_cast<const char*> (address (entry->d_un.d_ptr)); break;
            case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW (Rela)*> (address (entry->d_un.d_ptr)); break;
            case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
            case DT_RELA: tables[1] = reinterpret_cast<const ElfW (Rela)*> (address (entry->d_un.d_ptr)); break;
            case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == nullptr || names == nullptr)
        return false;

    ReadOnlyRange readOnly;
    readOnly.base = base;
    ::dl_iterate_phdr (findReadOnlyRange, &readOnly);
    const auto pageSize = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    bool redirected = false;
    for (int t = 0; t < 2; ++t)
    {
        for (size_t i = 0; tables[t] != nullptr && i < sizes[t] / sizeof (ElfW (Rela)); ++i)
        {
            const auto& relocation = tables[t][i];
            const auto type = ELF64_R_TYPE (relocation.r_info);
            if ((type != jumpSlot && type != globalData)
                || std::strcmp (names + symbols[ELF64_R_SYM (relocation.r_info)].st_name, name) != 0)
                continue;
            const auto slot = base + relocation.r_offset;
            const bool inReadOnly = slot >= readOnly.start && slot < readOnly.end;
            auto* page = reinterpret_cast<void*> (slot & ~(pageSize - 1));
            if (inReadOnly && ::mprotect (page, pageSize, PROT_READ | PROT_WRITE) != 0)
                return false;
            reinterpret_cast<std::atomic<void*>*> (slot)->store (replacement);
            if (inReadOnly)
                (void) ::mprotect (page, pageSize, PROT_READ);
            redirected = true;
        }
    }
    return redirected;
}

struct MainThreadGuard
{
    ~MainThreadGuard() { runWaits(); }
};

// The registration made as the library loads comes after the statics made before it, the loading thread's included.
[[maybe_unused]] const bool guardedAtLoad = (guardMainThread(), runBeforeStaticsMadeSoFar());
} // namespace

void addWait (Stage stage, void (*wait)())
{
    auto& w = waits();
    const std::lock_guard<std::mutex> lock (w.mutex);
    w.waits.emplace_back (stage, wait);
}

bool runBeforeStaticsMadeSoFar()
{
    // Made before the handler: it outlives it. Once the exit has begun the waits run already, and nothing may log.
    if (waits().begun.load())
        return true;
    // As atexit() does: with this library's handle, so that an unload runs the waits rather than leave them behind.
    if (registerEnd() (runWaitsAtExit, nullptr, &__dso_handle) == 0)
        return true;
    juce::Logger::writeToLog ("WARNING No wait at exit for the plug-in's threads");
    return false;
}

namespace
{
/** Any static the library makes later registers its end through the C++ runtime's __cxa_atexit, which this stands for
    from now on: the waits then come after it. */
bool followStatics (const link_map* library)
{
    runBeforeStaticsMadeSoFar();
    if (library != nullptr && redirectImport (*library, "__cxa_atexit", reinterpret_cast<void*> (&registerThenRunBefore)))
        return true;
    juce::Logger::writeToLog ("WARNING The wait at exit may come after statics a library makes later");
    return false;
}
} // namespace

bool runBeforeStaticsOf (void* libraryHandle)
{
    link_map* library = nullptr;
    // The library calls into this one from now on, whatever the host unloads.
    if (libraryHandle == nullptr || ::dlinfo (libraryHandle, RTLD_DI_LINKMAP, &library) != 0
        || ! keepLibraryLoadedForTheProcess())
        library = nullptr;
    return followStatics (library);
}

bool runBeforeStaticsOfThisLibrary()
{
    static const bool followed = []
    {
        Dl_info info {};
        link_map* library = nullptr;
        if (::dladdr1 (reinterpret_cast<const void*> (&runBeforeStaticsOfThisLibrary), &info,
                       reinterpret_cast<void**> (&library), RTLD_DL_LINKMAP) == 0)
            library = nullptr;
        return followStatics (library);
    }();
    return followed;
}

bool guardMainThread()
{
    if (::getpid() != static_cast<pid_t> (::syscall (SYS_gettid)))
        return false;
    (void) waits();
    static thread_local MainThreadGuard guard;
    (void) guard;
    return true;
}

bool hasBegun() noexcept { return waits().begun.load(); }

void setStaticEndRegisteredHook (void (*hook)()) noexcept
{
    staticEndRegisteredHook = hook;
}

std::chrono::steady_clock::time_point deadline() noexcept
{
    const auto& w = waits();
    if (! w.begun.load())
        return std::chrono::steady_clock::now() + waitBound;
    return std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (w.beganAt.load())) + waitBound;
}
} // namespace systeminfo::processexit
