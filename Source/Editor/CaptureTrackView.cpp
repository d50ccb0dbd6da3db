/*
 * Draws one row of captured clips on the time axis and turns presses in it into selecting and
 * deleting clips. The clips are plain objects held by the row: they listen to their audio file's
 * source and repaint through the row. Lanes are worked out afresh from the clip times both for
 * painting and for finding the clip under the mouse, so the two agree. A deletion is handed on to
 * the owner's callback or the pitch model; the row drops its clip when layerRemoved or
 * groupRemoved reports it gone. Each change of the clip list then updates the latest end and
 * repaints.
 */
#include "Editor/CaptureTrackView.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteEditor.h"
#include "UI/PopupMenus.h"

#include "UI/CorvelLookAndFeel.h"

juce::Colour textColourOn (juce::Colour block)
{
    // The limit itself counts as bright: a brightness of exactly 0.5 gets black text.
    return block.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
}

//==============================================================================
ClipView::ClipView (const juce::String& name, double clipStart, double clipEnd, const juce::String& path,
                    juce::Colour c, WaveformCache& waveformCache, TrackView& row)
    : filePath (path), clipName (name), start (clipStart), end (clipEnd), cache (waveformCache),
      source (waveformCache.getFileSource (path)), renderer (&row), owner (row), colour (c)
{
    source->addChangeListener (this);
}

ClipView::~ClipView()
{
    source->removeChangeListener (this);
    // Both are let go here by hand, because members otherwise live until after this body and the
    // clip would still hold the source while the cache prunes.
    renderer.reset();
    source.reset();
    cache.pruneFileSources();
}

bool ClipView::isFileUnreadable() const
{
    return source->getStats().readerFailed;
}

juce::String ClipView::getUnreadableText() const
{
    // One copy of the stats is used throughout, so the failure flag and the kind of refusal belong
    // to the same moment.
    const auto stats = source->getStats();
    if (! stats.readerFailed)
        return {};
    switch (stats.refusal)
    {
        case AudioFileRefusal::Kind::tooLong:
            return "Captured Audio too long to analyse";
        case AudioFileRefusal::Kind::noFormat:
        case AudioFileRefusal::Kind::refused:
            return "Captured Audio cannot be read";
        // These kinds say nothing more exact about a failed file, so they get the general text
        // below. With no default label, a compiler that checks enum switches can point out a kind
        // added later.
        case AudioFileRefusal::Kind::none:
        case AudioFileRefusal::Kind::notOpened:
        case AudioFileRefusal::Kind::stopped:
            break;
    }
    return "Captured Audio not found";
}

void ClipView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto stats = source->getStats();
    const bool unreadable = stats.readerFailed;
    // Only the step from failed to readable asks for the analysis. A source that fails and then
    // reports a sample rate of 44100 asks once; at its next message wasUnreadable is already
    // false.
    if (wasUnreadable && ! unreadable && stats.sampleRate > 0.0)
        owner.clipFileReads (clipName);
    wasUnreadable = unreadable;
    owner.repaint();
}

void ClipView::setSelected (bool shouldBeSelected)
{
    // setEditedClip and mouseDown call this for clip after clip, so an unchanged state must not
    // cost a repaint.
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    owner.repaint();
}

void ClipView::setEdited (bool isEdited)
{
    if (edited == isEdited)
        return;
    edited = isEdited;
    owner.repaint();
}

juce::String ClipView::getLabel() const
{
    // The row's clip count is read at each call, so the label changes by itself as clips come and
    // go: a lone clip shows its bare name even while it is edited.
    return edited && owner.getClips().size() >= 2 ? NoteEditor::EditedClipLabel (clipName) : clipName;
}

