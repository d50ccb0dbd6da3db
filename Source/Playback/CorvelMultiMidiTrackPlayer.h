#pragma once

#include "Playback/MidiTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class SynthFactory;

/**
    The layer tracks of one MIDI renderer, by layer key (track key, "|", layer name). The playing ones sit in
    an active list that the audio thread mixes into the output block.

    Message thread: everything but the block methods. Changes to the active list wait for `spin`; tracks are
    released only here. Audio thread: setPosition and getNextAudioBlock. The block tries `spin` once and
    renders the active tracks while holding it, so the list is never copied, resized or freed there; when the
    list is busy no track plays that block and the tracks are re-positioned at the next one.
*/
class CorvelMultiMidiTrackPlayer final : public juce::AudioSource,
                                         public juce::ValueTree::Listener
{
public:
    /** `state` is a tree of type MultiMidiTrackPlayer; the player listens to it. */
    CorvelMultiMidiTrackPlayer (SynthFactory* synthFactory, juce::ValueTree state);
    ~CorvelMultiMidiTrackPlayer() override;

    void prepareToPlay (int samplesPerBlockExpected, double rate) override;
    void releaseResources() override;
    /** Audio thread: adds every active track into info's region; the position advances by the region. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    /** Stores the track under the key, prepared when the player is; it is not activated. A track already
        under the key is deactivated first. */
    void addTrack (const juce::String& key, std::shared_ptr<MidiTrack> track);
    /** Activation positions the track at the player's position and starts it; deactivation silences it. */
    void setTrackActive (const juce::String& key, bool active);
    bool isTrackActive (const juce::String& key) const;
    void removeTrack (const juce::String& key);
    /** Removes every track whose key starts with trackKey followed by "|". */
    void removeTracksWithPrefix (const juce::String& trackKey);
    void renameTrack (const juce::String& oldKey, const juce::String& newKey);
    void clearTracks();

    /** The track under the key, or null. */
    std::shared_ptr<MidiTrack> getTrack (const juce::String& key) const;
    const std::map<juce::String, std::shared_ptr<MidiTrack>>& getTracks() const noexcept { return tracks; }

    /** Audio thread, once per block before getNextAudioBlock: the block's start on the host timeline. A jump
        of more than `seekThresholdSamples` silences and re-seeks every active track. */
    void setPosition (double seconds) noexcept;
    int64_t getPosition() const noexcept { return position.load(); }

    SynthFactory* getSynthFactory() const noexcept { return synthFactory; }

    static constexpr int64_t seekThresholdSamples = 20;

    /** Message thread: holds the active list for a change, as every change here does; the audio thread then
        plays no track for its block. Not re-entrant. */
    class ScopedActiveListChange
    {
    public:
        explicit ScopedActiveListChange (CorvelMultiMidiTrackPlayer& owner) noexcept;
        ~ScopedActiveListChange();

    private:
        CorvelMultiMidiTrackPlayer& player;
        JUCE_DECLARE_NON_COPYABLE (ScopedActiveListChange)
    };

private:
    // Guards `active`: the message thread waits for it, the audio thread tries it once per block.
    std::atomic<int> spin { 0 };

    double seconds (int64_t samples) const noexcept;

    SynthFactory* synthFactory;
    juce::ValueTree state;
    std::atomic<double> sampleRate { 0.0 };
    int blockSize = 512;
    double speed = 1.0;
    float gain = 1.0f;
    std::atomic<int64_t> position { 0 };
    std::atomic<bool> seekPending { false };
    std::map<juce::String, std::shared_ptr<MidiTrack>> tracks;
    std::vector<std::shared_ptr<MidiTrack>> active;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelMultiMidiTrackPlayer)
};
