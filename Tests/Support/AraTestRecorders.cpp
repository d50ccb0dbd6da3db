/*
 * Turns ARA model, view and renderer callbacks into short text entries in a shared, mutex-guarded
 * log, so that a test can compare what was called, in which order and with which objects. A
 * recorder either subscribes to model objects through attach or, inside the document controller,
 * has callbacks forwarded to it. The controller and its renderers find their log and host through
 * static pointers, which have to be set before the factory creates a controller. The controller
 * also serves canned notes and writes and reads a small archive, and the renderers produce
 * constant sample values that are easy to recognise.
 */
#include "Support/AraTestHost.h"

#include <algorithm>

namespace aratest
{
// The entry is taken by value and moved in, so the lock is held only for the push and not while
// the caller builds the text.
void NotificationLog::add (std::string entry)
{
    std::lock_guard<std::mutex> l (lock);
    log.push_back (std::move (entry));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding
// entries.
std::vector<std::string> NotificationLog::entries() const
{
    std::lock_guard<std::mutex> l (lock);
    return log;
}

// Plain case-sensitive substring search that keeps the log order. An empty text is found at
// position 0 of any string, so it returns the whole log.
std::vector<std::string> NotificationLog::matching (const std::string& text) const
{
    std::lock_guard<std::mutex> l (lock);
    std::vector<std::string> result;

    for (const auto& e : log)
        if (e.find (text) != std::string::npos)
            result.push_back (e);

    return result;
}

void NotificationLog::clear()
{
    std::lock_guard<std::mutex> l (lock);
    log.clear();
}

//==============================================================================
NotificationRecorder::NotificationRecorder (NotificationLog& l, const AraTestHost& h, std::string w)
    : NotificationRecorder (l, &h, std::move (w), false)
{
}

// The log is held by reference and the host by pointer, neither owned, so both must outlive the
// recorder. The controller flag makes the willDestroy handlers leave listener registrations alone.
NotificationRecorder::NotificationRecorder (NotificationLog& l, const AraTestHost* h, std::string w, bool controller)
    : log (l), host (h), who (std::move (w)), isController (controller)
{
}

// The attached objects hold a raw pointer to this recorder, so it has to deregister before its
// memory goes away.
NotificationRecorder::~NotificationRecorder()
{
    detachAll();
}

// Dereferences each remembered object, so all of them must still be alive here. The willDestroy
// handlers keep that true by dropping objects that go away earlier.
void NotificationRecorder::detachAll()
{
    if (document != nullptr)
        document->removeListener (this);
    for (auto* c : contexts)
        c->removeListener (this);
    for (auto* s : sequences)
        s->removeListener (this);
    for (auto* s : sources)
        s->removeListener (this);
    for (auto* m : modifications)
        m->removeListener (this);
    for (auto* r : regions)
        r->removeListener (this);
    for (auto* v : views)
        v->removeListener (this);

    // Forgetting the pointers makes a second call harmless: after an explicit detachAll the
    // destructor finds nothing left to touch, even if the model has been destroyed in between.
    document = nullptr;
    contexts.clear();
    sequences.clear();
    sources.clear();
    modifications.clear();
    regions.clear();
    views.clear();
}

// Each attach overload remembers the object so that detachAll can undo the registration. The
// pointer is not owned and must not be null. There is a single slot for the document, while the
// other types collect in lists.
void NotificationRecorder::attach (ARADocument* d) { document = d; d->addListener (this); }
void NotificationRecorder::attach (ARAMusicalContext* c) { contexts.push_back (c); c->addListener (this); }
void NotificationRecorder::attach (ARARegionSequence* s) { sequences.push_back (s); s->addListener (this); }
void NotificationRecorder::attach (ARAAudioSource* s) { sources.push_back (s); s->addListener (this); }
void NotificationRecorder::attach (ARAAudioModification* m) { modifications.push_back (m); m->addListener (this); }
void NotificationRecorder::attach (ARAPlaybackRegion* r) { regions.push_back (r); r->addListener (this); }
// The willDestroy handlers below cover the model objects but not views, so an attached view must
// still exist when detachAll runs.
void NotificationRecorder::attach (ARAEditorView* v) { views.push_back (v); v->addListener (this); }

// Builds "who:what(label,label)". For example, who "dc", what "didAddAudioSourceToDocument" and
// labels "doc" and "src" give "dc:didAddAudioSourceToDocument(doc,src)". Tests match on this text,
// so changing the format changes what they have to expect.
void NotificationRecorder::record (const std::string& what, std::initializer_list<std::string> labels)
{
    std::string entry = who + ":" + what + "(";
    // A flag, rather than a check for empty text, decides about the comma, so an empty label still
    // keeps its place: "" and "a" give "(,a)".
    bool first = true;

    for (const auto& l : labels)
    {
        if (! first)
            entry += ",";
        entry += l;
        first = false;
    }

    log.add (entry + ")");
}

namespace
{
    std::string flag (bool b) { return b ? "1" : "0"; }
    // Scopes are logged as the decimal value of their bit mask, so a mask with bits 1 and 2 set
    // appears as "6".
    std::string flags (ARAContentUpdateScopes s) { return std::to_string (s.toFlags()); }

    // Compares addresses only and never dereferences the item. It removes every copy, so {a, b, a}
    // without a becomes {b}, and an item that is not in the list changes nothing.
    template <typename T>
    void eraseFrom (std::vector<T*>& list, T* item)
    {
        list.erase (std::remove (list.begin(), list.end(), item), list.end());
    }
} // namespace

// The one-line handlers from here on log their own name and the labels of their arguments. Each
// name is typed out as a string, so renaming a callback means changing both places.
void NotificationRecorder::willBeginEditing (ARADocument* d) { record ("willBeginEditing", { label (d) }); }
void NotificationRecorder::didEndEditing (ARADocument* d) { record ("didEndEditing", { label (d) }); }
void NotificationRecorder::willNotifyModelUpdates (ARADocument* d) { record ("willNotifyModelUpdates", { label (d) }); }
void NotificationRecorder::didNotifyModelUpdates (ARADocument* d) { record ("didNotifyModelUpdates", { label (d) }); }
// The property argument is left unnamed and does not reach the log, so an entry shows that an
// update was announced but not its new values.
void NotificationRecorder::willUpdateDocumentProperties (ARADocument* d, const DocumentProperties*) { record ("willUpdateDocumentProperties", { label (d) }); }
void NotificationRecorder::didUpdateDocumentProperties (ARADocument* d) { record ("didUpdateDocumentProperties", { label (d) }); }
void NotificationRecorder::didAddMusicalContextToDocument (ARADocument* d, ARAMusicalContext* c) { record ("didAddMusicalContextToDocument", { label (d), label (c) }); }
void NotificationRecorder::willRemoveMusicalContextFromDocument (ARADocument* d, ARAMusicalContext* c) { record ("willRemoveMusicalContextFromDocument", { label (d), label (c) }); }
void NotificationRecorder::didReorderMusicalContextsInDocument (ARADocument* d) { record ("didReorderMusicalContextsInDocument", { label (d) }); }
void NotificationRecorder::didAddRegionSequenceToDocument (ARADocument* d, ARARegionSequence* s) { record ("didAddRegionSequenceToDocument", { label (d), label (s) }); }
void NotificationRecorder::willRemoveRegionSequenceFromDocument (ARADocument* d, ARARegionSequence* s) { record ("willRemoveRegionSequenceFromDocument", { label (d), label (s) }); }
void NotificationRecorder::didReorderRegionSequencesInDocument (ARADocument* d) { record ("didReorderRegionSequencesInDocument", { label (d) }); }
void NotificationRecorder::didAddAudioSourceToDocument (ARADocument* d, ARAAudioSource* s) { record ("didAddAudioSourceToDocument", { label (d), label (s) }); }
void NotificationRecorder::willRemoveAudioSourceFromDocument (ARADocument* d, ARAAudioSource* s) { record ("willRemoveAudioSourceFromDocument", { label (d), label (s) }); }

// The entry is written first, while the document can still be labelled. The document is then
// dropped so that detachAll does not call into a destroyed object later.
void NotificationRecorder::willDestroyDocument (ARADocument* d)
{
    record ("willDestroyDocument", { label (d) });

    // The controller's recorder is called directly by its owner and not through attach, so it has
    // no registration to undo. The comparison keeps a different document from clearing the slot.
    if (! isController && document == d)
    {
        d->removeListener (this);
        document = nullptr;
    }
}

void NotificationRecorder::willUpdateMusicalContextProperties (ARAMusicalContext* c, const MusicalContextProperties*) { record ("willUpdateMusicalContextProperties", { label (c) }); }
void NotificationRecorder::didUpdateMusicalContextProperties (ARAMusicalContext* c) { record ("didUpdateMusicalContextProperties", { label (c) }); }
void NotificationRecorder::doUpdateMusicalContextContent (ARAMusicalContext* c, ARAContentUpdateScopes s) { record ("doUpdateMusicalContextContent", { label (c), flags (s) }); }
void NotificationRecorder::didAddRegionSequenceToMusicalContext (ARAMusicalContext* c, ARARegionSequence* s) { record ("didAddRegionSequenceToMusicalContext", { label (c), label (s) }); }
void NotificationRecorder::willRemoveRegionSequenceFromMusicalContext (ARAMusicalContext* c, ARARegionSequence* s) { record ("willRemoveRegionSequenceFromMusicalContext", { label (c), label (s) }); }
void NotificationRecorder::didReorderRegionSequencesInMusicalContext (ARAMusicalContext* c) { record ("didReorderRegionSequencesInMusicalContext", { label (c) }); }

// Logs, deregisters and forgets the object, in that order. Sequences, sources, modifications and
// regions follow the same pattern, and without the erase detachAll would use a dangling pointer.
void NotificationRecorder::willDestroyMusicalContext (ARAMusicalContext* c)
{
    record ("willDestroyMusicalContext", { label (c) });

    if (! isController)
    {
        c->removeListener (this);
        eraseFrom (contexts, c);
    }
}

void NotificationRecorder::willUpdateRegionSequenceProperties (ARARegionSequence* s, const RegionSequenceProperties*) { record ("willUpdateRegionSequenceProperties", { label (s) }); }
void NotificationRecorder::didUpdateRegionSequenceProperties (ARARegionSequence* s) { record ("didUpdateRegionSequenceProperties", { label (s) }); }
void NotificationRecorder::willRemovePlaybackRegionFromRegionSequence (ARARegionSequence* s, ARAPlaybackRegion* r) { record ("willRemovePlaybackRegionFromRegionSequence", { label (s), label (r) }); }
void NotificationRecorder::didAddPlaybackRegionToRegionSequence (ARARegionSequence* s, ARAPlaybackRegion* r) { record ("didAddPlaybackRegionToRegionSequence", { label (s), label (r) }); }

void NotificationRecorder::willDestroyRegionSequence (ARARegionSequence* s)
{
    record ("willDestroyRegionSequence", { label (s) });

    if (! isController)
    {
        s->removeListener (this);
        eraseFrom (sequences, s);
    }
}

void NotificationRecorder::willUpdateAudioSourceProperties (ARAAudioSource* s, const AudioSourceProperties*) { record ("willUpdateAudioSourceProperties", { label (s) }); }
void NotificationRecorder::didUpdateAudioSourceProperties (ARAAudioSource* s) { record ("didUpdateAudioSourceProperties", { label (s) }); }
void NotificationRecorder::doUpdateAudioSourceContent (ARAAudioSource* s, ARAContentUpdateScopes f) { record ("doUpdateAudioSourceContent", { label (s), flags (f) }); }
void NotificationRecorder::willEnableAudioSourceSamplesAccess (ARAAudioSource* s, bool e) { record ("willEnableAudioSourceSamplesAccess", { label (s), flag (e) }); }
void NotificationRecorder::didEnableAudioSourceSamplesAccess (ARAAudioSource* s, bool e) { record ("didEnableAudioSourceSamplesAccess", { label (s), flag (e) }); }
// Here d is the deactivation state and not a document: "1" for deactivating, "0" for bringing the
// source back.
void NotificationRecorder::willDeactivateAudioSourceForUndoHistory (ARAAudioSource* s, bool d) { record ("willDeactivateAudioSourceForUndoHistory", { label (s), flag (d) }); }
void NotificationRecorder::didDeactivateAudioSourceForUndoHistory (ARAAudioSource* s, bool d) { record ("didDeactivateAudioSourceForUndoHistory", { label (s), flag (d) }); }
void NotificationRecorder::didAddAudioModificationToAudioSource (ARAAudioSource* s, ARAAudioModification* m) { record ("didAddAudioModificationToAudioSource", { label (s), label (m) }); }
void NotificationRecorder::willRemoveAudioModificationFromAudioSource (ARAAudioSource* s, ARAAudioModification* m) { record ("willRemoveAudioModificationFromAudioSource", { label (s), label (m) }); }

void NotificationRecorder::willDestroyAudioSource (ARAAudioSource* s)
{
    record ("willDestroyAudioSource", { label (s) });

    if (! isController)
    {
        s->removeListener (this);
        eraseFrom (sources, s);
    }
}

void NotificationRecorder::willUpdateAudioModificationProperties (ARAAudioModification* m, const AudioModificationProperties*) { record ("willUpdateAudioModificationProperties", { label (m) }); }
void NotificationRecorder::didUpdateAudioModificationProperties (ARAAudioModification* m) { record ("didUpdateAudioModificationProperties", { label (m) }); }
void NotificationRecorder::didUpdateAudioModificationContent (ARAAudioModification* m, ARAContentUpdateScopes s) { record ("didUpdateAudioModificationContent", { label (m), flags (s) }); }
void NotificationRecorder::willDeactivateAudioModificationForUndoHistory (ARAAudioModification* m, bool d) { record ("willDeactivateAudioModificationForUndoHistory", { label (m), flag (d) }); }
void NotificationRecorder::didDeactivateAudioModificationForUndoHistory (ARAAudioModification* m, bool d) { record ("didDeactivateAudioModificationForUndoHistory", { label (m), flag (d) }); }
void NotificationRecorder::didAddPlaybackRegionToAudioModification (ARAAudioModification* m, ARAPlaybackRegion* r) { record ("didAddPlaybackRegionToAudioModification", { label (m), label (r) }); }
void NotificationRecorder::willRemovePlaybackRegionFromAudioModification (ARAAudioModification* m, ARAPlaybackRegion* r) { record ("willRemovePlaybackRegionFromAudioModification", { label (m), label (r) }); }

void NotificationRecorder::willDestroyAudioModification (ARAAudioModification* m)
{
    record ("willDestroyAudioModification", { label (m) });

    if (! isController)
    {
        m->removeListener (this);
        eraseFrom (modifications, m);
    }
}

void NotificationRecorder::willUpdatePlaybackRegionProperties (ARAPlaybackRegion* r, const PlaybackRegionProperties*) { record ("willUpdatePlaybackRegionProperties", { label (r) }); }
void NotificationRecorder::didUpdatePlaybackRegionProperties (ARAPlaybackRegion* r) { record ("didUpdatePlaybackRegionProperties", { label (r) }); }
void NotificationRecorder::didUpdatePlaybackRegionContent (ARAPlaybackRegion* r, ARAContentUpdateScopes s) { record ("didUpdatePlaybackRegionContent", { label (r), flags (s) }); }

void NotificationRecorder::willDestroyPlaybackRegion (ARAPlaybackRegion* r)
{
    record ("willDestroyPlaybackRegion", { label (r) });

    if (! isController)
    {
        r->removeListener (this);
        eraseFrom (regions, r);
    }
}

// Packs the selection into one label: regions, a bar, sequences and, if there is one, a second bar
// with the time range. Regions r1 and r2, sequence s1 and a range from 1.5 lasting 0.25 give "r1
// r2 | s1 | 1.5+0.25".
void NotificationRecorder::onNewSelection (const ARAViewSelection& selection)
{
    std::string text;

    for (auto* r : selection.getPlaybackRegions())
        text += (text.empty() ? "" : " ") + label (r);

    // The bar is written even when nothing is selected, so sequences cannot be mistaken for
    // regions. An empty selection gives " |", and s1 alone gives " | s1".
    text += " |";

    for (auto* s : selection.getRegionSequences())
        text += " " + label (s);

    // The range pointer is null when the selection has no time range. The number after the plus
    // sign is the duration, not the end time.
    if (auto* range = selection.getTimeRange())
        text += " | " + juce::String (range->start).toStdString() + "+" + juce::String (range->duration).toStdString();

    record ("onNewSelection", { text });
}

// With no hidden sequences the label is empty and the entry reads "onHideRegionSequences()", so
// showing everything again is logged as well.
void NotificationRecorder::onHideRegionSequences (const std::vector<ARARegionSequence*>& hidden)
{
    std::string text;

    for (auto* s : hidden)
        text += (text.empty() ? "" : " ") + label (s);

    record ("onHideRegionSequences", { text });
}

//==============================================================================
namespace
{
    // Owns its notes, so the pointers it hands out stay valid for the life of the reader even if
    // the controller's own notes change meanwhile.
    class VectorNoteReader final : public ContentReader
    {
    public:
        explicit VectorNoteReader (std::vector<ContentNote> n) : notes (std::move (n)) {}

        int32 getEventCount() noexcept override { return static_cast<int32> (notes.size()); }

        // The result points to a ContentNote and is never null. With three notes, indices 0 to 2
        // give stored notes, while -1 and 3 give the shared value-initialised one.
        const void* getDataForEvent (int32 index) noexcept override
        {
            static const ContentNote invalid {};
            return index >= 0 && index < getEventCount() ? &notes[static_cast<size_t> (index)] : &invalid;
        }

    private:
        std::vector<ContentNote> notes;
    };
} // namespace

// Returns a reference to the static pointer, so a test sets it by assigning to the call. It is
// static because the factory builds controllers with a fixed argument list that has no room for a
// log. It starts as null and owns nothing.
NotificationLog*& RecordingDocumentController::logTarget()
{
    static NotificationLog* target = nullptr;
    return target;
}

// Works like logTarget() for the host that supplies labels. The recorder and the renderers both
// accept a null value.
const AraTestHost*& RecordingDocumentController::hostTarget()
{
    static const AraTestHost* target = nullptr;
    return target;
}

// Raised in the constructor and lowered in the destructor, so a test can tell whether every
// controller it made has been released.
int& RecordingDocumentController::liveInstances()
{
    static int count = 0;
    return count;
}

namespace
{
    // The recorder needs a real log to refer to, so this static one stands in when no target is
    // set. It is shared by all such controllers and keeps its entries between them.
    NotificationLog& fallbackLog()
    {
        static NotificationLog log;
        return log;
    }
} // namespace

// The recorder binds to its log and host here, once. Changing the targets afterwards affects
// renderers created later but not this recorder.
RecordingDocumentController::RecordingDocumentController (const PlugInEntry* entry,
                                                          const DocumentControllerHostInstance* instance)
    : ARADocumentControllerSpecialisation (entry, instance),
      recorder (logTarget() != nullptr ? *logTarget() : fallbackLog(), hostTarget(), "dc", true)
{
    ++liveInstances();
}

RecordingDocumentController::~RecordingDocumentController()
{
    --liveInstances();
}

// Notes whether the host counts as editing at the moment the callback arrives, then forwards it.
// One value is stored per call, so the position in the list is the number of the edit cycle.
void RecordingDocumentController::willBeginEditing (ARADocument* d)
{
    editingSeenAtBegin.push_back (isHostEditingDocument());
    recorder.willBeginEditing (d);
}

void RecordingDocumentController::didEndEditing (ARADocument* d)
{
    editingSeenAtEnd.push_back (isHostEditingDocument());
    recorder.didEndEditing (d);
}

// The raw pointer is handed to the caller. A null log target is passed on as it is, and the
// renderer then skips logging instead of using the fallback log.
ARAPlaybackRenderer* RecordingDocumentController::doCreatePlaybackRenderer()
{
    return new RecordingPlaybackRenderer (getDocumentController(), logTarget(), hostTarget());
}

ARAEditorRenderer* RecordingDocumentController::doCreateEditorRenderer()
{
    return new RecordingEditorRenderer (getDocumentController(), logTarget(), hostTarget());
}

// The region is ignored: the same canned notes stand for every region, and other content types are
// reported as unavailable.
bool RecordingDocumentController::doIsPlaybackRegionContentAvailable (const ARAPlaybackRegion*, ContentType type)
{
    return type == kContentTypeNotes && ! notes.empty();
}

ContentGrade RecordingDocumentController::doGetPlaybackRegionContentGrade (const ARAPlaybackRegion*, ContentType)
{
    return notes.empty() ? kContentGradeInitial : kContentGradeDetected;
}

// Returns null in the same cases in which doIsPlaybackRegionContentAvailable reports false.
// Otherwise the caller receives a new reader, which may hold no events if no note falls in the
// range.
ContentReader* RecordingDocumentController::doCreatePlaybackRegionContentReader (ARAPlaybackRegion*, ContentType type,
                                                                                 const ContentTimeRange* range)
{
    if (type != kContentTypeNotes || notes.empty())
        return nullptr;

    std::vector<ContentNote> selected;

    // Keeps notes that overlap the range, with touching edges left out. For a range from 2 lasting
    // 1, a note from 1.5 lasting 1 is kept, one from 1.5 lasting 0.5 ends exactly at 2 and is
    // dropped, and one starting at 3 is dropped too. A null range keeps everything.
    for (const auto& n : notes)
        if (range == nullptr || (n.startPosition < range->start + range->duration
                                 && n.startPosition + n.noteDuration > range->start))
            selected.push_back (n);

    return new VectorNoteReader (std::move (selected));
}

// Writes the number 1, a flag, the archive text if the flag is set, the modification count and
// then one persistent ID each. doRestoreObjectsFromStream reads in exactly this order, so the two
// must change together.
bool RecordingDocumentController::doStoreObjectsToStream (ARAOutputStream& output, const StoreObjectsFilter* filter)
{
    // An override replaces the whole method, including the progress notifications.
    if (storeOverride)
        return storeOverride (output, filter);

    const auto modifications = filter->getAudioModificationsToStore();
    auto* archiving = getDocumentController()->getHostArchivingController();
    // Each write depends on ok, so nothing more is written after the first failure and the result
    // stays false.
    bool ok = output.writeInt (1) && output.writeBool (filter->shouldStoreDocumentData());

    if (ok && filter->shouldStoreDocumentData())
        ok = output.writeString (archiveText);

    ok = ok && output.writeInt (static_cast<int> (modifications.size()));

    for (size_t k = 0; ok && k < modifications.size(); ++k)
    {
        ok = output.writeString (modifications[k]->getPersistentID());
        // Progress is the share finished before this item: four modifications report 0, 0.25, 0.5
        // and 0.75, and the call after the loop adds 1. With no modifications the loop is skipped,
        // so there is no division by zero.
        archiving->notifyDocumentArchivingProgress (static_cast<float> (k) / static_cast<float> (modifications.size()));
    }

    archiving->notifyDocumentArchivingProgress (1.0f);
    return ok;
}

bool RecordingDocumentController::doRestoreObjectsFromStream (ARAInputStream& input, const RestoreObjectsFilter* filter)
{
    if (restoreOverride)
        return restoreOverride (input, filter);

    // Limits how long a damaged count can keep the loop below running.
    constexpr int maximumModifications = 10000;
    auto* archiving = getDocumentController()->getHostArchivingController();
    // Results of an earlier restore are cleared before anything is read, so a failed attempt does
    // not leave them looking like new ones.
    restoredText.clear();
    restoredModifications.clear();

    if (input.readInt() != 1)
        return false;

    if (input.readBool())
    {
        // The text is read even when the filter does not want it, because the stream has to move
        // past it to reach the count.
        const auto text = input.readString().toStdString();

        if (filter->shouldRestoreDocumentData())
            restoredText = text;
    }

    const auto count = input.readInt();

    // The failed() check matters because a read from a truncated stream still returns some number,
    // which could look like a valid count.
    if (count < 0 || count > maximumModifications || input.failed())
    {
        archiving->notifyDocumentUnarchivingProgress (1.0f);
        return false;
    }

    for (int k = 0; k < count && ! input.failed(); ++k)
    {
        const auto id = input.readString().toStdString();
        auto* target = filter->getAudioModificationToRestoreForPersistentID (id.c_str());
        // Records how the filter mapped each archived ID. If "mod1" is to be restored into the
        // modification "mod7" the entry is "mod1->mod7", and without a target it is "mod1->none".
        restoredModifications.push_back (id + "->" + (target != nullptr ? target->getPersistentID() : "none"));
        archiving->notifyDocumentUnarchivingProgress (static_cast<float> (k) / static_cast<float> (count));
    }

    archiving->notifyDocumentUnarchivingProgress (1.0f);
    return ! input.failed();
}

//==============================================================================
RecordingPlaybackRenderer::RecordingPlaybackRenderer (ARADocumentController* dc, NotificationLog* l, const AraTestHost* h)
    : ARAPlaybackRenderer (dc), logTarget (l), host (h)
{
}

// Needs both pointers, since the label comes from the host, which looks it up by the region's host
// reference.
void RecordingPlaybackRenderer::log (const std::string& what, const ARAPlaybackRegion* region)
{
    if (logTarget != nullptr && host != nullptr)
        logTarget->add ("renderer:" + what + "(" + host->labelOfRef (region->getHostRef()) + ")");
}

// Needs only the log, because no object has to be labelled. A block size of 512 with two channels
// gives an entry ending in ",512,2)".
void RecordingPlaybackRenderer::prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                               juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime)
{
    if (logTarget != nullptr)
        logTarget->add ("renderer:prepareToPlay(" + juce::String (sampleRate).toStdString() + ","
                        + std::to_string (maximumSamplesPerBlock) + "," + std::to_string (numChannels) + ")");
}

void RecordingPlaybackRenderer::releaseResources()
{
    if (logTarget != nullptr)
        logTarget->add ("renderer:releaseResources()");
}

// Overwrites every channel with 1.0, so a test can tell from the samples that this renderer ran.
// What it saw is kept in fields and not in the log, because adding an entry takes a lock and
// allocates memory, which does not belong in an audio callback.
bool RecordingPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                              const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, buffer.getNumSamples());

    // A value of -1 means that the play head gave no sample position, which keeps that case apart
    // from position 0.
    lastTimeInSamples = positionInfo.getTimeInSamples().orFallback (-1);
    lastPlaying = positionInfo.getIsPlaying();
    lastRealtime = realtime == juce::AudioProcessor::Realtime::yes;
    // Lets a test check which thread the rendering took place on.
    lastThread = std::this_thread::get_id();
    ++blocks;
    return true;
}

