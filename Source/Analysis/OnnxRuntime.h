#pragma once

#include <onnxruntime_c_api.h>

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
    call may try again. Thread-safe. */
bool initOnnxRuntime (const std::string& libraryPath = {});

/** The process-wide API table, or null while the runtime is not loaded. */
const OrtApi* getOrtApi() noexcept;

/** Version text of the loaded runtime, empty when none is loaded. */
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
    when the process ends. Throws OrtError when the runtime cannot create it or is not loaded. */
OrtEnv* getOrtEnvironment();

class OnnxPitchSession;

/** Threads a session's pool uses unless told otherwise: half the cores, 1 to 4, so that an analysis leaves
    the host most of the machine. */
int defaultOrtIntraOpThreads();

/** Session and run options the analysis uses. Throws OrtError. */
void configureSessionOptions (OrtSessionOptions* options, OnnxPitchSession& session);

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

/** Chooses the network for `name` and creates a new session from it. False when the network cannot be
    loaded (runtime missing, bad network); one line is written then. While a ScopedPitchNetworkOverride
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
