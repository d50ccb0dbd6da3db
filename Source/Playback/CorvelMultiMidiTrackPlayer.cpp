/*
 * Keeps layer tracks in a map by key and mixes the playing ones into the output from a separate
 * active list. On the message thread a track is added, then activated, which seeks it to the
 * player's position before the list takes it. Each block, setPosition stores the block's start and
 * flags a large jump, then getNextAudioBlock re-seeks where needed, renders the active list and
 * moves the position on. The two threads share that list under a spin flag, and the position,
 * sample rate and pending seek as atomics.
 */
#include "Playback/CorvelMultiMidiTrackPlayer.h"

#include "Core/SpinFlag.h"
#include "Playback/BvSynth.h"

#include <algorithm>
#include <cmath>

CorvelMultiMidiTrackPlayer::CorvelMultiMidiTrackPlayer (SynthFactory* factory, juce::ValueTree tree)
    : synthFactory (factory), state (std::move (tree))
{
    state.addListener (this);
}

CorvelMultiMidiTrackPlayer::~CorvelMultiMidiTrackPlayer()
{
    state.removeListener (this);
}

// Gives 0 while the rate is still unset, so a track activated before prepareToPlay seeks to the
// start instead of dividing by zero.
double CorvelMultiMidiTrackPlayer::seconds (int64_t samples) const noexcept
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? static_cast<double> (samples) / rate : 0.0;
}

//==============================================================================
void CorvelMultiMidiTrackPlayer::prepareToPlay (int samplesPerBlockExpected, double rate)
{
    blockSize = samplesPerBlockExpected;
    sampleRate.store (rate);
    // Goes through the map rather than the active list, so an inactive track is prepared too and
    // can be activated later without another call.
    for (auto& [key, track] : tracks)
        track->prepareToPlay (blockSize, rate);
}

void CorvelMultiMidiTrackPlayer::releaseResources()
{
    for (auto& [key, track] : tracks)
        if (auto* synth = track->getSynth())
            synth->releaseResources();
}

void CorvelMultiMidiTrackPlayer::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int64_t start = position.load();

    if (spinflag::tryAcquire (spin))
    {
        // Taken only once the list is held, so a seek that meets a busy list stays pending for the
        // next block.
        const bool seekNow = seekPending.exchange (false);
        for (auto& track : active)
        {
            if (seekNow)
                track->stopAllVoices();

            // A track that fell behind (list busy, no notes yet, activated before the rate was known) starts
            // again from the player's position without replaying what it missed.
            const auto behind = track->getPosition() - start;
            if (seekNow || behind > seekThresholdSamples || behind < -seekThresholdSamples)
                track->resyncAt (start);

            track->renderBlock (info, gain, speed);
        }
        spinflag::release (spin);
    }

    // Advances even when the list was busy. With 512-sample blocks, a track that missed one is 512
    // behind at the next, beyond the threshold of 20, and is resynced.
    position.store (start + info.numSamples);
}

void CorvelMultiMidiTrackPlayer::setPosition (double timeSeconds) noexcept
{
    const double samples = timeSeconds * sampleRate.load();
    // A time that is infinite or not a number becomes sample 0, since converting such a value to
    // an integer is undefined.
    const auto target = std::isfinite (samples) ? static_cast<int64_t> (samples) : int64_t { 0 };
    // The stored position is already the end of the last block, so continuous playback gives a
    // distance near 0. At 48000 Hz, a host time 0.001 s further on is 48 samples away and counts
    // as a seek.
    const auto distance = target - position.load();
    // The walk over the active list happens in the block, under the list's lock.
    if (distance > seekThresholdSamples || distance < -seekThresholdSamples)
        seekPending.store (true);
    position.store (target);
}

//==============================================================================
void CorvelMultiMidiTrackPlayer::addTrack (const juce::String& key, std::shared_ptr<MidiTrack> track)
{
    if (track == nullptr)
        return;

    // A replaced track must not keep playing out of reach in the active list.
    setTrackActive (key, false);
    // A rate of 0 means the player is not prepared yet; prepareToPlay then reaches the track
    // through the map.
    const double rate = sampleRate.load();
    if (rate != 0.0)
        track->prepareToPlay (blockSize, rate);
    tracks[key] = std::move (track);
}

std::shared_ptr<MidiTrack> CorvelMultiMidiTrackPlayer::getTrack (const juce::String& key) const
{
    auto it = tracks.find (key);
    return it == tracks.end() ? nullptr : it->second;
}

bool CorvelMultiMidiTrackPlayer::isTrackActive (const juce::String& key) const
{
    // Only the message thread changes `active`, so reading it here needs no lock.
    auto it = tracks.find (key);
    return it != tracks.end() && std::find (active.begin(), active.end(), it->second) != active.end();
}

// Does nothing for an unknown key or when the state already matches, so a track never enters the
// active list twice. The local shared pointer outlives the list lock, so erasing the entry cannot
// destroy the track while the lock is held.
void CorvelMultiMidiTrackPlayer::setTrackActive (const juce::String& key, bool makeActive)
{
    auto track = getTrack (key);
    if (track == nullptr || isTrackActive (key) == makeActive)
        return;

    if (makeActive)
    {
        // Seek and state come before the lock, so the track is positioned and playing by the time
        // the audio thread can find it in the list.
        track->seek (seconds (position.load()));
        track->setState (MidiTrack::playing);
        const ScopedActiveListChange change (*this);
        active.push_back (track);
    }
    else
    {
        track->setState (MidiTrack::stopped);
        const ScopedActiveListChange change (*this);
        active.erase (std::remove (active.begin(), active.end(), track), active.end());
    }
}

void CorvelMultiMidiTrackPlayer::removeTrack (const juce::String& key)
{
    auto it = tracks.find (key);
    if (it == tracks.end())
        return;
    // Must precede the erase, because deactivation finds the track through the map.
    setTrackActive (key, false);
    tracks.erase (key);
}

void CorvelMultiMidiTrackPlayer::removeTracksWithPrefix (const juce::String& trackKey)
{
    const auto prefix = trackKey + "|";
    for (auto it = tracks.begin(); it != tracks.end();)
    {
        if (it->first.startsWith (prefix))
        {
            setTrackActive (it->first, false);
            it = tracks.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void CorvelMultiMidiTrackPlayer::renameTrack (const juce::String& oldKey, const juce::String& newKey)
{
    if (oldKey == newKey)
        return;
    auto it = tracks.find (oldKey);
    if (it == tracks.end())
        return;
    // Holds the track while it has no map entry. The active list goes by pointer, not key, so a
    // playing track plays on through the rename.
    auto track = it->second;
    tracks.erase (it);
    // A track already under the new key would otherwise be dropped from the map while still active.
    setTrackActive (newKey, false);
    tracks[newKey] = std::move (track);
}

void CorvelMultiMidiTrackPlayer::clearTracks()
{
    // Declared outside the locked scope, so the tracks are released after the spin flag is free
    // and the audio thread is not kept out meanwhile.
    std::vector<std::shared_ptr<MidiTrack>> released;
    {
        const ScopedActiveListChange change (*this);
        released.swap (active);
    }
    tracks.clear();
}

//==============================================================================
CorvelMultiMidiTrackPlayer::ScopedActiveListChange::ScopedActiveListChange (CorvelMultiMidiTrackPlayer& owner) noexcept
    : player (owner)
{
    spinflag::acquire (player.spin);
}

CorvelMultiMidiTrackPlayer::ScopedActiveListChange::~ScopedActiveListChange()
{
    spinflag::release (player.spin);
}
