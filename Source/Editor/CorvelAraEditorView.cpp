/*
 * Ties one editor window to the host's ARA document and keeps track of which track it edits. The
 * restored state, the host's selection and the fallback to the first visible track all lead to
 * setEditingTrack, which brings workspace, toolbar, musical context and play head into line. The
 * track is held both as a name and as a region sequence: the sequence shows when the host renamed
 * the track, the name finds it again when the sequence is gone. Changes that arrive while the host
 * is editing wait for didEndEditing. The document controller and song model are shared with the
 * document's other editors.
 */
#include "Editor/CorvelAraEditorView.h"

#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Editor/AraEditorUiState.h"
#include "Editor/CorvelEditor.h"
#include "Model/SongDataModelAra.h"
#include "NoteEditor/NoteLayer.h"
#include "UI/ToolbarItems.h"

#include <algorithm>

namespace
{
// Compares addresses alone and dereferences no sequence.
bool holds (const std::vector<araglue::ARARegionSequence*>& list, const araglue::ARARegionSequence* s)
{
    return std::find (list.begin(), list.end(), s) != list.end();
}

/** The sequence's unique name computed afresh from its host name, updating the cached names when it changed. */
juce::String freshTrackName (araglue::ARARegionSequence* sequence)
{
    const auto name = corvel::ara::makeUniqueTrackName (sequence, sequence->getName());
    // A sequence of another type has no cache to update, and its fresh name is returned all the
    // same. The base name is renewed along with the unique one, so the cached pair stays in step.
    if (auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence); own != nullptr && own->cachedUniqueName != name)
    {
        own->cachedUniqueName = name;
        own->cachedBaseName = corvel::ara::getTrackBaseName (sequence);
    }
    return name;
}

/** The display-transport key of a track: the address of its region sequence (0 for none). */
juce::uint64 displayKeyOf (const araglue::ARARegionSequence* sequence)
{
    // The key is good only while the sequence lives, as a later one could get the same address;
    // willRemoveRegionSequenceFromDocument therefore sets it back to 0.
    return (juce::uint64) reinterpret_cast<juce::pointer_sized_uint> (sequence);
}

// Selected tracks come before selected regions. With regions alone the first region's track
// counts, and an empty selection gives null.
araglue::ARARegionSequence* selectedTrack (const araglue::ARAViewSelection& selection)
{
    const auto& sequences = selection.getRegionSequences();
    if (! sequences.empty())
        return sequences.front();
    const auto& regions = selection.getPlaybackRegions();
    return regions.empty() ? nullptr : regions.front()->getRegionSequence();
}
} // namespace

CorvelAraEditorView::CorvelAraEditorView (juce::ValueTree uiTree, CorvelDocumentController& controller,
                                          araglue::ARAEditorView& view, CorvelLookAndFeel& laf, CorvelPluginProcessor& p)
    : CorvelEditorViewBase (std::move (uiTree), controller, p.getPlayHeadState(), controller.pitchModel,
                            controller.keyboardState, controller.settings, true, true, laf, p),
      dc (controller),
      editorView (view),
      document (*view.getDocumentController()->getDocument())
{
    songModel = controller.songModel.get();
    const auto& contexts = document.getMusicalContexts();
    // Must come before setMusicalContext, which hands the context to the play head only when the
    // play head is set to this document. The song model is fetched above for the same reason.
    playHead.araDocument = &document;
    if (! contexts.empty())
        setMusicalContext (contexts.front());
    hidden = editorView.getHiddenRegionSequences();

    workspace = std::make_unique<WorkspaceComponent> (editorView, document, playHead, viewModel, pitchModel, *songModel,
                                                      settings, dc.waveformCache, undoManager, commandManager,
                                                      keyboardState);
    addAndMakeVisible (*workspace);
    workspace->getNoteEditor().addListener (this);
    finishConstruction();
    // False means the selector is filled without choosing a track when none is edited.
    updateTrackSelector (false);

    // The first editor of the document installs this for all of them. The lambda captures nothing,
    // so it stays valid after that editor has closed.
    if (! dc.editingTrackOfEditor)
        dc.editingTrackOfEditor = [] (juce::AudioProcessorEditor* e)
        {
            auto* editor = dynamic_cast<CorvelEditor*> (e);
            return editor != nullptr && editor->getView() != nullptr ? editor->getView()->getEditingTrack() : juce::String();
        };

    // Listening to the host starts last, because the callbacks use the workspace.
    document.addListener (this);
    editorView.addListener (this);
}

