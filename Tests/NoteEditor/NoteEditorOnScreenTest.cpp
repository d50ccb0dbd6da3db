// What the note editor's window shows on the screen after an edit. Needs a display of its own (Tests/CMakeLists.txt):
// only a window on the screen paints, and only what it is asked to repaint.
#include "TakesFixture.h"

#include "Support/ScreenPixels.h"
#include "Support/WindowPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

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

namespace
{
/** A job of the host's on the message thread (its meters drawn, a result coming in): it blocks the thread for
    blockMs every periodMs. */
struct BusyMessageThread final : juce::Timer
{
    BusyMessageThread (int blockMs, int periodMs) : block (blockMs) { startTimer (periodMs); }
    ~BusyMessageThread() override { stopTimer(); }
    void timerCallback() override { juce::Thread::sleep (block); }
    const int block;
};

/** Quick gestures of the real pointer over the window of an OnScreen. */
struct RealGestures : juce::MouseListener
{
    explicit RealGestures (OnScreen& screen) : s (screen) { s.f.editor.addMouseListener (this, false); }
    ~RealGestures() override { s.f.editor.removeMouseListener (this); }

    // Where the last pointer event the window handled put the pointer.
    void mouseMove (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDrag (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseUp (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }

    juce::Point<int> screenAt (double seconds, int pitch)
    {
        return s.f.editor.localPointToGlobal (s.f.at (seconds, pitch)).roundToInt();
    }

    static juce::Point<int> between (juce::Point<int> from, juce::Point<int> to, int step, int steps)
    {
        return { from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps };
    }

    /** As a hand does it, from a thread of its own while the message thread runs: a press, `moves` moves toward
        `to` every stepMs, the release releaseMs after the last. */
    void byHand (juce::Point<int> from, juce::Point<int> to, int moves, int stepMs, int releaseMs)
    {
        std::atomic<bool> sent { false };
        std::thread hand ([&]
        {
            testsupport::RealPointer p;
            p.moveTo (from);
            p.leftButton (true);
            for (int i = 1; i <= moves; ++i)
            {
                juce::Thread::sleep (stepMs);
                p.moveTo (between (from, to, i, moves));
            }
            juce::Thread::sleep (releaseMs);
            p.leftButton (false);
            p.sync();
            sent = true;
        });
        testsupport::pumpWindowsUntil ([&sent] { return sent.load(); });
        hand.join();
    }

    /** The press handled first; then its moves and release all come while a job blocks the message thread for
        blockMs, so the window finds them queued behind it. */
    void queuedBehindAJob (juce::Point<int> from, juce::Point<int> to, int moves, int blockMs)
    {
        pointer.moveTo (from);
        pointer.leftButton (true);
        pointer.sync();
        testsupport::pumpWindowsUntil ([this] { return s.f.viewModel.getGesturesInProgress() > 0; });
        for (int i = 1; i <= moves; ++i)
            pointer.moveTo (between (from, to, i, moves));
        pointer.leftButton (false);
        pointer.sync();
        juce::Thread::sleep (blockMs);
    }

    /** Pumps until the window has handled the release at `at`: the press over, the last event there. */
    bool handled (juce::Point<int> at)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return testsupport::pumpWindowsUntil ([&]
        { return s.f.viewModel.getGesturesInProgress() == 0 && ! source.isDragging() && last == at; });
    }

    /** The notes of the take as (start in ms, pitch). */
    std::set<std::pair<int, int>> notes() const
    {
        std::set<std::pair<int, int>> out;
        for (auto& n : s.f.layerOf ("one.wav")->getNotes()->notes)
            out.insert ({ juce::roundToInt (n->startTime * 1000.0f), n->note });
        return out;
    }

    std::set<std::pair<int, int>> selected() const
    {
        std::set<std::pair<int, int>> out;
        for (auto* n : s.f.layerOf ("one.wav")->getSelection())
            out.insert ({ juce::roundToInt (n->startTime * 1000.0f), n->note });
        return out;
    }

    OnScreen& s;
    testsupport::RealPointer pointer;
    juce::Point<int> last;
};
} // namespace

// A quick drag or lasso on a busy window ended where the pointer was a few moves before its release, or not at all:
// the motion queued before the release asked the pointer's button now, found it up and ended the press there,
// dropping the rest of it. Driven by the real pointer with the message thread busy, every drag lands where it is
// released as one undo step, and every lasso selects what it was released around.
TEST (NoteEditorOnScreen, QuickDragsAndLassosOnABusyWindowEndWhereTheyAreReleased)
{
    struct Case
    {
        const char* what;
        bool queued;        ///< the moves and the release queued behind one job, else sent as a hand does
        int blockMs, periodMs;
    };
    const Case cases[] = {
        { "moves and release queued behind an 80 ms job", true, 80, 0 },
        { "a hand's timing on a free message thread", false, 0, 0 },
        { "a hand's timing with a 25 ms job every 60 ms", false, 25, 60 },
    };
    const std::pair<int, int> lassoed[] = { { 6000, 64 }, { 6500, 66 }, { 7000, 68 } };
    // Where the note pressed at 2.5 s on pitch 60 is released: whole seconds and rows, so it lands on the grid.
    const std::pair<int, int> drops[] = { { 1, 2 }, { 2, -3 }, { -1, 5 }, { 3, 1 }, { 1, -2 }, { 2, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OnScreen s ({ { "one.wav", 0.0, 9.0, { { 2.0f, 3.0f, 60 }, { 6.0f, 6.4f, 64 }, { 6.5f, 6.9f, 66 }, { 7.0f, 7.4f, 68 } } } });
        ASSERT_TRUE (s.settle()) << "the window never reached the screen";
        RealGestures g (s);
        if (! g.pointer.isValid())
            GTEST_SKIP() << "the real pointer needs a display with XTest";
        const auto start = g.notes();
        std::unique_ptr<BusyMessageThread> busy;
        if (c.periodMs > 0)
            busy = std::make_unique<BusyMessageThread> (c.blockMs, c.periodMs);

        int drags = 0, dragsLanded = 0, lassos = 0, lassosRight = 0;
        for (size_t i = 0; i < std::size (drops); ++i)
        {
            const int moves = c.queued ? (int) (1 + (i * 3) % 8) : 8 + (int) i % 4;
            const auto gesture = [&] (juce::Point<int> from, juce::Point<int> to)
            {
                if (c.queued)
                    g.queuedBehindAJob (from, to, moves, c.blockMs);
                else
                    g.byHand (from, to, moves, 8, (int) (i * 5) % 13);
                return g.handled (to);
            };

            // A note dragged.
            const auto [seconds, rows] = drops[i];
            ++drags;
            ASSERT_TRUE (gesture (g.screenAt (2.5, 60), g.screenAt (2.5 + seconds, 60 + rows))) << "drag " << i;
            auto expected = start;
            expected.erase ({ 2000, 60 });
            expected.insert ({ 2000 + 1000 * seconds, 60 + rows });
            if (g.notes() == expected && s.f.undoManager.getUndoDescription() == "Move Note")
                ++dragsLanded;
            else
                ADD_FAILURE() << "drag " << i << " (" << moves << " moves) did not land where released";
            if (g.notes() != start)
                s.f.editor.PerformUndoRedo (true);
            ASSERT_EQ (g.notes(), start) << "one undo step takes the drag back";

            // A lasso around three notes, drawn from empty space.
            ++lassos;
            ASSERT_TRUE (gesture (g.screenAt (5.7, 71), g.screenAt (7.7, 63))) << "lasso " << i;
            if (g.selected() == std::set<std::pair<int, int>> (std::begin (lassoed), std::end (lassoed)))
                ++lassosRight;
            else
                ADD_FAILURE() << "lasso " << i << " (" << moves << " moves) selected " << g.selected().size() << " notes";
        }
        EXPECT_EQ (dragsLanded, drags);
        EXPECT_EQ (lassosRight, lassos);
    }
}

// After a drag ended by hiding the window, its release came while hidden: the window's toolkit still held the
// button down, so the first press once shown again brought no press at all, and went on with the old drag, which
// was over. That press now starts a gesture of its own and moves the note it lands on.
TEST (NoteEditorOnScreen, ThePressAfterADragEndedByHidingTheWindowDragsTheNoteItLandsOn)
{
    OnScreen s ({ { "one.wav", 0.0, 9.0, { { 2.0f, 3.0f, 60 }, { 6.0f, 7.0f, 67 } } } });
    ASSERT_TRUE (s.settle()) << "the window never reached the screen";
    RealGestures g (s);
    if (! g.pointer.isValid())
        GTEST_SKIP() << "the real pointer needs a display with XTest";

    g.pointer.moveTo (g.screenAt (2.5, 60));
    g.pointer.leftButton (true);
    g.pointer.moveTo (g.screenAt (3.0, 61));
    g.pointer.moveTo (g.screenAt (3.5, 62));
    g.pointer.sync();
    ASSERT_TRUE (testsupport::pumpWindowsUntil ([&g] { return g.notes().count ({ 3000, 62 }) == 1; }));

    s.f.editor.setVisible (false);
    ASSERT_TRUE (testsupport::pumpWindowsUntil ([&s] { return s.f.viewModel.getGesturesInProgress() == 0; }));
    EXPECT_EQ (s.f.undoManager.getUndoDescription(), "Move Note");
    // The release goes elsewhere while the window is hidden.
    g.pointer.leftButton (false);
    g.pointer.sync();
    testsupport::pumpWindows (100);

    s.f.editor.setVisible (true);
    ASSERT_TRUE (s.settle());
    const auto from = g.screenAt (6.5, 67), to = g.screenAt (7.5, 69);
    g.pointer.moveTo (from);
    g.pointer.leftButton (true);
    g.pointer.moveTo (g.between (from, to, 1, 2));
    g.pointer.moveTo (to);
    g.pointer.leftButton (false);
    g.pointer.sync();
    ASSERT_TRUE (g.handled (to));
    EXPECT_EQ (g.notes(), (std::set<std::pair<int, int>> { { 3000, 62 }, { 7000, 69 } }))
        << "the press after the hidden release dragged the note it landed on";
}
