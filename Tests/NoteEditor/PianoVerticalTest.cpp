/*
 * Checks the naming of pitches and drums, then drives the keyboard strip beside the note editor
 * with synthetic mouse events and renders it into images. The fixture joins a keyboard to the
 * editor, pitch model and MIDI keyboard state it inherits, so an event sent to the keyboard can be
 * observed in any of them. A note layer has to be added first, because its drum flag decides
 * whether the rows stand for drums or piano keys. Mouse heights are worked out from the row
 * layout: 88 rows of 9 pixels counted down from pitch 108, or 9 compact drum rows of 88 pixels,
 * both 792 pixels in all.
 */
#include "NoteEditorFixture.h"
#include "NoteEditor/NoteNaming.h"
#include "NoteEditor/PianoVertical.h"

#include "UiTestHelpers.h"

#include <gtest/gtest.h>

using uitest::savePng;

using namespace noteeditortest;

namespace
{
// Rows differ only in height, so callers choose y, while x stays at 20, half way across the 40
// pixel wide keyboard.
juce::MouseEvent mouseAt (juce::Component& c, float y, juce::ModifierKeys mods)
{
    const juce::Point<float> pos (20.0f, y);
    return uitest::mouseEventAt (c, pos, mods, pos);
}

const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

/** A keyboard beside the fixture's editor, as tall as the editor. */
struct KeyboardFixture : EditorFixture
{
    // The flag is handed on to the editor fixture. The keyboard takes the editor's height so that
    // a y coordinate means the same row in both.
    explicit KeyboardFixture (bool compactDrums = true) : EditorFixture (compactDrums)
    {
        keyboard.setBounds (0, 0, 40, height);
    }

    // Paints synchronously into a cleared image, so pixels can be read without a window or a
    // message loop. Passing true makes the component's own alpha play no part in the result.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, keyboard.getWidth(), keyboard.getHeight(), true);
        juce::Graphics g (image);
        keyboard.paintEntireComponent (g, true);
        return image;
    }

    /** Number of pixels in a band of rows that are clearly darker than the background. */
    static int darkPixels (const juce::Image& image, int top, int bottom)
    {
        // The band is clamped to the image and its bottom row is excluded. The rightmost
        // markerSize columns are left out so that the mouse marker cannot be counted as part of a
        // label.
        int n = 0;
        for (int y = juce::jmax (top, 0); y < juce::jmin (bottom, image.getHeight()); ++y)
            for (int x = 0; x < image.getWidth() - PianoVertical::markerSize; ++x)
                if (image.getPixelAt (x, y).getBrightness() < 0.45f) // darker than the row lines
                    ++n;
        return n;
    }

    // Being a member of the derived struct, it is built after the editor, model and keyboard state
    // it is given, and destroyed before them.
    PianoVertical keyboard { &editor, pitchModel, keyboardState };
};

} // namespace

