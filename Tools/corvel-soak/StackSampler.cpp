/*
 * Finds out where a watched thread's time goes while operations or waiting messages hold it up.
 * begin(), end() and the function messagePosted() returns read the thread's scheduler figures from
 * /proc, change the shared state under `mutex` and notify `changed`. That wakes run(), which
 * samples the thread once an operation or a message has lasted slowAfter, and watchOther(), which
 * looks at a second thread at each period. Both go through takeSample(), which signals the target
 * and waits for its handler to fill one static buffer. print() turns the collected addresses into
 * names and counts equal places and stacks.
 */
#include "StackSampler.h"

#include "FrameNames.h"
#include "RealTime.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace soak
{
namespace
{
// Of a deeper stack, backtrace keeps the innermost calls. print() skips the first two entries, so
// at most 46 frames of the thread's own code remain.
constexpr int maxFrames = 48;
// The frames the signal handler took, and whether it has run since the sample was asked for.
void* sampledFrames[maxFrames];
std::atomic<int> sampledCount { 0 };
// Guards the two above: the handler stores it last with release and takeSample() loads it with
// acquire, so whoever sees true also sees the frames and their count.
std::atomic<bool> sampled { false };

// A function because SIGRTMIN is a run-time value in glibc, not a constant.
int sampleSignal() { return SIGRTMIN + 4; }

// Runs on the sampled thread itself, since tgkill aims at one thread. That is why backtrace sees
// the stack wanted, below the handler's own frame and the signal's return.
void onSampleSignal (int)
{
    // The signal may land between a failed call and the interrupted code's look at errno, so the
    // handler must leave errno as it found it.
    const int savedErrno = errno;
    sampledCount.store (::backtrace (sampledFrames, maxFrames), std::memory_order_relaxed);
    sampled.store (true, std::memory_order_release);
    errno = savedErrno;
}

// The kernel's thread id, which /proc/self/task and tgkill take; a pthread_t would fit neither.
pid_t currentThread() { return (pid_t) ::syscall (SYS_gettid); }

// Reads at most 512 bytes in one go. A file that can't be opened, such as that of a thread that
// has ended, gives an empty string, which the callers must cope with.
std::string readSmallFile (const std::string& path)
{
    std::string text;
    if (auto* f = std::fopen (path.c_str(), "r"))
    {
        char buffer[512];
        const auto n = std::fread (buffer, 1, sizeof (buffer), f);
        text.assign (buffer, n);
        std::fclose (f);
    }
    return text;
}

std::string taskFile (pid_t thread, const char* name)
{
    return "/proc/self/task/" + std::to_string (thread) + "/" + name;
}

/** The thread's nanoseconds on a CPU and runnable but waiting for one, since it started. */
void readSchedStat (pid_t thread, unsigned long long& cpuNs, unsigned long long& queuedNs)
{
    // sscanf leaves its targets alone when the text is empty, so without this a vanished thread
    // would yield whatever the caller had there.
    cpuNs = queuedNs = 0;
    std::sscanf (readSmallFile (taskFile (thread, "schedstat")).c_str(), "%llu %llu", &cpuNs, &queuedNs);
}

// Uses the SYS_ constants because call numbers differ between architectures. Null for a call not
// listed: stateOf() then prints its number.
const char* systemCallName (long number)
{
    switch (number)
    {
        case SYS_read: return "read";
        case SYS_write: return "write";
        case SYS_pread64: return "pread64";
        case SYS_pwrite64: return "pwrite64";
        case SYS_close: return "close";
        case SYS_poll: return "poll";
        case SYS_ppoll: return "ppoll";
        case SYS_epoll_wait: return "epoll_wait";
        case SYS_epoll_pwait: return "epoll_pwait";
        case SYS_nanosleep: return "nanosleep";
        case SYS_clock_nanosleep: return "clock_nanosleep";
        case SYS_futex: return "futex";
        case SYS_fsync: return "fsync";
        case SYS_fdatasync: return "fdatasync";
        case SYS_openat: return "openat";
        case SYS_unlink: return "unlink";
        case SYS_unlinkat: return "unlinkat";
        case SYS_rename: return "rename";
        case SYS_renameat2: return "renameat2";
        case SYS_ftruncate: return "ftruncate";
        case SYS_newfstatat: return "newfstatat";
        case SYS_getdents64: return "getdents64";
        case SYS_mkdir: return "mkdir";
        case SYS_mmap: return "mmap";
        case SYS_munmap: return "munmap";
        case SYS_mprotect: return "mprotect";
        case SYS_madvise: return "madvise";
        case SYS_clone: return "clone";
        case SYS_clone3: return "clone3";
        default: return nullptr;
    }
}

/** What the thread does now: "running or waiting for a CPU", or "asleep in <system call>". */
std::string stateOf (pid_t thread)
{
    const auto stat = readSmallFile (taskFile (thread, "stat"));
    // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the one
    // that ends it. In "4711 (my (x) app) S 1" it is the one after "app", and two characters on
    // stands the state, S.
    const auto close = stat.rfind (')');
    const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    if (state == 'R')
        return "running or waiting for a CPU";
    const auto call = readSmallFile (taskFile (thread, "syscall"));
    long number = -1;
    // The file starts with the call's number when the thread is blocked in one. It reads "running"
    // when the thread is on the move, which fails to parse, and starts with -1 when it is blocked
    // outside a call.
    if (std::sscanf (call.c_str(), "%ld", &number) != 1 || number < 0)
        return std::string ("asleep (") + state + ", not in a system call)";
    const auto* name = systemCallName (number);
    return std::string ("asleep in ") + (name != nullptr ? name : "system call " + std::to_string (number));
}

/** What a sleep in a futex waits for, by the functions on its stack. */
std::string futexWaitOf (const std::vector<std::string>& names)
{
    // The outer loop goes through the stack from the innermost function, so the first name that
    // matches any part decides. With pthread_cond_wait innermost the answer is "a condition", even
    // if a WaitableEvent further out made the call. Within one name the order of this table
    // decides.
    const std::pair<const char*, const char*> kinds[] = {
        { "join", "a join" },           { "mutex_lock", "a lock" },         { "lll_lock", "a lock" },
        { "rwlock", "a shared lock" },  { "shared_mutex", "a shared lock" }, { "atomic_futex", "a future" },
        { "future", "a future" },       { "cond_", "a condition" },         { "condition_variable", "a condition" },
        { "WaitableEvent", "an event" },
    };
    for (const auto& name : names)
        for (const auto& [part, kind] : kinds)
            if (name.find (part) != std::string::npos)
                return kind;
    return "something else";
}

double ms (unsigned long long ns) { return (double) ns / 1.0e6; }
} // namespace

// Takes the calling thread as the one to watch. The handler is installed before the samplers
// start, because an unhandled real-time signal ends the process.
StackSampler::StackSampler (std::chrono::milliseconds slow, std::chrono::milliseconds every)
    : messageThread (currentThread()), slowAfter (slow), period (every)
{
    // backtrace loads its unwinder on its first call: never first inside the handler.
    void* frame[1];
    ::backtrace (frame, 1);
    struct sigaction action {};
    action.sa_handler = onSampleSignal;
    // Lets an interrupted read or lock wait resume instead of failing with EINTR in code that
    // doesn't expect it. Sleeps and polls return early all the same.
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    ::sigaction (sampleSignal(), &action, nullptr);
    // The samplers run in real time where the system allows it, so that a busy machine starves them of nothing.
    thread = std::thread ([this] { toolload::askForRealTime(); run(); });
    otherWatcher = std::thread ([this] { toolload::askForRealTime(); watchOther(); });
}

StackSampler::~StackSampler()
{
    {
        // Set under the lock so that a sampler between testing its condition and going to sleep
        // can't miss the notification.
        std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    changed.notify_all();
    // May take a while: a sample under way first waits for its answer, for ten seconds or somewhat
    // more at worst.
    thread.join();
    otherWatcher.join();
}

void StackSampler::begin (const std::string& operation)
{
    // Read before taking the lock, so that the samplers aren't held up by a file read.
    unsigned long long cpu = 0, queued = 0;
    readSchedStat (messageThread, cpu, queued);
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Only the name is known yet. run() adds samples while the operation lasts, and end()
        // fills in the figures.
        operations.push_back ({ operation, false, 0.0, 0.0, 0.0, {} });
        cpuNsAtStart = cpu;
        queuedNsAtStart = queued;
        inOperation = true;
        // Tells run() that the operation it was sampling is over, even if the next one has begun
        // by the time it looks; inOperation alone would read true again.
        ++generation;
        // Taken last, so that neither the file read nor a wait for the lock counts as part of the
        // operation.
        startedAt = std::chrono::steady_clock::now();
    }
    changed.notify_all();
}

// Needs a begin() before it: it completes the newest entry of `operations`.
void StackSampler::end()
{
    // The clock comes first, so that reading the scheduler's file isn't charged to the operation.
    const auto endedAt = std::chrono::steady_clock::now();
    unsigned long long cpu = 0, queued = 0;
    readSchedStat (messageThread, cpu, queued);
    {
        std::lock_guard<std::mutex> lock (mutex);
        inOperation = false;
        ++generation;
        auto& o = operations.back();
        o.totalMs = std::chrono::duration<double, std::milli> (endedAt - startedAt).count();
        // The limit itself counts as slow: at 100 ms, an operation of 100.0 ms is slow and one of
        // 99.9 ms isn't.
        o.slow = o.totalMs >= (double) slowAfter.count();
        // The kernel's counters run from the thread's start, so the operation's share is the
        // difference from the values begin() stored.
        o.cpuMs = ms (cpu - cpuNsAtStart);
        o.queuedMs = ms (queued - queuedNsAtStart);
    }
    changed.notify_all();
}

// The figures are those of the message thread, whichever thread posts. The returned function holds
// `this`, so the sampler must outlive it.
std::function<void()> StackSampler::messagePosted()
{
    unsigned long long cpuAtPost = 0, queuedAtPost = 0;
    readSchedStat (messageThread, cpuAtPost, queuedAtPost);
    const auto postedAt = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The result is then an empty function, which throws if called, so callers must test it
        // first.
        if (! watchingMessages)
            return {};
        // Numbers rise from 1, so the first entry of the ordered map is the message run() treats
        // as the oldest.
        number = ++messagesPosted;
        pendingMessages[number] = postedAt;
    }
    changed.notify_all();
    return [this, number, cpuAtPost, queuedAtPost, postedAt]
    {
        const auto totalMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - postedAt).count();
        unsigned long long cpu = 0, queued = 0;
        readSchedStat (messageThread, cpu, queued);
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Watching stopped while this message was on its way; its entries are gone already.
            if (! watchingMessages)
                return;
            pendingMessages.erase (number);
            // The lookup makes an empty entry when the message was never sampled, and the erase
            // below removes it either way.
            auto samples = std::move (messageSamples[number]);
            messageSamples.erase (number);
            if (totalMs >= (double) slowAfter.count())
                lateMessages.push_back ({ "message delay", true, totalMs, ms (cpu - cpuAtPost), ms (queued - queuedAtPost), std::move (samples) });
        }
        changed.notify_all();
    };
}

