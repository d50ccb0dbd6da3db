/*
 * Draws a NoteEditor into memory images and checks the pixels: bars, drum triangles, image layers,
 * pitch bend curves and the overlays of a gesture in progress. A test sets up a song through
 * EditorFixture or SmallSong, changes a state or sends mouse events, renders, and compares colours
 * at points worked out from time and pitch. These points hold only for the fixture's 1000 x 792
 * pixels and the view rectangle in use, so a change to either moves them. Whole pictures are
 * compared too: with a stored reference, with another way of drawing, or with an earlier render.
 */
#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"
#include "UI/UiRenderSupport.h"
#include "Analysis/SpectrogramBase.h"
#include "Analysis/SpectrogramGaborator.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
/** A track with two clips: pitched notes in 0..5 s (active) and drum hits in 5..10 s, rows 45 to 75
    shown (26.4 pixels per row), 100 pixels per second. */
struct SmallSong : EditorFixture
{
    // False turns the compact drum rows off, so drum hits lie on the same pitch rows as the bars
    // and rowTopY() serves both clips.
    SmallSong() : EditorFixture (false)
    {
        // Added before the drums, and the fixture's editor activates the first layer it gets, so
        // tests start with the keys active and the drums inactive.
        pitched = addNoteLayer ("keys.wav", makeList ({ { 0.5f, 1.5f, 60 }, { 2.0f, 3.0f, 64 }, { 1.0f, 2.0f, 67 } }));
        // The clip starts at 5 s and its source at 0, so the hit at 1.0 s shows at 6.0 s, x 600,
        // and the one at 2.0 s at x 700.
        drums = addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.05f, 50 }, { 2.0f, 2.05f, 47 } }), true, 5.0, 10.0);
        // The list is in order of start time, not in the order given above: 0.5, 1.0, 2.0 s. Index
        // 2 is therefore the triple written second.
        pitched->selectNote (pitched->getNotes()->notes[2].get(), false); // the note at 2 s, pitch 64
        // Vertical units are 9 to a row, counted down from pitch 108. Starting at 297 skips 33
        // rows, which puts pitch 75 at the top, and 270 units show 30 rows over 792 pixels.
        editor.SetViewRect ({ 0, 297, 100, 270 });
    }

    // Paints the editor and its children straight into a new, cleared image.
    // paintEntireComponent() does not go through a cached component image, so this gives a full
    // fresh picture even while a RepaintRecorder is installed.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        return image;
    }

    // Top edge of a row in pixels, for the view set in the constructor: units from the top of the
    // axis, less the 297 scrolled away, times 792 / 270. Pitch 75 gives 0, and pitch 60 gives (432
    // - 297) * 2.933 = 396.
    static float rowTopY (int pitch) { return (float) ((9 * (108 - pitch) - 297) * 792.0 / 270.0); }

    std::shared_ptr<CorvelNoteLayer> pitched, drums;
};

