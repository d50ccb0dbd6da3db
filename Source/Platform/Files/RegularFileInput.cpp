#include "Platform/Files/RegularFileInput.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files
{
namespace
{
    /** Reads a regular file through a descriptor it owns. */
    class RegularFileInputStream final : public juce::InputStream
    {
    public:
        RegularFileInputStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
        ~RegularFileInputStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length || endReached; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;
            position = newPosition;
            endReached = false;
            return true;
        }

        int read (void* dest, int maxBytes) override
        {
            if (maxBytes <= 0)
                return 0;

            ssize_t got;
            do
                got = ::read (fd, dest, (size_t) maxBytes);
            while (got < 0 && errno == EINTR);

            // A file may hold less than its size at opening (cut short since, or a sysfs file): a read that
            // gets nothing ends the stream, or a decoder asking whether it is exhausted would ask for ever.
            if (got <= 0)
            {
                endReached = true;
                return 0;
            }
            position += got;
            return (int) got;
        }

    private:
        const int fd;
        const juce::int64 length;
        juce::int64 position = 0;
        bool endReached = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegularFileInputStream)
    };

    void logSkipped (const juce::File& file)
    {
        juce::Logger::writeToLog ("Not a regular file, not read: " + file.getFullPathName());
    }
} // namespace

std::unique_ptr<juce::InputStream> openRegularFileForReading (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return nullptr;

    // Refused before opening, so a device is not even opened; the check on the descriptor below is the one
    // that holds.
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return nullptr;
    if (! S_ISREG (info.st_mode))
    {
        logSkipped (file);
        return nullptr;
    }

    // Opening a FIFO for reading without O_NONBLOCK waits for a writer.
    int fd;
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        logSkipped (file);
        return nullptr;
    }

    const int flags = ::fcntl (fd, F_GETFL);
    if (flags >= 0)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);

    return std::make_unique<RegularFileInputStream> (fd, (juce::int64) info.st_size);
}
} // namespace files
