#include "Playback/CaptureAudioProcessor.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/SilenceSkippingStream.h"
#include "Platform/System/ForkedChild.h"
#include "Platform/System/LibraryPin.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/System/ThreadNames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
constexpr int bitsPerSample = 16;
constexpr int drainPieceSamples = 8192;
// How often the writer brings the file's header up to what it holds, so a file read mid-take is whole.
constexpr double headerRefreshMs = 500.0;
// The least of the exit wait kept for closing the files still being written with what they hold (a header write,
// after the piece being written); more on a disk whose writes are slower.
constexpr double closeAtExitMs = 1000.0;
// How often the exit's wait looks again at how slow the writes are.
constexpr double closeCheckMs = 100.0;
// Upper bound of the ring (samples x channels): 10 s at 384 kHz in 16 channels fits; anything larger is
// not a rate or layout a host gives and would only fail to allocate.
constexpr juce::int64 maxRingValues = juce::int64 (1) << 26;

// The ring's size for bufferSeconds of audio at this rate and channel count; 0 for a format no ring fits.
int ringSizeFor (double rate, int channels)
{
    const double length = CaptureAudioProcessor::bufferSeconds * rate;
    const juce::int64 size = (length >= 1.0 && std::isfinite (length)) ? static_cast<juce::int64> (length) : 0;
    if (size < 1 || channels < 1 || size * channels > maxRingValues)
        return 0;
    return static_cast<int> (size);
}

// The writer converts and writes 4096 values at a time: a call of at most that many samples per channel
// counts as written exactly when all of it reached the file.
int writeChunkSamples (int channels)
{
    return juce::jmax (1, 4096 / juce::jmax (1, channels));
}

// A float sample as the 32-bit integer the WAV writer keeps the top 16 bits of, rounded to the nearest 16-bit
// step (a 16-bit source comes back exactly) and clipped to the 16-bit range.
int toSixteenBitScaled (float sample) noexcept
{
    constexpr float steps = 32768.0f;
    const float scaled = std::isnan (sample) ? 0.0f : juce::jlimit (-steps, steps - 1.0f, std::nearbyint (sample * steps));
    return static_cast<int> (scaled) * 65536;
}

juce::String secondsText (double seconds)
{
    return juce::String (seconds, seconds < 1.0 ? 3 : 1) + " s";
}

/** The takes whose files are being written. A host may quit with a capture running or right after closing Corvel,
    with or without destroying the instance first: the process then waits for them at exit, at most exitWaitMs
    altogether, so that their files end whole; a take still recording ends there with what reached it. The wait is
    registered as the first take starts, after the statics of JUCE's that the writers use exist, and so runs before
    those go. A forked child waits only for takes it started itself. Never destroyed. */
class TakesLeftWriting
{
public:
    static constexpr double exitWaitMs = CaptureAudioProcessor::defaultStallTimeoutMs;

    static TakesLeftWriting& get()
    {
        static auto* instance = new TakesLeftWriting();
        return *instance;
    }

    void add (std::weak_ptr<CaptureTake> take)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        takes.erase (std::remove_if (takes.begin(), takes.end(), [] (const auto& t) { return t.take.expired(); }), takes.end());
        takes.push_back ({ std::move (take), {} });
        if (! registered)
        {
            registered = true;
            if (std::atexit (waitAtExit) != 0)
                juce::Logger::writeToLog ("WARNING Capture writer: no wait for the files being finished at exit");
        }
    }

private:
    /** The time kept at the end of the wait for closing the files still being written with what they hold: the
        piece being written, then the header, each as slow as the disk's pace now (with some to spare). */
    static double closeTimeMs (const std::vector<std::shared_ptr<CaptureTake>>& waiting)
    {
        double slowest = 0.0;
        for (const auto& take : waiting)
            slowest = juce::jmax (slowest, take->getWritePaceMs());
        return juce::jlimit (closeAtExitMs, exitWaitMs, 2.5 * slowest);
    }

    static void waitAtExit()
    {
        std::vector<std::shared_ptr<CaptureTake>> waiting;
        {
            const std::lock_guard<std::mutex> lock (get().mutex);
            for (const auto& entry : get().takes)
                if (auto take = entry.take.lock(); take != nullptr && ! entry.startedIn.isForkedCopy())
                    waiting.push_back (std::move (take));
        }
        for (const auto& take : waiting)
            take->endAtExit();

        const double deadline = juce::Time::getMillisecondCounterHiRes() + exitWaitMs;
        const auto unfinished = [&waiting]
        {
            const auto found = std::find_if (waiting.begin(), waiting.end(), [] (const auto& t) { return ! t->isFinished(); });
            return found != waiting.end() ? found->get() : nullptr;
        };
        // Until the files must be closed; a write that turns out slower brings that moment forward.
        for (auto* take = unfinished(); take != nullptr; take = unfinished())
        {
            const double left = deadline - closeTimeMs (waiting) - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
                break;
            take->waitUntilFinished (juce::jlimit (1, (int) closeCheckMs, (int) left));
        }
        // A file still being written ends with what it holds, and its header counts that: the last write.
        for (const auto& take : waiting)
            take->endFileNow();
        for (const auto& take : waiting)
            take->waitUntilFinished (juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes())));
    }

    struct Entry
    {
        std::weak_ptr<CaptureTake> take;
        systeminfo::MadeInProcess startedIn;
    };

    std::mutex mutex;
    std::vector<Entry> takes;
    bool registered = false;
};
} // namespace

