#include "Platform/System/MessageGate.h"

#include "Platform/System/ForkedChild.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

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

struct Closer;

struct Gate
{
    std::shared_mutex mutex;
    State state = State::unknown;
    Closer* closer = nullptr; // the marker of the life of JUCE's message manager the gate opened or asked in
    int openedIn = 0;         // the process that opened it
    // Lives of JUCE's message manager whose shutdown has begun, counted by their markers: it only grows, so a later
    // message manager, even one at the same address as a gone one, is never taken for it.
    std::uint64_t livesEnded = 0;
    bool openAsked = false; // the message thread of the life whose marker lives was asked to open it
    // Lives whose message manager has gone after their shutdown began: fewer than livesEnded while a shutdown
    // still runs, in which nothing opens the gate or asks for it.
    std::atomic<std::uint64_t> livesGone { 0 };
};

/** Never destroyed: threads may ask it while the process exits. */
Gate& gate()
{
    static auto* instance = new Gate();
    return *instance;
}

/** The marker of one life of JUCE's message manager: deleted by JUCE's shutdown, on its thread, before the message
    manager goes, which closes the gate and ends that life for it. */
struct Closer final : juce::DeletedAtShutdown
{
    ~Closer() override
    {
        auto& g = gate();
        {
            const std::unique_lock<std::shared_mutex> lock (g.mutex);
            g.state = State::closed;
            g.closer = nullptr;
            g.openAsked = false;
            ++g.livesEnded;
        }
        // The message manager drops this call, or runs it, before it goes: the shutdown has then ended.
        struct Gone
        {
            ~Gone() { ++gate().livesGone; }
        };
        juce::MessageManager::callAsync ([gone = std::make_shared<Gone>()] {});
    }
};

/** True while a shutdown that has begun has not yet ended with its message manager. */
bool shutdownRuns (const Gate& g)
{
    return g.livesGone.load() != g.livesEnded;
}

/** Makes the marker of the running life unless it has one. Under the gate's lock. */
void markThisLife (Gate& g)
{
    if (g.closer == nullptr)
        g.closer = new Closer();
}

/** Opens the gate for the message manager whose thread calls it, unless it is open or, when `askedIn` is given, the
    life it was asked in has begun its shutdown; whether it opened it. */
bool openHere (std::optional<std::uint64_t> askedIn = std::nullopt)
{
    auto& g = gate();
    const std::unique_lock<std::shared_mutex> lock (g.mutex);
    if (g.state == State::open || shutdownRuns (g) || (askedIn.has_value() && *askedIn != g.livesEnded))
        return false;
    markThisLife (g);
    g.state = State::open;
    g.openedIn = static_cast<int> (::getpid());
    return true;
}
} // namespace

void openOnMessageThread()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return;
    auto& g = gate();
    if (! messageManager->isThisTheMessageThread())
    {
        // Called on another thread (the host's, while a plug-in message thread of JUCE's own runs the message loop
        // until an editor attaches): opened on the thread the message manager runs on, once it runs the call, unless
        // the life it was asked in has begun its shutdown by then.
        // Never in a forked child, whose message manager is a copy of its parent's (see Permit).
        if (isForkedChild())
            return;
        const std::unique_lock<std::shared_mutex> lock (g.mutex);
        if (g.state == State::open || g.openAsked || shutdownRuns (g))
            return;
        // Closed by a shutdown, the gate opens for the message manager JUCE made when it started again: the caller
        // makes what posts later, which keeps that one alive.
        const auto askedIn = g.livesEnded;
        auto open = [askedIn]
        {
            if (! juce::MessageManager::existsAndIsCurrentThread() || ! openHere (askedIn))
                return;
            const auto* thread = juce::Thread::getCurrentThread();
            juce::Logger::writeToLog ("The message gate opened on " + (thread != nullptr ? "\"" + thread->getThreadName() + "\""
                                                                                         : juce::String ("the host's message thread")));
        };
        // The marker ends the ask with the life: a request its shutdown drops unrun is asked again in the next one.
        markThisLife (g);
        // A post still queued at the shutdown is dropped unrun.
        g.openAsked = juce::MessageManager::callAsync (std::move (open));
        return;
    }
    openHere();
}

bool isOpen()
{
    auto& g = gate();
    const std::shared_lock<std::shared_mutex> lock (g.mutex);
    return g.state == State::open;
}

Permit::Permit() : lock (gate().mutex)
{
    const auto& g = gate();
    // A forked child holds a copy of its parent's message manager, whose queue's lock may be held by a thread the
    // child lacks: it posts only to a message manager it opened the gate for itself.
    const bool ownMessageManager = ! isForkedChild() || (g.state == State::open && g.openedIn == static_cast<int> (::getpid()));
    allowed = g.state != State::closed && ownMessageManager && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

bool callAsync (std::function<void()> call)
{
    const Permit permit;
    return permit && juce::MessageManager::callAsync (std::move (call));
}
} // namespace systeminfo::messagegate