/** Stands in for the window: remembers the areas the editor asked to have repainted since the last look. */
struct RepaintRecorder final : juce::CachedComponentImage
{
    // Can stay empty, because the tests draw with paintEntireComponent(), which does not call it.
    void paint (juce::Graphics&) override {}
    // A repaint of the whole component comes without an area, so the full editor size is recorded.
    // Returning true lets JUCE carry on with the repaint as usual.
    bool invalidateAll() override { dirty.add ({ 0, 0, EditorFixture::width, EditorFixture::height }); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { dirty.add (area); return true; }
    void releaseResources() override {}

    // In the editor's own coordinates, which are also the pixels of a rendered image. It grows
    // until a test clears it.
    juce::RectangleList<int> dirty;
};

/** What a window shows: the old picture, with the repainted areas drawn anew. */
juce::Image onScreen (const juce::Image& old, const juce::Image& fresh, const juce::RectangleList<int>& repainted)
{
    // juce::Image is a handle to shared pixels: without a real copy, the writes below would change
    // the caller's old picture as well.
    auto shown = old.createCopy();
    // Areas may reach past the picture: JUCE ignores setPixelAt() outside the image.
    for (auto& area : repainted)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                shown.setPixelAt (x, y, fresh.getPixelAt (x, y));
    return shown;
}

// Counts exact differences, alpha included, with no tolerance. Both pictures must have the same
// size, as only the bounds of the first are walked.
int pixelsThatDiffer (const juce::Image& a, const juce::Image& b)
{
    int off = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            off += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return off;
}

// Compares all four channels exactly, so the point must lie well inside a flat area, away from
// smoothed edges. A mismatch does not stop the test, so the remaining points are still reported.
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
    // A picture to look at; the checks below use the image in memory. A FileOutputStream appends
    // to an existing file, so without the deletion a second run would write its PNG behind the old
    // one.
    juce::File ("/tmp/corvel-noteeditor-small-song.png").deleteFile();
    {
        juce::FileOutputStream out (juce::File ("/tmp/corvel-noteeditor-small-song.png"));
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Half of a 26.4 pixel row is 13.2, which gives the middle of the row: pitch 60 has its top at
    // 396 and its middle at 409.
    const int mid60 = juce::roundToInt (SmallSong::rowTopY (60) + 13.2f);
    const int mid64 = juce::roundToInt (SmallSong::rowTopY (64) + 13.2f);
    const int mid50 = juce::roundToInt (SmallSong::rowTopY (50) + 13.2f);
    const int mid61 = juce::roundToInt (SmallSong::rowTopY (61) + 13.2f);
    const int mid62 = juce::roundToInt (SmallSong::rowTopY (62) + 13.2f);

    // If both colours were equal, the two bar checks below could not tell a selected note from an
    // unselected one.
    ASSERT_NE (song.pitched->getSelectedColour(), song.pitched->getColour());
    expectPixel (image, 60, mid60, juce::Colour (song.pitched->getColour()), "unselected bar (0.5..1.5 s, C4)");
    expectPixel (image, 215, mid64, juce::Colour (song.pitched->getSelectedColour()), "selected bar (2..3 s, E4)");
    // The hit lies 1 s into a clip that starts at 5 s, so its triangle begins at x 600. Two pixels
    // in is inside it, while x 620 below is already past its tip.
    expectPixel (image, 602, mid50, juce::Colour (song.drums->getInactiveColour()), "drum hit of the inactive clip");
    expectPixel (image, 620, mid50, juce::Colour (NoteEditor::whiteKeyRowColour), "right of the triangle's tip");
    expectPixel (image, 800, mid61, juce::Colour (NoteEditor::blackKeyRowColour), "empty black-key row");
    expectPixel (image, 800, mid62, juce::Colour (NoteEditor::whiteKeyRowColour), "empty white-key row");
    // The outline may blend with the fill at the row's edge, so only an upper limit for the
    // brightness is checked and no exact colour.
    const auto edge = image.getPixelAt (100, juce::roundToInt (SmallSong::rowTopY (60)));
    EXPECT_LT (edge.getBrightness(), juce::Colour (song.pitched->getColour()).getBrightness() * 0.6f)
        << "the bar's black outline darkens its top edge";
}

TEST (NoteEditorDrawing, TheActiveDrumClipDrawsItsHitsInTheTrackColour)
{
    SmallSong song;
    song.editor.SetActiveLayer (song.drums);
    // Set again after the change of layer, because rowTopY() is right for this view only.
    song.editor.SetViewRect ({ 0, 297, 100, 270 });
    const auto image = song.render();
    const int mid50 = juce::roundToInt (SmallSong::rowTopY (50) + 13.2f);
    expectPixel (image, 603, mid50, juce::Colour (song.drums->getColour()), "drum hit of the active clip");
    expectPixel (image, 60, juce::roundToInt (SmallSong::rowTopY (60) + 13.2f),
                 juce::Colour (song.pitched->getInactiveColour()), "bar of the inactive clip");
}

TEST (NoteEditorDrawing, OutlineNotesAreDrawnInTheMarkColour)
{
    SmallSong song;
    song.pitched->setFilled (false);
    const auto image = song.render();
    // The row's top edge, y 396, where the outline runs. The second check, 13 pixels lower, is in
    // the middle of the row and must show the row through the unfilled bar.
    const int top60 = juce::roundToInt (SmallSong::rowTopY (60));
    expectPixel (image, 100, top60, juce::Colour (song.pitched->getMarkColour()), "outline of C4");
    expectPixel (image, 60, top60 + 13, juce::Colour (NoteEditor::whiteKeyRowColour), "inside the outline");
}

TEST (NoteEditorDrawing, VelocityEditingColoursNotesFromBlueToRed)
{
    SmallSong song;
    // Index 0 is the C4 bar at 0.5 s, which is not selected. Velocity 1 is the top of the range
    // and must give pure red.
    song.pitched->getNotes()->notes[0]->velocity = 1.0f;
    setVelocityEditing (song.editor, true);
    const auto image = song.render();
    expectPixel (image, 60, juce::roundToInt (SmallSong::rowTopY (60)) + 5, juce::Colour (0xFFFF0000), "full velocity");
}

TEST (NoteEditorDrawing, TheCompactDrumViewStripesNineRowsAndSkipsOtherPitches)
{
    // Nine compact rows share the 792 pixels, 88 each, so row centres are at 44, 132 and so on
    // down to 748.
    EditorFixture f (true);
    auto drums = f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.05f, 36 }, { 2.0f, 2.05f, 37 } }), true);
    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        f.editor.paintEntireComponent (g, true);
    }
    expectPixel (image, 800, 44, juce::Colour (NoteEditor::whiteKeyRowColour), "first row");
    expectPixel (image, 800, 88 + 44, juce::Colour (NoteEditor::blackKeyRowColour), "second row");
    // The kick, pitch 36, starts at 1.0 s, x 100; five pixels further right is inside its
    // triangle.
    expectPixel (image, 105, 748, juce::Colour (drums->getColour()), "kick in the bottom row");
    // Walks down the column 3 pixels right of the 2.0 s hit, through all nine rows, so a triangle
    // drawn in a wrong row is found too. The step of 4 is small against the 22 pixel depth of a
    // triangle.
    for (int y = 0; y < EditorFixture::height; y += 4)
        ASSERT_NE (image.getPixelAt (203, y).getARGB(), drums->getColour()) << "pitch 37 has no compact row";
}

