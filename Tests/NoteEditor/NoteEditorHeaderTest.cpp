/*
 * Checks the panel beside the note editor: its controls, their layout, and the keyboard that has
 * to line up with the editor's rows. The fixture connects one header to one editor over a shared
 * pitch model, and a test normally selects a track before it looks at the controls. Changes are
 * then driven from both sides, by operating a control and reading the editor or model, or by
 * calling a listener method or moving the editor's view and reading the header. Drawing is checked
 * by comparing snapshots pixel by pixel.
 */
#include "NoteEditorFixture.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "Model/PitchModelTestSupport.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
/** A pitched track and a drum track; the header of the editor is 200 x 600. */
struct HeaderFixture : EditorFixture
{
    // The true turns compact rows on, which the compact button tests rely on. The header is a
    // member, so it already exists when this body hands its address to the editor.
    HeaderFixture() : EditorFixture (true)
    {
        pitchModel.AddGroup ("Drums", "Drums", juce::Colour (trackColour));
        pitchModel.SetGroupString (pitchModel.IndexOfGroup ("Drums"), IDs::PitchAlgoName, "drums");
        pitchModel.SetGroupBool (group ("Track"), IDs::ShowMidi, true);
        pitchModel.SetGroupBool (group ("Drums"), IDs::ShowMidi, true);
        editor.SetHeader (&header);
        header.setBounds (0, 0, 200, 600);
    }
    // Members are destroyed before the base class, so the header dies while the editor still
    // lives. Detaching it here keeps the editor from holding a dangling pointer.
    ~HeaderFixture() { editor.SetHeader (nullptr); }

    int group (const juce::String& key) const { return pitchModel.IndexOfGroup (key); }

    /** The editor and the header follow a track. */
    void select (const juce::String& key)
    {
        // The header comes last, after the editor has taken the track and updated its compact
        // state.
        editor.SetEditingTrack (key);
        editor.UpdateCompactView();
        header.SetTrack (key);
    }

    NoteEditorHeader header { &editor, pitchModel, keyboardState };
};

struct NotificationLog : PitchModel::Listener
{
    void analysisParameterChanged (const juce::String& track, int, int id, float value, const juce::String&) override
    {
        // One entry per notification, in order of arrival, with the value cut to three decimals,
        // so 0.42 is logged as 0.420.
        calls.add (track + " " + juce::String (id) + " " + juce::String (value, 3));
    }
    juce::StringArray calls;
};
} // namespace

TEST (NoteEditorHeader, TheKnobStartsPitchedAndKeepsThatForATrackWithoutAGroup)
{
    HeaderFixture f;
    auto check = [&f] (const char* what)
    {
        EXPECT_EQ (f.header.getKnob().getMinimum(), 0.1) << what;
        EXPECT_EQ (f.header.getKnob().getMaximum(), 0.95) << what;
        EXPECT_NEAR (f.header.getKnob().getValue(), 0.3, 1.0e-9) << what;
        EXPECT_NEAR (f.header.getKnob().getDoubleClickReturnValue(), 0.3, 1.0e-9) << what;
    };
    check ("before any track");
    // No group has this key, so there is no stored note start to show and the knob has to stay at
    // 0.3 within 0.1 to 0.95.
    f.select ("Nowhere");
    check ("a track without a group");
}

TEST (NoteEditorHeader, DrumTracksShowTheMappingAndCompactButtonsAndMoveTheKnobDown)
{
    HeaderFixture f;
    f.select ("Drums");
    ASSERT_TRUE (f.editor.IsDrumTrack());
    EXPECT_TRUE (f.header.getMappingButton().isVisible());
    EXPECT_TRUE (f.header.getCompactButton().isVisible());
    EXPECT_TRUE (f.header.getCompactButton().getToggleState()) << "compact rows are on";
    // Drum tracks use the full range from 0 to 1 with a double-click value of 0.5, unlike the
    // narrower pitched range.
    EXPECT_EQ (f.header.getKnob().getMinimum(), 0.0);
    EXPECT_EQ (f.header.getKnob().getMaximum(), 1.0);
    EXPECT_EQ (f.header.getKnob().getDoubleClickReturnValue(), 0.5);
    // Read before the switch to the pitched track, which lays the header out again.
    const int drumSeparator = f.header.getSeparatorY(), drumKnob = f.header.getKnob().getY();

    f.select ("Track");
    EXPECT_FALSE (f.header.getMappingButton().isVisible());
    EXPECT_FALSE (f.header.getCompactButton().isVisible());
    // Separator and knob move by the same 46 pixels, so their spacing is kept: 106 and 118 on a
    // pitched track become 152 and 164 on a drum track.
    EXPECT_EQ (drumSeparator - f.header.getSeparatorY(), 46);
    EXPECT_EQ (drumKnob - f.header.getKnob().getY(), 46);
}

