#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** Names of capture recordings: "Corvel_" + the local start time + ".wav" in the capture folder, and the
    exclusive creation that keeps two captures from ever sharing a file. */
namespace capturefiles
{
/** Where the current local time comes from; tests inject a fixed time. */
using Clock = std::function<juce::Time()>;

/** The system clock. */
juce::Time systemNow();

/** The time stamp of a capture started at this local time, e.g. "3_Mar_2026_9-05-07pm" for 21:05:07 on
    3 March 2026: day without leading zero, English month, year, 12-hour clock without leading zero, two-digit
    minutes and seconds, "am" or "pm". */
juce::String makeTimeStamp (juce::Time localTime);

/** The first-choice file of a capture started at this local time: folder / "Corvel_" + stamp + ".wav".
    Whether it is free is decided only when the file is created (createExclusively). */
juce::File makeCaptureFile (const juce::File& folder, juce::Time localTime);

/** True for the name of a recording this plug-in made: "Corvel_" ... ".wav", compared case-sensitively. */
bool isCaptureFileName (const juce::String& fileName);

/** The same, taking the start time from the clock. */
juce::File makeCaptureFile (const juce::File& folder, const Clock& clock = systemNow);

/** The n-th candidate for a wanted file: n = 1 is the file itself, n >= 2 is its name without extension +
    "(" + n + ")" + its extension, in the same folder. */
juce::File candidateName (const juce::File& wanted, int n);

/** Creates a new empty file at the first free candidate of `wanted` (n = 1, 2, 3, ...), atomically against
    other creators (O_CREAT | O_EXCL), so an existing file is never opened, appended to or replaced, even
    when two instances start a capture in the same second. Returns the created file, or a default
    juce::File when the folder is missing or not writable, or no candidate up to maxCandidates is free. */
juce::File createExclusively (const juce::File& wanted, int maxCandidates = 10000);

/** Whether recordings can be written to the folder at this path: an absolute path to a folder this process
    can create files in, or to a missing folder that can be made there (the nearest existing folder above it
    can be written), with no name longer than the system takes and no symbolic link to something missing on
    the way. Creates nothing, apart from a probe file that it deletes at once. On failure the message
    names the folder and the reason. */
juce::Result checkCaptureFolder (const juce::String& path);

/** Makes the capture folder ready for recordings: checks it as checkCaptureFolder does, then creates it when
    it is missing. The failure names the folder and says why. */
juce::Result makeFolderUsable (const juce::File& folder);

/** Whether a recording's folder is taken as it is, or first made ready with makeFolderUsable (by the thread that
    creates the file: both wait for the disk). */
enum class Folder
{
    asItIs,
    madeUsable
};
} // namespace capturefiles