void StackSampler::stopWatchingMessages()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        watchingMessages = false;
        // With nothing pending, run() goes back to sleep between operations. Late messages already
        // taken stay in lateMessages for print().
        pendingMessages.clear();
        messageSamples.clear();
    }
    changed.notify_all();
}

void StackSampler::alsoSample (pid_t other, const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        otherThread = other;
        otherName = name;
    }
    changed.notify_all();
}

std::vector<StackSampler::Sample> StackSampler::takeSamples()
{
    // Only the id is copied under the lock. Waiting for an answer with `mutex` held would block
    // begin() and end(), and so the very thread being measured.
    pid_t other = 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        other = otherThread;
    }
    std::vector<Sample> samples { takeSample (messageThread) };
    if (other != 0)
    {
        samples.push_back (takeSample (other));
        samples.back().ofOtherThread = true;
    }
    return samples;
}

StackSampler::Sample StackSampler::takeSample (pid_t target)
{
    // run() and watchOther() both come here, and there is only one buffer. The lock is held until
    // the frames are copied out.
    const std::lock_guard<std::mutex> one (sampling);
    Sample sample;
    // The state first: the signal wakes a sleeping thread.
    sample.where = stateOf (target);
    // Cleared before the signal goes out, or the previous sample's answer would pass for this one.
    sampled.store (false, std::memory_order_release);
    // Fails when the thread has ended, for example; the sample then has a state but no frames.
    if (::syscall (SYS_tgkill, ::getpid(), target, sampleSignal()) != 0)
        return sample;
    // The thread runs its handler once it gets a CPU; a starved one may take a while.
    for (int i = 0; i < 10000 && ! sampled.load (std::memory_order_acquire); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // Still false when the thread didn't answer within the loop above. The frames stay empty, and
    // print() shows "no stack".
    if (sampled.load (std::memory_order_acquire))
        sample.frames.assign (sampledFrames, sampledFrames + sampledCount.load (std::memory_order_relaxed));
    return sample;
}

void StackSampler::watchOther()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        changed.wait (lock, [this] { return stopping || otherThread != 0; });
        // Only stopping cuts this short, so the notifications of begin() and end() don't make the
        // looks come faster.
        if (changed.wait_for (lock, period, [this] { return stopping; }))
            return;
        const auto other = otherThread;
        // alsoSample() may have set 0 during the wait; the loop then goes back to waiting for a
        // thread.
        if (other == 0)
            continue;
        lock.unlock();
        // A thread seen between waking and leaving its system call reads as asleep in none: not a wait.
        const auto waits = [] (const std::string& where)
        {
            return where.rfind ("asleep", 0) == 0 && where != "asleep in clock_nanosleep" && where != "asleep in nanosleep"
                   && where != "asleep (S, not in a system call)";
        };
        std::optional<Sample> sample;
        // The state is read first without a signal, so an idle loop's sleep isn't cut short at
        // every look. takeSample() reads it again, and the test below drops the sample if the
        // thread has moved on by then.
        if (waits (stateOf (other)))
        {
            sample = takeSample (other);
            sample->ofOtherThread = true;
        }
        lock.lock();
        // Counts looks that gave no sample too, so print() can set the samples against them.
        ++otherLooks;
        if (sample.has_value() && ! sample->frames.empty() && waits (sample->where))
            otherWatch.samples.push_back (std::move (*sample));
    }
}

