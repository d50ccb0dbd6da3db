#include "Playback/NonAraGlobalState.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisInput.h"
#include "Core/Identifiers.h"
#include "Core/PaletteColours.h"
#include "Model/SongModelNonAra.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    const char* const audioToMidiKind = "AudioToMidi";
    const char* const spectrogramKind = "Spectrogram";

    juce::String fileNameOf (const juce::String& path) { return juce::File (path).getFileName(); }

    bool hasClipFile (const std::vector<juce::String>& paths, const juce::String& fileName)
    {
        return std::any_of (paths.begin(), paths.end(), [&] (const juce::String& p) { return fileNameOf (p) == fileName; });
    }

    std::vector<juce::String> toVector (const juce::StringArray& a) { return { a.begin(), a.end() }; }

    /** A task of the track; with an algorithm, only of that algorithm; with a clip, one that reads that clip,
        without one, a whole-track task (any task when the algorithm is empty too). */
    bool matches (const AudioToMidiTask_NonAra& task, const juce::String& trackKey, const juce::String& clip,
                  const juce::String& algorithm)
    {
        if (task.trackKey != trackKey)
            return false;
        if (algorithm.isNotEmpty() && juce::String (task.algorithmName) != algorithm)
            return false;
        if (clip.isNotEmpty())
            return hasClipFile (task.clipFiles, clip);
        return algorithm.isEmpty() || task.wholeTrack;
    }

    bool isFinished (std::future<void>& future)
    {
        return ! future.valid() || future.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
    }

    AudioToMidiTask_NonAra* findMatching (const std::vector<std::unique_ptr<AudioToMidiTask_NonAra>>& tasks,
                                          const juce::String& trackKey, const juce::String& clip, const juce::String& algorithm)
    {
        for (const auto& task : tasks)
            if (matches (*task, trackKey, clip, algorithm))
                return task.get();
        return nullptr;
    }

    /** Takes the first task of the track out of the list (the others keep their order); null when none. */
    template <typename Task>
    std::unique_ptr<Task> takeFirstOfTrack (std::vector<std::unique_ptr<Task>>& tasks, const juce::String& trackKey)
    {
        const auto it = std::find_if (tasks.begin(), tasks.end(), [&] (const auto& t) { return t->trackKey == trackKey; });
        if (it == tasks.end())
            return nullptr;
        auto task = std::move (*it);
        tasks.erase (it);
        return task;
    }

    /** Moves the finished tasks out of `running`, keeping the order of both. */
    template <typename Task, typename FutureOf>
    std::vector<std::unique_ptr<Task>> takeFinished (std::vector<std::unique_ptr<Task>>& running, FutureOf futureOf)
    {
        std::vector<std::unique_ptr<Task>> finished;
        for (auto it = running.begin(); it != running.end();)
        {
            if (isFinished (futureOf (**it)))
            {
                finished.push_back (std::move (*it));
                it = running.erase (it);
            }
            else
                ++it;
        }
        return finished;
    }
} // namespace

NonAraGlobalState::NonAraGlobalState()
    : analysisPollTimer ([this] { pollAnalysisResults(); })
{
    songModel = std::make_unique<SongModelNonAra>();
    pitchModel.callbacks = this;
    pitchModel.addListener (this);
}

NonAraGlobalState::~NonAraGlobalState()
{
    analysisPollTimer.stopTimer();
    cancelAllAudioToMidiTasks();
    queuedSpectrogramTasks.clear();
    while (! runningSpectrogramTasks.empty())
    {
        auto task = std::move (runningSpectrogramTasks.back());
        runningSpectrogramTasks.pop_back();
        task->cancelAnalysis();
        pitchModel.NotifyAnalysisStopped (task->trackKey, spectrogramKind);
    }
    pitchModel.removeListener (this);
    pitchModel.callbacks = nullptr;
    juce::Logger::writeToLog ("NonAra Controller closing");
}

SongModelNonAra& NonAraGlobalState::getSongModel()
{
    return *static_cast<SongModelNonAra*> (songModel.get());
}

//==============================================================================
bool NonAraGlobalState::isPlainFileName (const juce::String& fileName)
{
    return fileName.isNotEmpty() && fileName != "." && fileName != ".." && ! fileName.containsAnyOf ("/\\")
           && ! fileName.containsChar (0);
}

