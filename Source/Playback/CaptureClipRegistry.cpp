/*
 * Keeps, for each track key, an ordered list of shared clips, and looks clips up by scanning that
 * list for a file name. Adding a clip checks its name and its time range before the map is
 * touched. To undo a removal, a caller reads the clip with find and its place with indexOf before
 * removeClip, then hands both to putBack. Lookups use the map's find, so asking about an unknown
 * track doesn't create it.
 */
#include "Playback/CaptureClipRegistry.h"

#include "Platform/Host/HostMusicalValues.h"
#include "Platform/Paths/FileNames.h"

#include <algorithm>

bool CaptureClipRegistry::isPlainFileName (const juce::String& fileName)
{
    return paths::isPlainFileName (fileName);
}

juce::File CaptureClipRegistry::fileInFolder (const juce::File& folder, const juce::String& fileName)
{
    if (! isPlainFileName (fileName))
        return {};
    const auto file = folder.getChildFile (fileName);
    // A second check on the resolved path: a name that led out of the folder would have another
    // parent, and gives an empty File.
    return file.getParentDirectory() == folder ? file : juce::File();
}

bool CaptureClipRegistry::addTrack (const juce::String& trackKey)
{
    if (trackKey.isEmpty() || trackClips.find (trackKey) != trackClips.end())
        return false;

    // operator[] inserts an empty list as its side effect; the returned reference isn't needed.
    trackClips[trackKey];
    return true;
}

std::shared_ptr<AudioClip> CaptureClipRegistry::addClip (const juce::String& trackKey, const juce::String& fileName,
                                                         double startSeconds, double lengthSeconds)
{
    if (! isPlainFileName (fileName))
    {
        juce::Logger::writeToLog ("Capture clip not added: '" + fileName + "' is not a plain file name");
        return nullptr;
    }
    // The end is checked as well as the start, since the clip stores both: start 10 and length 5
    // become 10 and 15.
    if (! hostmusic::isUsablePosition (startSeconds) || ! hostmusic::isUsablePosition (startSeconds + lengthSeconds))
    {
        juce::Logger::writeToLog ("Capture clip not added: '" + fileName + "' lies beyond any project ("
                                  + juce::String (startSeconds) + " s)");
        return nullptr;
    }

    // Creates the track when missing, so it must follow the checks: a refused clip then leaves no
    // empty track behind.
    auto& clips = trackClips[trackKey];
    for (const auto& clip : clips)
        if (clip->fileName == fileName)
            return nullptr;

    clips.push_back (std::make_shared<AudioClip> (AudioClip { fileName, startSeconds, startSeconds + lengthSeconds }));
    return clips.back();
}

std::shared_ptr<AudioClip> CaptureClipRegistry::find (const juce::String& trackKey, const juce::String& fileName) const
{
    const auto it = trackClips.find (trackKey);
    if (it != trackClips.end())
        for (const auto& clip : it->second)
            if (clip->fileName == fileName)
                return clip;
    return nullptr;
}

std::vector<juce::String> CaptureClipRegistry::listClipKeys (const juce::String& trackKey) const
{
    std::vector<juce::String> keys;
    const auto it = trackClips.find (trackKey);
    if (it != trackClips.end())
        for (const auto& clip : it->second)
            keys.push_back (trackKey + "|" + clip->fileName);
    return keys;
}

std::vector<juce::String> CaptureClipRegistry::listTrackKeys() const
{
    std::vector<juce::String> keys;
    // Keys come out in the map's sorted order, not in the order the tracks were added.
    for (const auto& entry : trackClips)
        keys.push_back (entry.first);
    return keys;
}

int CaptureClipRegistry::indexOf (const juce::String& trackKey, const juce::String& fileName) const
{
    const auto it = trackClips.find (trackKey);
    if (it == trackClips.end())
        return -1;
    const auto& clips = it->second;
    const auto found = std::find_if (clips.begin(), clips.end(), [&] (const auto& c) { return c->fileName == fileName; });
    return found == clips.end() ? -1 : (int) (found - clips.begin());
}

bool CaptureClipRegistry::putBack (const juce::String& trackKey, std::shared_ptr<AudioClip> clip, size_t position)
{
    const auto it = trackClips.find (trackKey);
    // The null test must come first, because indexOf's argument dereferences the clip. Unlike
    // addClip, a missing track is not created here.
    if (clip == nullptr || it == trackClips.end() || indexOf (trackKey, clip->fileName) >= 0)
        return false;
    auto& clips = it->second;
    // The position is capped at the list's size: 5 in a list of two inserts at 2, the end.
    clips.insert (clips.begin() + (long) std::min (position, clips.size()), std::move (clip));
    return true;
}

void CaptureClipRegistry::removeClip (const juce::String& trackKey, const juce::String& fileName)
{
    const auto it = trackClips.find (trackKey);
    if (it == trackClips.end())
        return;
    auto& clips = it->second;
    // The remaining clips keep their order, and the track stays even when its list becomes empty,
    // so putBack can still find it.
    clips.erase (std::remove_if (clips.begin(), clips.end(), [&] (const auto& c) { return c->fileName == fileName; }),
                 clips.end());
}
