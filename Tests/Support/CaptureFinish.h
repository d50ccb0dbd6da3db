#pragma once

#include "Playback/CaptureAudioProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Support/HangGuard.h"

#include <chrono>
#include <optional>
#include <thread>

namespace testsupport
{
/** Waits, bounded only by the hang guard, until the take's file is complete; its final path (empty for no
    take, or when nothing reached the file and it was removed). */
inline juce::String finishTake (const std::shared_ptr<CaptureTake>& take)
{
    if (take == nullptr)
        return {};
    runOrEndHungTest ("a capture file being finished", [&take] { take->waitUntilFinished (-1); });
    return take->getFilePath();
}

/** Stops the processor's capture and waits until its file is complete: the final path. */
inline juce::String stopAndFinish (CaptureAudioProcessor& capture)
{
    return finishTake (capture.stop());
}

/** Stops the renderer's capture and waits, bounded only by the hang guard, until its files are complete. For a
    renderer whose stopped captures nobody else collects (no state listens on a message loop). */
inline CaptureSession::FinishedCapture stopAndFinish (CorvelNonAraPlaybackRenderer& renderer)
{
    renderer.stopCapture();
    std::optional<CaptureSession::FinishedCapture> finished;
    runOrEndHungTest ("a stopped capture's files being finished", [&]
    {
        while (! (finished = renderer.takeFinishedCapture()).has_value())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    });
    return std::move (*finished);
}
} // namespace testsupport
