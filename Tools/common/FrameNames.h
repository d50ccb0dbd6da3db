#pragma once

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace toolload
{
/** Names the return addresses of stacks that backtrace() took in this process: by addr2line, which reads every
    symbol (the hidden and static ones too) from a module's symbol table, for the executable and for every shared
    library that exports no name for the address (such as a plug-in that the process loaded); otherwise by the name
    the library exports. Each address is the one after its call: the call is named. */
inline std::map<const void*, std::string> nameFrames (const std::vector<const void*>& frames)
{
    std::map<const void*, std::string> names;
    char exe[PATH_MAX] = {};
    const auto exeLength = ::readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    const auto isExe = [&] (const char* module)
    {
        char path[PATH_MAX] = {};
        return exeLength > 0 && module != nullptr && ::realpath (module, path) != nullptr && std::string (path) == exe;
    };
    // Per module that addr2line reads: its frames and their offsets.
    std::map<std::string, std::pair<std::vector<const void*>, std::string>> unnamed;
    char text[32];
    for (const auto* frame : frames)
    {
        if (names.count (frame) != 0)
            continue;
        Dl_info info {};
        if (::dladdr (frame, &info) == 0 || info.dli_fbase == nullptr)
        {
            names[frame] = "??";
            continue;
        }
        const auto offset = (unsigned long) ((const char*) frame - (const char*) info.dli_fbase) - 1;
        const std::string module = isExe (info.dli_fname) ? std::string (exe) : (info.dli_fname != nullptr ? info.dli_fname : "");
        const std::string shortName = module.substr (module.rfind ('/') + 1);
        if (module == exe || (info.dli_sname == nullptr && ! module.empty()))
        {
            names[frame] = module == exe ? "??" : shortName;
            auto& entry = unnamed[module];
            entry.first.push_back (frame);
            std::snprintf (text, sizeof (text), " %#lx", offset);
            entry.second += text;
            continue;
        }
        std::string name = shortName;
        if (info.dli_sname != nullptr)
        {
            int status = 0;
            const std::unique_ptr<char, void (*) (void*)> demangled (abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status), std::free);
            name = std::string (status == 0 ? demangled.get() : info.dli_sname) + " (" + name + ")";
        }
        names[frame] = name;
    }

    for (const auto& [module, entry] : unnamed)
    {
        const std::string command = "addr2line -C -f -e '" + module + "'" + entry.second + " 2>/dev/null";
        auto* pipe = ::popen (command.c_str(), "r");
        if (pipe == nullptr)
            continue;
        const std::string suffix = module == exe ? "" : " (" + module.substr (module.rfind ('/') + 1) + ")";
        // Two lines per address: the function, then its file and line.
        char line[4096];
        for (const auto* frame : entry.first)
        {
            if (std::fgets (line, sizeof (line), pipe) == nullptr)
                break;
            std::string function (line);
            while (! function.empty() && function.back() == '\n')
                function.pop_back();
            if (function != "??")
                names[frame] = function + suffix;
            if (std::fgets (line, sizeof (line), pipe) == nullptr)
                break;
        }
        ::pclose (pipe);
    }
    return names;
}

/** Whose code a stack named by nameFrames (innermost frame first) is in: "Corvel's" when a frame of Corvel's own
    code is on it (a JUCE or C library call Corvel made included); otherwise the innermost frame's owner among
    "JUCE's" (the plug-in's or the host's JUCE and VST3 wrapper), "ONNX Runtime's", "the tool's" (its main, its
    soak:: and toolload:: code, its anonymous namespace) and "the system's" (the C and C++ libraries, the loader). */
inline std::string whoseStack (const std::vector<std::string>& stack)
{
    const auto startsWith = [] (const std::string& text, const char* prefix) { return text.rfind (prefix, 0) == 0; };
    const auto endsWith = [] (const std::string& text, const std::string& suffix)
    { return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0; };
    const auto ownerOf = [&] (const std::string& frame) -> std::string
    {
        const auto open = frame.rfind (" (");
        const auto module = open != std::string::npos && endsWith (frame, ")") ? frame.substr (open + 2, frame.size() - open - 3) : std::string();
        const auto name = open != std::string::npos && ! module.empty() ? frame.substr (0, open) : frame;
        if (startsWith (module, "libonnxruntime"))
            return "ONNX Runtime's";
        if (! module.empty() && module.find ("Corvel") == std::string::npos)
            return "the system's";
        for (const auto* prefix : { "juce::", "non-virtual thunk to juce::", "virtual thunk to juce::", "Steinberg::", "VST3::" })
            if (startsWith (name, prefix))
                return "JUCE's";
        for (const auto* prefix : { "std::", "__gnu_cxx::", "??", "_start", "__libc" })
            if (startsWith (name, prefix))
                return {};
        // The tools' own code lives in the executable only, which names no module.
        if (module.empty())
            for (const auto* prefix : { "main", "soak::", "toolload::", "(anonymous namespace)::" })
                if (startsWith (name, prefix))
                    return "the tool's";
        return "Corvel's";
    };
    std::string innermost;
    for (const auto& frame : stack)
    {
        const auto owner = ownerOf (frame);
        if (owner == "Corvel's")
            return owner;
        if (innermost.empty() || innermost == "the system's")
            innermost = owner.empty() ? innermost : owner;
    }
    return innermost.empty() ? "the system's" : innermost;
}
} // namespace toolload