// Three rectangles are at work: area is the whole clip and may reach far outside the row, shown is
// area cut to the row plus a margin, and inside is area cut to the row exactly.
void ClipView::draw (juce::Graphics& g, juce::Rectangle<float> area, double sourceStart, double sourceEnd)
{
    const auto ink = textColourOn (colour);

    // A clip far outside the view (a long song zoomed in, or times from a damaged state) lies at coordinates
    // that overflow integer pixels: what is drawn is cut to the view first, with a margin beyond the outline.
    const auto viewArea = owner.getLocalBounds().toFloat().expanded (outlineMargin);
    // In a row 800 pixels wide, a clip from -50000 to 60000 is cut to -4 to 804. Its cut sides
    // fall outside the row, so no outline appears where the clip does not really end.
    const auto shown = area.getIntersection (viewArea);
    if (shown.isEmpty())
        return;

    g.setColour (colour);
    g.fillRect (shown);

    if (const auto unreadable = getUnreadableText(); unreadable.isNotEmpty())
    {
        g.setColour (ink);
        g.setFont (juce::Font (16.0f));
        g.drawFittedText (unreadable, shown.getSmallestIntegerContainer(), juce::Justification::centred, 1);
    }
    else
    {
        // The source range is the part of the clip inside the row, so the waveform goes there, not over the
        // whole clip.
        g.setColour (ink.withAlpha (0.8f));
        // Cut without the margin, because paint ends the source range at the row's edges: using
        // shown would stretch the waveform by up to 4 pixels a side.
        const auto inside = area.getIntersection (owner.getLocalBounds().toFloat());
        renderer.draw (g, *source, inside, inside, sourceStart, sourceEnd);
    }

    // The label stands at the clip's own start, so only while that start is in view.
    if (area.getX() >= viewArea.getX())
    {
        g.setColour (ink);
        g.setFont (juce::Font (12.0f));
        // The width is limited for the integer conversion below. In a row 800 pixels wide it is at
        // most 808 + 100 = 908, so the cut edge still lies to the right of the row.
        const auto label = area.withWidth (juce::jmin (area.getWidth(), viewArea.getWidth() + labelRoom));
        g.drawText (getLabel(), label.getSmallestIntegerContainer().reduced (3, 1), juce::Justification::topLeft, true);
    }

    // The outline comes last so that neither waveform nor label covers it. The colours are asked
    // of the row, as a clip is no component and has no look-and-feel.
    auto& laf = owner.getLookAndFeel();
    if (selected)
    {
        g.setColour (laf.findColour (CorvelLookAndFeel::accentColourId));
        g.drawRect (shown, 2.0f);
    }
    else
    {
        g.setColour (laf.findColour (CorvelLookAndFeel::outlineColourId));
        g.drawRect (shown, 1.0f);
    }
}

//==============================================================================
TrackView::TrackView (const juce::String& key, ViewModel& vm, PitchModel& pm, juce::Colour c, WaveformCache& wc)
    : trackKey (key), viewModel (vm), pitchModel (pm), cache (wc), colour (c)
{
    viewModel.addListener (this);
    pitchModel.addListener (this);
}

TrackView::~TrackView()
{
    pitchModel.removeListener (this);
    viewModel.removeListener (this);
    // As the first member declared, clips would be destroyed after the other members. Cleared
    // here, each clip goes while the row it refers to is still whole.
    clips.clear();
}

void TrackView::addClip (const juce::String& clipName, double start, double end, const juce::File& file)
{
    clips.push_back (std::make_unique<ClipView> (clipName, start, end, file.getFullPathName(), colour, cache, *this));
    // The edited clip may have been named before its view existed, so the remembered name is
    // applied to each newcomer.
    clips.back()->setEdited (clipName == editedClip);
    // Take order: a clip put back (an undone delete) returns to its place; clips the track does not list go last.
    const auto keys = pitchModel.GetClipKeys (trackKey);
    // The rank is the clip's position among the track's keys, or the number of keys when it is
    // missing: with keys for a, b and c, clip b gets 1 and an unlisted clip 3. The sort is stable,
    // so unlisted clips stay in the order they were added.
    const auto rank = [&] (const std::unique_ptr<ClipView>& c)
    { return (size_t) (std::find (keys.begin(), keys.end(), trackKey + "|" + c->getClipName()) - keys.begin()); };
    std::stable_sort (clips.begin(), clips.end(), [&] (const auto& a, const auto& b) { return rank (a) < rank (b); });
    updateLatestEnd();
    repaint();
}

void TrackView::setEditedClip (const juce::String& clipName)
{
    editedClip = clipName;
    // For a name that is not in the row the edited marks are cleared, but the selection is left as
    // it is.
    const bool inRow = std::any_of (clips.begin(), clips.end(), [&] (auto& c) { return c->getClipName() == clipName; });
    // The selection follows, unless several clips were chosen with Shift (for "Delete Clip(s)").
    const bool follow = inRow && std::count_if (clips.begin(), clips.end(), [] (auto& c) { return c->isSelected(); }) <= 1;
    for (auto& clip : clips)
    {
        clip->setEdited (clip->getClipName() == clipName);
        if (follow)
            clip->setSelected (clip->getClipName() == clipName);
    }
}

