/*
 * Turns host calls into a tree of model objects and reports changes in both directions. The
 * document lists musical contexts, region sequences and audio sources; sources own modifications,
 * which own playback regions, and a region can also sit in a sequence. Hooks of the specialisation
 * make the objects, then the controller copies in the host's properties, links them and notifies.
 * Objects with dependents refuse destruction, so teardown starts at the regions. Changes meant for
 * the host wait in locked queues until notifyModelUpdates sends them. The last part publishes a
 * factory record and creates and ends controllers in two steps.
 */
#include "Platform/Ara/AraDocumentController.h"
#include "Platform/Ara/AraExtensions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace araglue
{
namespace
{
    // Removes every occurrence of the pointer and does nothing when it is absent. The object
    // itself is neither read nor deleted, so callers that own it delete it afterwards.
    template <typename T>
    void eraseValue (std::vector<T*>& list, const T* value)
    {
        list.erase (std::remove (list.begin(), list.end(), value), list.end());
    }

    // Compares addresses only, so it can test a pointer handed in by the host without
    // dereferencing it.
    template <typename T>
    bool containsValue (const std::vector<T*>& list, const T* value)
    {
        return std::find (list.begin(), list.end(), value) != list.end();
    }

    // Returns whether the order changed, so that callers notify only for a real move. Indices 2, 1
    // become 1, 2 and give true; 1, 1, 3 stays as it is and gives false, because the stable sort
    // keeps objects with equal indices in their existing order.
    template <typename T>
    bool stableSortByOrderIndex (std::vector<T*>& list)
    {
        const auto before = list;
        std::stable_sort (list.begin(), list.end(),
                          [] (const T* a, const T* b) { return a->getOrderIndex() < b->getOrderIndex(); });
        return before != list;
    }
} // namespace

//==============================================================================
ARADocumentController::ARADocumentController (ARADocumentControllerSpecialisation& spec,
                                              const PlugInEntry* plugInEntry,
                                              const DocumentControllerHostInstance* hostInstance)
    : specialisation (spec),
      entry (plugInEntry),
      document (std::make_unique<ARADocument> (this))
{
    // The controller works on its own copy of the host's interface table. Without one, later code
    // relies on null checks of the single interfaces. The plain document made in the initialiser
    // list is a placeholder that initializeDocument may replace, since a derived specialisation is
    // still under construction here and its hooks can't be reached yet.
    if (hostInstance != nullptr)
        host = *hostInstance;
}

// Frees what is still registered or linked, without calling hooks or listeners. The specialisation
// owns this controller through a member, so the derived part of the specialisation is already gone
// when this runs. Work that needs its overrides belongs in willDestroyDocumentController, which
// must come first.
ARADocumentController::~ARADocumentController()
{
    destroying = true;

    // Iterates over a copy, because unregisterExtension erases from the list and may be reached
    // while an extension unbinds.
    for (auto* extension : std::vector<AudioProcessorARAExtension*> (extensions))
        extension->unbindFromDocumentController();

    // Deleted directly rather than through the destroy methods, which would erase from the list
    // under this loop and call into the specialisation.
    for (auto* r : playbackRenderers)
        delete r;
    for (auto* r : editorRenderers)
        delete r;
    for (auto* v : editorViews)
        delete v;

    // Objects a host left behind: children before parents, no notifications.
    for (auto* source : document->audioSources)
    {
        // The lists hold raw pointers, so each level is deleted by hand. The regions go first
        // because they are reachable only through the modification that is deleted next.
        for (auto* modification : source->audioModifications)
        {
            for (auto* region : modification->playbackRegions)
                delete region;
            delete modification;
        }
        delete source;
    }

    // Sequences and contexts follow once the regions that refer to them are gone. The document is
    // still alive here, as its lists are being walked.
    for (auto* sequence : document->regionSequences)
        delete sequence;
    for (auto* context : document->musicalContexts)
        delete context;
}

// Sends one event to the specialisation first and then to the listeners registered on the object.
// The callback runs once per receiver, so it is passed on as an ordinary value and must not use
// itself up. The Listener type comes from the object's class, which is why the specialisation must
// implement the listener interface of each object type passed in here.
template <typename Object, typename Callback>
void ARADocumentController::notify (Object* object, Callback&& callback)
{
    using Listener = typename Object::Listener;
    callback (static_cast<Listener&> (specialisation));
    object->listeners.call (callback);
}

//==============================================================================
void ARADocumentController::initializeDocument (const DocumentProperties* properties)
{
    // A null result keeps the document made in the constructor, so the document pointer is valid
    // either way.
    if (auto* created = specialisation.doCreateDocument())
        document.reset (created);

    // At creation a missing name leaves the document's name untouched, while
    // updateDocumentProperties assigns null in that case.
    if (properties != nullptr && implementsField (*properties, &DocumentProperties::name))
        document->name.assign (properties->name);
}

// Takes down the model while the specialisation is whole, so hooks and listeners see the same
// events as if the host had destroyed each object itself. The steps follow the refusal rules of
// the destroy methods: regions, then sequences, then modifications and their sources, then
// contexts.
void ARADocumentController::willDestroyDocumentController()
{
    for (auto* extension : std::vector<AudioProcessorARAExtension*> (extensions))
        extension->unbindFromDocumentController();

    const bool leftovers = ! document->audioSources.empty() || ! document->regionSequences.empty()
                           || ! document->musicalContexts.empty();

    // The editing bracket is sent only if there is something to destroy, so a document that is
    // already empty causes no editing events.
    if (leftovers)
    {
        // Listeners that rely on changes arriving between begin and end get the same bracket
        // around this cleanup.
        beginEditing();

        // The loops walk copies, since each destroy call erases its object from the list it came
        // from and would invalidate the iterators.
        for (auto* source : std::vector<ARAAudioSource*> (document->audioSources))
            for (auto* modification : std::vector<ARAAudioModification*> (source->audioModifications))
                for (auto* region : std::vector<ARAPlaybackRegion*> (modification->playbackRegions))
                    destroyPlaybackRegion (region);

        // Possible only now: destroyRegionSequence refuses a sequence that still holds regions.
        for (auto* sequence : std::vector<ARARegionSequence*> (document->regionSequences))
            destroyRegionSequence (sequence);

        for (auto* source : std::vector<ARAAudioSource*> (document->audioSources))
        {
            // A source is refused while it has modifications, so these go first, and they in turn
            // needed their regions gone.
            for (auto* modification : std::vector<ARAAudioModification*> (source->audioModifications))
                destroyAudioModification (modification);
            destroyAudioSource (source);
        }

        // Last, because destroyMusicalContext refuses a context that a sequence still uses.
        for (auto* context : std::vector<ARAMusicalContext*> (document->musicalContexts))
            destroyMusicalContext (context);

        endEditing();
    }

    // Sent when the leftovers are gone. The document object still exists, so listeners may use the
    // pointer and take themselves off it.
    auto* doc = document.get();
    notify (doc, [doc] (ARADocumentListener& l) { l.willDestroyDocument (doc); });
}

//==============================================================================
void ARADocumentController::beginEditing()
{
    auto* doc = document.get();
    notify (doc, [doc] (ARADocumentListener& l) { l.willBeginEditing (doc); });
    hostEditing = true;
}

// Mirrors beginEditing: the flag drops first, so code run from didEndEditing already sees editing
// as finished.
void ARADocumentController::endEditing()
{
    hostEditing = false;
    auto* doc = document.get();
    notify (doc, [doc] (ARADocumentListener& l) { l.didEndEditing (doc); });
}

// Delivers the queued analysis progress and content changes to the host, progress first. Changes
// queued from within willNotifyModelUpdates still go out in this round, since the queues are
// emptied after it.
void ARADocumentController::notifyModelUpdates()
{
    auto* doc = document.get();
    notify (doc, [doc] (ARADocumentListener& l) { l.willNotifyModelUpdates (doc); });

    std::vector<QueuedProgress> progress;
    std::vector<QueuedContentChange> changes;
    {
        // The lock covers only the swap. Calling the host while holding it would block threads
        // that queue progress, and would deadlock if the host's reaction led back into a queueing
        // method on this thread. What is queued after the swap waits for the next call.
        std::lock_guard<std::mutex> lock (queueLock);
        progress.swap (progressEvents);
        changes.swap (contentChanges);
    }

    // The host interface is optional. Without it nothing is sent, but the document's listeners
    // still get both notifications.
    if (auto* updates = host.modelUpdateController)
    {
        for (const auto& p : progress)
            updates->notifyAudioSourceAnalysisProgress (p.hostRef, p.state, p.value);

        for (const auto& c : changes)
        {
            // The host reference was stored when the change was queued, so the model object is not
            // touched here. The null range means that no time range is given for the change.
            switch (c.kind)
            {
                case QueuedContentChange::Kind::audioSource:
                    updates->notifyAudioSourceContentChanged (c.hostRef, nullptr, c.flags);
                    break;
                case QueuedContentChange::Kind::audioModification:
                    updates->notifyAudioModificationContentChanged (c.hostRef, nullptr, c.flags);
                    break;
                case QueuedContentChange::Kind::playbackRegion:
                    updates->notifyPlaybackRegionContentChanged (c.hostRef, nullptr, c.flags);
                    break;
            }
        }
    }

    notify (doc, [doc] (ARADocumentListener& l) { l.didNotifyModelUpdates (doc); });
}

// Listeners see the old name together with the new properties in the first call, and the new name
// in the second. The properties belong to the caller and should not be kept beyond the call.
void ARADocumentController::updateDocumentProperties (const DocumentProperties& properties)
{
    auto* doc = document.get();
    notify (doc, [doc, &properties] (ARADocumentListener& l) { l.willUpdateDocumentProperties (doc, &properties); });
    // A field that the host's struct does not implement is handled like a null name.
    document->name.assign (implementsField (properties, &DocumentProperties::name) ? properties.name : nullptr);
    notify (doc, [doc] (ARADocumentListener& l) { l.didUpdateDocumentProperties (doc); });
}

//==============================================================================
void ARADocumentController::queueContentChange (QueuedContentChange::Kind kind, const void* object, HostRef hostRef,
                                                int32 flags)
{
    if (host.modelUpdateController == nullptr || object == nullptr)
        return;

    std::lock_guard<std::mutex> lock (queueLock);

    // Entries are matched by object address, which works only because forgetQueued removes an
    // object's entry before the object is deleted. Otherwise a new object at the same address
    // could be merged into an old entry.
    for (auto& c : contentChanges)
    {
        if (c.object == object)
        {
            // Merging keeps only the bits that both changes carry: 0110 and 0011 become 0010. The
            // entry keeps its place in the queue and its host reference.
            c.flags &= flags;
            return;
        }
    }

    contentChanges.push_back ({ kind, object, hostRef, flags });
}

// The scopes are turned into flag bits here, because the queue stores and merges plain flags.
void ARADocumentController::notifyAudioSourceContentChanged (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    if (source != nullptr)
        queueContentChange (QueuedContentChange::Kind::audioSource, source, source->getHostRef(), scopes.toFlags());
}

void ARADocumentController::notifyAudioModificationContentChanged (ARAAudioModification* modification,
                                                                   ARAContentUpdateScopes scopes)
{
    if (modification != nullptr)
        queueContentChange (QueuedContentChange::Kind::audioModification, modification, modification->getHostRef(),
                            scopes.toFlags());
}

void ARADocumentController::notifyPlaybackRegionContentChanged (ARAPlaybackRegion* region, ARAContentUpdateScopes scopes)
{
    if (region != nullptr)
        queueContentChange (QueuedContentChange::Kind::playbackRegion, region, region->getHostRef(), scopes.toFlags());
}

// Queues progress in the order it happens. The lock lets this run on another thread than
// notifyModelUpdates, but the source must stay alive during the call because its host reference is
// read here.
void ARADocumentController::notifyAnalysisProgress (ARAAudioSource* source, AnalysisProgressState state, float value)
{
    if (host.modelUpdateController == nullptr || source == nullptr)
        return;

    std::lock_guard<std::mutex> lock (queueLock);

    // Consecutive updates of one source collapse into the newest value.
    if (state == AnalysisProgressState::updated && ! progressEvents.empty())
    {
        // Only the newest entry is looked at, so the order between sources and around other states
        // is kept. Source A at 0.2 and then 0.4 leaves one entry with 0.4; A at 0.2, B at 0.3, A
        // at 0.4 leaves three.
        auto& last = progressEvents.back();

        if (last.source == source && last.state == AnalysisProgressState::updated)
        {
            last.value = value;
            return;
        }
    }

    progressEvents.push_back ({ source, source->getHostRef(), state, value });
}

// Must run before a queued object is deleted. It drops the entries that carry its host reference,
// so the next notifyModelUpdates does not report an object that the host has already given up.
// Objects without entries are fine.
void ARADocumentController::forgetQueued (const void* object)
{
    std::lock_guard<std::mutex> lock (queueLock);
    contentChanges.erase (std::remove_if (contentChanges.begin(), contentChanges.end(),
                                          [object] (const QueuedContentChange& c) { return c.object == object; }),
                          contentChanges.end());
    progressEvents.erase (std::remove_if (progressEvents.begin(), progressEvents.end(),
                                          [object] (const QueuedProgress& p) { return p.source == object; }),
                          progressEvents.end());
}

//==============================================================================
void ARADocumentController::sortRegionSequences (bool notifyReorder)
{
    if (stableSortByOrderIndex (document->regionSequences) && notifyReorder)
    {
        auto* doc = document.get();
        notify (doc, [doc] (ARADocumentListener& l) { l.didReorderRegionSequencesInDocument (doc); });
    }
}

void ARADocumentController::sortMusicalContexts (bool notifyReorder)
{
    if (stableSortByOrderIndex (document->musicalContexts) && notifyReorder)
    {
        auto* doc = document.get();
        notify (doc, [doc] (ARADocumentListener& l) { l.didReorderMusicalContextsInDocument (doc); });
    }
}

//==============================================================================
ARAMusicalContext* ARADocumentController::createMusicalContext (HostRef hostRef,
                                                                const MusicalContextProperties& properties)
{
    // The hook decides the concrete class. Properties are filled in afterwards, so constructors of
    // derived contexts can't see the host's name, index or colour yet.
    auto* doc = document.get();
    auto* context = specialisation.doCreateMusicalContext (doc, hostRef);

    if (context == nullptr)
        return nullptr;

    // Fields the host does not implement fall back to null or 0, here and in the update method.
    context->name.assign (implementsField (properties, &MusicalContextProperties::name) ? properties.name : nullptr);
    context->orderIndex = implementsField (properties, &MusicalContextProperties::orderIndex) ? properties.orderIndex : 0;
    context->color.assign (implementsField (properties, &MusicalContextProperties::color) ? properties.color : nullptr);

    // Added and sorted before the notification, so a listener finds the context in the document at
    // its final position.
    doc->musicalContexts.push_back (context);
    sortMusicalContexts (false);
    notify (doc, [doc, context] (ARADocumentListener& l) { l.didAddMusicalContextToDocument (doc, context); });
    return context;
}

// Notifies around the change, so the first call still shows the old values on the context and the
// second the new ones.
void ARADocumentController::updateMusicalContextProperties (ARAMusicalContext* context,
                                                            const MusicalContextProperties& properties)
{
    if (context == nullptr)
        return;

    notify (context, [context, &properties] (ARAMusicalContextListener& l)
            { l.willUpdateMusicalContextProperties (context, &properties); });

    context->name.assign (implementsField (properties, &MusicalContextProperties::name) ? properties.name : nullptr);
    context->orderIndex = implementsField (properties, &MusicalContextProperties::orderIndex) ? properties.orderIndex : 0;
    context->color.assign (implementsField (properties, &MusicalContextProperties::color) ? properties.color : nullptr);

    notify (context, [context] (ARAMusicalContextListener& l) { l.didUpdateMusicalContextProperties (context); });
    // Sorting comes after the property notification, so a reorder event reaches listeners when the
    // new order index is already known to them.
    sortMusicalContexts (true);
}

// The host's time range is accepted but not passed on, so listeners should treat the change as
// applying to the whole context.
void ARADocumentController::updateMusicalContextContent (ARAMusicalContext* context, const ContentTimeRange*,
                                                         int32 flags)
{
    if (context == nullptr)
        return;

    const auto scopes = ARAContentUpdateScopes::fromFlags (flags);
    notify (context, [context, scopes] (ARAMusicalContextListener& l) { l.doUpdateMusicalContextContent (context, scopes); });
}

// Returns false and changes nothing if the context is null, not in this document or still in use.
// On success the pointer is dead, so callers must drop it.
bool ARADocumentController::destroyMusicalContext (ARAMusicalContext* context)
{
    if (context == nullptr || ! containsValue (document->musicalContexts, context))
        return false;

    // Refused while a region sequence still uses the context (the host must move it first).
    for (auto* sequence : document->regionSequences)
        if (sequence->musicalContext == context)
            return false;

    auto* doc = document.get();
    // Both notifications come before the unlinking, so listeners can still find the context in the
    // document and read it.
    notify (doc, [doc, context] (ARADocumentListener& l) { l.willRemoveMusicalContextFromDocument (doc, context); });
    notify (context, [context] (ARAMusicalContextListener& l) { l.willDestroyMusicalContext (context); });

    // Regions keep their own context pointer, apart from the one of their sequence. Regions
    // without a sequence don't block the destruction above, so their pointers are cleared here or
    // they would dangle.
    for (auto* source : doc->audioSources)
        for (auto* modification : source->audioModifications)
            for (auto* region : modification->playbackRegions)
                if (region->musicalContext == context)
                    region->musicalContext = nullptr;

    eraseValue (doc->musicalContexts, context);
    delete context;
    return true;
}

//==============================================================================
void ARADocumentController::applyRegionSequenceProperties (ARARegionSequence* sequence,
                                                           const RegionSequenceProperties& properties)
{
    sequence->name.assign (implementsField (properties, &RegionSequenceProperties::name) ? properties.name : nullptr);
    sequence->orderIndex = implementsField (properties, &RegionSequenceProperties::orderIndex) ? properties.orderIndex : 0;
    sequence->color.assign (implementsField (properties, &RegionSequenceProperties::color) ? properties.color : nullptr);
}

ARARegionSequence* ARADocumentController::createRegionSequence (HostRef hostRef,
                                                                const RegionSequenceProperties& properties)
{
    auto* doc = document.get();
    auto* sequence = specialisation.doCreateRegionSequence (doc, hostRef);

    if (sequence == nullptr)
        return nullptr;

    // Set before the sequence is listed, because the sort below compares its order index.
    applyRegionSequenceProperties (sequence, properties);

    auto* context = implementsField (properties, &RegionSequenceProperties::musicalContext) ? properties.musicalContext
                                                                                            : nullptr;
    // A context that is not listed in this document is treated as none, so the sequence can't keep
    // a pointer that destroyMusicalContext would not know about.
    if (context != nullptr && ! containsValue (doc->musicalContexts, context))
        context = nullptr;

    sequence->musicalContext = context;
    // The document hears of the sequence first and the context second. During the first
    // notification the sequence already points to its context, but the context's own list does not
    // contain it yet.
    doc->regionSequences.push_back (sequence);
    sortRegionSequences (false);
    notify (doc, [doc, sequence] (ARADocumentListener& l) { l.didAddRegionSequenceToDocument (doc, sequence); });

    if (context != nullptr)
    {
        context->regionSequences.push_back (sequence);
        notify (context, [context, sequence] (ARAMusicalContextListener& l)
                { l.didAddRegionSequenceToMusicalContext (context, sequence); });
    }

    return sequence;
}

// Updates the fields and moves the sequence between contexts if needed. The old context is left
// before the new values apply, and the new one is joined after, so each context's listeners see
// the sequence with the values that belong to it.
void ARADocumentController::updateRegionSequenceProperties (ARARegionSequence* sequence,
                                                            const RegionSequenceProperties& properties)
{
    if (sequence == nullptr)
        return;

    notify (sequence, [sequence, &properties] (ARARegionSequenceListener& l)
            { l.willUpdateRegionSequenceProperties (sequence, &properties); });

    auto* oldContext = sequence->musicalContext;
    auto* newContext = implementsField (properties, &RegionSequenceProperties::musicalContext) ? properties.musicalContext
                                                                                               : nullptr;
    if (newContext != nullptr && ! containsValue (document->musicalContexts, newContext))
        newContext = nullptr;

    // Skipped if the context stays the same, so a mere rename causes no remove and add events.
    if (oldContext != newContext && oldContext != nullptr)
    {
        // Sent while the sequence is still in the old context's list and still carries its old
        // name, colour and index.
        notify (oldContext, [oldContext, sequence] (ARAMusicalContextListener& l)
                { l.willRemoveRegionSequenceFromMusicalContext (oldContext, sequence); });
        eraseValue (oldContext->regionSequences, sequence);
    }

    applyRegionSequenceProperties (sequence, properties);
    // This also covers a move to no context at all: the pointer becomes null and the add below is
    // skipped.
    sequence->musicalContext = newContext;

    if (oldContext != newContext && newContext != nullptr)
    {
        newContext->regionSequences.push_back (sequence);
        notify (newContext, [newContext, sequence] (ARAMusicalContextListener& l)
                { l.didAddRegionSequenceToMusicalContext (newContext, sequence); });
    }

    notify (sequence, [sequence] (ARARegionSequenceListener& l) { l.didUpdateRegionSequenceProperties (sequence); });
    // Done last, so a reorder event follows the update event it results from.
    sortRegionSequences (true);
}

// Refuses a sequence that still holds regions, since their back pointers would dangle. The host
// has to move or destroy them first.
bool ARADocumentController::destroyRegionSequence (ARARegionSequence* sequence)
{
    auto* doc = document.get();

    if (sequence == nullptr || ! containsValue (doc->regionSequences, sequence) || ! sequence->playbackRegions.empty())
        return false;

    // Renderers and views keep pointers of their own, so they let go before listeners are told and
    // before the delete below.
    detachSequenceFromRenderersAndViews (sequence);

    notify (doc, [doc, sequence] (ARADocumentListener& l) { l.willRemoveRegionSequenceFromDocument (doc, sequence); });

    if (auto* context = sequence->musicalContext)
    {
        notify (context, [context, sequence] (ARAMusicalContextListener& l)
                { l.willRemoveRegionSequenceFromMusicalContext (context, sequence); });
        eraseValue (context->regionSequences, sequence);
    }

    // By now the context no longer lists the sequence, but the document still does, and the object
    // is intact for its listeners.
    notify (sequence, [sequence] (ARARegionSequenceListener& l) { l.willDestroyRegionSequence (sequence); });

    eraseValue (doc->regionSequences, sequence);
    delete sequence;
    return true;
}

//==============================================================================
static void applyAudioSourceProperties (ARAAudioSource& source, const AudioSourceProperties& p,
                                        detail::OptionalText& name, std::string& persistentID, int64& sampleCount,
                                        double& sampleRate, int32& channelCount, bool& merits64Bit)
{
    juce::ignoreUnused (source);
    // Most fields are reset if the host's struct does not implement them, so old values don't
    // linger after an update. Negative sample and channel counts become 0, for example -1 channels
    // gives 0, which keeps loops over channels empty. The sample rate is taken as it is.
    name.assign (implementsField (p, &AudioSourceProperties::name) ? p.name : nullptr);

    // An absent field keeps the known ID, so an update with an older struct does not cut the link
    // to archived data. A field that is present but null clears it.
    if (implementsField (p, &AudioSourceProperties::persistentID))
        persistentID = p.persistentID != nullptr ? p.persistentID : "";

    sampleCount = implementsField (p, &AudioSourceProperties::sampleCount) ? std::max<int64> (0, p.sampleCount) : 0;
    sampleRate = implementsField (p, &AudioSourceProperties::sampleRate) ? p.sampleRate : 0.0;
    channelCount = implementsField (p, &AudioSourceProperties::channelCount) ? std::max<int32> (0, p.channelCount) : 0;
    merits64Bit = implementsField (p, &AudioSourceProperties::merits64BitSamples) && p.merits64BitSamples;
}

// The source is filled in before it is listed and announced, so listeners can read its format and
// persistent ID at once. A null result from the hook leaves the document unchanged.
ARAAudioSource* ARADocumentController::createAudioSource (HostRef hostRef, const AudioSourceProperties& properties)
{
    auto* doc = document.get();
    auto* source = specialisation.doCreateAudioSource (doc, hostRef);

    if (source == nullptr)
        return nullptr;

    applyAudioSourceProperties (*source, properties, source->name, source->persistentID, source->sampleCount,
                                source->sampleRate, source->channelCount, source->merits64Bit);

    doc->audioSources.push_back (source);
    notify (doc, [doc, source] (ARADocumentListener& l) { l.didAddAudioSourceToDocument (doc, source); });
    return source;
}

// Sends the update events on the source itself, not on the document. Both calls pass the same
// source; its fields change in between.
void ARADocumentController::updateAudioSourceProperties (ARAAudioSource* source, const AudioSourceProperties& properties)
{
    if (source == nullptr)
        return;

    notify (source, [source, &properties] (ARAAudioSourceListener& l)
            { l.willUpdateAudioSourceProperties (source, &properties); });
    applyAudioSourceProperties (*source, properties, source->name, source->persistentID, source->sampleCount,
                                source->sampleRate, source->channelCount, source->merits64Bit);
    notify (source, [source] (ARAAudioSourceListener& l) { l.didUpdateAudioSourceProperties (source); });
}

// Only the scopes reach the listeners, the host's time range does not. This is a change coming
// from the host, so nothing is queued for sending back.
void ARADocumentController::updateAudioSourceContent (ARAAudioSource* source, const ContentTimeRange*, int32 flags)
{
    if (source == nullptr)
        return;

    const auto scopes = ARAContentUpdateScopes::fromFlags (flags);
    notify (source, [source, scopes] (ARAAudioSourceListener& l) { l.doUpdateAudioSourceContent (source, scopes); });
}

// Calls that don't change the state send no events. When access is withdrawn, the first event
// arrives while the flag is still on, which is the moment for listeners to close host readers of
// this source.
void ARADocumentController::enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    if (source == nullptr || source->sampleAccessEnabled == enable)
        return;

    notify (source, [source, enable] (ARAAudioSourceListener& l) { l.willEnableAudioSourceSamplesAccess (source, enable); });
    source->sampleAccessEnabled = enable;
    notify (source, [source, enable] (ARAAudioSourceListener& l) { l.didEnableAudioSourceSamplesAccess (source, enable); });
}

