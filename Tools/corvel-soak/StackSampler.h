#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace soak
{
/** Where the message thread's time went in the operations that held it past `slowAfter`. For each such operation it
    keeps the scheduler's figures of the thread over the whole operation (time on a CPU, time runnable but waiting for
    one, time asleep) and, from `slowAfter` on, every `period`, a sample of the thread: its state, the system call it
    sleeps in and its stack (taken by a signal that the thread handles: a sleep it interrupts ends early, a wait for a
    lock, a join or a condition goes on; a thread starved of CPU time takes the signal late, so its stack may be from
    just after the operation). A busy machine starves the thread of CPU time (runnable, waiting); a wait in
    the plug-in leaves it asleep in a lock, a join or a file's system call. Made, and told of each operation, on the
    message thread; one per process. */
class StackSampler
{
public:
    explicit StackSampler (std::chrono::milliseconds slowAfter = std::chrono::milliseconds (100),
                           std::chrono::milliseconds period = std::chrono::milliseconds (10));
    ~StackSampler();

    /** The message thread starts, and ends, an operation. */
    void begin (const std::string& operation);
    void end();

    /** A message is posted to the message thread now (any thread): what this returns is called when the thread takes
        it. One taken `slowAfter` or more late is kept as a "message delay" with the thread's figures over its wait. */
    std::function<void()> messagePosted();

    /** From now on messages posted are no longer watched (the soak stops taking them). Message thread. */
    void stopWatchingMessages();

    /** Samples this thread of the process too, right after each sample of the message thread, under `name` (such as
        a plug-in's own message thread that the message thread waits for). Besides, it is looked at every `period`
        all along and sampled whenever it is asleep other than in a plain sleep (an idle message loop's), kept as
        "any time". Message thread; 0 stops it. */
    void alsoSample (pid_t other, const std::string& name);

    /** Where the time of the slow operations went, by operation, and their most frequent stacks. */
    void print() const;

private:
    struct Sample
    {
        std::string where; // "running", "runnable", or asleep in a system call
        std::vector<const void*> frames;
        bool ofOtherThread = false;
    };

    struct Operation
    {
        std::string name;
        bool slow = false;
        double totalMs = 0.0, cpuMs = 0.0, queuedMs = 0.0;
        std::vector<Sample> samples;
    };

    void run();
    /** Looks at the other thread every period and samples it when it is asleep in something other than a sleep. */
    void watchOther();
    Sample takeSample (pid_t thread);
    /** The message thread's sample, then the other thread's if one is named. Called without the lock. */
    std::vector<Sample> takeSamples();

    const pid_t messageThread;
    const std::chrono::milliseconds slowAfter, period;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false, inOperation = false;
    std::chrono::steady_clock::time_point startedAt {};
    unsigned long long cpuNsAtStart = 0, queuedNsAtStart = 0;
    std::uint64_t generation = 0;
    std::vector<Operation> operations;
    std::vector<Operation> lateMessages;
    // Messages posted and not yet taken, by number; while one waits past slowAfter between operations, the thread is
    // sampled into messageSamples, which the late message keeps once taken.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> pendingMessages;
    std::map<std::uint64_t, std::vector<Sample>> messageSamples;
    std::uint64_t messagesPosted = 0;
    bool watchingMessages = true;
    pid_t otherThread = 0;
    std::string otherName;
    Operation otherWatch { "any time", false, 0.0, 0.0, 0.0, {} };
    size_t otherLooks = 0;
    // One sample at a time: the signal handler fills one buffer.
    std::mutex sampling;
    std::thread thread, otherWatcher;
};
} // namespace soak