namespace
{
/** An image layer of one semitone per row over the whole axis, 0.1 s per column, in one colour. */
class FlatSpectrogram final : public SpectrogramBase
{
public:
    // The name has the form the fixture gives its note layers, track, clip and kind, and so
    // belongs to the same clip as SmallSong's keys.
    explicit FlatSpectrogram (juce::Colour fill) : SpectrogramBase ("Track|keys.wav:spec", 0xFFFFFFFF)
    {
        // 100 columns of 0.1 s cover 10 s, and 88 rows match getNumRows(). The sizes and the
        // getters below must change together. The image is made uncleared because the next line
        // fills every pixel.
        image = std::make_shared<juce::Image> (juce::Image::ARGB, 100, 88, false);
        image->clear (image->getBounds(), fill);
    }

    int getNumRows() const override { return 88; }
    int getBandsPerSemitone() const override { return 1; }
    // Rounds down to the column that holds the time: 0.25 s gives column 2. Negative times give
    // column 0.
    int timeToColumn (double seconds) const override { return juce::jmax (0, (int) (seconds * 10.0)); }
    double getColumnDuration() const override { return 0.1; }
};

/** Per channel within 16 counts, and at most 1% of the pixels off (text rendering may differ a little). */
void expectMatchesReference (const juce::Image& image, const char* name)
{
    const auto file = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/NoteEditor/References").getChildFile (name);
    // In this mode the render becomes the new reference and nothing is compared, so such a run
    // passes whatever the picture shows. Look at the written file before keeping it.
    if (juce::SystemStats::getEnvironmentVariable ("CORVEL_UPDATE_REFERENCES", {}) == "1")
    {
        file.getParentDirectory().createDirectory();
        // The stream would append to an old reference, and the loader would then still read the
        // old picture at the front.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        return;
    }

    const auto reference = juce::ImageFileFormat::loadFrom (file);
    // A failed ASSERT returns from this helper only, and the calling test goes on. It has to come
    // before the comparison, as a missing or unreadable file gives an image without pixels.
    ASSERT_TRUE (reference.isValid()) << "missing " << file.getFullPathName()
                                      << " (run with CORVEL_UPDATE_REFERENCES=1 to make it)";
    ASSERT_EQ (reference.getBounds(), image.getBounds());

    int off = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            // Alpha is not compared. A difference of exactly 16 in a channel still counts as
            // equal.
            if (std::abs (a.getRed() - b.getRed()) > 16 || std::abs (a.getGreen() - b.getGreen()) > 16
                || std::abs (a.getBlue() - b.getBlue()) > 16)
            {
                // The increment comes after the test, so only the first differing pixel, in
                // reading order, is kept for the message.
                if (off++ == 0)
                    firstX = x, firstY = y;
            }
        }
    // For the 1000 x 792 editor the limit is 7920 pixels. A small bar could vanish within it,
    // which is why the tests that sample single points are needed as well.
    EXPECT_LE (off, image.getWidth() * image.getHeight() / 100)
        << name << ": " << off << " pixels differ, the first at (" << firstX << ", " << firstY << ")";
}
} // namespace

