/*
 * Plays the host side of an ARA session for tests: it drives a plug-in's document controller and
 * answers the callbacks that come back. Creating a model object draws a host ref, hands the
 * properties to the controller and then records the object under that ref, which later callbacks
 * use to find their data. State that reading threads touch is guarded by sourceLock, and the set
 * of audio threads by audioThreadLock. createDocumentController has to come before the model
 * calls, which use the controller without checking for null.
 */
#include "Support/AraTestHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

namespace aratest
{
// Builds a signal a test can recompute for itself. Channel 0 is a 440 Hz sine at half amplitude;
// the other channels are a ramp that restarts after 1000 samples, so sample 1234 gives 0.234. A
// rate of zero or less falls back to 48000 to keep the division valid.
SampleFunction makeDefaultSignal (double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;

    // The rate is captured by value. updateAudioSource does not replace the signal, so the sine
    // keeps the rate the source was created with.
    return [rate] (int channel, int64 sample) -> float
    {
        if (channel == 0)
            return 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0
                                                        * static_cast<double> (sample) / rate));

        return static_cast<float> (sample % 1000) / 1000.0f;
    };
}

//==============================================================================
AraTestHost::AraTestHost (const FactoryRecord* factoryRecord) : AraTestHost (factoryRecord, Options {}) {}

// A null pointer in hostInstance tells the plug-in that the host lacks that interface, which is
// how the options switch content access, model updates and playback control off. Audio access and
// archiving are offered regardless of the options.
AraTestHost::AraTestHost (const FactoryRecord* factoryRecord, Options options) : factory (factoryRecord)
{
    hostInstance.audioAccessController = this;
    hostInstance.archivingController = this;
    hostInstance.contentAccessController = options.offerContentAccess ? this : nullptr;
    hostInstance.modelUpdateController = options.offerModelUpdates ? this : nullptr;
    hostInstance.playbackController = options.offerPlaybackController ? this : nullptr;

    if (factory->initializeARA != nullptr)
        factory->initializeARA();
}

AraTestHost::~AraTestHost()
{
    // The controller has to go while the factory is still initialised, so this comes before
    // uninitializeARA.
    destroyDocumentController();

    if (factory->uninitializeARA != nullptr)
        factory->uninitializeARA();
}

ARADocumentController* AraTestHost::createDocumentController (const char* documentName)
{
    // A second call returns the existing controller and ignores the name it was given.
    if (documentController != nullptr)
        return documentController;

    DocumentProperties properties;
    properties.name = documentName;
    documentController = factory->createDocumentControllerWithDocument (&hostInstance, &properties);
    return documentController;
}

void AraTestHost::destroyDocumentController()
{
    if (documentController == nullptr)
        return;

    // The instances are bound to the controller, so they are destroyed while it still exists.
    // Pointers returned by createInstance end here too.
    instances.clear();

    // Closes an edit cycle that a test left open, so the controller is not destroyed in the middle
    // of one.
    if (editing)
        endEditing();

    factory->destroyDocumentController (documentController);
    documentController = nullptr;
}

ARADocument* AraTestHost::getDocument() const noexcept
{
    return documentController != nullptr ? documentController->getDocument() : nullptr;
}

//==============================================================================
HostRef AraTestHost::newRef (const std::string& kind, const std::optional<std::string>& name)
{
    // Model objects, content readers, audio readers and archives draw from the same counter, so a
    // ref of one sort does not collide with a ref of another. Zero is kept as the answer for "no
    // reader".
    const auto ref = nextRef++;
    // An empty name counts as no name. The per-kind counter moves on for unnamed objects alone, so
    // an unnamed audio source created after two named ones is still "AudioSource1".
    labels[ref] = name.has_value() && ! name->empty() ? *name : kind + std::to_string (++kindCounters[kind]);
    return ref;
}

void AraTestHost::registerObject (HostRef ref, const void* object)
{
    // A create call that yielded no object leaves no entry, which keeps null out of the reverse
    // map. Its label stays.
    if (object == nullptr)
        return;

    objectsByRef[ref] = object;
    refsByObject[object] = ref;
}

const void* AraTestHost::objectOf (HostRef ref) const
{
    auto it = objectsByRef.find (ref);
    return it != objectsByRef.end() ? it->second : nullptr;
}

// Removes the object from both maps but keeps its label, so labelOfRef can still name the ref of a
// destroyed object while labelOf answers "?" for the pointer. The pointer serves as a key and is
// not dereferenced, so it may already be dead.
void AraTestHost::forget (const void* object)
{
    auto it = refsByObject.find (object);

    if (it == refsByObject.end())
        return;

    objectsByRef.erase (it->second);
    refsByObject.erase (it);
}

std::string AraTestHost::labelOfRef (HostRef ref) const
{
    auto it = labels.find (ref);
    // An unknown ref still shows its number, for example "?17", so a log line can be traced.
    return it != labels.end() ? it->second : "?" + std::to_string (ref);
}

std::string AraTestHost::labelOf (const void* object) const
{
    // The document has no host ref, so it is recognised by comparing pointers with the
    // controller's current document.
    if (object != nullptr && object == getDocument())
        return "doc";

    auto it = refsByObject.find (object);
    return it != refsByObject.end() ? labelOfRef (it->second) : "?";
}

//==============================================================================
void AraTestHost::beginEditing()
{
    editing = true;
    documentController->beginEditing();
}

void AraTestHost::endEditing()
{
    editing = false;
    documentController->endEditing();
}

