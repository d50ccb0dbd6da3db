/*
 * Checks how one track's row draws its playback regions and follows changes made in the host
 * document. RowFixture builds a host document with one track and one audio source; a test adds
 * regions, creates the row, and then paints it into an image or queries its region views.
 * Waveforms need two paints with a peak read between them, because the first paint asks for the
 * peaks. Changes to the document go through the host's edit calls, and the row is expected to pick
 * them up.
 */
#include "Editor/RegionSequenceView.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Support/MessagePump.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"
#include "NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace araglue;

namespace
{
constexpr int rowWidth = 1000, rowHeight = 80;

// Counts announcements without looking at the sender; tests compare it with a minimum, so several
// notices for one change are fine.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

/** One host track "Vocals" with a 4-second mono source, shown over 0-10 s in a 1000-pixel row. */
struct RowFixture
{
    RowFixture (bool access = true)
    {
        doc.host->edit ([&] {
            sequence = doc.host->createRegionSequence ({ "Vocals" });
            // 192000 samples at 48000 a second give the 4 seconds, in one channel.
            source = doc.host->createAudioSource ({ "Take 1", "take-1", 192000, 48000.0, 1 });
            modification = doc.host->createAudioModification (source, { "Mod 1", "mod-1" });
        });
        // Access is granted or refused before the row exists, so a test passing false starts with
        // a source whose samples cannot be read.
        doc.host->enableSamplesAccess (source, access);
        instance = doc.host->createInstance (kEditorViewRole);
        viewModel.setTotalRange (0.0, 20.0);
        viewModel.setVisibleRange (0.0, 10.0);
    }

    ARAPlaybackRegion* addRegion (double start, double duration, std::optional<std::string> name = std::string ("Take"),
                                  std::optional<Color> colour = {})
    {
        ARAPlaybackRegion* region = nullptr;
        doc.host->edit ([&] {
            // The first pair of times is the part of the modification that is used, the second its
            // place on the song's time axis. Both use the same duration, so the audio is not
            // stretched. Without a colour, the region takes the row's.
            region = doc.host->createPlaybackRegion (modification, { 0.0, duration, start, duration, sequence, nullptr, name, colour });
        });
        return region;
    }

    // Regions added earlier are picked up on construction. A second call replaces the row, leaving
    // references to the old one dangling. The default light grey is the block colour that the
    // drawing tests look for.
    RegionSequenceView& makeRow (juce::Colour colour = juce::Colour (0xffd3d3d3))
    {
        row = std::make_unique<RegionSequenceView> (*instance->getEditorView(), viewModel, doc.dc->pitchModel, *sequence,
                                                    colour, cache);
        row->setBounds (0, 0, rowWidth, rowHeight);
        return *row;
    }

    /** Paints, lets the source read the peaks that painting asked for, and paints again. */
    juce::Image paintWithPeaks()
    {
        // This paint's image is dropped; it only makes the row request its peaks. Without it there
        // would be nothing for readPeaks to fetch.
        paint();
        readPeaks();
        return paint();
    }

    juce::Image paint()
    {
        return uitest::render (rowWidth, rowHeight, [&] (juce::Graphics& g) { row->paintEntireComponent (g, false); });
    }

    /** Reads the source's peaks on this thread. */
    void readPeaks()
    {
        cache.attachHostReader (source);
        auto s = cache.getSource (source);
        // Runs the reading work by hand for a fixed number of slices, ignoring the return value,
        // so the result does not depend on a background thread's timing.
        for (int i = 0; i < 256; ++i)
            s->useTimeSlice();
    }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    // The order of these members counts: the row refers to the document's pitch model, the view
    // model and the cache, so it is declared last and destroyed first.
    aratest::CorvelAraDocument doc;
    ARARegionSequence* sequence = nullptr;
    ARAAudioSource* source = nullptr;
    ARAAudioModification* modification = nullptr;
    aratest::TestPlugInInstance* instance = nullptr;
    ViewModel viewModel;
    WaveformCache cache { false };
    std::unique_ptr<RegionSequenceView> row;
};

// Searches the full height, because the name, waveform or outline may cover the block colour at a
// given y.
bool columnHas (const juce::Image& image, int x, juce::Colour colour, int tolerance = 3)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (uitest::near (image.getPixelAt (x, y), colour, tolerance))
            return true;
    return false;
}
} // namespace