// The octave is pitch / 12 - 1, so 61 gives 5 - 1 = 4 and 0 gives -1. The flat flag changes only
// the black keys: 108 is C8 even with flats. Pitches outside 0 to 127 give an empty name.
TEST (NoteNaming, NoteNamesCarryTheOctaveAndTheChosenSpelling)
{
    struct Case { int pitch; bool flat; const char* name; };
    const Case cases[] {
        { 60, false, "C4" }, { 61, false, "C#4" }, { 61, true, "Db4" }, { 21, false, "A0" },
        { 70, true, "Bb4" }, { 70, false, "A#4" }, { 0, false, "C-1" }, { 127, false, "G9" },
        { 108, true, "C8" }, { 128, false, "" }, { -1, true, "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (NoteNameOf (c.pitch, c.flat), c.name) << c.pitch << (c.flat ? " flat" : " sharp");
}

// Three namings are compared for each pitch. A pitch that represents a drum class is labelled with
// the class, as 42 is with "clsd HH", while others such as 37 fall back to the full General MIDI
// name. 34 and 82 lie just outside the named range of 35 to 81 and have neither name nor label.
TEST (NoteNaming, DrumNamesFollowGeneralMidiAndTheDrumClasses)
{
    struct Case { int pitch; const char* gm; const char* shortGm; const char* label; };
    const Case cases[] {
        { 34, nullptr, nullptr, "" },
        { 35, "Acoustic Bass Drum", "Ac kick", "Acoustic Bass Drum" },
        { 36, "Bass Drum 1", "Kick", "kick" },
        { 37, "Side Stick", "Stick", "Side Stick" },
        { 42, "Closed Hi Hat", "Cl HH", "clsd HH" },
        { 46, "Open Hi-Hat", "Op HH", "open HH" },
        { 48, "Hi-Mid Tom", "Hi-mid", "Hi-Mid Tom" },
        { 50, "High Tom", "Hi tom", "high tom" },
        { 51, "Ride Cymbal 1", "Ride", "ride" },
        { 64, "Low Conga", "Lo cng", "Low Conga" },
        { 81, "Open Triangle", "Op tri", "Open Triangle" },
        { 82, nullptr, nullptr, "" },
    };
    for (auto& c : cases)
    {
        const char* gm = GmDrumNameOf (c.pitch);
        const char* shortGm = GmDrumShortLabelOf (c.pitch);
        EXPECT_EQ (juce::String (gm), juce::String (c.gm)) << c.pitch;
        // A juce::String made from a null pointer is empty, so the string comparison alone could
        // not tell null from "". This check does.
        EXPECT_EQ (gm == nullptr, c.gm == nullptr) << c.pitch;
        EXPECT_EQ (juce::String (shortGm), juce::String (c.shortGm)) << c.pitch;
        EXPECT_EQ (DrumShortLabelOf (c.pitch), juce::String (c.label)) << c.pitch;
    }
}

// Matching is case sensitive and nothing is trimmed, so "bb" and "Bb " with a trailing space are
// both refused. Minor keys count by their own name: "Dm" is a flat key, "Am" is not.
TEST (NoteNaming, FlatKeysAreRecognisedExactly)
{
    for (auto* key : { "F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb", "Dm", "Gm", "Cm", "Fm", "Bbm", "Ebm", "Abm" })
        EXPECT_TRUE (IsFlatKeyName (key)) << key;
    for (auto* key : { "C", "G", "F#", "Am", "bb", "fm", "Bb ", "" })
        EXPECT_FALSE (IsFlatKeyName (key)) << key;
}

TEST (PianoVertical, CompactDrumRowsAreLabelledFromTopToBottom)
{
    KeyboardFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    ASSERT_TRUE (f.editor.IsCompactDrumView());

    const char* expected[] { "Crash", "Ride", "Op HH", "Cl HH", "High tom", "Mid tom", "Low tom", "Snare", "Kick" };
    // The loop relies on exactly nine rows, so a different count ends the test before any row is
    // turned into a pitch.
    ASSERT_EQ (f.editor.NumRows(), 9);
    for (int row = 0; row < 9; ++row)
        EXPECT_EQ (f.keyboard.DrumRowLabel (f.editor.RowToPitch (row)), juce::String (expected[row])) << row;
}

// With one row per pitch, the label is the short General MIDI one, so 50 reads "Hi tom" here and
// not "High tom" as in the compact view. Pitches without such a label use the note name: 96 / 12 -
// 1 = 7 gives C7. That fallback also follows the flat spelling, which turns 82 into Bb5 rather
// than A#5.
TEST (PianoVertical, FullDrumRowsFallBackToNoteNamesOutsideGeneralMidi)
{
    KeyboardFixture f (false);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    ASSERT_FALSE (f.editor.IsCompactDrumView());

    EXPECT_EQ (f.keyboard.DrumRowLabel (96), "C7");
    EXPECT_EQ (f.keyboard.DrumRowLabel (50), "Hi tom");
    EXPECT_EQ (f.keyboard.DrumRowLabel (35), "Ac kick");
    f.keyboard.SetFlatSpelling (true);
    EXPECT_EQ (f.keyboard.DrumRowLabel (82), "Bb5");
}

TEST (PianoVertical, HoveringACompactDrumRowShowsItsClassAndGeneralMidiNumber)
{
    KeyboardFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);

    // 8 * 88 + 40 = 744 lies inside the bottom row, which covers 704 to 791.
    f.keyboard.mouseMove (mouseAt (f.keyboard, 8 * 88 + 40, {}));
    EXPECT_EQ (f.editor.getHoveredRow(), 8);
    EXPECT_EQ (f.keyboard.getTooltip(), "kick (GM 36)");

    // The exit event carries the same position as the move, so it is the event itself, not a new
    // height, that clears the row and the tooltip.
    f.keyboard.mouseExit (mouseAt (f.keyboard, 8 * 88 + 40, {}));
    EXPECT_EQ (f.editor.getHoveredRow(), -1);
    EXPECT_EQ (f.keyboard.getTooltip(), "");
}

TEST (PianoVertical, HoveringAFullDrumRowShowsTheGeneralMidiNameAndAPitchedRowNothing)
{
    KeyboardFixture drums (false);
    drums.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    // Pitch 38 is 70 rows below 108, and the extra 4 pixels reach the middle of its 9 pixel row: y
    // = 634.
    drums.keyboard.mouseMove (mouseAt (drums.keyboard, (108 - 38) * 9 + 4, {}));
    EXPECT_EQ (drums.keyboard.getTooltip(), "Acoustic Snare");

    KeyboardFixture keys (false);
    keys.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    keys.keyboard.mouseMove (mouseAt (keys.keyboard, (108 - 60) * 9 + 4, {}));
    // On piano rows the editor is not told of a hovered row either, so it keeps -1, the value for
    // none.
    EXPECT_EQ (keys.editor.getHoveredRow(), -1);
    EXPECT_EQ (keys.keyboard.getTooltip(), "");
}

// At most one note sounds at a time. A new press first ends the note before it, even when the
// press itself hits no row, so no note is left hanging in the keyboard state.
TEST (PianoVertical, APressAuditionsTheRowsNoteUntilReleaseOrTheNextPress)
{
    KeyboardFixture f (false);
    f.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 } }));

    f.keyboard.mouseDown (mouseAt (f.keyboard, (108 - 60) * 9 + 4, leftButton));
    EXPECT_TRUE (f.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (f.keyboard.GetSoundingNote(), 60);

    f.keyboard.mouseDown (mouseAt (f.keyboard, (108 - 72) * 9 + 4, leftButton));
    EXPECT_FALSE (f.keyboardState.isNoteOn (1, 60));
    EXPECT_TRUE (f.keyboardState.isNoteOn (1, 72));

    // Below the lowest row: nothing sounds, the previous note still stops.
    f.keyboard.mouseDown (mouseAt (f.keyboard, 795.0f, leftButton));
    // The mask 0xffff covers all 16 MIDI channels, so the note may not linger on another channel
    // either.
    EXPECT_FALSE (f.keyboardState.isNoteOnForChannels (0xffff, 72));
    EXPECT_EQ (f.keyboard.GetSoundingNote(), PianoVertical::noSoundingNote);

    f.keyboard.mouseDown (mouseAt (f.keyboard, (108 - 60) * 9 + 4, leftButton));
    f.keyboard.mouseUp (mouseAt (f.keyboard, (108 - 60) * 9 + 4, {}));
    EXPECT_FALSE (f.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (f.keyboard.GetSoundingNote(), PianoVertical::noSoundingNote);
}

TEST (PianoVertical, DrumRowsSoundOnChannelTenAndCtrlClicksSoundNothing)
{
    KeyboardFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);

    // y = 7 * 88 + 10 = 626 falls in the snare row, whose pitch is 38. The Ctrl click comes before
    // the plain one, so no earlier note could account for the result.
    f.keyboard.mouseDown (mouseAt (f.keyboard, 7 * 88 + 10, leftButton.withFlags (juce::ModifierKeys::ctrlModifier)));
    EXPECT_EQ (f.keyboard.GetSoundingNote(), PianoVertical::noSoundingNote);

    f.keyboard.mouseDown (mouseAt (f.keyboard, 7 * 88 + 10, leftButton));
    EXPECT_TRUE (f.keyboardState.isNoteOn (10, 38));
    EXPECT_EQ (f.keyboard.GetSoundingChannel(), 10);
    f.keyboard.mouseUp (mouseAt (f.keyboard, 7 * 88 + 10, {}));
    EXPECT_FALSE (f.keyboardState.isNoteOn (10, 38));
}