juce::File NonAraGlobalState::clipFile (const juce::String& fileName) const
{
    if (! isPlainFileName (fileName))
        return {};
    const auto folder = settings.GetCaptureFolder();
    const auto file = folder.getChildFile (fileName);
    return file.getParentDirectory() == folder ? file : juce::File();
}

void NonAraGlobalState::addTrack (const juce::String& trackKey)
{
    if (trackKey.isEmpty() || trackClips.find (trackKey) != trackClips.end())
        return;

    trackClips[trackKey];
    pitchModel.AddGroup (trackKey, trackKey, newTrackColour());
}

void NonAraGlobalState::addClip (const juce::String& trackKey, const juce::String& fileName, double startSeconds,
                                 double lengthSeconds)
{
    if (! isPlainFileName (fileName))
    {
        juce::Logger::writeToLog ("Capture clip not added: '" + fileName + "' is not a plain file name");
        return;
    }

    auto& clips = trackClips[trackKey];
    for (const auto& clip : clips)
        if (clip->fileName == fileName)
            return;

    clips.push_back (std::make_shared<AudioClip> (AudioClip { fileName, startSeconds, startSeconds + lengthSeconds }));
    pitchModel.AddLayerClip (trackKey, fileName, startSeconds, startSeconds + lengthSeconds, 0.0, lengthSeconds);
}

std::shared_ptr<AudioClip> NonAraGlobalState::findClip (const juce::String& trackKey, const juce::String& fileName) const
{
    const auto it = trackClips.find (trackKey);
    if (it != trackClips.end())
        for (const auto& clip : it->second)
            if (clip->fileName == fileName)
                return clip;
    return nullptr;
}

std::optional<SongModelStreamState::Clip> NonAraGlobalState::getClip (const juce::String& trackKey, const juce::String& fileName)
{
    if (const auto clip = findClip (trackKey, fileName))
        return Clip { clip->fileName, clip->startSeconds, clip->endSeconds };
    return std::nullopt;
}

std::vector<juce::String> NonAraGlobalState::listClipKeys (const juce::String& trackKey)
{
    std::vector<juce::String> keys;
    const auto it = trackClips.find (trackKey);
    if (it != trackClips.end())
        for (const auto& clip : it->second)
            keys.push_back (trackKey + "|" + clip->fileName);
    return keys;
}

void NonAraGlobalState::addLayerResults (const juce::String& fileName, const juce::String& trackKey,
                                         std::shared_ptr<AAudioToPitch::OutputResults> results, int origin)
{
    // Saved states are outside input: results of a clip that addClip would refuse are not kept either.
    if (! isPlainFileName (fileName))
        return;
    pitchModel.StoreResults ({ fileName.toStdString(), trackKey.toStdString(), 1, 0 }, std::move (results), origin);
}

void NonAraGlobalState::removeAllTracks()
{
    cancelAllAudioToMidiTasks();
    cancelAllSpectrogramTasks();

    std::vector<juce::String> tracks;
    for (const auto& entry : trackClips)
        tracks.push_back (entry.first);

    for (const auto& track : tracks)
    {
        pitchModel.RemoveTrackResults (track);
        pitchModel.RemoveGroup (track);
    }
    trackClips.clear();
}

juce::Colour NonAraGlobalState::newTrackColour() const
{
    return corvel::palette::defaultTrackColour();
}

uint32_t NonAraGlobalState::noteColour() const
{
    return static_cast<uint32_t> (settings.GetMidiNoteColor().getHexValue64());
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

bool NonAraGlobalState::isAudioToMidiPending (const juce::String& trackKey)
{
    return findRunningAudioToMidiTask (trackKey, {}, {}) != nullptr || findQueuedAudioToMidiTask (trackKey, {}, {}) != nullptr;
}

void NonAraGlobalState::groupRemoved (const juce::String& trackKey)
{
    trackClips.erase (trackKey);
}

void NonAraGlobalState::layerRemoved (const juce::String& trackKey, const juce::String& layerName)
{
    const auto it = trackClips.find (trackKey);
    if (it == trackClips.end())
        return;
    auto& clips = it->second;
    clips.erase (std::remove_if (clips.begin(), clips.end(), [&] (const auto& c) { return c->fileName == layerName; }),
                 clips.end());
}

//==============================================================================
SpectrogramTask_NonAra* NonAraGlobalState::findSpectrogramTask (const juce::String& trackKey, const juce::String& clip) const
{
    for (const auto& task : runningSpectrogramTasks)
        if (task->trackKey == trackKey && (clip.isEmpty() || hasClipFile (toVector (task->clipFiles), clip)))
            return task.get();
    return nullptr;
}

AudioToMidiTask_NonAra* NonAraGlobalState::findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                       const juce::String& algorithm) const
{
    return findMatching (runningAudioToMidiTasks, trackKey, clip, algorithm);
}

