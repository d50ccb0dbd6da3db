#pragma once

#include "Platform/Compat/OrderedListenerList.h"

namespace araglue
{
/** Listener list of the ARA layer: calls in the order of registration (message thread). */
template <typename ListenerType>
using ListenerList = compat::OrderedListenerList<ListenerType>;
} // namespace araglue