TEST (NoteEditorHeader, LayoutPlacesTheControlsInTheirRows)
{
    HeaderFixture f;
    // A pitched track, because the extra buttons of a drum track would push the separator and the
    // knob down.
    f.select ("Track");
    struct Case
    {
        const char* what;
        // Given as x, y, width, height. The piano takes the right 40 of 200 pixels; the drag and
        // save rows fill the other 160 less a margin of 8 on both sides, which gives 144. The knob
        // is centred there: 40 + 80 / 2 = 80.
        juce::Rectangle<int> actual, expected;
    };
    // The "Notes" title with the help button, and the section label under them, fill the band above the
    // drag source.
    const Case cases[] = {
        { "piano", f.header.getPiano().getBounds(), { 160, 0, 40, 600 } },
        { "help", f.header.getHelpButton().getBounds(), { 135, 3, 16, 16 } },
        { "title", f.header.getTitleLabel().getBounds(), { 8, 2, 126, 18 } },
        { "label", f.header.getSectionLabel().getBounds(), { 8, 20, 144, 14 } },
        { "drag", f.header.getDragSource().getBounds(), { 8, 36, 144, 26 } },
        { "save", f.header.getSaveButton().getBounds(), { 8, 68, 144, 26 } },
        { "knob", f.header.getKnob().getBounds(), { 40, 118, 80, 114 } },
        { "caption", f.header.getKnobCaption().getBounds(), { 40, 192, 80, 18 } },
    };
    for (auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;
    EXPECT_EQ (f.header.getSeparatorY(), 106);

    // 30 pixels is less than the piano's usual 40, so no room is left for the other controls.
    f.header.setSize (30, 600);
    EXPECT_EQ (f.header.getPiano().getBounds(), juce::Rectangle<int> (0, 0, 30, 600)) << "narrow: all piano";
}

TEST (NoteEditorHeader, HidingTheMidiLayerDisablesTheExportControlsAndTheKnob)
{
    HeaderFixture f;
    f.select ("Track");
    f.header.layerVisibilityChanged ("Track", 2, false);
    EXPECT_FALSE (f.header.getDragSource().isEnabled());
    EXPECT_FALSE (f.header.getSaveButton().isEnabled());
    EXPECT_FALSE (f.header.getKnob().isEnabled());

    // Both calls report something visible but differ from the hidden layer in one respect, first
    // the track and then the kind. A handler that ignored either argument would enable the
    // controls again.
    f.header.layerVisibilityChanged ("Drums", 2, true);
    f.header.layerVisibilityChanged ("Track", 1, true);
    EXPECT_FALSE (f.header.getSaveButton().isEnabled()) << "another track or kind";

    f.header.layerVisibilityChanged ("Track", 2, true);
    EXPECT_TRUE (f.header.getDragSource().isEnabled());
    EXPECT_TRUE (f.header.getSaveButton().isEnabled());
    EXPECT_TRUE (f.header.getKnob().isEnabled());
}

TEST (NoteEditorHeader, TurningTheKnobWritesNoteStartAndModelChangesMoveItWithoutWritingBack)
{
    HeaderFixture f;
    f.select ("Track");
    NotificationLog log;
    // Added after the track is selected, so that the log holds nothing from the selection itself.
    f.pitchModel.addListener (&log);

    // Synchronous notification runs the knob's callbacks before setValue returns, so the model can
    // be read on the next line.
    f.header.getKnob().setValue (0.42, juce::sendNotificationSync);
    EXPECT_NEAR (f.pitchModel.GetNoteStart (f.group ("Track")), 0.42f, 1.0e-6);
    EXPECT_FALSE (log.calls.isEmpty()) << "written with notification";

    log.calls.clear();
    // Calling the listener method directly leaves the model at 0.42 while the knob is told 0.7. If
    // the knob wrote its new value back, the model would change and the log would fill.
    f.header.analysisParameterChanged ("Track", 2, PitchModel::noteThresholdParameter, 0.7f, {});
    EXPECT_NEAR (f.header.getKnob().getValue(), 0.7, 1.0e-6);
    EXPECT_NEAR (f.pitchModel.GetNoteStart (f.group ("Track")), 0.42f, 1.0e-6);
    EXPECT_TRUE (log.calls.isEmpty());

    f.header.analysisParameterChanged ("Drums", 2, PitchModel::noteThresholdParameter, 0.2f, {});
    EXPECT_NEAR (f.header.getKnob().getValue(), 0.7, 1.0e-6) << "another track";
    // The log is destroyed before the fixture, so it has to leave the model's listener list first.
    f.pitchModel.removeListener (&log);
}

TEST (NoteEditorHeader, CompactDrumsButtonSwitchesTheEditorsRows)
{
    HeaderFixture f;
    f.select ("Drums");
    ASSERT_TRUE (f.editor.IsCompactDrumView());
    f.header.getCompactButton().triggerClick();
    // triggerClick only posts a message, so the click takes effect once the message loop has run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (f.editor.IsCompactDrumView());
    EXPECT_FALSE (f.header.getCompactButton().getToggleState());
}

TEST (NoteEditorHeader, HelpTextListsEveryGestureWithTheActionsInBoldAccent)
{
    HeaderFixture f;
    const auto text = f.header.HelpText();
    const auto plain = text.getText();
    EXPECT_TRUE (plain.startsWith ("Use the following methods to scroll and zoom the Viewer:\n"));
    for (auto line : { "  + Pan: Ctrl + Shift + left-mouse-drag\n", "  + Zoom into a specific region: Ctrl + Alt + mouse-drag rectangle\n",
                       "  + Constrain time when dragging: Ctrl/Command + drag notes" })
        EXPECT_TRUE (plain.contains (line)) << line;
    EXPECT_TRUE (plain.endsWith ("drag notes"));

    // Finds the first attribute whose range covers a character. The pointer refers into text and
    // is null when nothing covers the index, as for the -1 that indexOf returns for missing words.
    auto attributeAt = [&text] (int index) -> const juce::AttributedString::Attribute*
    {
        for (int i = 0; i < text.getNumAttributes(); ++i)
            if (text.getAttribute (i).range.contains (index))
                return &text.getAttribute (i);
        return nullptr;
    };
    const auto* intro = attributeAt (0);
    const auto* action = attributeAt (plain.indexOf ("Pan"));
    const auto* gesture = attributeAt (plain.indexOf ("Ctrl + Shift + left"));
    ASSERT_TRUE (intro != nullptr && action != nullptr && gesture != nullptr);
    EXPECT_TRUE (action->font.isBold());
    EXPECT_FALSE (gesture->font.isBold());
    EXPECT_NE (action->colour, intro->colour);
    EXPECT_EQ (gesture->colour, intro->colour);
}

TEST (NoteEditorHeader, TheEditorMarksTheMouseHeightOnTheHeadersKeyboard)
{
    HeaderFixture f;
    f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    // A plain hover with no button held. The marker is expected at the same y because keyboard and
    // editor share their vertical origin.
    f.editor.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 300.0f, 123.0f }, {},
                                          1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &f.editor, &f.editor, juce::Time(),
                                          { 300.0f, 123.0f }, juce::Time(), 1, false));
    EXPECT_EQ (f.header.getPiano().GetMarkerY(), 123);
}