AudioToMidiTask_NonAra* NonAraGlobalState::findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                      const juce::String& algorithm) const
{
    return findMatching (queuedAudioToMidiTasks, trackKey, clip, algorithm);
}

std::optional<std::vector<juce::String>> NonAraGlobalState::collectClipPaths (const juce::String& trackKey,
                                                                              const juce::String& clip,
                                                                              const juce::String& message)
{
    std::vector<juce::String> names;
    if (clip.isNotEmpty())
        names.push_back (clip);
    else
        for (const auto& key : listClipKeys (trackKey))
        {
            juce::StringArray parts;
            parts.addTokens (key, "|", "");
            if (parts.size() == 2)
                names.push_back (parts[1]);
        }

    std::vector<juce::String> paths;
    for (const auto& name : names)
    {
        const auto file = clipFile (name);
        if (file == juce::File() || ! file.existsAsFile())
        {
            juce::Logger::writeToLog ("Capture audio file not found: '" + name + "'");
            if (showMissingFileWarning)
                showMissingFileWarning (message);
            return std::nullopt;
        }
        paths.push_back (file.getFullPathName());
    }
    return paths;
}

void NonAraGlobalState::scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip)
{
    if (findSpectrogramTask (trackKey, clip) != nullptr)
        return;

    const int group = pitchModel.IndexOfGroup (trackKey);
    if (group < 0)
        return;

    const auto colour = noteColour();
    const auto groupName = pitchModel.GetGroupString (group, IDs::GroupName);
    const auto paths = collectClipPaths (trackKey, clip, missingFileSpectrogramMessage);
    if (! paths.has_value() || paths->empty())
        return;

    // The same request waiting already: one task does it.
    for (const auto& queued : queuedSpectrogramTasks)
        if (queued->trackKey == trackKey && toVector (queued->clipFiles) == *paths)
            return;

    auto task = std::make_unique<SpectrogramTask_NonAra>();
    task->formatManager = &formatManager;
    task->trackKey = trackKey;
    for (const auto& p : *paths)
        task->clipFiles.add (p);
    task->layerKeyPrefix = groupName;
    task->colour = colour;
    task->bandsPerOctave = spectrogram::bandsPerOctave;
    task->hopSize = spectrogram::hopSize;
    task->analysisRate = spectrogram::analysisRate;
    task->referenceHz = 440.0f;

    queuedSpectrogramTasks.push_back (std::move (task));
    startNextSpectrogramTasks();
}

void NonAraGlobalState::scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip)
{
    const int group = pitchModel.IndexOfGroup (trackKey);
    if (group < 0)
        return;

    const auto algorithm = pitchModel.GetGroupString (group, IDs::PitchAlgoName);

    // Waiting tasks of another algorithm are out of date.
    auto& queue = queuedAudioToMidiTasks;
    queue.erase (std::remove_if (queue.begin(), queue.end(),
                                 [&] (const auto& t) { return t->trackKey == trackKey && juce::String (t->algorithmName) != algorithm; }),
                 queue.end());

    if (findRunningAudioToMidiTask (trackKey, clip, algorithm) != nullptr || findQueuedAudioToMidiTask (trackKey, clip, algorithm) != nullptr)
        return;

    // The whole track replaces the waiting single-clip tasks of the track.
    if (clip.isEmpty())
        queue.erase (std::remove_if (queue.begin(), queue.end(),
                                     [&] (const auto& t) { return t->trackKey == trackKey && ! t->wholeTrack; }),
                     queue.end());

    std::optional<ModelSettings> options;
    if (! PitchModel::IsDrums (algorithm))
        options = *pitchModel.GetModelSettings (algorithm.toStdString());

    const auto paths = collectClipPaths (trackKey, clip, missingFileAudioToMidiMessage);
    if (! paths.has_value() || paths->empty())
        return;

    queue.push_back (std::make_unique<AudioToMidiTask_NonAra> (trackKey, *paths, clip.isEmpty(), algorithm.toStdString(),
                                                               options.has_value() ? &*options : nullptr, correctTuning, this));
    startNextAudioToMidiTask();
}

