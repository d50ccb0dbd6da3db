/*
 * Draws one track's playback regions on the visible time axis and keeps the picture in step with
 * the ARA host. RegionSequenceView holds one PlaybackRegionView per region; its paint turns region
 * times into pixels and audio seconds and hands both to the view's draw. The row reacts when
 * regions come, go or move, while each view asks the row to repaint when its own look changes. A
 * view must be destroyed while its region still has its audio modification and source, because the
 * destructor unregisters through them.
 */
#include "Editor/RegionSequenceView.h"

#include "Editor/HostProperties.h"
#include "Editor/ViewColours.h"
#include "NoteEditor/BarTrack.h"
#include "Platform/Text/UntrustedText.h"
#include "UI/CorvelLookAndFeel.h"

#include <algorithm>

namespace
{
constexpr float labelFontHeight = 12.0f;
constexpr float waveformAlpha = 0.8f;
constexpr float selectedOutline = 2.0f, plainOutline = 1.0f;

bool selectionHolds (const araglue::ARAViewSelection& selection, const araglue::ARAPlaybackRegion* region)
{
    const auto& regions = selection.getPlaybackRegions();
    return std::find (regions.begin(), regions.end(), region) != regions.end();
}
} // namespace

//==============================================================================
PlaybackRegionView::PlaybackRegionView (araglue::ARAEditorView& view, araglue::ARAPlaybackRegion& r, juce::Colour c,
                                        WaveformCache& waveformCache, juce::Component& row)
    : editorView (view), region (r), cache (waveformCache),
      source (cache.getSource (r.getAudioModification()->getAudioSource())), renderer (&row), owner (row), colour (c)
{
    // The cache may return no source; block, name and outline are drawn all the same. The matching
    // check in the destructor keeps the listener calls paired.
    if (source != nullptr)
        source->addChangeListener (this);
    region.getAudioModification()->getAudioSource()->addListener (this);
    region.addListener (this);
    editorView.addListener (this);
}

PlaybackRegionView::~PlaybackRegionView()
{
    // Unregistering comes first, so that no callback reaches a view that is being taken apart.
    editorView.removeListener (this);
    region.removeListener (this);
    region.getAudioModification()->getAudioSource()->removeListener (this);
    if (source != nullptr)
        source->removeChangeListener (this);
    renderer.reset();
    renderer.releaseViewState();
    source.reset();
}

juce::Colour PlaybackRegionView::getRegionColour() const
{
    // Looked up at each draw, so a changed host colour needs no more than a repaint. The inner
    // call picks the track's colour or the stored one, and the outer call uses that as the
    // fallback for the region's own.
    const auto* sequence = region.getRegionSequence();
    return corvel::hostprops::colourOr (region.getColor(),
                                        corvel::hostprops::colourOr (sequence != nullptr ? sequence->getColor() : nullptr, colour));
}

juce::String PlaybackRegionView::displayName() const
{
    auto* modification = region.getAudioModification();
    // The first name that is not null wins. An empty but non-null name counts too and leaves the
    // block without a label.
    for (const char* name : { region.getName(), modification->getName(), modification->getAudioSource()->getName() })
        if (name != nullptr)
            return corvel::text::stringFromUntrustedUtf8 (name);
    return {};
}

void PlaybackRegionView::draw (juce::Graphics& g, juce::Rectangle<float> bounds, double sourceStart, double sourceEnd)
{
    if (! g.getClipBounds().toFloat().intersects (bounds))
        return;

    const auto blockColour = getRegionColour();
    const auto text = corvel::viewcolours::textOn (blockColour);
    g.setColour (blockColour);
    g.fillRect (bounds);
    g.setColour (text.withAlpha (waveformAlpha));

    // The waveform gets just the part of the block inside the row, because sourceStart to
    // sourceEnd covers that part alone. In a row 100 wide, bounds from -50 to 150 give 0 to 100;
    // drawing into bounds would stretch the visible audio over 200 pixels.
    const auto inside = bounds.getIntersection (owner.getLocalBounds().toFloat());
    const auto* audioSource = region.getAudioModification()->getAudioSource();
    // A source that has already read samples still counts as having peaks, so its waveform stays
    // on screen after the host withdraws sample access.
    const bool noPeaks = source == nullptr || (source->getStats().samplesRead == 0 && ! source->hasReader());

    if (! audioSource->isSampleAccessEnabled() && noPeaks)
    {
        renderer.reset();
        g.setFont (juce::Font (labelFontHeight, juce::Font::plain));
        g.drawText (accessDisabledText, inside, juce::Justification::centred, true);
    }
    else if (source != nullptr)
    {
        renderer.draw (g, *source, inside, inside, sourceStart, sourceEnd);
    }

    // Whole pixels keep the outline sharp: a block from 10.3 to 20.6 is framed from 10 to 21.
    const auto pixelBounds = bounds.getSmallestIntegerContainer().toFloat();
    g.setColour (text);
    g.setFont (juce::Font (labelFontHeight, juce::Font::plain));
    g.drawText (displayName(), pixelBounds, juce::Justification::topLeft, true);

    g.setColour (owner.findColour (selected ? CorvelLookAndFeel::accentColourId : CorvelLookAndFeel::outlineColourId));
    g.drawRect (pixelBounds, selected ? selectedOutline : plainOutline);
}

