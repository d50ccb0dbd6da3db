/*
 * Stores several clues to the edited track in one ValueTree and later tries them in a fixed order
 * until one fits. saveTrackKeys writes the clues; resolveEditingTrackName reads them, leaves the
 * clip lookup to resolveSavedEditingTrack, and keeps the result only if the view shows that track,
 * before it turns to fallbacks. An identity that finds no track goes out through pendingIdentity,
 * and saveTrackKeys leaves the stored identity alone while it is given one. restoreRanges stands
 * apart and replaces unusable stored ranges with host or default ones.
 */
#include "Editor/AraEditorUiState.h"

#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Core/PlayHeadState.h"
#include "Editor/EditorUiState.h"
#include "Editor/ViewModel.h"

namespace AraEditorUiState
{
namespace Keys
{
    // These strings name the stored properties. If one is changed, trees saved earlier read as if
    // that key were missing and take the defaults given below.
    const juce::Identifier editingRegionID ("editingRegionID"), editingTrackIdentity ("editingTrackIdentity"), editingTrackDuplicate ("editingTrackDuplicate"),
        editingTrackExactDuplicate ("editingTrackExactDuplicate"), editingTrackLabel ("editingTrackLabel"),
        editingTrackOrder ("editingTrackOrder");
}

namespace
{
juce::String identityOf (araglue::ARARegionSequence* sequence)
{
    // The cast gives null both for a null sequence and for one of another class, so either case
    // yields an empty identity.
    auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence);
    return own != nullptr ? own->identity : juce::String();
}

std::vector<araglue::ARARegionSequence*> allSequences (CorvelDocumentController& dc)
{
    // Takes the whole document's sequences, not just the visible ones, so the duplicate flags also
    // count tracks the view does not show.
    return dc.getDocumentController()->getDocument()->getRegionSequences();
}

juce::String firstSelectedTrack (const araglue::ARAViewSelection* selection)
{
    if (selection == nullptr)
        return {};
    const auto& sequences = selection->getRegionSequences();
    return sequences.empty() ? juce::String() : corvel::ara::getUniqueTrackName (sequences.front());
}
} // namespace

void saveTrackKeys (juce::ValueTree& ui, CorvelDocumentController& dc, araglue::ARARegionSequence* sequence,
                    const juce::String& pendingIdentity)
{
    juce::String clip;
    // The first playback region stands for the track. A track without regions stores an empty
    // clip, which is what later permits the search by order and label.
    if (sequence != nullptr && ! sequence->getPlaybackRegions().empty())
        clip = dc.getPositionalClipIdentity (sequence->getPlaybackRegions().front());
    ui.setProperty (Keys::editingRegionID, clip, nullptr);

    // While an identity is still pending, the current sequence may be a mere fallback; writing its
    // identity would overwrite the one that is still to be found.
    if (pendingIdentity.isEmpty())
        ui.setProperty (Keys::editingTrackIdentity, identityOf (sequence), nullptr);

    const auto label = sequence != nullptr ? corvel::ara::getTrackBaseName (sequence) : juce::String();
    // Both counts include the sequence itself, so only a count above 1 means a namesake. With
    // tracks "Bass" and "bass" they are 2 and 1: duplicate is set, exact duplicate is not. With
    // two tracks "Bass" both are 2 and both flags are set.
    int sameIgnoringCase = 0, same = 0;
    if (sequence != nullptr)
        for (auto* other : allSequences (dc))
        {
            const auto name = corvel::ara::getTrackBaseName (other);
            sameIgnoringCase += name.equalsIgnoreCase (label) ? 1 : 0;
            same += name == label ? 1 : 0;
        }

    ui.setProperty (Keys::editingTrackDuplicate, sameIgnoringCase > 1, nullptr);
    ui.setProperty (Keys::editingTrackExactDuplicate, same > 1, nullptr);
    ui.setProperty (Keys::editingTrackLabel, label, nullptr);
    // Without a sequence the order is stored as -1 and the label as an empty string.
    ui.setProperty (Keys::editingTrackOrder, sequence != nullptr ? (int) sequence->getOrderIndex() : -1, nullptr);
}

araglue::ARAPlaybackRegion* resolveSavedEditingTrack (const juce::ValueTree& ui, CorvelDocumentController& dc,
                                                      const juce::String& labelDefault, const juce::String& clipIdentity)
{
    const auto label = ui.getProperty (Keys::editingTrackLabel, labelDefault).toString();
    const bool duplicate = ui.getProperty (Keys::editingTrackDuplicate, false);
    // A tree that has the duplicate flag but lacks the exact one counts as an exact duplicate, and
    // so skips the stricter step below.
    const bool exact = duplicate ? (bool) ui.getProperty (Keys::editingTrackExactDuplicate, true) : false;
    const auto clip = clipIdentity.toStdString();

    if (duplicate && ! exact)
    {
        // The label was shared only ignoring case: take the clip's region only on the exactly named track.
        if (auto* region = dc.findRegionByClipIdentity (clip, label, false))
            if (corvel::ara::getTrackBaseName (region->getRegionSequence()) == label)
                return region;
    }
    // Also reached when the step above found nothing, or found a region on a track whose name
    // differs in case. The duplicate flag is then passed as true.
    return dc.findRegionByClipIdentity (clip, label, duplicate);
}