ARAMusicalContext* AraTestHost::createMusicalContext (const MusicalContextSpec& spec)
{
    const auto ref = newRef ("MusicalContext", spec.name);
    MusicalContextProperties p;
    // A nonzero structSize in the spec replaces the real size, so a test can hand over a struct
    // that claims to be shorter or longer than it is.
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.orderIndex = spec.orderIndex;
    // The property is a pointer, so the colour needs a local that lives until the controller call
    // returns. With no colour in the spec the pointer is null and this value goes unused.
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;

    // During this call the ref already has a label but no registered object. A callback arriving
    // in that time gets a name from labelOfRef and null from objectOf.
    auto* context = documentController->createMusicalContext (ref, p);
    registerObject (ref, context);
    contextSpecs[context] = spec;
    return context;
}

// Sends the spec as a complete replacement: a name or colour missing from it goes out as null
// instead of keeping its former value.
void AraTestHost::updateMusicalContext (ARAMusicalContext* context, const MusicalContextSpec& spec)
{
    MusicalContextProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.orderIndex = spec.orderIndex;
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;
    contextSpecs[context] = spec;
    documentController->updateMusicalContextProperties (context, p);
}

bool AraTestHost::destroyMusicalContext (ARAMusicalContext* context)
{
    // The ref is read first because the context cannot be asked for it once the controller has
    // destroyed it. It is needed below, as the content is keyed by ref and not by pointer.
    const auto ref = context != nullptr ? context->getHostRef() : 0;

    // The controller may refuse. The host's records then stay as they were and the context can
    // still be used.
    if (! documentController->destroyMusicalContext (context))
        return false;

    contextSpecs.erase (context);
    forget (context);
    contextContent.erase (ref);
    return true;
}

ARARegionSequence* AraTestHost::createRegionSequence (const RegionSequenceSpec& spec)
{
    const auto ref = newRef ("RegionSequence", spec.name);
    RegionSequenceProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.orderIndex = spec.orderIndex;
    p.musicalContext = spec.musicalContext;
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;

    auto* sequence = documentController->createRegionSequence (ref, p);
    registerObject (ref, sequence);
    sequenceSpecs[sequence] = spec;
    return sequence;
}

void AraTestHost::updateRegionSequence (ARARegionSequence* sequence, const RegionSequenceSpec& spec)
{
    RegionSequenceProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.orderIndex = spec.orderIndex;
    p.musicalContext = spec.musicalContext;
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;
    // Stored before the controller is told, so a getSpec call made from a notification during the
    // update already returns the new values.
    sequenceSpecs[sequence] = spec;
    documentController->updateRegionSequenceProperties (sequence, p);
}

// Gives the sequences consecutive order indices from 0 by their place in the list: {c, a, b} makes
// c 0, a 1 and b 2. Each one is sent as its own update, and sequences missing from the list keep
// the index they had.
void AraTestHost::reorderRegionSequences (const std::vector<ARARegionSequence*>& newOrder)
{
    int32 index = 0;

    for (auto* sequence : newOrder)
    {
        // Starting from the stored spec carries the name, colour and musical context over, since
        // an update replaces them together with the index.
        auto spec = getSpec (sequence);
        spec.orderIndex = index++;
        updateRegionSequence (sequence, spec);
    }
}

bool AraTestHost::destroyRegionSequence (ARARegionSequence* sequence)
{
    if (! documentController->destroyRegionSequence (sequence))
        return false;

    sequenceSpecs.erase (sequence);
    forget (sequence);
    return true;
}

// Returns a copy that the caller can change and pass back to an update. An unknown pointer gives a
// default spec, so the result does not tell whether the sequence is known.
RegionSequenceSpec AraTestHost::getSpec (const ARARegionSequence* sequence) const
{
    auto it = sequenceSpecs.find (sequence);
    return it != sequenceSpecs.end() ? it->second : RegionSequenceSpec {};
}

PlaybackRegionSpec AraTestHost::getSpec (const ARAPlaybackRegion* region) const
{
    auto it = regionSpecs.find (region);
    return it != regionSpecs.end() ? it->second : PlaybackRegionSpec {};
}

AudioSourceSpec AraTestHost::getSpec (const ARAAudioSource* source) const
{
    auto it = sourceSpecs.find (source);
    return it != sourceSpecs.end() ? it->second : AudioSourceSpec {};
}

//==============================================================================
ARAAudioSource* AraTestHost::createAudioSource (const AudioSourceSpec& spec)
{
    const auto ref = newRef ("AudioSource", spec.name);
    // An empty ID is replaced by one made from the ref, such as "source-7" for ref 7. The string
    // is a named local because the properties hold just a pointer to its characters.
    const auto persistentID = spec.persistentID.empty() ? "source-" + std::to_string (ref) : spec.persistentID;

    AudioSourceProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.persistentID = persistentID.c_str();
    p.sampleCount = spec.sampleCount;
    p.sampleRate = spec.sampleRate;
    p.channelCount = spec.channelCount;

    {
        // The state is in place before the controller hears of the source, so a callback during
        // creation can already look the ref up. The lock ends with this block because such a
        // callback takes it too, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock (sourceLock);
        auto& state = sources[ref];
        state.signal = makeDefaultSignal (spec.sampleRate);
        state.channels = spec.channelCount;
        state.sampleCount = spec.sampleCount;
    }

    auto* source = documentController->createAudioSource (ref, p);
    registerObject (ref, source);

    // Keeps the ID that was really sent. updateAudioSource reads it back when its own spec leaves
    // the ID empty, so the source keeps its identity.
    auto stored = spec;
    stored.persistentID = persistentID;
    sourceSpecs[source] = stored;

    std::lock_guard<std::mutex> lock (sourceLock);
    sources[ref].object = source;
    return source;
}