// Both notes of pitch 60 are selected although they lie at different times, and the one at 62
// stays out. Shift replaces the audition, hence no sounding note.
TEST (PianoVertical, ShiftClickSelectsTheRowsNotesWithoutSounding)
{
    KeyboardFixture f (false);
    auto layer = f.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 60 }, { 2.0f, 3.0f, 62 } }));

    f.keyboard.mouseDown (mouseAt (f.keyboard, (108 - 60) * 9 + 4,
                                   leftButton.withFlags (juce::ModifierKeys::shiftModifier)));
    EXPECT_EQ (f.keyboard.GetSoundingNote(), PianoVertical::noSoundingNote);
    ASSERT_EQ (layer->getSelection().size(), 2u);
    for (auto* n : layer->getSelection())
        EXPECT_EQ (n->note, 60);
}

TEST (PianoVertical, ClickTellsTheEditorsListenersWhichTrackWasClicked)
{
    // The editor is given a plain pointer to this recorder, so it is declared before the fixture
    // to outlive the editor, and it is removed again before the recorded keys are compared.
    struct Recorder : NoteEditor::Listener
    {
        void noteEditorClicked (const juce::String& key) override { clicked.add (key); }
        juce::StringArray clicked;
    } recorder;

    KeyboardFixture f (false);
    f.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    f.editor.addListener (&recorder);
    f.keyboard.mouseDown (mouseAt (f.keyboard, 100, leftButton));
    f.editor.removeListener (&recorder);
    EXPECT_EQ (recorder.clicked, juce::StringArray ("Track"));
}