//==============================================================================
CaptureRing::CaptureRing (int channels, int size)
    : numChannels (std::max (channels, 0)), numSamples (std::max (size, 0))
{
    // Every value written: each page is in memory before the audio thread gets the ring.
    samples.assign (static_cast<std::size_t> (numChannels) * static_cast<std::size_t> (numSamples), 0.0f);
}

CaptureTake::CaptureTake (double rate, int channels, int size, int stallMs, const juce::String& path,
                          capturefiles::Folder folderUse, StreamOpener opener, CaptureRing madeRing)
    : sampleRate (rate), ringChannels (channels), ringSize (size), stallTimeoutMs (stallMs), fifo (size),
      wantedPath (path), folder (folderUse), openStream (std::move (opener))
{
    ring = madeRing.fits (ringChannels, ringSize) ? std::move (madeRing) : CaptureRing (ringChannels, ringSize);
    for (int ch = 0; ch < ringChannels; ++ch)
        ringPointers.push_back (ring.channel (ch));
    lowestFreeSpace = fifo.getFreeSpace();
}

CaptureTake::~CaptureTake()
{
    // The owner joins or detaches the thread first; a take that never started one closes its file here.
    jassert (! thread.joinable());
    if (writer != nullptr)
        finishFile();
}

bool CaptureTake::openFile()
{
    // Two takes wanting the same name (a rate change restarts the take at once) get it in the order they began.
    if (previousFileNamed != nullptr)
        previousFileNamed->wait (-1);
    previousFileNamed.reset();
    // Named or not, the next take may go on once this one has tried.
    const struct Named
    {
        juce::WaitableEvent& event;
        ~Named() { event.signal(); }
    } named { *fileNamed };

    if (folder == capturefiles::Folder::madeUsable)
    {
        if (const auto usable = capturefiles::makeFolderUsable (juce::File (wantedPath).getParentDirectory()); usable.failed())
        {
            noteOpenError (usable.getErrorMessage() + " Nothing was recorded.");
            return false;
        }
    }

    const auto file = capturefiles::createExclusively (juce::File (wantedPath));
    fileNamed->signal();
    if (file == juce::File())
    {
        noteOpenFailure ("the folder is missing or cannot be written");
        return false;
    }
    {
        const std::lock_guard<std::mutex> sl (lock);
        filePath = file.getFullPathName();
    }

    auto opened = openStream (file);
    if (opened == nullptr)
    {
        noteOpenFailure ("the file could not be opened");
        return false;
    }
    auto* below = opened.get();
    auto stream = std::make_unique<SilenceSkippingStream> (std::move (opened));
    stream->gather();
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (ringChannels), bitsPerSample, {}, 0));
    if (writer == nullptr)
    {
        noteOpenFailure ("no WAV file of " + juce::String (ringChannels) + " channels at " + juce::String (sampleRate) + " Hz can be written");
        return false;
    }
    skippingStream = stream.release(); // the writer owns it now
    fileStream = below;
    // The header goes to the disk in one write.
    if (! timeWrite ([this] { return skippingStream->sendGathered(); }))
        noteWriteFailure();
    return true;
}

void CaptureTake::noteOpenFailure (const juce::String& reason)
{
    noteOpenError ("No recording file could be created in \"" + juce::File (wantedPath).getParentDirectory().getFullPathName()
                   + "\" (" + reason + "); nothing was recorded.");
}

void CaptureTake::noteOpenError (const juce::String& error)
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        writeError = error;
    }
    juce::Logger::writeToLog ("Capture writer: " + error);
}

