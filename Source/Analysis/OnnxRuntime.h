#pragma once

#include <onnxruntime_c_api.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

/** ONNX Runtime C API version the analysis is written against. */
constexpr uint32_t corvelOrtApiVersion = 13;

/** File name of the runtime library beside the plug-in's shared object. */
constexpr const char* corvelOrtLibraryName = "libonnxruntime_hvrx.so";

/** Folder of the module (shared object or executable) this code is linked into; "." when unknown. */
std::string getPluginFolder();

/** Loads a runtime library by full path (RTLD_LOCAL, the host's search path is not touched) and fetches
    its API table of version 13. Returns null and fills `error` on failure; nothing is kept then.
    Does not touch the process-wide table. */
const OrtApi* loadOrtApiFromLibrary (const std::string& libraryPath, std::string& error,
                                     const OrtApiBase** baseOut = nullptr);

/** Makes the runtime ready for this process: the first successful call loads `libraryPath`, or the
    runtime beside the plug-in when it is empty, and keeps the API table for the life of the process.
    Later calls return true at once. A failure logs one line and leaves the runtime unloaded, so a later
    call may try again. The main thread's exit waits for the runtime's preparation and the network loads under way
    (which then start no more) before any exit handler runs, once the library has been loaded or this called there.
    Called on another thread, it prepares the runtime at once (see getSharedSession) unless that has been done, and
    returns once it is prepared, so that the wait at exit it registers runs before any of the runtime's statics go,
    whichever thread exits. Thread-safe. */
bool initOnnxRuntime (const std::string& libraryPath = {});

/** For the host's threads: the process's first call starts loading the runtime beside the plug-in, and preparing
    it, on the runtime's preparation thread (see getSharedSession) unless that has been begun or the runtime is
    loaded; returns at once, never waiting for the load (one that fails is tried again by the next analysis). Makes
    the main thread's guard at exit, as initOnnxRuntime does. */
void startOnnxRuntime();

/** For the analysis's threads: loads the runtime beside the plug-in unless it is loaded, and prepares it, on the
    runtime's preparation thread, waiting for it as getSharedSession waits for a load, checking `stopWaiting`.
    True once the runtime is loaded and prepared; false when it does not load (logged) or the caller was stopped
    first. Thread-safe. */
bool waitForOnnxRuntime (const std::function<bool()>& stopWaiting);

/** Why the runtime cannot be used when waitForOnnxRuntime returned false without being stopped: in a child the
    process forked without starting a new program, the runtime is never used (it runs only in the process that
    loaded it), and what asks for it ends at once with that reason. */
std::string whyOnnxRuntimeIsUnavailable();

/** The process-wide API table, or null while the runtime is not loaded. Takes no lock: never waits for a load. */
const OrtApi* getOrtApi() noexcept;

/** Version text of the loaded runtime, empty when none is loaded. Takes no lock. */
std::string getOrtVersionString();

/** Error raised by the runtime layer: the runtime's message and code. */
class OrtError final : public std::runtime_error
{
public:
    OrtError (const std::string& message, int errorCode) : std::runtime_error (message), code (errorCode) {}
    const int code;
};

/** Throws OrtError for a non-null status (and releases it). */
void throwOnOrtError (OrtStatus* status);

/** The process-wide runtime environment, created on first use (serialised between threads) and released
    when the process ends. Throws OrtError when the runtime cannot create it or is not loaded. The variable
    that keeps the runtime's telemetry off is set when the plug-in's library is loaded, on the loading thread. */
OrtEnv* getOrtEnvironment();

class OnnxPitchSession;

/** Threads a session's pool uses unless told otherwise: half the cores, 1 to 4, so that an analysis leaves
    the host most of the machine. */
int defaultOrtIntraOpThreads();

/** Session options the analysis uses: the pool's threads (0: the runtime chooses) and whether idle pool
    threads spin. Throws OrtError. */
void configureSessionOptions (OrtSessionOptions* options, int intraOpThreads, bool allowSpinning);

/** Run options the analysis uses. Throws OrtError. */
void configureRunOptions (OrtRunOptions* options);

