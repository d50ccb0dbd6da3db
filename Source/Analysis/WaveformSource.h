#pragma once

#include "Platform/Files/FolderWatcher.h"
#include "Platform/System/ThreadNames.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/WaveformPeakPyramid.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class WaveformCache;

namespace corvel::waveform
{
/** A process-wide byte budget, changed lock-free; every change bumps generation. */
struct BudgetPool
{
    explicit BudgetPool (int64_t limitBytes) : limit (limitBytes) {}
    const int64_t limit;
    std::atomic<int64_t> used { 0 };
    std::atomic<uint64_t> generation { 0 };
};

/** Level pyramids of all Sources: 32 MiB. */
BudgetPool& peakBudgetPool();
/** Detail blocks of all Sources: 16 MiB. */
BudgetPool& detailBudgetPool();

/** What one holder has taken from a pool. */
struct BudgetReservation
{
    BudgetPool* pool = nullptr;
    int64_t bytes = 0;

    /** Grows or shrinks to n bytes; growing fails, changing nothing, when the pool lacks room. */
    bool resize (int64_t n);
    void release();
};

/** Next base step of the budget walks: 2s, or the length when that would leave fewer than two peaks. */
int64_t nextPeakStep (int64_t step, int64_t length) noexcept;

/** Bytes of the finest pyramid (from 256 samples per peak up) that fits 256 KiB for these channels. */
int64_t estimatePeakPyramidBytes (int64_t length, int channels) noexcept;

class Source;

/** What tells that a file changed (see files::FileStamp); none when no file is there. */
struct FileStamp
{
    std::optional<files::FileStamp> file;

    static FileStamp of (const juce::String& path);
    bool operator== (const FileStamp& other) const { return file == other.file; }
    bool operator!= (const FileStamp& other) const { return ! (*this == other); }
};

/** The background thread "Corvel waveform" that builds the peaks of the Sources of one owner, one slice at a time.
    A slice holds its Source (and so the reader it reads) until it returns, so that nobody waits for a slice: a
    Source, or a file reader, given up while a slice reads is destroyed when that slice ends. The process's exit waits
    for a slice under way (within processexit::waitBound) and the thread serves nothing after it; a child the process
    forks builds no peaks for the workers it inherited. Message thread, except that any thread may destroy it. */
class Worker final
{
public:
    Worker();
    /** Calls stop(). */
    ~Worker();

    /** Ends the thread without ever waiting for it: it is left to end on its own (a slice in a read that does not
        return included), and the library that holds its code stays loaded for it. */
    void stop();

    /** Runs the Source's slices from now on; again at once when it is served already. */
    void add (std::weak_ptr<Source> source);
    /** Runs no more slices of the Source; never waits for one that runs. */
    void remove (const Source* source);
    /** Runs the Source's next slice before the others' and now. */
    void moveToFront (const Source* source);