TEST (NoteEditorHeader, IsATrackHeaderShowingTheTitleNotes)
{
    HeaderFixture f;
    f.select ("Track");
    // Binding to the base class makes the build fail if the header stops being a TrackHeader.
    TrackHeader& base = f.header;
    auto& title = base.getTitleLabel();
    EXPECT_EQ (title.getText(), "Notes");

    // The title's pixels: the header drawn with and without it differs inside the title's bounds only.
    const auto area = title.getBounds();
    ASSERT_FALSE (area.isEmpty());
    const auto with = f.header.createComponentSnapshot (f.header.getLocalBounds());
    title.setVisible (false);
    const auto without = f.header.createComponentSnapshot (f.header.getLocalBounds());
    title.setVisible (true);
    int changedInside = 0, changedOutside = 0;
    // The snapshots cover the header's local bounds at scale 1, so image pixels and the title's
    // bounds use the same coordinates.
    for (int y = 0; y < with.getHeight(); ++y)
        for (int x = 0; x < with.getWidth(); ++x)
            if (with.getPixelAt (x, y) != without.getPixelAt (x, y))
                ++(area.contains (x, y) ? changedInside : changedOutside);
    EXPECT_GT (changedInside, 20) << "the text of the title is drawn";
    EXPECT_EQ (changedOutside, 0);
}

