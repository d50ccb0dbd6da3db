#include "Analysis/OnnxRuntime.h"

#include "Analysis/OnnxPitchSession.h"
#include "Platform/Text/UntrustedText.h"

#include <CorvelNetworkData.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace
{
std::mutex runtimeMutex;
const OrtApi* processApi = nullptr;
const OrtApiBase* processApiBase = nullptr;

std::mutex environmentMutex;

struct EnvironmentHolder
{
    ~EnvironmentHolder()
    {
        if (env != nullptr && processApi != nullptr)
            processApi->ReleaseEnv (env);
    }
    OrtEnv* env = nullptr;
};

EnvironmentHolder onnxEnvironmentHolder;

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

    // The library stays loaded for the life of the process.
    if (baseOut != nullptr)
        *baseOut = base;
    return api;
}

bool initOnnxRuntime (const std::string& libraryPath)
{
    std::lock_guard<std::mutex> lock (runtimeMutex);
    if (processApi != nullptr)
        return true;

    const auto path = libraryPath.empty() ? getPluginFolder() + "/" + corvelOrtLibraryName : libraryPath;
    std::string error;
    processApi = loadOrtApiFromLibrary (path, error, &processApiBase);
    if (processApi == nullptr)
        logUnavailable (error);
    return processApi != nullptr;
}

const OrtApi* getOrtApi() noexcept
{
    std::lock_guard<std::mutex> lock (runtimeMutex);
    return processApi;
}

std::string getOrtVersionString()
{
    std::lock_guard<std::mutex> lock (runtimeMutex);
    return processApiBase != nullptr ? std::string (processApiBase->GetVersionString()) : std::string();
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

    // Creating the environment would start the runtime's telemetry, which stores a device id and an event
    // database under the user's cache folder and sends events: this variable, read when the environment is
    // made, keeps it off. It is set for the whole process, and never unset, since the runtime may look again.
    ::setenv ("ORT_DISABLE_TELEMETRY", "1", 1);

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

void configureSessionOptions (OrtSessionOptions* options, OnnxPitchSession& session)
{
    const OrtApi* api = getOrtApi();
    if (api == nullptr)
        throw OrtError ("ONNX Runtime is not loaded", -1);

    throwOnOrtError (api->RunOptionsUnsetTerminate (session.getRunOptions()));
    throwOnOrtError (api->AddSessionConfigEntry (options, "session.use_device_allocator_for_initializers", "1"));
    throwOnOrtError (api->AddRunConfigEntry (session.getRunOptions(), "memory.enable_memory_arena_shrinkage", "cpu:0"));
    throwOnOrtError (api->SetSessionGraphOptimizationLevel (options, ORT_ENABLE_ALL));
    if (session.intraOpThreads > 0)
        throwOnOrtError (api->SetIntraOpNumThreads (options, session.intraOpThreads));
    // The network's operators run one after another: the pool for parallel operators stays at one thread.
    throwOnOrtError (api->SetInterOpNumThreads (options, 1));
    if (! session.allowSpinning)
    {
        throwOnOrtError (api->AddSessionConfigEntry (options, "session.intra_op.allow_spinning", "0"));
        throwOnOrtError (api->AddSessionConfigEntry (options, "session.inter_op.allow_spinning", "0"));
    }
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
    if (! initOnnxRuntime())
        return false;

    auto network = getEmbeddedNetwork (choosePitchNetwork (name));
    {
        const std::lock_guard<std::mutex> lock (overrideMutex);
        if (overrideSet)
            network = overrideNetwork;
    }
    return session.createSessionFromMemory (network.data, network.size);
}