// Marks a source that the host keeps only for undo, or brings it back. The source stays in the
// document with its modifications, so lookups and loops still meet it.
void ARADocumentController::deactivateAudioSourceForUndoHistory (ARAAudioSource* source, bool deactivate)
{
    if (source == nullptr || source->deactivated == deactivate)
        return;

    notify (source, [source, deactivate] (ARAAudioSourceListener& l)
            { l.willDeactivateAudioSourceForUndoHistory (source, deactivate); });
    source->deactivated = deactivate;
    notify (source, [source, deactivate] (ARAAudioSourceListener& l)
            { l.didDeactivateAudioSourceForUndoHistory (source, deactivate); });
}

// Fails without side effects while modifications remain, since they refer to the source as their
// parent. Listing is checked by address before the source is read, so an unknown pointer is
// refused without being dereferenced.
bool ARADocumentController::destroyAudioSource (ARAAudioSource* source)
{
    auto* doc = document.get();

    if (source == nullptr || ! containsValue (doc->audioSources, source) || ! source->audioModifications.empty())
        return false;

    notify (doc, [doc, source] (ARADocumentListener& l) { l.willRemoveAudioSourceFromDocument (doc, source); });
    notify (source, [source] (ARAAudioSourceListener& l) { l.willDestroyAudioSource (source); });

    // Progress queued by an analysis must not outlive the source, because it would be sent with a
    // host reference that is no longer valid.
    forgetQueued (source);
    eraseValue (doc->audioSources, source);
    delete source;
    return true;
}