TEST (NoteEditorHeader, TheKeyboardFollowsTheRowsAfterEveryVerticalChange)
{
    // Regression: after a scroll, pan, wheel zoom or fit (also the fit after another algorithm's notes
    // arrived) the keyboard kept the rows of its last paint until something else repainted it.
    HeaderFixture f;
    // Same height as the editor, so that keyboard and rows cover the same vertical span.
    f.header.setBounds (0, 0, 200, EditorFixture::height);
    auto layer = f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 }, { 2.0f, 3.0f, 64 } }));
    f.select ("Track");
    f.editor.PushZoomHistory(); // the whole axis, for "previous zoom"

    auto& piano = f.header.getPiano();
    piano.setBufferedToImage (true); // keeps its last picture until it is repainted, as a window does
    // Taken through the parent, so the piano contributes its buffered picture, which may be out of
    // date.
    const auto shown = [&] { return f.header.createComponentSnapshot (piano.getBounds()); };
    // Taken from the piano itself, which paints it afresh and bypasses the buffer.
    const auto drawnNow = [&] { return piano.createComponentSnapshot (piano.getLocalBounds()); };
    // Scans row by row and names the first differing pixel, or returns an empty string when there
    // is none. It walks the size of the first image, so both must be equally large, as the two
    // snapshots of the piano are.
    const auto firstDifference = [] (const juce::Image& a, const juce::Image& b) -> juce::String
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return "first difference at " + juce::String (x) + ", " + juce::String (y);
        return {};
    };

    struct Case { const char* what; std::function<void()> act; };
    // The cases run in order on one editor, each starting from the rows the previous one left. The
    // new notes span 30 to 90 instead of 60 to 64, so fitting them needs different rows.
    const Case cases[] {
        { "scroll bar", [&] { f.viewModel.setVisibleNoteRange (300.0, 500.0); } },
        { "pan", [&] { f.editor.SetViewRect ({ 0.0, 250.0, 100.0, 200.0 }); } },
        { "wheel zoom", [&] { f.editor.setLastMousePoint ({ 500, 300 }); f.editor.SetZoomFactors (f.editor.getHorizontalZoom(), 0.5); } },
        { "fit", [&] { f.editor.AutoFitMidiNotes(); } },
        { "notes of another algorithm", [&] { layer->setNotes (makeList ({ { 1.0f, 2.0f, 30 }, { 2.0f, 3.0f, 90 } }));
                                               f.editor.notesImported ("Track"); } },
        { "previous zoom", [&] { f.editor.RestorePreviousZoom(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // This also fills the piano's buffer with the old rows. Without it the last comparison
        // could paint a fresh picture and miss an absent repaint.
        const auto before = shown();
        const auto rows = f.editor.getVisibleRect();
        c.act();
        ASSERT_NE (f.editor.getVisibleRect(), rows) << "the case moves the rows";
        const auto after = drawnNow();
        // If the old and new pictures were equal, a stale keyboard would pass the next check
        // unnoticed.
        ASSERT_FALSE (firstDifference (before, after).isEmpty()) << "the keyboard looks different at the new rows";
        // The buffered picture has to match the fresh one, which holds only if the change made the
        // piano repaint.
        EXPECT_EQ (firstDifference (shown(), after), "");
    }
}