bool NonAraGlobalState::openReaders (const std::vector<juce::String>& paths,
                                     std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers)
{
    readers.clear();
    for (const auto& path : paths)
    {
        auto reader = openAudioFileReader (formatManager, juce::File (path));

        // A damaged header can claim any format: no channels, no length or a rate below 1 Hz is no audio.
        const bool usable = reader != nullptr && reader->numChannels > 0 && reader->lengthInSamples >= 0
                            && std::isfinite (reader->sampleRate) && reader->sampleRate >= 1.0;
        if (! usable)
        {
            readers.clear();
            juce::Logger::writeToLog ("Capture audio file could not be read: '" + fileNameOf (path) + "'");
            return false;
        }
        readers.push_back (std::move (reader));
    }
    return true;
}

void NonAraGlobalState::startNextAudioToMidiTask()
{
    while (runningAudioToMidiTasks.empty() && ! queuedAudioToMidiTasks.empty())
    {
        auto task = std::move (queuedAudioToMidiTasks.front());
        queuedAudioToMidiTasks.erase (queuedAudioToMidiTasks.begin());

        // A file that cannot be read would hold back every later task: its task is dropped.
        if (! openReaders (task->clipFiles, task->readers))
            continue;

        task->results.reserve (task->clipFiles.size());
        auto* started = task.get();
        runningAudioToMidiTasks.push_back (std::move (task));
        started->startAnalysis();
        pitchModel.NotifyAnalysisStarted (started->trackKey, audioToMidiKind);
        analysisPollTimer.startTimer (analysisPollMilliseconds);
    }
}

void NonAraGlobalState::startNextSpectrogramTasks()
{
    while (runningSpectrogramTasks.size() < static_cast<size_t> (spectrogram::maxRunningTasks) && ! queuedSpectrogramTasks.empty())
    {
        auto task = std::move (queuedSpectrogramTasks.front());
        queuedSpectrogramTasks.erase (queuedSpectrogramTasks.begin());

        if (! openReaders (toVector (task->clipFiles), task->clipReaders))
            continue;

        pitchModel.NotifyAnalysisStarted (task->trackKey, spectrogramKind);
        task->results.reserve (static_cast<size_t> (task->clipFiles.size()));
        auto* started = task.get();
        runningSpectrogramTasks.push_back (std::move (task));
        started->analysisFuture = started->startAnalysis();
        analysisPollTimer.startTimer (analysisPollMilliseconds);
        return; // one per call
    }
}

//==============================================================================
void NonAraGlobalState::pollAnalysisResults()
{
    importAudioToMidiResults();
    importSpectrogramResults();
}

void NonAraGlobalState::importAudioToMidiResults()
{
    auto finished = takeFinished (runningAudioToMidiTasks, [] (AudioToMidiTask_NonAra& t) -> std::future<void>& { return t.future; });

    for (auto& task : finished)
    {
        const auto& track = task->trackKey;
        const auto algorithm = juce::String (task->algorithmName);
        const int group = pitchModel.IndexOfGroup (track);
        const bool current = group >= 0 && pitchModel.GetGroupString (group, IDs::PitchAlgoName) == algorithm;

        if (task->isCancelled() || ! current)
        {
            if (! task->isCancelled())
                juce::Logger::writeToLog ("Discarding stale audio-to-MIDI results for track '" + track + "' from algorithm '"
                                          + algorithm + "'");
        }
        else
        {
            const auto colour = static_cast<int32_t> (noteColour());
            const auto count = std::min (task->results.size(), task->clipFiles.size());
            for (size_t i = 0; i < count; ++i)
            {
                const auto& result = task->results[i];
                const auto fileName = fileNameOf (task->clipFiles[i]);

                if (result == nullptr || result->activations.empty() || result->notes == nullptr)
                {
                    juce::Logger::writeToLog ("Audio to MIDI analysis completed but results are empty for track: " + track
                                              + ", audio file: " + fileName);
                    continue;
                }

                const auto clip = findClip (track, fileName);
                if (clip == nullptr)
                    continue; // removed meanwhile

                const auto length = clip->endSeconds - clip->startSeconds;
                auto imported = analysisimport::importResults (*result, { clip->startSeconds, clip->endSeconds, 0.0, length }, colour);

                if (imported.outcome == analysisimport::ImportOutcome::missingActivations)
                {
                    juce::Logger::writeToLog (result->isDrums
                                                  ? "Drum analysis did not return onset and velocity activations for: " + fileName
                                                  : "Pitch analysis did not return note activations for: " + fileName);
                    continue;
                }
                if (imported.outcome == analysisimport::ImportOutcome::noNotes)
                    juce::Logger::writeToLog ("Audio to MIDI analysis completed but no note events were generated for track: "
                                              + track + ", audio file: " + fileName);

                addLayerResults (fileName, track, imported.results, 0);
                if (task->wholeTrack)
                    pitchModel.NotifyNotesImported (track + "|" + fileName);
            }
        }

        pitchModel.NotifyAnalysisStopped (track, audioToMidiKind);
        task.reset();
    }

    if (! finished.empty())
        startNextAudioToMidiTask();
}

