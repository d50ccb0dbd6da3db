#pragma once

namespace systeminfo
{
/** The process that made an object. A child that process forks without starting a new program holds a copy of the
    object (counts, queues, waits registered for the exit) but none of the threads that work on it, so nothing in the
    child may wait for, join or release what those threads do. */
class MadeInProcess
{
public:
    MadeInProcess() noexcept;

    /** True in a forked child of the process that made this. Any thread; never waits. */
    bool isForkedCopy() const noexcept;

private:
    int pid;
};

/** True in a forked child of the process this library was loaded in. Any thread; never waits. */
bool isForkedChild() noexcept;
} // namespace systeminfo
