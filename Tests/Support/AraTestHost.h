#pragma once

#include "Platform/Ara/AraGlue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

/** An in-process ARA host for tests: creates a document controller through a factory record and drives it
    as a DAW would (edit cycles, model objects, sample access, archives, renderers, editor views, content
    queries), and records what the plug-in sends back. Call it from the message thread (the test's thread).

    AraTestHost host (factoryRecord);
    host.createDocumentController();
    ARAAudioSource* source = nullptr;
    ARAPlaybackRegion* region = nullptr;
    host.edit ([&] {
        auto* track = host.createRegionSequence ({ "Vocals" });
        source = host.createAudioSource ({ "Take 1", "take-1", 96000, 48000.0, 1 });
        region = host.createPlaybackRegion (host.createAudioModification (source),
                                            { 0.0, 2.0, 10.0, 2.0, track });   // source 0-2 s at 10 s
    });
    host.enableSamplesAccess (source, true);             // reads give makeDefaultSignal() unless replaced
    auto* instance = host.createInstance (kPlaybackRendererRole | kEditorViewRole);
    host.assignPlaybackRegions (instance->getPlaybackRenderer(), { region });
    host.prepare (*instance, 48000.0, 512, 2);
    auto out = host.processOnAudioThread (*instance, 4, 512, 2, { { 480000, true } });
    auto changes = host.notifyModelUpdates();            // content changes the plug-in queued
    auto archive = host.store();                          // and host.restore (archive.bytes) inside an edit
*/
namespace aratest
{
using namespace araglue;

//==============================================================================
/** Properties as the test host sends them, with explicit struct-size control (0 = the full struct). */
struct MusicalContextSpec
{
    MusicalContextSpec (std::optional<std::string> n = {}, int32 order = 0, std::optional<Color> c = {})
        : name (std::move (n)), orderIndex (order), color (c) {}

    std::optional<std::string> name;
    int32 orderIndex = 0;
    std::optional<Color> color;
    std::size_t structSize = 0;
};

struct RegionSequenceSpec
{
    RegionSequenceSpec (std::optional<std::string> n = {}, int32 order = 0, ARAMusicalContext* context = nullptr,
                        std::optional<Color> c = {})
        : name (std::move (n)), orderIndex (order), musicalContext (context), color (c) {}

    std::optional<std::string> name;
    int32 orderIndex = 0;
    ARAMusicalContext* musicalContext = nullptr;
    std::optional<Color> color;
    std::size_t structSize = 0;
};

struct AudioSourceSpec
{
    AudioSourceSpec (std::optional<std::string> n = {}, std::string id = {}, int64 samples = 48000,
                     double rate = 48000.0, int32 channels = 1)
        : name (std::move (n)), persistentID (std::move (id)), sampleCount (samples), sampleRate (rate),
          channelCount (channels) {}

    std::optional<std::string> name;
    std::string persistentID;
    int64 sampleCount = 48000;
    double sampleRate = 48000.0;
    int32 channelCount = 1;
    std::size_t structSize = 0;
};

struct AudioModificationSpec
{
    AudioModificationSpec (std::optional<std::string> n = {}, std::string id = {})
        : name (std::move (n)), persistentID (std::move (id)) {}

    std::optional<std::string> name;
    std::string persistentID;
    std::size_t structSize = 0;
};

struct PlaybackRegionSpec
{
    PlaybackRegionSpec (double startInModification = 0.0, double durationInModification = 1.0,
                        double startInPlayback = 0.0, double durationInPlayback = 1.0,
                        ARARegionSequence* sequence = nullptr, ARAMusicalContext* context = nullptr,
                        std::optional<std::string> n = {}, std::optional<Color> c = {})
        : startInModificationTime (startInModification), durationInModificationTime (durationInModification),
          startInPlaybackTime (startInPlayback), durationInPlaybackTime (durationInPlayback),
          regionSequence (sequence), musicalContext (context), name (std::move (n)), color (c) {}

    double startInModificationTime = 0.0;
    double durationInModificationTime = 1.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 1.0;
    ARARegionSequence* regionSequence = nullptr;
    ARAMusicalContext* musicalContext = nullptr;
    std::optional<std::string> name;
    std::optional<Color> color;
    std::size_t structSize = 0;
};

/** Deterministic sample of (channel, sample index) of an audio source. */
using SampleFunction = std::function<float (int channel, int64 sample)>;

/** The default signal: a 440 Hz sine (at the source's rate) of amplitude 0.5 on channel 0, and a ramp that
    repeats every 1000 samples on further channels. */
SampleFunction makeDefaultSignal (double sampleRate);

/** A content change or progress the plug-in delivered with a model-update call. */
struct DeliveredContentChange
{
    enum class Kind
    {
        audioSource,
        audioModification,
        playbackRegion
    };

