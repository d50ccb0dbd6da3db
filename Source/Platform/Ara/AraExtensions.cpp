/*
 * Ties an audio processor and its editor to an ARA document controller. Binding registers the
 * extension and has the controller create the renderers and editor view for the roles in force;
 * the prepare, process and release calls are then forwarded to whichever renderers exist.
 * Unbinding and destruction share one teardown path, which hands those objects back to the
 * controller. The editor part reports to the editor view when an editor opens and closes.
 */
#include "Platform/Ara/AraExtensions.h"

namespace araglue
{
AudioProcessorARAExtension::~AudioProcessorARAExtension()
{
    releaseRoles();
}

// Returns false, changing nothing, for a null controller or when already bound, so a second bind
// needs an unbind first. A role is created if it is assigned or unknown to the host: with only
// kPlaybackRendererRole known and assigned, the editor renderer and editor view are created too.
bool AudioProcessorARAExtension::bindToARA (ARADocumentController* dc, int32 knownRoles, int32 assignedRoles)
{
    if (dc == nullptr || boundDocumentController != nullptr)
        return false;

    // Roles the host does not know about are treated as assigned (older hosts bind every role).
    const auto roles = assignedRoles | (~knownRoles & (kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole));

    boundDocumentController = dc;
    dc->registerExtension (this);

    if ((roles & kPlaybackRendererRole) != 0)
        boundPlaybackRenderer = dc->createPlaybackRenderer();
    if ((roles & kEditorRendererRole) != 0)
        boundEditorRenderer = dc->createEditorRenderer();
    if ((roles & kEditorViewRole) != 0)
        boundEditorView = dc->createEditorView();

    didBindToARA();
    return true;
}

void AudioProcessorARAExtension::releaseRoles()
{
    if (boundDocumentController == nullptr)
        return;

    // The member is cleared before calling out, so a nested or later call, such as the
    // destructor's after an explicit unbind, returns at the check above.
    auto* dc = boundDocumentController;
    boundDocumentController = nullptr;
    dc->unregisterExtension (this);

    // Each member is already null when its destroy call starts; a role that was never created
    // passes null.
    dc->destroyPlaybackRenderer (std::exchange (boundPlaybackRenderer, nullptr));
    dc->destroyEditorRenderer (std::exchange (boundEditorRenderer, nullptr));
    dc->destroyEditorView (std::exchange (boundEditorView, nullptr));
}

void AudioProcessorARAExtension::unbindFromDocumentController()
{
    releaseRoles();
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision)
{
    if (boundPlaybackRenderer != nullptr)
        boundPlaybackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);
    if (boundEditorRenderer != nullptr)
        boundEditorRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    if (boundPlaybackRenderer != nullptr)
        boundPlaybackRenderer->releaseResources();
    if (boundEditorRenderer != nullptr)
        boundEditorRenderer->releaseResources();
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    bool ok = true;

    // processBlock stands left of && so that it runs even after an earlier failure: if playback
    // returns false and the editor renderer true, both have run and the result is false.
    if (boundPlaybackRenderer != nullptr)
        ok = boundPlaybackRenderer->processBlock (buffer, realtime, positionInfo) && ok;
    if (boundEditorRenderer != nullptr)
        ok = boundEditorRenderer->processBlock (buffer, realtime, positionInfo) && ok;

    return ok;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     juce::AudioPlayHead* playHead) noexcept
{
    // Stays default-constructed when there is no play head or it reports no position, so rendering
    // still goes ahead.
    juce::AudioPlayHead::PositionInfo position;

    if (playHead != nullptr)
        if (auto p = playHead->getPosition())
            position = *p;

    return processBlockForARA (buffer, realtime, position);
}

double AudioProcessorARAExtension::getTailLengthSecondsForARA() const
{
    if (boundPlaybackRenderer == nullptr || boundDocumentController == nullptr)
        return 0.0;

    double longest = 0.0;

    // Regions count by their longest tail, not the sum: tails of 0.5, 2.0 and 1.25 seconds give
    // 2.0. The head time is fetched but not used.
    for (auto* region : boundPlaybackRenderer->getPlaybackRegions())
    {
        double head = 0.0, tail = 0.0;
        boundDocumentController->getPlaybackRegionHeadAndTailTime (region, &head, &tail);
        longest = std::max (longest, tail);
    }

    return longest;
}

//==============================================================================
AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (juce::AudioProcessor* audioProcessor)
    : AudioProcessorEditorARAExtension (dynamic_cast<AudioProcessorARAExtension*> (audioProcessor))
{
}

// The extension is null when the processor passed to the other constructor does not derive from
// AudioProcessorARAExtension.
AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (AudioProcessorARAExtension* extension)
    : araProcessorExtension (extension)
{
    if (auto* view = getARAEditorView())
        view->setEditorOpen (true);
}

AudioProcessorEditorARAExtension::~AudioProcessorEditorARAExtension()
{
    // The view is looked up afresh instead of being kept from the constructor, as it belongs to
    // the binding and not to this editor.
    if (auto* view = getARAEditorView())
        view->setEditorOpen (false);
}

} // namespace araglue
