/*
 * Keeps the clip registry and the pitch model in step and turns finished captures into clips.
 * Additions go to the registry first and reach the pitch model once the registry has taken them;
 * removals travel the other way, from the pitch model through the listener callbacks into the
 * registry. Analysis requests pass straight on to the scheduler. The renderer made here reports
 * back through two callbacks, and a finished capture yields clips, transport snapshots and a
 * report for the open windows or the next one.
 */
#include "Playback/NonAraGlobalState.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"

#include "Core/PaletteColours.h"
#include "Model/SongModelNonAra.h"

// The pitch model gets this state twice: as its callbacks, for analysis requests, and as a
// listener, so that a group or layer removed there also leaves the registry.
NonAraGlobalState::NonAraGlobalState()
{
    songModel = std::make_unique<SongModelNonAra>();
    pitchModel.callbacks = this;
    pitchModel.addListener (this);
}

// The order matters: the scheduler's tasks stop while everything they report to is still in place,
// and only then is the pitch model detached.
NonAraGlobalState::~NonAraGlobalState()
{
    analysis.stopAllTasks();
    // A transcription left running holds this state's slot: a later state at this address must not find it taken.
    releaseAudioToMidiSlot (this);
    // The pitch model is inherited and so is destroyed after this class's own part; left
    // connected, it would hold pointers to a half-destroyed state.
    pitchModel.removeListener (this);
    pitchModel.callbacks = nullptr;
    juce::Logger::writeToLog ("NonAra Controller closing");
}

SongModelNonAra& NonAraGlobalState::getSongModel()
{
    // The cast is unchecked and relies on the constructor having put a SongModelNonAra there; a
    // song model of another type must not take its place.
    return *static_cast<SongModelNonAra*> (songModel.get());
}

//==============================================================================
juce::File NonAraGlobalState::clipFile (const juce::String& fileName) const
{
    return CaptureClipRegistry::fileInFolder (settings.GetCaptureFolder(), fileName);
}

void NonAraGlobalState::addTrack (const juce::String& trackKey)
{
    if (clips.addTrack (trackKey))
        pitchModel.AddGroup (trackKey, trackKey, newTrackColour());
}

void NonAraGlobalState::addClip (const juce::String& trackKey, const juce::String& fileName, double startSeconds,
                                 double lengthSeconds)
{
    // The pitch model takes the start and end from the clip the registry returns. When it returns
    // none, for example for a name the track already has, no second layer is added.
    if (const auto clip = clips.addClip (trackKey, fileName, startSeconds, lengthSeconds))
        pitchModel.AddLayerClip (trackKey, fileName, clip->startSeconds, clip->endSeconds, 0.0, lengthSeconds);
}

std::shared_ptr<AudioClip> NonAraGlobalState::findClip (const juce::String& trackKey, const juce::String& fileName) const
{
    return clips.find (trackKey, fileName);
}

int NonAraGlobalState::clipPosition (const juce::String& trackKey, const juce::String& fileName) const
{
    return clips.indexOf (trackKey, fileName);
}

bool NonAraGlobalState::putClipBack (const juce::String& trackKey, std::shared_ptr<AudioClip> clip, size_t position)
{
    if (clip == nullptr)
        return false;
    // Name and times are copied out now, because the clip is moved into the registry before the
    // pitch model is told.
    const auto fileName = clip->fileName;
    const double start = clip->startSeconds, end = clip->endSeconds;
    if (! clips.putBack (trackKey, std::move (clip), position))
        return false;
    pitchModel.AddLayerClip (trackKey, fileName, start, end, 0.0, end - start);
    return true;
}

std::optional<SongModelStreamState::Clip> NonAraGlobalState::getClip (const juce::String& trackKey, const juce::String& fileName)
{
    if (const auto clip = findClip (trackKey, fileName))
        return Clip { clip->fileName, clip->startSeconds, clip->endSeconds };
    return std::nullopt;
}

std::vector<juce::String> NonAraGlobalState::listClipKeys (const juce::String& trackKey)
{
    return clips.listClipKeys (trackKey);
}

void NonAraGlobalState::addLayerResults (const juce::String& fileName, const juce::String& trackKey,
                                         std::shared_ptr<AAudioToPitch::OutputResults> results, int origin)
{
    // Saved states are outside input: results of a clip that addClip would refuse are not kept either.
    if (! CaptureClipRegistry::isPlainFileName (fileName))
        return;
    pitchModel.StoreResults ({ fileName.toStdString(), trackKey.toStdString(), 1, 0 }, std::move (results), origin);
}

