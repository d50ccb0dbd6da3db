#include "Analysis/OnnxRuntime.h"

#include "Analysis/OnnxPitchSession.h"
#include "Platform/System/ProcessExit.h"
#include "Platform/System/ProcessThreads.h"
#include "Platform/Text/UntrustedText.h"

#include <CorvelNetworkData.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <linux/futex.h>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{
/** Set in a child the process forks (the runtime's threads' rule at a fork): it has none of the runtime's threads
    (its preparation, the loads and the sessions' own pools are the parent's), and its locks may have been copied
    taken by one of them, so nothing of the runtime is used there, and the objects it inherited are left as they are
    (nothing joins or releases what the parent's threads use). */
std::atomic<bool> runtimeLeftToTheParent { false };

const char* const forkedChildReason = "the process was forked: the runtime runs only in the process that loaded it";

// Held by the thread that loads the runtime, through its load: the loaders and the exit's close take it, never a
// reader of the tables below, which are set once, under it, and read without it.
std::mutex runtimeMutex;
std::atomic<const OrtApi*> processApi { nullptr };
std::atomic<const OrtApiBase*> processApiBase { nullptr };
bool runtimeClosedForExit = false; // the exit has begun: the runtime is not loaded any more

std::mutex environmentMutex;

struct EnvironmentHolder
{
    ~EnvironmentHolder()
    {
        if (const auto* api = processApi.load(); env != nullptr && api != nullptr && ! runtimeLeftToTheParent.load())
            api->ReleaseEnv (env);
    }
    OrtEnv* env = nullptr;
};

EnvironmentHolder onnxEnvironmentHolder;

// Creating the environment would start the runtime's telemetry, which stores a device id and an event database
// under the user's cache folder and sends events: this variable, read when the environment is made, keeps it
// off. It is set once, for the whole process and never unset (the runtime may look again), while the library is
// loaded: on the thread that loads the plug-in, before any analysis thread could race a getenv of the host's.
const bool telemetryDisabled = ::setenv ("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

void logUnavailable (const std::string& reason)
{
    juce::Logger::writeToLog ("ONNX Runtime unavailable, audio analysis is disabled: " + juce::String (reason));
}

/** The runtime's own diagnostics (warnings and worse), which it would otherwise print to standard output. Called
    on whichever thread the runtime reports from. */
void ORT_API_CALL logRuntimeMessage (void*, OrtLoggingLevel severity, const char*, const char*, const char*,
                                     const char* message)
{
    const char* level = severity >= ORT_LOGGING_LEVEL_FATAL   ? "fatal error"
                        : severity >= ORT_LOGGING_LEVEL_ERROR ? "error"
                        : severity >= ORT_LOGGING_LEVEL_WARNING ? "warning"
                                                                : "info";
    juce::Logger::writeToLog ("ONNX Runtime " + juce::String (level) + ": "
                              + corvel::text::stringFromUntrustedUtf8 (message));
}
} // namespace

std::string getPluginFolder()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<const void*> (&getPluginFolder), &info) == 0 || info.dli_fname == nullptr)
        return ".";

    const std::string path (info.dli_fname);
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr (0, slash);
}

const OrtApi* loadOrtApiFromLibrary (const std::string& libraryPath, std::string& error, const OrtApiBase** baseOut)
{
    if (libraryPath.empty() || libraryPath.front() != '/')
    {
        error = "runtime path is not absolute: '" + libraryPath + "'";
        return nullptr;
    }

    void* handle = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* message = dlerror();
        error = message != nullptr ? message : ("cannot load " + libraryPath);
        return nullptr;
    }

    using GetApiBaseFn = const OrtApiBase* (*) ();
    auto getApiBase = reinterpret_cast<GetApiBaseFn> (dlsym (handle, "OrtGetApiBase"));
    const OrtApiBase* base = getApiBase != nullptr ? getApiBase() : nullptr;
    const OrtApi* api = base != nullptr ? base->GetApi (corvelOrtApiVersion) : nullptr;
    if (api == nullptr)
    {
        error = base == nullptr ? libraryPath + " offers no OrtGetApiBase"
                                : libraryPath + " (version " + std::string (base->GetVersionString())
                                      + ") does not offer API version " + std::to_string (corvelOrtApiVersion);
        dlclose (handle);
        return nullptr;
    }

    // The library stays loaded for the life of the process. The runtime makes statics as it loads and as it is first
    // used (its environment, its first network), which an exit that begins meanwhile would destroy under the thread
    // making them: the exit's waits come after each of them.
    systeminfo::processexit::runBeforeStaticsOf (handle);
    if (baseOut != nullptr)
        *baseOut = base;
    return api;
}