bool CaptureTake::startWriterThread (const std::shared_ptr<CaptureTake>& self, std::function<void()> beforeFirstStep,
                                     std::function<void()> afterLastStep)
{
    // The thread holds the take too, so that the file is finished whoever lets go of it.
    auto body = [self, beforeFirstStep = std::move (beforeFirstStep), afterLastStep = std::move (afterLastStep)]
    {
        if (beforeFirstStep != nullptr)
            beforeFirstStep();
        self->run();
        if (afterLastStep != nullptr)
            afterLastStep();
    };

    if (systeminfo::threadstarts::start())
    {
        // Starting a thread maps its stack, which waits for the kernel's memory map: the process's thread for
        // starting threads does it. A thread that cannot be started is the take's write error.
        systeminfo::threadstarts::post ([self, body = std::move (body)]() mutable
                                        {
                                            try
                                            {
                                                self->thread = std::thread (std::move (body));
                                            }
                                            catch (const std::exception& e)
                                            {
                                                self->endUnwritten ("no thread could be started: " + juce::String (e.what()));
                                            }
                                            self->threadSet.store (true, std::memory_order_release);
                                        });
        return true;
    }

    try
    {
        thread = std::thread (std::move (body));
        threadSet.store (true, std::memory_order_release);
        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Capture writer: no thread could be started (" + juce::String (e.what()) + ")");
        return false;
    }
}

void CaptureTake::endUnwritten (const juce::String& reason)
{
    noteOpenFailure (reason);
    fileNamed->signal();
    finished.store (true, std::memory_order_release);
    finishedEvent.signal();
    threadEnded.store (true, std::memory_order_release);
}

void CaptureTake::run()
{
    systeminfo::nameCurrentThread (systeminfo::threadnames::captureWriter);
    // The thread for stopped work joins this thread some time after its last step: the code it still runs
    // then must stay loaded.
    systeminfo::keepLibraryLoadedForTheProcess();
    // The writer's buffers are made here, not by the thread that starts the take: allocating waits for the kernel's
    // memory map.
    try
    {
        const auto chunk = static_cast<size_t> (writeChunkSamples (ringChannels));
        drainPointers.assign (static_cast<size_t> (ringChannels), nullptr);
        silence.assign (chunk, 0);
        sampleValues.assign (static_cast<size_t> (ringChannels), std::vector<int> (chunk, 0));
        samplePointers.assign (static_cast<size_t> (ringChannels), nullptr);
    }
    catch (const std::bad_alloc&)
    {
        endUnwritten ("out of memory");
        return;
    }
    openFile();
    while (! ending.load (std::memory_order_acquire))
    {
        dataReady.wait (CaptureAudioProcessor::drainIntervalMs);
        if (ending.load (std::memory_order_acquire))
            break;
        drainToWriter();
        refreshHeaderIfDue();
    }
    // Everything the ring holds at the end reaches the file, then the silence for audio lost at the end;
    // when the process ends, only what the file holds by then.
    if (drainToWriter() && ! endingNow.load (std::memory_order_acquire))
        writeSilence (trailingSilence.exchange (0));
    finishFile();

    // The ring is not needed any more; the take may be held a long time for its figures.
    ring = {};
    ringPointers.clear();
    finished.store (true, std::memory_order_release);
    finishedEvent.signal();
    threadEnded.store (true, std::memory_order_release);
}

bool CaptureTake::waitUntilFinished (int timeoutMs) const
{
    return isFinished() || (finishedEvent.wait (timeoutMs) && isFinished());
}

void CaptureTake::endFileNow() noexcept
{
    endingNow.store (true, std::memory_order_release);
    dataReady.signal();
}

void CaptureTake::endAtExit() noexcept
{
    ending.store (true, std::memory_order_release);
    dataReady.signal();
}

void CaptureTake::endTake()
{
    // Audio lost at the very end is silence too, so the clip spans all the host played.
    if (openGap.length > 0 && ! publishOpenGap())
    {
        trailingSilence.store (openGap.length);
        openGap = {};
    }
    if (hasWriterStalled())
        juce::Logger::writeToLog ("Capture writer: " + getFilePath() + " took nothing for " + juce::String (stallTimeoutMs)
                                  + " ms while the host rendered faster than real time; blocks stopped waiting for it.");
    ending.store (true, std::memory_order_release);
    dataReady.signal();
}

