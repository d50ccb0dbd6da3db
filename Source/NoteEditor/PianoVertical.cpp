/*
 * Draws a strip of row labels for a note editor and plays a row's pitch while the mouse button is
 * held. Row count, row height, the mapping between y and pitch and the hovered row all live in the
 * editor, so both views share one geometry. A press sends a note-on to the keyboard state and
 * remembers channel and note; stopSoundingNote uses them for the matching note-off. Without an
 * editor the strip is plain white and ignores presses.
 */
#include "NoteEditor/PianoVertical.h"

#include "NoteEditor/MidiChannels.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/NoteNaming.h"
#include "UI/CorvelLookAndFeel.h"

namespace
{
constexpr float minLabelledRowHeight = 7.0f;
constexpr float largeRowHeight = 14.0f;
constexpr juce::uint8 hoveredRowAlpha = 38; // round (0.15 x 255)
constexpr int fallbackRowsPerHeight = 96;
} // namespace

PianoVertical::PianoVertical (NoteEditor* e, PitchModel& model, juce::MidiKeyboardState& state)
    : keyboardState (state), pitchModel (model), editor (e)
{
    pitchModel.addListener (this);
}

PianoVertical::~PianoVertical()
{
    // Balances the addListener in the constructor, so the model doesn't keep a pointer to a
    // destroyed component.
    pitchModel.removeListener (this);
}

void PianoVertical::SetFlatSpelling (bool flat)
{
    if (flat != flatSpelling)
    {
        flatSpelling = flat;
        repaint();
    }
}

void PianoVertical::SetMarkerY (int y)
{
    // Repaints the marker's old square before markerY changes and the new one after; without the
    // first call the old triangle would stay on screen.
    repaint (getWidth() - markerSize, markerY - markerSize / 2, markerSize, markerSize);
    markerY = y;
    repaint (getWidth() - markerSize, markerY - markerSize / 2, markerSize, markerSize);
}

juce::String PianoVertical::DrumRowLabel (int pitch) const
{
    juce::String label;
    // The compact view overrides three toms: 43 reads "Low tom" here, where the General MIDI table
    // would give "Hi flr".
    if (editor != nullptr && editor->IsCompactDrumView() && (pitch == 50 || pitch == 47 || pitch == 43))
        label = pitch == 50 ? "High tom" : (pitch == 47 ? "Mid tom" : "Low tom");
    else if (auto* shortLabel = GmDrumShortLabelOf (pitch))
        label = shortLabel;
    else
        label = DrumShortLabelOf (pitch);
    // Notes outside 35 to 81 have no drum label and show their pitch instead, such as "A#1" or
    // "Bb1" for 34.
    if (label.isEmpty())
        label = NoteNameOf (pitch, flatSpelling);
    return label;
}

void PianoVertical::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::white);
    if (editor == nullptr)
        return;

    float r = editor->RowHeight();
    // The division is done in integers before the cast: a height of 500 gives 5, which is below
    // minLabelledRowHeight, so no labels are drawn.
    if (r == 0.0f)
        r = (float) (h / fallbackRowsPerHeight);
    g.setFont (r > largeRowHeight ? 14.0f : 10.0f);
    g.setColour (juce::Colour (textColour));

    const int rows = editor->NumRows();
    const bool drums = editor->IsDrumTrack();
    // Accepts i == rows as well, which yields the bottom edge of the last row.
    auto rowTop = [this, rows] (int i) { return (float) editor->UnitToY ((double) (i * NoteAxis::totalUnits / rows)); };

    // Rows under 7 pixels get neither text nor hover highlight, but the separator lines and the
    // marker are still drawn.
    if (r >= minLabelledRowHeight)
    {
        for (int i = 0; i < rows; ++i)
        {
            const float y = rowTop (i);
            const int p = editor->RowToPitch (i);
            if (! drums)
            {
                g.setColour (juce::Colour (textColour));
                g.drawText (NoteNameOf (p, flatSpelling), juce::Rectangle<float> (0.0f, y + 1.0f, (float) w, r),
                            juce::Justification::centred, false);
                continue;
            }

            // Filled before the text so that the label lies on top of the highlight.
            if (i == editor->getHoveredRow())
            {
                g.setColour (findColour (CorvelLookAndFeel::accentColourId).withAlpha (hoveredRowAlpha));
                g.fillRect (0.0f, y, (float) w, r);
            }
            const bool classNote = NoteAxis::drumRowOf (p) >= 0;
            g.setColour (juce::Colour (classNote ? drumClassTextColour : drumOtherTextColour));
            g.setFont (r > largeRowHeight ? 13.0f : 10.0f);
            g.drawText (DrumRowLabel (p), juce::Rectangle<float> (4.0f, y, (float) juce::jmax (w - 8, 0), juce::jmax (r, 0.0f)),
                        juce::Justification::centredLeft, true);
        }
    }

    g.setColour (juce::Colour (drums ? drumRowLineColour : pianoRowLineColour));
    // Runs one past the last row to close its lower edge: 12 rows take 13 lines. Flooring starts
    // each line on a whole pixel.
    for (int i = 0; i <= rows; ++i)
        g.fillRect (0.0f, std::floor (rowTop (i)), (float) w, 1.0f);

    juce::Path marker;
    marker.addTriangle ((float) (w - markerSize), (float) (markerY - markerSize / 2), (float) w, (float) markerY,
                        (float) (w - markerSize), (float) (markerY + markerSize / 2));
    g.setColour (juce::Colour (textColour));
    g.fillPath (marker);
}

