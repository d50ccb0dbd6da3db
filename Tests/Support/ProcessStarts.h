#pragma once

#include <string>

namespace testsupport
{
/** Records, while it lives, the calls of the current thread that start a process (fork, vfork, posix_spawn,
    posix_spawnp, execve, execv, execvp, execvpe) or connect to an X server (connect on a socket to a path under
    .X11-unix, as Xlib and xcb do). The test executable replaces those calls of the C library. */
class ScopedProcessStartRecorder
{
public:
    ScopedProcessStartRecorder();
    ~ScopedProcessStartRecorder();

    /** The calls recorded so far, in order, separated by ", "; empty when none. */
    std::string calls() const;
};
} // namespace testsupport