//==============================================================================
static void applyModificationProperties (detail::OptionalText& name, std::string& persistentID,
                                         const AudioModificationProperties& p)
{
    // Works like the source properties: a missing name is reset, a missing persistent ID keeps its
    // old value and a null one empties it.
    name.assign (implementsField (p, &AudioModificationProperties::name) ? p.name : nullptr);

    if (implementsField (p, &AudioModificationProperties::persistentID))
        persistentID = p.persistentID != nullptr ? p.persistentID : "";
}

ARAAudioModification* ARADocumentController::createAudioModification (ARAAudioSource* source, HostRef hostRef,
                                                                      const AudioModificationProperties& properties)
{
    // Modifications can be added only to a source this document lists, so that the later search
    // and destroy paths can reach them.
    if (source == nullptr || ! containsValue (document->audioSources, source))
        return nullptr;

    // The null last argument tells the hook that this is a new modification;
    // cloneAudioModification passes the original there.
    auto* modification = specialisation.doCreateAudioModification (source, hostRef, nullptr);

    if (modification == nullptr)
        return nullptr;

    applyModificationProperties (modification->name, modification->persistentID, properties);
    source->audioModifications.push_back (modification);
    notify (source, [source, modification] (ARAAudioSourceListener& l)
            { l.didAddAudioModificationToAudioSource (source, modification); });
    return modification;
}