void StackSampler::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    while (! stopping)
    {
        changed.wait (lock, [this] { return stopping || inOperation || ! pendingMessages.empty(); });
        if (stopping)
            break;
        if (! inOperation)
        {
            // Between operations, a message that waits past slowAfter to be taken: where the thread is meanwhile.
            const auto [number, postedAt] = *pendingMessages.begin();
            // The pair above is a copy, since the entry may be erased while the lock is free. The
            // number is captured under a new name because C++17 lambdas can't capture a structured
            // binding directly.
            const auto moved = [this, n = number] { return stopping || inOperation || pendingMessages.count (n) == 0; };
            if (changed.wait_until (lock, postedAt + slowAfter, moved))
                continue;
            lock.unlock();
            auto samples = takeSamples();
            lock.lock();
            auto& kept = messageSamples[number];
            std::move (samples.begin(), samples.end(), std::back_inserter (kept));
            // The next round finds the deadline already past and samples at once, so this wait
            // alone spaces the samples of one message. A starting operation ends it early and
            // takes precedence.
            changed.wait_for (lock, period, moved);
            continue;
        }
        const auto operation = generation;
        // An index, not a reference: begin() may grow the vector while the lock is free during a
        // sample.
        const auto index = operations.size() - 1;
        const auto ended = [this, operation] { return stopping || generation != operation; };
        // True when the operation ended before slowAfter: it gets no samples.
        if (changed.wait_until (lock, startedAt + slowAfter, ended))
            continue;
        while (! ended())
        {
            lock.unlock();
            auto samples = takeSamples();
            lock.lock();
            // Asked for during the operation: kept, even when a starved thread answered after it.
            std::move (samples.begin(), samples.end(), std::back_inserter (operations[index].samples));
            // Counted from the end of the last sample. With 100 and 10 ms, an operation of 135 ms
            // gets samples near 100, 110, 120 and 130 ms if taking them costs nothing, and fewer
            // otherwise.
            changed.wait_for (lock, period, ended);
        }
    }
}