TEST (NoteEditorDrawing, ImageLayersAreStretchedOverTheirClipUnderTheNotes)
{
    SmallSong song;
    auto spectrogram = std::make_shared<FlatSpectrogram> (juce::Colour (0xFF602040));
    // The layer covers x 0 to 500, so the check at x 300 falls inside and the one at x 700
    // outside.
    spectrogram->setTimelineRange (0.0, 5.0);
    spectrogram->setSourceRange (0.0, 5.0);
    song.editor.AddLayer (spectrogram);
    song.editor.ShowLayer (spectrogram->getName());
    const auto image = song.render();

    // 3.0 s at y 200 is the row of pitch 68, where no note lies, so the opaque fill must show
    // unchanged.
    expectPixel (image, 300, 200, juce::Colour (0xFF602040), "spectrogram inside its clip");
    const auto after = image.getPixelAt (700, 200).getARGB();
    EXPECT_TRUE (after == NoteEditor::whiteKeyRowColour || after == NoteEditor::blackKeyRowColour)
        << "rows after the clip";
    expectPixel (image, 60, juce::roundToInt (SmallSong::rowTopY (60) + 13.2f), juce::Colour (song.pitched->getColour()),
                 "a bar over the image");
}

namespace
{
/** A spectrogram as layers kept it before their picture held one byte a cell: every cell the layer colour, premultiplied
    by its opacity. */
class ColouredPictureLayer final : public SpectrogramGaborator
{
public:
    // Starts as a copy of the analysed layer, with its name, colour and analysis, and then swaps
    // in a picture of its own. The source keeps its one-byte picture, since the test draws both.
    explicit ColouredPictureLayer (const SpectrogramGaborator& made) : SpectrogramGaborator (made)
    {
        const auto& opacity = *made.getImage();
        auto coloured = std::make_shared<juce::Image> (juce::Image::ARGB, opacity.getWidth(), opacity.getHeight(), false);
        const juce::Colour base (getColour());
        for (int y = 0; y < opacity.getHeight(); ++y)
            for (int x = 0; x < opacity.getWidth(); ++x)
                coloured->setPixelAt (x, y, base.withAlpha (opacity.getPixelAt (x, y).getAlpha()));
        image = std::move (coloured);
    }
};
} // namespace

