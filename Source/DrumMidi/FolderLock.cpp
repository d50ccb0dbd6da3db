/*
 * Guards a mapping folder in two steps: a timed mutex shared by this process's locks of the same
 * name, then the inter-process lock. enter takes both within one timeout; exit gives them up in
 * reverse order and must run on the thread that entered, as a mutex is unlocked by its owner.
 */
#include "DrumMidi/FolderLock.h"

#include <map>

namespace DrumMidi
{
namespace
{
    std::shared_ptr<std::timed_mutex> processMutexFor (const juce::String& name)
    {
        static std::mutex registryMutex;
        static std::map<juce::String, std::weak_ptr<std::timed_mutex>> registry;

        // Lookup and creation share one guard, or two threads could each make a mutex for the same
        // name.
        const std::lock_guard<std::mutex> guard (registryMutex);
        auto& slot = registry[name];

        if (auto existing = slot.lock())
            return existing;

        auto created = std::make_shared<std::timed_mutex>();
        slot = created;
        return created;
    }
} // namespace

juce::String FolderLock::nameFor (const juce::File& folder)
{
    return "Halvorix.DrumMidiMappings." + juce::String::toHexString ((juce::int64) folder.getFullPathName().hashCode64());
}

FolderLock::FolderLock (const juce::File& folder)
    : name (nameFor (folder)),
      processMutex (processMutexFor (name)),
      interProcess (name)
{
}

FolderLock::~FolderLock()
{
    if (holdsProcessMutex)
        exit();
}

bool FolderLock::enter (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    if (! processMutex->try_lock_for (std::chrono::milliseconds (timeoutMs)))
        return false;

    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

    // With a 500 ms timeout and 120 ms spent on the mutex, 380 remain. The floor of 0 matters
    // because JUCE waits without limit on a negative timeout.
    if (! interProcess.enter (juce::jmax (0, timeoutMs - elapsed)))
    {
        processMutex->unlock();
        return false;
    }

    holdsProcessMutex = true;
    return true;
}

void FolderLock::exit()
{
    jassert (holdsProcessMutex);
    interProcess.exit();
    holdsProcessMutex = false;
    processMutex->unlock();
}
} // namespace DrumMidi
