#pragma once

#include <algorithm>
#include <vector>

namespace compat
{
/** A listener list that calls its listeners in the order they were added (JUCE 7.0.5's ListenerList
    iterates backwards). A listener removed during a call is not called afterwards; a listener added
    during a call is first called by the next call. Adding a listener twice keeps one entry.
    Not thread-safe: use it on one thread (the message thread). */
template <class ListenerClass>
class OrderedListenerList
{
public:
    void add (ListenerClass* listener)
    {
        if (listener != nullptr && ! contains (listener))
            listeners.push_back (listener);
    }

    void remove (ListenerClass* listener)
    {
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

    bool contains (ListenerClass* listener) const
    {
        return std::find (listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    int size() const noexcept { return (int) listeners.size(); }
    bool isEmpty() const noexcept { return listeners.empty(); }
    void clear() { listeners.clear(); }

    /** Calls fn (listener&) on every listener, oldest first. */
    template <typename Callback>
    void call (Callback&& fn)
    {
        const auto snapshot = listeners;

        for (auto* l : snapshot)
            if (contains (l))
                fn (*l);
    }

private:
    std::vector<ListenerClass*> listeners;
};
} // namespace compat