TEST (NoteEditorDrawing, AOneBytePictureDrawnInItsLayerColourLooksAsTheColouredPictureDid)
{
    // Two seconds of C4, E4 and G4 coming in one after another over a sweep: opacities of every step, sharp edges.
    std::vector<float> signal (96000);
    // 96000 samples at 48000 per second make 2 s. The sum can reach 1.1, which floats hold without
    // clipping.
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        // The rising factor multiplies the time inside the phase, so the pitch climbs faster than
        // the factor itself: from 110 Hz at the start to about 2710 Hz at 2 s, not 880.
        double v = 0.2 * std::sin (6.283185307179586 * 110.0 * std::pow (2.0, t * 1.5) * t);
        // The phase of each note counts from 0 s and not from its entry, so it generally comes in
        // away from zero, with a jump. That makes the sharp edges.
        for (const auto& [hz, from] : { std::pair { 261.63, 0.2 }, std::pair { 329.63, 0.7 }, std::pair { 392.0, 1.2 } })
            v += t >= from ? 0.3 * std::sin (6.283185307179586 * hz * t) : 0.0;
        signal[i] = (float) v;
    }
    // The colour's own opacity never counted: every cell was the colour at the cell's opacity.
    const juce::Colour colour (0x8040c0f0);
    auto made = std::make_shared<SpectrogramGaborator> ("Track|keys.wav:spec", colour.getARGB());
    ASSERT_TRUE (made->analyse (signal.data(), (int) signal.size(), 48000.0, 108, 512, 440.0, 0.0f, colour.getARGB()));
    // Without this the test could pass by comparing two coloured pictures with each other.
    ASSERT_EQ (made->getImage()->getFormat(), juce::Image::SingleChannel);
    auto coloured = std::make_shared<ColouredPictureLayer> (*made);

    std::vector<juce::Image> shown;
    // The cast gives both list entries one type, which a braced list in a range-for needs.
    for (const std::shared_ptr<SpectrogramGaborator>& layer : { made, std::static_pointer_cast<SpectrogramGaborator> (coloured) })
    {
        // A new song for each layer: the second is a copy with the same name, and the two renders
        // must differ in nothing but the picture.
        SmallSong song;
        layer->setTimelineRange (0.0, 2.0);
        layer->setSourceRange (0.0, 2.0);
        song.editor.AddLayer (layer);
        song.editor.ShowLayer (layer->getName());
        shown.push_back (song.render());
    }

    int differ = 0, worst = 0, drawn = 0;
    // The song without a spectrogram, used to count the pixels the coloured picture really
    // changes. Two layers that drew nothing would otherwise agree perfectly.
    const auto background = SmallSong().render();
    for (int y = 0; y < shown[0].getHeight(); ++y)
        for (int x = 0; x < shown[0].getWidth(); ++x)
        {
            const auto a = shown[0].getPixelAt (x, y), b = shown[1].getPixelAt (x, y);
            // The largest difference among the three colour channels of this pixel.
            const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()) });
            differ += d > 0 ? 1 : 0;
            worst = std::max (worst, d);
            drawn += b != background.getPixelAt (x, y) ? 1 : 0;
        }
    // Bilinear filtering rounds the premultiplied colour and the opacity apart: at most two steps in a channel.
    EXPECT_GT (drawn, 20000) << "the picture shows";
    EXPECT_LE (worst, 2) << differ << " of " << drawn << " pixels differ";
}

TEST (NoteEditorDrawing, TheLassoIsATintedFrame)
{
    SmallSong song;
    // A lasso dragged over empty space from (600, 100) to (800, 200), still held.
    const juce::Point<float> from (600.0f, 100.0f), to (800.0f, 200.0f);
    // The events go to the layer directly. The last argument is the point of the press and stays
    // the same while the pointer moves.
    song.pitched->mouseDown (uitest::mouseEventAt (song.editor, from, juce::ModifierKeys::leftButtonModifier, from));
    song.pitched->mouseDrag (uitest::mouseEventAt (song.editor, to, juce::ModifierKeys::leftButtonModifier, from));
    ASSERT_TRUE (song.pitched->isLassoShown());
    // The rectangle runs from the press to the pointer: 200 wide and 100 high.
    ASSERT_EQ (song.pitched->getLassoRect(), juce::Rectangle<int> (600, 100, 200, 100));
    const auto image = song.render();
    const auto background = juce::Colour (NoteEditor::whiteKeyRowColour);
    const auto inside = image.getPixelAt (700, juce::roundToInt (SmallSong::rowTopY (100) + 13.2f));
    EXPECT_NE (inside.getARGB(), background.getARGB());
    EXPECT_NE (inside.getARGB(), NoteEditor::blackKeyRowColour);
    // Halfway along the lasso's top edge.
    const auto edge = image.getPixelAt (700, 100);
    EXPECT_GT (edge.getBrightness(), 0.6f) << "a light outline";
}

