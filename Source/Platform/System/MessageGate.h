#pragma once

#include <functional>
#include <shared_mutex>

namespace systeminfo::messagegate
{
/** Lets the plug-in's own threads post to the message thread (a call, a change message) only while the message
    manager stays: JUCE's shutdown closes the gate before it destroys the message manager and its queue, and a post
    let through before that has ended before the shutdown goes on. */

/** Opens the gate for the message manager that runs now, unless it is open. On the message thread at once; on
    another thread, the message thread is asked to open it (once for each life of JUCE's message manager), as the
    thread the message manager runs on may not be the host's (JUCE's own plug-in message thread in a host without an
    editor open). Once a shutdown has closed it, it is opened again for the message manager JUCE makes when it starts
    again. Lives are told apart by the shutdowns the gate has seen begin, never by the message manager's address, which
    a later one may have again: an ask that a shutdown dropped is asked again in the next life, and an ask never opens
    the gate in a later life than its own. While a shutdown runs (until its message manager has gone), nothing opens
    the gate or asks for it. Opened on the message thread as asked from another, it logs the thread's
    name. Call it where what posts later is made (which keeps the message manager alive). Any thread but the audio
    thread. */
void openOnMessageThread();

/** True while the gate is open. Any thread. */
bool isOpen();

/** While alive and true, the message manager does not begin to go: post then, and let it go right after. False
    once the message manager's shutdown has begun or it is gone, and in a forked child that has not opened the gate
    itself. Never waits for a post; waits only while a shutdown closes the gate. Any thread but the audio thread. */
class Permit
{
public:
    Permit();
    explicit operator bool() const noexcept { return allowed; }

private:
    std::shared_lock<std::shared_mutex> lock;
    bool allowed = false;
};

/** Posts `call` to the message thread under a Permit; false when the gate refuses it or the post fails, and then
    `call` has been destroyed on the calling thread. Any thread but the audio thread. */
bool callAsync (std::function<void()> call);
} // namespace systeminfo::messagegate
