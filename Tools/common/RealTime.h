#pragma once

#include <algorithm>

#include <pthread.h>
#include <sched.h>

namespace toolload
{
/** Real-time scheduling for the calling thread, as a host gives its audio threads; false where the system does not
    allow it (the thread runs on at normal priority). */
inline bool askForRealTime()
{
    sched_param param {};
    param.sched_priority = std::min (sched_get_priority_max (SCHED_FIFO), sched_get_priority_min (SCHED_FIFO) + 40);
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}
} // namespace toolload