CorvelAraEditorView::~CorvelAraEditorView()
{
    // Runs first, while the workspace and all listeners are still in place.
    endNoteEditsBeforeClosing();
    playHead.removeListener (this);
    undoManager.removeChangeListener (this);
    workspace->getNoteEditor().removeListener (this);
    editorView.removeListener (this);
    document.removeListener (this);
    // Only this editor's own hold on the context goes: the document's song model stays with the context it
    // follows, which the other editors of the document still show.
    if (musicalContext != nullptr)
        musicalContext->removeListener (this);
    musicalContext = nullptr;
    // The play head state comes from the processor and can outlive this view, so it must not keep
    // the context. It is left alone when it has been set to another document.
    if (playHead.araDocument == &document)
        playHead.musicalContext = nullptr;
    clipIdentities.clear();
    hidden.clear();
    // Out of the view first: the focus its parts hand on while they go would reach the view, which passes it to
    // the note editor of this half-gone workspace.
    removeChildComponent (workspace.get());
    workspace.reset();
}

void CorvelAraEditorView::resized()
{
    // In a window lower than the toolbar the toolbar is cut to fit: with a height of 20 and a
    // toolbar of 40, h is 20 and the workspace gets 0, not -20.
    const int h = juce::jmin (toolbarHeight, getHeight());
    toolbar.setBounds (0, 0, getWidth(), h);
    workspace->setBounds (0, h, getWidth(), getHeight() - h);
}

//==============================================================================
bool CorvelAraEditorView::hostIsEditing() const { return editorView.getDocumentController()->isHostEditingDocument(); }

bool CorvelAraEditorView::isActiveEditor() const
{
    // The controller knows the enclosing editor, not this view, so the parent is compared. A view
    // that has no parent yet is not active.
    const auto* parent = getParentComponent();
    return parent != nullptr && dc.getActiveEditor() == parent;
}

bool CorvelAraEditorView::isEditedElsewhere (const juce::String& track) const
{
    if (! dc.editingTrackOfEditor)
        return false;
    // This view's own editor is its parent and is skipped, or every track edited here would count
    // as edited elsewhere.
    for (auto* editor : dc.editors)
        if (editor != getParentComponent() && dc.editingTrackOfEditor (editor) == track)
            return true;
    return false;
}

// Null is allowed: the view and the play head then let go of the context while the song model
// keeps its own. The song model is told even when the context is unchanged here, since another
// editor may have moved it to a different one.
void CorvelAraEditorView::setMusicalContext (araglue::ARAMusicalContext* context)
{
    if (context != musicalContext)
    {
        // Taken off the old context before joining the new one, so the view listens to one context
        // at most.
        if (musicalContext != nullptr)
            musicalContext->removeListener (this);
        musicalContext = context;
        if (musicalContext != nullptr)
            musicalContext->addListener (this);
        // The constructor calls this before the workspace exists.
        if (workspace != nullptr)
            workspace->repaint();
    }
    // The play head converts the host's loop range through this editor's context, never a destroyed one.
    if (playHead.araDocument == &document)
        playHead.musicalContext = musicalContext;
    // The song model is the document's, shared by all its editors: it follows a context chosen here, and
    // forgets one only when the host destroys it (it listens for that itself).
    if (auto* ara = dynamic_cast<SongDataModelAra*> (songModel); ara != nullptr && musicalContext != nullptr)
        ara->selectMusicalContext (musicalContext);
}

std::vector<araglue::ARARegionSequence*> CorvelAraEditorView::getVisibleRegionSequences() const
{
    std::vector<araglue::ARARegionSequence*> visible;
    for (auto* sequence : document.getRegionSequences())
        if (! holds (hidden, sequence))
            visible.push_back (sequence);
    return visible;
}

juce::StringArray CorvelAraEditorView::getVisibleTrackNames()
{
    juce::StringArray names;
    // Names are computed afresh, not read from the cache, so a rename by the host shows up here.
    for (auto* sequence : getVisibleRegionSequences())
        names.add (freshTrackName (sequence));
    return names;
}