void RecordingPlaybackRenderer::willAddPlaybackRegion (ARAPlaybackRegion* r) { log ("willAddPlaybackRegion", r); }
void RecordingPlaybackRenderer::didAddPlaybackRegion (ARAPlaybackRegion* r) { log ("didAddPlaybackRegion", r); }
void RecordingPlaybackRenderer::willRemovePlaybackRegion (ARAPlaybackRegion* r) { log ("willRemovePlaybackRegion", r); }
void RecordingPlaybackRenderer::didRemovePlaybackRegion (ARAPlaybackRegion* r) { log ("didRemovePlaybackRegion", r); }

RecordingEditorRenderer::RecordingEditorRenderer (ARADocumentController* dc, NotificationLog* l, const AraTestHost* h)
    : ARAEditorRenderer (dc), logTarget (l), host (h)
{
}

// Adds 0.5 to what is already in the buffer instead of replacing it. After the playback renderer a
// sample is 1.5, on silence it is 0.5, and in the reverse order the playback renderer's fill would
// leave 1.0.
bool RecordingEditorRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                            const juce::AudioPlayHead::PositionInfo&) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::add (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());

    ++blocks;
    return true;
}

// The capital R in the prefix matters: searching the log for "renderer:" finds only playback
// renderer entries, as the search is case-sensitive.
void RecordingEditorRenderer::didAddPlaybackRegion (ARAPlaybackRegion* r)
{
    if (logTarget != nullptr && host != nullptr)
        logTarget->add ("editorRenderer:didAddPlaybackRegion(" + host->labelOfRef (r->getHostRef()) + ")");
}