void CaptureTake::push (const juce::AudioBuffer<float>& block, int startSample, int numSamples, bool offline,
                        const std::atomic<bool>& active) noexcept
{
    if (startSample < 0 || numSamples <= 0 || startSample > block.getNumSamples() - numSamples)
        return;
    if (juce::jmin (ringChannels, block.getNumChannels()) == 0)
        return;

    if (! offline)
    {
        acceptPiece (block, startSample, numSamples);
        return;
    }

    // The ring holds one sample fewer than its size: a longer block goes in pieces that fit.
    const int pieceMax = juce::jmax (1, ringSize - 1);
    for (int done = 0; done < numSamples;)
    {
        const int piece = juce::jmin (pieceMax, numSamples - done);
        if (! waitForRoom (piece, active) && ! active.load())
            return; // the capture is being stopped: what follows is after its end
        acceptPiece (block, startSample + done, piece);
        done += piece;
    }
}

bool CaptureTake::waitForRoom (int numSamples, const std::atomic<bool>& active) noexcept
{
    if (writerStalled.load (std::memory_order_acquire))
        return false;

    int lastFree = fifo.getFreeSpace();
    double lastProgressMs = juce::Time::getMillisecondCounterHiRes();
    while (lastFree < numSamples)
    {
        if (! active.load())
            return false;
        dataReady.signal();
        roomMade.wait (CaptureAudioProcessor::drainIntervalMs);

        const int freeNow = fifo.getFreeSpace();
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        if (freeNow > lastFree)
        {
            lastFree = freeNow;
            lastProgressMs = nowMs;
        }
        else if (nowMs - lastProgressMs >= stallTimeoutMs)
        {
            // A writer that takes nothing must not hold the host for ever: this take waits no more.
            writerStalled.store (true, std::memory_order_release);
            return false;
        }
    }
    return true;
}

void CaptureTake::acceptPiece (const juce::AudioBuffer<float>& block, int startSample, int numSamples) noexcept
{
    const int copyChannels = juce::jmin (ringChannels, block.getNumChannels());
    const int freeBefore = fifo.getFreeSpace();
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
    const bool silent = block.hasBeenCleared();

    const auto copyPiece = [&] (int ringStart, int size, int blockOffset)
    {
        if (size <= 0)
            return;
        for (int ch = 0; ch < ringChannels; ++ch)
        {
            float* dest = ringPointers[static_cast<size_t> (ch)] + ringStart;
            // Ring channels the block does not supply get silence.
            if (ch < copyChannels && ! silent)
                juce::FloatVectorOperations::copy (dest, block.getReadPointer (ch, startSample + blockOffset), size);
            else
                juce::FloatVectorOperations::clear (dest, size);
        }
    };
    copyPiece (start1, size1, 0);
    copyPiece (start2, size2, size1);

    const int granted = size1 + size2;
    // The gap goes to the writer before the samples after it.
    if (granted > 0 && openGap.length > 0 && ! publishOpenGap())
    {
        // No room to owe the file one more gap until the writer has written the ones it owes: these samples
        // are lost too and the open gap grows, so the clip still runs on to the end of the take.
        openGap.length += numSamples;
        samplesDropped.fetch_add (numSamples, std::memory_order_release);
        samplesOffered.fetch_add (numSamples, std::memory_order_release);
        return;
    }
    fifo.finishedWrite (granted);

    const auto accepted = samplesAccepted.fetch_add (granted, std::memory_order_release) + granted;
    if (granted < numSamples)
    {
        if (openGap.length == 0)
            openGap.at = accepted;
        openGap.length += numSamples - granted;
        samplesDropped.fetch_add (numSamples - granted, std::memory_order_release);
    }
    samplesOffered.fetch_add (numSamples, std::memory_order_release);

    // The writer only ever frees space, so this is the least the ring had right after the copy.
    const int freeAfter = granted < numSamples ? 0 : juce::jmax (0, freeBefore - granted);
    if (freeAfter < lowestFreeSpace.load (std::memory_order_relaxed))
        lowestFreeSpace.store (freeAfter, std::memory_order_release);
}

bool CaptureTake::publishOpenGap() noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    gapFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
        return false;
    gaps[static_cast<size_t> (size1 > 0 ? start1 : start2)] = openGap;
    gapFifo.finishedWrite (1);
    openGap = {};
    return true;
}

double CaptureTake::getRecordedSeconds() const noexcept
{
    const double wholeRate = std::isfinite (sampleRate) ? juce::jmax (1.0, std::floor (sampleRate)) : 1.0;
    return static_cast<double> (getSamplesInClip()) / wholeRate;
}

