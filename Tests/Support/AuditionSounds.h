#pragma once

#include "Support/HangBound.h"

#include "Playback/CorvelMidiAudition.h"
#include "Playback/CorvelMultiMidiTrackPlayer.h"

#include <chrono>
#include <thread>

namespace testsupport
{
/** Waits until the condition holds, bounded generously (a loaded machine); whether it holds. */
template <typename Condition>
bool waitForSounds (Condition soundsAreIn)
{
    const auto giveUp = std::chrono::steady_clock::now() + hangBound;
    while (! soundsAreIn() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return soundsAreIn();
}

/** Waits until the audition's sounds, loaded in the background after prepareToPlay, are in; false when that takes
    longer than a generous bound. */
inline bool waitForAuditionSounds (const CorvelMidiAudition& audition)
{
    return waitForSounds ([&audition] { return audition.hasSounds(); });
}

/** Waits until every track of the player has its parts (sampler and buffers), made in the background (message
    thread); false when that takes longer than a generous bound. */
inline bool waitForTrackParts (const CorvelMultiMidiTrackPlayer& player)
{
    return waitForSounds ([&player]
                          {
                              for (const auto& [key, track] : player.getTracks())
                                  if (track != nullptr && ! track->hasParts())
                                      return false;
                              return true;
                          });
}

/** Waits until every track of the player has its parts, made in the background, and their samplers their sounds (message
    thread, where tracks come and go); false when that takes longer than a generous bound. */
inline bool waitForTrackSounds (const CorvelMultiMidiTrackPlayer& player)
{
    return waitForSounds ([&player]
                          {
                              for (const auto& [key, track] : player.getTracks())
                                  if (track != nullptr
                                      && (! track->hasParts() || (track->getSynth() != nullptr && ! track->getSynth()->hasSounds())))
                                      return false;
                              return true;
                          });
}
} // namespace testsupport