// The tests above look at chosen points. This one covers the whole picture, within the tolerance
// of expectMatchesReference().
TEST (NoteEditorDrawing, TheSmallSongMatchesItsReferencePicture)
{
    SmallSong song;
    expectMatchesReference (song.render(), "small-song.png");
}

TEST (NoteEditorDrawing, PitchBendCurvesFollowThePointsWhenShown)
{
    SmallSong song;
    auto& note = *song.pitched->getNotes()->notes[0]; // 0.5..1.5 s, C4: x 50..150
    // Ten frames over the 100 pixels of the bar make 10 pixels a frame, so frame 2 is at x 70.
    note.startFrame = 0;
    note.endFrame = 10;
    // One point per frame: a step one value down at frame 2 (x 70); the path then closes at the baseline
    // at the end frame (x 150).
    note.extraBytes = { 0, 0, (uint8_t) -1, (uint8_t) -1, (uint8_t) -1, (uint8_t) -1, (uint8_t) -1, (uint8_t) -1,
                        (uint8_t) -1, (uint8_t) -1 };
    // The baseline is 4 units below the top of the 9-unit row, and one bend value moves the curve
    // 3 units, a third of a row or 8.8 pixels. Rounded, the two heights are 408 and 417.
    const int baselineY = juce::roundToInt ((9 * (108 - 60) + 4 - 297) * 792.0 / 270.0);      // 407.7
    const int bentY = juce::roundToInt ((9 * (108 - 60) + 4 + 3 - 297) * 792.0 / 270.0);      // one step down

    const auto hidden = song.render();
    EXPECT_EQ (hidden.getPixelAt (60, baselineY).getARGB(), song.pitched->getColour()) << "curves off by default";

    // Parameter 7 shows the curves. Only this differs between the two renders, so the colour
    // change at the baseline comes from it.
    ASSERT_TRUE (song.pitched->setParameter (7, 1.0f, {}));
    const auto shown = song.render();
    // Rows of 26.4 px draw 5 px wide curves: dark grey over a bright enough layer colour.
    expectPixel (shown, 60, baselineY, juce::Colour (NoteLayer::pitchBendDarkColour), "curve at the baseline");
    expectPixel (shown, 70, (baselineY + bentY) / 2, juce::Colour (NoteLayer::pitchBendDarkColour), "the step");
    expectPixel (shown, 75, bentY, juce::Colour (NoteLayer::pitchBendDarkColour), "after the step");
    // At y 406, a 5 pixel wide curve still running along the baseline at 408 would cover this
    // point. The bar colour there proves that the curve has moved down.
    expectPixel (shown, 80, baselineY - 2, juce::Colour (song.pitched->getColour()), "the baseline is left");
    // The closing line goes straight from x 70 to x 150. At x 125 it has covered 55 of 80 pixels:
    // 417 - 9 * 55 / 80 = 410.8, so y 411.
    const int closingY = juce::roundToInt (bentY + (baselineY - bentY) * (125.0 - 70.0) / 80.0);
    expectPixel (shown, 125, closingY, juce::Colour (NoteLayer::pitchBendDarkColour), "closing towards the end");
}

TEST (NoteEditorDrawing, AHoveredDrumRowIsTintedWithTheAccent)
{
    EditorFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.05f, 36 } }), true);
    // Rows count from 0 at the top, so row 1 covers y 88 to 176.
    f.editor.setHoveredRow (1);
    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        f.editor.paintEntireComponent (g, true);
    }
    // An alpha of 18 of 255 tints by about 7%. The checks allow one count in each channel for
    // rounding in the blend.
    const auto expected = juce::Colour (NoteEditor::blackKeyRowColour)
                              .overlaidWith (juce::Colour (0xFFCEAF5A).withAlpha ((juce::uint8) 18));
    const auto got = image.getPixelAt (800, 88 + 44);
    EXPECT_NEAR (got.getRed(), expected.getRed(), 1);
    EXPECT_NEAR (got.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR (got.getBlue(), expected.getBlue(), 1);
    // The row below must keep its exact colour, so the tint may not spill over.
    EXPECT_EQ (image.getPixelAt (800, 2 * 88 + 44).getARGB(), NoteEditor::whiteKeyRowColour);
}

