#pragma once

#include "Platform/Ara/AraDocumentController.h"

namespace araglue
{
//==============================================================================
/** The ARA side of a plug-in instance: the host binds it to a document controller with up to three roles
    (playback renderer, editor renderer, editor view). The extension owns the renderers and view it gets. */
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;
    virtual ~AudioProcessorARAExtension();

    /** Host call: binds to a document controller with the assigned roles (PlugInInstanceRoleFlags) and
        then calls didBindToARA. Only the first binding counts; returns false for a second one or a null
        controller. */
    bool bindToARA (ARADocumentController* documentController, int32 knownRoles, int32 assignedRoles);

    /** True once bound (the instance runs in ARA mode). */
    bool isBoundToARA() const noexcept { return boundDocumentController != nullptr; }
    ARADocumentController* getDocumentController() const noexcept { return boundDocumentController; }

    template <typename T = ARAPlaybackRenderer>
    T* getPlaybackRenderer() const noexcept { return dynamic_cast<T*> (boundPlaybackRenderer); }
    template <typename T = ARAEditorRenderer>
    T* getEditorRenderer() const noexcept { return dynamic_cast<T*> (boundEditorRenderer); }
    template <typename T = ARAEditorView>
    T* getEditorView() const noexcept { return dynamic_cast<T*> (boundEditorView); }

    bool isPlaybackRenderer() const noexcept { return boundPlaybackRenderer != nullptr; }
    bool isEditorRenderer() const noexcept { return boundEditorRenderer != nullptr; }
    bool isEditorView() const noexcept { return boundEditorView != nullptr; }

    /** Prepare / release the playback renderer, then the editor renderer. */
    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);
    void releaseResourcesForARA();

    /** Playback renderer first, then the editor renderer, on the same buffer. True when both succeeded
        (a missing role counts as success). Audio thread. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept;
    /** Reads the play head's position (a default position when it has none or there is no play head). */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             juce::AudioPlayHead* playHead) noexcept;

    /** Largest tail time among the playback renderer's regions (0 when none). */
    double getTailLengthSecondsForARA() const;

    /** The document controller is going away: drop the roles without calling into it afterwards. */
    void unbindFromDocumentController();

protected:
    /** Called after the host bound the roles. */
    virtual void didBindToARA() {}

private:
    void releaseRoles();

    ARADocumentController* boundDocumentController = nullptr;
    ARAPlaybackRenderer* boundPlaybackRenderer = nullptr;
    ARAEditorRenderer* boundEditorRenderer = nullptr;
    ARAEditorView* boundEditorView = nullptr;

    AudioProcessorARAExtension (const AudioProcessorARAExtension&) = delete;
    AudioProcessorARAExtension& operator= (const AudioProcessorARAExtension&) = delete;
};

//==============================================================================
/** The ARA side of a plug-in editor: marks the instance's editor view as having an open editor while it
    exists. */
class AudioProcessorEditorARAExtension
{
public:
    explicit AudioProcessorEditorARAExtension (juce::AudioProcessor* audioProcessor);
    /** For instances that carry the extension without being a juce::AudioProcessor (tests). */
    explicit AudioProcessorEditorARAExtension (AudioProcessorARAExtension* araProcessorExtension);
    virtual ~AudioProcessorEditorARAExtension();

    bool isARAEditorView() const noexcept { return getARAEditorView() != nullptr; }

    template <typename T = ARAEditorView>
    T* getARAEditorView() const noexcept
    {
        return araProcessorExtension != nullptr ? araProcessorExtension->getEditorView<T>() : nullptr;
    }

    ARADocumentController* getARADocumentController() const noexcept
    {
        auto* view = getARAEditorView();
        return view != nullptr ? view->getDocumentController() : nullptr;
    }

    AudioProcessorARAExtension* getAudioProcessorARAExtension() const noexcept { return araProcessorExtension; }

private:
    AudioProcessorARAExtension* araProcessorExtension;

    AudioProcessorEditorARAExtension (const AudioProcessorEditorARAExtension&) = delete;
    AudioProcessorEditorARAExtension& operator= (const AudioProcessorEditorARAExtension&) = delete;
};

} // namespace araglue
