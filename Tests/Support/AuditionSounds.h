#pragma once

#include "Playback/CorvelMidiAudition.h"

#include <chrono>
#include <thread>

namespace testsupport
{
/** Waits until the audition's sounds, loaded in the background after prepareToPlay, are in; false when that takes
    longer than a generous bound. */
inline bool waitForAuditionSounds (const CorvelMidiAudition& audition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! audition.hasSounds() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return audition.hasSounds();
}
} // namespace testsupport