namespace
{
void prepareRuntimeNow();
bool loadRuntime (const std::string& libraryPath);
} // namespace

bool initOnnxRuntime (const std::string& libraryPath)
{
    systeminfo::processexit::runBeforeStaticsOfThisLibrary();
    const bool onMainThread = systeminfo::processexit::guardMainThread();
    if (! loadRuntime (libraryPath))
        return false;
    // The runtime makes most of its statics as it is first used, each destroyed at exit before every exit handler
    // registered earlier. The exit's waits follow each of them (loadOrtApiFromLibrary); where that could not be
    // arranged, only the main thread's guard runs before them all, and off the main thread the runtime is prepared
    // here, so that the waits registered at the preparation's end come after them whichever thread exits.
    if (! onMainThread)
        prepareRuntimeNow();
    return true;
}

const OrtApi* getOrtApi() noexcept
{
    if (runtimeLeftToTheParent.load())
        return nullptr;
    return processApi.load (std::memory_order_acquire);
}

std::string getOrtVersionString()
{
    if (runtimeLeftToTheParent.load())
        return {};
    const auto* base = processApiBase.load (std::memory_order_acquire);
    return base != nullptr ? std::string (base->GetVersionString()) : std::string();
}

void throwOnOrtError (OrtStatus* status)
{
    if (status == nullptr)
        return;

    const OrtApi* api = getOrtApi();
    std::string message = "unknown runtime error";
    int code = -1;
    if (api != nullptr)
    {
        message = api->GetErrorMessage (status);
        code = static_cast<int> (api->GetErrorCode (status));
        api->ReleaseStatus (status);
    }
    throw OrtError (message, code);
}

OrtEnv* getOrtEnvironment()
{
    std::lock_guard<std::mutex> lock (environmentMutex);
    if (onnxEnvironmentHolder.env != nullptr)
        return onnxEnvironmentHolder.env;

    const OrtApi* api = getOrtApi();
    if (api == nullptr)
        throw OrtError ("ONNX Runtime is not loaded", -1);

    juce::ignoreUnused (telemetryDisabled);
    OrtEnv* env = nullptr;
    throwOnOrtError (api->CreateEnvWithCustomLogger (logRuntimeMessage, nullptr, ORT_LOGGING_LEVEL_WARNING, "Brevantide", &env));
    auto* status = api->DisableTelemetryEvents (env);
    if (status == nullptr)
        status = api->SetLanguageProjection (env, ORT_PROJECTION_CPLUSPLUS);
    if (status != nullptr)
    {
        api->ReleaseEnv (env);
        throwOnOrtError (status);
    }
    onnxEnvironmentHolder.env = env;
    return env;
}

void configureSessionOptions (OrtSessionOptions* options, int intraOpThreads, bool allowSpinning)
{
    const OrtApi* api = getOrtApi();
    if (api == nullptr)
        throw OrtError ("ONNX Runtime is not loaded", -1);

    throwOnOrtError (api->AddSessionConfigEntry (options, "session.use_device_allocator_for_initializers", "1"));
    throwOnOrtError (api->SetSessionGraphOptimizationLevel (options, ORT_ENABLE_EXTENDED));
    if (intraOpThreads > 0)
        throwOnOrtError (api->SetIntraOpNumThreads (options, intraOpThreads));
    // The network's operators run one after another: the pool for parallel operators stays at one thread.
    throwOnOrtError (api->SetInterOpNumThreads (options, 1));
    if (! allowSpinning)
    {
        throwOnOrtError (api->AddSessionConfigEntry (options, "session.intra_op.allow_spinning", "0"));
        throwOnOrtError (api->AddSessionConfigEntry (options, "session.inter_op.allow_spinning", "0"));
    }
}