    Kind kind;
    const void* object;
    int32 flags;
};

struct DeliveredProgress
{
    const ARAAudioSource* source;
    AnalysisProgressState state;
    float value;
};

/** A scripted play-head position for one block. */
struct ScriptedPosition
{
    std::optional<int64> timeInSamples;
    bool isPlaying = true;
};

/** A plug-in instance that carries only the ARA extension (stands in for the processor in tests). */
class TestPlugInInstance : public AudioProcessorARAExtension
{
public:
    int didBindCount = 0;

protected:
    void didBindToARA() override { ++didBindCount; }
};

//==============================================================================
class AraTestHost : private ARAHostAudioAccessController,
                    private ARAHostArchivingController,
                    private ARAHostContentAccessController,
                    private ARAHostModelUpdateController,
                    private ARAHostPlaybackController
{
public:
    struct Options
    {
        bool offerContentAccess = true;
        bool offerModelUpdates = true;
        bool offerPlaybackController = true;
    };

    explicit AraTestHost (const FactoryRecord* factory);
    AraTestHost (const FactoryRecord* factory, Options options);
    /** Destroys whatever the test left (objects, instances, controller) in the order a host must. */
    ~AraTestHost() override;

    //==============================================================================
    // Factory and document controller
    const FactoryRecord& getFactory() const noexcept { return *factory; }
    /** Creates the controller (once per host). Null when the factory refused. */
    ARADocumentController* createDocumentController (const char* documentName = "Test document");
    /** Destroys instances, then objects left over, then the controller. */
    void destroyDocumentController();
    ARADocumentController* getDocumentController() const noexcept { return documentController; }
    ARADocument* getDocument() const noexcept;

    template <typename T>
    T* getSpecialisation() const
    {
        return ARADocumentControllerSpecialisation::getSpecialisedDocumentController<T> (documentController);
    }

    //==============================================================================
    // Edit cycles and model objects (call inside beginEditing/endEditing as a host does)
    void beginEditing();
    void endEditing();
    bool isEditing() const noexcept { return editing; }

    template <typename Fn>
    void edit (Fn&& fn)
    {
        beginEditing();
        fn();
        endEditing();
    }

    ARAMusicalContext* createMusicalContext (const MusicalContextSpec& spec = {});
    void updateMusicalContext (ARAMusicalContext* context, const MusicalContextSpec& spec);
    bool destroyMusicalContext (ARAMusicalContext* context);

    ARARegionSequence* createRegionSequence (const RegionSequenceSpec& spec = {});
    void updateRegionSequence (ARARegionSequence* sequence, const RegionSequenceSpec& spec);
    /** Gives the sequences order indices 0, 1, ... in the given order (one property update each). */
    void reorderRegionSequences (const std::vector<ARARegionSequence*>& newOrder);
    bool destroyRegionSequence (ARARegionSequence* sequence);

    ARAAudioSource* createAudioSource (const AudioSourceSpec& spec = {});
    void updateAudioSource (ARAAudioSource* source, const AudioSourceSpec& spec);
    void updateAudioSourceContent (ARAAudioSource* source, int32 contentUpdateFlags);
    void enableSamplesAccess (ARAAudioSource* source, bool enable);
    void deactivateAudioSourceForUndoHistory (ARAAudioSource* source, bool deactivate);
    bool destroyAudioSource (ARAAudioSource* source);

    ARAAudioModification* createAudioModification (ARAAudioSource* source, const AudioModificationSpec& spec = {});
    ARAAudioModification* cloneAudioModification (ARAAudioModification* original, const AudioModificationSpec& spec = {});
    void updateAudioModification (ARAAudioModification* modification, const AudioModificationSpec& spec);
    void deactivateAudioModificationForUndoHistory (ARAAudioModification* modification, bool deactivate);
    bool destroyAudioModification (ARAAudioModification* modification);

    ARAPlaybackRegion* createPlaybackRegion (ARAAudioModification* modification, const PlaybackRegionSpec& spec = {});
    void updatePlaybackRegion (ARAPlaybackRegion* region, const PlaybackRegionSpec& spec);
    bool destroyPlaybackRegion (ARAPlaybackRegion* region);

    /** The properties last sent for an object (to change one field and resend). */
    RegionSequenceSpec getSpec (const ARARegionSequence* sequence) const;
    PlaybackRegionSpec getSpec (const ARAPlaybackRegion* region) const;
    AudioSourceSpec getSpec (const ARAAudioSource* source) const;

    /** Label of an object: its name at creation when it had one, else kind and number ("RegionSequence2").
        Known from the first notification of the object on. */
    std::string labelOf (const void* object) const;
    std::string labelOfRef (HostRef ref) const;

    /** Prepares an instance's renderers (single precision). */
    void prepare (AudioProcessorARAExtension& instance, double sampleRate, int blockSize, int numChannels);

    //==============================================================================
    // Musical-context content offered to the plug-in
    void setTempoEntries (ARAMusicalContext* context, std::vector<ContentTempoEntry> entries);
    void setBarSignatures (ARAMusicalContext* context, std::vector<ContentBarSignature> signatures);
    void setKeySignatures (ARAMusicalContext* context, std::vector<ContentKeySignature> keys);
    /** Content of a type that was never set is unavailable; this withdraws or re-offers it. */
    void setContentAvailable (ARAMusicalContext* context, ContentType type, bool available);
    void updateMusicalContextContent (ARAMusicalContext* context, int32 contentUpdateFlags);
    int getOpenHostContentReaderCount() const;

    //==============================================================================
    // Model updates
    /** Calls notifyModelUpdates and returns the content changes delivered by it (progress: see below). */
    std::vector<DeliveredContentChange> notifyModelUpdates();
    std::vector<DeliveredContentChange> getAllDeliveredContentChanges() const;
    std::vector<DeliveredProgress> getDeliveredProgress() const;

    //==============================================================================
    // Audio samples
    void setSampleFunction (ARAAudioSource* source, SampleFunction fn);
    /** Every read of the source fails while set. */
    void setReadFailure (ARAAudioSource* source, bool fail);
    /** Reads after the next n succeed fail (n < 0: never). */
    void failReadsAfter (ARAAudioSource* source, int successfulReads);
    void setReadDelay (ARAAudioSource* source, std::chrono::milliseconds delay);
    /** Runs on every read of the source, on the reading thread, before the samples are given (a test holds reads
        there, as a stalled disk would); an empty function for none. */
    void setReadHook (ARAAudioSource* source, std::function<void()> hook);
    /** createAudioReaderForSource gives no reader for the source while set. */
    void setReaderRefusal (ARAAudioSource* source, bool refuse);
    int getReadCount (const ARAAudioSource* source) const;
    std::set<std::thread::id> getReadingThreads (const ARAAudioSource* source) const;
    /** Reads made from a thread marked as audio thread (should stay 0). */
    int getReadsOnAudioThread() const noexcept { return readsOnAudioThread.load(); }
    int getLiveAudioReaderCount() const;
    /** The live readers of the source with this host ref, also once the source was destroyed. */
    int getLiveAudioReaderCount (HostRef sourceRef) const;
    /** Marks (or unmarks) a thread as audio thread for the read recording, e.g. a test's own render thread. */
    void markAudioThread (std::thread::id thread, bool isAudioThread);

    //==============================================================================
    // Archives
    struct StoreResult
    {
        bool ok = false;
        std::vector<std::uint8_t> bytes;
    };

    StoreResult store (const HostStoreObjectsFilter* filter = nullptr);
    bool restore (const std::vector<std::uint8_t>& bytes, const HostRestoreObjectsFilter* filter = nullptr,
                  const char* archiveID = nullptr);
    /** Writes fail once the archive would grow beyond the limit (negative: no limit). */
    void setArchiveWriteLimit (int64 bytes) noexcept { writeLimit = bytes; }
    /** Reads from this position on fail (negative: never). */
    void setArchiveReadFailureFrom (int64 position) noexcept { readFailureFrom = position; }
    const std::vector<float>& getArchivingProgress() const noexcept { return archivingProgress; }
    const std::vector<float>& getUnarchivingProgress() const noexcept { return unarchivingProgress; }
    void clearArchiveProgress();

    //==============================================================================
    // Plug-in instances, renderers and processing
    /** Makes an instance and binds it with the given roles (PlugInInstanceRoleFlags). */
    TestPlugInInstance* createInstance (int32 roles);
    /** Binds an instance owned elsewhere (e.g. a processor). */
    bool bind (AudioProcessorARAExtension& instance, int32 roles);
    void destroyInstance (TestPlugInInstance* instance);

    void assignPlaybackRegions (ARAPlaybackRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions);
    void withdrawPlaybackRegions (ARAPlaybackRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions);
    void assignEditorRegions (ARAEditorRenderer* renderer, const std::vector<ARAPlaybackRegion*>& regions,
                              const std::vector<ARARegionSequence*>& sequences);

    /** Processes blocks through an instance's processBlockForARA on the calling thread; returns the output of
        the last block. Each position of the script is used for one block (the last one repeats). */
    juce::AudioBuffer<float> process (AudioProcessorARAExtension& instance, int numBlocks, int blockSize,
                                      int numChannels, std::vector<ScriptedPosition> script,
                                      juce::AudioProcessor::Realtime realtime = juce::AudioProcessor::Realtime::yes);

    /** Runs a function on a new thread marked as audio thread and waits for it. */
    void runOnAudioThread (const std::function<void()>& fn);

    /** A started audio thread; join() waits for it (the destructor joins too). */
    class AudioThreadHandle
    {
    public:
        AudioThreadHandle() = default;
        AudioThreadHandle (AudioThreadHandle&&) = default;
        AudioThreadHandle& operator= (AudioThreadHandle&&) = delete;
        ~AudioThreadHandle() { join(); }

        void join();
        bool isJoinable() const noexcept { return thread.joinable(); }

    private:
        friend class AraTestHost;
        AudioThreadHandle (AraTestHost* h, std::thread t) : host (h), thread (std::move (t)) {}

        AraTestHost* host = nullptr;
        std::thread thread;
    };

    /** Starts a function on a new thread marked as audio thread and returns at once, so that the test can
        render while it holds an edit cycle or a samples-access change. The function is copied. */
    AudioThreadHandle startOnAudioThread (std::function<void()> fn);
    /** As process(), on a new audio thread. */
    juce::AudioBuffer<float> processOnAudioThread (AudioProcessorARAExtension& instance, int numBlocks, int blockSize,
                                                   int numChannels, std::vector<ScriptedPosition> script,
                                                   juce::AudioProcessor::Realtime realtime = juce::AudioProcessor::Realtime::yes);

    static juce::AudioPlayHead::PositionInfo makePosition (const ScriptedPosition& position);

    //==============================================================================
    // Editor views
    void select (ARAEditorView* view, std::vector<ARAPlaybackRegion*> regions,
                 std::vector<ARARegionSequence*> sequences, std::optional<ContentTimeRange> timeRange = std::nullopt);
    void hideRegionSequences (ARAEditorView* view, std::vector<ARARegionSequence*> sequences);
    std::unique_ptr<AudioProcessorEditorARAExtension> openEditor (AudioProcessorARAExtension& instance);

    //==============================================================================
    // Content queries
    struct ReaderDeleter
    {
        ARADocumentController* dc;
        void operator() (ContentReader* r) const { dc->destroyContentReader (r); }
    };
    using ReaderPtr = std::unique_ptr<ContentReader, ReaderDeleter>;

    ReaderPtr createRegionContentReader (ARAPlaybackRegion* region, ContentType type,
                                         std::optional<ContentTimeRange> range = std::nullopt);
    /** All note records of a region's note reader (empty when it gives none). */
    std::vector<ContentNote> readNotes (ARAPlaybackRegion* region, std::optional<ContentTimeRange> range = std::nullopt);

    //==============================================================================
    // Playback-controller requests ("startPlayback", "stopPlayback", "setPlaybackPosition(1.5)",
    // "setCycleRange(1,2)", "enableCycle(1)")
    const std::vector<std::string>& getPlaybackRequests() const noexcept { return playbackRequests; }

    /** The host instance handed to the factory (its interfaces, for direct calls in tests). */
    const DocumentControllerHostInstance& getHostInstance() const noexcept { return hostInstance; }

private:
    struct SourceState
    {
        SampleFunction signal;
        bool failAll = false;
        int readsBeforeFailure = -1;
        std::chrono::milliseconds delay { 0 };
        std::function<void()> hook;
        int reads = 0;
        std::set<std::thread::id> threads;
        const ARAAudioSource* object = nullptr;
        int32 channels = 1;
        int64 sampleCount = 0;
        bool accessEnabled = false;
        bool refuseReaders = false;
    };

    struct ContextContent
    {
        std::map<ContentType, bool> available;
        std::vector<ContentTempoEntry> tempo;
        std::vector<ContentBarSignature> bars;
        std::vector<ContentKeySignature> keys;
        std::vector<std::string> keyNames;
    };

    struct ArchiveBuffer
    {
        std::vector<std::uint8_t> bytes;
        std::string archiveID;
    };

    // Audio access
    HostRef createAudioReaderForSource (HostRef audioSourceHostRef, bool use64BitSamples) override;
    bool readAudioSamples (HostRef reader, int64 samplePosition, int64 samplesPerChannel, void* const* buffers) override;
    void destroyAudioReader (HostRef reader) override;

    // Archiving
    int64 getArchiveSize (HostRef archiveReader) override;
    bool readBytesFromArchive (HostRef archiveReader, int64 position, int64 length, void* buffer) override;
    bool writeBytesToArchive (HostRef archiveWriter, int64 position, int64 length, const void* buffer) override;
    void notifyDocumentArchivingProgress (float value) override;
    void notifyDocumentUnarchivingProgress (float value) override;
    const char* getDocumentArchiveID (HostRef archiveReader) override;

    // Content access
    bool isMusicalContextContentAvailable (HostRef musicalContextHostRef, ContentType type) override;
    ContentGrade getMusicalContextContentGrade (HostRef musicalContextHostRef, ContentType type) override;
    HostRef createMusicalContextContentReader (HostRef musicalContextHostRef, ContentType type,
                                               const ContentTimeRange* range) override;
    int32 getContentReaderEventCount (HostRef contentReader) override;
    const void* getContentReaderDataForEvent (HostRef contentReader, int32 eventIndex) override;
    void destroyContentReader (HostRef contentReader) override;

    // Model updates
    void notifyAudioSourceAnalysisProgress (HostRef audioSourceHostRef, AnalysisProgressState state, float value) override;
    void notifyAudioSourceContentChanged (HostRef, const ContentTimeRange*, int32) override;
    void notifyAudioModificationContentChanged (HostRef, const ContentTimeRange*, int32) override;
    void notifyPlaybackRegionContentChanged (HostRef, const ContentTimeRange*, int32) override;

    // Playback
    void requestStartPlayback() override;
    void requestStopPlayback() override;
    void requestSetPlaybackPosition (double timePosition) override;
    void requestSetCycleRange (double startTime, double duration) override;
    void requestEnableCycle (bool enable) override;

    HostRef newRef (const std::string& kind, const std::optional<std::string>& name);
    void registerObject (HostRef ref, const void* object);
    const void* objectOf (HostRef ref) const;
    void forget (const void* object);
    bool isAudioThread() const;

    const FactoryRecord* factory;
    DocumentControllerHostInstance hostInstance;
    ARADocumentController* documentController = nullptr;
    bool editing = false;

    std::atomic<HostRef> nextRef { 1 }; // readers are made on analysis and preparation threads too
    std::map<HostRef, const void*> objectsByRef;
    std::map<const void*, HostRef> refsByObject;
    std::map<HostRef, std::string> labels;
    std::map<std::string, int> kindCounters;

    std::map<const ARARegionSequence*, RegionSequenceSpec> sequenceSpecs;
    std::map<const ARAPlaybackRegion*, PlaybackRegionSpec> regionSpecs;
    std::map<const ARAAudioSource*, AudioSourceSpec> sourceSpecs;
    std::map<const ARAMusicalContext*, MusicalContextSpec> contextSpecs;

    mutable std::mutex sourceLock;
    std::map<HostRef, SourceState> sources;      // by audio-source host ref
    std::map<HostRef, HostRef> audioReaders;     // reader ref -> source host ref
    std::atomic<int> readsOnAudioThread { 0 };
    mutable std::mutex audioThreadLock;
    std::set<std::thread::id> audioThreads;

    std::map<HostRef, ContextContent> contextContent; // by context host ref
    struct OpenContentReader
    {
        HostRef context;
        ContentType type;
    };
    std::map<HostRef, OpenContentReader> contentReaders;

    std::map<HostRef, ArchiveBuffer> archives;
    int64 writeLimit = -1;
    int64 readFailureFrom = -1;
    std::vector<float> archivingProgress, unarchivingProgress;

    std::vector<DeliveredContentChange> deliveredChanges, lastDelivered;
    std::vector<DeliveredProgress> deliveredProgress;

    std::vector<std::string> playbackRequests;
    std::vector<std::unique_ptr<TestPlugInInstance>> instances;
};

//==============================================================================
/** Records, as text, every notification of the objects it is attached to, of the editor views it listens
    to and (through RecordingDocumentController) of the controller's hooks. Entries read
    "<who>:<notification>(<labels>)", e.g. "dc:didAddRegionSequenceToDocument(Test document,Track A)". */
class NotificationLog
{
public:
    void add (std::string entry);
    std::vector<std::string> entries() const;
    /** Entries that contain the text. */
    std::vector<std::string> matching (const std::string& text) const;
    void clear();

private:
    mutable std::mutex lock;
    std::vector<std::string> log;
};

class NotificationRecorder : public ARADocumentListener,
                             public ARAMusicalContextListener,
                             public ARARegionSequenceListener,
                             public ARAAudioSourceListener,
                             public ARAAudioModificationListener,
                             public ARAPlaybackRegionListener,
                             public ARAEditorView::Listener
{
public:
    NotificationRecorder (NotificationLog& log, const AraTestHost& host, std::string who = "listener");
    ~NotificationRecorder() override;

    void attach (ARADocument* document);
    void attach (ARAMusicalContext* context);
    void attach (ARARegionSequence* sequence);
    void attach (ARAAudioSource* source);
    void attach (ARAAudioModification* modification);
    void attach (ARAPlaybackRegion* region);
    void attach (ARAEditorView* view);

    void willBeginEditing (ARADocument*) override;
    void didEndEditing (ARADocument*) override;
    void willNotifyModelUpdates (ARADocument*) override;
    void didNotifyModelUpdates (ARADocument*) override;
    void willUpdateDocumentProperties (ARADocument*, const DocumentProperties*) override;
    void didUpdateDocumentProperties (ARADocument*) override;
    void didAddMusicalContextToDocument (ARADocument*, ARAMusicalContext*) override;
    void willRemoveMusicalContextFromDocument (ARADocument*, ARAMusicalContext*) override;
    void didReorderMusicalContextsInDocument (ARADocument*) override;
    void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) override;
    void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) override;
    void didReorderRegionSequencesInDocument (ARADocument*) override;
    void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) override;
    void willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource*) override;
    void willDestroyDocument (ARADocument*) override;

    void willUpdateMusicalContextProperties (ARAMusicalContext*, const MusicalContextProperties*) override;
    void didUpdateMusicalContextProperties (ARAMusicalContext*) override;
    void doUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes) override;
    void didAddRegionSequenceToMusicalContext (ARAMusicalContext*, ARARegionSequence*) override;
    void willRemoveRegionSequenceFromMusicalContext (ARAMusicalContext*, ARARegionSequence*) override;
    void didReorderRegionSequencesInMusicalContext (ARAMusicalContext*) override;
    void willDestroyMusicalContext (ARAMusicalContext*) override;

    void willUpdateRegionSequenceProperties (ARARegionSequence*, const RegionSequenceProperties*) override;
    void didUpdateRegionSequenceProperties (ARARegionSequence*) override;
    void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;
    void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;
    void willDestroyRegionSequence (ARARegionSequence*) override;

    void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties*) override;
    void didUpdateAudioSourceProperties (ARAAudioSource*) override;
    void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) override;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool) override;
    void willDeactivateAudioSourceForUndoHistory (ARAAudioSource*, bool) override;
    void didDeactivateAudioSourceForUndoHistory (ARAAudioSource*, bool) override;
    void didAddAudioModificationToAudioSource (ARAAudioSource*, ARAAudioModification*) override;
    void willRemoveAudioModificationFromAudioSource (ARAAudioSource*, ARAAudioModification*) override;
    void willDestroyAudioSource (ARAAudioSource*) override;

    void willUpdateAudioModificationProperties (ARAAudioModification*, const AudioModificationProperties*) override;
    void didUpdateAudioModificationProperties (ARAAudioModification*) override;
    void didUpdateAudioModificationContent (ARAAudioModification*, ARAContentUpdateScopes) override;
    void willDeactivateAudioModificationForUndoHistory (ARAAudioModification*, bool) override;
    void didDeactivateAudioModificationForUndoHistory (ARAAudioModification*, bool) override;
    void didAddPlaybackRegionToAudioModification (ARAAudioModification*, ARAPlaybackRegion*) override;
    void willRemovePlaybackRegionFromAudioModification (ARAAudioModification*, ARAPlaybackRegion*) override;
    void willDestroyAudioModification (ARAAudioModification*) override;

    void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties*) override;
    void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) override;
    void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) override;
    void willDestroyPlaybackRegion (ARAPlaybackRegion*) override;

    void onNewSelection (const ARAViewSelection&) override;
    void onHideRegionSequences (const std::vector<ARARegionSequence*>&) override;

    /** Stop listening to an object that is about to go (done automatically on its will-destroy). */
    void detachAll();

