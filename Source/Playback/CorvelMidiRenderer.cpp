/*
 * Keeps a MidiTrack in the player for the model's layers that pass the track filter, and renders
 * both that MIDI and the track's own audio mix. Model callbacks filter by track key, then add,
 * rebuild or remove the layer's track, or store a setting that the render methods read from
 * atomics at the next block. drumLayers remembers which kind of synth was made for each layer, so
 * a rebuild can tell new notes from a change of instrument. Take cover spans all takes of a track,
 * so adding, removing, rebuilding or hiding one computes it again for the whole track.
 */
#include "Playback/CorvelMidiRenderer.h"

#include "Core/Identifiers.h"
#include "Model/TakeCover.h"
#include "Playback/SynthFactory.h"

namespace
{
    // Clip-relative note times plus this give host time: the layer's start in host time minus its start
    // within its source.
    double timeOffsetOf (const AAudioToPitch::OutputResults& results)
    {
        return results.playbackOffset();
    }

    // Joins the two names into the key used by both the player and drumLayers: "Bass" and "Take 1"
    // give "Bass|Take 1". PitchModel::SplitTrackKey takes it apart again.
    juce::String layerKeyOf (const juce::String& trackKey, const juce::String& layerName)
    {
        return trackKey + "|" + layerName;
    }
}

// Makes no tracks itself: a layer already in the model gets one only through addLayerTrack.
CorvelMidiRenderer::CorvelMidiRenderer (PitchModel& model, SynthFactory* synthFactory, TrackFilter filter)
    : pitchModel (model),
      trackFilter (std::move (filter)),
      player (std::make_unique<CorvelMultiMidiTrackPlayer> (synthFactory, juce::ValueTree (IDs::MultiMidiTrackPlayer)))
{
    // Registered once the player exists, because the callbacks use it.
    pitchModel.addListener (this);
}

CorvelMidiRenderer::~CorvelMidiRenderer()
{
    // Unregistered first, so that no model callback reaches the player while its tracks are
    // cleared.
    pitchModel.removeListener (this);
    player->clearTracks();
}

// Without a filter nothing is accepted, so the callbacks that ask here do nothing.
bool CorvelMidiRenderer::accepts (const juce::String& trackKey) const
{
    return trackFilter != nullptr && trackFilter (trackKey);
}

bool CorvelMidiRenderer::isLayerDrum (const juce::String& layerKey) const
{
    // find, not operator[], so that asking about an unknown layer adds no entry; it reads as not
    // drums.
    auto it = drumLayers.find (layerKey);
    return it != drumLayers.end() && it->second;
}

//==============================================================================
void CorvelMidiRenderer::refreshTrackSettings (const juce::String& trackKey)
{
    // A track the model does not know leaves the current settings as they were.
    const int index = pitchModel.IndexOfGroup (trackKey);
    if (index < 0)
        return;

    playAudio.store (pitchModel.GetGroupBool (index, IDs::PlayAudio));
    audioVolume.store (pitchModel.GetGroupFloat (index, IDs::AudioPlayVol));
    audioPan.setPan (pitchModel.GetGroupFloat (index, IDs::AudioPlayPan));
    playMidi.store (pitchModel.GetGroupBool (index, IDs::PlayMidi));
    // MIDI gain and pan live in the player's tracks, not in a member here, so they go through the
    // change handlers, which ask the filter again.
    midiVolumeChanged (trackKey, pitchModel.GetGroupFloat (index, IDs::MidiVol));
    midiPanChanged (trackKey, pitchModel.GetGroupFloat (index, IDs::MidiPan));
    refreshTakeCover (trackKey);
}

// Called before the track is added to the player, so the player gets it with its parts already
// requested. The flag stored here is what rebuildLayerTrack compares later.
void CorvelMidiRenderer::createTrackSynth (const juce::String& layerKey, MidiTrack& freshTrack, bool isDrum)
{
    // Made on the thread for stopped work: a sampler and its buffers are allocations that wait for the kernel's
    // memory map, which the host's thread must not.
    auto* factory = player->getSynthFactory();
    freshTrack.makePartsAhead (factory != nullptr ? factory->synthMaker (isDrum ? "drums" : "piano") : nullptr);
    drumLayers[layerKey] = isDrum;
}