void PlaybackRegionView::changeListenerCallback (juce::ChangeBroadcaster*) { owner.repaint(); }

void PlaybackRegionView::didEnableAudioSourceSamplesAccess (araglue::ARAAudioSource*, bool) { owner.repaint(); }

void PlaybackRegionView::willUpdatePlaybackRegionProperties (araglue::ARAPlaybackRegion*,
                                                             const araglue::PlaybackRegionProperties* newProperties)
{
    if (newProperties == nullptr)
        return;

    using P = araglue::PlaybackRegionProperties;
    // The host calls this before it stores the new values, so region still returns the old ones to
    // compare with. repaint only marks the row as dirty; the painting happens after this callback
    // has returned.
    if (corvel::hostprops::textsDiffer (corvel::hostprops::fieldOrNull (*newProperties, &P::name), region.getName())
        || corvel::hostprops::coloursDiffer (corvel::hostprops::fieldOrNull (*newProperties, &P::color), region.getColor()))
        owner.repaint();

    if (newProperties->startInPlaybackTime != region.getStartInPlaybackTime()
        || newProperties->durationInPlaybackTime != region.getDurationInPlaybackTime())
        owner.repaint();
}

void PlaybackRegionView::didUpdatePlaybackRegionContent (araglue::ARAPlaybackRegion*, araglue::ARAContentUpdateScopes)
{
    owner.repaint();
}

void PlaybackRegionView::onNewSelection (const araglue::ARAViewSelection& selection)
{
    const bool nowSelected = selectionHolds (selection, &region);
    if (nowSelected == selected)
        return;
    selected = nowSelected;
    owner.repaint();
}

//==============================================================================
RegionSequenceView::RegionSequenceView (araglue::ARAEditorView& view, ViewModel& vm, PitchModel&,
                                        araglue::ARARegionSequence& s, juce::Colour c, WaveformCache& waveformCache)
    : editorView (view), viewModel (vm), sequence (s), cache (waveformCache), colour (c), panHelper (*this, vm)
{
    sequence.addListener (this);
    for (auto* region : sequence.getPlaybackRegions())
        addRegionView (region);
    updateLatestEnd();
}

RegionSequenceView::~RegionSequenceView()
{
    sequence.removeListener (this);
    // The views go while the row is still whole, since each one refers to it as its owner.
    for (auto& entry : regionViews)
        entry.first->removeListener (this);
    regionViews.clear();
}

PlaybackRegionView* RegionSequenceView::findRegionView (const araglue::ARAPlaybackRegion* region) const
{
    const auto it = regionViews.find (const_cast<araglue::ARAPlaybackRegion*> (region));
    return it != regionViews.end() ? it->second.get() : nullptr;
}

void RegionSequenceView::addRegionView (araglue::ARAPlaybackRegion* region)
{
    if (region == nullptr)
        return;
    // For a region that is already in the map, the row's earlier registration is dropped first, so
    // that the addListener at the end leaves exactly one.
    if (regionViews.count (region) != 0)
        region->removeListener (this);
    regionViews[region] = nullptr;   // the earlier view goes before the new one registers
    regionViews[region] = std::make_unique<PlaybackRegionView> (editorView, *region, colour, cache, *this);
    region->addListener (this);
}

void RegionSequenceView::removeRegionView (araglue::ARAPlaybackRegion* region)
{
    // A region can be reported both as removed from the sequence and as destroyed; the second call
    // finds no entry and does nothing.
    const auto it = regionViews.find (region);
    if (it == regionViews.end())
        return;
    region->removeListener (this);
    regionViews.erase (it);
}