private:
    void record (const std::string& what, std::initializer_list<std::string> labels);
    std::string label (const ARADocument*) const { return "doc"; }
    std::string label (const ARAMusicalContext* c) const { return c != nullptr ? labelOfRef (c->getHostRef()) : "null"; }
    std::string label (const ARARegionSequence* s) const { return s != nullptr ? labelOfRef (s->getHostRef()) : "null"; }
    std::string label (const ARAAudioSource* s) const { return s != nullptr ? labelOfRef (s->getHostRef()) : "null"; }
    std::string label (const ARAAudioModification* m) const { return m != nullptr ? labelOfRef (m->getHostRef()) : "null"; }
    std::string label (const ARAPlaybackRegion* r) const { return r != nullptr ? labelOfRef (r->getHostRef()) : "null"; }

    std::string labelOfRef (HostRef ref) const { return host != nullptr ? host->labelOfRef (ref) : "?"; }

    NotificationLog& log;
    const AraTestHost* host;
    std::string who;
    const bool isController;

    ARADocument* document = nullptr;
    std::vector<ARAMusicalContext*> contexts;
    std::vector<ARARegionSequence*> sequences;
    std::vector<ARAAudioSource*> sources;
    std::vector<ARAAudioModification*> modifications;
    std::vector<ARAPlaybackRegion*> regions;
    std::vector<ARAEditorView*> views;

    friend class RecordingDocumentController;
    NotificationRecorder (NotificationLog& log, const AraTestHost* host, std::string who, bool controller);
};

