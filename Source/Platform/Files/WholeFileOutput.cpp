/*
 * Replaces a file's content through a POSIX descriptor: open and truncate, write until every byte
 * is taken, sync, compare sizes, close. The first step to fail sets the result and the later ones
 * keep it, so the caller learns the earliest cause.
 */
#include "Platform/Files/WholeFileOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files
{
juce::Result writeWholeFile (const juce::File& file, const void* data, size_t size)
{
    const auto failure = [&file] (const char* what, int error)
    {
        return juce::Result::fail (juce::String (what) + " " + file.getFullPathName() + ": " + juce::String (std::strerror (error)));
    };

    // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return failure ("Cannot open", errno);

    auto result = juce::Result::ok();
    const auto* bytes = static_cast<const char*> (data);

    for (size_t done = 0; done < size && result.wasOk();)
    {
        // May take fewer bytes than asked: if 6 of 10 go, the next turn offers 4 from bytes + 6.
        // EINTR changes neither done nor result, so the same range is tried again.
        const auto wrote = ::write (fd, bytes + done, size - done);
        if (wrote > 0)
            done += (size_t) wrote;
        else if (wrote == 0)
            result = failure ("Cannot write", ENOSPC);
        else if (errno != EINTR)
            result = failure ("Cannot write", errno);
    }

    struct stat info {};
    if (result.wasOk() && ::fsync (fd) != 0)
        result = failure ("Cannot sync", errno);
    if (result.wasOk() && (::fstat (fd, &info) != 0 || info.st_size != (off_t) size))
        result = juce::Result::fail ("Written short: " + file.getFullPathName());
    if (::close (fd) != 0 && result.wasOk())
        result = failure ("Cannot close", errno);

    return result;
}
} // namespace files
