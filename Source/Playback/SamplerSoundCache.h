#pragma once

#include "Playback/HvrxSamplerSound.h"
#include "Playback/SamplerZones.h"

/** The decoded sound of a zone, shared by every synthesiser of the loaded library; decoded on first request
    under the cache's lock (which serialises all lookups, decodes and purges). Returns null when the zone's
    recording cannot be read; a failure is not cached, so a later call tries again. Any thread. */
HvrxSamplerSound::Ptr loadSamplerSound (const SamplerZone& zone, juce::AudioFormatManager& formatManager);

/** Drops every cached sound that nothing but the cache still holds. */
void purgeSamplerSoundCache();
