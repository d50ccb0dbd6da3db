#include "Playback/CaptureSession.h"

#include "Platform/Host/HostMusicalValues.h"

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
        transport.reset (sampleRate, true);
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
                           + " channels, no new recording file could be created in \""
                           + juce::File (wantedPath).getParentDirectory().getFullPathName()
                           + "\": the capture ended there.";
        {
            const std::lock_guard<std::mutex> lock (takesLock);
            clips.push_back (ended);
        }
        juce::Logger::writeToLog ("Capture: " + ended.writeError);
        running = false;
    }
}

juce::Result CaptureSession::start (const juce::String& filePath)
{
    if (running)
        return juce::Result::ok();

    transport.reset (sampleRate);
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        clips.clear();
    }
    wantedPath = filePath;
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
    startSeconds = 0.0;
    if (! writer->start (wantedPath))
        return false;
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        liveFile = writer->getFilePath();
        liveRate = writer->getSampleRate();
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

    {
        const std::lock_guard<std::mutex> lock (takesLock);
        liveFile.clear();
    }
    const auto path = writer->stop();
    const auto samples = writer->getSamplesInFile();
    const auto rate = static_cast<juce::int64> (writer->getSampleRate());

    CaptureResult r;
    r.filePath = path;
    r.startSeconds = startSet.load() ? startSeconds.load() : -1.0;
    r.lengthSeconds = rate >= 1 ? static_cast<double> (samples) / static_cast<double> (rate) : 0.0;
    // A write that failed from the first sample leaves no file, but its reason still counts.
    r.writeError = writer->getWriteError();
    r.lossReport = writer->getLossReport();
    {
        const std::lock_guard<std::mutex> lock (takesLock);
        clips.push_back (r);
    }
    transport.drain();
}

std::vector<CaptureResult> CaptureSession::stop()
{
    if (running)
    {
        running = false;
        endClip();
    }
    const std::lock_guard<std::mutex> lock (takesLock);
    return std::exchange (clips, {});
}

std::vector<CaptureResult> CaptureSession::getTakesInProgress() const
{
    const std::lock_guard<std::mutex> lock (takesLock);
    std::vector<CaptureResult> takes;
    for (const auto& clip : clips)
        if (clip.filePath.isNotEmpty() && clip.startSeconds >= 0.0)
            takes.push_back (clip);

    const auto samples = writer->getSamplesInHeader();
    if (liveFile.isNotEmpty() && startSet.load() && samples > 0 && liveRate >= 1.0)
    {
        CaptureResult live;
        live.filePath = liveFile;
        live.startSeconds = startSeconds.load();
        live.lengthSeconds = static_cast<double> (samples) / std::floor (liveRate);
        takes.push_back (live);
    }
    return takes;
}

bool CaptureSession::hasEndedClips() const noexcept
{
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
            return;
        transport.beginPlaying (rate, first);
        startSeconds.store (first, std::memory_order_relaxed);
        startSet.store (true, std::memory_order_relaxed);
    }

    // The clip ends where a project ends, so its end is a place a saved state can hold too.
    const auto offered = writer->getSamplesOffered();
    const double room = (hostmusic::maxPosition - startSeconds.load (std::memory_order_relaxed)) * rate;
    const auto count = juce::jlimit<juce::int64> (0, numSamples - skip, std::isfinite (room) ? (juce::int64) room - offered : 0);
    if (count > 0)
        writer->pushBlock (buffer, skip, (int) count, rendering);

    // What the host plays before zero is not recorded, and neither is its transport.
    if (position.hasValue() && blockStart >= 0)
        transport.push (*position, offered);
}