juce::StringArray CorvelAraEditorView::getVisibleTrackLabels()
{
    // Goes through the same list in the same order as getVisibleTrackNames, since
    // updateTrackSelector hands both lists to the selector side by side.
    const auto visible = getVisibleRegionSequences();
    juce::StringArray labels;
    for (auto* sequence : visible)
    {
        const auto base = corvel::ara::getTrackBaseName (sequence);
        // The count includes the track itself, so more than 1 means that another track shares its
        // name. "Vox" and "vox" at order 0 and 3 become "Vox (track 1)" and "vox (track 4)", while
        // a single "Bass" stays as it is.
        const auto shared = std::count_if (visible.begin(), visible.end(), [&] (auto* other)
                                           { return corvel::ara::getTrackBaseName (other).equalsIgnoreCase (base); });
        labels.add (shared > 1 ? base + " (track " + juce::String (sequence->getOrderIndex() + 1) + ")" : base);
    }
    return labels;
}

void CorvelAraEditorView::updateTrackSelector (bool pickFirstWhenNone)
{
    // In the middle of a host edit the track list may be half changed; didEndEditing calls this
    // again.
    if (hostIsEditing())
        return;
    const auto names = getVisibleTrackNames();
    // A track is picked only when none is edited, so a track that was merely hidden or removed
    // does not make the editor jump to another.
    if (pickFirstWhenNone && editingTrack.isEmpty() && ! names.isEmpty())
        setEditingTrack (names[0]);

    if (auto* selector = dynamic_cast<TrackSelectorToolbarItem*> (toolbar.getItemComponent (TrackSelectorToolbarItem::itemId)))
    {
        const auto labels = getVisibleTrackLabels();
        selector->setTracks (std::vector<juce::String> (names.begin(), names.end()), editingTrack,
                             std::vector<juce::String> (labels.begin(), labels.end()));
    }
}

araglue::ARARegionSequence* CorvelAraEditorView::findEditingRegionSequence()
{
    // The hint comes first, so that of two tracks matching the name the one the host selected
    // wins. Both candidates must still be visible.
    const auto visible = getVisibleRegionSequences();
    for (auto* candidate : { selectionHint, editingRegionSequence })
        if (candidate != nullptr && holds (visible, candidate) && corvel::ara::getUniqueTrackName (candidate) == editingTrack)
            return candidate;

    // The exact pass covers all tracks before case is ignored: with "vox" ahead of "Vox", a search
    // for "Vox" still finds the second. Hidden tracks are not found, and the result is then null.
    for (bool ignoreCase : { false, true })
        for (auto* sequence : visible)
        {
            const auto name = freshTrackName (sequence);
            if (ignoreCase ? name.equalsIgnoreCase (editingTrack) : name == editingTrack)
                return sequence;
        }
    return nullptr;
}

// Compares each region's identity with the one noted last time and renames the clip's layers where
// it changed. A region seen for the first time is just noted. This relies on clipIdentities
// belonging to editingRegionSequence, which is why setEditingTrack clears it when the sequence
// changes.
void CorvelAraEditorView::refreshRegionIdentities()
{
    std::map<araglue::ARAPlaybackRegion*, juce::String> fresh;
    if (editingRegionSequence != nullptr)
        for (auto* region : editingRegionSequence->getPlaybackRegions())
        {
            const auto identity = dc.getRegisteredClipIdentity (region);
            const auto previous = clipIdentities.find (region);
            if (previous != clipIdentities.end() && previous->second != identity)
                renameClipLayers (getNoteEditor(), editingTrack, previous->second, identity);
            fresh[region] = identity;
        }
    // Replacing the whole map also drops regions that have left the track, so their addresses are
    // not matched against later regions.
    clipIdentities = std::move (fresh);
}

void CorvelAraEditorView::renameClipLayers (NoteEditor& noteEditor, const juce::String& track, const juce::String& oldId,
                                            const juce::String& newId)
{
    for (const char* kind : { ":midi", ":pitch", ":spec" })
    {
        // When layers exist under both names, the one under the new name goes first, or the rename
        // would leave two with the same key. For track T, clip a becoming b removes "T|b:midi"
        // only if "T|a:midi" is there to take its place.
        const auto newKey = track + "|" + newId + kind;
        if (noteEditor.FindLayer (track + "|" + oldId + kind) != nullptr && noteEditor.FindLayer (newKey) != nullptr)
            noteEditor.RemoveLayer (newKey);
    }
    noteEditor.layerRenamed (track, oldId.toStdString(), newId.toStdString());
}