void AraTestHost::updateAudioSource (ARAAudioSource* source, const AudioSourceSpec& spec)
{
    const auto persistentID = spec.persistentID.empty() ? getSpec (source).persistentID : spec.persistentID;
    AudioSourceProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.persistentID = persistentID.c_str();
    p.sampleCount = spec.sampleCount;
    p.sampleRate = spec.sampleRate;
    p.channelCount = spec.channelCount;

    {
        // The new length and channel count apply to reads before the controller is told, so a read
        // made during the update is checked against the new values. The signal and the failure
        // settings are untouched.
        std::lock_guard<std::mutex> lock (sourceLock);
        auto& state = sources[source->getHostRef()];
        state.channels = spec.channelCount;
        state.sampleCount = spec.sampleCount;
    }

    auto stored = spec;
    stored.persistentID = persistentID;
    sourceSpecs[source] = stored;
    documentController->updateAudioSourceProperties (source, p);
}

void AraTestHost::updateAudioSourceContent (ARAAudioSource* source, int32 flags)
{
    // No time range is passed, so this helper cannot narrow a change down to a part of the source.
    documentController->updateAudioSourceContent (source, nullptr, flags);
}

void AraTestHost::enableSamplesAccess (ARAAudioSource* source, bool enable)
{
    // Reads keep working until the plug-in has been told of a withdrawal, and work as soon as it is told of access.
    if (! enable)
    {
        // Called without sourceLock. The plug-in may wait here for a read to finish, and
        // readAudioSamples needs that lock to make progress.
        documentController->enableAudioSourceSamplesAccess (source, false);
        std::lock_guard<std::mutex> lock (sourceLock);
        sources[source->getHostRef()].accessEnabled = false;
        return;
    }

    {
        std::lock_guard<std::mutex> lock (sourceLock);
        sources[source->getHostRef()].accessEnabled = true;
    }

    documentController->enableAudioSourceSamplesAccess (source, true);
}

void AraTestHost::deactivateAudioSourceForUndoHistory (ARAAudioSource* source, bool deactivate)
{
    documentController->deactivateAudioSourceForUndoHistory (source, deactivate);
}

bool AraTestHost::destroyAudioSource (ARAAudioSource* source)
{
    // Taken before the source is destroyed, for the erase below. A null source gives 0 and leaves
    // the decision to the controller.
    const auto ref = source != nullptr ? source->getHostRef() : 0;

    if (! documentController->destroyAudioSource (source))
        return false;

    sourceSpecs.erase (source);
    forget (source);
    std::lock_guard<std::mutex> lock (sourceLock);
    // Readers still open on this source stay listed until they are destroyed. Reads through them
    // return false from now on, because the source is no longer found.
    sources.erase (ref);
    return true;
}

//==============================================================================
ARAAudioModification* AraTestHost::createAudioModification (ARAAudioSource* source, const AudioModificationSpec& spec)
{
    const auto ref = newRef ("AudioModification", spec.name);
    // The generated ID follows the ref, so two modifications created without an ID get different
    // ones.
    const auto persistentID = spec.persistentID.empty() ? "modification-" + std::to_string (ref) : spec.persistentID;
    AudioModificationProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.persistentID = persistentID.c_str();

    auto* modification = documentController->createAudioModification (source, ref, p);
    registerObject (ref, modification);
    return modification;
}

// The clone is an object of its own, with a new ref, label and persistent ID. Its name and ID come
// from the spec and not from the original, which is passed along for the controller to copy from.
ARAAudioModification* AraTestHost::cloneAudioModification (ARAAudioModification* original,
                                                           const AudioModificationSpec& spec)
{
    const auto ref = newRef ("AudioModification", spec.name);
    const auto persistentID = spec.persistentID.empty() ? "modification-" + std::to_string (ref) : spec.persistentID;
    AudioModificationProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.persistentID = persistentID.c_str();

    auto* modification = documentController->cloneAudioModification (original, ref, p);
    registerObject (ref, modification);
    return modification;
}

void AraTestHost::updateAudioModification (ARAAudioModification* modification, const AudioModificationSpec& spec)
{
    // Modifications have no stored spec, so an empty ID is filled in from the object itself. The
    // result is copied into a local string, which keeps the pointer in the properties valid even
    // if the modification replaces its own ID during the update.
    const std::string persistentID = spec.persistentID.empty() ? modification->getPersistentID() : spec.persistentID;
    AudioModificationProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.name = spec.name ? spec.name->c_str() : nullptr;
    p.persistentID = persistentID.c_str();
    documentController->updateAudioModificationProperties (modification, p);
}

void AraTestHost::deactivateAudioModificationForUndoHistory (ARAAudioModification* modification, bool deactivate)
{
    documentController->deactivateAudioModificationForUndoHistory (modification, deactivate);
}

bool AraTestHost::destroyAudioModification (ARAAudioModification* modification)
{
    if (! documentController->destroyAudioModification (modification))
        return false;

    forget (modification);
    return true;
}

//==============================================================================
ARAPlaybackRegion* AraTestHost::createPlaybackRegion (ARAAudioModification* modification, const PlaybackRegionSpec& spec)
{
    const auto ref = newRef ("PlaybackRegion", spec.name);
    PlaybackRegionProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.startInModificationTime = spec.startInModificationTime;
    p.durationInModificationTime = spec.durationInModificationTime;
    p.startInPlaybackTime = spec.startInPlaybackTime;
    p.durationInPlaybackTime = spec.durationInPlaybackTime;
    p.regionSequence = spec.regionSequence;
    p.musicalContext = spec.musicalContext;
    p.name = spec.name ? spec.name->c_str() : nullptr;
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;

    auto* region = documentController->createPlaybackRegion (modification, ref, p);
    registerObject (ref, region);
    // Kept so that a test can fetch the spec, alter one value and send the whole set back through
    // updatePlaybackRegion.
    regionSpecs[region] = spec;
    return region;
}