// Creates a second modification beside the original under the same source. Copying the plug-in's
// edits is up to the class made by the hook, which receives the original; name and persistent ID
// come from the host's properties. Playback regions are not copied here.
ARAAudioModification* ARADocumentController::cloneAudioModification (ARAAudioModification* original, HostRef hostRef,
                                                                     const AudioModificationProperties& properties)
{
    if (original == nullptr)
        return nullptr;

    auto* source = original->audioSource;
    auto* modification = specialisation.doCreateAudioModification (source, hostRef, original);

    if (modification == nullptr)
        return nullptr;

    applyModificationProperties (modification->name, modification->persistentID, properties);
    source->audioModifications.push_back (modification);
    notify (source, [source, modification] (ARAAudioSourceListener& l)
            { l.didAddAudioModificationToAudioSource (source, modification); });
    // Cleared once creation and notification are done, so the link to the original can be used up
    // to then and can't dangle when the original is destroyed later.
    modification->clonedFrom = nullptr;
    return modification;
}

// The persistent ID can change here as well, so code that looks modifications up by ID should
// search again after the update.
void ARADocumentController::updateAudioModificationProperties (ARAAudioModification* modification,
                                                               const AudioModificationProperties& properties)
{
    if (modification == nullptr)
        return;

    notify (modification, [modification, &properties] (ARAAudioModificationListener& l)
            { l.willUpdateAudioModificationProperties (modification, &properties); });
    applyModificationProperties (modification->name, modification->persistentID, properties);
    notify (modification, [modification] (ARAAudioModificationListener& l)
            { l.didUpdateAudioModificationProperties (modification); });
}