bool CaptureTake::drainToWriter()
{
    if (writer == nullptr)
    {
        discardRing();
        return true;
    }

    for (;;)
    {
        // Read before the gaps: a gap is handed over before the samples after it.
        const int ready = fifo.getNumReady();
        writeOwedSilence();

        juce::int64 count = juce::jmin (ready, drainPieceSamples);
        int gapStart = 0, gapSize = 0, unusedStart = 0, unusedSize = 0;
        gapFifo.prepareToRead (1, gapStart, gapSize, unusedStart, unusedSize);
        if (gapSize > 0)
            count = juce::jmin (count, gaps[static_cast<size_t> (gapStart)].at - ringSamplesRead);
        if (count <= 0)
            break;

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (static_cast<int> (count), start1, size1, start2, size2);
        const int chunk = writeChunkSamples (ringChannels);
        for (const auto& [start, size] : { std::pair { start1, size1 }, std::pair { start2, size2 } })
            for (int done = 0; done < size; done += chunk)
            {
                if (endingNow.load (std::memory_order_acquire))
                    return false;
                for (size_t ch = 0; ch < drainPointers.size(); ++ch)
                    drainPointers[ch] = ringPointers[ch] + start + done;
                writePiece (drainPointers.data(), juce::jmin (chunk, size - done));
                // A writer that is behind keeps the header up too.
                refreshHeaderIfDue();
            }
        fifo.finishedRead (size1 + size2);
        ringSamplesRead += size1 + size2;
        roomMade.signal();
    }
    logNewDrops();
    return true;
}

void CaptureTake::discardRing()
{
    // No file: what the host plays goes nowhere, and an offline host never waits for room.
    const int ready = fifo.getNumReady();
    fifo.finishedRead (ready);
    ringSamplesRead += ready;
    gapFifo.finishedRead (gapFifo.getNumReady());
    roomMade.signal();
}

void CaptureTake::writeOwedSilence()
{
    for (;;)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        gapFifo.prepareToRead (1, start1, size1, start2, size2);
        if (size1 == 0 || gaps[static_cast<size_t> (start1)].at > ringSamplesRead)
            return;

        writeSilence (gaps[static_cast<size_t> (start1)].length);
        gapFifo.finishedRead (1);
    }
}

void CaptureTake::writeSilence (juce::int64 length)
{
    if (writer == nullptr)
        return;
    // Zeros at the file's end cost the disk nothing (SilenceSkippingStream), so lost audio costs no more.
    const int chunk = static_cast<int> (silence.size());
    std::fill (samplePointers.begin(), samplePointers.end(), silence.data());
    for (juce::int64 done = 0; done < length; done += chunk)
        writeValues (static_cast<int> (juce::jmin<juce::int64> (chunk, length - done)));
}

void CaptureTake::writePiece (const float* const* channels, int count)
{
    for (size_t ch = 0; ch < sampleValues.size(); ++ch)
    {
        auto* values = sampleValues[ch].data();
        for (int i = 0; i < count; ++i)
            values[i] = toSixteenBitScaled (channels[ch][i]);
        samplePointers[ch] = values;
    }
    writeValues (count);
}

template <typename Write>
bool CaptureTake::timeWrite (Write&& write)
{
    const double began = juce::Time::getMillisecondCounterHiRes();
    writeBeganMs.store (began, std::memory_order_release);
    const bool written = write();
    const int ended = writesEnded.load (std::memory_order_relaxed);
    recentWriteMs[(size_t) ended % recentWriteMs.size()].store (juce::Time::getMillisecondCounterHiRes() - began,
                                                                 std::memory_order_release);
    writesEnded.store (ended + 1, std::memory_order_release);
    writeBeganMs.store (0.0, std::memory_order_release);
    return written;
}

double CaptureTake::getWritePaceMs() const noexcept
{
    // Before any write has ended, the disk's pace is known only from the write under way. After, the middle one of
    // the last three writes gives it (the longer of two, or the only one): a write that ran long once (a disk's
    // hiccup, a writer a busy machine left without a CPU) is no measure of the writes that follow it.
    const int ended = writesEnded.load (std::memory_order_acquire);
    if (ended > 0)
    {
        const double a = recentWriteMs[0].load (std::memory_order_acquire);
        if (ended == 1)
            return a;
        const double b = recentWriteMs[1].load (std::memory_order_acquire);
        if (ended == 2)
            return std::max (a, b);
        const double c = recentWriteMs[2].load (std::memory_order_acquire);
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }
    const double began = writeBeganMs.load (std::memory_order_acquire);
    return began > 0.0 ? juce::Time::getMillisecondCounterHiRes() - began : 0.0;
}

