#include "Core/CaptureModeServices.h"

std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState()
{
    return std::make_unique<NonAraGlobalState>();
}

SongModelStreamIo::Writer& SongModelStreamIo::writer()
{
    static Writer w = [] (NonAraGlobalState&, juce::OutputStream&, const juce::String&) { return true; };
    return w;
}

SongModelStreamIo::Reader& SongModelStreamIo::reader()
{
    static Reader r = [] (NonAraGlobalState&, juce::InputStream&, CorvelNonAraPlaybackRenderer*) { return true; };
    return r;
}
