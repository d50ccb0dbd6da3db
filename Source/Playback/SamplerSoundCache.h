#pragma once

#include "Playback/HvrxSamplerSound.h"
#include "Playback/SamplerZones.h"

/** The decoded sound of a zone, shared by every synthesiser of the loaded library; decoded on first request
    under the cache's lock (which serialises all lookups, decodes and purges). Returns null when the zone's
    recording cannot be read; a failure is not cached, so a later call tries again. Any thread. */
HvrxSamplerSound::Ptr loadSamplerSound (const SamplerZone& zone, juce::AudioFormatManager& formatManager);

/** Drops every cached sound that nothing but the cache still holds; they are freed on the thread for stopped work.
    Never waits: while a load holds the cache it drops nothing, and a later purge does. */
void purgeSamplerSoundCache();

/** Marks a load of sounds on a thread of its own while alive: the process's exit waits for such a load before
    what it uses goes. A scope made once that wait has begun is not admitted: its load must decode nothing. Any
    thread. */
class SamplerSoundLoadScope final
{
public:
    SamplerSoundLoadScope();
    ~SamplerSoundLoadScope();

    /** False when the process's exit had begun waiting for the loads before this scope was made. */
    bool isAdmitted() const noexcept { return admitted; }

    SamplerSoundLoadScope (const SamplerSoundLoadScope&) = delete;
    SamplerSoundLoadScope& operator= (const SamplerSoundLoadScope&) = delete;

private:
    bool admitted = false;
};
