#pragma once

#include "Platform/Ara/AraListenerList.h"
#include "Platform/Ara/AraModelObjects.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace araglue
{
class ARADocumentController;

//==============================================================================
/** Common base of the playback and editor renderers. prepareToPlay/releaseResources on the host's thread,
    processBlock on the audio thread (never at the same time). */
class ARARenderer
{
public:
    enum class AlwaysNonRealtime
    {
        no,
        yes
    };

    virtual ~ARARenderer() = default;

    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision,
                                AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no);
    virtual void releaseResources() {}
    virtual void reset() {}

    /** Double-precision processing is not supported by default: clears the buffer and returns false. */
    virtual bool processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept;

    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept = 0;
};

//==============================================================================
/** Renders the playback regions the host assigned to it. */
class ARAPlaybackRenderer : public ARARenderer
{
public:
    explicit ARAPlaybackRenderer (ARADocumentController* documentController);
    ~ARAPlaybackRenderer() override;

    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    /** Assigned regions in the order the host added them. Does not allocate for the base type. The host
        changes the assignment only while the renderer is not processing. */
    template <typename T = ARAPlaybackRegion>
    decltype (auto) getPlaybackRegions() const { return detail::castList<T> (playbackRegions); }

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

    /** Host calls: assign and withdraw a region (ignored when already / not assigned). */
    void addPlaybackRegion (ARAPlaybackRegion* region);
    void removePlaybackRegion (ARAPlaybackRegion* region);

protected:
    virtual void willAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didRemovePlaybackRegion (ARAPlaybackRegion*) {}

private:
    ARADocumentController* documentController;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    ARAPlaybackRenderer (const ARAPlaybackRenderer&) = delete;
    ARAPlaybackRenderer& operator= (const ARAPlaybackRenderer&) = delete;
};

//==============================================================================
/** Renders editor feedback (auditions) for the regions and sequences the host assigned to it. */
class ARAEditorRenderer : public ARARenderer
{
public:
    explicit ARAEditorRenderer (ARADocumentController* documentController);
    ~ARAEditorRenderer() override;

    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    template <typename T = ARAPlaybackRegion>
    decltype (auto) getPlaybackRegions() const { return detail::castList<T> (playbackRegions); }

    template <typename T = ARARegionSequence>
    decltype (auto) getRegionSequences() const { return detail::castList<T> (regionSequences); }

    /** Leaves the buffer untouched and returns true. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

    void addPlaybackRegion (ARAPlaybackRegion* region);
    void removePlaybackRegion (ARAPlaybackRegion* region);
    void addRegionSequence (ARARegionSequence* sequence);
    void removeRegionSequence (ARARegionSequence* sequence);

protected:
    virtual void willAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didRemovePlaybackRegion (ARAPlaybackRegion*) {}
    virtual void willAddRegionSequence (ARARegionSequence*) {}
    virtual void didAddRegionSequence (ARARegionSequence*) {}
    virtual void willRemoveRegionSequence (ARARegionSequence*) {}
    virtual void didRemoveRegionSequence (ARARegionSequence*) {}

private:
    ARADocumentController* documentController;
    std::vector<ARAPlaybackRegion*> playbackRegions;
    std::vector<ARARegionSequence*> regionSequences;

    ARAEditorRenderer (const ARAEditorRenderer&) = delete;
    ARAEditorRenderer& operator= (const ARAEditorRenderer&) = delete;
};

//==============================================================================
/** The host's current selection as an editor view receives it. */
class ARAViewSelection
{
public:
    ARAViewSelection() = default;
    ARAViewSelection (std::vector<ARAPlaybackRegion*> regions, std::vector<ARARegionSequence*> sequences,
                      const ContentTimeRange* timeRange);

    template <typename T = ARAPlaybackRegion>
    decltype (auto) getPlaybackRegions() const { return detail::castList<T> (playbackRegions); }

    template <typename T = ARARegionSequence>
    decltype (auto) getRegionSequences() const { return detail::castList<T> (regionSequences); }

    /** Selected time range, or null when the host selected none. */
    const ContentTimeRange* getTimeRange() const noexcept { return hasTimeRange ? &timeRange : nullptr; }

private:
    friend class ARAEditorView;

    std::vector<ARAPlaybackRegion*> playbackRegions;
    std::vector<ARARegionSequence*> regionSequences;
    ContentTimeRange timeRange;
    bool hasTimeRange = false;
};

/** The host's editor view of a plug-in instance: selection and hidden region sequences. Message thread. */
class ARAEditorView
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onNewSelection (const ARAViewSelection&) {}
        virtual void onHideRegionSequences (const std::vector<ARARegionSequence*>&) {}
    };

    explicit ARAEditorView (ARADocumentController* documentController);
    virtual ~ARAEditorView();

    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    const ARAViewSelection& getViewSelection() const noexcept { return viewSelection; }

    template <typename T = ARARegionSequence>
    decltype (auto) getHiddenRegionSequences() const { return detail::castList<T> (hiddenRegionSequences); }

    /** Set by the editor extension while a plug-in editor is open on this view. */
    void setEditorOpen (bool isOpen) noexcept { editorOpen = isOpen; }
    bool isEditorOpen() const noexcept { return editorOpen; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Host calls: store and tell the listeners. */
    void notifySelection (const ARAViewSelection& selection);
    void notifyHideRegionSequences (const std::vector<ARARegionSequence*>& sequences);

    /** The document controller drops objects that are about to be destroyed (no notification). */
    void forgetPlaybackRegion (const ARAPlaybackRegion* region);
    void forgetRegionSequence (const ARARegionSequence* sequence);

protected:
    virtual void doNotifySelection (const ARAViewSelection&) {}
    virtual void doNotifyHideRegionSequences (const std::vector<ARARegionSequence*>&) {}

private:
    ARADocumentController* documentController;
    ARAViewSelection viewSelection;
    std::vector<ARARegionSequence*> hiddenRegionSequences;
    ListenerList<Listener> listeners;
    bool editorOpen = false;

    ARAEditorView (const ARAEditorView&) = delete;
    ARAEditorView& operator= (const ARAEditorView&) = delete;
};

} // namespace araglue
