/*
 * Hands out one shared look and feel, made on first demand and again after the last keeper let it
 * go. Lookup and creation run under a spin lock. The shared pointer's deleter, releaseLookAndFeel,
 * uninstalls the object before freeing it.
 */
#include "UI/DefaultLookAndFeel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
std::atomic<bool> holderBusy { false };
std::weak_ptr<CorvelLookAndFeel> holderWeak;

constexpr int spinsBeforeYield = 20;

struct HolderLock
{
    HolderLock()
    {
        for (int tries = 0;; ++tries)
        {
            // Set anew in each round, because a failed exchange overwrites expected with the value
            // it found.
            bool expected = false;
            if (holderBusy.compare_exchange_weak (expected, true, std::memory_order_acquire))
                return;
            if (tries >= spinsBeforeYield)
                std::this_thread::sleep_for (std::chrono::milliseconds (0));
        }
    }
    ~HolderLock() { holderBusy.store (false, std::memory_order_release); }
};

// Resets the default only while it is still laf, so that one installed since then stays.
void releaseLookAndFeel (CorvelLookAndFeel* laf)
{
    // Components still pointing at it fall back to JUCE's own default.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && &juce::LookAndFeel::getDefaultLookAndFeel() == laf)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    delete laf;
}
} // namespace

std::shared_ptr<CorvelLookAndFeel> DefaultLookAndFeel::getShared()
{
    HolderLock lock;

    if (auto existing = holderWeak.lock())
        return existing;

    std::shared_ptr<CorvelLookAndFeel> created (new CorvelLookAndFeel(), releaseLookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel (created.get());
    holderWeak = created;
    return created;
}