//==============================================================================
/** A document-controller specialisation that logs its listener notifications ("dc:...") and renderer
    hooks ("renderer:..."), serves a fixed note list per region and stores/restores a small archive. Its
    factory record comes from makeRecordingFactory(). */
class RecordingDocumentController : public ARADocumentControllerSpecialisation
{
public:
    RecordingDocumentController (const PlugInEntry* entry, const DocumentControllerHostInstance* instance);
    ~RecordingDocumentController() override;

    /** Shared by all instances; set before creating the controller. */
    static NotificationLog*& logTarget();
    static const AraTestHost*& hostTarget();
    static int& liveInstances();

    /** Notes served for every region (type notes; available when not empty). */
    std::vector<ContentNote> notes;
    /** What doStoreObjectsToStream writes / last read back ("" when nothing was restored). */
    std::string archiveText = "document";
    std::string restoredText;
    std::vector<std::string> restoredModifications;
    /** When set, used instead of the built-in archive format (to look at the streams directly). */
    std::function<bool (ARAOutputStream&, const StoreObjectsFilter*)> storeOverride;
    std::function<bool (ARAInputStream&, const RestoreObjectsFilter*)> restoreOverride;
    /** Edit-cycle flag as seen inside the two edit notifications. */
    std::vector<bool> editingSeenAtBegin, editingSeenAtEnd;

    ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    ARAEditorRenderer* doCreateEditorRenderer() override;
    bool doIsPlaybackRegionContentAvailable (const ARAPlaybackRegion*, ContentType) override;
    ContentGrade doGetPlaybackRegionContentGrade (const ARAPlaybackRegion*, ContentType) override;
    ContentReader* doCreatePlaybackRegionContentReader (ARAPlaybackRegion*, ContentType, const ContentTimeRange*) override;
    bool doStoreObjectsToStream (ARAOutputStream& output, const StoreObjectsFilter* filter) override;
    bool doRestoreObjectsFromStream (ARAInputStream& input, const RestoreObjectsFilter* filter) override;