void configureRunOptions (OrtRunOptions* options)
{
    const OrtApi* api = getOrtApi();
    if (api == nullptr)
        throw OrtError ("ONNX Runtime is not loaded", -1);

    throwOnOrtError (api->RunOptionsUnsetTerminate (options));
    throwOnOrtError (api->AddRunConfigEntry (options, "memory.enable_memory_arena_shrinkage", "cpu:0"));
}

namespace
{
/** A count that threads wait on for a change. A wake only adds one and wakes the kernel's waiters: it takes no lock,
    so any thread may wake waiters that hold a lock of their own at other times, whatever their priority. */
class WakeCount
{
public:
    int current() const noexcept { return count.load(); }

    /** Returns once the count is no longer `seen`, on a wake, or after `timeout` (whichever comes first). */
    void waitWhile (int seen, std::chrono::milliseconds timeout) const
    {
        const timespec limit { static_cast<time_t> (timeout.count() / 1000), static_cast<long> ((timeout.count() % 1000) * 1000000) };
        ::syscall (SYS_futex, reinterpret_cast<const int*> (&count), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
    }

    void wake() noexcept
    {
        count.fetch_add (1);
        ::syscall (SYS_futex, reinterpret_cast<const int*> (&count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    static_assert (sizeof (std::atomic<int>) == sizeof (int) && std::atomic<int>::is_always_lock_free);
    std::atomic<int> count { 0 };
};

/** How often a caller waiting for a load checks its stop, woken or not. */
constexpr std::chrono::milliseconds stopCheckPeriod { 50 };

std::mutex hooksMutex;
ScopedSharedSessionHooks::Hooks activeHooks;

void runHook (std::function<void()> ScopedSharedSessionHooks::Hooks::*hook)
{
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock (hooksMutex);
        call = activeHooks.*hook;
    }
    if (call)
        call();
}

/** The sessions of the process, one per network and pool settings, each loaded on a thread of its own. Destroyed
    before the environment (declared after it): the loads still running are joined, then the sessions released. */
class SharedSessions
{
public:
    ~SharedSessions()
    {
        if (runtimeLeftToTheParent.load())
        {
            // The loaders and the sessions' pools are the parent's threads: nothing here may join or release them.
            static auto* inherited = new std::map<Key, Entry>();
            inherited->swap (entries);
            static auto* inheritedPreparations = new std::list<Preparation>();
            inheritedPreparations->swap (preparations);
            return;
        }
        joinLoaders();
        entries.clear();
    }

    /** At process exit, before the runtime's own statics go: starts no more load of the runtime, preparation or
        network loads. */
    void closeForExit()
    {
        runHook (&ScopedSharedSessionHooks::Hooks::exitWaits);
        {
            // A load of the runtime under way makes its statics as the exit destroys those made so far: waited for.
            const std::lock_guard<std::mutex> lock (runtimeMutex);
            runtimeClosedForExit = true;
        }
        const std::lock_guard<std::mutex> lock (mutex);
        closed = true;
    }

    /** After closeForExit: waits for the load of the runtime, its preparation and the network loads that run. */
    void waitForExit()
    {
        // A load that a caller started as the exit closed may not have its thread stored yet: waited for by its end.
        waitUntil ([this] { return ! preparing && ! isLoading(); }, {});
        joinLoaders();
    }

    std::shared_ptr<OrtSession> get (const void* bytes, size_t size, int threads, bool spinning,
                                     const std::function<bool()>& stopWaiting, std::string& error)
    {
        const Key key { std::hash<std::string_view>() (std::string_view (static_cast<const char*> (bytes), size)), size, threads, spinning };
        if (runtimeLeftToTheParent.load())
        {
            error = forkedChildReason;
            return nullptr;
        }
        if (! prepareOnce (threads, spinning, stopWaiting))
        {
            error = "stopped while the runtime was prepared";
            return nullptr;
        }
        std::unique_lock<std::mutex> lock (mutex);
        runHook (&ScopedSharedSessionHooks::Hooks::whileLocked);
        auto& entry = entries[key];
        ++entry.waiters; // keeps the entry while this call looks at it
        if (entry.session != nullptr)
            return takeResult (entry, lock, error);

        if (! entry.loading)
        {
            // A caller that has been stopped starts no load that nobody would wait for.
            if (closed)
            {
                --entry.waiters;
                error = "the process is ending";
                return nullptr;
            }
            lock.unlock();
            if (stopWaiting && stopWaiting())
            {
                --entry.waiters;
                error = "stopped before the network loaded";
                return nullptr;
            }
            lock.lock();
            if (closed && entry.session == nullptr && ! entry.loading)
            {
                // The exit closed while the stop was asked: it may have waited for the loads already.
                --entry.waiters;
                error = "the process is ending";
                return nullptr;
            }
            if (entry.session == nullptr && ! entry.loading)
                startLoad (entry, lock, bytes, size, threads, spinning);
        }
        if (lock.owns_lock())
            lock.unlock();

        // The wait and a stop take no lock: its holder may be a caller at the analysis priority that a busy machine
        // keeps off the CPU for long.
        if (! waitUntil ([&entry] { return ! entry.loading; }, stopWaiting))
        {
            --entry.waiters;
            error = "stopped while the network loaded";
            return nullptr;
        }
        lock.lock();
        return takeResult (entry, lock, error);
    }

    bool isLoading()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::any_of (entries.begin(), entries.end(), [] (const auto& e) { return e.second.loading.load(); });
    }

    void forgetLoaded()
    {
        std::vector<std::thread> ended;
        std::vector<std::shared_ptr<OrtSession>> released;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = entries.begin(); it != entries.end();)
            {
                if (it->second.loading || it->second.waiters > 0)
                {
                    ++it;
                    continue;
                }
                if (auto loader = takeLoader (it->second); loader.joinable())
                    ended.push_back (std::move (loader));
                released.push_back (std::move (it->second.session));
                it = entries.erase (it);
            }
        }
        for (auto& t : ended)
            t.join();
    }

