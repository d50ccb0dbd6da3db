#include "Playback/CaptureSession.h"

#include "Platform/Host/HostMusicalValues.h"

#include <algorithm>
#include <cmath>
#include <thread>

CaptureSession::CaptureSession (std::unique_ptr<CaptureAudioProcessor> w) : writer (std::move (w))
{
    jassert (writer != nullptr);
}

CaptureSession::~CaptureSession()
{
    stop();
}

void CaptureSession::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = newNumChannels;

    if (! running)
    {
        // The last capture's snapshots stay for the editor until the next capture starts.
        {
            const std::lock_guard<std::mutex> lock (takesLock);
            transport.reset (sampleRate, true);
        }
        writer->prepare (sampleRate, numChannels);
        return;
    }

    if (sampleRate == writer->getSampleRate() && numChannels == writer->getNumChannels())
        return;

    // One file holds one rate: the clip ends here, and the capture goes on in a new file.
    juce::Logger::writeToLog ("Capture: the host changed to " + juce::String (sampleRate) + " Hz, "
                              + juce::String (numChannels) + " channels; the clip ends and a new one begins.");
    endClip();
    writer->prepare (sampleRate, numChannels);
    if (! startClip())
    {
        // The clips so far wait for stop, with the reason as the last one's problem.
        CaptureResult ended;
        ended.startSeconds = -1.0;
        ended.writeError = "After the host changed to " + juce::String (sampleRate) + " Hz and " + juce::String (numChannels)
                           + " channels, no new take could begin: the capture ended there.";
        {
            const std::lock_guard<std::mutex> lock (takesLock);
            clips.push_back ({ nullptr, ended });
        }
        juce::Logger::writeToLog ("Capture: " + ended.writeError);
        running = false;
    }
}

juce::Result CaptureSession::start (const juce::String& filePath, capturefiles::Folder folder)
{
    if (running)
        return juce::Result::ok();

    // A capture that ended by itself and was never stopped is stopped now: its clips are not lost.
    stop();
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        transport.reset (sampleRate);
    }
    wantedPath = filePath;
    wantedFolder = folder;
    if (! startClip())
    {
        if (writer->getRingSize() == 0)
            return juce::Result::fail ("The host has not started the plug-in's audio yet.");
        return juce::Result::fail ("No recording file could be created in \""
                                   + juce::File (filePath).getParentDirectory().getFullPathName() + "\".");
    }
    running = true;
    return juce::Result::ok();
}

bool CaptureSession::startClip()
{
    startSet = false;
    refusedBeyondProject = false;
    startSeconds = 0.0;
    if (! writer->start (wantedPath, wantedFolder))
        return false;
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        liveTake = writer->getTake();
    }
    recording = true;
    return true;
}

void CaptureSession::endClip()
{
    recording = false;
    // A block that saw `recording` set finishes before the writer and the transport are touched.
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();

    EndedClip ended;
    ended.take = writer->stop();
    ended.result.startSeconds = startSet.load() ? startSeconds.load() : -1.0;
    ended.result.playedBeyondProject = ! startSet.load() && refusedBeyondProject.load();
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        liveTake.reset();
        clips.push_back (std::move (ended));
        transport.drain();
    }
}

void CaptureSession::drainTransport()
{
    const std::lock_guard<std::mutex> lock (takesLock);
    transport.drain();
}

void CaptureSession::stop()
{
    if (running)
    {
        running = false;
        endClip();
    }
    const std::lock_guard<std::mutex> lock (takesLock);
    if (! clips.empty())
        stopped.push_back ({ std::exchange (clips, {}), transport.getCaptured() });
}

CaptureResult CaptureSession::resultOf (const EndedClip& clip)
{
    auto r = clip.result;
    if (clip.take == nullptr)
        return r;
    const auto& take = *clip.take;
    const auto rate = static_cast<juce::int64> (take.getSampleRate());
    r.filePath = take.getFilePath();
    r.lengthSeconds = rate >= 1 ? static_cast<double> (take.getSamplesInFile()) / static_cast<double> (rate) : 0.0;
    // A write that failed from the first sample leaves no file, but its reason still counts.
    r.writeError = take.getWriteError();
    r.lossReport = take.getLossReport();
    return r;
}

std::optional<CaptureSession::FinishedCapture> CaptureSession::takeFinishedCapture()
{
    StoppedCapture done;
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        if (stopped.empty() || ! std::all_of (stopped.front().clips.begin(), stopped.front().clips.end(), isComplete))
            return std::nullopt;
        done = std::move (stopped.front());
        stopped.pop_front();
    }
    FinishedCapture finished;
    for (const auto& clip : done.clips)
        finished.clips.push_back (resultOf (clip));
    finished.transport = std::move (done.transport);
    return finished;
}

bool CaptureSession::hasFinishedCapture() const
{
    const std::lock_guard<std::mutex> lock (takesLock);
    return ! stopped.empty() && std::all_of (stopped.front().clips.begin(), stopped.front().clips.end(), isComplete);
}

bool CaptureSession::hasStoppedCaptures() const
{
    const std::lock_guard<std::mutex> lock (takesLock);
    return ! stopped.empty();
}

