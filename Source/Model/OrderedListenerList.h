#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/**
    Message-thread listener list: listeners are called in the order they were added; one removed during a
    broadcast is not called afterwards and no other is skipped or called twice; one added during a
    broadcast is not called in that broadcast. Adding a registered listener again does nothing.
*/
template <typename ListenerType>
class OrderedListenerList
{
public:
    OrderedListenerList() = default;
    ~OrderedListenerList()
    {
        for (auto* it : active)
            it->end = it->next = 0;
    }

    void add (ListenerType* l)
    {
        if (l != nullptr && ! contains (l))
            listeners.push_back (l);
    }

    void remove (ListenerType* l)
    {
        auto pos = std::find (listeners.begin(), listeners.end(), l);
        if (pos == listeners.end())
            return;

        const auto index = static_cast<size_t> (pos - listeners.begin());
        listeners.erase (pos);
        for (auto* it : active)
        {
            if (index < it->next) --it->next;
            if (index < it->end) --it->end;
        }
    }

    bool contains (ListenerType* l) const { return std::find (listeners.begin(), listeners.end(), l) != listeners.end(); }
    size_t size() const noexcept { return listeners.size(); }
    bool isEmpty() const noexcept { return listeners.empty(); }

    /** Calls fn (listener&) on every listener; capture the event's arguments by value in fn. */
    template <typename Fn>
    void call (Fn&& fn)
    {
        Iteration it { 0, listeners.size() };
        active.push_back (&it);
        while (it.next < it.end)
        {
            auto* l = listeners[it.next++];
            fn (*l);
        }
        active.erase (std::find (active.begin(), active.end(), &it));
    }

private:
    struct Iteration
    {
        size_t next, end;
    };

    std::vector<ListenerType*> listeners;
    std::vector<Iteration*> active;
};