// Takes a complete spec, as the other updates do. To move a region, start from getSpec and change
// the start time; a newly built spec would reset the durations, the sequence and the rest to their
// defaults.
void AraTestHost::updatePlaybackRegion (ARAPlaybackRegion* region, const PlaybackRegionSpec& spec)
{
    PlaybackRegionProperties p;
    p.structSize = spec.structSize != 0 ? spec.structSize : sizeof (p);
    p.startInModificationTime = spec.startInModificationTime;
    p.durationInModificationTime = spec.durationInModificationTime;
    p.startInPlaybackTime = spec.startInPlaybackTime;
    p.durationInPlaybackTime = spec.durationInPlaybackTime;
    p.regionSequence = spec.regionSequence;
    p.musicalContext = spec.musicalContext;
    p.name = spec.name ? spec.name->c_str() : nullptr;
    Color colour = spec.color.value_or (Color {});
    p.color = spec.color ? &colour : nullptr;
    regionSpecs[region] = spec;
    documentController->updatePlaybackRegionProperties (region, p);
}

bool AraTestHost::destroyPlaybackRegion (ARAPlaybackRegion* region)
{
    // Once this succeeds the region may be gone, so the lines below use the pointer purely as a
    // map key.
    if (! documentController->destroyPlaybackRegion (region))
        return false;

    regionSpecs.erase (region);
    forget (region);
    return true;
}

//==============================================================================
void AraTestHost::setTempoEntries (ARAMusicalContext* context, std::vector<ContentTempoEntry> entries)
{
    // Content is kept per context ref and created on first use. Setting entries does not notify
    // the plug-in; updateMusicalContextContent does that. Replacing the list also invalidates
    // pointers that getContentReaderDataForEvent handed out earlier.
    auto& content = contextContent[context->getHostRef()];
    content.tempo = std::move (entries);
    // An empty list counts as available too: a reader can then be opened and reports zero events.
    content.available[kContentTypeTempoEntries] = true;
}

void AraTestHost::setBarSignatures (ARAMusicalContext* context, std::vector<ContentBarSignature> signatures)
{
    auto& content = contextContent[context->getHostRef()];
    content.bars = std::move (signatures);
    content.available[kContentTypeBarSignatures] = true;
}

void AraTestHost::setKeySignatures (ARAMusicalContext* context, std::vector<ContentKeySignature> keys)
{
    auto& content = contextContent[context->getHostRef()];
    // The names are copied because the caller's character pointers need not outlive this call.
    // keyNames runs parallel to keys, with an empty string standing for a missing name.
    content.keyNames.clear();

    for (auto& key : keys)
        content.keyNames.push_back (key.name != nullptr ? key.name : "");

    content.keys = std::move (keys);

    // The pointers are set in a second pass, after keyNames has stopped growing. Growth could move
    // the strings and leave pointers taken earlier dangling. Empty names turn back into null.
    for (size_t i = 0; i < content.keys.size(); ++i)
        content.keys[i].name = content.keyNames[i].empty() ? nullptr : content.keyNames[i].c_str();

    content.available[kContentTypeKeySignatures] = true;
}

void AraTestHost::setContentAvailable (ARAMusicalContext* context, ContentType type, bool available)
{
    // Changes the flag and leaves the stored entries alone, so a test can withdraw content and
    // offer the same entries again.
    contextContent[context->getHostRef()].available[type] = available;
}

void AraTestHost::updateMusicalContextContent (ARAMusicalContext* context, int32 flags)
{
    documentController->updateMusicalContextContent (context, nullptr, flags);
}

int AraTestHost::getOpenHostContentReaderCount() const
{
    // Counts readers opened and not yet destroyed, so a test can see whether the plug-in gave its
    // readers back.
    return static_cast<int> (contentReaders.size());
}

bool AraTestHost::isMusicalContextContentAvailable (HostRef contextRef, ContentType type)
{
    // Looks up with find, so asking about an unknown context does not create an entry for it. A
    // type that was never set counts as unavailable.
    auto it = contextContent.find (contextRef);

    if (it == contextContent.end())
        return false;

    auto a = it->second.available.find (type);
    return a != it->second.available.end() && a->second;
}

ContentGrade AraTestHost::getMusicalContextContentGrade (HostRef contextRef, ContentType type)
{
    return isMusicalContextContentAvailable (contextRef, type) ? kContentGradeApproved : kContentGradeInitial;
}

// Returns 0 when no reader can be given. The time range is ignored, so a reader covers the full
// list of events.
HostRef AraTestHost::createMusicalContextContentReader (HostRef contextRef, ContentType type, const ContentTimeRange*)
{
    if (! isMusicalContextContentAvailable (contextRef, type))
        return 0;

    // setContentAvailable can flag a type for which the host stores no events; such a type is
    // turned away here.
    if (type != kContentTypeTempoEntries && type != kContentTypeBarSignatures && type != kContentTypeKeySignatures)
        return 0;

    const auto ref = nextRef++;
    // The reader keeps the context ref and the type, not the events. If a test sets new entries
    // while it is open, its count and data follow the new list.
    contentReaders[ref] = { contextRef, type };
    return ref;
}

