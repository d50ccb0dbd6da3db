#include "Core/CaptureModeServices.h"
#include "Model/SongModelNonAra.h"

NonAraGlobalState::NonAraGlobalState()
{
    songModel = std::make_unique<SongModelNonAra>();
}

NonAraGlobalState::~NonAraGlobalState() = default;

SongModelNonAra& NonAraGlobalState::getSongModel()
{
    return *static_cast<SongModelNonAra*> (songModel.get());
}

std::vector<juce::String> NonAraGlobalState::listClipKeys (const juce::String& track)
{
    std::vector<juce::String> keys;
    const auto it = clipLists.find (track);

    if (it != clipLists.end())
        for (const auto& clip : it->second)
            keys.push_back (track + "|" + clip.fileName);

    return keys;
}

std::optional<SongModelStreamState::Clip> NonAraGlobalState::getClip (const juce::String& track, const juce::String& fileName)
{
    const auto it = clipLists.find (track);

    if (it != clipLists.end())
        for (const auto& clip : it->second)
            if (clip.fileName == fileName)
                return clip;

    return std::nullopt;
}

void NonAraGlobalState::addTrack (const juce::String& track)
{
    if (track.isEmpty() || clipLists.find (track) != clipLists.end())
        return;

    clipLists[track];
    pitchModel.AddGroup (track, track, juce::Colour (0xff2a9df4));
}

void NonAraGlobalState::addClip (const juce::String& track, const juce::String& fileName, double start, double length)
{
    auto& clips = clipLists[track];

    for (const auto& clip : clips)
        if (clip.fileName == fileName)
            return;

    clips.push_back ({ fileName, start, start + length });
    pitchModel.AddLayerClip (track, fileName, start, start + length, 0.0, length);
}

void NonAraGlobalState::addLayerResults (const juce::String& fileName, const juce::String& track,
                                         std::shared_ptr<AAudioToPitch::OutputResults> results, int origin)
{
    pitchModel.StoreResults ({ fileName.toStdString(), track.toStdString(), 1, 0 }, std::move (results), origin);
}

std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState()
{
    return std::make_unique<NonAraGlobalState>();
}

SongModelStreamIo::Writer& SongModelStreamIo::writer()
{
    static Writer w = [] (NonAraGlobalState& state, juce::OutputStream& out, const juce::String& trackKey) {
        return writeSongModel (state, out, trackKey);
    };
    return w;
}

SongModelStreamIo::Reader& SongModelStreamIo::reader()
{
    static Reader r = [] (NonAraGlobalState& state, juce::InputStream& in, juce::String& trackKey) {
        return readSongModel (state, in, trackKey);
    };
    return r;
}