CaptureSession::TakesInProgress CaptureSession::getTakesInProgress() const
{
    TakesInProgress inProgress;
    auto& takes = inProgress.takes;
    // The takes of one capture share the wanted name: the later ones get the next free names.
    std::vector<juce::String> wantedBefore;
    const auto add = [&takes, &wantedBefore] (const EndedClip& clip)
    {
        if (clip.take == nullptr)
            return;
        const bool firstWithItsName = std::find (wantedBefore.begin(), wantedBefore.end(), clip.take->getWantedPath()) == wantedBefore.end();
        wantedBefore.push_back (clip.take->getWantedPath());
        if (clip.result.startSeconds < 0.0)
            return;
        if (clip.take->isFinished())
        {
            if (auto r = resultOf (clip); r.filePath.isNotEmpty())
                takes.push_back (r);
            return;
        }
        // Still being written: the clip is as long as the file will be once complete (what is still in the
        // ring or on its way counts), unless a write failed, when no more than the file holds reaches it.
        const auto& take = *clip.take;
        const auto writeError = take.getWriteError();
        const auto samples = writeError.isEmpty() ? take.getSamplesInClip() : take.getSamplesWritten();
        const double rate = std::floor (take.getSampleRate());
        auto r = clip.result;
        r.filePath = take.getFilePath();
        // A file the writer thread has not made yet gets the wanted name, unless another file or an earlier
        // take has that name already (the writer then takes the next free one, and the clip it becomes tells
        // the host again).
        if (r.filePath.isEmpty() && writeError.isEmpty() && firstWithItsName)
        {
            const bool nameTaken = juce::File (take.getWantedPath()).exists();
            r.filePath = take.getFilePath(); // made meanwhile
            if (r.filePath.isEmpty() && ! nameTaken)
                r.filePath = take.getWantedPath();
        }
        if (samples <= 0 || ! (rate >= 1.0) || r.filePath.isEmpty())
            return;
        r.lengthSeconds = static_cast<double> (samples) / rate;
        takes.push_back (r);
    };

    const auto addTransport = [&inProgress] (const std::vector<TransportSnapshot>& snapshots)
    {
        inProgress.transport.insert (inProgress.transport.end(), snapshots.begin(), snapshots.end());
    };

    const std::lock_guard<std::mutex> lock (takesLock);
    for (const auto& capture : stopped)
    {
        for (const auto& clip : capture.clips)
            add (clip);
        addTransport (capture.transport);
    }
    for (const auto& clip : clips)
        add (clip);

    if (liveTake != nullptr && startSet.load())
        add ({ liveTake, [this] { CaptureResult r; r.startSeconds = startSeconds.load(); return r; }() });
    // The capture not stopped yet (running, or ended by itself) records into the transport's snapshots.
    if (liveTake != nullptr || ! clips.empty())
        addTransport (transport.getCaptured());
    return inProgress;
}

bool CaptureSession::hasEndedClips() const
{
    const std::lock_guard<std::mutex> lock (takesLock);
    return ! running && ! clips.empty();
}

bool CaptureSession::record (const juce::AudioBuffer<float>& buffer,
                             const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double seconds,
                             CaptureAudioProcessor::Rendering rendering) noexcept
{
    blocksInFlight.fetch_add (1);
    const bool on = recording.load();
    if (on)
        recordBlock (buffer, position, seconds, rendering);
    blocksInFlight.fetch_sub (1);
    return on;
}

void CaptureSession::recordBlock (const juce::AudioBuffer<float>& buffer,
                                  const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double seconds,
                                  CaptureAudioProcessor::Rendering rendering) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const double rate = writer->getSampleRate();

    // The block's first sample on the host timeline, in samples.
    juce::int64 blockStart = 0;
    if (position.hasValue() && position->getTimeInSamples().hasValue())
        blockStart = *position->getTimeInSamples();
    else if (std::isfinite (seconds * rate))
        blockStart = std::llround (seconds * rate);

    int skip = 0;
    if (! startSet.load (std::memory_order_relaxed))
    {
        // Samples before the timeline's zero are not recorded: the clip starts at the first one at or after it.
        if (blockStart < 0)
            skip = (int) juce::jmin<juce::int64> (numSamples, -blockStart);
        if (skip >= numSamples)
            return;

        const double first = skip > 0 ? 0.0 : seconds;
        // A clip must lie where a saved state can hold it: nothing is recorded from beyond any project.
        if (! hostmusic::isUsablePosition (first))
        {
            refusedBeyondProject.store (true, std::memory_order_relaxed);
            return;
        }
        transport.beginPlaying (rate, first);
        startSeconds.store (first, std::memory_order_relaxed);
        startSet.store (true, std::memory_order_relaxed);
    }

    // The clip ends where a project ends, so its end is a place a saved state can hold too.
    const auto offered = writer->getLiveSamplesOffered();
    const double room = (hostmusic::maxPosition - startSeconds.load (std::memory_order_relaxed)) * rate;
    const auto count = juce::jlimit<juce::int64> (0, numSamples - skip, std::isfinite (room) ? (juce::int64) room - offered : 0);
    if (count > 0)
        writer->pushBlock (buffer, skip, (int) count, rendering);

    // What the host plays before zero is not recorded, and neither is its transport.
    if (position.hasValue() && blockStart >= 0)
        transport.push (*position, offered);
}