// Each clip takes the topmost lane in which no earlier clip overlaps it. With clips at 0-4, 2-6
// and 5-8 seconds the lanes are 0, 1 and 0, and laneCount is 2.
std::vector<int> TrackView::lanes (int& laneCount) const
{
    std::vector<int> lane (clips.size(), 0);
    // Starts at one so that an empty row still has a count its callers can divide by.
    laneCount = 1;
    for (size_t i = 0; i < clips.size(); ++i)
    {
        // Strict comparisons let clips that merely touch share a lane, such as one ending at 4 and
        // the next starting at 4.
        const auto overlaps = [&] (size_t j)
        { return clips[j]->getStart() < clips[i]->getEnd() && clips[i]->getStart() < clips[j]->getEnd(); };
        // After each step down the earlier clips are searched from the start again, since one
        // already passed may sit in the new lane. It ends at lane i at the latest, as only i clips
        // come before.
        for (bool taken = true; taken;)
        {
            taken = false;
            for (size_t j = 0; j < i && ! taken; ++j)
                taken = lane[j] == lane[i] && overlaps (j);
            if (taken)
                ++lane[i];
        }
        laneCount = juce::jmax (laneCount, lane[i] + 1);
    }
    return lane;
}

void TrackView::setColour (juce::Colour c)
{
    // Kept for the clips added later as well; those already in the row are recoloured below.
    colour = c;
    for (auto& clip : clips)
    {
        if (clip->getColour() != c)
        {
            clip->setColour (c);
            repaint();
        }
    }
}

void TrackView::updateLatestEnd()
{
    double latest = 0.0;
    for (auto& clip : clips)
        latest = juce::jmax (latest, clip->getEnd());
    // The new value is stored before the message goes out, so listeners read it through
    // getLatestEnd. An empty row reports 0.
    if (latest != latestEnd)
    {
        latestEnd = latest;
        sendChangeMessage();
    }
}

void TrackView::clipFileReads (const juce::String& clipName)
{
    pitchModel.RequestClipAnalysis (trackKey, clipName);
}

void TrackView::layerRemoved (const juce::String& track, const juce::String& clip)
{
    if (track != trackKey)
        return;
    auto it = std::find_if (clips.begin(), clips.end(), [&] (auto& c) { return c->getClipName() == clip; });
    if (it == clips.end())
        return;
    // This destroys the clip's view, so a pointer got from clipAt or getClips must not be kept
    // across a removal.
    clips.erase (it);
    updateLatestEnd();
    repaint();
}

void TrackView::groupRemoved (const juce::String& track)
{
    if (track != trackKey || clips.empty())
        return;
    clips.clear();
    updateLatestEnd();
    repaint();
}

ClipView* TrackView::clipAt (double t, float y) const
{
    int count = 1;
    const auto lane = lanes (count);
    // In a row 90 pixels high with 3 lanes, y = 50 gives 50 * 3 / 90 = 1.67, so lane 1. A y above
    // or below the row is held to the first or last lane, and a height of 0 counts as 1.
    const int at = juce::jlimit (0, count - 1, (int) std::floor ((double) y * count / juce::jmax (1, getHeight())));
    ClipView* inAnotherLane = nullptr;
    // The index is tested before it is lowered, so the body sees size - 1 down to 0 without the
    // unsigned value wrapping. Going backwards finds the latest take first; a clip's end no longer
    // belongs to it.
    for (size_t i = clips.size(); i-- > 0;)
        if (clips[i]->getStart() <= t && t < clips[i]->getEnd())
        {
            if (lane[i] == at)
                return clips[i].get();
            if (inAnotherLane == nullptr)
                inAnotherLane = clips[i].get();
        }
    // Beside every clip of its own lane, a press takes the newest clip at that time.
    return inAnotherLane;
}

juce::StringArray TrackView::getSelectedClipNames() const
{
    juce::StringArray names;
    for (auto& clip : clips)
        if (clip->isSelected())
            names.add (clip->getClipName());
    return names;
}

void TrackView::deleteClips (const juce::StringArray& clipNames)
{
    // A clip no longer in the row (deleted meanwhile) is left out.
    juce::StringArray names;
    for (auto& clip : clips)
        if (clipNames.contains (clip->getClipName()))
            names.add (clip->getClipName());
    if (names.isEmpty())
        return;
    // The callback takes the place of the model calls below, and nothing is erased from the row
    // here: the views go when the removal is reported.
    if (onDeleteClips != nullptr)
    {
        onDeleteClips (names);
        return;
    }
    // The loop runs over copied names, because a removal can come back through layerRemoved and
    // change clips meanwhile.
    for (auto& name : names)
        pitchModel.RemoveLayer (trackKey, name);
}