TEST (RegionSequenceView, DrawsEachRegionWhereItLiesOnTheVisibleAxisAndForgetsTheOnesOutside)
{
    const juce::Colour block (0xffd3d3d3);
    struct Case { const char* label; double start, duration, visibleStart, visibleEnd; int insideX, outsideX; };
    // At 100 pixels a second, a region from 2 s to 4 s covers x 200 to 400, so 300 is inside and
    // 450 outside. The region at 1 s seen from 2 s covers -100 to 100, leaving 50 inside and 150
    // outside. An insideX of -1 means that nothing is visible, which includes a region of zero
    // duration.
    const Case cases[] {
        { "inside", 2.0, 2.0, 0.0, 10.0, 300, 450 },
        { "cut at the left edge", 1.0, 2.0, 2.0, 12.0, 50, 150 },
        { "cut at the right edge", 9.0, 2.0, 0.0, 10.0, 950, 850 },
        { "wholly right of the view", 12.0, 2.0, 0.0, 10.0, -1, 500 },
        { "wholly left of the view", 1.0, 2.0, 5.0, 15.0, -1, 500 },
        { "zero duration", 3.0, 0.0, 0.0, 10.0, -1, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        RowFixture f;
        auto* region = f.addRegion (c.start, c.duration);
        auto& row = f.makeRow();
        f.viewModel.setVisibleRange (c.visibleStart, c.visibleEnd);
        const auto image = f.paintWithPeaks();
        uitest::maybeWritePng (image, juce::String ("region-row-") + juce::String (c.label).replaceCharacter (' ', '-'));

        if (c.insideX >= 0)
        {
            EXPECT_TRUE (columnHas (image, c.insideX, block));
            EXPECT_TRUE (row.findRegionView (region)->getRenderer().isRegistered());
        }
        else
        {
            // The region still has a view when it is out of sight; only its renderer is
            // unregistered.
            EXPECT_FALSE (row.findRegionView (region)->getRenderer().isRegistered());
        }
        EXPECT_FALSE (columnHas (image, c.outsideX, block));
    }
}

TEST (RegionSequenceView, ARegionScrolledBackIntoViewDrawsItsWaveformAgain)
{
    RowFixture f;
    auto* region = f.addRegion (2.0, 4.0);
    auto& row = f.makeRow();
    f.paintWithPeaks();
    // Held by reference across both scrolls, so the region's view must be kept, not rebuilt, when
    // it leaves the visible range.
    const auto& renderer = row.findRegionView (region)->getRenderer();
    EXPECT_TRUE (renderer.isRegistered());
    EXPECT_FALSE (renderer.getPaths().empty());

    // The region ends at 6 s, so a view from 10 s leaves it wholly to the left. Its renderer must
    // then give up both its registration and its paths.
    f.viewModel.setVisibleRange (10.0, 20.0);
    f.paint();
    EXPECT_FALSE (renderer.isRegistered());
    EXPECT_TRUE (renderer.getPaths().empty());

    f.viewModel.setVisibleRange (0.0, 10.0);
    const auto image = f.paintWithPeaks();
    uitest::maybeWritePng (image, "region-row-waveform");
    EXPECT_TRUE (renderer.isRegistered());
    EXPECT_FALSE (renderer.getPaths().empty());
    // A bright block gets a black waveform at 0.8 alpha over it, around the row's centre line.
    const auto wave = juce::Colour (0xffd3d3d3).overlaidWith (juce::Colours::black.withAlpha (0.8f));
    // Column 400 is the middle of the region, which covers x 200 to 600. Black at 0.8 alpha leaves
    // a fifth of the grey: 211 becomes about 42 in each channel.
    EXPECT_TRUE (columnHas (image, 400, wave, 6));
}

TEST (RegionSequenceView, ARegionWithoutAudioAccessSaysSoUntilTheHostAllowsIt)
{
    RowFixture f (false);
    auto* region = f.addRegion (0.0, 4.0);
    auto& row = f.makeRow();
    // Kept over the change of access below, so the same view must switch from the message to the
    // waveform.
    auto* view = row.findRegionView (region);

    auto image = f.paint();
    uitest::maybeWritePng (image, "region-row-no-access");
    EXPECT_FALSE (view->getRenderer().isRegistered());
    // The text sits in the middle of the block (0-400 px); the top-left name is far from it.
    const auto middle = image.getClippedImage ({ 120, 30, 160, 20 });
    EXPECT_TRUE (uitest::containsStroke (middle, juce::Colours::black, 60, 100));

    f.doc.host->enableSamplesAccess (f.source, true);
    // Peaks are read only now, after access is granted, and the row is not recreated in between.
    image = f.paintWithPeaks();
    EXPECT_TRUE (view->getRenderer().isRegistered());
    EXPECT_FALSE (view->getRenderer().getPaths().empty());
}

TEST (RegionSequenceView, TheNameTakesTheContrastingColourOfTheBlock)
{
    struct Case { const char* label; std::optional<Color> regionColour; juce::Colour rowColour; juce::Colour text; };
    // The text contrasts with the colour actually painted: in the last case the yellow region
    // overrides the dark row, so its name is black and not white.
    const Case cases[] {
        { "light grey row", std::nullopt, juce::Colour (0xffd3d3d3), juce::Colours::black },
        { "dark row", std::nullopt, juce::Colour (0xff202040), juce::Colours::white },
        { "bright region over a dark row", Color { 1.0f, 1.0f, 0.0f }, juce::Colour (0xff202040), juce::Colours::black },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Access is refused so that no waveform is drawn; its dark pixels could otherwise pass for
        // black text. The no-access message stays in the middle of the block, away from the
        // cut-out in the top-left corner.
        RowFixture f (false);
        auto* region = f.addRegion (0.0, 4.0, std::string ("WWWW"), c.regionColour);
        auto& row = f.makeRow (c.rowColour);
        const auto image = f.paint();
        const auto name = image.getClippedImage ({ 2, 1, 40, 12 });
        EXPECT_TRUE (uitest::containsStroke (name, c.text, 60, 200));
        EXPECT_EQ (row.findRegionView (region)->getRegionColour(),
                   c.regionColour ? juce::Colour::fromFloatRGBA (c.regionColour->r, c.regionColour->g, c.regionColour->b, 1.0f)
                                  : c.rowColour);
    }
}

TEST (RegionSequenceView, SelectingTheRegionInTheHostThickensItsOutline)
{
    RowFixture f;
    auto* region = f.addRegion (2.0, 2.0);
    auto& row = f.makeRow();
    auto* editorView = f.instance->getEditorView();
    const auto accent = f.lookAndFeel->findColour (CorvelLookAndFeel::accentColourId);
    const auto outline = f.lookAndFeel->findColour (CorvelLookAndFeel::outlineColourId);

    struct Step { bool select; juce::Colour edge; bool secondColumn; };
    // The region starts at 2 s, so its left edge is column 200. Selected, the accent colour fills
    // columns 200 and 201; deselected, column 200 has the normal outline and 201 no accent.
    const Step steps[] { { true, accent, true }, { false, outline, false } };
    for (const auto& s : steps)
    {
        // An empty list of regions clears the selection, so the second step undoes the first.
        f.doc.host->select (editorView, s.select ? std::vector<ARAPlaybackRegion*> { region } : std::vector<ARAPlaybackRegion*> {}, {});
        EXPECT_EQ (row.findRegionView (region)->isSelected(), s.select);
        const auto image = f.paint();
        EXPECT_TRUE (uitest::near (image.getPixelAt (200, 40), s.edge, 3)) << image.getPixelAt (200, 40).toDisplayString (true);
        EXPECT_EQ (uitest::near (image.getPixelAt (201, 40), accent, 3), s.secondColumn);
    }
}

TEST (RegionSequenceView, TheLatestEndFollowsTheRegionsAndIsAnnounced)
{
    RowFixture f;
    auto* first = f.addRegion (1.0, 2.0);
    auto& row = f.makeRow();
    ChangeCounter counter;
    row.addChangeListener (&counter);
    // The end is start plus duration: 1 + 2 = 3. Below, the second region raises it to 5 + 1.5 =
    // 6.5, then to 8 + 1.5 = 9.5 once it is moved.
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 3.0);

    auto* second = f.addRegion (5.0, 1.5);
    // Change messages are delivered asynchronously, so the counter stays at zero until the queue
    // is run.
    testsupport::dispatchPendingMessages();
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 6.5);
    EXPECT_NE (row.findRegionView (second), nullptr);
    EXPECT_GE (counter.count, 1);

    // The update takes a complete description, so the current one is fetched and only its start is
    // changed.
    auto spec = f.doc.host->getSpec (second);
    spec.startInPlaybackTime = 8.0;
    f.doc.host->edit ([&] { f.doc.host->updatePlaybackRegion (second, spec); });
    // Read without running the message queue: the value must already be right when the edit ends,
    // even though the announcement comes later.
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 9.5);

    f.doc.host->edit ([&] { f.doc.host->destroyPlaybackRegion (second); });
    // With the second region gone the value falls back to the end of the first, so it must be
    // worked out again from the remaining regions rather than kept as a running maximum.
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 3.0);
    EXPECT_EQ (row.findRegionView (second), nullptr);

    counter.count = 0;
    f.doc.host->edit ([&] { f.doc.host->destroyPlaybackRegion (first); });
    testsupport::dispatchPendingMessages();
    // A row without regions reports zero.
    EXPECT_DOUBLE_EQ (row.getLatestEnd(), 0.0);
    EXPECT_GE (counter.count, 1);
    // The counter is destroyed before the fixture that owns the row, so it must be taken off the
    // listener list first.
    row.removeChangeListener (&counter);
}
