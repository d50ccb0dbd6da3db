/*
 * Connects the host's calls to one of two modes: playback inside a bound ARA document, or capture
 * mode with its own state and renderer. Each audio block reads the host position once and passes
 * it to the diagnostics, the play head state, the display source and the renderer of the current
 * mode. The capture-mode state is made on demand by the first preparation or restore, and its
 * renderer reaches the audio thread through an atomic flag set last. Saving and restoring use one
 * chunk form for ARA and another for capture mode, and both carry stateTree. Teardown runs in
 * reverse: callbacks are cut before the objects they use are released.
 */
#include "Core/PluginProcessor.h"

#include "Ara/CorvelDocumentController.h"
#include "Core/EditorServices.h"
#include "Core/Identifiers.h"
#include "Core/StateChunk.h"
#include "Model/SongModelNonAra.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Platform/System/HostCalls.h"

namespace
{
// Makes `target` hold what `restored` holds. While a window holds the "ui" child, that child stays the same
// object (emptied when the restored tree has none), so the window and its views stay attached to the state that
// is saved next.
void restoreTreeInPlace (juce::ValueTree& target, const juce::ValueTree& restored, bool windowHoldsUi)
{
    // A ValueTree is a handle to a shared node, so this one still refers to the same child after
    // the removals and moves below.
    auto ui = target.getChildWithName (IDs::ui);
    const auto restoredUi = restored.getChildWithName (IDs::ui);
    // With no window open and no "ui" child in the restored tree, the old child is removed like
    // the others and the target ends without one.
    const bool uiStays = ui.isValid() && (restoredUi.isValid() || windowHoldsUi);

    target.copyPropertiesFrom (restored, nullptr);

    // Runs from the back so that a removal does not shift the indexes still to be visited.
    for (int i = target.getNumChildren(); --i >= 0;)
        if (! (uiStays && target.getChild (i) == ui))
            target.removeChild (i, nullptr);

    // Rebuilds the restored order around the kept child. With target [ui] and restored [B, ui, C],
    // B goes in at 0 and gives [B, ui], ui moves from 1 to 1, and C goes in at 2. When the
    // restored tree has no "ui", the kept child is pushed back by each insertion and ends last.
    int index = 0;
    for (const auto& child : restored)
    {
        // Comparing ValueTrees tests for the same node, not equal content, so this matches the
        // very child found above and not a lookalike.
        if (uiStays && child == restoredUi)
            target.moveChild (target.indexOf (ui), index, nullptr);
        else
            target.addChild (child.createCopy(), index, nullptr);
        ++index;
    }

    // The content is replaced last, inside the same node. An empty "ui" tree as the source clears
    // properties and children.
    if (uiStays)
        ui.copyPropertiesAndChildrenFrom (restoredUi.isValid() ? restoredUi : juce::ValueTree (IDs::ui), nullptr);
}
} // namespace

CorvelPluginProcessor::CorvelPluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      stateTree (IDs::pluginState)
{
    transportDiagnostics = corvel::AraTransportDiagnostics::createTransportDiagnosticsIfEnabled (this);

    // The three callbacks capture this and read members, so the destructor replaces them with
    // empty ones before those members go.
    playHeadState.SetDisplayHostOverride ([this]() -> std::optional<double> {
        return queryHostDisplayTime (isBoundToAra(), wrapperType, getPlayHead(), reaperHostApi);
    });
    playHeadState.SetDisplayDocumentFallback ([this]() -> std::optional<corvel::DisplayTransportSnapshot> {
        // displayTransport is set for an instance bound purely as editor view. The others give no
        // snapshot here.
        if (displayTransport == nullptr)
            return {};
        return displayTransport->resolveSnapshot (displayKey.load(), juce::Time::getMillisecondCounterHiRes());
    });
    playHeadState.SetDisplayQueryObserver ([this] (double t, bool hostOverride, bool fallback) {
        transportDiagnostics.recordDisplayQuery (t, hostOverride, fallback);
    });

    auto param = std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { "state_dirty", 1 }, "_internal_dirty", false,
        juce::AudioParameterBoolAttributes()
            .withMeta (true)
            .withAutomatable (true)
            .withInverted (false)
            .withCategory (juce::AudioProcessorParameter::inputGain));
    // The raw pointer is taken before addParameter receives ownership. It stays valid as long as
    // the processor, which owns its parameters.
    stateDirtyParameter = param.get();
    addParameter (param.release());

    if (! stateTree.getChildWithName (IDs::ui).isValid())
        stateTree.appendChild (juce::ValueTree (IDs::ui), nullptr);
}