    /** Prepares the runtime now unless that has been done or begun; waits for a preparation under way. */
    void prepare (int threads, bool spinning) { prepareOnce (threads, spinning, {}); }

    /** As prepare, waiting as for a load: false when stopped first. */
    bool prepareWaiting (int threads, bool spinning, const std::function<bool()>& stopWaiting)
    {
        return prepareOnce (threads, spinning, stopWaiting);
    }

    /** Starts the preparation unless it has been begun; never waits for it. */
    void startPreparing (int threads, bool spinning)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (prepareStarted || closed)
                return;
            prepareStarted = true;
            preparing = true;
        }
        startPreparation (threads, spinning, false);
    }

    /** Waits for the loads still running. */
    void joinLoaders()
    {
        std::vector<std::thread> running;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& [key, entry] : entries)
                if (auto loader = takeLoader (entry); loader.joinable())
                    running.push_back (std::move (loader));
            for (auto& preparation : preparations)
                if (preparation.thread.joinable())
                    running.push_back (std::move (preparation.thread));
        }
        for (auto& t : running)
            t.join();
        const std::lock_guard<std::mutex> lock (mutex);
        forgetEndedPreparations();
    }

    /** Takes no lock: the callers may hold theirs at a low priority. */
    void wakeWaiters() noexcept { wakes.wake(); }