// Like the source version, repeated calls with the same state are silent, and the flag changes
// between the two events.
void ARADocumentController::deactivateAudioModificationForUndoHistory (ARAAudioModification* modification,
                                                                       bool deactivate)
{
    if (modification == nullptr || modification->deactivated == deactivate)
        return;

    notify (modification, [modification, deactivate] (ARAAudioModificationListener& l)
            { l.willDeactivateAudioModificationForUndoHistory (modification, deactivate); });
    modification->deactivated = deactivate;
    notify (modification, [modification, deactivate] (ARAAudioModificationListener& l)
            { l.didDeactivateAudioModificationForUndoHistory (modification, deactivate); });
}

// Refuses while regions remain, because they point to the modification as their parent.
bool ARADocumentController::destroyAudioModification (ARAAudioModification* modification)
{
    if (modification == nullptr || ! modification->playbackRegions.empty())
        return false;

    // The parent is taken from the modification itself, so the pointer must refer to a living
    // object here.
    auto* source = modification->audioSource;

    if (! containsValue (source->audioModifications, modification))
        return false;

    // The parent's listeners are told before those of the modification, and both while it is still
    // listed in its source.
    notify (source, [source, modification] (ARAAudioSourceListener& l)
            { l.willRemoveAudioModificationFromAudioSource (source, modification); });
    notify (modification, [modification] (ARAAudioModificationListener& l) { l.willDestroyAudioModification (modification); });

    // Drops pending changes before the delete, so neither a stale host reference nor a reused
    // address stays in the queue.
    forgetQueued (modification);
    eraseValue (source->audioModifications, modification);
    delete modification;
    return true;
}

//==============================================================================
static void applyRegionProperties (const PlaybackRegionProperties& p, int32& flags, double& startMod, double& durMod,
                                   double& startPlay, double& durPlay, detail::OptionalText& name,
                                   detail::OptionalColor& color)
{
    // Times are stored as the host gives them, with 0.0 for missing fields. Sequence and context
    // are left to the callers, because they need checks against the document.
    flags = implementsField (p, &PlaybackRegionProperties::transformationFlags) ? p.transformationFlags : 0;
    startMod = implementsField (p, &PlaybackRegionProperties::startInModificationTime) ? p.startInModificationTime : 0.0;
    durMod = implementsField (p, &PlaybackRegionProperties::durationInModificationTime) ? p.durationInModificationTime : 0.0;
    startPlay = implementsField (p, &PlaybackRegionProperties::startInPlaybackTime) ? p.startInPlaybackTime : 0.0;
    durPlay = implementsField (p, &PlaybackRegionProperties::durationInPlaybackTime) ? p.durationInPlaybackTime : 0.0;
    name.assign (implementsField (p, &PlaybackRegionProperties::name) ? p.name : nullptr);
    color.assign (implementsField (p, &PlaybackRegionProperties::color) ? p.color : nullptr);
}

// The one place where a region enters or leaves a sequence. It keeps the region's pointer and the
// sequence's list in step: either both show the membership or neither does, except during the
// notifications' own steps. Null stands for no sequence, and passing the current sequence does
// nothing.
void ARADocumentController::applyRegionMembership (ARAPlaybackRegion* region, ARARegionSequence* newSequence)
{
    auto* oldSequence = region->regionSequence;

    if (oldSequence == newSequence)
        return;

    if (oldSequence != nullptr)
    {
        // Sent before the unlinking, so listeners can still find the region in the old sequence.
        notify (oldSequence, [oldSequence, region] (ARARegionSequenceListener& l)
                { l.willRemovePlaybackRegionFromRegionSequence (oldSequence, region); });
        eraseValue (oldSequence->playbackRegions, region);
        region->regionSequence = nullptr;
    }

    if (newSequence != nullptr)
    {
        // Linked from both sides before the notification, so listeners see a complete membership.
        region->regionSequence = newSequence;
        newSequence->playbackRegions.push_back (region);
        notify (newSequence, [newSequence, region] (ARARegionSequenceListener& l)
                { l.didAddPlaybackRegionToRegionSequence (newSequence, region); });
    }
}

