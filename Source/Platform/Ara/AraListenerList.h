#pragma once

#include <algorithm>
#include <vector>

namespace araglue
{
/** Listener list of the ARA layer: calls in the order of registration, a listener removed during a call is
    not called afterwards, a listener added during a call is first called by the next call. Message thread. */
template <typename ListenerType>
class ListenerList
{
public:
    void add (ListenerType* listener)
    {
        if (listener != nullptr && ! contains (listener))
            listeners.push_back (listener);
    }

    void remove (ListenerType* listener)
    {
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

    bool contains (ListenerType* listener) const
    {
        return std::find (listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    int size() const noexcept { return static_cast<int> (listeners.size()); }
    bool isEmpty() const noexcept { return listeners.empty(); }

    template <typename Callback>
    void call (Callback&& callback)
    {
        if (listeners.empty())
            return;

        const auto snapshot = listeners;

        for (auto* listener : snapshot)
            if (contains (listener))
                callback (*listener);
    }

private:
    std::vector<ListenerType*> listeners;
};

} // namespace araglue