    bool isThreadRunning() const;
    static constexpr const char* threadName = systeminfo::threadnames::waveform;

private:
    struct Queue;
    struct Running;
    static void run (std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Worker)
};

void evictIdleSources (int64_t need, const Source* requester);

/** The peak store of one piece of audio: a min/max pyramid per channel built in the background,
    within process-wide budgets, plus detail blocks for views that zoom in. Message thread for
    everything but useTimeSlice, which only the worker calls. Always held by std::shared_ptr; a slice holds one
    too, so the Source may end on the worker when its last owner lets go during a slice. */
class Source final : public juce::ChangeBroadcaster,
                     public std::enable_shared_from_this<Source>
{
public:
    using ChannelLevels = corvel::waveform::ChannelLevels;
    using Level = corvel::waveform::Level;

    struct Backoff
    {
        int32_t delayMs = 0;
        double retryAt = 0.0;
        void fail (double now) noexcept;
        int32_t remainingMs (double now) const noexcept;
        void clear() noexcept { delayMs = 0; retryAt = 0.0; }
    };

    /** The handle through which renderers reach a Source; cleared when the Source dies. */
    struct ViewOwner
    {
        juce::CriticalSection lock;
        Source* source = nullptr;
    };

    struct Stats
    {
        double sampleRate = 0.0;
        int64_t length = 0;
        int64_t samplesRead = 0;
        int32_t numChannels = 0;
        uint64_t generation = 0;
        bool readerFailed = false;
        /** Why the file has no reader while readerFailed (none: it could not be opened). */
        AudioFileRefusal::Kind refusal = AudioFileRefusal::Kind::none;
        int64_t samplesPerPeak = 256;
        uint64_t detailPoolGeneration = 0;
        bool rebuilding = false;
        bool active = false;
        int32_t viewCount = 0;
        bool hasDetail = false;
    };

    struct DetailRequest
    {
        int64_t start = 0;
        int64_t end = 0;
        int32_t reduction = 32;
        bool granted = false;
    };

    /** One renderer's detail request. */
    struct RequestState
    {
        RequestState() = default;
        ~RequestState() { reset(); }
        RequestState (const RequestState&) = delete;
        RequestState& operator= (const RequestState&) = delete;

        void clear();
        /** Clears and lets the Source free the dropped request's blocks at once. */
        void reset();

        std::shared_ptr<DetailRequest> request;
        std::weak_ptr<ViewOwner> owner;
        uint64_t formatGeneration = 0;
    };

    struct BlockKey
    {
        int64_t offset = 0;
        int32_t reduction = 0;
        bool operator< (const BlockKey& o) const noexcept
        {
            return offset != o.offset ? offset < o.offset : reduction < o.reduction;
        }
    };

    struct DetailBlock
    {
        std::shared_ptr<juce::AudioBuffer<float>> samples;
        std::vector<PeakWord> peaks;
        int32_t numSamples = 0;
    };

    struct PeakColumns
    {
        std::vector<std::vector<std::pair<float, float>>> channels;
        uint64_t generation = 0;
        bool lineMode = false;
    };

    /** Read positions and timers, for owners' diagnostics and tests. */
    struct Schedule
    {
        int64_t readPos = 0, readEnd = 0, pendingEnd = 0;
        double notBefore = 0.0, deadline = 0.0;
        int32_t levelBackoffMs = 0;
        bool hasPreviousLevels = false;
    };

    static constexpr int64_t blockSize = 32768;

    /** What a FileOpener gives: a reader, or why there is none (no reason given: the file could not be opened). */
    struct OpenedFile
    {
        OpenedFile() = default;
        OpenedFile (std::nullptr_t) {}
        template <typename Reader>
        OpenedFile (std::unique_ptr<Reader> r) : reader (std::move (r))
        {
        }
        OpenedFile (std::unique_ptr<juce::AudioFormatReader> r, AudioFileRefusal why)
            : reader (std::move (r)), refusal (std::move (why))
        {
        }

        std::unique_ptr<juce::AudioFormatReader> reader;
        AudioFileRefusal refusal;
    };

    /** Opens a clip file for reading (on the worker); no reader when it cannot be read. */
    using FileOpener = std::function<OpenedFile (const juce::String& path)>;

    /** A null worker leaves the time slices to the caller (tests). Without an opener clip files are opened with the
        basic formats. */
    Source (std::shared_ptr<Worker> worker, bool onDemand, FileOpener opener = {});
    /** A Source that always ends on the message thread while there is one: its last owner may let go on the
        worker, while the message thread delivers one of its change messages. Once the message manager is going
        or gone, it ends on the process's thread for stopped work instead. */
    static std::shared_ptr<Source> create (std::shared_ptr<Worker> worker, bool onDemand, FileOpener opener = {});
    ~Source() override;

    void setFormat (double sampleRate, int32_t numChannels, int64_t length);
    /** Gives up the reader and the clip file. Waits only for a read in flight of an installed (host's) reader; a
        file read in flight ends on its own and its result is dropped. */
    void detachReader();
    void resetLevels (double sampleRate, int32_t numChannels, int64_t length);
    void resumeReading();
    void setActive (int32_t viewDelta, std::optional<bool> enabled = std::nullopt);
    void invalidateContent();
    Stats getStats() const;
    Schedule getSchedule() const;

    /** Points the Source at a clip file: the worker opens it in its next slice. The file stays open only
        while the Source has reading to do or a view asks it for detail, and few other Sources hold files open
        (maxOpenFileReaders); it is opened again when more is to be read. A file that cannot be read
        (readerFailed) is tried again while the Source is active, after a back-off of up to 2 s, and read from the
        start once it can be; one whose bytes were read and refused (Stats::refusal: too long, no audio) is tried
        again only once its size or time has changed. */
    void loadFile (const juce::String& path);

    /** File readers open in all Sources of the process beyond which a Source closes its file after each
        slice. */
    static constexpr int maxOpenFileReaders = 8;
    /** File readers open now in all Sources of the process. */
    static int getNumOpenFileReaders() noexcept;
    /** Installs a reader (only while off the worker: call detachReader first), then resumes. */
    void installReader (std::unique_ptr<juce::AudioFormatReader> newReader);
    bool hasReader() const;

    PeakColumns requestPeaks (RequestState& state, double startSeconds, double endSeconds, int32_t columns);

    /** Worker: opens, reads or reduces one piece; returns the milliseconds until the next slice is wanted. */
    int useTimeSlice();

    const std::shared_ptr<ViewOwner>& getViewOwner() const noexcept { return viewOwner; }
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    friend void corvel::waveform::evictIdleSources (int64_t, const Source*);

    /** Sends the views a change message, unless the message manager is going or gone. Any thread. */
    void tellViews();

    void pruneDetail();
    bool isBlockWanted (const BlockKey& key) const;
    BlockKey pickDetailBlock (double now, int32_t& wait);
    bool detailRange (int32_t channel, int64_t start, int64_t end, int32_t reduction, float& lo, float& hi) const;
    bool sampleAt (int32_t channel, int64_t sample, float& value) const;
    bool tryRefineLevels();
    bool anyRefusedRequest() const;
    void openPendingFile();
    /** Worker: tries a file that could not be read again once its back-off has passed. 0 when there is no such
        file, else the milliseconds until the next slice. */
    int retryFailedFile();
    /** Worker: the reader to read, opening the file again when its reader was closed; null when it cannot be
        read now (gone, or changed while closed: then it is read again from the start). */
    std::shared_ptr<juce::AudioFormatReader> reopenFile();
    /** Worker: opens a clip file, counted in getNumOpenFileReaders while the reader lives; `why` tells why there is
        none. */
    std::shared_ptr<juce::AudioFormatReader> openFile (const juce::String& path, AudioFileRefusal::Kind& why) const;
    /** Under the lock: a failed open of readerFile, for the reason `why`; `stamp` is the file's before it. */
    void noteFailedOpen (AudioFileRefusal::Kind why, const FileStamp& stamp);
    /** Closes the file reader (not a host reader); it is opened again when needed. */
    void closeFile();
    int readSlice();

    std::shared_ptr<Worker> worker;
    FileOpener fileOpener;

    // Under `lock`; a slice reads through its own copy of `reader`, without the lock.
    std::shared_ptr<juce::AudioFormatReader> reader;
    juce::String readerFile;          // the file `reader` reads, kept while the reader is closed or the file fails
    bool readerIsFile = false;        // `reader` is open on readerFile (and counted)
    juce::String pendingFile;
    uint64_t readerEpoch = 0;         // bumped by detachReader: what a slice opened or read before is dropped
    Backoff fileBackoff;
    AudioFileRefusal::Kind refusal = AudioFileRefusal::Kind::none; // why readerFile failed
    FileStamp refusedStamp;                                         // readerFile when it was refused
    // Held by a slice while it reads, so that detaching a host's reader can wait for its read in flight.
    std::mutex readMutex;

    mutable juce::CriticalSection lock;
    bool onDemand;
    bool active;
    bool enabled = true;
    int32_t viewCount = 0;
    double sampleRate = 0.0;
    int64_t length = 0;
    int64_t samplesRead = 0;
    int32_t numChannels = 0;
    uint64_t generation = 0;
    bool readerFailed = false;
    int64_t samplesPerPeak = 256;
    std::atomic<bool> rebuilding { false };
    BudgetReservation levelBudget { &peakBudgetPool(), 0 };
    std::vector<ChannelLevels> levels;
    std::vector<ChannelLevels> previousLevels;
    int64_t previousBytes = 0;
    uint64_t lastLevelPoolGeneration = 0;
    BudgetReservation detailBudget { &detailBudgetPool(), 0 };
    std::map<BlockKey, DetailBlock> detailBlocks;
    std::map<BlockKey, int64_t> detailReservations;
    std::vector<std::weak_ptr<DetailRequest>> requests;
    std::shared_ptr<ViewOwner> viewOwner;
    uint64_t formatGeneration = 0;
    uint64_t nextRequest = 0;
    int64_t readPos = 0;
    int64_t readEnd = 0;
    int64_t pendingEnd = 0;
    uint64_t levelsGeneration = 0;
    double notBefore = 0.0;
    double deadline = 0.0;
    Backoff levelBackoff;
    Backoff detailBackoff;
    std::map<BlockKey, Backoff> blockBackoffs;
    bool lastSliceWasDetail = false;
    uint32_t lastNotifyMs = 0;
    uint64_t lastDetailPoolGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (Source)
};
} // namespace corvel::waveform
