/*
 * Supplies the base behaviour of the capture state, which has no renderer and asks a replaceable
 * callback for running takes, and holds the process-wide function pointers for the song-model
 * stream.
 */
#include "Core/CaptureModeServices.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"

std::unique_ptr<CorvelNonAraPlaybackRenderer> CaptureModeState::makeCaptureRenderer()
{
    return nullptr;
}

void CaptureModeState::setTakesInProgressSource (std::function<TakesInProgress()> source)
{
    const std::lock_guard<std::mutex> lock (takesSourceLock);
    takesInProgress = std::move (source);
}

SongModelStreamState::TakesInProgress CaptureModeState::listTakesInProgress (const juce::String&)
{
    // Every take goes into the editing track, the one track a state holds.
    const std::lock_guard<std::mutex> lock (takesSourceLock);
    // Called under the lock, so setTakesInProgressSource returns only after a running call ends;
    // the source must not call it, as the mutex is not recursive.
    return takesInProgress != nullptr ? takesInProgress() : TakesInProgress();
}

SongModelStreamIo::Writer& SongModelStreamIo::writer()
{
    // Returned by reference, so assigning to it redirects later calls.
    static Writer w = [] (CaptureModeState& state, juce::OutputStream& out, const juce::String& trackKey) {
        return writeSongModel (state, out, trackKey);
    };
    return w;
}

SongModelStreamIo::Reader& SongModelStreamIo::reader()
{
    static Reader r = [] (CaptureModeState& state, juce::InputStream& in, juce::String& trackKey) {
        return readSongModel (state, in, trackKey);
    };
    return r;
}
