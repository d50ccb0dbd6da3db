#pragma once

#include "Core/GlobalState.h"
#include "Core/PlayHeadState.h"
#include "Model/SongModelStream.h"

#include <functional>
#include <mutex>

class CorvelNonAraPlaybackRenderer;

/** What the processor needs of its capture-mode global state: one per processor that is not bound to ARA.
    The state itself (clips, analysis, song model) lives with the capture mode; the processor makes it with
    makeCaptureModeState. */
class CaptureModeState : public GlobalState,
                         public SongModelStreamState
{
public:
    ~CaptureModeState() override = default;

    /** The capture renderer for this state, or null while the capture mode is not available. */
    virtual std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer();

    /** Where listTakesInProgress finds the takes being recorded: the processor sets it beside its capture
        renderer and empties it before that goes. Message thread. */
    void setTakesInProgressSource (std::function<TakesInProgress()> source);
    TakesInProgress listTakesInProgress (const juce::String& track) override;

    /** Called (message thread) once a finished capture's clips have joined the state: the processor tells
        the host that its state changed. */
    std::function<void()> onCapturedClipsAdded;
    /** Called (message thread) once the analysis of one clip has added that clip's notes (a whole track's analysis
        tells the pitch model's listeners instead): the processor tells the host that its state changed. */
    std::function<void()> onClipNotesAdded;

    /** Whether the instance holds a project of a newer version, kept as it came (no save holds a clip added now):
        the window then says that a finished capture's takes are in no project, and where their files are. The processor sets
        it. Message thread. */
    std::function<bool()> holdsProjectOfNewerVersion;
    /** Tells the windows that the running capture was ended by the instance (the host restored a state), as when
        its renderer could not go on: they stop showing it. Message thread. */
    virtual void tellCaptureEnded() {}

    /** Whether a re-analysis of the whole track is running or waiting: the track's results are still the old
        ones. Any thread. */
    virtual bool isReanalysisOwed (const juce::String& /*track*/) { return false; }

private:
    std::mutex takesSourceLock;
    std::function<TakesInProgress()> takesInProgress;
};

/** A new capture-mode global state; never null. */
std::unique_ptr<CaptureModeState> makeCaptureModeState();

/** The song-model stream of the state chunk: writeSongModel and readSongModel unless a test replaces them.
    The reader returns false, having applied nothing, when the stream is damaged; on success it stores the
    stream's track key in trackKey. */
struct SongModelStreamIo
{
    using Writer = bool (*) (CaptureModeState&, juce::OutputStream&, const juce::String& trackKey);
    using Reader = bool (*) (CaptureModeState&, juce::InputStream&, juce::String& trackKey);

    static Writer& writer();
    static Reader& reader();
};
