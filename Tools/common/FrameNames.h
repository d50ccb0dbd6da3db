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
/** Names the return addresses of stacks that backtrace() took in this process: functions of the executable by
    addr2line (which reads every symbol, the hidden and static ones too, from its symbol table), those of shared
    libraries by the name the library exports. Each address is the one after its call: the call is named. */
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
    std::vector<const void*> inExe;
    std::string offsets;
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
        const std::string module = info.dli_fname != nullptr ? info.dli_fname : "";
        if (isExe (info.dli_fname))
        {
            names[frame] = "??";
            inExe.push_back (frame);
            std::snprintf (text, sizeof (text), " %#lx", offset);
            offsets += text;
            continue;
        }
        std::string name = module.substr (module.rfind ('/') + 1);
        if (info.dli_sname != nullptr)
        {
            int status = 0;
            const std::unique_ptr<char, void (*) (void*)> demangled (abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status), std::free);
            name = std::string (status == 0 ? demangled.get() : info.dli_sname) + " (" + name + ")";
        }
        names[frame] = name;
    }
    if (inExe.empty())
        return names;

    const std::string command = "addr2line -C -f -e '" + std::string (exe) + "'" + offsets + " 2>/dev/null";
    if (auto* pipe = ::popen (command.c_str(), "r"))
    {
        // Two lines per address: the function, then its file and line.
        char line[4096];
        for (const auto* frame : inExe)
        {
            if (std::fgets (line, sizeof (line), pipe) == nullptr)
                break;
            std::string function (line);
            while (! function.empty() && function.back() == '\n')
                function.pop_back();
            names[frame] = function;
            if (std::fgets (line, sizeof (line), pipe) == nullptr)
                break;
        }
        ::pclose (pipe);
    }
    return names;
}
} // namespace toolload
