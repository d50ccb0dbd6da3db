#include "NoteEditorFixture.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
/** A track with two clips: pitched notes in 0..5 s (active) and drum hits in 5..10 s, rows 45 to 75
    shown (26.4 pixels per row), 100 pixels per second. */
struct SmallSong : EditorFixture
{
    SmallSong() : EditorFixture (false)
    {
        pitched = addNoteLayer ("keys.wav", makeList ({ { 0.5f, 1.5f, 60 }, { 2.0f, 3.0f, 64 }, { 1.0f, 2.0f, 67 } }));
        drums = addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.05f, 50 }, { 2.0f, 2.05f, 47 } }), true, 5.0, 10.0);
        pitched->selectNote (pitched->getNotes()->notes[2].get(), false); // the note at 2 s, pitch 64
        editor.SetViewRect ({ 0, 297, 100, 270 });
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        return image;
    }

    static float rowTopY (int pitch) { return (float) ((9 * (108 - pitch) - 297) * 792.0 / 270.0); }

    std::shared_ptr<CorvelNoteLayer> pitched, drums;
};

void expectPixel (const juce::Image& image, int x, int y, juce::Colour expected, const char* what)
{
    const auto got = image.getPixelAt (x, y);
    EXPECT_EQ (got.getARGB(), expected.getARGB())
        << what << " at (" << x << ", " << y << "): got " << got.toDisplayString (true) << ", expected "
        << expected.toDisplayString (true);
}
} // namespace

TEST (NoteEditorDrawing, NotesAppearAsBarsAndTrianglesOverThePitchRows)
{
    SmallSong song;
    const auto image = song.render();
    juce::File ("/tmp/corvel-noteeditor-small-song.png").deleteFile();
    {
        juce::FileOutputStream out (juce::File ("/tmp/corvel-noteeditor-small-song.png"));
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    const int mid60 = juce::roundToInt (SmallSong::rowTopY (60) + 13.2f);
    const int mid64 = juce::roundToInt (SmallSong::rowTopY (64) + 13.2f);
    const int mid50 = juce::roundToInt (SmallSong::rowTopY (50) + 13.2f);
    const int mid61 = juce::roundToInt (SmallSong::rowTopY (61) + 13.2f);
    const int mid62 = juce::roundToInt (SmallSong::rowTopY (62) + 13.2f);

    ASSERT_NE (song.pitched->getSelectedColour(), song.pitched->getColour());
    expectPixel (image, 60, mid60, juce::Colour (song.pitched->getColour()), "unselected bar (0.5..1.5 s, C4)");
    expectPixel (image, 215, mid64, juce::Colour (song.pitched->getSelectedColour()), "selected bar (2..3 s, E4)");
    expectPixel (image, 602, mid50, juce::Colour (NoteLayer::dimmedNoteColour), "drum hit of the inactive clip");
    expectPixel (image, 620, mid50, juce::Colour (NoteEditor::whiteKeyRowColour), "right of the triangle's tip");
    expectPixel (image, 800, mid61, juce::Colour (NoteEditor::blackKeyRowColour), "empty black-key row");
    expectPixel (image, 800, mid62, juce::Colour (NoteEditor::whiteKeyRowColour), "empty white-key row");
    const auto edge = image.getPixelAt (100, juce::roundToInt (SmallSong::rowTopY (60)));
    EXPECT_LT (edge.getBrightness(), juce::Colour (song.pitched->getColour()).getBrightness() * 0.6f)
        << "the bar's black outline darkens its top edge";
}

TEST (NoteEditorDrawing, TheActiveDrumClipDrawsItsHitsInTheTrackColour)
{
    SmallSong song;
    song.editor.SetActiveLayer (song.drums);
    song.editor.SetViewRect ({ 0, 297, 100, 270 });
    const auto image = song.render();
    const int mid50 = juce::roundToInt (SmallSong::rowTopY (50) + 13.2f);
    expectPixel (image, 603, mid50, juce::Colour (song.drums->getColour()), "drum hit of the active clip");
    expectPixel (image, 60, juce::roundToInt (SmallSong::rowTopY (60) + 13.2f), juce::Colour (NoteLayer::dimmedNoteColour),
                 "bar of the inactive clip");
}

TEST (NoteEditorDrawing, OutlineNotesAreDrawnInTheMarkColour)
{
    SmallSong song;
    song.pitched->filled = false;
    const auto image = song.render();
    const int top60 = juce::roundToInt (SmallSong::rowTopY (60));
    expectPixel (image, 100, top60, juce::Colour (song.pitched->getMarkColour()), "outline of C4");
    expectPixel (image, 60, top60 + 13, juce::Colour (NoteEditor::whiteKeyRowColour), "inside the outline");
}

TEST (NoteEditorDrawing, VelocityEditingColoursNotesFromBlueToRed)
{
    SmallSong song;
    song.pitched->getNotes()->notes[0]->velocity = 1.0f;
    song.editor.velocityEditing = true;
    const auto image = song.render();
    expectPixel (image, 60, juce::roundToInt (SmallSong::rowTopY (60)) + 5, juce::Colour (0xFFFF0000), "full velocity");
}

TEST (NoteEditorDrawing, TheCompactDrumViewStripesNineRowsAndSkipsOtherPitches)
{
    EditorFixture f (true);
    auto drums = f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.05f, 36 }, { 2.0f, 2.05f, 37 } }), true);
    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        f.editor.paintEntireComponent (g, true);
    }
    expectPixel (image, 800, 44, juce::Colour (NoteEditor::whiteKeyRowColour), "first row");
    expectPixel (image, 800, 88 + 44, juce::Colour (NoteEditor::blackKeyRowColour), "second row");
    expectPixel (image, 105, 748, juce::Colour (drums->getColour()), "kick in the bottom row");
    for (int y = 0; y < EditorFixture::height; y += 4)
        ASSERT_NE (image.getPixelAt (203, y).getARGB(), drums->getColour()) << "pitch 37 has no compact row";
}