void NonAraGlobalState::importSpectrogramResults()
{
    auto finished = takeFinished (runningSpectrogramTasks, [] (SpectrogramTask_NonAra& t) -> std::future<void>& { return t.analysisFuture; });

    for (auto& task : finished)
    {
        if (! task->isCancelled() && ! task->results.empty())
        {
            const auto count = std::min (task->results.size(), static_cast<size_t> (task->clipFiles.size()));
            for (size_t i = 0; i < count; ++i)
            {
                const auto& layer = task->results[i];
                if (layer == nullptr)
                    continue;
                const auto clip = findClip (task->trackKey, fileNameOf (task->clipFiles[(int) i]));
                if (clip == nullptr)
                    continue;
                layer->setTimelineRange (clip->startSeconds, clip->endSeconds);
                layer->setSourceRange (0.0, clip->endSeconds - clip->startSeconds);
                layer->setColour (noteColour());
                pitchModel.StoreLayerSpectrogram (layer->getName(), layer);
            }
        }
        pitchModel.NotifyAnalysisStopped (task->trackKey, spectrogramKind);
        task.reset();
    }

    if (! finished.empty())
        startNextSpectrogramTasks();
}

//==============================================================================
bool NonAraGlobalState::cancelSpectrogram (const juce::String& trackKey)
{
    if (auto task = takeFirstOfTrack (runningSpectrogramTasks, trackKey))
    {
        task->cancelAnalysis();
        pitchModel.NotifyAnalysisStopped (trackKey, spectrogramKind);
        return true;
    }
    return takeFirstOfTrack (queuedSpectrogramTasks, trackKey) != nullptr;
}

bool NonAraGlobalState::stopRunningAudioToMidi (const juce::String& trackKey)
{
    if (auto task = takeFirstOfTrack (runningAudioToMidiTasks, trackKey))
    {
        task->cancelAnalysis();
        pitchModel.NotifyAnalysisStopped (trackKey, audioToMidiKind);
        return true;
    }
    return false;
}

bool NonAraGlobalState::cancelAudioToMidi (const juce::String& trackKey)
{
    return stopRunningAudioToMidi (trackKey) || takeFirstOfTrack (queuedAudioToMidiTasks, trackKey) != nullptr;
}

void NonAraGlobalState::cancelAllAudioToMidiTasks()
{
    queuedAudioToMidiTasks.clear();
    while (! runningAudioToMidiTasks.empty())
        stopRunningAudioToMidi (runningAudioToMidiTasks.back()->trackKey);
}

void NonAraGlobalState::cancelAllSpectrogramTasks()
{
    queuedSpectrogramTasks.clear();
    while (! runningSpectrogramTasks.empty())
        cancelSpectrogram (runningSpectrogramTasks.back()->trackKey);
}

//==============================================================================
std::unique_ptr<CorvelNonAraPlaybackRenderer> NonAraGlobalState::makeCaptureRenderer()
{
    return std::make_unique<CorvelNonAraPlaybackRenderer> (&synthFactory, pitchModel, keyboardState);
}

std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState()
{
    return std::make_unique<NonAraGlobalState>();
}

std::unique_ptr<CaptureModeState> makeCaptureModeState()
{
    return makeNonAraGlobalState();
}