void RecordingEditorRenderer::didAddRegionSequence (ARARegionSequence* s)
{
    if (logTarget != nullptr && host != nullptr)
        logTarget->add ("editorRenderer:didAddRegionSequence(" + host->labelOfRef (s->getHostRef()) + ")");
}

void RecordingEditorRenderer::didRemoveRegionSequence (ARARegionSequence* s)
{
    if (logTarget != nullptr && host != nullptr)
        logTarget->add ("editorRenderer:didRemoveRegionSequence(" + host->labelOfRef (s->getHostRef()) + ")");
}

//==============================================================================
const FactoryRecord* makeRecordingFactory()
{
    FactorySettings settings;
    settings.factoryID = "org.example.recording.factory";
    settings.plugInName = "Recorder";
    settings.manufacturerName = "Example";
    settings.informationURL = "https://example.org";
    settings.version = "1.0.0";
    settings.documentArchiveID = "org.example.recording.archive.2";
    // The IDs form one string separated by line breaks. The restore code knows a single layout and
    // does not look at the ID, so archives under these IDs must have the same layout as the
    // current one.
    settings.compatibleDocumentArchiveIDs = "org.example.recording.archive.0\norg.example.recording.archive.1";
    // 0x13 is 0x10 + 0x02 + 0x01, one bit for each of the three types.
    settings.analyzeableContentTypesMask = 0x13; // notes, tempo entries, key signatures
    settings.supportedPlaybackTransformationFlags = 0;
    // The template argument makes the factory create RecordingDocumentController objects, which
    // pick up the static log and host targets when they are constructed.
    return ARADocumentControllerSpecialisation::createARAFactory<RecordingDocumentController> (settings);
}

} // namespace aratest
