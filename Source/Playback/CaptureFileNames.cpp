#include "Playback/CaptureFileNames.h"
#include "Platform/Files/MakeFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace capturefiles
{
juce::Time systemNow()
{
    return juce::Time::getCurrentTime();
}

juce::String makeTimeStamp (juce::Time t)
{
    // Built by hand rather than with Time::formatted so the text never depends on the locale.
    const juce::String text = juce::String (t.getDayOfMonth()) + " " + juce::Time::getMonthName (t.getMonth(), true) + " "
                              + juce::String (t.getYear()) + " " + juce::String (t.getHoursInAmPmFormat()) + ":"
                              + juce::String (t.getMinutes()).paddedLeft ('0', 2) + ":"
                              + juce::String (t.getSeconds()).paddedLeft ('0', 2) + (t.isAfternoon() ? "pm" : "am");
    return text.replaceCharacter (':', '-').replaceCharacter (' ', '_');
}

namespace
{
constexpr const char* namePrefix = "Corvel_";
constexpr const char* nameExtension = ".wav";
} // namespace

juce::File makeCaptureFile (const juce::File& folder, juce::Time localTime)
{
    return folder.getChildFile (namePrefix + makeTimeStamp (localTime) + nameExtension);
}

bool isCaptureFileName (const juce::String& fileName)
{
    return fileName.startsWith (namePrefix) && fileName.endsWith (nameExtension)
           && fileName.length() > juce::String (namePrefix).length() + juce::String (nameExtension).length();
}

juce::File makeCaptureFile (const juce::File& folder, const Clock& clock)
{
    return makeCaptureFile (folder, clock ? clock() : systemNow());
}

juce::File candidateName (const juce::File& wanted, int n)
{
    if (n <= 1)
        return wanted;
    return wanted.getSiblingFile (wanted.getFileNameWithoutExtension() + "(" + juce::String (n) + ")"
                                  + wanted.getFileExtension());
}

juce::File createExclusively (const juce::File& wanted, int maxCandidates)
{
    if (wanted == juce::File())
        return {};

    for (int n = 1; n <= maxCandidates; ++n)
    {
        const auto candidate = candidateName (wanted, n);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace
{
/** Whether this process can create a file in the existing folder: a probe is made and deleted at once
    (permission bits alone miss read-only and virtual file systems, and do not bind root). */
bool canCreateFilesIn (const juce::File& folder)
{
    const auto probe = folder.getChildFile (".corvel-probe-" + juce::String::toHexString (juce::Random().nextInt64()));
    const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close (fd);
    ::unlink (probe.getFullPathName().toRawUTF8());
    return true;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// Room kept after the folder's path for "/" and a recording's name with its "(n)" suffix.
constexpr size_t recordingNameBytes = 64;

bool hasOverlongName (const juce::String& path)
{
    for (const auto& name : juce::StringArray::fromTokens (path, "/", ""))
        if (name.getNumBytesAsUTF8() > NAME_MAX)
            return true;
    return false;
}
} // namespace

juce::Result checkCaptureFolder (const juce::String& path)
{
    const auto refuse = [&path] (const juce::String& reason)
    {
        return juce::Result::fail ("The capture folder " + quoted (path) + " cannot be used: " + reason + ".");
    };

    if (path.isEmpty())
        return refuse ("no folder is given");
    if (! juce::File::isAbsolutePath (path))
        return refuse ("it is not a full path (one that starts with /)");

    if (hasOverlongName (path))
        return refuse ("a name in it is longer than the " + juce::String (NAME_MAX) + " bytes a name may have");
    if (path.getNumBytesAsUTF8() + recordingNameBytes >= PATH_MAX)
        return refuse ("it is too long for the recordings' paths, which may have at most " + juce::String (PATH_MAX - 1)
                       + " bytes");

    // juce::File expands "~" and "~name"; a "~name" of no user stays as written, a path relative to the
    // working folder.
    const juce::File folder (path);
    if (! folder.getFullPathName().startsWithChar ('/'))
        return refuse ("it cannot be found: there is no user "
                       + quoted (path.substring (1).upToFirstOccurrenceOf ("/", false, false)) + " whose home folder "
                       + quoted (path.upToFirstOccurrenceOf ("/", false, false)) + " would be");
    if (folder.existsAsFile())
        return refuse ("it is a file, not a folder");
    if (folder.isDirectory())
        return canCreateFilesIn (folder) ? juce::Result::ok() : refuse ("files cannot be written in it");

    // A symbolic link whose target is missing (or a loop) neither exists nor can be made as a folder.
    auto existing = folder;
    while (! existing.exists() && existing != existing.getParentDirectory())
    {
        if (existing.isSymbolicLink())
            return refuse (existing == folder ? juce::String ("it is a symbolic link to something that does not exist")
                                              : "it cannot be made, because " + quoted (existing.getFullPathName())
                                                    + " is a symbolic link to something that does not exist");
        existing = existing.getParentDirectory();
    }
    if (! existing.isDirectory())
        return refuse ("it cannot be made, because " + quoted (existing.getFullPathName()) + " is a file, not a folder");
    if (! canCreateFilesIn (existing))
        return refuse ("it cannot be made, because nothing can be written in " + quoted (existing.getFullPathName()));
    return juce::Result::ok();
}

juce::Result makeFolderUsable (const juce::File& folder)
{
    if (folder == juce::File())
        return juce::Result::fail ("No capture folder is set.");
    if (const auto usable = checkCaptureFolder (folder.getFullPathName()); usable.failed())
        return usable;
    // Another take may make it meanwhile: only a folder still missing after the attempt is a failure.
    if (const auto created = files::makeFolder (folder); created.failed())
            return juce::Result::fail ("The capture folder " + quoted (folder.getFullPathName())
                                       + " cannot be used: it cannot be made (" + created.getErrorMessage() + ").");
    return juce::Result::ok();
}
} // namespace capturefiles