void CaptureTake::writeValues (int count)
{
    if (timeWrite ([this, count] { return writer->write (samplePointers.data(), count); }))
        samplesWritten.fetch_add (count, std::memory_order_release);
    else
        noteWriteFailure();
}

void CaptureTake::refreshHeaderIfDue()
{
    const auto written = samplesWritten.load (std::memory_order_acquire);
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    if (writer == nullptr || written == samplesInHeader.load (std::memory_order_acquire)
        || nowMs - headerRefreshedMs < headerRefreshMs || getWriteError().isNotEmpty())
        return;
    headerRefreshedMs = nowMs;
    skippingStream->gather();
    writer->flush();
    if (timeWrite ([this] { return skippingStream->sendGathered(); }))
        samplesInHeader.store (written, std::memory_order_release);
}

void CaptureTake::noteWriteFailure()
{
    const std::lock_guard<std::mutex> sl (lock);
    if (writeError.isNotEmpty())
        return;

    auto* file = dynamic_cast<juce::FileOutputStream*> (fileStream);
    const auto reason = file != nullptr && file->getStatus().failed() ? file->getStatus().getErrorMessage()
                                                                      : juce::String ("the disk may be full");
    writeError = "Writing \"" + filePath + "\" failed (" + reason + "); the recording ends after "
                 + juce::String (static_cast<double> (samplesWritten.load()) / juce::jmax (1.0, sampleRate), 1) + " s.";
    juce::Logger::writeToLog ("Capture writer: " + writeError);
}

juce::String CaptureTake::getWriteError() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return writeError;
}

juce::String CaptureTake::getFilePath() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return filePath;
}

juce::String CaptureTake::getLossReport() const
{
    const auto dropped = getSamplesDropped();
    if (dropped <= 0)
        return {};

    const double rate = std::isfinite (sampleRate) ? juce::jmax (1.0, std::floor (sampleRate)) : 1.0;
    const auto seconds = [rate] (juce::int64 samples) { return secondsText (static_cast<double> (samples) / rate); };
    juce::String text = "In \"" + juce::File (getFilePath()).getFileName() + "\", ";
    text += hasWriterStalled() ? "the recording file took nothing for " + secondsText (stallTimeoutMs / 1000.0)
                                     + " while the host rendered faster than real time, and "
                               : "the recording could not be written as fast as the host played, and ";
    return text + seconds (dropped) + " of audio were lost: the clip holds silence there, so what follows stays in time.";
}

void CaptureTake::logNewDrops()
{
    const auto dropped = getSamplesDropped();
    if (dropped > droppedLogged)
    {
        juce::Logger::writeToLog ("Capture writer: ring full, " + juce::String (dropped - droppedLogged)
                                  + " samples dropped (" + juce::String (dropped) + " in this take) in " + getFilePath());
        droppedLogged = dropped;
    }
}

void CaptureTake::finishFile()
{
    if (skippingStream != nullptr)
        skippingStream->gather(); // the last header goes in one write too
    writer.reset(); // completes the header and closes the file
    fileStream = nullptr;
    skippingStream = nullptr;
    if (samplesWritten.load() > 0)
        return;
    // A take without audio leaves no empty WAV behind.
    const std::lock_guard<std::mutex> sl (lock);
    if (filePath.isNotEmpty())
        juce::File (filePath).deleteFile();
    filePath.clear();
}

//==============================================================================
CaptureAudioProcessor::CaptureAudioProcessor (int stallTimeoutMsIn, StreamOpener opener, std::function<void()> afterWriterEndsIn,
                                              std::function<void()> beforeWriterStartsIn)
    : stallTimeoutMs (juce::jmax (0, stallTimeoutMsIn)),
      openStream (opener != nullptr ? std::move (opener)
                                    : StreamOpener ([] (const juce::File& file) -> std::unique_ptr<juce::OutputStream>
                                                    {
                                                        auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
                                                        if (! stream->openedOk())
                                                            return nullptr;
                                                        return stream;
                                                    })),
      afterWriterEnds (std::move (afterWriterEndsIn)),
      beforeWriterStarts (std::move (beforeWriterStartsIn))
{
    // Once per process, here rather than where a processor goes: the ended takes and the rings made ahead are
    // handled on the one, the takes' threads started by the other.
    systeminfo::stoppedwork::start();
    systeminfo::threadstarts::start();
}