// Builds a region under a modification and then places it in a sequence. Its times and context are
// set before any event goes out, so listeners of both parents read final values.
ARAPlaybackRegion* ARADocumentController::createPlaybackRegion (ARAAudioModification* modification, HostRef hostRef,
                                                                const PlaybackRegionProperties& properties)
{
    if (modification == nullptr)
        return nullptr;

    auto* region = specialisation.doCreatePlaybackRegion (modification, hostRef);

    if (region == nullptr)
        return nullptr;

    applyRegionProperties (properties, region->transformationFlags, region->startInModificationTime,
                           region->durationInModificationTime, region->startInPlaybackTime,
                           region->durationInPlaybackTime, region->name, region->color);

    auto* context = implementsField (properties, &PlaybackRegionProperties::musicalContext) ? properties.musicalContext : nullptr;
    // A null or unlisted context ends up as null, because the document's list holds no null
    // entries.
    region->musicalContext = containsValue (document->musicalContexts, context) ? context : nullptr;

    // The modification is the owner and is told first; during that event the region has no
    // sequence yet.
    modification->playbackRegions.push_back (region);
    notify (modification, [modification, region] (ARAAudioModificationListener& l)
            { l.didAddPlaybackRegionToAudioModification (modification, region); });

    auto* sequence = implementsField (properties, &PlaybackRegionProperties::regionSequence) ? properties.regionSequence : nullptr;
    // A sequence unknown to this document counts as none. The region then exists without one until
    // an update assigns it.
    applyRegionMembership (region, containsValue (document->regionSequences, sequence) ? sequence : nullptr);
    return region;
}

void ARADocumentController::updatePlaybackRegionProperties (ARAPlaybackRegion* region,
                                                            const PlaybackRegionProperties& properties)
{
    if (region == nullptr)
        return;

    notify (region, [region, &properties] (ARAPlaybackRegionListener& l)
            { l.willUpdatePlaybackRegionProperties (region, &properties); });

    // A move to another sequence leaves the old one with the old times and joins the new one with the new
    // times, so each sequence's listeners see the region as it is (or was) in that sequence.
    auto* sequence = implementsField (properties, &PlaybackRegionProperties::regionSequence) ? properties.regionSequence : nullptr;
    // Checked by address against the document, so a sequence that has been destroyed or never
    // existed here leads to no membership.
    auto* newSequence = containsValue (document->regionSequences, sequence) ? sequence : nullptr;

    // Moving from sequence A at 2.0 s to B at 5.0 s: A's listeners see the region leave at 2.0,
    // the times change while it is in no sequence, and B's listeners see it join at 5.0. Without a
    // move nothing happens here.
    if (newSequence != region->regionSequence)
        applyRegionMembership (region, nullptr);

    applyRegionProperties (properties, region->transformationFlags, region->startInModificationTime,
                           region->durationInModificationTime, region->startInPlaybackTime,
                           region->durationInPlaybackTime, region->name, region->color);

    // Returns at once if the sequence has not changed, as the region never left it.
    applyRegionMembership (region, newSequence);

    auto* context = implementsField (properties, &PlaybackRegionProperties::musicalContext) ? properties.musicalContext : nullptr;
    region->musicalContext = containsValue (document->musicalContexts, context) ? context : nullptr;

    notify (region, [region] (ARAPlaybackRegionListener& l) { l.didUpdatePlaybackRegionProperties (region); });
}

// Undoes createPlaybackRegion in steps: renderers and views let go, the sequence is left, then the
// modification is told and the region is deleted. Returns false if the region is null or its
// modification does not list it.
bool ARADocumentController::destroyPlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr)
        return false;

    auto* modification = region->audioModification;

    if (! containsValue (modification->playbackRegions, region))
        return false;

    // First of all, so that rendering and selection no longer refer to the region when listeners
    // start to react.
    detachRegionFromRenderersAndViews (region);
    // This sends the sequence its removal event, and leaves the region without a sequence for the
    // events below.
    applyRegionMembership (region, nullptr);

    notify (modification, [modification, region] (ARAAudioModificationListener& l)
            { l.willRemovePlaybackRegionFromAudioModification (modification, region); });
    notify (region, [region] (ARAPlaybackRegionListener& l) { l.willDestroyPlaybackRegion (region); });

    forgetQueued (region);
    eraseValue (modification->playbackRegions, region);
    delete region;
    return true;
}

// Asks all renderers and views without checking which of them use the region, so each must accept
// a region it does not hold.
void ARADocumentController::detachRegionFromRenderersAndViews (ARAPlaybackRegion* region)
{
    for (auto* r : playbackRenderers)
        r->removePlaybackRegion (region);
    for (auto* r : editorRenderers)
        r->removePlaybackRegion (region);
    for (auto* v : editorViews)
        v->forgetPlaybackRegion (region);
}

// Playback renderers are left out because they are handled by region only; sequences are assigned
// to editor renderers and views.
void ARADocumentController::detachSequenceFromRenderersAndViews (ARARegionSequence* sequence)
{
    for (auto* r : editorRenderers)
        r->removeRegionSequence (sequence);
    for (auto* v : editorViews)
        v->forgetRegionSequence (sequence);
}

//==============================================================================
bool ARADocumentController::isAudioSourceContentAvailable (ARAAudioSource* source, ContentType type)
{
    // The content queries up to getPlaybackRegionContentGrade and the reader creation share one
    // pattern: a null object gets a neutral answer (false, initial grade or no reader) and the
    // specialisation's hook is not called, so hooks can rely on a non-null object.
    return source != nullptr && specialisation.doIsAudioSourceContentAvailable (source, type);
}

ContentGrade ARADocumentController::getAudioSourceContentGrade (ARAAudioSource* source, ContentType type)
{
    return source != nullptr ? specialisation.doGetAudioSourceContentGrade (source, type) : kContentGradeInitial;
}

// The caller gets a reader it has to give back through destroyContentReader. Null means that there
// is nothing to read.
ContentReader* ARADocumentController::createAudioSourceContentReader (ARAAudioSource* source, ContentType type,
                                                                      const ContentTimeRange* range)
{
    return source != nullptr ? specialisation.doCreateAudioSourceContentReader (source, type, range) : nullptr;
}

bool ARADocumentController::isAudioModificationContentAvailable (ARAAudioModification* modification, ContentType type)
{
    return modification != nullptr && specialisation.doIsAudioModificationContentAvailable (modification, type);
}

ContentGrade ARADocumentController::getAudioModificationContentGrade (ARAAudioModification* modification,
                                                                      ContentType type)
{
    return modification != nullptr ? specialisation.doGetAudioModificationContentGrade (modification, type)
                                    : kContentGradeInitial;
}

ContentReader* ARADocumentController::createAudioModificationContentReader (ARAAudioModification* modification,
                                                                            ContentType type,
                                                                            const ContentTimeRange* range)
{
    return modification != nullptr ? specialisation.doCreateAudioModificationContentReader (modification, type, range)
                                    : nullptr;
}

bool ARADocumentController::isPlaybackRegionContentAvailable (ARAPlaybackRegion* region, ContentType type)
{
    return region != nullptr && specialisation.doIsPlaybackRegionContentAvailable (region, type);
}

ContentGrade ARADocumentController::getPlaybackRegionContentGrade (ARAPlaybackRegion* region, ContentType type)
{
    return region != nullptr ? specialisation.doGetPlaybackRegionContentGrade (region, type) : kContentGradeInitial;
}

ContentReader* ARADocumentController::createPlaybackRegionContentReader (ARAPlaybackRegion* region, ContentType type,
                                                                         const ContentTimeRange* range)
{
    return region != nullptr ? specialisation.doCreatePlaybackRegionContentReader (region, type, range) : nullptr;
}