juce::String resolveEditingTrackName (const juce::ValueTree& ui, CorvelDocumentController& dc,
                                      const TrackContext& context, juce::String& pendingIdentity)
{
    // The plain name lies under a common EditorUiState key that saveTrackKeys does not write. It
    // serves as the default label for the clip lookup and is matched by itself when the other
    // clues fail.
    auto name = corvel::ara::withoutBars (ui.getProperty (EditorUiState::editingTrack, juce::String()).toString());
    pendingIdentity = ui.getProperty (Keys::editingTrackIdentity, juce::String()).toString();
    const auto clip = ui.getProperty (Keys::editingRegionID, juce::String()).toString();

    // The name is taken from the sequence as it is now, so a track renamed since the save is still
    // found. Only this branch clears pendingIdentity; a match by clip or order leaves the saved
    // identity waiting.
    if (auto* sequence = dc.findRegionSequenceByIdentity (pendingIdentity))
    {
        name = corvel::ara::getUniqueTrackName (sequence);
        pendingIdentity.clear();
    }
    else if (auto* region = resolveSavedEditingTrack (ui, dc, name, clip))
    {
        name = corvel::ara::getUniqueTrackName (region->getRegionSequence());
    }
    else if (clip.isEmpty() && ui.hasProperty (Keys::editingTrackOrder))
    {
        // Order and label must both agree. With order 2 and label "Bass" saved, a track "Drums"
        // now at 2 is refused, and so is a "Bass" that has moved to 3.
        const int order = ui.getProperty (Keys::editingTrackOrder);
        const auto label = ui.getProperty (Keys::editingTrackLabel, juce::String()).toString();
        for (auto* candidate : context.visibleSequences)
            if (candidate->getOrderIndex() == order && corvel::ara::getTrackBaseName (candidate) == label)
            {
                name = corvel::ara::getUniqueTrackName (candidate);
                break;
            }
    }

    // An exact match goes first so that, with "Bass" and "bass" both visible, a saved "bass" does
    // not select the other. The visible track's own spelling is what gets returned. A name
    // resolved above whose track is not visible ends up empty here and moves on to the fallbacks.
    juce::String matched;
    for (auto* sequence : context.visibleSequences)
        if (corvel::ara::getUniqueTrackName (sequence) == name)
        {
            matched = corvel::ara::getUniqueTrackName (sequence);
            break;
        }
    if (matched.isEmpty())
        for (auto* sequence : context.visibleSequences)
            if (corvel::ara::getUniqueTrackName (sequence).equalsIgnoreCase (name))
            {
                matched = corvel::ara::getUniqueTrackName (sequence);
                break;
            }
    name = matched;

    if (name.isEmpty())
    {
        const auto selected = firstSelectedTrack (context.selection);
        // editedElsewhere may be unset; it is tested before the call, and the selected track is
        // then taken without that check.
        if (selected.isNotEmpty() && ! (context.editedElsewhere && context.editedElsewhere (selected)))
            name = selected;
    }
    if (name.isEmpty())
        name = dc.getFirstUnshownTrackName();
    return name;
}

juce::Range<double> restoreRanges (const juce::ValueTree& ui, PlayHeadState& playHead, ViewModel& viewModel,
                                   const araglue::ARAViewSelection* selection)
{
    playHead.SetLooping (ui.getProperty (EditorUiState::isLoop, false));

    const auto stored = EditorUiState::parseRangeValue (ui.getProperty (EditorUiState::loopRange, juce::String()));
    juce::Range<float> loop ((float) stored.getStart(), (float) stored.getEnd());
    // The test runs on the values already narrowed to float, so ends that round to the same float
    // count as empty too. The finite check catches NaN and infinity, which a comparison with zero
    // lets through.
    if (loop.getLength() == 0.0f || ! std::isfinite (loop.getLength()))
    {
        const auto* hostRange = selection != nullptr ? selection->getTimeRange() : nullptr;
        if (hostRange != nullptr)
        {
            const auto s = (float) hostRange->start;
            // A host range from 8 lasting 4 gives 8 to 12. A negative duration is held at the
            // start and gives an empty range.
            loop = { s, juce::jmax (s, (float) (hostRange->start + hostRange->duration)) };
        }
        else
        {
            loop = { 0.0f, (float) defaultLoopEnd };
        }
    }
    playHead.SetLoopRange (loop);

    auto visible = EditorUiState::parseRangeValue (ui.getProperty (EditorUiState::visTime));
    // A length of exactly 1 is replaced as well: 5 to 6 becomes 0 to 10, while 5 to 6.5 is kept.
    if (visible.getLength() <= shortestRestoredVisibleLength)
        visible = { 0.0, defaultVisibleEnd };
    viewModel.setVisibleRange (visible.getStart(), visible.getEnd());

    auto notes = EditorUiState::parseRangeValue (ui.getProperty (EditorUiState::visNote));
    if (notes.getLength() == 0.0)
        notes = { 0.0, defaultVisibleNoteEnd };
    return notes;
}
} // namespace AraEditorUiState