TEST (PianoVerticalDrawing, PianoRowsShowNamesBetweenRowLinesFollowingTheEditorsRows)
{
    KeyboardFixture f (false);
    f.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    // The rectangle is in units of 9 per row: 297 / 9 = 33 rows are skipped below pitch 108, and
    // 270 / 9 = 30 rows fill the 792 pixels.
    f.editor.SetViewRect ({ 0, 297, 100, 270 }); // rows 75 .. 46, 26.4 pixels each
    f.keyboard.SetMarkerY (400);
    const auto image = f.render();
    savePng (image, "/tmp/corvel-keyboard-piano.png");

    const float r = f.editor.RowHeight();
    ASSERT_NEAR (r, 26.4f, 0.01f);
    for (int pitch : { 60, 61, 70 })
    {
        // Row tops can fall between pixels, and the line is expected on the rounded down one.
        // Pitch 61 starts at (423 - 297) * 26.4 / 9 = 369.6, so its line is at 369.
        const int top = (int) std::floor (f.editor.UnitToY (9.0 * (108 - pitch)));
        EXPECT_EQ (image.getPixelAt (5, top).getARGB(), PianoVertical::pianoRowLineColour) << pitch;
        EXPECT_EQ (image.getPixelAt (2, top + 3).getARGB(), 0xffffffffu) << pitch;
        // The band runs from 2 to 24 pixels below the row top, which keeps the lines of this row
        // and the next out of the count.
        EXPECT_GT (KeyboardFixture::darkPixels (image, top + 2, top + (int) r - 1), 10) << "name of " << pitch;
    }
    // The marker points at the mouse height from the right edge.
    EXPECT_EQ (image.getPixelAt (f.keyboard.getWidth() - 3, 400).getARGB(), PianoVertical::textColour);
    EXPECT_NE (image.getPixelAt (f.keyboard.getWidth() - 2, 403).getARGB(), PianoVertical::textColour);
}

TEST (PianoVerticalDrawing, RowsLowerThanSevenPixelsGetOnlyTheirLines)
{
    KeyboardFixture f (false);
    f.addNoteLayer ("keys.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    f.editor.setSize (EditorFixture::width, 396); // 4.5 pixels per row
    // Both components are resized, since the keyboard does not take its height from the editor by
    // itself here, and rows would no longer line up.
    f.keyboard.setSize (40, 396);
    f.keyboard.SetMarkerY (-100);
    const auto image = f.render();

    int lines = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto c = image.getPixelAt (5, y).getARGB();
        // Only two exact colours are allowed, so with rows of 4.5 pixels a line must still fill
        // whole pixels and may not be blended across two.
        EXPECT_TRUE (c == 0xffffffffu || c == PianoVertical::pianoRowLineColour) << y;
        lines += c == PianoVertical::pianoRowLineColour ? 1 : 0;
    }
    EXPECT_GT (lines, 80);
    EXPECT_EQ (KeyboardFixture::darkPixels (image, 0, image.getHeight()), 0);
}

TEST (PianoVerticalDrawing, CompactDrumRowsShowLabelsAndTheHoveredRow)
{
    KeyboardFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    // The row is set on the editor, not by a mouse event on the keyboard, which shows that the
    // keyboard paints whatever row the editor holds as hovered.
    f.editor.setHoveredRow (8);
    const auto image = f.render();
    savePng (image, "/tmp/corvel-keyboard-drums.png");

    for (int row = 0; row < 9; ++row)
    {
        EXPECT_EQ (image.getPixelAt (20, row * 88).getARGB(), PianoVertical::drumRowLineColour) << row;
        EXPECT_GT (KeyboardFixture::darkPixels (image, row * 88 + 2, row * 88 + 86), 10) << "label of row " << row;
    }
    const auto hovered = image.getPixelAt (35, 8 * 88 + 5);
    const auto plain = image.getPixelAt (35, 7 * 88 + 5);
    EXPECT_EQ (plain.getARGB(), 0xffffffffu);
    EXPECT_NE (hovered.getARGB(), 0xffffffffu);
    // The highlight is the accent colour at alpha 38 of 255, about 15 percent, over white. An
    // accent channel of 0 would come out as 217. The tolerance of 2 allows for rounding in the
    // blend.
    const auto expected = juce::Colours::white.overlaidWith (
        f.lookAndFeel->findColour (CorvelLookAndFeel::accentColourId).withAlpha ((juce::uint8) 38));
    EXPECT_NEAR (hovered.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (hovered.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (hovered.getBlue(), expected.getBlue(), 2);
}