    // Listener notifications are forwarded to the recorder.
    void willBeginEditing (ARADocument*) override;
    void didEndEditing (ARADocument*) override;
    void willNotifyModelUpdates (ARADocument* d) override { recorder.willNotifyModelUpdates (d); }
    void didNotifyModelUpdates (ARADocument* d) override { recorder.didNotifyModelUpdates (d); }
    void didAddMusicalContextToDocument (ARADocument* d, ARAMusicalContext* c) override { recorder.didAddMusicalContextToDocument (d, c); }
    void willRemoveMusicalContextFromDocument (ARADocument* d, ARAMusicalContext* c) override { recorder.willRemoveMusicalContextFromDocument (d, c); }
    void didReorderMusicalContextsInDocument (ARADocument* d) override { recorder.didReorderMusicalContextsInDocument (d); }
    void didAddRegionSequenceToDocument (ARADocument* d, ARARegionSequence* s) override { recorder.didAddRegionSequenceToDocument (d, s); }
    void willRemoveRegionSequenceFromDocument (ARADocument* d, ARARegionSequence* s) override { recorder.willRemoveRegionSequenceFromDocument (d, s); }
    void didReorderRegionSequencesInDocument (ARADocument* d) override { recorder.didReorderRegionSequencesInDocument (d); }
    void didAddAudioSourceToDocument (ARADocument* d, ARAAudioSource* s) override { recorder.didAddAudioSourceToDocument (d, s); }
    void willRemoveAudioSourceFromDocument (ARADocument* d, ARAAudioSource* s) override { recorder.willRemoveAudioSourceFromDocument (d, s); }
    void willDestroyDocument (ARADocument* d) override { recorder.willDestroyDocument (d); }