void TrackView::paint (juce::Graphics& g)
{
    const double s = viewModel.getVisibleStart(), e = viewModel.getVisibleEnd(), length = viewModel.getVisibleLength();
    const double w = getWidth();
    int count = 1;
    const auto lane = lanes (count);
    const double h = (double) getHeight() / count;

    for (size_t i = 0; i < clips.size(); ++i)
    {
        auto& clip = clips[i];
        // Written as a negation so that a length that is not a number is caught too. Without a
        // visible length, times have no place on the row.
        if (! (length > 0.0))
        {
            clip->resetRenderer();
            continue;
        }
        const double x0 = RulerMapping::xOfTime (viewModel, clip->getStart(), w);
        const double x1 = RulerMapping::xOfTime (viewModel, clip->getEnd(), w);
        if (x1 > 0.0 && x0 < w)
        {
            // Seconds are counted from the clip's start: for a clip at 10-20 in a view of 12-18,
            // from is 2 and to is 8.
            const double from = juce::jmax (clip->getStart(), s) - clip->getStart();
            // The inner and outer maximum keep the range from turning negative when a clip's end
            // lies before its start; it is then empty.
            const double to = juce::jmax (from, juce::jmin (juce::jmax (clip->getStart(), clip->getEnd()), e) - clip->getStart());
            clip->draw (g, { (float) x0, (float) (lane[i] * h), (float) (x1 - x0), (float) h }, from, to);
        }
        else
        {
            clip->resetRenderer();
        }
    }
}

void TrackView::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    // The pan helper sees the press first: one that starts a pan changes neither selection nor
    // menu.
    panHelper.mouseDown (e);
    if (panHelper.panning)
        return;

    const auto& mods = e.mods;

    auto* hit = clipAt (RulerMapping::timeAtX (viewModel, e.position.x, getWidth()), e.position.y);

    if (mods.isLeftButtonDown())
    {
        // A plain click leaves just the hit clip selected, and Shift on a clip keeps the others. A
        // press beside all clips clears the selection even with Shift.
        for (auto& clip : clips)
            if (clip.get() != hit && ! (hit != nullptr && mods.isShiftDown()))
                clip->setSelected (false);
        if (hit != nullptr)
        {
            // Selected before the callback, so whoever hears the click already finds the clip in
            // getSelectedClipNames.
            hit->setSelected (true);
            if (onClipClicked != nullptr)
                onClipClicked (hit->getClipName());
        }
    }
    else if (mods.isRightButtonDown() && hit != nullptr)
    {
        // As in a DAW: a clip outside the selection becomes the selection; inside it, the selection stays.
        if (! hit->isSelected())
            for (auto& clip : clips)
                clip->setSelected (clip.get() == hit);
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());
        menu.addItem (1, "Clip Menu", false);
        menu.addItem (2, "Delete Clip(s)");
        // The menu outlives this call, and the row may be deleted while it is open; the pointer
        // then reads as null and the choice is dropped.
        juce::Component::SafePointer<TrackView> safeThis (this);
        const juce::Rectangle<int> at { e.getScreenX(), e.getScreenY(), 1, 1 };
        // The menu acts on the clips it opened for: a take that lands while it is open moves the selection.
        PopupMenus::showReturningFocus (*this, menu, juce::PopupMenu::Options().withTargetScreenArea (at),
                                        [safeThis, chosen = getSelectedClipNames()] (int result)
                                        {
                                            // A menu closed without a choice gives 0, which
                                            // deletes nothing.
                                            if (result == 2 && safeThis != nullptr)
                                                safeThis->deleteClips (chosen);
                                        });
    }
}

void TrackView::mouseMove (const juce::MouseEvent& e)
{
    // Moves, drags and releases serve the pan alone, since clips react to the press. They are
    // passed on without asking isEnabled, so a pan under way can finish if the row is disabled
    // meanwhile.
    panHelper.mouseMove (e);
}

void TrackView::mouseDrag (const juce::MouseEvent& e)
{
    panHelper.mouseDrag (e);
}

void TrackView::mouseUp (const juce::MouseEvent& e)
{
    panHelper.mouseUp (e);
}
