/*
 * Checks how SpectrogramBlock2d turns a grid of note activations into a coloured image, first on
 * the layer alone and then painted inside the editor. The tests fill a block with makeBlock, wrap
 * it with makeLayer and read back row notes, columns or pixels. Block rows count up from pitch 21,
 * while image rows count down from pitch 108, so with one bin per semitone block row r is expected
 * at image row 87 - r.
 */
#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"
#include "Analysis/OvfPitchProcessor.h"
#include "NoteEditor/SpectrogramBlock2d.h"

#include <gtest/gtest.h>

#include <limits>

using namespace noteeditortest;

namespace
{
// ARGB with full alpha, so a cell at activation 1 must come out as exactly this value and can be
// compared with getARGB().
constexpr uint32_t layerColour = 0xFF40C080;

/** 88 note rows by `cols` frames, all 0 but the given (row, column, value) cells. */
std::shared_ptr<Block2d<float>> makeBlock (int rows, int cols, std::initializer_list<std::tuple<int, int, float>> cells)
{
    auto block = std::make_shared<Block2d<float>> (rows, cols);
    for (auto& [r, c, v] : cells)
        block->at (r, c) = v;
    return block;
}

std::shared_ptr<SpectrogramBlock2d> makeLayer (std::shared_ptr<Block2d<float>> block, int bins = 1,
                                               uint32_t colour = layerColour)
{
    // Built on the first call and shared by all layers; being static, it outlives the layers the
    // tests create.
    static const OVF_PitchProcessor network;
    return std::make_shared<SpectrogramBlock2d> ("Track|keys.wav:pitch", std::move (block), bins, colour, network);
}
} // namespace

TEST (SpectrogramBlock2d, RowsReadFromTheHighestNoteDownWithEveryBinOfASemitoneOnItsNote)
{
    for (int bins : { 1, 3, 5 })
    {
        auto layer = makeLayer (makeBlock (88 * bins, 4, {}), bins);
        const auto& notes = layer->getRowNotes();
        ASSERT_EQ (notes.size(), (size_t) (88 * bins)) << bins << " bins per semitone";
        EXPECT_EQ (layer->getNumRows(), 88 * bins);
        EXPECT_EQ (layer->getBandsPerSemitone(), bins);
        // The integer division keeps neighbouring bins on one note: with 3 bins, rows 0 to 2 give
        // 108 and the last row, 263, gives 108 - 87 = 21.
        for (int i = 0; i < (int) notes.size(); ++i)
            ASSERT_EQ (notes[(size_t) i], 108 - i / bins) << "row " << i << " at " << bins << " bins per semitone";
    }
}

TEST (SpectrogramBlock2d, WithoutABlockThereIsNoImageAndNoRowNotes)
{
    auto layer = makeLayer (nullptr);
    EXPECT_TRUE (layer->hasImage());
    EXPECT_TRUE (layer->getRowNotes().empty());
    const auto image = layer->getImage();
    EXPECT_TRUE (image == nullptr || ! image->isValid());
}

