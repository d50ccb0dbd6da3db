#include "Core/CaptureModeServices.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"

std::unique_ptr<CorvelNonAraPlaybackRenderer> CaptureModeState::makeCaptureRenderer()
{
    return nullptr;
}

SongModelStreamIo::Writer& SongModelStreamIo::writer()
{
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
