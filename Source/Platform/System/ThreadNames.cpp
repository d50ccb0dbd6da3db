/*
 * Names the calling thread from a shortened copy.
 */
#include "Platform/System/ThreadNames.h"

#include <pthread.h>

#include <cstring>

namespace systeminfo
{
bool nameCurrentThread (const char* name)
{
    char kept[maxThreadNameLength + 1] = {};
    // strncpy writes no terminator when it cuts; the array's zeroed last byte ends the name.
    std::strncpy (kept, name, maxThreadNameLength);
    return pthread_setname_np (pthread_self(), kept) == 0;
}
} // namespace systeminfo