void RegionSequenceView::updateLatestEnd()
{
    // Starts again from 0 because a removed or shortened region can lower the maximum. The message
    // goes out on each call, even when the value stays the same.
    latestEnd = 0.0;
    for (auto& entry : regionViews)
        latestEnd = juce::jmax (latestEnd, entry.first->getEndInPlaybackTime());
    sendChangeMessage();
}

void RegionSequenceView::paint (juce::Graphics& g)
{
    const auto w = (double) getWidth();
    const auto h = (float) getHeight();
    const auto s = viewModel.getVisibleStart(), e = viewModel.getVisibleEnd(), length = viewModel.getVisibleLength();

    for (auto& [region, view] : regionViews)
    {
        const auto c = region->getStartInPlaybackTime(), d = region->getDurationInPlaybackTime();
        // a and b bound the visible part of the region. With 12 to 18 visible and a region from 10
        // to 20, a is 12 and b is 18. For a region outside the window the outer jmax gives b == a,
        // which hides it.
        const auto a = juce::jmax (s, c);
        const auto b = juce::jmax (a, juce::jmin (juce::jmax (c, c + d), e));
        // The test d > 0 also protects the division by d that gives scale.
        const bool shown = length > 0.0 && d > 0.0 && a != b;
        const auto x0 = RulerMapping::xOfTime (viewModel, c, w);
        const auto x1 = RulerMapping::xOfTime (viewModel, c + d, w);

        if (! shown || x1 <= 0.0 || x0 >= w)
        {
            view->resetRenderer();
            continue;
        }

        const auto modStart = region->getStartInAudioModificationTime();
        // Maps playback seconds to seconds of the audio modification; scale differs from 1 when
        // the region is time-stretched. If the region above starts at 5 in its modification and
        // uses 20 seconds of it, scale is 2, from is 5 + 2 * 2 = 9 and to is 5 + 8 * 2 = 21.
        const auto scale = region->getDurationInAudioModificationTime() / d;
        const auto from = modStart + (a - c) * scale;
        const auto to = juce::jmax (from, modStart + (b - c) * scale);
        // The bounds span the whole region and may reach past the row, while from and to are cut
        // to the visible part; draw relies on this pairing.
        view->draw (g, { (float) x0, 0.0f, (float) (x1 - x0), h }, from, to);
    }
}

void RegionSequenceView::mouseMove (const juce::MouseEvent& e) { panHelper.mouseMove (e); }
void RegionSequenceView::mouseDown (const juce::MouseEvent& e) { panHelper.mouseDown (e); }
void RegionSequenceView::mouseDrag (const juce::MouseEvent& e) { panHelper.mouseDrag (e); }
void RegionSequenceView::mouseUp (const juce::MouseEvent& e) { panHelper.mouseUp (e); }

void RegionSequenceView::willUpdateRegionSequenceProperties (araglue::ARARegionSequence*,
                                                             const araglue::RegionSequenceProperties* newProperties)
{
    if (newProperties != nullptr
        && corvel::hostprops::coloursDiffer (corvel::hostprops::fieldOrNull (*newProperties, &araglue::RegionSequenceProperties::color),
                                             sequence.getColor()))
        repaint();
}

void RegionSequenceView::didAddPlaybackRegionToRegionSequence (araglue::ARARegionSequence*, araglue::ARAPlaybackRegion* region)
{
    addRegionView (region);
    updateLatestEnd();
}

void RegionSequenceView::willRemovePlaybackRegionFromRegionSequence (araglue::ARARegionSequence*,
                                                                     araglue::ARAPlaybackRegion* region)
{
    // The view goes first, so that updateLatestEnd no longer counts the leaving region.
    removeRegionView (region);
    updateLatestEnd();
    repaint();
}

// The new end time is needed here, hence the callback after the update, whereas the region's view
// compares old with new and uses the one before it.
void RegionSequenceView::didUpdatePlaybackRegionProperties (araglue::ARAPlaybackRegion*) { updateLatestEnd(); }

void RegionSequenceView::willDestroyPlaybackRegion (araglue::ARAPlaybackRegion* region)
{
    // The view's destructor still uses the region, so it has to run before the host destroys it.
    removeRegionView (region);
    updateLatestEnd();
}