// The order matters: queued notifications stop first, then the callbacks that use displayTransport
// are emptied, and the source is closed before its last reference here is dropped. The capture
// renderer goes before the capture-mode state, because forgetCaptureRenderer still has to
// unregister from that state's pitch model.
CorvelPluginProcessor::~CorvelPluginProcessor()
{
    playHeadState.detachAsyncNotifications();
    playHeadState.SetDisplayHostOverride ({});
    playHeadState.SetDisplayDocumentFallback ({});
    playHeadState.SetDisplayQueryObserver ({});

    if (displaySource != nullptr)
        displaySource->close();

    transportDiagnostics.closeTrace();

    displaySource.reset();
    displayReaderToken.reset();
    displayTransport.reset();

    reaperHostApi.releaseReaperApi();

    captureRendererInstalled = false;
    forgetCaptureRenderer();
    nonAraGlobalState.reset();
}

double CorvelPluginProcessor::getTailLengthSeconds() const
{
    return isBoundToAra() ? getTailLengthSecondsForARA() : 0.0;
}

bool CorvelPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono and stereo outputs are accepted, and the input must match: mono in with stereo out is
    // refused, as is a disabled output.
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

void CorvelPluginProcessor::setIHostApplication (Steinberg::FUnknown* hostContext)
{
    reaperHostApi.bindReaperApi (hostContext);
}

void CorvelPluginProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // The process's first preparation makes the shared state and starts the runtime. One refused as the process
    // exits does nothing, and the instance plays silence.
    const systeminfo::hostcalls::UnderWay preparing;
    // Stored before the early return, because processBlock reads it to decide on silence. A later
    // preparation that is let through clears it again.
    unprepared = ! preparing;
    if (! preparing)
        return;
    transportDiagnostics.recordPrepare (newSampleRate, maximumExpectedSamplesPerBlock);

    if (displaySource != nullptr)
        displaySource->publishSnapshot ({}, isNonRealtime());

    // Stored before the capture-mode state is made below: installNonAraGlobalState uses both
    // values to prepare a renderer it creates.
    blockSize = maximumExpectedSamplesPerBlock;
    sampleRate = newSampleRate;
    playHeadState.resetAudioThreadFlags();

    {
        // The lock covers the project lookup alone and is released before the renderers are
        // prepared.
        const std::lock_guard<std::mutex> lock (reaperHostApi.mutex);
        reaperHostApi.resolveReaperProject();
    }

    if (isBoundToAra())
    {
        prepareToPlayForARA (sampleRate, blockSize, getMainBusNumOutputChannels(), getProcessingPrecision());
        return;
    }

    // On the first preparation this call makes the renderer and already prepares it, so the
    // renderer's prepareToPlay then runs twice in a row with the same values.
    getOrMakeCaptureModeState();

    if (captureRenderer != nullptr)
        captureRenderer->prepareToPlay (sampleRate, blockSize, getTotalNumOutputChannels());
}

void CorvelPluginProcessor::releaseResources()
{
    transportDiagnostics.recordRelease();

    if (displaySource != nullptr)
        displaySource->publishSnapshot ({}, isNonRealtime());

    // The playing and looping flags go off without telling the listeners. The capture renderer
    // stays installed, so another prepareToPlay can use it again.
    playHeadState.resetAudioThreadFlags();

    if (isBoundToAra())
        releaseResourcesForARA();
    else if (captureRenderer != nullptr)
        captureRenderer->releaseResources();
}

void CorvelPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    auto* hostPlayHead = getPlayHead();
    const auto position = hostPlayHead != nullptr ? hostPlayHead->getPosition()
                                                  : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const bool bound = isBoundToAra();

    transportDiagnostics.recordBlock (hostPlayHead != nullptr, position, isNonRealtime(), buffer.getNumSamples());
    // Comes before the test for a refused preparation, so the views keep following the host even
    // while this instance outputs silence.
    playHeadState.update (position, bound);

    if (unprepared.load (std::memory_order_relaxed))
    {
        buffer.clear();
        return;
    }

    // Publishing is skipped when the source counts its readers and the count is 0. A source that
    // keeps no count is published to in every prepared block.
    if (displaySource != nullptr && (! displaySource->hasReaderCount() || displaySource->getReaderCount() > 0))
        displaySource->publishSnapshot (position, isNonRealtime());

    if (bound)
    {
        processBlockForARA (buffer, isNonRealtime() ? Realtime::no : Realtime::yes, hostPlayHead);
    }
    else
    {
        // The acquire load pairs with the exchange in installNonAraGlobalState: once the flag
        // reads true, the pointer and the preparation done before it are visible here. Without an
        // installed renderer the buffer is cleared, so the input does not pass through.
        if (captureRendererInstalled.load (std::memory_order_acquire))
            captureRenderer->processBlock (buffer, position, playHeadState,
                                           isNonRealtime() ? CaptureAudioProcessor::Rendering::offline
                                                           : CaptureAudioProcessor::Rendering::realtime);
        else
            buffer.clear();
    }
}

juce::AudioProcessorEditor* CorvelPluginProcessor::createEditor()
{
    auto* e = makeCorvelEditor (*this);
    editor = e;

    transportDiagnostics.recordEditorOpened();

    // The token registers the window as a reader for as long as it is held. If the ARA binding
    // comes after the window opens, didBindToARA takes the token instead.
    if (displayTransport != nullptr)
        displayReaderToken = displayTransport->addReader();

    return e;
}

void CorvelPluginProcessor::editorClosed (juce::AudioProcessorEditor* closingEditor)
{
    // A late close of an earlier window must not clear the pointer, key and reader token of the
    // one open now.
    if (closingEditor != editor)
        return;

    transportDiagnostics.recordEditorClosed();
    displayKey = 0;
    playHeadState.getDisplayTimeCache().refreshPending = true;
    displayReaderToken.reset();
    editor = nullptr;
}

void CorvelPluginProcessor::didBindToARA()
{
    araglue::ARADocumentController* dc = nullptr;

    // An instance may have been given some of the ARA roles and not others, so the document
    // controller is taken from the first role that exists.
    if (auto* view = getEditorView())
        dc = view->getDocumentController();
    else if (auto* editorRenderer = getEditorRenderer())
        dc = editorRenderer->getDocumentController();
    else if (auto* playbackRenderer = getPlaybackRenderer())
        dc = playbackRenderer->getDocumentController();

    if (dc != nullptr)
    {
        auto* controller = araglue::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<CorvelDocumentController> (dc);
        auto transport = controller != nullptr ? controller->getDisplayTransport() : nullptr;

        if (transport != nullptr)
        {
            if (auto* renderer = getEditorRenderer())
            {
                // Tells whether this renderer covers the region sequence with the given key, which
                // is the sequence's address as an integer and is compared, never dereferenced.
                // With one region in the sequence at 0x1000, key 0x1000 gives true and 0x2000
                // gives false; with nothing assigned the answer is nullopt, which is not the same
                // as false. The lambda holds a plain renderer pointer, so the source has to be
                // closed before the renderer is gone.
                displaySource = transport->addSource ([renderer] (juce::uint64 key) -> std::optional<bool> {
                    const auto& sequences = renderer->getRegionSequences();
                    const auto& regions = renderer->getPlaybackRegions();

                    if (sequences.empty() && regions.empty())
                        return std::nullopt;

                    for (auto* sequence : sequences)
                        if ((juce::uint64) reinterpret_cast<juce::pointer_sized_uint> (sequence) == key)
                            return true;

                    for (auto* region : regions)
                        if ((juce::uint64) reinterpret_cast<juce::pointer_sized_uint> (region->getRegionSequence()) == key)
                            return true;

                    return false;
                });
            }

            // An instance that also renders gets audio blocks and follows the host by them, so it
            // leaves displayTransport null.
            if (isEditorView() && ! isPlaybackRenderer() && ! isEditorRenderer())
            {
                displayTransport = transport;

                if (editor != nullptr)
                    displayReaderToken = displayTransport->addReader();
            }
        }
    }

    transportDiagnostics.recordBinding (dc, isPlaybackRenderer(), isEditorRenderer(), isEditorView(), wrapperType);
}

