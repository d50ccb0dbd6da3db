#include "Platform/System/FreedMemory.h"

#include <mutex>

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

namespace systeminfo::freedmemory
{
void keepLittle()
{
#if defined (__GLIBC__)
    static std::once_flag once;
    std::call_once (once, []
    {
        // Setting either size also stops glibc from raising them again.
        mallopt (M_MMAP_THRESHOLD, (int) mappedApartFrom);
        mallopt (M_TRIM_THRESHOLD, (int) freeEndKept);
    });
#endif
}
} // namespace systeminfo::freedmemory