private:
    using Key = std::tuple<size_t, size_t, int, bool>;

    struct Entry
    {
        std::shared_ptr<OrtSession> session;
        std::atomic<bool> loading { false };
        std::atomic<int> waiters { 0 };
        std::string error;
        std::thread loader;
    };

    /** The result of a load that has ended. Whoever sees it first joins the loader, so that no thread of it is
        left behind. Releases the lock. */
    std::shared_ptr<OrtSession> takeResult (Entry& entry, std::unique_lock<std::mutex>& lock, std::string& error)
    {
        auto loader = takeLoader (entry);
        auto session = entry.session;
        error = entry.error;
        --entry.waiters;
        lock.unlock();
        if (loader.joinable())
            loader.join();
        return session;
    }

    /** The entry's loader thread, taken from it (under the loaders' lock only, which nothing holds for longer). */
    std::thread takeLoader (Entry& entry)
    {
        const std::lock_guard<std::mutex> guard (loadersMutex);
        return std::move (entry.loader);
    }

    /** Called with the lock held, returns with it released; the bytes are copied and the loader started outside it,
        since both wait for the kernel's memory map. The loader keeps its own copy of the bytes: a caller that stops
        waiting may free them. The started thread is kept under the loaders' lock, not the sessions' lock: the caller
        goes on to its wait, which checks its stop, without waiting for that lock's holder again. */
    void startLoad (Entry& entry, std::unique_lock<std::mutex>& lock, const void* bytes, size_t size, int threads, bool spinning)
    {
        auto ended = takeLoader (entry); // a failed load's thread, ended already
        entry.loading = true;
        entry.error.clear();
        lock.unlock();
        if (ended.joinable())
            ended.join();
        std::thread started;
        try
        {
            std::vector<char> copy (static_cast<const char*> (bytes), static_cast<const char*> (bytes) + size);
            started = systeminfo::processthreads::startJoinable (systeminfo::processthreads::rules::runtimeWork,
                                        [this, &entry, copy = std::move (copy), threads, spinning]
                                        {
                                            runHook (&ScopedSharedSessionHooks::Hooks::loading);
                                            std::string message;
                                            auto made = load (copy, threads, spinning, message);
                                            {
                                                const std::lock_guard<std::mutex> guard (mutex);
                                                entry.session = std::move (made);
                                                entry.error = message;
                                                entry.loading = false;
                                            }
                                            wakes.wake();
                                        });
        }
        catch (const std::exception& e)
        {
            lock.lock();
            entry.error = std::string ("no thread could load the network: ") + e.what();
            entry.loading = false;
            lock.unlock();
            return;
        }
        runHook (&ScopedSharedSessionHooks::Hooks::loadStarted);
        const std::lock_guard<std::mutex> guard (loadersMutex);
        entry.loader = std::move (started);
    }

    /** The process's first call (initOnnxRuntime's off the main thread, or the first analysis's) starts the runtime's
        preparation for the exit on a thread of its own, unless the exit has begun already (an exit that begins
        meanwhile waits for it: closeForExit); every caller, the first among them, waits for it as for a load, checking
        its stop: the preparation cannot be stopped, and the first caller may be a worker at the analysis priority,
        which a busy machine leaves short of the CPU for seconds. False when the caller was stopped first. */
    bool prepareOnce (int threads, bool spinning, const std::function<bool()>& stopWaiting)
    {
        if (runtimeLeftToTheParent.load())
            return false;
        std::unique_lock<std::mutex> lock (mutex);
        if (! prepareStarted)
        {
            prepareStarted = true;
            if (closed)
                return true;
            preparing = true;
            lock.unlock();
            startPreparation (threads, spinning);
        }
        else
        {
            lock.unlock();
        }
        return waitUntil ([this] { return ! preparing; }, stopWaiting);
    }

    /** Waits, without the lock, until `done` or the caller's stop answers true, looking at both on every wake and at
        least every stopCheckPeriod; false when stopped first. */
    bool waitUntil (const std::function<bool()>& done, const std::function<bool()>& stopWaiting) const
    {
        for (;;)
        {
            // Read before the checks: a wake after them changes it, so the wait below ends at once.
            const auto seen = wakes.current();
            if (done())
                return true;
            if (stopWaiting && stopWaiting())
                return false;
            wakes.waitWhile (seen, stopCheckPeriod);
        }
    }

    /** Runs the preparation on a thread of its own (here when none can be started and `hereWhenNoThread`, else not at
        all); the thread is made outside the lock, since making one waits for the kernel's memory map. Ends with
        `preparing` false and the waiters woken. */
    void startPreparation (int threads, bool spinning, bool hereWhenNoThread = true)
    {
        // Each preparation has its own place, kept until its thread has ended and been joined: a failed one lets the
        // next caller start another while the thread that started it may not have kept its thread yet.
        std::vector<std::thread> ended;
        std::list<Preparation>::iterator preparation;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& earlier : preparations)
                if (earlier.ended && earlier.thread.joinable())
                    ended.push_back (std::move (earlier.thread));
            forgetEndedPreparations();
            preparation = preparations.emplace (preparations.end());
        }
        for (auto& t : ended)
            t.join();

        const auto prepare = [this, threads, spinning, preparation]
        {
            runHook (&ScopedSharedSessionHooks::Hooks::preparing);
            // The runtime's library is loaded here, never on a host's thread; one that does not load is tried again
            // by the next preparation.
            const bool loaded = loadRuntime ({});
            if (loaded)
                prepareForExit (threads, spinning);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                preparing = false;
                if (! loaded)
                    prepareStarted = false;
                preparation->ended = true;
            }
            wakes.wake();
        };
        std::thread started;
        try
        {
            started = systeminfo::processthreads::startJoinable (systeminfo::processthreads::rules::runtimeWork, prepare);
        }
        catch (const std::system_error&)
        {
            if (hereWhenNoThread)
            {
                prepare();
            }
            else
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    preparing = false;
                    prepareStarted = false;
                }
                wakes.wake();
            }
            const std::lock_guard<std::mutex> lock (mutex);
            preparations.erase (preparation);
            return;
        }
        runHook (&ScopedSharedSessionHooks::Hooks::preparationStarted);
        const std::lock_guard<std::mutex> lock (mutex);
        preparation->thread = std::move (started);
        preparation->kept = true;
    }

    /** Drops the places of preparations whose thread has ended and been joined. Under the lock. */
    void forgetEndedPreparations()
    {
        preparations.remove_if ([] (const Preparation& p) { return p.ended && p.kept && ! p.thread.joinable(); });
    }

    /** The runtime, loaded after this library, has its statics destroyed at exit before this library's, and a
        load still running then would use them. Exit handlers run in the reverse order of their registration: the
        exit's waits follow every static the runtime makes (loadOrtApiFromLibrary), most of which it makes lazily on
        its first load, so a tiny network is loaded first, and they are registered again at the end for a runtime
        whose registrations could not be followed. */
    static void prepareForExit (int threads, bool spinning)
    {
        // One Identity node: a float tensor of one element in, the same out.
        static const unsigned char identityNetwork[] = {
            0x08, 0x08, 0x42, 0x04, 0x0a, 0x00, 0x10, 0x0d, 0x3a, 0x37, 0x0a, 0x10, 0x0a, 0x01, 0x78, 0x12, 0x01,
            0x79, 0x22, 0x08, 0x49, 0x64, 0x65, 0x6e, 0x74, 0x69, 0x74, 0x79, 0x12, 0x01, 0x67, 0x5a, 0x0f, 0x0a,
            0x01, 0x78, 0x12, 0x0a, 0x0a, 0x08, 0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x62, 0x0f, 0x0a,
            0x01, 0x79, 0x12, 0x0a, 0x0a, 0x08, 0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01
        };
        std::string error;
        const std::vector<char> bytes (std::begin (identityNetwork), std::end (identityNetwork));
        if (load (bytes, threads, spinning, error) == nullptr)
            juce::Logger::writeToLog ("ONNX Runtime: the network that prepares the runtime did not load: " + juce::String (error));
        systeminfo::processexit::runBeforeStaticsMadeSoFar();
    }

    static std::shared_ptr<OrtSession> load (const std::vector<char>& bytes, int threads, bool spinning, std::string& error)
    {
        const OrtApi* api = getOrtApi();
        OrtSessionOptions* options = nullptr;
        try
        {
            if (api == nullptr)
                throw OrtError ("ONNX Runtime is not loaded", -1);
            throwOnOrtError (api->CreateSessionOptions (&options));
            configureSessionOptions (options, threads, spinning);
            OrtSession* created = nullptr;
            throwOnOrtError (api->CreateSessionFromArray (getOrtEnvironment(), bytes.data(), bytes.size(), options, &created));
            api->ReleaseSessionOptions (options);
            return std::shared_ptr<OrtSession> (created, [api] (OrtSession* s) { api->ReleaseSession (s); });
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        if (options != nullptr)
            api->ReleaseSessionOptions (options);
        return nullptr;
    }

    std::mutex mutex;
    std::mutex loadersMutex; // each entry's loader thread; taken alone or inside `mutex`, held only to move one
    WakeCount wakes; // a load ended, the preparation ended, or a caller's stop may have changed
    std::map<Key, Entry> entries; // entries never move: a loader keeps a reference to its own
    struct Preparation
    {
        std::thread thread;
        bool ended = false, kept = false; // its work has ended; its thread has been kept here
    };
    std::list<Preparation> preparations; // places never move: a preparation marks its own as ended
    bool closed = false, prepareStarted = false;
    std::atomic<bool> preparing { false };
};