void CorvelPluginProcessor::forgetStateOfNewerVersion()
{
    const juce::ScopedLock held (newerStateLock);
    newerState.reset();
}

void CorvelPluginProcessor::markStateDirty()
{
    juce::AudioProcessorParameter* p = stateDirtyParameter;
    // The value itself means nothing: going from 0 to 1 or from 1 to 0 makes each call a real
    // change for the host to notice.
    const auto newValue = p->getValue() >= 0.5f ? 0.0f : 1.0f;
    p->beginChangeGesture();
    p->setValueNotifyingHost (newValue);
    p->endChangeGesture();
}

bool CorvelPluginProcessor::holdsStateOfNewerVersion() const
{
    const juce::ScopedLock held (newerStateLock);
    return ! newerState.isEmpty();
}

CaptureModeState* CorvelPluginProcessor::getOrMakeCaptureModeState()
{
    if (isBoundToAra())
        return nullptr;

    // The new state goes through installNonAraGlobalState, so its callbacks and renderer are in
    // place before a caller sees it.
    if (nonAraGlobalState == nullptr)
        installNonAraGlobalState (makeCaptureModeState());

    return nonAraGlobalState.get();
}

void CorvelPluginProcessor::installNonAraGlobalState (std::unique_ptr<CaptureModeState> state)
{
    // The renderer uses the state's pitch model and keyboard: a replaced state takes its renderer with it,
    // and the new renderer keeps the editing track. Only an instance without a state is installed into
    // while a host runs it, so no block is rendered meanwhile.
    juce::String trackKey;
    if (captureRenderer != nullptr)
    {
        // The key is read before the renderer is destroyed, and the flag goes off before the
        // pointer is reset. forgetCaptureRenderer must run while nonAraGlobalState is still the
        // old state, because it unregisters from that one.
        trackKey = captureRenderer->getEditingTrackKey();
        captureRendererInstalled = false;
        forgetCaptureRenderer();
    }

    nonAraGlobalState = std::move (state);
    if (nonAraGlobalState != nullptr)
    {
        nonAraGlobalState->onCapturedClipsAdded = [this]
        {
            // The new take is the edited one: a window opened later starts on it (an open window saves its own).
            stateTree.getChildWithName (IDs::ui).removeProperty (IDs::editingTake, nullptr);
            markStateDirty();
        };
        nonAraGlobalState->onClipNotesAdded = [this] { markStateDirty(); };
        nonAraGlobalState->holdsProjectOfNewerVersion = [this] { return holdsStateOfNewerVersion(); };
    }

    if (isBoundToAra() || captureRenderer != nullptr || nonAraGlobalState == nullptr)
        return;

    auto renderer = nonAraGlobalState->makeCaptureRenderer();

    if (renderer == nullptr)
        return;

    if (trackKey.isNotEmpty())
        renderer->setEditingTrackKey (trackKey);

    // blockSize is 0 until the host first prepares the instance. A renderer made before that, for
    // example by a restore, is left for prepareToPlay to prepare.
    if (blockSize > 0 && sampleRate > 0)
        renderer->prepareToPlay (sampleRate, blockSize, getTotalNumOutputChannels());

    captureRenderer = std::move (renderer);
    // Set after the renderer is prepared and stored, since the audio thread uses the pointer as
    // soon as it reads true.
    captureRendererInstalled.exchange (true);
    // The lambda keeps a plain pointer to the renderer, so forgetCaptureRenderer empties this
    // source before it destroys the renderer.
    nonAraGlobalState->setTakesInProgressSource ([r = captureRenderer.get()]
    {
        auto inProgress = r->getTakesInProgress();
        SongModelStreamState::TakesInProgress saved;
        // The folder is dropped from the path and the length becomes an end time: a take starting
        // at 2.0 s and lasting 3.5 s is saved as 2.0 to 5.5.
        for (const auto& take : inProgress.takes)
            saved.clips.push_back ({ juce::File (take.filePath).getFileName(), take.startSeconds, take.startSeconds + take.lengthSeconds });
        saved.transport = std::move (inProgress.transport);
        return saved;
    });
    nonAraGlobalState->getPitchModel().addListener (&resultsWatcher);
}