int32 AraTestHost::getContentReaderEventCount (HostRef readerRef)
{
    auto it = contentReaders.find (readerRef);

    if (it == contentReaders.end())
        return 0;

    const auto& content = contextContent[it->second.context];
    const auto type = it->second.type;

    if (type == kContentTypeTempoEntries)
        return static_cast<int32> (content.tempo.size());
    if (type == kContentTypeBarSignatures)
        return static_cast<int32> (content.bars.size());
    if (type == kContentTypeKeySignatures)
        return static_cast<int32> (content.keys.size());

    return 0;
}

const void* AraTestHost::getContentReaderDataForEvent (HostRef readerRef, int32 index)
{
    // The range check also covers an unknown reader, whose event count is 0 and for which no index
    // passes. The lookups below can therefore rely on the reader being present.
    if (index < 0 || index >= getContentReaderEventCount (readerRef))
        return nullptr;

    const auto& reader = contentReaders[readerRef];
    const auto& content = contextContent[reader.context];
    const auto i = static_cast<size_t> (index);

    // The result points into the host's own list, and the struct behind it depends on the reader's
    // type. The caller has to read it according to the type it opened the reader with.
    if (reader.type == kContentTypeTempoEntries)
        return &content.tempo[i];
    if (reader.type == kContentTypeBarSignatures)
        return &content.bars[i];
    if (reader.type == kContentTypeKeySignatures)
        return &content.keys[i];

    return nullptr;
}

void AraTestHost::destroyContentReader (HostRef readerRef)
{
    contentReaders.erase (readerRef);
}

//==============================================================================
std::vector<DeliveredContentChange> AraTestHost::notifyModelUpdates()
{
    // The callbacks below append to lastDelivered while the controller call runs, so clearing it
    // first limits the result to this round. deliveredChanges is not cleared here and keeps the
    // earlier rounds as well.
    lastDelivered.clear();
    documentController->notifyModelUpdates();
    return lastDelivered;
}

std::vector<DeliveredContentChange> AraTestHost::getAllDeliveredContentChanges() const
{
    return deliveredChanges;
}

std::vector<DeliveredProgress> AraTestHost::getDeliveredProgress() const
{
    return deliveredProgress;
}

void AraTestHost::notifyAudioSourceAnalysisProgress (HostRef ref, AnalysisProgressState state, float value)
{
    // The ref is turned into a pointer on delivery, because forget drops the link once the source
    // is destroyed. A ref with no object is recorded as null.
    deliveredProgress.push_back ({ static_cast<const ARAAudioSource*> (objectOf (ref)), state, value });
}

void AraTestHost::notifyAudioSourceContentChanged (HostRef ref, const ContentTimeRange*, int32 flags)
{
    // The time range is dropped; what is recorded is the kind, the object and the flags.
    const DeliveredContentChange change { DeliveredContentChange::Kind::audioSource, objectOf (ref), flags };
    deliveredChanges.push_back (change);
    lastDelivered.push_back (change);
}

void AraTestHost::notifyAudioModificationContentChanged (HostRef ref, const ContentTimeRange*, int32 flags)
{
    const DeliveredContentChange change { DeliveredContentChange::Kind::audioModification, objectOf (ref), flags };
    deliveredChanges.push_back (change);
    lastDelivered.push_back (change);
}

void AraTestHost::notifyPlaybackRegionContentChanged (HostRef ref, const ContentTimeRange*, int32 flags)
{
    const DeliveredContentChange change { DeliveredContentChange::Kind::playbackRegion, objectOf (ref), flags };
    deliveredChanges.push_back (change);
    lastDelivered.push_back (change);
}

//==============================================================================
void AraTestHost::setSampleFunction (ARAAudioSource* source, SampleFunction fn)
{
    // A read copies the function under this lock, so one already in progress finishes with the old
    // signal and the next uses the new one.
    std::lock_guard<std::mutex> lock (sourceLock);
    sources[source->getHostRef()].signal = std::move (fn);
}

void AraTestHost::setReadFailure (ARAAudioSource* source, bool fail)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    // Lasts until switched off again. Reads that fail this way still appear in getReadCount.
    sources[source->getHostRef()].failAll = fail;
}

void AraTestHost::failReadsAfter (ARAAudioSource* source, int successfulReads)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    // The number of reads that may still succeed. Zero makes the next one fail, and a negative
    // value removes the limit.
    sources[source->getHostRef()].readsBeforeFailure = successfulReads;
}

void AraTestHost::setReadDelay (ARAAudioSource* source, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    sources[source->getHostRef()].delay = delay;
}

void AraTestHost::setReadHook (ARAAudioSource* source, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    sources[source->getHostRef()].hook = std::move (hook);
}

void AraTestHost::setReaderRefusal (ARAAudioSource* source, bool refuse)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    // Applies to readers requested from now on; those already open keep working.
    sources[source->getHostRef()].refuseReaders = refuse;
}

int AraTestHost::getReadCount (const ARAAudioSource* source) const
{
    std::lock_guard<std::mutex> lock (sourceLock);
    // Counts attempts, including those turned away by a range, access or failure check. An unknown
    // source gives 0.
    auto it = sources.find (source->getHostRef());
    return it != sources.end() ? it->second.reads : 0;
}

std::set<std::thread::id> AraTestHost::getReadingThreads (const ARAAudioSource* source) const
{
    std::lock_guard<std::mutex> lock (sourceLock);
    auto it = sources.find (source->getHostRef());
    return it != sources.end() ? it->second.threads : std::set<std::thread::id> {};
}

int AraTestHost::getLiveAudioReaderCount() const
{
    std::lock_guard<std::mutex> lock (sourceLock);
    return static_cast<int> (audioReaders.size());
}