void NonAraGlobalState::removeAllTracks()
{
    // Comes before the removals, so that no finished result is imported for a track that is gone.
    analysis.cancelAllTasks();

    for (const auto& track : clips.listTrackKeys())
    {
        pitchModel.RemoveTrackResults (track);
        pitchModel.RemoveGroup (track);
    }
    clips.clear();
}

juce::Colour NonAraGlobalState::newTrackColour() const
{
    return corvel::palette::defaultTrackColour();
}

//==============================================================================
void NonAraGlobalState::requestAudioToMidi (const juce::String& trackKey) { scheduleAudioToMidi (trackKey, {}); }

void NonAraGlobalState::requestAudioToMidiForClip (const juce::String& trackKey, const juce::String& clip)
{
    scheduleAudioToMidi (trackKey, clip);
}

void NonAraGlobalState::requestSpectrogram (const juce::String& trackKey) { scheduleSpectrogram (trackKey, {}); }

void NonAraGlobalState::requestSpectrogramForClip (const juce::String& trackKey, const juce::String& clip)
{
    scheduleSpectrogram (trackKey, clip);
}

bool NonAraGlobalState::isAudioToMidiPending (const juce::String& trackKey) { return analysis.isAudioToMidiPending (trackKey); }

analysistasks::Wait NonAraGlobalState::getAnalysisWait (const juce::String& trackKey, const juce::String& taskKind)
{
    return analysis.getWait (trackKey, taskKind);
}

bool NonAraGlobalState::isReanalysisOwed (const juce::String& trackKey)
{
    return analysis.isWholeTrackAudioToMidiPending (trackKey);
}

// A clip has to be named, since an empty one stands for the whole track in the scheduler's calls.
// Both lists are asked because a task leaves the queue when it starts running.
bool NonAraGlobalState::isAudioToMidiPendingForClip (const juce::String& trackKey, const juce::String& clip)
{
    return clip.isNotEmpty()
           && (analysis.findRunningAudioToMidiTask (trackKey, clip, {}) != nullptr
               || analysis.findQueuedAudioToMidiTask (trackKey, clip, {}) != nullptr);
}

void NonAraGlobalState::groupRemoved (const juce::String& trackKey) { clips.removeTrack (trackKey); }

// The layer name is the clip's file name, as addClip and putClipBack gave it to the pitch model.
void NonAraGlobalState::layerRemoved (const juce::String& trackKey, const juce::String& layerName)
{
    clips.removeClip (trackKey, layerName);
}

void NonAraGlobalState::warnClipFileMissing (const juce::String& message)
{
    warningListeners.call ([&message] (WarningListener& l) { l.clipFileMissing (message); });
}

//==============================================================================
// The analysis operations, carried out by the scheduler
void NonAraGlobalState::scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip)
{
    analysis.scheduleSpectrogram (trackKey, clip);
}

void NonAraGlobalState::scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip)
{
    analysis.scheduleAudioToMidi (trackKey, clip);
}

void NonAraGlobalState::startNextSpectrogramTasks() { analysis.startNextSpectrogramTasks(); }
void NonAraGlobalState::startNextAudioToMidiTask() { analysis.startNextAudioToMidiTask(); }
void NonAraGlobalState::importAudioToMidiResults() { analysis.importAudioToMidiResults(); }
void NonAraGlobalState::importSpectrogramResults() { analysis.importSpectrogramResults(); }
bool NonAraGlobalState::cancelSpectrogram (const juce::String& trackKey) { return analysis.cancelSpectrogram (trackKey); }
bool NonAraGlobalState::cancelAudioToMidi (const juce::String& trackKey) { return analysis.cancelAudioToMidi (trackKey); }
bool NonAraGlobalState::stopRunningAudioToMidi (const juce::String& trackKey) { return analysis.stopRunningAudioToMidi (trackKey); }
void NonAraGlobalState::cancelAllSpectrogramTasks() { analysis.cancelAllSpectrogramTasks(); }

AudioToMidiTask_NonAra* NonAraGlobalState::findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                       const juce::String& algorithm)
{
    return analysis.findRunningAudioToMidiTask (trackKey, clip, algorithm);
}

AudioToMidiTask_NonAra* NonAraGlobalState::findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                      const juce::String& algorithm)
{
    return analysis.findQueuedAudioToMidiTask (trackKey, clip, algorithm);
}