SharedSessions sharedSessions;

/** The runtime's threads follow their rules from the library's load on: at the start of the exit, whichever thread
    calls it, the runtime is closed and its preparation and loads waited for; a forked child uses none of it. */
[[maybe_unused]] const bool rulesFollowed = (systeminfo::processthreads::follow (
                                                 systeminfo::processthreads::rules::runtimeWork,
                                                 { nullptr, nullptr, [] { runtimeLeftToTheParent = true; },
                                                   [] { sharedSessions.closeForExit(); },
                                                   [] (std::chrono::steady_clock::time_point) { sharedSessions.waitForExit(); } }),
                                             true);

void prepareRuntimeNow()
{
    sharedSessions.prepare (defaultOrtIntraOpThreads(), false);
}

/** Loads the runtime unless it is loaded (the one beside the plug-in when `libraryPath` is empty), on the calling
    thread; false, logged, when it does not load or the exit has begun. */
bool loadRuntime (const std::string& libraryPath)
{
    if (runtimeLeftToTheParent.load())
        return false;
    std::lock_guard<std::mutex> lock (runtimeMutex);
    if (processApi.load() != nullptr)
        return true;
    if (runtimeClosedForExit)
        return false;
    runHook (&ScopedSharedSessionHooks::Hooks::loadingRuntime);
    auto path = libraryPath;
    if (path.empty())
    {
        {
            const std::lock_guard<std::mutex> hooksLock (hooksMutex);
            path = activeHooks.runtimeLibrary;
        }
        if (path.empty())
            path = getPluginFolder() + "/" + corvelOrtLibraryName;
    }
    std::string error;
    const OrtApiBase* base = nullptr;
    const auto* api = loadOrtApiFromLibrary (path, error, &base);
    if (api == nullptr)
    {
        logUnavailable (error);
        return false;
    }
    processApiBase.store (base, std::memory_order_release);
    processApi.store (api, std::memory_order_release);
    return true;
}
} // namespace

