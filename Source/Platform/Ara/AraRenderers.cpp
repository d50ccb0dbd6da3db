/*
 * Keeps the playback regions and region sequences the host assigns to a renderer, plus the
 * selection and hidden sequences of an editor view. The default renderers make no sound of their
 * own; subclasses read the lists and follow changes through the will and did hooks. The view
 * stores each notification before passing it on. The lists hold plain pointers and delete nothing,
 * so an object has to be withdrawn or forgotten before it dies.
 */
#include "Platform/Ara/AraRenderers.h"

#include <algorithm>

namespace araglue
{
void ARARenderer::prepareToPlay (double, int, int, juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime)
{
}

bool ARARenderer::processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime,
                                const juce::AudioPlayHead::PositionInfo&) noexcept
{
    buffer.clear();
    return false;
}

//==============================================================================
namespace
{
    template <typename T>
    bool listContains (const std::vector<T*>& list, const T* item)
    {
        return std::find (list.begin(), list.end(), item) != list.end();
    }

    // Removes every match and keeps the order of the rest. An item that is not listed changes
    // nothing, which the forget methods rely on because they do not check first.
    template <typename T>
    void listErase (std::vector<T*>& list, const T* item)
    {
        list.erase (std::remove (list.begin(), list.end(), item), list.end());
    }
} // namespace

ARAPlaybackRenderer::ARAPlaybackRenderer (ARADocumentController* dc) : documentController (dc) {}
ARAPlaybackRenderer::~ARAPlaybackRenderer() = default;

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // Wipes the input so that it cannot pass through as if it were rendered audio.
    buffer.clear();
    return true;
}

// Null and already assigned regions return before the hooks, so the list stays free of duplicates
// and each will call is followed by its did call. The first hook sees the list without the region,
// the second with it.
void ARAPlaybackRenderer::addPlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr || listContains (playbackRegions, region))
        return;

    willAddPlaybackRegion (region);
    playbackRegions.push_back (region);
    didAddPlaybackRegion (region);
}

void ARAPlaybackRenderer::removePlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr || ! listContains (playbackRegions, region))
        return;

    // The region is still listed during this hook and gone in the did hook.
    willRemovePlaybackRegion (region);
    listErase (playbackRegions, region);
    didRemovePlaybackRegion (region);
}

//==============================================================================
ARAEditorRenderer::ARAEditorRenderer (ARADocumentController* dc) : documentController (dc) {}
ARAEditorRenderer::~ARAEditorRenderer() = default;

bool ARAEditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}

void ARAEditorRenderer::addPlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr || listContains (playbackRegions, region))
        return;

    willAddPlaybackRegion (region);
    playbackRegions.push_back (region);
    didAddPlaybackRegion (region);
}

void ARAEditorRenderer::removePlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr || ! listContains (playbackRegions, region))
        return;

    willRemovePlaybackRegion (region);
    listErase (playbackRegions, region);
    didRemovePlaybackRegion (region);
}

void ARAEditorRenderer::addRegionSequence (ARARegionSequence* sequence)
{
    if (sequence == nullptr || listContains (regionSequences, sequence))
        return;

    willAddRegionSequence (sequence);
    regionSequences.push_back (sequence);
    didAddRegionSequence (sequence);
}

void ARAEditorRenderer::removeRegionSequence (ARARegionSequence* sequence)
{
    if (sequence == nullptr || ! listContains (regionSequences, sequence))
        return;

    willRemoveRegionSequence (sequence);
    listErase (regionSequences, sequence);
    didRemoveRegionSequence (sequence);
}

//==============================================================================
ARAViewSelection::ARAViewSelection (std::vector<ARAPlaybackRegion*> regions, std::vector<ARARegionSequence*> sequences,
                                    const ContentTimeRange* range)
    : playbackRegions (std::move (regions)), regionSequences (std::move (sequences))
{
    if (range != nullptr)
    {
        // Copied, so the caller's range need not outlive the constructor. The flag marks the
        // selection, so a range of duration 0 still counts.
        timeRange = *range;
        hasTimeRange = true;
    }
}

ARAEditorView::ARAEditorView (ARADocumentController* dc) : documentController (dc) {}
ARAEditorView::~ARAEditorView() = default;

void ARAEditorView::notifySelection (const ARAViewSelection& selection)
{
    // Stored first, so getViewSelection already returns the new selection inside the hook and the
    // listeners.
    viewSelection = selection;
    doNotifySelection (viewSelection);
    listeners.call ([this] (Listener& l) { l.onNewSelection (viewSelection); });
}

void ARAEditorView::notifyHideRegionSequences (const std::vector<ARARegionSequence*>& sequences)
{
    // Replaces the old list instead of adding to it; an empty list leaves nothing hidden.
    hiddenRegionSequences = sequences;
    doNotifyHideRegionSequences (hiddenRegionSequences);
    listeners.call ([this] (Listener& l) { l.onHideRegionSequences (hiddenRegionSequences); });
}

void ARAEditorView::forgetPlaybackRegion (const ARAPlaybackRegion* region)
{
    listErase (viewSelection.playbackRegions, region);
}

void ARAEditorView::forgetRegionSequence (const ARARegionSequence* sequence)
{
    // A sequence can be selected and hidden at once, so both lists have to drop it.
    listErase (viewSelection.regionSequences, sequence);
    listErase (hiddenRegionSequences, sequence);
}

} // namespace araglue