//==============================================================================
std::unique_ptr<CorvelNonAraPlaybackRenderer> NonAraGlobalState::makeCaptureRenderer()
{
    auto renderer = std::make_unique<CorvelNonAraPlaybackRenderer> (&synthFactory, pitchModel, keyboardState);
    renderer->onCaptureEnded = [this] { tellCaptureEnded(); };
    // The raw pointer stays valid when the unique_ptr goes to the caller, as the renderer itself
    // does not move. Both callbacks also hold this state, which therefore has to outlive their
    // last call.
    renderer->onCaptureFinished = [this, r = renderer.get()] { collectFinishedCapture (*r); };
    return renderer;
}

void NonAraGlobalState::tellCaptureEnded()
{
    warningListeners.call ([] (WarningListener& l) { l.captureEnded(); });
}

void NonAraGlobalState::collectFinishedCapture (CorvelNonAraPlaybackRenderer& renderer)
{
    auto finished = renderer.takeFinishedCapture();
    if (! finished.has_value())
        return;

    CapturedClips captured;
    captured.trackKey = renderer.getEditingTrackKey();
    bool cutShort = false, noAudio = false, beyondProject = false;
    juce::StringArray problems, leftOut;
    // No save writes a clip into a project of a newer version: the take's file is named for the musician.
    const bool projectKeptAsSaved = holdsProjectOfNewerVersion != nullptr && holdsProjectOfNewerVersion();
    for (const auto& result : finished->clips)
    {
        // A write error does not exclude the clip: with a file and a start time it is still added
        // below, and the report tells what went wrong.
        if (result.writeError.isNotEmpty())
        {
            problems.add (result.writeError);
            cutShort = true;
        }
        if (result.lossReport.isNotEmpty())
            problems.add (result.lossReport);
        // A capture that ran without one block recorded: the host played nothing through the plug-in.
        noAudio = noAudio || (result.startSeconds < 0.0 && result.writeError.isEmpty());
        beyondProject = beyondProject || result.playedBeyondProject;
        // A negative start marks a clip that got no audio. It stays off the track, but has already
        // counted for the report.
        if (result.filePath.isEmpty() || result.startSeconds < 0.0)
            continue;

        if (projectKeptAsSaved)
            leftOut.add (result.filePath);
        const auto fileName = juce::File (result.filePath).getFileName();
        addClip (captured.trackKey, fileName, result.startSeconds, result.lengthSeconds);
        captured.added.push_back (result);
        // Overwritten on each pass, so the last clip added is the newest: of three clips of which
        // the third has no audio, it is the second.
        captured.newestTake = fileName;
    }
    if (! captured.added.empty())
        getSongModel().AddTransportSnapshots (finished->transport);

    // One report wins, in this order: takes the project cannot hold, then write errors and losses,
    // then silence. The first also carries the problem texts. A write error in any clip picks the
    // cut-short title, even beside loss reports. Silence counts only when nothing was added: with
    // one clip starting at 3.0 and one at -1.0 the title stays empty.
    if (! leftOut.isEmpty())
        captured.report = { takeNotInProjectTitle, juce::String (takeNotInProjectMessage) + "\n" + leftOut.joinIntoString ("\n")
                                                       + (problems.isEmpty() ? juce::String() : "\n\n" + problems.joinIntoString ("\n")) };
    else if (! problems.isEmpty())
        captured.report = { cutShort ? captureCutShortTitle : captureAudioLostTitle, problems.joinIntoString ("\n") };
    else if (noAudio && captured.added.empty())
        captured.report = { captureNothingRecordedTitle, beyondProject ? captureBeyondProjectMessage : captureNothingRecordedMessage };

    // Runs before the listeners are told, so whatever it does is done when a window reacts to the
    // new clips.
    if (! captured.added.empty() && onCapturedClipsAdded != nullptr)
        onCapturedClipsAdded();
    if (warningListeners.isEmpty())
    {
        // The clips are already on the track, so only the report needs keeping. An untitled one is
        // not kept, which leaves a report of an earlier capture waiting instead of wiping it.
        if (captured.report.title.isNotEmpty())
            keepCaptureReport (captured.report);
        return;
    }
    warningListeners.call ([&captured] (WarningListener& l) { l.captureFinished (captured); });
}

std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState()
{
    return std::make_unique<NonAraGlobalState>();
}

// Hands the state out as its base type; the virtual destructor lets the caller delete it through
// that pointer.
std::unique_ptr<CaptureModeState> makeCaptureModeState()
{
    return makeNonAraGlobalState();
}
