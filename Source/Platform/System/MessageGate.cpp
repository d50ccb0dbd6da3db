#include "Platform/System/MessageGate.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace systeminfo::messagegate
{
namespace
{
enum class State
{
    unknown, // never opened: posts go as they did without the gate
    open,
    closed   // the shutdown has begun: no posts until it is opened again for a new message manager
};

struct Gate
{
    std::shared_mutex mutex;
    State state = State::unknown;
    const void* closer = nullptr; // the closer JUCE's shutdown will delete, until it does
};

/** Never destroyed: threads may ask it while the process exits. */
Gate& gate()
{
    static auto* instance = new Gate();
    return *instance;
}

/** Deleted by JUCE's shutdown, on its thread, before the message manager goes. */
struct Closer final : juce::DeletedAtShutdown
{
    ~Closer() override
    {
        auto& g = gate();
        const std::unique_lock<std::shared_mutex> lock (g.mutex);
        g.state = State::closed;
        g.closer = nullptr;
    }
};
} // namespace

void openOnMessageThread()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto& g = gate();
    const std::unique_lock<std::shared_mutex> lock (g.mutex);
    if (g.state == State::open)
        return;
    g.closer = new Closer();
    g.state = State::open;
}

Permit::Permit() : lock (gate().mutex)
{
    allowed = gate().state != State::closed && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

bool callAsync (std::function<void()> call)
{
    const Permit permit;
    return permit && juce::MessageManager::callAsync (std::move (call));
}
} // namespace systeminfo::messagegate
