/*
 * Carries out the file operations of the preset store with Linux system calls and JUCE streams,
 * and reads text files under a size limit. New content is written to a temporary file by
 * writeText, and replace then moves it over the target in one step. readBoundedText hands back
 * text only after its size and UTF-8 checks pass.
 */
#include "DrumMidi/PresetFileSystem.h"

#include "Platform/Files/RegularFileInput.h"
#include "Platform/Text/UntrustedText.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
 #define RENAME_NOREPLACE (1 << 0)
#endif

namespace DrumMidi
{
juce::String withCrLf (const juce::String& text)
{
    // Reducing each break to LF first keeps CR LF from being doubled: "a\r\nb\rc" becomes
    // "a\nb\nc", then "a\r\nb\r\nc". Text already converted passes unchanged.
    return text.replace ("\r\n", "\n").replace ("\r", "\n").replace ("\n", "\r\n");
}

bool PresetFileSystem::writeText (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file);

    if (out.failedToOpen())
        return false;

    // JUCE opens an existing file at its end, so the position goes back to 0 and the old content
    // is cut off.
    out.setPosition (0);

    if (out.truncate().failed())
        return false;

    const auto utf8 = withCrLf (text).toStdString();
    out.write (utf8.data(), utf8.size());
    out.flush();
    return out.getStatus().wasOk();
}

bool PresetFileSystem::replace (const juce::File& temporary, const juce::File& target)
{
    return std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

bool PresetFileSystem::renameNoReplace (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* dest = to.getFullPathName().toRawUTF8();

    if (syscall (SYS_renameat2, AT_FDCWD, source, AT_FDCWD, dest, RENAME_NOREPLACE) == 0)
        return true;

    // File systems without the no-replace flag: a hard link fails when the new name exists.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;

    if (::link (source, dest) != 0)
        return false;

    // Both names exist at this point. If the old one cannot go, the new one is removed again so
    // that a failed rename leaves the old name in place.
    if (::unlink (source) != 0)
    {
        ::unlink (dest);
        return false;
    }

    return true;
}

bool PresetFileSystem::remove (const juce::File& file)
{
    return file.deleteFile();
}

juce::Result readBoundedText (const juce::File& file, juce::int64 maxBytes, juce::String& text)
{
    auto in = files::openRegularFileForReading (file);

    if (in == nullptr)
        return juce::Result::fail ("Cannot read the file.");

    if (in->getTotalLength() > maxBytes)
        return juce::Result::fail ("The file is too large.");

    // The file may grow between the size check and the read: never read past the limit.
    juce::MemoryBlock data;
    // One byte over the limit is enough to detect growth: with a limit of 65536, getting 65537
    // bytes means too large.
    in->readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);

    if ((juce::int64) data.getSize() > maxBytes)
        return juce::Result::fail ("The file is too large.");

    auto* bytes = static_cast<const char*> (data.getData());
    auto size = data.getSize();

    if (size >= 3 && (juce::uint8) bytes[0] == 0xef && (juce::uint8) bytes[1] == 0xbb && (juce::uint8) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    if (std::memchr (bytes, 0, size) != nullptr || ! corvel::text::isValidUtf8 (bytes, size))
        return juce::Result::fail ("The file is not UTF-8 text.");

    text = corvel::text::stringFromUntrustedUtf8 (bytes, size);
    return juce::Result::ok();
}
} // namespace DrumMidi
