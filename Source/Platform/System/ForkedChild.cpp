#include "Platform/System/ForkedChild.h"

#include <unistd.h>

namespace systeminfo
{
MadeInProcess::MadeInProcess() noexcept : pid (static_cast<int> (::getpid())) {}

bool MadeInProcess::isForkedCopy() const noexcept
{
    return pid != 0 && static_cast<int> (::getpid()) != pid;
}

namespace
{
/** Made as the library is loaded; until then its pid is 0, which no process has. */
const MadeInProcess library;
} // namespace

bool isForkedChild() noexcept
{
    return library.isForkedCopy();
}
} // namespace systeminfo