TEST (SpectrogramBlock2d, OpacityGrowsWithTheSquareOfTheActivation)
{
    // Expected alpha is 255 times the square, rounded: 0.5 gives 63.75, so 64, and 0.9 gives
    // 206.55, so 207. Negative input has to be cut off before squaring, or -0.5 would show as
    // strongly as 0.5. NaN must end up transparent.
    const struct { float activation; int alpha; } cases[] = {
        { 0.5f, 64 }, { 1.0f, 255 }, { 3.0f, 255 }, { 0.0f, 0 }, { -0.5f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { 0.1f, 3 }, { 0.9f, 207 },
    };
    for (auto& c : cases)
        EXPECT_EQ ((int) SpectrogramBlock2d::alphaOf (c.activation), c.alpha) << "activation " << c.activation;
}

TEST (SpectrogramBlock2d, TimesMapToColumnsOfTheNetworkHopRoundingHalvesToEven)
{
    auto layer = makeLayer (makeBlock (88, 10, {}));
    EXPECT_DOUBLE_EQ (layer->getColumnDuration(), 0.024);
    // 0.012 s is half a column and goes down to 0, while 0.036 s is one and a half and goes up to
    // 2; rounding halves upward would give 1 for the first. Times before the start clamp to column
    // 0.
    const struct { double seconds; int column; } cases[] = {
        { -1.0, 0 }, { 0.0, 0 }, { 0.012, 0 }, { 0.024, 1 }, { 0.036, 2 }, { 0.05, 2 }, { 24.0, 1000 },
    };
    for (auto& c : cases)
        EXPECT_EQ (layer->timeToColumn (c.seconds), c.column) << c.seconds << " s";
}

TEST (SpectrogramBlock2d, BlockRowZeroIsTheBottomImageRowInTheLayerColour)
{
    auto layer = makeLayer (makeBlock (88, 5, { { 0, 1, 1.0f }, { 87, 3, 0.5f }, { 39, 2, -2.0f } }));
    const auto image = layer->getImage();
    ASSERT_NE (image, nullptr);
    ASSERT_EQ (image->getWidth(), 5);
    ASSERT_EQ (image->getHeight(), 88);

    EXPECT_EQ (image->getPixelAt (1, 87).getARGB(), layerColour) << "block row 0 at the bottom";
    const auto half = image->getPixelAt (3, 0);
    EXPECT_EQ (half.getAlpha(), 64);
    // JUCE keeps ARGB pixels premultiplied, so at alpha 64 one step of a stored channel is worth
    // about 4 once read back; hence the tolerance.
    EXPECT_NEAR (half.getGreen(), 0xC0, 4) << "the top row keeps the layer's colour";
    EXPECT_EQ (image->getPixelAt (2, 88 - 1 - 39).getAlpha(), 0);
    EXPECT_EQ (image->getPixelAt (0, 50).getAlpha(), 0);
    EXPECT_EQ (layer->getImage(), image) << "handed out again without a rebuild";
}

TEST (SpectrogramBlock2d, ANewColourRebuildsTheImageAtOnceAndANewBlockOnTheNextRequest)
{
    auto layer = makeLayer (makeBlock (88, 4, { { 10, 0, 1.0f } }));
    const auto first = layer->getImage();
    layer->setColour (0xFFFF0000);
    const auto recoloured = layer->getImage();
    // Holding on to `first` keeps its address from being reused, so differing pointers prove that
    // a new image was made.
    ASSERT_NE (recoloured, first);
    EXPECT_EQ (recoloured->getPixelAt (0, 77).getARGB(), 0xFFFF0000u);
    EXPECT_EQ (first->getPixelAt (0, 77).getARGB(), layerColour) << "images already handed out stay as they were";

    // Row 20 belongs at image row 67, in the last of the 7 columns, and the colour set earlier
    // must carry over to the new block.
    layer->setBlock (makeBlock (88, 7, { { 20, 6, 1.0f } }));
    const auto rebuilt = layer->getImage();
    ASSERT_EQ (rebuilt->getWidth(), 7);
    EXPECT_EQ (rebuilt->getPixelAt (6, 67).getARGB(), 0xFFFF0000u);

    layer->setBlock (std::make_shared<Block2d<float>>());
    EXPECT_EQ (layer->getImage(), rebuilt) << "an empty block keeps the image";
    EXPECT_EQ (layer->getRowNotes().size(), 88u);
}

TEST (SpectrogramBlock2d, InTheEditorABrightBinLandsOnTheRowOfItsPitchAtItsTime)
{
    EditorFixture fixture (false);
    // 10 s of frames; pitch 60 is lit from 2 s to 4 s, pitch 72 over the whole clip.
    const int cols = 417;
    auto block = makeBlock (88, cols, {});
    for (int c = 0; c < cols; ++c)
    {
        // Row 0 is pitch 21, hence the subtraction: pitch 72 sits in row 51.
        block->at (72 - 21, c) = 1.0f;
        const double t = c * 0.024;
        // Lights columns 84 (2.016 s) to 166 (3.984 s).
        if (t >= 2.0 && t < 4.0)
            block->at (60 - 21, c) = 1.0f;
    }
    auto layer = makeLayer (block);
    // With both ranges equal, a time in the block is the same time on the timeline, so the pixel
    // checks need no offset.
    layer->setTimelineRange (0.0, EditorFixture::songLength);
    layer->setSourceRange (0.0, EditorFixture::songLength);
    fixture.editor.AddLayer (layer);
    fixture.editor.ShowLayer (layer->getName());

    juce::Image image (juce::Image::ARGB, EditorFixture::width, EditorFixture::height, true);
    {
        juce::Graphics g (image);
        fixture.editor.paintEntireComponent (g, true);
    }
    uitest::savePng (image, "/tmp/corvel-spectrogram-block.png");

    // One pixel per unit, nine units per pitch, pitch 108 at the top; 100 pixels per second.
    const auto rowCentre = [] (int pitch) { return 9 * (108 - pitch) + 4; };
    // An exact match with either key row colour means that nothing of the layer was blended over
    // that pixel.
    const auto isBackground = [] (juce::Colour c)
    { return c.getARGB() == NoteEditor::whiteKeyRowColour || c.getARGB() == NoteEditor::blackKeyRowColour; };

    EXPECT_EQ (image.getPixelAt (300, rowCentre (60)).getARGB(), layerColour) << "pitch 60 at 3 s";
    EXPECT_EQ (image.getPixelAt (900, rowCentre (72)).getARGB(), layerColour) << "pitch 72 at 9 s";
    EXPECT_TRUE (isBackground (image.getPixelAt (100, rowCentre (60)))) << "pitch 60 before it sounds";
    EXPECT_TRUE (isBackground (image.getPixelAt (500, rowCentre (60)))) << "pitch 60 after it ends";
    // At 3 s both pitches are lit, so an image shifted or smeared by one row would colour one of
    // these neighbours.
    for (int pitch : { 59, 61, 71, 73 })
        EXPECT_TRUE (isBackground (image.getPixelAt (300, rowCentre (pitch)))) << "neighbour row " << pitch;
}
