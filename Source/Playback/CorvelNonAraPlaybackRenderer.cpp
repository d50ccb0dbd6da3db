/*
 * Sends each block the host plays either to the running capture or, when the capture does not take
 * it, through the editing track's audio mix and notes, then adds the audition. The message thread
 * sets the editing track, follows model changes to it and publishes it to the audio thread through
 * one ready flag. Two timers serve the capture: one drains its recorded transport while it runs,
 * the other polls stopped captures until they are taken.
 */
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/SynthFactory.h"

namespace
{
    constexpr int transportDrainMs = 10000;
    // How often a stopped capture is looked at until its files are complete.
    constexpr int finishPollMs = 20;
}

CorvelNonAraPlaybackRenderer::CorvelNonAraPlaybackRenderer (SynthFactory* synthFactory, PitchModel& model,
                                                            juce::MidiKeyboardState& keyboard)
    : pitchModel (model),
      midiRenderer (model, synthFactory, [this] (const juce::String& trackKey) { return trackKey == editingTrackKey; }),
      audition (keyboard, synthFactory != nullptr ? synthFactory->getFormatManager() : nullptr),
      drainTimer ([this] { capture.drainTransport(); }),
      finishTimer ([this] { finishTimerFired(); })
{
    pitchModel.addListener (this);
}

CorvelNonAraPlaybackRenderer::~CorvelNonAraPlaybackRenderer()
{
    stopCapture();
    pitchModel.removeListener (this);
}


//==============================================================================
void CorvelNonAraPlaybackRenderer::prepareToPlay (double sampleRate, int blockSize, int newNumChannels)
{
    numChannels = newNumChannels;
    // Read before capture.prepare, which can end a running capture; comparing the two states is
    // how that ending is noticed and reported.
    const bool wasCapturing = capture.isRunning();
    capture.prepare (sampleRate, numChannels);
    if (wasCapturing && ! capture.isRunning())
    {
        drainTimer.stopTimer();
        if (onCaptureEnded != nullptr)
            onCaptureEnded();
    }

    midiRenderer.getPlayer().prepareToPlay (blockSize, sampleRate);
    audition.prepareToPlay (blockSize, sampleRate);
    // Kept so that addAudition can compare later blocks with the announced size.
    preparedBlockSize = blockSize;
}

void CorvelNonAraPlaybackRenderer::releaseResources()
{
    midiRenderer.getPlayer().releaseResources();
    audition.releaseResources();
}

//==============================================================================
void CorvelNonAraPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer,
                                                 const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                 PlayHeadState& playHead, CaptureAudioProcessor::Rendering rendering) noexcept
{
    // The host hears its own input while it is recorded.
    if (playHead.isPlaying() && ! capture.record (buffer, position, playHead.timeInSeconds(), rendering)
        && editingTrackReady.load (std::memory_order_acquire))
        playEditingTrack (buffer, playHead.timeInSeconds());

    addAudition (buffer);
}

void CorvelNonAraPlaybackRenderer::playEditingTrack (juce::AudioBuffer<float>& buffer, double seconds) noexcept
{
    // The mix comes first because it scales or clears the whole buffer; run after renderMidi, it
    // would change or erase the notes.
    midiRenderer.renderAudioMix (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()), true);
    midiRenderer.renderMidi (buffer, seconds);
}

void CorvelNonAraPlaybackRenderer::addAudition (juce::AudioBuffer<float>& buffer) noexcept
{
    // A block larger than announced skips the audition.
    if (numChannels < buffer.getNumChannels() || buffer.getNumSamples() > preparedBlockSize)
        return;
    audition.addNextBlock (buffer, numChannels);
}

//==============================================================================
juce::Result CorvelNonAraPlaybackRenderer::startCapture (const juce::String& filePath, capturefiles::Folder folder)
{
    if (capture.isRunning())
        return juce::Result::ok();

    const auto started = capture.start (filePath, folder);
    // Asks the capture itself rather than the result, so the drain timer runs only for a capture
    // that is really recording.
    if (capture.isRunning())
        drainTimer.startTimer (transportDrainMs);
    watchStoppedCaptures();
    return started;
}

void CorvelNonAraPlaybackRenderer::stopCapture()
{
    drainTimer.stopTimer();
    capture.stop();
    watchStoppedCaptures();
}

void CorvelNonAraPlaybackRenderer::watchStoppedCaptures()
{
    // A timer already running is left alone, since restarting it would put off its next tick.
    if (capture.hasStoppedCaptures() && ! finishTimer.isTimerRunning())
        finishTimer.startTimer (finishPollMs);
}

// Calls the callback at every tick while a finished capture waits, so the owner may take it at a
// later one. The timer stops itself at the first tick that finds no stopped capture left.
void CorvelNonAraPlaybackRenderer::finishTimerFired()
{
    if (! capture.hasStoppedCaptures())
    {
        finishTimer.stopTimer();
        return;
    }
    if (capture.hasFinishedCapture() && onCaptureFinished != nullptr)
        onCaptureFinished();
}

//==============================================================================
void CorvelNonAraPlaybackRenderer::setEditingTrackKey (const juce::String& trackKey)
{
    if (trackKey == editingTrackKey)
    {
        refreshEditingTrack();
        return;
    }

    // Drop the old track's layer tracks while the filter still accepts its key.
    if (editingTrackKey.isNotEmpty())
        midiRenderer.groupRemoved (editingTrackKey);

    // Cleared before the key changes, so blocks pass the input unchanged while the new layers are
    // added; refreshEditingTrack sets it again at the end.
    editingTrackReady.store (false, std::memory_order_release);
    editingTrackKey = trackKey;

    if (editingTrackKey.isNotEmpty())
        for (const auto& layerKey : pitchModel.GetClipKeys (editingTrackKey))
            midiRenderer.addLayerTrack (layerKey);

    refreshEditingTrack();
}

void CorvelNonAraPlaybackRenderer::refreshEditingTrack()
{
    midiRenderer.refreshTrackSettings (editingTrackKey);
    // The key may name a group the model does not have yet. The flag then stays false until
    // groupAdded reports that group.
    const bool ready = editingTrackKey.isNotEmpty() && pitchModel.IndexOfGroup (editingTrackKey) >= 0;
    editingTrackReady.store (ready, std::memory_order_release);
}

void CorvelNonAraPlaybackRenderer::groupAdded (const juce::String& track, const juce::String&, juce::Colour, bool, bool,
                                               bool, const juce::String&, const juce::String&, bool, bool, float, float,
                                               float, float)
{
    if (track == editingTrackKey)
        refreshEditingTrack();
}

void CorvelNonAraPlaybackRenderer::groupRemoved (const juce::String& track)
{
    // The key is kept, so a group added again under it is picked up by groupAdded.
    if (track == editingTrackKey)
        editingTrackReady.store (false, std::memory_order_release);
}

void CorvelNonAraPlaybackRenderer::layerAdded (const juce::String& track, const juce::String& clip, double, double)
{
    if (track != editingTrackKey)
        return;

    // Harmless when the layer already has a track, as addLayerTrack then makes none.
    midiRenderer.addLayerTrack (track + "|" + clip);
    refreshEditingTrack();
}

void CorvelNonAraPlaybackRenderer::layerRemoved (const juce::String& track, const juce::String& clip)
{
    if (track == editingTrackKey)
        midiRenderer.removeLayerTrack (track + "|" + clip);
}