int AraTestHost::getLiveAudioReaderCount (HostRef sourceRef) const
{
    std::lock_guard<std::mutex> lock (sourceLock);
    // The map goes from reader to source, so finding the readers of one source takes a scan of its
    // values.
    return static_cast<int> (std::count_if (audioReaders.begin(), audioReaders.end(), [sourceRef] (const auto& r) { return r.second == sourceRef; }));
}

void AraTestHost::markAudioThread (std::thread::id thread, bool isAudio)
{
    // For threads that startOnAudioThread did not start. The mark belongs to the thread ID, which
    // the system can give to another thread later, so take it off when the thread ends.
    std::lock_guard<std::mutex> lock (audioThreadLock);

    if (isAudio)
        audioThreads.insert (thread);
    else
        audioThreads.erase (thread);
}

bool AraTestHost::isAudioThread() const
{
    std::lock_guard<std::mutex> lock (audioThreadLock);
    return audioThreads.count (std::this_thread::get_id()) != 0;
}

HostRef AraTestHost::createAudioReaderForSource (HostRef sourceRef, bool use64BitSamples)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    auto it = sources.find (sourceRef);

    // Refuses with 0 for 64-bit samples, an unknown source, a source without access or one set to
    // refuse readers. The 64-bit case is excluded because readAudioSamples writes floats.
    if (use64BitSamples || it == sources.end() || ! it->second.accessEnabled || it->second.refuseReaders)
        return 0;

    const auto ref = nextRef++;
    audioReaders[ref] = sourceRef;
    return ref;
}

// Works in two stages: the checks and the counting run under sourceLock, then the hook, the delay
// and the filling run without it. The outcome is settled in the first stage, so access withdrawn
// during the hook or the delay does not stop a read that has passed.
bool AraTestHost::readAudioSamples (HostRef readerRef, int64 position, int64 count, void* const* buffers)
{
    // Counted ahead of the checks, so a read from an audio thread shows up even if it fails.
    if (isAudioThread())
        ++readsOnAudioThread;

    // Copies taken under the lock, so that slow or blocking work below holds up no other thread
    // and a setter can replace the originals meanwhile.
    SampleFunction signal;
    std::chrono::milliseconds delay { 0 };
    std::function<void()> hook;
    int32 channels = 0;
    {
        std::lock_guard<std::mutex> lock (sourceLock);
        auto reader = audioReaders.find (readerRef);

        if (reader == audioReaders.end())
            return false;

        auto it = sources.find (reader->second);

        if (it == sources.end())
            return false;

        auto& state = it->second;
        ++state.reads;
        state.threads.insert (std::this_thread::get_id());

        // A read may end exactly at the last sample. With 1000 samples, position 900 and count 100
        // pass, while count 101 reaches 1001 and fails.
        if (! state.accessEnabled || state.failAll || position < 0 || count < 0
            || position + count > state.sampleCount)
            return false;

        // After failReadsAfter with 2, the first read takes the counter to 1, the second to 0, and
        // the third and later ones stop here. Reads rejected by the check above do not use up the
        // allowance.
        if (state.readsBeforeFailure == 0)
            return false;

        if (state.readsBeforeFailure > 0)
            --state.readsBeforeFailure;

        signal = state.signal;
        delay = state.delay;
        hook = state.hook;
        channels = state.channels;
    }

    // Runs on the reading thread with sourceLock released, so a hook can call host methods that
    // take the lock, such as withdrawing access in the middle of a read.
    if (hook != nullptr)
        hook();

    if (delay.count() > 0)
        std::this_thread::sleep_for (delay);

    for (int32 c = 0; c < channels; ++c)
    {
        // The caller supplies one buffer per channel of the source, each with room for count
        // floats. A source whose signal was set to an empty function reads as silence.
        auto* out = static_cast<float*> (buffers[c]);

        for (int64 i = 0; i < count; ++i)
            out[i] = signal != nullptr ? signal (c, position + i) : 0.0f;
    }

    return true;
}

void AraTestHost::destroyAudioReader (HostRef readerRef)
{
    std::lock_guard<std::mutex> lock (sourceLock);
    audioReaders.erase (readerRef);
}

//==============================================================================
AraTestHost::StoreResult AraTestHost::store (const HostStoreObjectsFilter* filter)
{
    // The archive exists under this ref just for the length of the call. The controller fills it
    // through writeBytesToArchive.
    const auto ref = nextRef++;
    archives[ref] = {};
    StoreResult result;
    result.ok = documentController->storeObjectsToArchive (ref, filter);
    // Handed over even when storing failed, so a test can look at what was written up to then.
    result.bytes = std::move (archives[ref].bytes);
    archives.erase (ref);
    return result;
}

bool AraTestHost::restore (const std::vector<std::uint8_t>& bytes, const HostRestoreObjectsFilter* filter,
                           const char* archiveID)
{
    const auto ref = nextRef++;
    // The ID comes from the argument if there is one, otherwise from the factory, otherwise it is
    // empty. A test can thus present data under an ID that differs from the factory's. The bytes
    // are copied, so the caller's vector stays unchanged.
    archives[ref] = { bytes, archiveID != nullptr ? archiveID : (factory->documentArchiveID != nullptr ? factory->documentArchiveID : "") };
    const bool ok = documentController->restoreObjectsFromArchive (ref, filter);
    archives.erase (ref);
    return ok;
}

void AraTestHost::clearArchiveProgress()
{
    // Progress values pile up over successive stores and restores, so clear them before checking a
    // single run.
    archivingProgress.clear();
    unarchivingProgress.clear();
}