// Does nothing for a layer that has a track. A layer without results still gets one, without
// notes, and its drum flag then comes from the group.
void CorvelMidiRenderer::addLayerTrack (const juce::String& layerKey)
{
    if (player->getTrack (layerKey) != nullptr)
        return;

    auto track = std::make_shared<MidiTrack>();
    auto results = pitchModel.GetLayerResults (layerKey);
    if (results != nullptr && results->notes != nullptr)
        track->assignNotes (results->notes, timeOffsetOf (*results), track->getCurrentSeconds());

    juce::String trackKey, layerName;
    PitchModel::SplitTrackKey (layerKey, trackKey, layerName);
    const bool isDrum = results != nullptr ? results->isDrums
                                           : pitchModel.IsDrumGroup (pitchModel.IndexOfGroup (trackKey));
    createTrackSynth (layerKey, *track, isDrum);

    // The track has to be in the player before the settings are refreshed, since the gain and pan
    // handlers only reach tracks found there.
    player->addTrack (layerKey, track);
    player->setTrackActive (layerKey, true);
    refreshTrackSettings (trackKey);
    refreshTakeCover (trackKey);
}

// The key is passed on as the leaving one, so the removed take stops covering older takes even if
// the model still lists it.
void CorvelMidiRenderer::removeLayerTrack (const juce::String& layerKey)
{
    player->removeTrack (layerKey);
    drumLayers.erase (layerKey);
    juce::String trackKey, layerName;
    PitchModel::SplitTrackKey (layerKey, trackKey, layerName);
    refreshTakeCover (trackKey, layerKey);
}

void CorvelMidiRenderer::refreshTakeCover (const juce::String& trackKey, const juce::String& leavingKey)
{
    // Every take of the track covers the older ones, though another renderer may play it (ARA), but one whose
    // layer is being removed and one whose MIDI is hidden: that one plays nothing.
    auto hidden = pitchModel.GetClipsWithHiddenMidi (trackKey);
    if (leavingKey.isNotEmpty())
        hidden.push_back (leavingKey);
    for (auto& take : takecover::ofTrack (pitchModel, trackKey, hidden))
        if (auto track = player->getTrack (take.clipKey))
            track->setTakeCover (std::move (take.onTop), take.results->regionStart);
    for (const auto& clipKey : hidden)
        if (auto track = player->getTrack (clipKey))
            track->setTakeCover ({}, 0.0);
}

// Brings a layer's track up to date with the model. The same kind of instrument only gets new
// notes; another kind needs a new track, because the synth is made with the track. Does nothing
// when the layer has no track or no results.
void CorvelMidiRenderer::rebuildLayerTrack (const juce::String& layerKey)
{
    auto track = player->getTrack (layerKey);
    auto results = pitchModel.GetLayerResults (layerKey);
    if (track == nullptr || results == nullptr)
        return;

    const auto drum = drumLayers.find (layerKey);
    // A layer without an entry counts as changed. Example: a stored false and results with isDrums
    // true replace the piano track by a drum track.
    if (drum == drumLayers.end() || drum->second != results->isDrums)
    {
        // Read before the old track leaves the player, so its replacement goes on with the same
        // gain, pan, activity and position.
        const bool wasActive = player->isTrackActive (layerKey);
        const float oldGain = track->getGain();
        const float oldPan = track->getPan();
        const double now = track->getCurrentSeconds();
        player->removeTrack (layerKey);

        auto fresh = std::make_shared<MidiTrack>();
        fresh->setGain (oldGain);
        fresh->setPan (oldPan);
        createTrackSynth (layerKey, *fresh, results->isDrums);
        fresh->assignNotes (results->notes, timeOffsetOf (*results), now);
        player->addTrack (layerKey, fresh);
        if (wasActive)
            player->setTrackActive (layerKey, true);
    }
    else
    {
        // The track and its synth stay; only the notes and their offset are replaced, at the
        // position already reached.
        track->assignNotes (results->notes, timeOffsetOf (*results), track->getCurrentSeconds());
    }
    // The take's window may have moved: every take's cover follows. (An old track is released here, on the
    // message thread.)
    juce::String trackKey, layerName;
    PitchModel::SplitTrackKey (layerKey, trackKey, layerName);
    refreshTakeCover (trackKey);
}

void CorvelMidiRenderer::renameLayerTrack (juce::String oldKey, juce::String newKey)
{
    if (oldKey == newKey)
        return;
    player->renameTrack (oldKey, newKey);
    // The drum flag moves with the key. Left behind, it would make the next rebuild replace the
    // track for no reason.
    auto it = drumLayers.find (oldKey);
    if (it != drumLayers.end())
    {
        const bool flag = it->second;
        drumLayers.erase (it);
        drumLayers[newKey] = flag;
    }
}

void CorvelMidiRenderer::rebuildLayerTrackIfAccepted (const juce::String& trackKey, const juce::String& layerName)
{
    if (accepts (trackKey))
        rebuildLayerTrack (layerKeyOf (trackKey, layerName));
}