//==============================================================================
void CorvelAraEditorView::setEditingTrack (const juce::String& requested)
{
    // Choosing a track ends the wait for a saved one. During a restore the identity was handed
    // over just before this call and has to survive it.
    if (! restoring)
        pendingSavedIdentity.clear();

    // Layer keys join track and clip with a bar, so the name is compared and kept in its form
    // without bars.
    const auto name = corvel::ara::withoutBars (requested);
    const bool changed = name != editingTrack;
    if (changed)
    {
        // The undo manager is not listened to while the track changes; the listener goes back on
        // at the end.
        undoManager.removeChangeListener (this);
        // Saved while editingTrack still holds the old name; an empty name means there is nothing
        // to save yet.
        if (editingTrack.isNotEmpty())
            saveUiState();
        editingTrack = name;
        if (name.isNotEmpty())
        {
            pitchModel.RequestNotes (name);
            // The index is negative when the model has no such group, so it is checked before the
            // spectrogram setting is read.
            const auto group = pitchModel.IndexOfGroup (name);
            if (group >= 0 && pitchModel.GetShowSpectrogram (group))
                pitchModel.RequestSpectrogram (name);
        }
        // No clip is named here. Callers that know the clip, such as applyDawSelection, pass it to
        // the workspace afterwards.
        workspace->setEditingTrack (name, {});
        toolbar.setAlgorithmText (pitchModel.GetGroupString (pitchModel.IndexOfGroup (name), IDs::PitchAlgoName));
        toolbar.selectTrack (name);
    }

    // Looked up even when the name is unchanged, since the same name may by now belong to another
    // sequence.
    auto* found = findEditingRegionSequence();
    // Identities noted for another sequence must not be compared with this one's regions.
    if (found != editingRegionSequence)
        clipIdentities.clear();
    editingRegionSequence = found;
    refreshRegionIdentities();

    if (changed)
    {
        // The track's own context is preferred, then the document's first. With neither, the view
        // is left without a context.
        auto* context = editingRegionSequence != nullptr ? editingRegionSequence->getMusicalContext() : nullptr;
        if (context == nullptr && ! document.getMusicalContexts().empty())
            context = document.getMusicalContexts().front();
        setMusicalContext (context);
    }

    // The play head shows the transport of the edited track.
    processor.setDisplayKey (displayKeyOf (editingRegionSequence));
    // The cached display time may stem from the previous track's transport, so it is marked to be
    // fetched again.
    playHead.getDisplayTimeCache().refreshPending = true;

    // Applies the last reported flags again, so that the toolbar and the workspace parts match
    // them after the switch.
    noteEditorLayersChanged (noteEditorHasLayers, noteEditorHasVisibleLayers);
    // Adding a listener that is already registered has no effect, so this also holds when the name
    // was unchanged and it was not removed above.
    undoManager.addChangeListener (this);
}

void CorvelAraEditorView::renameEditingTrack (const juce::String& oldId, const juce::String& newId)
{
    if (editingTrack != oldId)
        return;
    // The layers are re-keyed, not reloaded: the workspace keeps them and its row.
    workspace->renameEditingTrack (oldId, newId);
    // Set after the workspace has re-keyed the layers from the old name and before the lines
    // below, which look up and save under the new one.
    editingTrack = newId;
    toolbar.setAlgorithmText (pitchModel.GetGroupString (pitchModel.IndexOfGroup (newId), IDs::PitchAlgoName));
    saveUiState();
    noteEditorLayersChanged (noteEditorHasLayers, noteEditorHasVisibleLayers);
}

// Handles two cases in turn: a saved track that has now turned up becomes the edited one, and an
// edited track renamed by the host gets its new name. The toolbar and the layers are brought up to
// date in either case.
void CorvelAraEditorView::resolvePendingEditingTrack()
{
    if (auto* sequence = dc.findRegionSequenceByIdentity (pendingSavedIdentity))
    {
        pendingSavedIdentity.clear();
        // Set ahead of the call so that findEditingRegionSequence tries this very sequence before
        // it searches by name.
        editingRegionSequence = sequence;
        setEditingTrack (corvel::ara::getUniqueTrackName (sequence));
    }
    if (editingRegionSequence != nullptr)
    {
        // Clip renames come first, while the layers still carry the old track name that
        // refreshRegionIdentities builds its keys from. The track rename then moves them all.
        refreshRegionIdentities();
        const auto name = corvel::ara::getUniqueTrackName (editingRegionSequence);
        if (name != editingTrack)
            renameEditingTrack (editingTrack, name);
    }
    getNoteEditor().RefreshTrackLayers();
    toolbar.selectTrack (editingTrack);
    toolbar.setAlgorithmText (pitchModel.GetGroupString (pitchModel.IndexOfGroup (editingTrack), IDs::PitchAlgoName));
    noteEditorLayersChanged (noteEditorHasLayers, noteEditorHasVisibleLayers);
}

