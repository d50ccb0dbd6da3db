#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport
{
/** While it lives, DISPLAY names an X display of this process's own that counts the connections made to it and
    closes each at once (so that an X client fails at once rather than waiting for a server's answer). It listens
    on the abstract socket that Xlib and xcb try first for a local display number, taken from the free ones; no
    file is made. DISPLAY is set back as it was at the end. */
class RecordingDisplay
{
public:
    RecordingDisplay()
    {
        if (const char* old = std::getenv ("DISPLAY"))
            previous = std::string (old);
        for (int n = 40000 + (int) (::getpid() % 20000); n < 65000 && listener < 0; ++n)
        {
            const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto path = "/tmp/.X11-unix/X" + std::to_string (n);
            std::memcpy (address.sun_path + 1, path.data(), path.size());
            const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());
            // A number another display (or another test) holds is taken already: bind fails then.
            if (s >= 0 && ::bind (s, reinterpret_cast<const sockaddr*> (&address), length) == 0 && ::listen (s, 16) == 0)
            {
                listener = s;
                name = ":" + std::to_string (n);
            }
            else if (s >= 0)
                ::close (s);
        }
        if (listener < 0 || ::pipe2 (wake, O_CLOEXEC) != 0)
            return;
        ::setenv ("DISPLAY", name.c_str(), 1);
        thread = std::thread ([this] { run(); });
    }

    ~RecordingDisplay()
    {
        if (thread.joinable())
        {
            const char stop = 0;
            [[maybe_unused]] const auto written = ::write (wake[1], &stop, 1);
            thread.join();
        }
        for (int fd : { listener, wake[0], wake[1] })
            if (fd >= 0)
                ::close (fd);
        if (previous.has_value())
            ::setenv ("DISPLAY", previous->c_str(), 1);
        else
            ::unsetenv ("DISPLAY");
    }

    /** True when DISPLAY names it. */
    bool isListening() const { return thread.joinable(); }

    /** The connections taken so far (each was closed at once). */
    int connections() const { return taken.load(); }

private:
    void run()
    {
        for (;;)
        {
            pollfd fds[2] = { { listener, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) != 0)
                return;
            if ((fds[0].revents & POLLIN) != 0)
            {
                const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                {
                    ++taken;
                    ::close (client);
                }
            }
        }
    }

    std::optional<std::string> previous;
    std::string name;
    int listener = -1;
    int wake[2] = { -1, -1 };
    std::atomic<int> taken { 0 };
    std::thread thread;

    RecordingDisplay (const RecordingDisplay&) = delete;
    RecordingDisplay& operator= (const RecordingDisplay&) = delete;
};
} // namespace testsupport