// Works for readers of every class through the virtual destructor of ContentReader, and a null
// reader is harmless. Pointers obtained from its getDataForEvent end here too.
void ARADocumentController::destroyContentReader (ContentReader* reader)
{
    delete reader;
}

bool ARADocumentController::isAudioSourceContentAnalysisIncomplete (ARAAudioSource* source, ContentType type)
{
    return source != nullptr && specialisation.doIsAudioSourceContentAnalysisIncomplete (source, type);
}

// Only passes the request on. Results come back later through the progress and content change
// queues, if the specialisation reports them.
void ARADocumentController::requestAudioSourceContentAnalysis (ARAAudioSource* source,
                                                               const std::vector<ContentType>& types)
{
    if (source != nullptr)
        specialisation.doRequestAudioSourceContentAnalysis (source, types);
}

void ARADocumentController::getPlaybackRegionHeadAndTailTime (ARAPlaybackRegion* region, double* headTime,
                                                              double* tailTime)
{
    // The hook writes to locals, so it gets valid pointers even if the host wants just one of the
    // two values. The zeros remain if the region is null or the hook writes nothing.
    double head = 0.0, tail = 0.0;

    if (region != nullptr)
        specialisation.doGetPlaybackRegionHeadAndTailTime (region, &head, &tail);

    if (headTime != nullptr)
        *headTime = head;
    if (tailTime != nullptr)
        *tailTime = tail;
}

int32 ARADocumentController::getProcessingAlgorithmsCount()
{
    return specialisation.doGetProcessingAlgorithmsCount();
}

//==============================================================================
bool ARADocumentController::storeObjectsToArchive (HostRef archiveWriter, const HostStoreObjectsFilter* hostFilter)
{
    ARAOutputStream output (*this, archiveWriter);
    const StoreObjectsFilter filter (*this, hostFilter);
    return specialisation.doStoreObjectsToStream (output, &filter);
}

bool ARADocumentController::restoreObjectsFromArchive (HostRef archiveReader, const HostRestoreObjectsFilter* hostFilter)
{
    // Live objects should exist before this call, as the filter maps archived IDs to objects
    // already in the document.
    ARAInputStream input (*this, archiveReader);
    const RestoreObjectsFilter filter (*this, hostFilter);
    return specialisation.doRestoreObjectsFromStream (input, &filter);
}

// Searches the sources in document order and returns the first match, so with duplicate IDs the
// earlier one wins. The match accepts the exact ID as well as the form in which archives hold it,
// and the live object's ID must be the first argument.
ARAAudioModification* ARADocumentController::findAudioModificationByPersistentID (const char* persistentID) const
{
    if (persistentID == nullptr)
        return nullptr;

    for (auto* source : document->audioSources)
        for (auto* modification : source->audioModifications)
            if (persistentIDsMatch (modification->getPersistentID(), persistentID))
                return modification;

    return nullptr;
}

// Null in gives null out, and so does an ID that no source carries. The returned source still
// belongs to the document.
ARAAudioSource* ARADocumentController::findAudioSourceByPersistentID (const char* persistentID) const
{
    if (persistentID == nullptr)
        return nullptr;

    for (auto* source : document->audioSources)
        if (persistentIDsMatch (source->getPersistentID(), persistentID))
            return source;

    return nullptr;
}

//==============================================================================
ARAPlaybackRenderer* ARADocumentController::createPlaybackRenderer()
{
    // The list entry is what lets the controller take destroyed regions away from this renderer,
    // so renderers made in other ways would keep stale pointers. A null from the hook is passed on
    // without being listed.
    auto* renderer = specialisation.doCreatePlaybackRenderer();

    if (renderer != nullptr)
        playbackRenderers.push_back (renderer);

    return renderer;
}

ARAEditorRenderer* ARADocumentController::createEditorRenderer()
{
    auto* renderer = specialisation.doCreateEditorRenderer();

    // Editor renderers are listed separately because they also hold region sequences, which have
    // to be removed when a sequence is destroyed.
    if (renderer != nullptr)
        editorRenderers.push_back (renderer);

    return renderer;
}

ARAEditorView* ARADocumentController::createEditorView()
{
    auto* view = specialisation.doCreateEditorView();

    // Listed so that regions and sequences about to be destroyed can be forgotten by the view.
    if (view != nullptr)
        editorViews.push_back (view);

    return view;
}

// The list check makes a second call with the same pointer do nothing, and keeps this controller
// from deleting a renderer that is not its own.
void ARADocumentController::destroyPlaybackRenderer (ARAPlaybackRenderer* renderer)
{
    if (renderer == nullptr || ! containsValue (playbackRenderers, renderer))
        return;

    // Taken off the list before the hook frees it, so no detach loop can reach a dead renderer.
    eraseValue (playbackRenderers, renderer);
    specialisation.doDestroyPlaybackRenderer (renderer);
}

void ARADocumentController::destroyEditorRenderer (ARAEditorRenderer* renderer)
{
    if (renderer == nullptr || ! containsValue (editorRenderers, renderer))
        return;

    eraseValue (editorRenderers, renderer);
    specialisation.doDestroyEditorRenderer (renderer);
}

void ARADocumentController::destroyEditorView (ARAEditorView* view)
{
    if (view == nullptr || ! containsValue (editorViews, view))
        return;

    // Same order as for the renderers: unlisted first, then handed to the hook that deletes it.
    eraseValue (editorViews, view);
    specialisation.doDestroyEditorView (view);
}

// Extensions are listed but not owned. Each appears at most once, so it is unbound once at
// shutdown.
void ARADocumentController::registerExtension (AudioProcessorARAExtension* extension)
{
    if (extension != nullptr && ! containsValue (extensions, extension))
        extensions.push_back (extension);
}

// Accepts an extension that is not listed, so it does no harm to call it again after unbinding.
void ARADocumentController::unregisterExtension (AudioProcessorARAExtension* extension)
{
    eraseValue (extensions, extension);
}

//==============================================================================
SettingsFactoryConfig::SettingsFactoryConfig (const FactorySettings& s)
    : factoryID (s.factoryID != nullptr ? s.factoryID : ""),
      plugInName (s.plugInName != nullptr ? s.plugInName : ""),
      manufacturerName (s.manufacturerName != nullptr ? s.manufacturerName : ""),
      informationURL (s.informationURL != nullptr ? s.informationURL : ""),
      version (s.version != nullptr ? s.version : ""),
      documentArchiveID (s.documentArchiveID != nullptr ? s.documentArchiveID : ""),
      transformationFlags (s.supportedPlaybackTransformationFlags),
      storesAudioFileChunks (s.supportsStoringAudioFileChunks)
{
    // Holds one ID per line: the text "a", a line break and "b" gives two IDs. A null setting
    // becomes empty text and leaves the list empty.
    const juce::String idText (juce::CharPointer_UTF8 (s.compatibleDocumentArchiveIDs != nullptr
                                                           ? s.compatibleDocumentArchiveIDs
                                                           : ""));

    if (idText.isNotEmpty())
        for (const auto& line : juce::StringArray::fromLines (idText))
            compatibleIDs.push_back (line.toStdString());

    // Pointers are taken only after the list is complete, so none dangles after a reallocation.
    for (const auto& id : compatibleIDs)
        compatibleIDPointers.push_back (id.c_str());

    // Bit n of the mask stands for entry n of the table, so a mask of 5 (binary 101) selects the
    // first and third types. The increment sits in the condition so that it advances for
    // unselected types as well. Reordering the table would change what existing masks select.
    int bit = 0;

    for (auto type : kContentTypesInMaskOrder)
        if ((s.analyzeableContentTypesMask & (1 << bit++)) != 0)
            contentTypes.push_back (type);
}