//==============================================================================
void CorvelAraEditorView::saveUiState()
{
    CorvelEditorViewBase::saveUiState();
    AraEditorUiState::saveTrackKeys (ui, dc, editingRegionSequence, pendingSavedIdentity);
}

void CorvelAraEditorView::restoreUiState()
{
    // The earlier value is put back at the end, so a restore inside another does not end the outer
    // one's state too soon.
    const auto wasRestoring = restoring;
    restoring = true;

    const AraEditorUiState::TrackContext context { getVisibleRegionSequences(), &editorView.getViewSelection(),
                                                   [this] (const juce::String& t) { return isEditedElsewhere (t); } };
    // The pending identity is passed along with the saved state, so a track that cannot be found
    // yet can be taken up by resolvePendingEditingTrack.
    const auto name = AraEditorUiState::resolveEditingTrackName (ui, dc, context, pendingSavedIdentity);

    // Not applied at once: the host's selection would compete with the track that is restored on
    // the next line.
    setFollowDawSelection (settings.getPropertiesFile().getBoolValue (followDawSelectionKey, false), false);
    setEditingTrack (name);
    restoreSnapChoice();

    applyRestoredNoteRange (AraEditorUiState::restoreRanges (ui, playHead, viewModel, &editorView.getViewSelection()));

    restoring = wasRestoring;
}

void CorvelAraEditorView::setFollowDawSelection (bool enable, bool applyNow)
{
    followDawSelection = enable;
    setToolbarToggle (CorvelToolbarFactory::followDawItem, enable);
    // The fallback is the opposite of the wanted value, so a setting that was never stored counts
    // as different and is written. With false wanted and nothing stored, true is read and false is
    // saved.
    if (settings.getPropertiesFile().getBoolValue (followDawSelectionKey, ! enable) != enable)
        settings.SetValue (followDawSelectionKey, enable);
    // Only the active editor follows the selection at once; the others just take over the setting.
    if (isActiveEditor() && enable && applyNow)
        applyDawSelection (editorView.getViewSelection());
}

// Returns false and leaves the edited track alone when the selection leads to no named track.
bool CorvelAraEditorView::applyDawSelection (const araglue::ARAViewSelection& selection)
{
    auto* track = selectedTrack (selection);
    const auto& regions = selection.getPlaybackRegions();
    auto* clip = regions.empty() ? nullptr : regions.front();
    const auto name = track != nullptr ? corvel::ara::getUniqueTrackName (track) : juce::String();
    if (name.isEmpty())
        return false;

    // The hint is valid for this one call, where it steers findEditingRegionSequence to the
    // selected track, and is cleared so that no pointer to a host object is kept.
    selectionHint = track;
    setEditingTrack (name);
    selectionHint = nullptr;
    // Comes after setEditingTrack, which gives the workspace the track without a clip. It uses
    // editingTrack rather than name, as bars have been taken out of it.
    if (clip != nullptr)
        workspace->setEditingTrack (editingTrack, dc.getRegisteredClipIdentity (clip));
    return true;
}

void CorvelAraEditorView::onNewSelection (const araglue::ARAViewSelection& selection)
{
    // The musical context and the time range are followed in every editor of the document, the
    // track and clip only in the active one.
    if (auto* track = selectedTrack (selection))
        if (auto* context = track->getMusicalContext(); context != nullptr && context != musicalContext)
            setMusicalContext (context);

    // The pointer is null when the selection has no time range; the earlier range then stays.
    if (const auto* range = selection.getTimeRange())
    {
        viewModel.setDawSelection (range->start, range->duration);
    }

    if (! isActiveEditor())
        return;
    if (followDawSelection)
    {
        applyDawSelection (selection);
        return;
    }
    // Without following, the edited track stays and only the clip is passed on. The last selected
    // region counts here, while applyDawSelection takes the first.
    const auto& regions = selection.getPlaybackRegions();
    if (! regions.empty())
        workspace->setEditingTrack (editingTrack, dc.getRegisteredClipIdentity (regions.back()));
}

void CorvelAraEditorView::onHideRegionSequences (const std::vector<araglue::ARARegionSequence*>& sequences)
{
    if (hidden.empty() && sequences.empty())
        return;
    // Stored before the selector is updated, since the visible tracks are worked out from this
    // list.
    hidden = sequences;
    updateTrackSelector (true);
}

