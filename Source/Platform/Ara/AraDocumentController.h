#pragma once

#include "Platform/Ara/AraArchive.h"
#include "Platform/Ara/AraContentReaders.h"
#include "Platform/Ara/AraHostInterfaces.h"
#include "Platform/Ara/AraModelObjects.h"
#include "Platform/Ara/AraRenderers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace araglue
{
class ARADocumentControllerSpecialisation;
class AudioProcessorARAExtension;

//==============================================================================
/** The document controller the host talks to. Created by the specialisation base; it owns the document and
    every model object, calls the specialisation's hooks and listener overrides, then the objects' own
    listeners. All host calls come on the host's document thread (the message thread here). */
class ARADocumentController
{
public:
    ARADocumentController (ARADocumentControllerSpecialisation& specialisation,
                           const PlugInEntry* entry,
                           const DocumentControllerHostInstance* hostInstance);
    ~ARADocumentController();

    //==============================================================================
    // Plug-in side

    ARADocumentControllerSpecialisation& getSpecialisation() const noexcept { return specialisation; }
    const PlugInEntry* getPlugInEntry() const noexcept { return entry; }

    template <typename T = ARADocument>
    T* getDocument() const noexcept { return static_cast<T*> (document.get()); }

    /** True from just after willBeginEditing returned until just before didEndEditing is called. */
    bool isHostEditingDocument() const noexcept { return hostEditing.load(); }

    ARAHostAudioAccessController* getHostAudioAccessController() const noexcept { return host.audioAccessController; }
    ARAHostArchivingController* getHostArchivingController() const noexcept { return host.archivingController; }
    ARAHostContentAccessController* getHostContentAccessController() const noexcept { return host.contentAccessController; }
    ARAHostModelUpdateController* getHostModelUpdateController() const noexcept { return host.modelUpdateController; }
    ARAHostPlaybackController* getHostPlaybackController() const noexcept { return host.playbackController; }

    /** Renderers and views that exist for this document (bound to plug-in instances), in creation order. */
    template <typename T = ARAPlaybackRenderer>
    decltype (auto) getPlaybackRenderers() const { return detail::castList<T> (playbackRenderers); }
    template <typename T = ARAEditorRenderer>
    decltype (auto) getEditorRenderers() const { return detail::castList<T> (editorRenderers); }
    template <typename T = ARAEditorView>
    decltype (auto) getEditorViews() const { return detail::castList<T> (editorViews); }

    /** Queue a content change for the host's next model-update call. Several queued changes of one object
        combine by bitwise AND of their flags. Dropped when the host offers no model updates. */
    void notifyAudioSourceContentChanged (ARAAudioSource* source, ARAContentUpdateScopes scopes);
    void notifyAudioModificationContentChanged (ARAAudioModification* modification, ARAContentUpdateScopes scopes);
    void notifyPlaybackRegionContentChanged (ARAPlaybackRegion* region, ARAContentUpdateScopes scopes);

    /** Analysis progress of a source, sent with the next model-update call (any thread but the audio thread). */
    void notifyAnalysisProgress (ARAAudioSource* source, AnalysisProgressState state, float value);

    //==============================================================================
    // Host side: document and edit cycles

    /** Called once right after construction by the plug-in entry: creates the document. */
    void initializeDocument (const DocumentProperties* properties);
    /** Called by the plug-in entry before the specialisation is deleted: tears the model down with the usual
        notifications (objects a host left behind included) and sends willDestroyDocument. */
    void willDestroyDocumentController();

    void beginEditing();
    void endEditing();
    /** willNotifyModelUpdates, then delivers analysis progress and queued content changes, then
        didNotifyModelUpdates. */
    void notifyModelUpdates();
    void updateDocumentProperties (const DocumentProperties& properties);

    // Musical contexts
    ARAMusicalContext* createMusicalContext (HostRef hostRef, const MusicalContextProperties& properties);
    void updateMusicalContextProperties (ARAMusicalContext* context, const MusicalContextProperties& properties);
    void updateMusicalContextContent (ARAMusicalContext* context, const ContentTimeRange* range, int32 flags);
    bool destroyMusicalContext (ARAMusicalContext* context);

    // Region sequences
    ARARegionSequence* createRegionSequence (HostRef hostRef, const RegionSequenceProperties& properties);
    void updateRegionSequenceProperties (ARARegionSequence* sequence, const RegionSequenceProperties& properties);
    /** Fails (false) while the sequence still has playback regions. */
    bool destroyRegionSequence (ARARegionSequence* sequence);

    // Audio sources
    ARAAudioSource* createAudioSource (HostRef hostRef, const AudioSourceProperties& properties);
    void updateAudioSourceProperties (ARAAudioSource* source, const AudioSourceProperties& properties);
    void updateAudioSourceContent (ARAAudioSource* source, const ContentTimeRange* range, int32 flags);
    /** Notifies only when the state changes. */
    void enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable);
    void deactivateAudioSourceForUndoHistory (ARAAudioSource* source, bool deactivate);
    /** Fails (false) while the source still has audio modifications. */
    bool destroyAudioSource (ARAAudioSource* source);

    // Audio modifications
    ARAAudioModification* createAudioModification (ARAAudioSource* source, HostRef hostRef,
                                                   const AudioModificationProperties& properties);
    ARAAudioModification* cloneAudioModification (ARAAudioModification* original, HostRef hostRef,
                                                  const AudioModificationProperties& properties);
    void updateAudioModificationProperties (ARAAudioModification* modification,
                                            const AudioModificationProperties& properties);
    void deactivateAudioModificationForUndoHistory (ARAAudioModification* modification, bool deactivate);
    /** Fails (false) while the modification still has playback regions. */
    bool destroyAudioModification (ARAAudioModification* modification);

    // Playback regions
    ARAPlaybackRegion* createPlaybackRegion (ARAAudioModification* modification, HostRef hostRef,
                                            const PlaybackRegionProperties& properties);
    void updatePlaybackRegionProperties (ARAPlaybackRegion* region, const PlaybackRegionProperties& properties);
    bool destroyPlaybackRegion (ARAPlaybackRegion* region);

    // Content queries
    bool isAudioSourceContentAvailable (ARAAudioSource* source, ContentType type);
    ContentGrade getAudioSourceContentGrade (ARAAudioSource* source, ContentType type);
    ContentReader* createAudioSourceContentReader (ARAAudioSource* source, ContentType type, const ContentTimeRange* range);
    bool isAudioModificationContentAvailable (ARAAudioModification* modification, ContentType type);
    ContentGrade getAudioModificationContentGrade (ARAAudioModification* modification, ContentType type);
    ContentReader* createAudioModificationContentReader (ARAAudioModification* modification, ContentType type,
                                                         const ContentTimeRange* range);
    bool isPlaybackRegionContentAvailable (ARAPlaybackRegion* region, ContentType type);
    ContentGrade getPlaybackRegionContentGrade (ARAPlaybackRegion* region, ContentType type);
    ContentReader* createPlaybackRegionContentReader (ARAPlaybackRegion* region, ContentType type,
                                                      const ContentTimeRange* range);
    void destroyContentReader (ContentReader* reader);

    bool isAudioSourceContentAnalysisIncomplete (ARAAudioSource* source, ContentType type);
    void requestAudioSourceContentAnalysis (ARAAudioSource* source, const std::vector<ContentType>& types);
    void getPlaybackRegionHeadAndTailTime (ARAPlaybackRegion* region, double* headTime, double* tailTime);
    int32 getProcessingAlgorithmsCount();

    // Archives (hostFilter null = store / restore everything)
    bool storeObjectsToArchive (HostRef archiveWriter, const HostStoreObjectsFilter* hostFilter);
    bool restoreObjectsFromArchive (HostRef archiveReader, const HostRestoreObjectsFilter* hostFilter);

    // Renderers and views (made when a plug-in instance is bound, see AudioProcessorARAExtension)
    ARAPlaybackRenderer* createPlaybackRenderer();
    ARAEditorRenderer* createEditorRenderer();
    ARAEditorView* createEditorView();
    void destroyPlaybackRenderer (ARAPlaybackRenderer* renderer);
    void destroyEditorRenderer (ARAEditorRenderer* renderer);
    void destroyEditorView (ARAEditorView* view);

    /** Bound plug-in instances register here so that a controller that goes away first unbinds them. */
    void registerExtension (AudioProcessorARAExtension* extension);
    void unregisterExtension (AudioProcessorARAExtension* extension);

    /** Lookups used by filters and tests. */
    ARAAudioModification* findAudioModificationByPersistentID (const char* persistentID) const;
    ARAAudioSource* findAudioSourceByPersistentID (const char* persistentID) const;

private:
    struct QueuedContentChange
    {
        enum class Kind
        {
            audioSource,
            audioModification,
            playbackRegion
        };

        Kind kind;
        const void* object;
        HostRef hostRef;
        int32 flags;
    };

    struct QueuedProgress
    {
        const ARAAudioSource* source;
        HostRef hostRef;
        AnalysisProgressState state;
        float value;
    };

    template <typename Object, typename Callback>
    void notify (Object* object, Callback&& callback);

    void queueContentChange (QueuedContentChange::Kind kind, const void* object, HostRef hostRef, int32 flags);
    void forgetQueued (const void* object);
    void sortRegionSequences (bool notifyReorder);
    void sortMusicalContexts (bool notifyReorder);
    void applyRegionSequenceProperties (ARARegionSequence* sequence, const RegionSequenceProperties& properties);
    void applyRegionMembership (ARAPlaybackRegion* region, ARARegionSequence* newSequence);
    void detachRegionFromRenderersAndViews (ARAPlaybackRegion* region);
    void detachSequenceFromRenderersAndViews (ARARegionSequence* sequence);

    ARADocumentControllerSpecialisation& specialisation;
    const PlugInEntry* entry;
    DocumentControllerHostInstance host;
    std::unique_ptr<ARADocument> document;
    std::atomic<bool> hostEditing { false };
    bool destroying = false;

    std::vector<ARAPlaybackRenderer*> playbackRenderers;
    std::vector<ARAEditorRenderer*> editorRenderers;
    std::vector<ARAEditorView*> editorViews;
    std::vector<AudioProcessorARAExtension*> extensions;

    std::mutex queueLock;
    std::vector<QueuedContentChange> contentChanges;
    std::vector<QueuedProgress> progressEvents;

    ARADocumentController (const ARADocumentController&) = delete;
    ARADocumentController& operator= (const ARADocumentController&) = delete;
};

