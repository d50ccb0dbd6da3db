#include "Support/FontFileScans.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
std::atomic<int> opened { 0 };
} // namespace

namespace testsupport
{
int fontFilesOpened() { return opened.load(); }
} // namespace testsupport

// FreeType's own types are left out: the call is passed on as it came.
extern "C" int FT_New_Face (void* library, const char* path, long faceIndex, void** face)
{
    using Call = int (*) (void*, const char*, long, void**);
    static const auto call = reinterpret_cast<Call> (::dlsym (RTLD_NEXT, "FT_New_Face"));
    ++opened;
    return call (library, path, faceIndex, face);
}
