#pragma once

#include <cstddef>

namespace testsupport
{
/** Counts, while it lives, the threads the current thread creates (pthread_create, which std::thread and JUCE's
    threads call): the test executable replaces that call of the C library. Each creation maps the new thread's
    stack. Under a sanitizer, which replaces the call itself, nothing is counted. */
class ScopedThreadCreationCounter
{
public:
    ScopedThreadCreationCounter();
    std::size_t count() const;

private:
    std::size_t start;
};
} // namespace testsupport