    void willUpdateMusicalContextProperties (ARAMusicalContext* c, const MusicalContextProperties* p) override { recorder.willUpdateMusicalContextProperties (c, p); }
    void didUpdateMusicalContextProperties (ARAMusicalContext* c) override { recorder.didUpdateMusicalContextProperties (c); }
    void doUpdateMusicalContextContent (ARAMusicalContext* c, ARAContentUpdateScopes s) override { recorder.doUpdateMusicalContextContent (c, s); }
    void didAddRegionSequenceToMusicalContext (ARAMusicalContext* c, ARARegionSequence* s) override { recorder.didAddRegionSequenceToMusicalContext (c, s); }
    void willRemoveRegionSequenceFromMusicalContext (ARAMusicalContext* c, ARARegionSequence* s) override { recorder.willRemoveRegionSequenceFromMusicalContext (c, s); }
    void willDestroyMusicalContext (ARAMusicalContext* c) override { recorder.willDestroyMusicalContext (c); }

    void willUpdateRegionSequenceProperties (ARARegionSequence* s, const RegionSequenceProperties* p) override { recorder.willUpdateRegionSequenceProperties (s, p); }
    void didUpdateRegionSequenceProperties (ARARegionSequence* s) override { recorder.didUpdateRegionSequenceProperties (s); }
    void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence* s, ARAPlaybackRegion* r) override { recorder.willRemovePlaybackRegionFromRegionSequence (s, r); }
    void didAddPlaybackRegionToRegionSequence (ARARegionSequence* s, ARAPlaybackRegion* r) override { recorder.didAddPlaybackRegionToRegionSequence (s, r); }
    void willDestroyRegionSequence (ARARegionSequence* s) override { recorder.willDestroyRegionSequence (s); }

    void willUpdateAudioSourceProperties (ARAAudioSource* s, const AudioSourceProperties* p) override { recorder.willUpdateAudioSourceProperties (s, p); }
    void didUpdateAudioSourceProperties (ARAAudioSource* s) override { recorder.didUpdateAudioSourceProperties (s); }
    void doUpdateAudioSourceContent (ARAAudioSource* s, ARAContentUpdateScopes f) override { recorder.doUpdateAudioSourceContent (s, f); }
    void willEnableAudioSourceSamplesAccess (ARAAudioSource* s, bool e) override { recorder.willEnableAudioSourceSamplesAccess (s, e); }
    void didEnableAudioSourceSamplesAccess (ARAAudioSource* s, bool e) override { recorder.didEnableAudioSourceSamplesAccess (s, e); }
    void willDeactivateAudioSourceForUndoHistory (ARAAudioSource* s, bool d) override { recorder.willDeactivateAudioSourceForUndoHistory (s, d); }
    void didDeactivateAudioSourceForUndoHistory (ARAAudioSource* s, bool d) override { recorder.didDeactivateAudioSourceForUndoHistory (s, d); }
    void didAddAudioModificationToAudioSource (ARAAudioSource* s, ARAAudioModification* m) override { recorder.didAddAudioModificationToAudioSource (s, m); }
    void willRemoveAudioModificationFromAudioSource (ARAAudioSource* s, ARAAudioModification* m) override { recorder.willRemoveAudioModificationFromAudioSource (s, m); }
    void willDestroyAudioSource (ARAAudioSource* s) override { recorder.willDestroyAudioSource (s); }

    void willUpdateAudioModificationProperties (ARAAudioModification* m, const AudioModificationProperties* p) override { recorder.willUpdateAudioModificationProperties (m, p); }
    void didUpdateAudioModificationProperties (ARAAudioModification* m) override { recorder.didUpdateAudioModificationProperties (m); }
    void willDeactivateAudioModificationForUndoHistory (ARAAudioModification* m, bool d) override { recorder.willDeactivateAudioModificationForUndoHistory (m, d); }
    void didDeactivateAudioModificationForUndoHistory (ARAAudioModification* m, bool d) override { recorder.didDeactivateAudioModificationForUndoHistory (m, d); }
    void didAddPlaybackRegionToAudioModification (ARAAudioModification* m, ARAPlaybackRegion* r) override { recorder.didAddPlaybackRegionToAudioModification (m, r); }
    void willRemovePlaybackRegionFromAudioModification (ARAAudioModification* m, ARAPlaybackRegion* r) override { recorder.willRemovePlaybackRegionFromAudioModification (m, r); }
    void willDestroyAudioModification (ARAAudioModification* m) override { recorder.willDestroyAudioModification (m); }

    void willUpdatePlaybackRegionProperties (ARAPlaybackRegion* r, const PlaybackRegionProperties* p) override { recorder.willUpdatePlaybackRegionProperties (r, p); }
    void didUpdatePlaybackRegionProperties (ARAPlaybackRegion* r) override { recorder.didUpdatePlaybackRegionProperties (r); }
    void willDestroyPlaybackRegion (ARAPlaybackRegion* r) override { recorder.willDestroyPlaybackRegion (r); }