void CorvelPluginProcessor::forgetCaptureRenderer()
{
    if (nonAraGlobalState != nullptr)
    {
        // Both links are cut while the renderer still exists. The null test lets the destructor
        // and installNonAraGlobalState call this in any state.
        nonAraGlobalState->setTakesInProgressSource ({});
        nonAraGlobalState->getPitchModel().removeListener (&resultsWatcher);
    }
    captureRenderer.reset();
}

void CorvelPluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Has to come before stateTree is written or copied, so that the open window's state is part
    // of the save.
    if (editor != nullptr)
        saveEditorUiState (*editor);

    if (isBoundToAra())
    {
        auto block = StateChunk::writeFormA (stateTree);
        // An empty result leaves destData as the host passed it.
        if (! block.isEmpty())
            destData = std::move (block);
        return;
    }

    if (nonAraGlobalState == nullptr)
        return;

    {
        const juce::ScopedLock held (newerStateLock);
        // A held newer state takes precedence over everything this build would write, so the save
        // ends here with the original bytes.
        if (! newerState.isEmpty())
        {
            destData = newerState;
            return;
        }
    }

    juce::MemoryBlock block;
    {
        // The stream trims the block to the bytes written when it is destroyed, so this scope must
        // close before the block is moved out.
        juce::MemoryOutputStream out (block, false);
        const auto trackKey = captureRenderer != nullptr ? captureRenderer->getEditingTrackKey() : restoredTrackKey;
        // The two marks are written to a copy, so they do not stay behind in the live tree.
        auto head = stateTree.createCopy();
        writeNotesEditedMark (nonAraGlobalState->getPitchModel(), trackKey, head);
        writeReanalysisOwedMark (trackKey.isNotEmpty() && nonAraGlobalState->isReanalysisOwed (trackKey), head);
        StateChunk::writeFormBText (head, out);
        SongModelStreamIo::writer() (*nonAraGlobalState, out, trackKey);
    }
    destData = std::move (block);
}

void CorvelPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // One refused as the process exits restores nothing.
    const systeminfo::hostcalls::UnderWay restoring;
    if (! restoring)
        return;
    // A null pointer or a size of zero or less becomes size 0, so the negative value never turns
    // into a huge unsigned one.
    const auto size = sizeInBytes > 0 && data != nullptr ? (size_t) sizeInBytes : (size_t) 0;

    // Tested before the mode is looked at, so this form is restored in capture mode too. Damaged
    // data changes nothing, and a held newer state stays held.
    if (StateChunk::isFormA (data, size))
    {
        auto tree = StateChunk::readFormA (data, size);

        if (tree.isValid())
        {
            forgetStateOfNewerVersion();
            applyRestoredTree (tree);
        }
        else
            juce::Logger::writeToLog ("WARNING Saved plug-in state not restored: its data is damaged");

        return;
    }

    // While bound to ARA there is no capture-mode state to fill, so the other form is ignored.
    // Otherwise the state is made here if the host restores before it prepares.
    if (getOrMakeCaptureModeState() == nullptr)
        return;

    auto chunk = StateChunk::readFormB (data, size);

    // Damaged text means a damaged chunk: apply none of it.
    if (! chunk.tree.isValid() && chunk.hasText)
    {
        juce::Logger::writeToLog ("WARNING Saved plug-in state not restored: its text is damaged");
        return;
    }

    // The stream reads the chunk's memory without copying it, so that memory must stay alive until
    // reading is done.
    juce::MemoryInputStream stream (chunk.stream, chunk.streamSize, false);
    auto trackKey = captureRenderer != nullptr ? captureRenderer->getEditingTrackKey() : restoredTrackKey;

    // A newer build's layout is not read as this one's: nothing of it is shown, and it is saved back as it came
    // (the window refuses changes meanwhile) until another state is restored.
    if (isSongModelOfNewerVersion (stream))
    {
        juce::Logger::writeToLog ("WARNING Saved plug-in state is of a newer version of the plug-in: kept as saved, "
                                  "not shown");
        {
            const juce::ScopedLock held (newerStateLock);
            newerState.replaceAll (data, size);
        }
        // A take recording now would join a project no save holds: it ends here, and the window says where its
        // file is once it is complete.
        if (captureRenderer != nullptr && captureRenderer->isCapturing())
        {
            captureRenderer->stopCapture();
            nonAraGlobalState->tellCaptureEnded();
        }
        // Leaves an empty project with the current editing track put back. stateTree is not
        // replaced on this path.
        nonAraGlobalState->removeAllTracks();
        nonAraGlobalState->getSongModel().ApplyBlock ({});
        if (trackKey.isNotEmpty())
            nonAraGlobalState->addTrack (trackKey);
        if (editor != nullptr)
            restoreEditorUiState (*editor);
        return;
    }

    // A damaged stream applies nothing; the reader logs its own line.
    if (! SongModelStreamIo::reader() (*nonAraGlobalState, stream, trackKey))
        return;
    // Comes after the reader has succeeded: a damaged stream returns above, and a held newer state
    // is then still what the next save gives back.
    forgetStateOfNewerVersion();

    // Without a capture renderer the track key is kept here, so that the next save writes it back.
    if (captureRenderer != nullptr)
        captureRenderer->setEditingTrackKey (trackKey);
    else
        restoredTrackKey = trackKey;

    readNotesEditedMark (nonAraGlobalState->getPitchModel(), trackKey, chunk.tree);
    // Remembered here and acted on last, so the new analysis starts after the tree and the open
    // window have been restored.
    const bool reanalysisOwed = readReanalysisOwedMark (chunk.tree);

    if (chunk.tree.isValid())
        applyRestoredTree (chunk.tree);

    // The notes saved are the old ones of a re-analysis the musician asked for: it runs again.
    if (reanalysisOwed)
        nonAraGlobalState->getPitchModel().RedetectNotes (trackKey);
}

void CorvelPluginProcessor::applyRestoredTree (const juce::ValueTree& restored)
{
    // An open window counts as holding the "ui" child, which keeps its node. The tree is complete
    // before the window is asked to restore from it.
    restoreTreeInPlace (stateTree, restored, editor != nullptr);

    if (editor != nullptr)
        restoreEditorUiState (*editor);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The VST3 factory refuses a making as the process exits before it gets here (juceVST3HostCallBegins).
    const systeminfo::hostcalls::UnderWay making;
    // The caller owns the new processor and has to expect null during process exit.
    return making ? new CorvelPluginProcessor() : nullptr;
}

namespace juce
{
// Declared in the patched VST3 wrapper; defined here.
int juceVST3HostCallBegins();
bool juceVST3HostCallRefused (int call);
void juceVST3HostCallEnds (int call);

// The wrapper carries the result as a plain int and hands it back to the two functions below,
// which turn it into a Call again or compare it with the refused value.
int juceVST3HostCallBegins()
{
    return static_cast<int> (systeminfo::hostcalls::begin());
}

bool juceVST3HostCallRefused (int call)
{
    return call == static_cast<int> (systeminfo::hostcalls::Call::refused);
}

void juceVST3HostCallEnds (int call)
{
    systeminfo::hostcalls::end (static_cast<systeminfo::hostcalls::Call> (call));
}
} // namespace juce
