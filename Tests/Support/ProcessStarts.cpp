/*
 * Stands in for the C library's process-starting calls and for connect, so that a test can see
 * which of them its own thread makes. Each replacement passes a label to note(), then forwards the
 * unchanged arguments to the next definition of the function, found through its slot. The labels
 * gather in a per-thread string that exists only while a recorder lives on that thread.
 */
#include "Support/ProcessStarts.h"

#include "Support/NextCall.h"

#include <atomic>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Counts the live recorders of this thread, so that they can nest; calls made by other threads
// leave this thread's record alone.
thread_local int recording = 0;
thread_local std::string* recorded = nullptr;

void note (const char* call) noexcept
{
    if (recording > 0 && recorded != nullptr)
    {
        // The separator goes in only between entries: fork followed by execve reads "fork,
        // execve".
        if (! recorded->empty())
            recorded->append (", ");
        recorded->append (call);
    }
}

CORVEL_NEXT_SLOT (fork)
CORVEL_NEXT_SLOT (posix_spawn)
CORVEL_NEXT_SLOT (posix_spawnp)
CORVEL_NEXT_SLOT (execve)
CORVEL_NEXT_SLOT (execv)
CORVEL_NEXT_SLOT (execvp)
CORVEL_NEXT_SLOT (execvpe)
CORVEL_NEXT_SLOT (connect)

// Looked up as the executable loads, before any thread: a child forked while another thread held the dynamic
// loader's lock would otherwise wait for it between its fork and its exec.
__attribute__ ((constructor)) void lookUpTheCallsEarly()
{
    (void) CORVEL_NEXT (fork);
    (void) CORVEL_NEXT (posix_spawn);
    (void) CORVEL_NEXT (posix_spawnp);
    (void) CORVEL_NEXT (execve);
    (void) CORVEL_NEXT (execv);
    (void) CORVEL_NEXT (execvp);
    (void) CORVEL_NEXT (execvpe);
    (void) CORVEL_NEXT (connect);
}

bool isXServerSocket (const sockaddr* address, socklen_t length) noexcept
{
    // A length that covers no more than the family field leaves no path to search, and a shorter
    // one would make the unsigned subtraction below wrap.
    if (address == nullptr || address->sa_family != AF_UNIX || length <= sizeof (sa_family_t))
        return false;
    // Abstract addresses start with a zero byte: the path is searched as bytes.
    const auto* path = reinterpret_cast<const char*> (address) + sizeof (sa_family_t);
    const auto pathLength = static_cast<size_t> (length) - sizeof (sa_family_t);
    static constexpr char folder[] = ".X11-unix";
    // The terminating zero of the literal is left out of the search, so the folder matches in the
    // middle of a path such as /tmp/.X11-unix/X0.
    return ::memmem (path, pathLength, folder, sizeof (folder) - 1) != nullptr;
}
} // namespace

extern "C" pid_t fork() noexcept
{
    note ("fork");
    return CORVEL_NEXT (fork)();
}

// vfork shares the caller's stack: it is replaced by fork, which the child of a vfork may use just as well.
extern "C" pid_t vfork() noexcept
{
    note ("vfork");
    return CORVEL_NEXT (fork)();
}

extern "C" int posix_spawn (pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    note ("posix_spawn");
    return CORVEL_NEXT (posix_spawn) (pid, path, actions, attributes, argv, envp);
}

extern "C" int posix_spawnp (pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                             const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    note ("posix_spawnp");
    return CORVEL_NEXT (posix_spawnp) (pid, file, actions, attributes, argv, envp);
}

extern "C" int execve (const char* path, char* const argv[], char* const envp[]) noexcept
{
    // Noted before forwarding, because a successful exec never returns here.
    note ("execve");
    return CORVEL_NEXT (execve) (path, argv, envp);
}

extern "C" int execv (const char* path, char* const argv[]) noexcept
{
    note ("execv");
    return CORVEL_NEXT (execv) (path, argv);
}

extern "C" int execvp (const char* file, char* const argv[]) noexcept
{
    note ("execvp");
    return CORVEL_NEXT (execvp) (file, argv);
}

extern "C" int execvpe (const char* file, char* const argv[], char* const envp[]) noexcept
{
    note ("execvpe");
    return CORVEL_NEXT (execvpe) (file, argv, envp);
}

extern "C" int connect (int socket, const sockaddr* address, socklen_t length)
{
    // Noted before the attempt, so a connection that then fails is recorded too.
    if (isXServerSocket (address, length))
        note ("connect to an X server");
    return CORVEL_NEXT (connect) (socket, address, length);
}

namespace testsupport
{
ScopedProcessStartRecorder::ScopedProcessStartRecorder()
{
    // Only the outermost recorder creates the string; a nested one goes on with it, so its calls()
    // also shows what was recorded before it.
    if (recording++ == 0)
        recorded = new std::string();
}

ScopedProcessStartRecorder::~ScopedProcessStartRecorder()
{
    // Must run on the thread that constructed the recorder, since both the count and the string
    // belong to that thread.
    if (--recording == 0)
    {
        delete recorded;
        recorded = nullptr;
    }
}

std::string ScopedProcessStartRecorder::calls() const { return recorded != nullptr ? *recorded : std::string(); }
} // namespace testsupport