CaptureAudioProcessor::~CaptureAudioProcessor()
{
    stop();
    // A ring made ahead is freed there too.
    systeminfo::stoppedwork::post ([spare = std::move (spareRing)]() mutable { spare.reset(); });
    forgetEndedTakes();
    if (finishing.empty())
        return;

    // The takes still writing run this library's code after the processor has gone: it must stay loaded.
    if (! systeminfo::keepLibraryLoadedForTheProcess())
        juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for a capture file being finished");
    for (auto& take : finishing)
    {
        juce::Logger::writeToLog ("Capture writer: " + take->getFilePath() + " is finished after its capture closed.");
        letThreadEnd (std::move (take));
    }
    finishing.clear();
}

void CaptureAudioProcessor::prepare (double newSampleRate, int numChannels)
{
    if (isActive())
        return;

    sampleRate = newSampleRate;
    ringSize = ringSizeFor (newSampleRate, numChannels);
    ringChannels = ringSize > 0 ? numChannels : 0;
    makeRingAhead();
}

void CaptureAudioProcessor::makeRingAhead()
{
    if (ringSize == 0 || ringChannels == 0)
        return;
    {
        const std::lock_guard<std::mutex> sl (spareRing->lock);
        if (spareRing->fits (ringChannels, ringSize) || (spareRing->makingChannels == ringChannels && spareRing->makingSize == ringSize))
            return;
        spareRing->makingChannels = ringChannels;
        spareRing->makingSize = ringSize;
    }
    systeminfo::stoppedwork::post ([spare = spareRing, channels = ringChannels, size = ringSize]
                                   {
                                       CaptureRing made;
                                       try
                                       {
                                           made = CaptureRing (channels, size);
                                       }
                                       catch (const std::bad_alloc&)
                                       {
                                           // the take then makes its ring at its start
                                       }
                                       const std::lock_guard<std::mutex> sl (spare->lock);
                                       if (spare->makingChannels == channels && spare->makingSize == size)
                                       {
                                           spare->makingChannels = spare->makingSize = 0;
                                           std::swap (spare->ring, made);
                                       }
                                       // What is not kept any more is freed after the lock is let go, here.
                                   });
}

CaptureRing CaptureAudioProcessor::takeRingMadeAhead()
{
    CaptureRing taken;
    {
        const std::lock_guard<std::mutex> sl (spareRing->lock);
        std::swap (taken, spareRing->ring);
    }
    if (taken.fits (ringChannels, ringSize))
        return taken;
    // Made for another format: freed on the thread for stopped work, as freeing a ring waits for the memory map.
    if (! taken.samples.empty())
    {
        auto unused = std::make_shared<CaptureRing> (std::move (taken));
        systeminfo::stoppedwork::post ([unused = std::move (unused)]() mutable { unused.reset(); });
    }
    return {};
}

bool CaptureAudioProcessor::hasRingMadeAhead() const
{
    const std::lock_guard<std::mutex> sl (spareRing->lock);
    return spareRing->fits (ringChannels, ringSize);
}

bool CaptureAudioProcessor::start (const juce::String& wantedPath, capturefiles::Folder folder)
{
    if (isActive())
        return true;
    forgetEndedTakes();
    if (ringSize == 0 || ringChannels == 0 || ! (sampleRate > 0.0) || ! juce::File::isAbsolutePath (wantedPath))
        return false;

    // The file is created and written on the take's thread: the disk may be slow, this thread must not wait. Its ring
    // was made ahead off this thread (allocating it waits for the kernel's memory map), unless none is ready.
    std::shared_ptr<CaptureTake> take (new CaptureTake (sampleRate, ringChannels, ringSize, stallTimeoutMs, wantedPath, folder,
                                                        openStream, takeRingMadeAhead()));
    if (const auto previous = getTake())
        take->previousFileNamed = previous->fileNamed;
    if (! take->startWriterThread (take, beforeWriterStarts, afterWriterEnds))
        return false;
    TakesLeftWriting::get().add (take);

    {
        const std::lock_guard<std::mutex> sl (takeLock);
        lastTake = take;
    }
    liveTake.store (take.get());
    active.store (true);
    makeRingAhead(); // for the next take
    return true;
}