int64 AraTestHost::getArchiveSize (HostRef readerRef)
{
    auto it = archives.find (readerRef);
    return it != archives.end() ? static_cast<int64> (it->second.bytes.size()) : 0;
}

bool AraTestHost::readBytesFromArchive (HostRef readerRef, int64 position, int64 length, void* buffer)
{
    auto it = archives.find (readerRef);

    if (it == archives.end() || position < 0 || length < 0
        || position + length > static_cast<int64> (it->second.bytes.size()))
        return false;

    // Simulates an archive that becomes unreadable from a certain offset; a negative value turns
    // this off. With 100, ten bytes from position 90 still succeed, but ten bytes from 95 would
    // end at 105 and fail.
    if (readFailureFrom >= 0 && position + length > readFailureFrom)
        return false;

    std::memcpy (buffer, it->second.bytes.data() + position, static_cast<size_t> (length));
    return true;
}

bool AraTestHost::writeBytesToArchive (HostRef writerRef, int64 position, int64 length, const void* buffer)
{
    auto it = archives.find (writerRef);

    if (it == archives.end() || position < 0 || length < 0)
        return false;

    // Simulates a full medium. A write that would end beyond the limit is refused as a whole, with
    // no bytes stored; a negative limit means none.
    if (writeLimit >= 0 && position + length > writeLimit)
        return false;

    auto& bytes = it->second.bytes;

    // The archive grows when needed and does not shrink, so writes may come in any order and
    // overwrite earlier bytes. Four bytes written at position 8 of a 4-byte archive make it 12
    // long, with zeros in bytes 4 to 7.
    if (static_cast<int64> (bytes.size()) < position + length)
        bytes.resize (static_cast<size_t> (position + length));

    std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (length));
    return true;
}

void AraTestHost::notifyDocumentArchivingProgress (float value) { archivingProgress.push_back (value); }
void AraTestHost::notifyDocumentUnarchivingProgress (float value) { unarchivingProgress.push_back (value); }

const char* AraTestHost::getDocumentArchiveID (HostRef readerRef)
{
    auto it = archives.find (readerRef);
    // Points into the archive entry, so it is valid until the store or restore call that made the
    // entry returns.
    return it != archives.end() ? it->second.archiveID.c_str() : nullptr;
}

//==============================================================================
TestPlugInInstance* AraTestHost::createInstance (int32 roles)
{
    // The host owns the instance. The returned pointer is good until destroyInstance or
    // destroyDocumentController.
    instances.push_back (std::make_unique<TestPlugInInstance>());
    auto* instance = instances.back().get();
    bind (*instance, roles);
    return instance;
}

bool AraTestHost::bind (AudioProcessorARAExtension& instance, int32 roles)
{
    // The first mask names the roles this host knows and the second those the instance takes on.
    // Passing both lets the plug-in tell a role withheld on purpose from one the host has never
    // heard of.
    const int32 allRoles = kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole;
    return instance.bindToARA (documentController, allRoles, roles);
}

void AraTestHost::destroyInstance (TestPlugInInstance* instance)
{
    // Matches by address, so a pointer the host does not own removes nothing.
    instances.erase (std::remove_if (instances.begin(), instances.end(),
                                     [instance] (const auto& i) { return i.get() == instance; }),
                     instances.end());
}

void AraTestHost::assignPlaybackRegions (ARAPlaybackRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions)
{
    for (auto* region : regions)
        renderer->addPlaybackRegion (region);
}

void AraTestHost::withdrawPlaybackRegions (ARAPlaybackRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions)
{
    for (auto* region : regions)
        renderer->removePlaybackRegion (region);
}

void AraTestHost::assignEditorRegions (ARAEditorRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions,
                                       const std::vector<ARARegionSequence*>& sequences)
{
    for (auto* region : regions)
        renderer->addPlaybackRegion (region);
    for (auto* sequence : sequences)
        renderer->addRegionSequence (sequence);
}

void AraTestHost::prepare (AudioProcessorARAExtension& instance, double sampleRate, int blockSize, int numChannels)
{
    // Single precision matches the float buffers that process hands over.
    instance.prepareToPlayForARA (sampleRate, blockSize, numChannels, juce::AudioProcessor::singlePrecision);
}

juce::AudioPlayHead::PositionInfo AraTestHost::makePosition (const ScriptedPosition& position)
{
    juce::AudioPlayHead::PositionInfo info;

    // A script entry without a time leaves it unset, which the plug-in can tell apart from a time
    // of 0.
    if (position.timeInSamples)
        info.setTimeInSamples (*position.timeInSamples);

    info.setIsPlaying (position.isPlaying);
    return info;
}

// Runs the blocks one after another on the calling thread and reuses one buffer, so the result
// holds the output of the last block alone.
juce::AudioBuffer<float> AraTestHost::process (AudioProcessorARAExtension& instance, int numBlocks, int blockSize,
                                               int numChannels, std::vector<ScriptedPosition> script,
                                               juce::AudioProcessor::Realtime realtime)
{
    // The index below subtracts 1 from the script's size, so an empty script gets one default
    // position first.
    if (script.empty())
        script.push_back ({});

    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        // Keeps the output of the previous block from reaching this one as input.
        buffer.clear();
        // Blocks past the end of the script stay on its last entry. With two entries, the second
        // at 1000, and blocks of 512, block 1 plays at 1000, block 2 at 1000 + (2 - 2 + 1) * 512 =
        // 1512 and block 3 at 2024.
        const auto index = std::min<size_t> (static_cast<size_t> (b), script.size() - 1);
        auto position = script[index];

        // The last scripted position repeats with its time moving on block by block.
        if (position.timeInSamples && static_cast<size_t> (b) >= script.size())
            *position.timeInSamples += static_cast<int64> (b - static_cast<int> (script.size()) + 1) * blockSize;

        instance.processBlockForARA (buffer, realtime, makePosition (position));
    }

    return buffer;
}

