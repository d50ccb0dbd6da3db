/*
 * Replaces pthread_create with a version that adds to a tally of the calling thread and then makes
 * the real call; a counter keeps the tally it started from and reports the difference.
 */
#include "Support/ThreadCreations.h"

#include "Support/NextCall.h"

#include <pthread.h>

namespace
{
thread_local std::size_t created = 0;
} // namespace

#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
namespace
{
CORVEL_NEXT_SLOT (pthread_create)
} // namespace

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*),
                               void* argument) noexcept
{
    // Counted before the call, so a creation that fails counts too.
    ++created;
    return CORVEL_NEXT (pthread_create) (thread, attributes, routine, argument);
}
#endif

namespace testsupport
{
ScopedThreadCreationCounter::ScopedThreadCreationCounter() : start (created) {}

std::size_t ScopedThreadCreationCounter::count() const { return created - start; }
} // namespace testsupport