void CaptureAudioProcessor::pushBlock (const juce::AudioBuffer<float>& block, int startSample, int numSamples,
                                       Rendering rendering) noexcept
{
    pushesInFlight.fetch_add (1);
    struct InFlight
    {
        std::atomic<int>& count;
        ~InFlight() { count.fetch_sub (1); }
    } inFlight { pushesInFlight };

    if (! active.load())
        return;
    if (auto* take = liveTake.load())
        take->push (block, startSample, numSamples, rendering == Rendering::offline, active);
}

std::shared_ptr<CaptureTake> CaptureAudioProcessor::stop()
{
    if (! isActive())
        return {};

    active.store (false);
    // A pushBlock that saw `active` still set finishes its copy (one block) before the take is ended.
    while (pushesInFlight.load() != 0)
        std::this_thread::yield();
    liveTake.store (nullptr);

    auto take = getTake();
    take->endTake();
    finishing.push_back (take);
    forgetEndedTakes();
    return take;
}

void CaptureAudioProcessor::forgetEndedTakes()
{
    // A take whose thread has taken its last step is let go. The others are left to finish.
    for (auto it = finishing.begin(); it != finishing.end();)
    {
        if ((*it)->hasThreadEnded())
        {
            letThreadEnd (std::move (*it));
            it = finishing.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void CaptureAudioProcessor::letThreadEnd (std::shared_ptr<CaptureTake> take)
{
    // Joining or detaching a thread that has ended frees its stack, which waits for the kernel's memory map (held
    // for long at times by busy threads of lower priority): the thread for stopped work joins it once it has taken
    // its last step (a thread still returning is waited for there), and lets the take go there.
    systeminfo::stoppedwork::postUntilDone ([take = std::move (take)]() mutable
                                            {
                                                if (! take->hasThreadEnded() || ! take->threadSet.load (std::memory_order_acquire))
                                                    return false;
                                                if (take->thread.joinable())
                                                    take->thread.join();
                                                take.reset();
                                                return true;
                                            });
}

std::shared_ptr<CaptureTake> CaptureAudioProcessor::getTake() const
{
    const std::lock_guard<std::mutex> sl (takeLock);
    return lastTake;
}

namespace
{
template <typename Result, typename Read>
Result readTake (const std::shared_ptr<CaptureTake>& take, Result none, Read read)
{
    return take != nullptr ? read (*take) : none;
}
} // namespace

juce::int64 CaptureAudioProcessor::getSamplesOffered() const noexcept
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesOffered(); });
}
juce::int64 CaptureAudioProcessor::getSamplesAccepted() const noexcept
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesAccepted(); });
}
juce::int64 CaptureAudioProcessor::getSamplesDropped() const noexcept
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesDropped(); });
}
juce::int64 CaptureAudioProcessor::getSamplesWritten() const noexcept
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesWritten(); });
}
juce::int64 CaptureAudioProcessor::getSamplesInHeader() const noexcept
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesInHeader(); });
}
juce::int64 CaptureAudioProcessor::getSamplesInFile() const
{
    return readTake (getTake(), juce::int64 (0), [] (const CaptureTake& t) { return t.getSamplesInFile(); });
}
int CaptureAudioProcessor::getSamplesWaiting() const noexcept
{
    return readTake (getTake(), 0, [] (const CaptureTake& t) { return t.getSamplesWaiting(); });
}
int CaptureAudioProcessor::getLowestFreeSpace() const noexcept
{
    return readTake (getTake(), 0, [] (const CaptureTake& t) { return t.getLowestFreeSpace(); });
}
bool CaptureAudioProcessor::hasWriterStalled() const noexcept
{
    return readTake (getTake(), false, [] (const CaptureTake& t) { return t.hasWriterStalled(); });
}
double CaptureAudioProcessor::getRecordedSeconds() const noexcept
{
    return readTake (getTake(), 0.0, [] (const CaptureTake& t) { return t.getRecordedSeconds(); });
}
juce::String CaptureAudioProcessor::getLossReport() const
{
    return readTake (getTake(), juce::String(), [] (const CaptureTake& t) { return t.getLossReport(); });
}
juce::String CaptureAudioProcessor::getWriteError() const
{
    return readTake (getTake(), juce::String(), [] (const CaptureTake& t) { return t.getWriteError(); });
}
juce::String CaptureAudioProcessor::getFilePath() const
{
    return readTake (getTake(), juce::String(), [] (const CaptureTake& t) { return t.getFilePath(); });
}
bool CaptureAudioProcessor::isWritingFile() const
{
    return readTake (getTake(), false, [] (const CaptureTake& t) { return ! t.hasThreadEnded(); });
}