TEST (NoteEditorDrawing, TheZoomRectangleShadesEverythingAroundIt)
{
    EditorFixture f;
    // The zoom gesture (Ctrl+Alt drag) from (200, 100) to (500, 300), still held.
    using Mods = juce::ModifierKeys;
    const Mods zoomDrag (Mods::leftButtonModifier | Mods::ctrlModifier | Mods::altModifier);
    const juce::Point<float> from (200.0f, 100.0f);
    f.editor.mouseDown (uitest::mouseEventAt (f.editor, from, zoomDrag, from));
    // No mouseUp follows, so the rectangle is still up when the editor is painted. It must reach
    // to the last point, not the first.
    for (const auto to : { juce::Point<float> (350.0f, 200.0f), juce::Point<float> (500.0f, 300.0f) })
        f.editor.mouseDrag (uitest::mouseEventAt (f.editor, to, zoomDrag, from));
    ASSERT_TRUE (f.editor.isZoomRectShown());
    ASSERT_EQ (f.editor.getZoomRect(), juce::Rectangle<int> (200, 100, 300, 200));
    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        f.editor.paintEntireComponent (g, true);
    }
    // Measured against the darker of the two row colours, so an unshaded row of either kind fails
    // the check.
    const float darkestRow = juce::Colour (NoteEditor::blackKeyRowColour).getBrightness();
    for (auto p : { juce::Point<int> (100, 4), juce::Point<int> (600, 4), juce::Point<int> (100, 500), juce::Point<int> (900, 500) })
        EXPECT_LT (image.getPixelAt (p.x, p.y).getBrightness(), darkestRow * 0.7f) << "shaded at " << p.toString();
    EXPECT_EQ (image.getPixelAt (200, 200).getARGB(), NoteEditor::zoomRectColour) << "outline";
    // Either row colour will do, but it must be exact, so any shading inside the rectangle fails.
    const auto inside = image.getPixelAt (450, 250).getARGB();
    EXPECT_TRUE (inside == NoteEditor::whiteKeyRowColour || inside == NoteEditor::blackKeyRowColour) << "clear inside";
}

TEST (NoteEditorDrawing, AVelocityDragOfADrumHitShowsItsValueBesideTheTriangle)
{
    // Regression: the value box of a drum hit's velocity drag was never drawn.
    // Compact rows are 88 pixels: the snare row's centre is at 660 and the triangles are 22 pixels deep.
    struct Case { const char* what; float start; int boxLeft; };
    const Case cases[] {
        { "right of the triangle", 1.0f, 100 + 22 + 4 },
        { "left of it near the right edge", 9.9f, 990 - 22 - 42 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f (true);
        auto layer = f.addNoteLayer ("drums.wav", makeList ({ { c.start, c.start + 0.05f, 38 } }), true);
        layer->setEditable (true);
        setVelocityEditing (f.editor, true);
        const auto render = [&f]
        {
            juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
            juce::Graphics g (image);
            f.editor.paintEntireComponent (g, true);
            return image;
        };
        const juce::Rectangle<int> box (c.boxLeft, 660 - 9, 38, 18);
        // Two pixels in from the corner, where the box shows its fill and not the digits.
        const auto inBox = box.getTopLeft() + juce::Point<int> (2, 2);
        const auto row = juce::Colour (NoteEditor::blackKeyRowColour);

        // Four pixels right of the hit's start, at the height of the row's centre, so the press
        // lands on the triangle.
        const juce::Point<float> press (c.start * 100.0f + 4.0f, 660.0f);
        const auto event = [&] (juce::Point<float> at)
        { return uitest::mouseEventAt (f.editor, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), press); };
        ASSERT_TRUE (layer->mouseDown (event (press)));
        EXPECT_EQ (render().getPixelAt (inBox.x, inBox.y), row) << "no box before the drag";

        layer->mouseDrag (event (press - juce::Point<float> (0.0f, 50.0f))); // +0.2: 0.75 -> 0.95, shown as 121
        ASSERT_TRUE (layer->isDragging());
        const auto image = render();
        // The fill is black at 204 of 255, 80%, over the row colour, with two counts allowed for
        // blending.
        EXPECT_TRUE (uitest::near (image.getPixelAt (inBox.x, inBox.y), row.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 204)), 2))
            << image.getPixelAt (inBox.x, inBox.y).toDisplayString (true);
        // Counts bright pixels in the whole box, so the check does not depend on the shape or
        // exact place of the digits.
        int white = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                white += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
        EXPECT_GT (white, 10) << "the value is written in white";

        layer->mouseUp (event (press - juce::Point<float> (0.0f, 50.0f)));
        EXPECT_EQ (render().getPixelAt (inBox.x, inBox.y), row) << "the box goes with the drag";
        f.undoManager.clearUndoHistory();
    }
}

