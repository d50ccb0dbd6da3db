#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{
/** A regular file whose size (as stat gives it) is more than it holds: a sysfs attribute, a page long whatever
    it holds. A default File when the machine shows none. */
inline juce::File fileHoldingLessThanItsSize()
{
    for (const char* path : { "/sys/class/net/lo/address", "/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled" })
    {
        struct stat info {};
        if (::stat (path, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0)
            continue;
        const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[256];
        off_t held = 0;
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            held += got;
        ::close (fd);
        if (held > 0 && held < info.st_size)
            return juce::File (path);
    }
    return {};
}

/** Cuts a file to `size` bytes in place: a stream already open on it sees the cut. */
inline bool cutFileInPlace (const juce::File& file, juce::int64 size)
{
    return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) size) == 0;
}
} // namespace testsupport
