#include "Support/HeldPriorityChanges.h"

#include "Support/Gate.h"
#include "Support/NextCall.h"

#include <atomic>
#include <sys/resource.h>
#include <thread>

namespace
{
struct Held : testsupport::Gate<Held>
{
    std::atomic<bool> armed { false };
    int held = 0, ownCalls = 0;
    std::thread::id owner;
};

/** Never destroyed: a call may come through the gate while the process exits. */
Held& state()
{
    static auto* s = new Held();
    return *s;
}

CORVEL_NEXT_SLOT (setpriority)
} // namespace

extern "C" int setpriority (__priority_which_t which, id_t who, int priority) noexcept
{
    auto& s = state();
    if (s.armed.load())
    {
        std::unique_lock<std::mutex> lock (s.mutex);
        if (s.armed.load() && std::this_thread::get_id() == s.owner)
            ++s.ownCalls;
        else if (s.armed.load() && ! s.open)
        {
            ++s.held;
            s.changed.notify_all();
            s.changed.wait (lock, [&s] { return s.open; });
        }
    }
    return CORVEL_NEXT (setpriority) (which, who, priority);
}

namespace testsupport
{
HeldPriorityChanges::HeldPriorityChanges()
{
    auto& s = state();
    std::lock_guard<std::mutex> lock (s.mutex);
    s.armed = true;
    s.open = false;
    s.held = 0;
    s.ownCalls = 0;
    s.owner = std::this_thread::get_id();
}

HeldPriorityChanges::~HeldPriorityChanges()
{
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
} // namespace testsupport
