#pragma once

#include "Support/HangBound.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{
/** A named pipe (FIFO) for one test, removed when the object goes. Opening it for reading without
    O_NONBLOCK waits until some process opens it for writing. */
struct NamedPipe
{
    explicit NamedPipe (const juce::File& path) : file (path)
    {
        created = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }
    ~NamedPipe() { ::unlink (file.getFullPathName().toRawUTF8()); }

    juce::File file;
    bool created = false;
};

/** Keeps a test from hanging on a reader stuck opening or reading a named pipe: when the code under test has
    not called finish() within the bound, the guard opens the pipe for writing and closes it again (a reader
    waiting in open then goes on and reads end-of-file), and keeps doing so until finish(). */
class PipeReaderRelease
{
public:
    explicit PipeReaderRelease (const juce::File& pipe, std::chrono::milliseconds bound = hangBound)
        : path (pipe.getFullPathName().toStdString()),
          watchdog ([this, bound]
                    {
                        std::unique_lock<std::mutex> lock (mutex);
                        auto wait = bound;
                        while (! cv.wait_for (lock, wait, [this] { return done; }))
                        {
                            released = true;
                            if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                                ::close (fd);
                            wait = std::chrono::milliseconds (50);
                        }
                    })
    {
    }

    ~PipeReaderRelease() { finish(); }

    /** Stops the guard; true when the code under test got on without the guard's help. */
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        cv.notify_all();
        if (watchdog.joinable())
            watchdog.join();
        return ! released;
    }

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, released = false;
    std::thread watchdog;
};
} // namespace testsupport