//==============================================================================
/** Answers of a factory configuration. */
struct FactorySettings
{
    const char* factoryID = "";
    const char* plugInName = "";
    const char* manufacturerName = "";
    const char* informationURL = "";
    const char* version = "";
    const char* documentArchiveID = "";
    /** Compatible archive IDs, separated by line breaks. */
    const char* compatibleDocumentArchiveIDs = "";
    /** Bit i = kContentTypesInMaskOrder[i] is analysable. */
    int32 analyzeableContentTypesMask = 0;
    /** Bit mask of PlaybackTransformationFlags. */
    int32 supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;
};

/** The configuration of a plug-in's ARA factory (the answers, in the order of the published record). */
class FactoryConfig
{
public:
    virtual ~FactoryConfig() = default;

    virtual int32 getLowestSupportedApiGeneration() const noexcept { return 3; }
    virtual int32 getHighestSupportedApiGeneration() const noexcept { return 5; }
    virtual ARADocumentController* createDocumentController (const PlugInEntry* entry,
                                                             const DocumentControllerHostInstance* hostInstance) const = 0;
    virtual void destroyDocumentController (ARADocumentController* documentController) const = 0;
    virtual const char* getFactoryID() const noexcept = 0;
    virtual const char* getPlugInName() const noexcept = 0;
    virtual const char* getManufacturerName() const noexcept = 0;
    virtual const char* getInformationURL() const noexcept = 0;
    virtual const char* getVersion() const noexcept = 0;
    virtual const char* getDocumentArchiveID() const noexcept = 0;
    virtual int32 getCompatibleDocumentArchiveIDsCount() const noexcept = 0;
    virtual const char* const* getCompatibleDocumentArchiveIDs() const noexcept = 0;
    virtual int32 getAnalyzeableContentTypesCount() const noexcept = 0;
    virtual const ContentType* getAnalyzeableContentTypes() const noexcept = 0;
    virtual int32 getSupportedPlaybackTransformationFlags() const noexcept = 0;
    virtual bool supportsStoringAudioFileChunks() const noexcept = 0;
};