//==============================================================================
void CorvelMidiRenderer::renderAudioMix (const juce::AudioSourceChannelInfo& info, bool playing) noexcept
{
    // Loaded once, so the test for silence and the gain below use the same value even if it
    // changes meanwhile.
    const float volume = audioVolume.load();
    if (! playing || ! playAudio.load() || volume == 0.0f)
    {
        info.clearActiveBufferRegion();
        return;
    }

    auto& buffer = *info.buffer;
    const int channels = buffer.getNumChannels();
    // Only the first two channels are scaled: at volume 0.5 a four-channel buffer has channels 0
    // and 1 halved and 2 and 3 unchanged. Volume 1 skips the work.
    if (volume != 1.0f)
        for (int c = 0; c < juce::jmin (channels, 2); ++c)
            buffer.applyGain (c, info.startSample, info.numSamples, volume);

    // Panning needs a left and a right channel, so mono passes through unpanned.
    if (channels >= 2 && audioPan.pan.load() != 0.0f)
        audioPan.process (buffer.getWritePointer (0, info.startSample), buffer.getWritePointer (1, info.startSample),
                          info.numSamples);
}

// With MIDI off the buffer is left untouched, not cleared. Otherwise the position is set first, so
// the block is rendered from `seconds` on.
void CorvelMidiRenderer::renderMidi (juce::AudioBuffer<float>& buffer, double seconds) noexcept
{
    if (! playMidi.load())
        return;
    player->setPosition (seconds);
    player->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));
}

//==============================================================================
void CorvelMidiRenderer::groupRemoved (const juce::String& track)
{
    if (! accepts (track))
        return;
    player->removeTracksWithPrefix (track);
    // The separator keeps other tracks' flags: removing "Bass" matches "Bass|Take 1" but not "Bass
    // 2|Take 1".
    const auto prefix = track + "|";
    for (auto it = drumLayers.begin(); it != drumLayers.end();)
        it = it->first.startsWith (prefix) ? drumLayers.erase (it) : std::next (it);
}

void CorvelMidiRenderer::layerAdded (const juce::String& track, const juce::String& clip, double, double)
{
    if (accepts (track))
        addLayerTrack (layerKeyOf (track, clip));
}

void CorvelMidiRenderer::layerRemoved (const juce::String& track, const juce::String& clip)
{
    if (accepts (track))
        removeLayerTrack (layerKeyOf (track, clip));
}

// The times passed in are not used: the rebuild reads the layer's results again and takes the new
// offset from them.
void CorvelMidiRenderer::layerMoved (const juce::String& track, const juce::String& clip, double, double, double)
{
    if (accepts (track))
        rebuildLayerTrack (layerKeyOf (track, clip));
}

// Needs no filter, because a layer without a track in this player ends the rebuild at once.
void CorvelMidiRenderer::layerChanged (const juce::String& layerKey, bool, bool)
{
    rebuildLayerTrack (layerKey);
}

// The key is already the joined one here, unlike the clip name that layerAdded and layerMoved get.
void CorvelMidiRenderer::noteStartChanged (const juce::String& track, const juce::String& layerKey)
{
    if (accepts (track))
        rebuildLayerTrack (layerKey);
}

// Notes and synths stay; only the cover changes, as a hidden take no longer covers older ones.
void CorvelMidiRenderer::midiHidingChanged (const juce::String& track)
{
    if (accepts (track))
        refreshTakeCover (track);
}

void CorvelMidiRenderer::playAudioChanged (const juce::String& track, bool value)
{
    if (accepts (track))
        playAudio.store (value);
}

void CorvelMidiRenderer::playMidiChanged (const juce::String& track, bool value)
{
    if (accepts (track) && playMidi.load() != value)
        playMidi.store (value);
}

// Sets the gain of every track in the player, whichever layer it belongs to. The value is not kept
// here: a track added later gets it from refreshTrackSettings, a replaced one from its
// predecessor.
void CorvelMidiRenderer::midiVolumeChanged (const juce::String& track, float value)
{
    if (! accepts (track))
        return;
    for (auto& [key, t] : player->getTracks())
        t->setGain (value);
}

void CorvelMidiRenderer::midiPanChanged (const juce::String& track, float value)
{
    if (! accepts (track))
        return;
    for (auto& [key, t] : player->getTracks())
        t->setPan (value);
}

void CorvelMidiRenderer::audioVolumeChanged (const juce::String& track, float value)
{
    if (accepts (track))
        audioVolume.store (value);
}

// Takes effect at the next renderAudioMix, which skips the pan step while the pan is 0.
void CorvelMidiRenderer::audioPanChanged (const juce::String& track, float value)
{
    if (accepts (track))
        audioPan.setPan (value);
}
