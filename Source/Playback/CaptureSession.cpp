#include "Playback/CaptureSession.h"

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
        clips.push_back (ended);
        juce::Logger::writeToLog ("Capture: " + ended.writeError);
        running = false;
    }
}

juce::Result CaptureSession::start (const juce::String& filePath)
{
    if (running)
        return juce::Result::ok();

    transport.reset (sampleRate);
    clips.clear();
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
    recording = true;
    return true;
}

void CaptureSession::endClip()
{
    recording = false;
    // A block that saw `recording` set finishes before the writer and the transport are touched.
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();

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
    clips.push_back (r);
    transport.drain();
}

std::vector<CaptureResult> CaptureSession::stop()
{
    if (running)
    {
        running = false;
        endClip();
    }
    return std::exchange (clips, {});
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
        transport.beginPlaying (rate, first);
        startSeconds.store (first, std::memory_order_relaxed);
        startSet.store (true, std::memory_order_relaxed);
    }

    const auto offered = writer->getSamplesOffered();
    writer->pushBlock (buffer, skip, numSamples - skip, rendering);

    // What the host plays before zero is not recorded, and neither is its transport.
    if (position.hasValue() && blockStart >= 0)
        transport.push (*position, offered);
}