//==============================================================================
void CorvelAraEditorView::willDestroyMusicalContext (araglue::ARAMusicalContext* context)
{
    // Called while the context still exists, so the listener can be removed and the play head's
    // pointer cleared in time. The next context added is picked up by
    // didAddMusicalContextToDocument.
    if (context == musicalContext)
        setMusicalContext (nullptr);
}

void CorvelAraEditorView::didAddMusicalContextToDocument (araglue::ARADocument*, araglue::ARAMusicalContext* context)
{
    if (musicalContext == nullptr)
        setMusicalContext (context);
}

void CorvelAraEditorView::didAddRegionSequenceToDocument (araglue::ARADocument*, araglue::ARARegionSequence*)
{
    // Has no effect while the host is editing; the selector then catches up in didEndEditing.
    updateTrackSelector (true);
}

void CorvelAraEditorView::didReorderRegionSequencesInDocument (araglue::ARADocument*) { updateTrackSelector (true); }

void CorvelAraEditorView::willRemoveRegionSequenceFromDocument (araglue::ARADocument*, araglue::ARARegionSequence* sequence)
{
    // The pointer is dropped before the sequence is destroyed, but editingTrack keeps its name, so
    // a later lookup by name is still possible.
    if (sequence == editingRegionSequence)
        editingRegionSequence = nullptr;
    if (sequence == selectionHint)
        selectionHint = nullptr;
    // Compared by address, so the key is cleared even when editingRegionSequence no longer pointed
    // to this sequence.
    if (processor.getDisplayKey() == displayKeyOf (sequence))
    {
        processor.setDisplayKey (0);
        playHead.getDisplayTimeCache().refreshPending = true;
    }
    updateTrackSelector (true);
}

void CorvelAraEditorView::didEndEditing (araglue::ARADocument*)
{
    // The flag is read and cleared before the work starts, so a request made while resolving is
    // kept for the next time.
    const bool wanted = std::exchange (resolveAfterEdit, false);
    // Comparing the names also catches a rename by the host that came without groupsChanged.
    if (wanted || (editingRegionSequence != nullptr && corvel::ara::getUniqueTrackName (editingRegionSequence) != editingTrack))
        resolvePendingEditingTrack();
    updateTrackSelector (true);
}

void CorvelAraEditorView::groupsChanged()
{
    // However many group changes arrive within one host edit, they lead to a single resolve at its
    // end.
    if (hostIsEditing())
        resolveAfterEdit = true;
    else
        resolvePendingEditingTrack();
}

//==============================================================================
void CorvelAraEditorView::noteEditorLayersChanged (bool enabled, bool hasVisibleLayers)
{
    // Kept because setEditingTrack, renameEditingTrack and resolvePendingEditingTrack call this
    // again with the flags last reported.
    noteEditorHasLayers = enabled;
    noteEditorHasVisibleLayers = hasVisibleLayers;
    auto& w = *workspace;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &w.getBarRuler(), &w.getRulerHeader(),
                                                                        &w.getWaveformsView(), &w.getNoteEditor(),
                                                                        &w.getNoteEditorHeader(), &w.getOverlay(),
                                                                        &w.getTimeScrollbar(), &w.getNoteScrollbar() })
        c->setEnabled (enabled);
    // The toolbar goes by visible layers, the parts above by layers at all: a track with every
    // layer hidden can still be worked in while its toolbar items are off.
    toolbar.setTrackDependentItems (hasVisibleLayers);
    if (enabled)
        noteEditorMayTakeTheKeys();
}

void CorvelAraEditorView::noteEditorClicked (const juce::String& trackKey)
{
    auto* sequence = dc.findRegionSequenceForTrack (trackKey);
    // Another click on the same track must not cut off the notes that are sounding.
    if (sequence == dc.auditionRegionSequence.load())
        return;
    // Channel 0 stands for all channels. Held notes end before the target changes, so none started
    // for the old track is left hanging when the new one takes over.
    keyboardState.allNotesOff (0);
    keyboardState.reset();
    dc.auditionRegionSequence.exchange (sequence);
}

void CorvelAraEditorView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &undoManager)
        return;
    // Undo and redo may have become possible or impossible, so the state of the commands is asked
    // for again.
    commandManager.commandStatusChanged();
    // Every undo and redo changes the notes the host reads, also the undo back to the start of the history.
    if (auto* layer = getNoteEditor().GetActiveLayer())
        dc.notifyLayerContentChanged (layer->getName());
}

// The view model holds its own copy of the wheel action, so a changed setting has to be handed on.
void CorvelAraEditorView::settingsChanged() { viewModel.wheelAction = settings.GetMouseWheelAction(); }