/** The session made from network bytes with the given pool threads and spinning: loaded once per process and
    shared by every analysis that runs that network (a session serves several runs at once). The load runs on
    a thread of its own, since the runtime cannot stop it; the caller waits for it, checking `stopWaiting` at
    least every 50 ms and on every wakeSharedSessionWaiters(), and on a stop returns null at once and leaves
    the load to finish for the next caller; a caller stopped before any load runs starts none. Null with `error`
    set when the bytes do not load (a later call tries again). The process's first call (startOnnxRuntime's,
    initOnnxRuntime's off the main thread, or the first analysis's) starts, on a thread of its own, the load of the
    runtime beside the plug-in unless one is loaded (tried again by the next call when it does not load), the making of
    the runtime's own statics (with
    a tiny network) and the registration of a wait for the loads at exit, which then runs before those statics are
    destroyed (every caller, the first included, waits for it as for a load, checking its stop); an exit that begins
    during that preparation waits for it. A caller waits, and leaves on its stop, without the lock that guards the
    sessions (callers at the analysis priority take it). Neither a
    preparation nor a load is started once an exit's wait has run. Thread-safe. */
std::shared_ptr<OrtSession> getSharedSession (const void* networkBytes, size_t numBytes, int intraOpThreads,
                                              bool allowSpinning, const std::function<bool()>& stopWaiting,
                                              std::string& error);

/** Makes the callers waiting in getSharedSession check their stop now. Any thread; takes no lock, so it never waits
    for a caller that holds one. */
void wakeSharedSessionWaiters();

/** Test seam: while alive, `whileLocked` runs on every caller of getSharedSession while it holds the lock that guards
    the process's sessions, `preparing` on the thread that prepares the runtime (started by the process's first call)
    as the preparation begins, `preparationStarted` on the thread that started it once its thread is made and before
    that thread is kept, `loadingRuntime` on the thread that loads the runtime's library as its load begins, `loading` on a load's thread as the load begins,
    `loadStarted` on the caller that started a load once its thread is made and before that thread is kept, and `exitWaits` on the exiting thread
    as the process's exit begins to wait for the preparation and the loads; a load of the runtime beside the plug-in
    loads `runtimeLibrary` instead when it is not empty. One at a time; the plug-in never makes one. */
class ScopedSharedSessionHooks
{
public:
    struct Hooks
    {
        std::function<void()> whileLocked, preparing, loading, exitWaits, loadingRuntime, preparationStarted, loadStarted;
        std::string runtimeLibrary;
    };

    explicit ScopedSharedSessionHooks (Hooks hooks);
    ~ScopedSharedSessionHooks();

    ScopedSharedSessionHooks (const ScopedSharedSessionHooks&) = delete;
    ScopedSharedSessionHooks& operator= (const ScopedSharedSessionHooks&) = delete;
};

/** For tools and benchmarks: true while a shared session loads; forgetSharedSessions makes the next callers load
    again (sessions in use stay alive with their users, loads in progress go on). */
bool isSharedSessionLoading();
void forgetSharedSessions();

/** Waits for the network loads still running (the process's exit does so on its own). */
void waitForSharedSessionLoads();

/** Embedded network bytes; `size` is 0 when the network is missing. */
struct EmbeddedNetwork
{
    const void* data = nullptr;
    size_t size = 0;
};

/** Which embedded network a model name selects: names ending in ".onnx" and unknown names give the
    general network, "grand piano" and "guitar dist" (exact) their own. */
enum class PitchNetwork
{
    general,
    grandPiano,
    guitarDist
};

PitchNetwork choosePitchNetwork (const std::wstring& name);
EmbeddedNetwork getEmbeddedNetwork (PitchNetwork network);

/** Chooses the network for `name` and gives the session the process's shared session of it. False when the
    network cannot be loaded (runtime missing, bad network; one line is written then) or the session was told
    to terminate while it waited for the load. While a ScopedPitchNetworkOverride
    is alive, its bytes are used for every name instead. */
bool loadEmbeddedPitchModel (const std::wstring& name, OnnxPitchSession& session);

/** Test seam: while alive, loadEmbeddedPitchModel builds every session from `network` instead of the
    embedded networks (the analysis code paths stay the same). The bytes must outlive the object. Nested
    objects restore the previous override when they end. The plug-in never makes one. */
class ScopedPitchNetworkOverride
{
public:
    explicit ScopedPitchNetworkOverride (EmbeddedNetwork network);
    ~ScopedPitchNetworkOverride();

    ScopedPitchNetworkOverride (const ScopedPitchNetworkOverride&) = delete;
    ScopedPitchNetworkOverride& operator= (const ScopedPitchNetworkOverride&) = delete;

private:
    EmbeddedNetwork previous;
    bool previousSet = false;
};