void startOnnxRuntime()
{
    systeminfo::processexit::runBeforeStaticsOfThisLibrary();
    systeminfo::processexit::guardMainThread();
    // Once per process: a runtime that did not load is tried again by the analysis that needs it.
    static std::atomic<bool> started { false };
    if (getOrtApi() == nullptr && ! started.exchange (true))
        sharedSessions.startPreparing (defaultOrtIntraOpThreads(), false);
}

bool waitForOnnxRuntime (const std::function<bool()>& stopWaiting)
{
    return sharedSessions.prepareWaiting (defaultOrtIntraOpThreads(), false, stopWaiting) && getOrtApi() != nullptr;
}

std::string whyOnnxRuntimeIsUnavailable()
{
    return runtimeLeftToTheParent.load() ? forkedChildReason : "ONNX Runtime is not loaded";
}

ScopedSharedSessionHooks::ScopedSharedSessionHooks (Hooks hooks)
{
    const std::lock_guard<std::mutex> lock (hooksMutex);
    activeHooks = std::move (hooks);
}

ScopedSharedSessionHooks::~ScopedSharedSessionHooks()
{
    const std::lock_guard<std::mutex> lock (hooksMutex);
    activeHooks = {};
}

std::shared_ptr<OrtSession> getSharedSession (const void* networkBytes, size_t numBytes, int intraOpThreads,
                                              bool allowSpinning, const std::function<bool()>& stopWaiting,
                                              std::string& error)
{
    if (networkBytes == nullptr || numBytes == 0)
    {
        error = "the network is missing";
        return nullptr;
    }
    return sharedSessions.get (networkBytes, numBytes, intraOpThreads, allowSpinning, stopWaiting, error);
}

