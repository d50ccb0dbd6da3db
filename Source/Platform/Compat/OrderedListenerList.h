#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace compat
{
/** A listener list that calls its listeners in the order they were added (JUCE 7.0.5's ListenerList
    iterates backwards). A listener removed during a call is not called afterwards and no other is skipped
    or called twice; a listener added during a call is first called by the next call; the list may be
    destroyed by a listener during a call. Adding a listener twice keeps one entry.
    Not thread-safe: use it on one thread (the message thread). A call allocates nothing. */
template <class ListenerClass>
class OrderedListenerList
{
public:
    OrderedListenerList() = default;
    OrderedListenerList (const OrderedListenerList&) = delete;
    OrderedListenerList& operator= (const OrderedListenerList&) = delete;

    ~OrderedListenerList()
    {
        for (auto* it : active)
            it->listDestroyed = true;
    }

    void add (ListenerClass* listener)
    {
        if (listener != nullptr && ! contains (listener))
            listeners.push_back (listener);
    }

    void remove (ListenerClass* listener)
    {
        auto pos = std::find (listeners.begin(), listeners.end(), listener);
        if (pos == listeners.end())
            return;

        const auto index = static_cast<size_t> (pos - listeners.begin());
        listeners.erase (pos);
        for (auto* it : active)
        {
            if (index < it->next)
                --it->next;
            if (index < it->end)
                --it->end;
        }
    }

    bool contains (ListenerClass* listener) const
    {
        return std::find (listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    int size() const noexcept { return static_cast<int> (listeners.size()); }
    bool isEmpty() const noexcept { return listeners.empty(); }

    void clear()
    {
        listeners.clear();
        for (auto* it : active)
            it->end = it->next = 0;
    }

    /** Calls fn (listener&) on every listener, oldest first. Capture the event's arguments by value. */
    template <typename Callback>
    void call (Callback&& fn)
    {
        Iteration it { 0, listeners.size(), false };
        active.push_back (&it);
        while (it.next < it.end)
        {
            auto* l = listeners[it.next++];
            fn (*l);
            if (it.listDestroyed)
                return; // a listener destroyed the list: touch nothing of it
        }
        active.erase (std::find (active.begin(), active.end(), &it));
    }

private:
    struct Iteration
    {
        size_t next, end;
        bool listDestroyed;
    };

    std::vector<ListenerClass*> listeners;
    std::vector<Iteration*> active;
};
} // namespace compat