/** A configuration built from FactorySettings; the document-controller callbacks are left to subclasses. */
class SettingsFactoryConfig : public FactoryConfig
{
public:
    explicit SettingsFactoryConfig (const FactorySettings& settings);

    const char* getFactoryID() const noexcept override { return factoryID.c_str(); }
    const char* getPlugInName() const noexcept override { return plugInName.c_str(); }
    const char* getManufacturerName() const noexcept override { return manufacturerName.c_str(); }
    const char* getInformationURL() const noexcept override { return informationURL.c_str(); }
    const char* getVersion() const noexcept override { return version.c_str(); }
    const char* getDocumentArchiveID() const noexcept override { return documentArchiveID.c_str(); }
    int32 getCompatibleDocumentArchiveIDsCount() const noexcept override { return static_cast<int32> (compatibleIDPointers.size()); }
    const char* const* getCompatibleDocumentArchiveIDs() const noexcept override { return compatibleIDPointers.data(); }
    int32 getAnalyzeableContentTypesCount() const noexcept override { return static_cast<int32> (contentTypes.size()); }
    const ContentType* getAnalyzeableContentTypes() const noexcept override { return contentTypes.data(); }
    int32 getSupportedPlaybackTransformationFlags() const noexcept override { return transformationFlags; }
    bool supportsStoringAudioFileChunks() const noexcept override { return storesAudioFileChunks; }

private:
    std::string factoryID, plugInName, manufacturerName, informationURL, version, documentArchiveID;
    std::vector<std::string> compatibleIDs;
    std::vector<const char*> compatibleIDPointers;
    std::vector<ContentType> contentTypes;
    int32 transformationFlags = 0;
    bool storesAudioFileChunks = false;
};