TEST (NoteEditorDrawing, UndoingAVelocityDragDrawsTheNoteAsBeforeTheDrag)
{
    SmallSong song;
    song.pitched->setEditable (true);
    setVelocityEditing (song.editor, true);
    // JUCE drops the repaint requests of an invisible component, and the recorder would then have
    // nothing to report.
    song.editor.setVisible (true);
    auto* window = new RepaintRecorder();
    song.editor.setCachedComponentImage (window);   // the editor owns it
    const auto before = song.render();

    // The unselected C4 bar (0.5..1.5 s): a drag of 100 pixels up raises its velocity by 0.4.
    const juce::Point<float> press (100.0f, SmallSong::rowTopY (60) + 13.2f);
    const auto event = [&] (juce::Point<float> at)
    { return uitest::mouseEventAt (song.editor, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), press); };
    ASSERT_TRUE (song.pitched->mouseDown (event (press)));
    ASSERT_EQ (song.pitched->getDragMode(), NoteLayer::zoneVelocity);
    song.pitched->mouseDrag (event (press - juce::Point<float> (0.0f, 100.0f)));
    song.pitched->mouseUp (event (press - juce::Point<float> (0.0f, 100.0f)));
    const auto dragged = song.render();
    EXPECT_NE (dragged.getPixelAt (60, (int) press.y), before.getPixelAt (60, (int) press.y)) << "a louder colour";

    // The window shows what the undo changed only where the editor asks for a repaint.
    window->dirty.clear();
    song.editor.PerformUndoRedo (true);
    // Puts the fresh picture over the dragged one in the recorded areas only. Any pixel that still
    // differs from a full render would stay stale in a window.
    EXPECT_EQ (pixelsThatDiffer (onScreen (dragged, song.render(), window->dirty), song.render()), 0)
        << "pixels the undo changed that the window was never asked to repaint";
    // The picture before was taken with the 2 s note selected, so the same selection is needed for
    // an exact comparison. The note is looked up in the list again after the undo.
    song.pitched->clearSelection();
    song.pitched->selectNote (song.pitched->getNotes()->notes[2].get(), false);   // as before the press
    const auto undone = song.render();
    // Pictures for a reviewer, only where asked for: CORVEL_TEST_PICTURES names a folder.
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("CORVEL_TEST_PICTURES", {}); juce::File::isAbsolutePath (folder))
    {
        const juce::File pictures (folder);
        uitest::savePng (dragged, pictures.getChildFile ("corvel-noteeditor-velocity-dragged.png").getFullPathName());
        uitest::savePng (undone, pictures.getChildFile ("corvel-noteeditor-velocity-undone.png").getFullPathName());
    }
    EXPECT_EQ (pixelsThatDiffer (undone, before), 0) << "pixels that differ from the picture before the drag";
}