// One count for all entries, since the lambdas that change it capture nothing. Atomic, so calls
// from different threads don't lose a step.
static std::atomic<int> initialisationCount { 0 };

// Copies the config's answers into the record that the host reads. Where these are pointers, they
// lead into the config, so it is kept as a member and must not change or go away while the record
// is in use.
PlugInEntry::PlugInEntry (std::unique_ptr<FactoryConfig> cfg, CreateFn create, DestroyFn destroy)
    : config (std::move (cfg))
{
    record.lowestSupportedApiGeneration = config->getLowestSupportedApiGeneration();
    record.highestSupportedApiGeneration = config->getHighestSupportedApiGeneration();
    // These only count, so every initialise call has to be matched by an uninitialise call for the
    // count to return to 0.
    record.initializeARA = [] { ++initialisationCount; };
    record.uninitializeARA = [] { --initialisationCount; };
    record.createDocumentControllerWithDocument = create;
    record.destroyDocumentController = destroy;
    record.factoryID = config->getFactoryID();
    record.plugInName = config->getPlugInName();
    record.manufacturerName = config->getManufacturerName();
    record.informationURL = config->getInformationURL();
    record.version = config->getVersion();
    record.documentArchiveID = config->getDocumentArchiveID();
    // Count and array come from the same list and have to match, as a reader of the array has only
    // the count to tell where it ends.
    record.compatibleDocumentArchiveIDsCount = config->getCompatibleDocumentArchiveIDsCount();
    record.compatibleDocumentArchiveIDs = config->getCompatibleDocumentArchiveIDs();
    record.analyzeableContentTypesCount = config->getAnalyzeableContentTypesCount();
    record.analyzeableContentTypes = config->getAnalyzeableContentTypes();
    record.supportedPlaybackTransformationFlags = config->getSupportedPlaybackTransformationFlags();
    record.supportsStoringAudioFileChunks = config->supportsStoringAudioFileChunks();
}

int PlugInEntry::getInitialisationCount() noexcept
{
    return initialisationCount.load();
}

ARADocumentController* PlugInEntry::createDocumentControllerWithDocument (
    const DocumentControllerHostInstance* hostInstance, const DocumentProperties* properties) const
{
    // Audio access and archiving are required. Other interfaces may be missing: content access and
    // model updates are checked for null where they are used.
    if (hostInstance == nullptr || hostInstance->audioAccessController == nullptr
        || hostInstance->archivingController == nullptr)
        return nullptr;

    // Creation takes two steps: the config builds the specialisation with its controller, and only
    // then is initializeDocument called, when virtual hooks reach the derived class. The result is
    // null if the config makes nothing.
    auto* dc = config->createDocumentController (this, hostInstance);

    if (dc != nullptr)
        dc->initializeDocument (properties);

    return dc;
}

void PlugInEntry::destroyDocumentController (ARADocumentController* dc) const
{
    if (dc == nullptr)
        return;

    // Has to come before the config frees the controller, because it calls hooks and listeners
    // that the destructor can no longer use.
    dc->willDestroyDocumentController();
    config->destroyDocumentController (dc);
}

//==============================================================================
ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation (const PlugInEntry* entry,
                                                                          const DocumentControllerHostInstance* hostInstance)
    : documentController (std::make_unique<ARADocumentController> (*this, entry, hostInstance))
{
}

// Destroys the controller as a member, after the body of any derived destructor has run. Derived
// members are gone by then, which is why the controller's destructor sends no events.
ARADocumentControllerSpecialisation::~ARADocumentControllerSpecialisation() = default;

// The default hooks from here on create the base classes. An override may return its own subclass,
// made with new, since the controller deletes model objects with delete. It should pass the parent
// and host reference on to the base constructor and leave linking to the controller.
ARADocument* ARADocumentControllerSpecialisation::doCreateDocument()
{
    return new ARADocument (documentController.get());
}

ARAMusicalContext* ARADocumentControllerSpecialisation::doCreateMusicalContext (ARADocument* document, HostRef hostRef)
{
    return new ARAMusicalContext (document, hostRef);
}

ARARegionSequence* ARADocumentControllerSpecialisation::doCreateRegionSequence (ARADocument* document, HostRef hostRef)
{
    return new ARARegionSequence (document, hostRef);
}

ARAAudioSource* ARADocumentControllerSpecialisation::doCreateAudioSource (ARADocument* document, HostRef hostRef)
{
    return new ARAAudioSource (document, hostRef);
}

// The third argument is null for a new modification and the original for a clone. An override that
// holds edits has to copy them from it, as the controller copies none.
ARAAudioModification* ARADocumentControllerSpecialisation::doCreateAudioModification (
    ARAAudioSource* audioSource, HostRef hostRef, const ARAAudioModification* optionalModificationToClone)
{
    return new ARAAudioModification (audioSource, hostRef, optionalModificationToClone);
}

ARAPlaybackRegion* ARADocumentControllerSpecialisation::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                                HostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

// Renderers and views get the controller they belong to. The controller lists the returned object,
// so an override needs no registration of its own.
ARAPlaybackRenderer* ARADocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    return new ARAPlaybackRenderer (documentController.get());
}

ARAEditorRenderer* ARADocumentControllerSpecialisation::doCreateEditorRenderer()
{
    return new ARAEditorRenderer (documentController.get());
}

ARAEditorView* ARADocumentControllerSpecialisation::doCreateEditorView()
{
    return new ARAEditorView (documentController.get());
}

// An override that creates renderers or views in another way must release them to match. Those
// left at shutdown are deleted by the controller's destructor without passing through these hooks.
void ARADocumentControllerSpecialisation::doDestroyPlaybackRenderer (ARAPlaybackRenderer* renderer) { delete renderer; }
void ARADocumentControllerSpecialisation::doDestroyEditorRenderer (ARAEditorRenderer* renderer) { delete renderer; }
void ARADocumentControllerSpecialisation::doDestroyEditorView (ARAEditorView* view) { delete view; }

// By default a region sounds for exactly its own duration. Override it if processing adds sound
// before or after, such as a reverb tail of 2 s, which would be returned as the tail time.
void ARADocumentControllerSpecialisation::doGetPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion*,
                                                                              double* headTime, double* tailTime)
{
    if (headTime != nullptr)
        *headTime = 0.0;
    if (tailTime != nullptr)
        *tailTime = 0.0;
}

// Writes nothing and reports success, which suits a plug-in without state. An override should
// return false if a write failed, and has to write what its restore counterpart reads.
bool ARADocumentControllerSpecialisation::doStoreObjectsToStream (ARAOutputStream&, const StoreObjectsFilter*)
{
    return true;
}

// Leaves the archive unread and the model as it is, and still counts as a successful restore.
bool ARADocumentControllerSpecialisation::doRestoreObjectsFromStream (ARAInputStream&, const RestoreObjectsFilter*)
{
    return true;
}

} // namespace araglue