/** The published factory record, fields in the order of the configuration's answers. */
struct FactoryRecord
{
    int32 lowestSupportedApiGeneration = 0;
    int32 highestSupportedApiGeneration = 0;
    void (*initializeARA)() = nullptr;
    void (*uninitializeARA)() = nullptr;
    ARADocumentController* (*createDocumentControllerWithDocument) (const DocumentControllerHostInstance*,
                                                                    const DocumentProperties*) = nullptr;
    void (*destroyDocumentController) (ARADocumentController*) = nullptr;
    const char* factoryID = nullptr;
    const char* plugInName = nullptr;
    const char* manufacturerName = nullptr;
    const char* informationURL = nullptr;
    const char* version = nullptr;
    const char* documentArchiveID = nullptr;
    int32 compatibleDocumentArchiveIDsCount = 0;
    const char* const* compatibleDocumentArchiveIDs = nullptr;
    int32 analyzeableContentTypesCount = 0;
    const ContentType* analyzeableContentTypes = nullptr;
    int32 supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;
};

/** The plug-in entry: owns the configuration and the record built from it. */
struct PlugInEntry
{
    using CreateFn = ARADocumentController* (*) (const DocumentControllerHostInstance*, const DocumentProperties*);
    using DestroyFn = void (*) (ARADocumentController*);

    PlugInEntry (std::unique_ptr<FactoryConfig> config, CreateFn create, DestroyFn destroy);

    const FactoryRecord& getFactory() const noexcept { return record; }
    const FactoryConfig& getFactoryConfig() const noexcept { return *config; }

    /** Creates a controller through the configuration and its document; null when the host gave no
        audio access or archiving interface, or when creation failed. */
    ARADocumentController* createDocumentControllerWithDocument (const DocumentControllerHostInstance* hostInstance,
                                                                 const DocumentProperties* properties) const;
    void destroyDocumentController (ARADocumentController* documentController) const;

    /** How many times initialise / uninitialise were called (diagnostics for tests). */
    static int getInitialisationCount() noexcept;

private:
    std::unique_ptr<FactoryConfig> config;
    FactoryRecord record;
};

//==============================================================================
/** Base of the plug-in's document controller: hears every model notification of every object (before the
    objects' own listeners) and supplies the do... hooks. Creates the ARADocumentController it specialises. */
