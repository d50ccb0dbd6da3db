/*
 * Puts getpriority and setpriority of the test executable through countOrHold before handing them
 * on to the next definition. One shared Held carries the settings of the living
 * HeldPriorityChanges, the counts and the gate where threads wait; its mutex guards them, and only
 * armed is also read without it.
 */
#include "Support/HeldPriorityChanges.h"

#include "Support/Gate.h"
#include "Support/NextCall.h"

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <thread>

namespace
{
struct Held : testsupport::Gate<Held>
{
    std::atomic<bool> armed { false };
    int heldCall = 1, held = 0, ownCalls = 0, mostCalls = 0;
    unsigned generation = 0;
    std::thread::id owner;
};

/** Never destroyed: a call may come through the gate while the process exits. */
Held& state()
{
    static auto* s = new Held();
    return *s;
}

/** Counts a priority call of the calling thread, and holds it when it is due (see HeldPriorityChanges). */
void countOrHold (bool changesPriority)
{
    auto& s = state();
    if (! s.armed.load())
        return;
    // Each thread's calls since the object was made: a new generation starts the count again.
    thread_local unsigned generation = 0;
    thread_local int calls = 0;
    std::unique_lock<std::mutex> lock (s.mutex);
    // Asked again under the lock, since the destructor may have cleared armed after the first
    // look.
    if (! s.armed.load())
        return;
    if (std::this_thread::get_id() == s.owner)
    {
        s.ownCalls += changesPriority ? 1 : 0;
        return;
    }
    // The constructor raises the shared generation, so each thread resets its own count at its
    // next call.
    if (generation != s.generation)
    {
        generation = s.generation;
        calls = 0;
    }
    s.mostCalls = std::max (s.mostCalls, ++calls);
    // With heldCall 2, a thread's first call goes on (1 < 2) and its second waits; once the gate
    // is open, calls are still counted but pass.
    if (s.heldCall == testsupport::HeldPriorityChanges::countOnly || calls < s.heldCall || s.open)
        return;
    // Not lowered when the thread goes on, so waitUntilHeld() still succeeds after release().
    ++s.held;
    s.changed.notify_all();
    s.changed.wait (lock, [&s] { return s.open; });
}

CORVEL_NEXT_SLOT (getpriority)
CORVEL_NEXT_SLOT (setpriority)
} // namespace

extern "C" int getpriority (__priority_which_t which, id_t who) noexcept
{
    countOrHold (false);
    return CORVEL_NEXT (getpriority) (which, who);
}

extern "C" int setpriority (__priority_which_t which, id_t who, int priority) noexcept
{
    countOrHold (true);
    return CORVEL_NEXT (setpriority) (which, who, priority);
}

namespace testsupport
{
HeldPriorityChanges::HeldPriorityChanges (int heldCall)
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    s.armed = true;
    s.open = false;
    s.heldCall = heldCall;
    s.held = 0;
    s.ownCalls = 0;
    s.mostCalls = 0;
    ++s.generation;
    s.owner = std::this_thread::get_id();
}

HeldPriorityChanges::~HeldPriorityChanges()
{
    // A held thread waits for open alone, so clearing armed would not wake it.
    release();
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    s.armed = false;
}

bool HeldPriorityChanges::waitUntilHeld()
{
    return state().waitUntil ([] (Held& h) { return h.held > 0; });
}

void HeldPriorityChanges::release() { state().release(); }

int HeldPriorityChanges::callsOfItsOwnThread() const
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.ownCalls;
}

int HeldPriorityChanges::mostCallsOfAnotherThread() const
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.mostCalls;
}
} // namespace testsupport
