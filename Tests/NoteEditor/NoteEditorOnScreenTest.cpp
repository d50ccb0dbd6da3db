// What the note editor's window shows on the screen after an edit. Needs a display of its own (Tests/CMakeLists.txt):
// only a window on the screen paints, and only what it is asked to repaint.
#include "TakesFixture.h"

#include "Support/ScreenPixels.h"
#include "Support/WindowPump.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;
using namespace takestest;

/** A small patch of the window whose colour changes on demand. The window paints what it was asked to repaint
    together, and its pictures reach the screen in order: once the screen shows the patch's new colour, every
    repaint asked for before the change shows too. */
struct Beacon : juce::Component
{
    Beacon() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    void flip()
    {
        colour = colour == juce::Colour (0xFFFF00FF) ? juce::Colour (0xFF00FFFF) : juce::Colour (0xFFFF00FF);
        repaint();
    }
    juce::Colour colour { 0xFFFF00FF };
};

/** The takes' editor in a window of its own on the display, with a beacon in its top right corner. */
struct OnScreen
{
    explicit OnScreen (const std::vector<Takes::Take>& takes) : f (takes)
    {
        testsupport::tolerateXErrors();
        useSteady120 (f.songModel);
        f.editor.addAndMakeVisible (beacon);
        beacon.setBounds (f.editor.getWidth() - beaconSize, 0, beaconSize, beaconSize);
        f.editor.addToDesktop (0);
        f.editor.setTopLeftPosition (40, 40);
        f.editor.setVisible (true);
    }

    ~OnScreen()
    {
        f.editor.removeFromDesktop();
        f.editor.removeChildComponent (&beacon);
    }

    /** Pumps the window until every repaint asked for so far shows on the screen; false when it never did. */
    bool settle()
    {
        beacon.flip();
        return testsupport::pumpWindowsUntil ([this]
        {
            const auto patch = testsupport::grabScreen (beacon.getScreenBounds().reduced (2));
            return patch.isValid() && testsupport::countPixelsNear (patch, patch.getBounds(), beacon.colour, 2) == patch.getWidth() * patch.getHeight();
        });
    }

    /** How many pixels of a note's bar (clear of its outline and name) the screen shows in one of the colours the
        take's notes are drawn in; -1 when the screen could not be read. */
    int notePixels (double start, double end, int pitch)
    {
        const auto* one = f.layerOf ("one.wav");
        const int top = juce::roundToInt (f.editor.UnitToY (9.0 * (108 - pitch))) + 4;
        const auto bar = juce::Rectangle<int>::leftTopRightBottom (juce::roundToInt (f.editor.TimeToX (start)) + 3, top,
                                                                    juce::roundToInt (f.editor.TimeToX (end)) - 3, top + 6);
        const auto image = testsupport::grabScreen (f.editor.localAreaToGlobal (bar));
        if (! image.isValid())
            return -1;
        int count = 0;
        for (auto colour : { one->getColour(), one->getSelectedColour(), one->getInactiveColour() })
            count += testsupport::countPixelsNear (image, image.getBounds(), juce::Colour (colour), 3);
        return count;
    }

    static constexpr int beaconSize = 12;
    Takes f;
    Beacon beacon;
};
} // namespace

// Click a note, press Delete: the note left the project, the export and the sampler, but the window went on drawing it
// until something else repainted. Each edit that removes a note takes it off the screen at once.
TEST (NoteEditorOnScreen, ARemovedNoteIsGoneFromTheScreen)
{
    struct Case
    {
        const char* what;
        std::function<void (Takes&)> before;   ///< leaves the note drawn
        std::function<void (Takes&)> edit;     ///< removes it
        std::tuple<double, double, int> note;  ///< where it lies (seconds, pitch)
    };
    const auto keyPress = [] (int code) { return [code] (Takes& f) { f.editor.keyPressed (juce::KeyPress (code)); }; };
    const auto clickE4 = [] (Takes& f) { f.click (2.5, 64); };
    const Case cases[] = {
        { "Delete", clickE4, keyPress (juce::KeyPress::deleteKey), { 2.0, 3.0, 64 } },
        { "Backspace", clickE4, keyPress (juce::KeyPress::backspaceKey), { 2.0, 3.0, 64 } },
        { "Cut", clickE4, [] (Takes& f) { f.command (Std::cut); }, { 2.0, 3.0, 64 } },
        { "a click of the Delete tool on the selected note", clickE4, [] (Takes& f)
          {
              f.command (NoteEditor::deleteToolCommand);
              f.click (2.5, 64);
          }, { 2.0, 3.0, 64 } },
        { "an undo of an Alt+click that added a note", [] (Takes& f)
          {
              const auto where = f.at (5.0, 67);
              const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
              f.editor.mouseDown (uitest::mouseEventAt (f.editor, where, mods, where));
              f.editor.mouseUp (uitest::mouseEventAt (f.editor, where, mods, where));
          }, [] (Takes& f) { f.editor.PerformUndoRedo (true); }, { 5.0, 5.125, 67 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreen s ({ { "one.wav", 0.0, 9.0, { { 2.0f, 3.0f, 64 }, { 6.0f, 7.0f, 60 } } } });
        const auto [start, end, pitch] = c.note;
        c.before (s.f);
        ASSERT_TRUE (s.settle()) << "the window never reached the screen";
        ASSERT_GT (s.notePixels (start, end, pitch), 0) << "the note is drawn";
        const auto others = s.notePixels (6.0, 7.0, 60);
        ASSERT_GT (others, 0);

        c.edit (s.f);
        ASSERT_TRUE (s.settle());
        EXPECT_EQ (s.notePixels (start, end, pitch), 0) << "the note is still drawn";
        EXPECT_EQ (s.notePixels (6.0, 7.0, 60), others) << "the other note stays";
    }
}
