#include "Playback/CaptureFileNames.h"

#include <cerrno>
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

juce::Result makeFolderUsable (const juce::File& folder)
{
    if (folder == juce::File())
        return juce::Result::fail ("No capture folder is set.");

    const auto quoted = "\"" + folder.getFullPathName() + "\"";
    if (folder.existsAsFile())
        return juce::Result::fail ("The capture folder " + quoted + " is a file, not a folder.");

    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return juce::Result::fail ("The capture folder " + quoted + " cannot be created: " + created.getErrorMessage());

    // Permissions alone do not tell (a read-only mount, or root): try a file.
    const auto probe = folder.getChildFile (".corvel-write-check-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return juce::Result::fail ("The capture folder " + quoted + " cannot be written: " + juce::String (std::strerror (errno)));
    ::close (fd);
    probe.deleteFile();
    return juce::Result::ok();
}
} // namespace capturefiles
