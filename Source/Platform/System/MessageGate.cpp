#include "Platform/System/MessageGate.h"

#include "Platform/System/ForkedChild.h"

#include <juce_events/juce_events.h>

#include <mutex>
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

struct Gate
{
    std::shared_mutex mutex;
    State state = State::unknown;
    const void* closer = nullptr; // the closer JUCE's shutdown will delete, until it does
    int openedIn = 0;             // the process that opened it
    const void* openAsked = nullptr; // the message manager its message thread was asked to open it for
    const void* closedFor = nullptr; // the message manager whose shutdown closed it, and the thread that ran it
    std::thread::id closedOn;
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
        g.openAsked = nullptr;
        g.closedFor = juce::MessageManager::getInstanceWithoutCreating();
        g.closedOn = std::this_thread::get_id();
    }
};

/** Opens the gate for the message manager whose thread calls it, unless it is open; whether it opened it. */
bool openHere()
{
    auto& g = gate();
    const std::unique_lock<std::shared_mutex> lock (g.mutex);
    if (g.state == State::open)
        return false;
    g.closer = new Closer();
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
        // until an editor attaches): opened on the thread the message manager runs on, once it runs the call.
        auto open = [messageManager]
        {
            auto* now = juce::MessageManager::getInstanceWithoutCreating();
            if (now != messageManager || ! now->isThisTheMessageThread() || ! openHere())
                return;
            const auto* thread = juce::Thread::getCurrentThread();
            juce::Logger::writeToLog ("The message gate opened on " + (thread != nullptr ? "\"" + thread->getThreadName() + "\""
                                                                                         : juce::String ("the host's message thread")));
        };
        {
            const std::unique_lock<std::shared_mutex> lock (g.mutex);
            if (g.state == State::open || g.openAsked == messageManager)
                return;
            if (g.state == State::closed)
            {
                // Closed by the shutdown of a message manager that is gone once this is another one, or once the
                // thread that ran the shutdown calls again (it ended there): JUCE started again in the library.
                const bool closerGone = messageManager != g.closedFor || std::this_thread::get_id() == g.closedOn;
                if (! closerGone || isForkedChild())
                    return;
                g.openAsked = messageManager;
                // Asked for while an instance is made or prepared: that instance keeps JUCE, and so this message
                // manager, alive until the post is queued; a post still queued at its shutdown is dropped unrun.
                juce::MessageManager::callAsync (std::move (open));
                return;
            }
            g.openAsked = messageManager;
        }
        callAsync (std::move (open));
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