private:
    NotificationRecorder recorder;
};

/** Renderers of the recording controller. The playback renderer sets every sample to 1, the editor renderer
    adds 0.5, so the output tells the processing order. Hooks are logged as "renderer:..."; the audio thread
    only touches the atomics. */
class RecordingPlaybackRenderer : public ARAPlaybackRenderer
{
public:
    RecordingPlaybackRenderer (ARADocumentController* dc, NotificationLog* log, const AraTestHost* host);

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARAPlaybackRenderer::processBlock;

    std::atomic<int> blocks { 0 };
    std::atomic<juce::int64> lastTimeInSamples { -1 }; ///< -1 when the position had no time
    std::atomic<bool> lastPlaying { false };
    std::atomic<bool> lastRealtime { false };
    std::atomic<std::thread::id> lastThread {};

protected:
    void willAddPlaybackRegion (ARAPlaybackRegion*) override;
    void didAddPlaybackRegion (ARAPlaybackRegion*) override;
    void willRemovePlaybackRegion (ARAPlaybackRegion*) override;
    void didRemovePlaybackRegion (ARAPlaybackRegion*) override;

private:
    void log (const std::string& what, const ARAPlaybackRegion* region);
    NotificationLog* logTarget;
    const AraTestHost* host;
};

class RecordingEditorRenderer : public ARAEditorRenderer
{
public:
    RecordingEditorRenderer (ARADocumentController* dc, NotificationLog* log, const AraTestHost* host);

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARAEditorRenderer::processBlock;

    std::atomic<int> blocks { 0 };

protected:
    void didAddPlaybackRegion (ARAPlaybackRegion*) override;
    void didAddRegionSequence (ARARegionSequence*) override;
    void didRemoveRegionSequence (ARARegionSequence*) override;

private:
    NotificationLog* logTarget;
    const AraTestHost* host;
};

/** Factory settings of the recording controller ("org.example.recording...") and its factory record. */
const FactoryRecord* makeRecordingFactory();

} // namespace aratest