// Releases the held note on the channel stored at the press, so the note-off matches even if the
// track type has changed since. Calling it with nothing sounding does nothing.
void PianoVertical::stopSoundingNote()
{
    if (soundingNote == noSoundingNote)
        return;
    keyboardState.noteOff (soundingChannel, soundingNote, 1.0f);
    soundingNote = noSoundingNote;
    repaint();
}

void PianoVertical::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled() || editor == nullptr || ! e.mods.isLeftButtonDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        return;

    // A shift-click selects in the active layer, if that is editable, and returns before any note
    // sounds.
    if (e.mods.isShiftDown())
    {
        if (auto* layer = editor->GetActiveLayer(); layer != nullptr && layer->isEditable())
            layer->selectRow (e.position.toDouble());
        return;
    }

    editor->NotifyClicked();
    // Must come before soundingNote is overwritten, or an earlier note still held would never get
    // its note-off.
    stopSoundingNote();
    const int p = editor->YToPitch (e.position.toDouble());
    if (p >= 0 && p <= 127)
    {
        soundingChannel = MidiChannels::forTrack (editor->IsDrumTrack());
        keyboardState.noteOn (soundingChannel, p, 1.0f);
        soundingNote = p;
        repaint();
    }
}

void PianoVertical::mouseUp (const juce::MouseEvent&)
{
    if (isEnabled())
        stopSoundingNote();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void PianoVertical::mouseMove (const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    // The previous row is kept for comparison so that moving within one row causes no repaint.
    const int before = editor->getHoveredRow();
    editor->UpdateHoveredRow (e.position.y);
    if (editor->getHoveredRow() != before)
        repaint();

    juce::String tip;
    if (const int row = editor->getHoveredRow(); row >= 0)
    {
        const int p = editor->RowToPitch (row);
        // For note 36 the compact view shows "kick (GM 36)" and the full view "Bass Drum 1". With
        // no hovered row the tip stays empty, which clears the old one.
        if (editor->IsCompactDrumView())
        {
            tip = DrumShortLabelOf (p);
            if (tip.isNotEmpty())
                tip << " (GM " << p << ")";
        }
        else if (auto* name = GmDrumNameOf (p))
        {
            tip = name;
        }
    }
    setTooltip (tip);
}

void PianoVertical::mouseExit (const juce::MouseEvent&)
{
    if (editor != nullptr && editor->getHoveredRow() >= 0)
    {
        editor->setHoveredRow (-1);
        // The editor holds the hovered row, so it is repainted along with this strip.
        editor->repaint();
        repaint();
    }
    setTooltip ({});
}

void PianoVertical::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only Ctrl+Shift wheel moves are forwarded, with the position converted to the editor's
    // coordinates.
    if (editor != nullptr && e.mods.isCtrlDown() && e.mods.isShiftDown())
        editor->mouseWheelMove (e.getEventRelativeTo (editor), wheel);
}
