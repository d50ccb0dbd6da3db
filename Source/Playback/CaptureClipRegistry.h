#pragma once

#include "Playback/AudioClip.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

/** The tracks of a capture-mode state and their captured clips: one clip per file name and track, in the
    order they were added, and only plain file names (a clip file lives directly in the capture folder).
    Message thread only. */
class CaptureClipRegistry
{
public:
    using TrackClips = std::map<juce::String, std::vector<std::shared_ptr<AudioClip>>>;

    /** True for a name that can only name a file directly inside a folder (paths::isPlainFileName). */
    static bool isPlainFileName (const juce::String& fileName);
    /** The file of that name directly inside the folder, or an empty juce::File for a name that is not plain. */
    static juce::File fileInFolder (const juce::File& folder, const juce::String& fileName);

    /** Makes an empty clip list for a new, non-empty key; false when the key is empty or known. */
    bool addTrack (const juce::String& trackKey);
    /** Appends the clip to the track's list (made when missing); null when the name is refused (logged) or
        the track has a clip of that name already. */
    std::shared_ptr<AudioClip> addClip (const juce::String& trackKey, const juce::String& fileName,
                                        double startSeconds, double lengthSeconds);
    std::shared_ptr<AudioClip> find (const juce::String& trackKey, const juce::String& fileName) const;
    /** "track key|file name" for each clip of the track, in list order. */
    std::vector<juce::String> listClipKeys (const juce::String& trackKey) const;
    std::vector<juce::String> listTrackKeys() const;

    /** Position of the clip of that name in the track's list, -1 when there is none. */
    int indexOf (const juce::String& trackKey, const juce::String& fileName) const;
    /** Puts a clip that was removed back at a position of its track's list (at its end when the list is shorter);
        false when the track is gone or holds a clip of that name. */
    bool putBack (const juce::String& trackKey, std::shared_ptr<AudioClip> clip, size_t position);

    void removeTrack (const juce::String& trackKey) { trackClips.erase (trackKey); }
    void removeClip (const juce::String& trackKey, const juce::String& fileName);
    void clear() { trackClips.clear(); }

    const TrackClips& getTrackClips() const noexcept { return trackClips; }

private:
    TrackClips trackClips;
};