void AraTestHost::runOnAudioThread (const std::function<void()>& fn)
{
    // Returns once fn has finished, so fn may refer to the caller's locals.
    startOnAudioThread (fn).join();
}

AraTestHost::AudioThreadHandle AraTestHost::startOnAudioThread (std::function<void()> fn)
{
    // The thread is marked before it runs anything, so its first read already counts as an audio-thread read.
    auto marked = std::make_shared<std::promise<void>>();
    auto ready = marked->get_future();

    std::thread thread ([this, marked, fn = std::move (fn)]
                        {
                            {
                                std::lock_guard<std::mutex> lock (audioThreadLock);
                                audioThreads.insert (std::this_thread::get_id());
                            }
                            // The promise is shared by both threads because the starting one can
                            // wake and return while set_value is still finishing here.
                            marked->set_value();
                            // Runs after audioThreadLock is released, since reads made by fn take
                            // that lock in isAudioThread.
                            fn();
                        });
    ready.wait();
    return AudioThreadHandle (this, std::move (thread));
}

void AraTestHost::AudioThreadHandle::join()
{
    // Joining a second time, or joining an empty handle, does nothing.
    if (! thread.joinable())
        return;

    // Saved before joining, because a joined std::thread no longer reports its old ID. The mark
    // comes off after the join, so reads up to the thread's end are still counted and a later
    // thread with the same ID does not inherit it.
    const auto id = thread.get_id();
    thread.join();

    std::lock_guard<std::mutex> lock (host->audioThreadLock);
    host->audioThreads.erase (id);
}

juce::AudioBuffer<float> AraTestHost::processOnAudioThread (AudioProcessorARAExtension& instance, int numBlocks,
                                                            int blockSize, int numChannels,
                                                            std::vector<ScriptedPosition> script,
                                                            juce::AudioProcessor::Realtime realtime)
{
    juce::AudioBuffer<float> result;
    // Capturing by reference works because runOnAudioThread joins before returning, which also
    // makes the result visible to this thread.
    runOnAudioThread ([&] { result = process (instance, numBlocks, blockSize, numChannels, script, realtime); });
    return result;
}

//==============================================================================
void AraTestHost::select (ARAEditorView* view, std::vector<ARAPlaybackRegion*> regions,
                          std::vector<ARARegionSequence*> sequences, std::optional<ContentTimeRange> timeRange)
{
    // The selection gets a pointer to the local time range, or null when there is none, and exists
    // for the length of this call.
    view->notifySelection (ARAViewSelection (std::move (regions), std::move (sequences),
                                             timeRange ? &*timeRange : nullptr));
}

void AraTestHost::hideRegionSequences (ARAEditorView* view, std::vector<ARARegionSequence*> sequences)
{
    view->notifyHideRegionSequences (sequences);
}

std::unique_ptr<AudioProcessorEditorARAExtension> AraTestHost::openEditor (AudioProcessorARAExtension& instance)
{
    // Creates the ARA part of an editor with no window behind it. The caller owns it.
    return std::make_unique<AudioProcessorEditorARAExtension> (&instance);
}

//==============================================================================
AraTestHost::ReaderPtr AraTestHost::createRegionContentReader (ARAPlaybackRegion* region, ContentType type,
                                                               std::optional<ContentTimeRange> range)
{
    // The deleter holds the controller pointer, so let go of the reader before calling
    // destroyDocumentController.
    return ReaderPtr (documentController->createPlaybackRegionContentReader (region, type, range ? &*range : nullptr),
                      ReaderDeleter { documentController });
}

std::vector<ContentNote> AraTestHost::readNotes (ARAPlaybackRegion* region, std::optional<ContentTimeRange> range)
{
    std::vector<ContentNote> notes;
    auto reader = createRegionContentReader (region, kContentTypeNotes, range);

    // A region that offers no notes and one whose reader has no events both give an empty list.
    // Use createRegionContentReader to tell them apart.
    if (reader == nullptr)
        return notes;

    for (int32 i = 0; i < reader->getEventCount(); ++i)
        if (auto* note = static_cast<const ContentNote*> (reader->getDataForEvent (i)))
            notes.push_back (*note);

    return notes;
}

//==============================================================================
void AraTestHost::requestStartPlayback() { playbackRequests.push_back ("startPlayback"); }
// Playback requests are logged as text in order of arrival and change no playback state, so a test
// compares strings.
void AraTestHost::requestStopPlayback() { playbackRequests.push_back ("stopPlayback"); }

void AraTestHost::requestSetPlaybackPosition (double time)
{
    playbackRequests.push_back ("setPlaybackPosition(" + juce::String (time).toStdString() + ")");
}

void AraTestHost::requestSetCycleRange (double start, double duration)
{
    // A start of 1.5 and a duration of 2.5 are logged as "setCycleRange(1.5,2.5)".
    playbackRequests.push_back ("setCycleRange(" + juce::String (start).toStdString() + ","
                                + juce::String (duration).toStdString() + ")");
}

void AraTestHost::requestEnableCycle (bool enable)
{
    // The first piece is made a std::string because two character pointers cannot be joined with
    // +.
    playbackRequests.push_back (std::string ("enableCycle(") + (enable ? "1" : "0") + ")");
}

} // namespace aratest