void StackSampler::print() const
{
    // Held to the end, because the lists are read and pointed into throughout; begin() and end()
    // wait meanwhile.
    std::lock_guard<std::mutex> lock (mutex);
    std::printf ("\nwhere the message thread's time went in operations over %lld ms (scheduler figures of the thread):\n",
                 (long long) slowAfter.count());
    std::printf ("%-22s %6s %10s %10s %10s %10s\n", "operation", "count", "total ms", "on CPU", "CPU-starved", "asleep");
    struct Sum
    {
        size_t count = 0;
        double totalMs = 0.0, cpuMs = 0.0, queuedMs = 0.0;
    };
    std::map<std::string, Sum> byOperation;
    for (const auto* list : { &operations, &lateMessages })
    {
        for (const auto& s : *list)
        {
            if (! s.slow)
                continue;
            auto& sum = byOperation[s.name];
            ++sum.count;
            sum.totalMs += s.totalMs;
            sum.cpuMs += s.cpuMs;
            sum.queuedMs += s.queuedMs;
        }
    }
    // Time asleep is what remains: 250 ms in all with 40 on a CPU and 10 queued leaves 200. Clock
    // and counters are read at slightly different moments, so the rest can fall just below zero
    // and is held at 0.
    for (const auto& [name, sum] : byOperation)
        std::printf ("%-22s %6zu %10.0f %10.0f %10.0f %10.0f\n", name.c_str(), sum.count, sum.totalMs, sum.cpuMs, sum.queuedMs,
                     std::max (0.0, sum.totalMs - sum.cpuMs - sum.queuedMs));

    std::vector<const Operation*> sampled;
    for (const auto* list : { &operations, &lateMessages })
        for (const auto& s : *list)
            sampled.push_back (&s);
    sampled.push_back (&otherWatch);

    std::vector<const void*> frames;
    for (const auto* s : sampled)
        for (const auto& sample : s->samples)
            frames.insert (frames.end(), sample.frames.begin(), sample.frames.end());
    // Resolved in one batch, so describe() only has to look each address up.
    const auto names = toolload::nameFrames (frames);

    // Each sample as where the thread was, whose code it was in, and the first frames of its stack (past the handler
    // and the signal's return).
    static constexpr size_t shownFrames = 14;
    struct Described
    {
        std::string where, stack;
    };
    const auto describe = [&names, this] (const Operation& s, const Sample& sample)
    {
        std::vector<std::string> stack;
        for (size_t f = 2; f < sample.frames.size(); ++f)
            stack.push_back (names.at (sample.frames[f]));
        auto where = sample.where;
        // Many kinds of wait end in the same futex call, so the stack has to tell them apart.
        if (where == "asleep in futex")
            where += ": " + futexWaitOf (stack);
        where += sample.frames.empty() ? std::string (", no stack") : ", in " + toolload::whoseStack (stack) + " code";
        const auto name = sample.ofOtherThread ? s.name + ", " + otherName : s.name;
        // Two keys for the same sample: one counts by place alone, the other adds the shown
        // frames, so stacks that differ only further out count as one.
        Described d { name + ": " + where, where + " (" + name + ")" };
        for (size_t f = 0; f < std::min (stack.size(), shownFrames); ++f)
            d.stack += "\n      " + stack[f];
        return d;
    };

    std::map<std::string, int> byStack, byWhere;
    size_t numSamples = 0;
    for (const auto* op : sampled)
    {
        for (const auto& sample : op->samples)
        {
            const auto d = describe (*op, sample);
            ++byWhere[d.where];
            ++byStack[d.stack];
            ++numSamples;
        }
    }
    std::printf ("\n%zu stack samples taken %lld ms apart from %lld ms into an operation or a message's wait between operations, by where the thread was:\n", numSamples,
                 (long long) period.count(), (long long) slowAfter.count());
    for (const auto& [where, n] : byWhere)
        std::printf ("  %5d  %s\n", n, where.c_str());
    if (otherLooks > 0)
        std::printf ("the %s, looked at every %lld ms all along (%zu times): asleep other than in a sleep %zu times (\"any time\")\n",
                     otherName.c_str(), (long long) period.count(), otherLooks, otherWatch.samples.size());

    const auto mostFrequent = [] (const std::map<std::string, int>& counted)
    {
        std::vector<std::pair<int, std::string>> sorted;
        for (const auto& [key, n] : counted)
            sorted.emplace_back (n, key);
        // Stable, so equal counts keep the map's alphabetical order.
        std::stable_sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        return sorted;
    };
    const auto stacks = mostFrequent (byStack);
    constexpr size_t shownStacks = 24;
    std::printf ("\nthe %zu most frequent stacks:\n", std::min (stacks.size(), shownStacks));
    for (size_t i = 0; i < std::min (stacks.size(), shownStacks); ++i)
        std::printf ("  %5d  %s\n", stacks[i].first, stacks[i].second.c_str());

    // Each message taken over 250 ms late: its figures, where its samples were, and its most frequent stack of each
    // thread sampled. Only the oldest message waiting is sampled: one that waited behind an operation or an earlier
    // late message has no samples of its own (the operation's or that message's are the ones to read).
    constexpr double lateMs = 250.0;
    std::printf ("\nmessages taken over %.0f ms late, each with its samples and its most frequent stack per thread:\n", lateMs);
    for (const auto& m : lateMessages)
    {
        // lateMessages holds everything from slowAfter on; those up to 250 ms appear only in the
        // totals and counts above.
        if (m.totalMs <= lateMs)
            continue;
        std::printf ("  %.0f ms late: %.0f on CPU, %.0f CPU-starved, %.0f asleep; %s\n", m.totalMs, m.cpuMs, m.queuedMs,
                     std::max (0.0, m.totalMs - m.cpuMs - m.queuedMs),
                     m.samples.empty() ? "no samples of its own (it waited behind an operation or an earlier late message)" : (std::to_string (m.samples.size()) + " samples:").c_str());
        std::map<std::string, int> where;
        // false sorts before true, so the message thread's stack is printed before the other
        // thread's.
        std::map<bool, std::map<std::string, int>> stackOf;
        for (const auto& sample : m.samples)
        {
            const auto d = describe (m, sample);
            ++where[d.where];
            ++stackOf[sample.ofOtherThread][d.stack];
        }
        for (const auto& [w, n] : where)
            std::printf ("    %5d  %s\n", n, w.c_str());
        for (const auto& [other, counted] : stackOf)
        {
            // Never empty: a thread's entry comes into being with its first counted stack, so
            // front() is valid.
            const auto top = mostFrequent (counted);
            std::printf ("    %5d  %s\n", top.front().first, top.front().second.c_str());
        }
    }
}
} // namespace soak
