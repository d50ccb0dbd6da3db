#include "Platform/Ara/AraExtensions.h"

namespace araglue
{
AudioProcessorARAExtension::~AudioProcessorARAExtension()
{
    releaseRoles();
}

bool AudioProcessorARAExtension::bindToARA (ARADocumentController* dc, int32 knownRoles, int32 assignedRoles)
{
    if (dc == nullptr || documentController != nullptr)
        return false;

    // Roles the host does not know about are treated as assigned (older hosts bind every role).
    const auto roles = assignedRoles | (~knownRoles & (kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole));

    documentController = dc;
    dc->registerExtension (this);

    if ((roles & kPlaybackRendererRole) != 0)
        playbackRenderer = dc->createPlaybackRenderer();
    if ((roles & kEditorRendererRole) != 0)
        editorRenderer = dc->createEditorRenderer();
    if ((roles & kEditorViewRole) != 0)
        editorView = dc->createEditorView();

    didBindToARA();
    return true;
}

void AudioProcessorARAExtension::releaseRoles()
{
    if (documentController == nullptr)
        return;

    auto* dc = documentController;
    documentController = nullptr;
    dc->unregisterExtension (this);

    dc->destroyPlaybackRenderer (std::exchange (playbackRenderer, nullptr));
    dc->destroyEditorRenderer (std::exchange (editorRenderer, nullptr));
    dc->destroyEditorView (std::exchange (editorView, nullptr));
}

void AudioProcessorARAExtension::unbindFromDocumentController()
{
    releaseRoles();
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);
    if (editorRenderer != nullptr)
        editorRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    if (playbackRenderer != nullptr)
        playbackRenderer->releaseResources();
    if (editorRenderer != nullptr)
        editorRenderer->releaseResources();
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    bool ok = true;

    if (playbackRenderer != nullptr)
        ok = playbackRenderer->processBlock (buffer, realtime, positionInfo) && ok;
    if (editorRenderer != nullptr)
        ok = editorRenderer->processBlock (buffer, realtime, positionInfo) && ok;

    return ok;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     juce::AudioPlayHead* playHead) noexcept
{
    juce::AudioPlayHead::PositionInfo position;

    if (playHead != nullptr)
        if (auto p = playHead->getPosition())
            position = *p;

    return processBlockForARA (buffer, realtime, position);
}

double AudioProcessorARAExtension::getTailLengthSecondsForARA() const
{
    if (playbackRenderer == nullptr || documentController == nullptr)
        return 0.0;

    double longest = 0.0;

    for (auto* region : playbackRenderer->getPlaybackRegions())
    {
        double head = 0.0, tail = 0.0;
        documentController->getPlaybackRegionHeadAndTailTime (region, &head, &tail);
        longest = std::max (longest, tail);
    }

    return longest;
}

//==============================================================================
AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (juce::AudioProcessor* audioProcessor)
    : AudioProcessorEditorARAExtension (dynamic_cast<AudioProcessorARAExtension*> (audioProcessor))
{
}

AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (AudioProcessorARAExtension* extension)
    : processorExtension (extension)
{
    if (auto* view = getARAEditorView())
        view->setEditorOpen (true);
}

AudioProcessorEditorARAExtension::~AudioProcessorEditorARAExtension()
{
    if (auto* view = getARAEditorView())
        view->setEditorOpen (false);
}

} // namespace araglue