class ARADocumentControllerSpecialisation : public ARADocumentListener,
                                            public ARAMusicalContextListener,
                                            public ARARegionSequenceListener,
                                            public ARAAudioSourceListener,
                                            public ARAAudioModificationListener,
                                            public ARAPlaybackRegionListener
{
public:
    ARADocumentControllerSpecialisation (const PlugInEntry* entry, const DocumentControllerHostInstance* hostInstance);
    ~ARADocumentControllerSpecialisation() override;

    ARADocumentController* getDocumentController() const noexcept { return documentController.get(); }

    /** The specialisation that created a document controller (null for null). */
    template <typename T = ARADocumentControllerSpecialisation>
    static T* getSpecialisedDocumentController (const ARADocumentController* dc) noexcept
    {
        return dc != nullptr ? dynamic_cast<T*> (&dc->getSpecialisation()) : nullptr;
    }

    bool isHostEditingDocument() const noexcept { return documentController->isHostEditingDocument(); }

    /** Configuration for a specialisation type: creates `new Spec (entry, hostInstance)` (making sure the
        JUCE message manager exists) and deletes it again. */
    template <typename Spec>
    class FactoryConfig : public SettingsFactoryConfig
    {
    public:
        using SettingsFactoryConfig::SettingsFactoryConfig;

        ARADocumentController* createDocumentController (const PlugInEntry* entry,
                                                         const DocumentControllerHostInstance* hostInstance) const override
        {
            juce::MessageManager::getInstance();
            auto* specialisation = new Spec (entry, hostInstance);
            return specialisation->getDocumentController();
        }

        void destroyDocumentController (ARADocumentController* dc) const override
        {
            delete getSpecialisedDocumentController (dc);
        }
    };

    /** The factory record of a specialisation type, built once on the first call (later settings are
        ignored); every call returns the same record. */
    template <typename Spec>
    static const FactoryRecord* createARAFactory (const FactorySettings& settings)
    {
        static const PlugInEntry entry (std::make_unique<FactoryConfig<Spec>> (settings),
                                        [] (const DocumentControllerHostInstance* instance, const DocumentProperties* props)
                                        { return entry.createDocumentControllerWithDocument (instance, props); },
                                        [] (ARADocumentController* dc) { entry.destroyDocumentController (dc); });
        return &entry.getFactory();
    }

    //==============================================================================
    // Hooks, with their defaults
    virtual ARADocument* doCreateDocument();
    virtual ARAMusicalContext* doCreateMusicalContext (ARADocument* document, HostRef hostRef);
    virtual ARARegionSequence* doCreateRegionSequence (ARADocument* document, HostRef hostRef);
    virtual ARAAudioSource* doCreateAudioSource (ARADocument* document, HostRef hostRef);
    virtual ARAAudioModification* doCreateAudioModification (ARAAudioSource* audioSource, HostRef hostRef,
                                                             const ARAAudioModification* optionalModificationToClone);
    virtual ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification* modification, HostRef hostRef);

    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer();
    virtual ARAEditorRenderer* doCreateEditorRenderer();
    virtual ARAEditorView* doCreateEditorView();
    /** Deletes with plain delete; override when the creation hook allocated differently. */
    virtual void doDestroyPlaybackRenderer (ARAPlaybackRenderer* renderer);
    virtual void doDestroyEditorRenderer (ARAEditorRenderer* renderer);
    virtual void doDestroyEditorView (ARAEditorView* view);

    virtual bool doIsAudioSourceContentAvailable (const ARAAudioSource*, ContentType) { return false; }
    virtual ContentGrade doGetAudioSourceContentGrade (const ARAAudioSource*, ContentType) { return kContentGradeInitial; }
    virtual ContentReader* doCreateAudioSourceContentReader (ARAAudioSource*, ContentType, const ContentTimeRange*) { return nullptr; }

    virtual bool doIsAudioModificationContentAvailable (const ARAAudioModification*, ContentType) { return false; }
    virtual ContentGrade doGetAudioModificationContentGrade (const ARAAudioModification*, ContentType) { return kContentGradeInitial; }
    virtual ContentReader* doCreateAudioModificationContentReader (ARAAudioModification*, ContentType, const ContentTimeRange*) { return nullptr; }

    virtual bool doIsPlaybackRegionContentAvailable (const ARAPlaybackRegion*, ContentType) { return false; }
    virtual ContentGrade doGetPlaybackRegionContentGrade (const ARAPlaybackRegion*, ContentType) { return kContentGradeInitial; }
    virtual ContentReader* doCreatePlaybackRegionContentReader (ARAPlaybackRegion*, ContentType, const ContentTimeRange*) { return nullptr; }

    virtual bool doIsAudioSourceContentAnalysisIncomplete (const ARAAudioSource*, ContentType) { return false; }
    virtual void doRequestAudioSourceContentAnalysis (ARAAudioSource*, std::vector<ContentType> const&) {}

    virtual void doGetPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion*, double* headTime, double* tailTime);
    virtual int32 doGetProcessingAlgorithmsCount() { return 0; }

    /** Archive hooks; the defaults store nothing and restore nothing (and succeed). */
    virtual bool doStoreObjectsToStream (ARAOutputStream& output, const StoreObjectsFilter* filter);
    virtual bool doRestoreObjectsFromStream (ARAInputStream& input, const RestoreObjectsFilter* filter);

private:
    std::unique_ptr<ARADocumentController> documentController;

    ARADocumentControllerSpecialisation (const ARADocumentControllerSpecialisation&) = delete;
    ARADocumentControllerSpecialisation& operator= (const ARADocumentControllerSpecialisation&) = delete;
};

} // namespace araglue
