#pragma once

#include "Model/PitchModel.h"
#include "Playback/AudioPanMatrix.h"
#include "Playback/CorvelMultiMidiTrackPlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class SynthFactory;

/**
    Plays one track: the audio mix (switch, volume and balance) of the track's pass-through or region audio,
    and the notes of every layer of the track through one sampler per layer. It follows the pitch model and
    serves the track keys its filter accepts.

    Message thread: construction, destruction, the listener overrides and the layer-track operations; the
    filter is called only there. Audio thread: renderAudioMix and renderMidi, which read the settings as
    atomics and take no lock of their own.

    Every setting starts off (no audio, no notes, volume 1, centre) until refreshTrackSettings, so a renderer
    whose owner has no track yet keeps its track silent.
*/
class CorvelMidiRenderer final : public PitchModel::Listener
{
public:
    using TrackFilter = std::function<bool (const juce::String&)>;

    /** An empty filter accepts no track. */
    CorvelMidiRenderer (PitchModel& pitchModel, SynthFactory* synthFactory, TrackFilter trackFilter);
    ~CorvelMidiRenderer() override;

    /** Reads the group's switches, volumes and pans, and which of its takes play where; nothing when the model has
        no such group. */
    void refreshTrackSettings (const juce::String& trackKey);

    /** Makes, fills and starts a track for the layer unless it has one. */
    void addLayerTrack (const juce::String& layerKey);
    void removeLayerTrack (const juce::String& layerKey);
    /** Gives the layer's track the layer's current notes; a layer that switched between drums and pitched
        notes gets a fresh track and sampler with the old gain, pan and activity. */
    void rebuildLayerTrack (const juce::String& layerKey);
    void renameLayerTrack (juce::String oldKey, juce::String newKey);
    void rebuildLayerTrackIfAccepted (const juce::String& trackKey, const juce::String& layerName);
    /** Tells each layer track of the track where its take lies on top of the others (takecover::ofTrack), so it
        plays what the window shows and the export writes; a layer whose MIDI is hidden
        (PitchModel::GetClipsWithHiddenMidi) and the layer leavingKey, being removed, play and cover nothing. */
    void refreshTakeCover (const juce::String& trackKey, const juce::String& leavingKey = {});

    /** Audio thread: applies the track's audio switch, volume and balance to info's region; clears it
        while not playing or while the track's audio is off. */
    void renderAudioMix (const juce::AudioSourceChannelInfo& info, bool playing) noexcept;
    /** Audio thread: adds the notes of the block starting at `seconds` (host timeline) to the buffer. */
    void renderMidi (juce::AudioBuffer<float>& buffer, double seconds) noexcept;

    CorvelMultiMidiTrackPlayer& getPlayer() noexcept { return *player; }
    bool isLayerDrum (const juce::String& layerKey) const;
    bool hasDrumFlag (const juce::String& layerKey) const { return drumLayers.count (layerKey) != 0; }

    //==============================================================================
    void groupRemoved (const juce::String& track) override;
    void layerAdded (const juce::String& track, const juce::String& clip, double playStart, double playEnd) override;
    void layerRemoved (const juce::String& track, const juce::String& clip) override;
    void layerMoved (const juce::String& track, const juce::String& clip, double value, double playStart,
                     double playEnd) override;
    void layerChanged (const juce::String& layerKey, bool showMidi, bool showNotes) override;
    void noteStartChanged (const juce::String& track, const juce::String& layerKey) override;
    void midiHidingChanged (const juce::String& track) override;
    void playAudioChanged (const juce::String& track, bool value) override;
    void playMidiChanged (const juce::String& track, bool value) override;
    void midiVolumeChanged (const juce::String& track, float value) override;
    void midiPanChanged (const juce::String& track, float value) override;
    void audioVolumeChanged (const juce::String& track, float value) override;
    void audioPanChanged (const juce::String& track, float value) override;

    //==============================================================================
    std::atomic<bool> playMidi { false };
    std::atomic<bool> playAudio { false };
    std::atomic<float> audioVolume { 1.0f };
    AudioPanMatrix audioPan;

private:
    bool accepts (const juce::String& trackKey) const;
    /** Has a fresh track, before it joins the player, given a new "drums" or "piano" sampler, made off this thread
        (MidiTrack::makePartsAhead; a track the audio thread may render takes no other). */
    void createTrackSynth (const juce::String& layerKey, MidiTrack& freshTrack, bool isDrum);

    PitchModel& pitchModel;
    TrackFilter trackFilter;
    std::unique_ptr<CorvelMultiMidiTrackPlayer> player;
    std::map<juce::String, bool> drumLayers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelMidiRenderer)
};
