/*
 * Answers where the user's folders, the loaded module and the host's executable are. The user
 * folders come straight from JUCE. The module's path is asked of the system loader by the address
 * of a function compiled in here, with JUCE's executable path as the fallback.
 */
#include "Platform/Paths/PlatformPaths.h"

#include "Platform/Text/UntrustedText.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <unistd.h>
#endif

namespace paths
{
juce::File userApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File userMusicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

juce::File userDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File tempFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

namespace
{
    // Never called: only its address matters, as it lies inside the module that the loader is
    // asked about.
    void moduleAnchor() {}
}

juce::File moduleFile()
{
   #if JUCE_WINDOWS
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT means the lookup takes no reference, so there is no handle to free.
    if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR> (&moduleAnchor), &module))
    {
        WCHAR path[MAX_PATH] = {};
        if (GetModuleFileNameW (module, path, MAX_PATH) > 0)
            return juce::File (juce::String (path));
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
   #else
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&moduleAnchor), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] != 0)
    {
        const auto name = corvel::text::stringFromUntrustedUtf8 (info.dli_fname);

        if (juce::File::isAbsolutePath (name))
            return juce::File (name);

        // The loader can report a relative name, while juce::File needs an absolute path.
        return juce::File::getCurrentWorkingDirectory().getChildFile (name);
    }

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
   #endif
}

juce::File moduleFolder()
{
    return moduleFile().getParentDirectory();
}

int processId()
{
   #if JUCE_WINDOWS
    return (int) GetCurrentProcessId();
   #else
    return (int) getpid();
   #endif
}

juce::String fileNameOfStoredPath (const juce::String& storedPath)
{
    // The later separator of either kind wins: in "C:\a\b.wav" the indexes are -1 and 4, so the
    // name starts at 5. With no separator both are -1 and the whole text comes back; a path ending
    // in one gives an empty name.
    const auto slash = juce::jmax (storedPath.lastIndexOfChar ('/'), storedPath.lastIndexOfChar ('\\'));
    return storedPath.substring (slash + 1);
}

juce::String hostExecutableName()
{
   #if JUCE_LINUX || JUCE_BSD
    // The executable of the process, not of this library.
    const juce::File exe ("/proc/self/exe");
    const auto target = exe.getLinkedTarget();
    // getLinkedTarget returns the file itself when it cannot follow a link, so an equal target
    // means there is no answer here.
    if (target != exe && target.getFileName().isNotEmpty())
        return target.getFileName();
   #endif
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
}
} // namespace paths