void wakeSharedSessionWaiters()
{
    sharedSessions.wakeWaiters();
}

int defaultOrtIntraOpThreads()
{
    constexpr int maxThreads = 4;
    return std::clamp (static_cast<int> (std::thread::hardware_concurrency()) / 2, 1, maxThreads);
}

PitchNetwork choosePitchNetwork (const std::wstring& name)
{
    const std::wstring suffix = L".onnx";
    if (name.size() >= 5 && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return PitchNetwork::general;
    if (name == L"grand piano")
        return PitchNetwork::grandPiano;
    if (name == L"guitar dist")
        return PitchNetwork::guitarDist;
    return PitchNetwork::general;
}

EmbeddedNetwork getEmbeddedNetwork (PitchNetwork network)
{
    switch (network)
    {
        case PitchNetwork::grandPiano:
            return { CorvelNetworkData::pitch_grand_piano_onnx, static_cast<size_t> (CorvelNetworkData::pitch_grand_piano_onnxSize) };
        case PitchNetwork::guitarDist:
            return { CorvelNetworkData::pitch_guitar_dist_onnx, static_cast<size_t> (CorvelNetworkData::pitch_guitar_dist_onnxSize) };
        case PitchNetwork::general:
        default:
            return { CorvelNetworkData::pitch_general_onnx, static_cast<size_t> (CorvelNetworkData::pitch_general_onnxSize) };
    }
}

namespace
{
std::mutex overrideMutex;
EmbeddedNetwork overrideNetwork;
bool overrideSet = false;
} // namespace

ScopedPitchNetworkOverride::ScopedPitchNetworkOverride (EmbeddedNetwork network)
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    previous = overrideNetwork;
    previousSet = overrideSet;
    overrideNetwork = network;
    overrideSet = true;
}

ScopedPitchNetworkOverride::~ScopedPitchNetworkOverride()
{
    const std::lock_guard<std::mutex> lock (overrideMutex);
    overrideNetwork = previous;
    overrideSet = previousSet;
}

bool loadEmbeddedPitchModel (const std::wstring& name, OnnxPitchSession& session)
{
    auto network = getEmbeddedNetwork (choosePitchNetwork (name));
    {
        const std::lock_guard<std::mutex> lock (overrideMutex);
        if (overrideSet)
            network = overrideNetwork;
    }
    return session.createSessionFromMemory (network.data, network.size);
}

bool isSharedSessionLoading()
{
    return sharedSessions.isLoading();
}

void forgetSharedSessions()
{
    sharedSessions.forgetLoaded();
}

void waitForSharedSessionLoads()
{
    sharedSessions.joinLoaders();
}
