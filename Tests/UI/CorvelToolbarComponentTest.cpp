/*
 * Builds a toolbar with its own command manager for every case and checks it from outside: the
 * items it holds, their sizes and tooltips, when they are enabled, what a click or choice reports,
 * and what is painted. ToolbarFixture owns the manager and the toolbar; a FakeTarget passed to
 * answerWith supplies the command states and records what was invoked. Command states and clicks
 * travel through the message queue, so the dispatch loop has to run between such an action and its
 * check. Combo box choices sent with sendNotificationSync are checked at once.
 */
#include "UI/CorvelToolbarComponent.h"
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>
#include <map>

using namespace juce;

namespace
{
using F = CorvelToolbarFactory;

/** A command target that answers for the commands in flags with those flags. */
struct FakeTarget : ApplicationCommandTarget
{
    // A command counts as known to this target when its ID is a key here. The value holds the
    // ApplicationCommandInfo flags to report; 0 means enabled and not ticked.
    std::map<CommandID, int> flags;
    // Grows with every command run, so a test that looks at one click clears it first.
    Array<CommandID> performed;

    // No next target: the chain of command targets ends with this one.
    ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (Array<CommandID>& ids) override
    {
        for (const auto& [id, f] : flags)
            ids.add (id);
    }
    void getCommandInfo (CommandID id, ApplicationCommandInfo& info) override
    {
        // operator[] adds an entry of 0 for an ID that is absent, after which getAllCommands lists
        // that ID as well.
        info.setInfo ("cmd " + String::toHexString (id), {}, "test", flags[id]);
    }
    bool perform (const InvocationInfo& info) override
    {
        performed.add (info.commandID);
        // True tells the manager that the command was handled.
        return true;
    }
};

struct ToolbarFixture
{
    explicit ToolbarFixture (bool ara = true, bool loop = true) : toolbar (manager, ara, loop)
    {
        toolbar.setBounds (0, 0, 1600, 40);
    }
    // Clears the manager's plain pointer to the target. The tests declare their FakeTarget after
    // the fixture, so it is already destroyed here and must not be asked for commands while the
    // toolbar is torn down.
    ~ToolbarFixture() { manager.setFirstCommandTarget (nullptr); }

    // Makes target the source of command states and waits until the buttons show them. Fill in
    // target.flags before the call; a later change needs another call to be noticed.
    void answerWith (FakeTarget& target)
    {
        manager.setFirstCommandTarget (&target);
        // This only schedules an update. Without the dispatching on the next line the buttons
        // would still show their earlier state.
        manager.commandStatusChanged();
        MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    // False for an item that does not exist as well as for a disabled one, so a test that must
    // tell the two apart has to look at getItemComponent itself. A disabled parent also makes
    // isEnabled false.
    bool enabled (int itemId)
    {
        auto* item = toolbar.getItemComponent (itemId);
        return item != nullptr && item->isEnabled();
    }

    // Declaration order matters: the look and feel and the manager are built before the toolbar
    // that needs them, and outlive it because members are destroyed in reverse.
    uitest::ScopedDefaultLookAndFeel scoped;
    ApplicationCommandManager manager;
    CorvelToolbarComponent toolbar;
};

// None of these IDs is in the bar's own item list, see the sets in the first test, yet
// getItemComponent of the toolbar component still finds them.
const std::vector<int> noteCommandItems = { 15, 16, 17, 18, 19, 20, 21, 22 };

std::vector<int> itemIds (CorvelToolbarComponent& t)
{
    // Keeps the order of the bar and includes spacers, so a comparison also catches items that
    // changed places.
    std::vector<int> ids;
    for (int i = 0; i < t.toolbar.getNumItems(); ++i)
        ids.push_back (t.toolbar.getItemId (i));
    return ids;
}

/** How many pixels at least 150 opaque have the colour's red, green and blue within 10. */
int pixelsOfColour (const Image& image, Colour colour)
{
    // Alpha decides first, then the pixel is compared as if opaque. A smoothed edge pixel with
    // alpha 150 or more therefore counts by its colour alone, and fainter ones are left out.
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() >= 150 && uitest::near (p.withAlpha ((uint8) 255), colour, 10))
                ++n;
    return n;
}

/** The image a toolbar button shows (its visible drawable children, with their alpha), without its background. */
Image shownImage (Component& button)
{
    // Only the drawables are painted, not the button itself, so the colours of its background
    // cannot enter the pixel counts.
    return uitest::render (button.getWidth(), button.getHeight(), [&button] (Graphics& g)
    {
        for (auto* child : button.getChildren())
            if (child->isVisible() && dynamic_cast<Drawable*> (child) != nullptr)
            {
                // Restores the context after each child; otherwise the next one would inherit this
                // child's transform and origin.
                Graphics::ScopedSaveState state (g);
                // The transform comes before the origin, as in JUCE's own painting of children: it
                // applies in the button's coordinates, position included.
                g.addTransform (child->getTransform());
                g.setOrigin (child->getPosition());
                // False means that the child's own alpha is not ignored, so a dimmed drawable
                // comes out dimmed.
                child->paintEntireComponent (g, false);
            }
    });
}
} // namespace

TEST (CorvelToolbar, ItemSetFollowsTheModeAndTheLoopToggle)
{
    // In JUCE -2 is a spacer and -3 a flexible one. Items 3 and 4 come with ara, item 2 without
    // it. Item 8 and one spacer need both ara and loop, which is why the two rows without ara are
    // equal.
    const struct { bool ara, loop; std::vector<int> ids; } cases[] = {
        { true, true, { 1, 3, 4, -2, 5, 6, -2, 8, -2, 7, -3, 27, 25, 27, 26, -3, 9, 10, 11, 24, 13 } },
        { true, false, { 1, 3, 4, -2, 5, 6, -2, 7, -3, 27, 25, 27, 26, -3, 9, 10, 11, 24, 13 } },
        { false, true, { 1, -2, 2, -2, 5, 6, -2, 7, -3, 27, 25, 27, 26, -3, 9, 10, 11, 24, 13 } },
        { false, false, { 1, -2, 2, -2, 5, 6, -2, 7, -3, 27, 25, 27, 26, -3, 9, 10, 11, 24, 13 } },
    };
    for (const auto& c : cases)
    {
        ToolbarFixture f (c.ara, c.loop);
        EXPECT_EQ (itemIds (f.toolbar), c.ids) << c.ara << c.loop;
        Array<int> defaults;
        // The factory must still give the list that the bar was filled from, so both are compared
        // with the same row.
        f.toolbar.factory.getDefaultItemSet (defaults);
        EXPECT_EQ (std::vector<int> (defaults.begin(), defaults.end()), c.ids);
    }
}

TEST (CorvelToolbar, ItemsHaveTheirSizesTooltipsAndClasses)
{
    ToolbarFixture f;
    auto& factory = f.toolbar.factory;
    auto* algo = factory.algorithmItem;
    ASSERT_NE (algo, nullptr);
    EXPECT_EQ (algo->comboBox.getTooltip(), "Change the algorithm used to to convert the audio to midi");
    // A selected ID of 0 means that a ComboBox has no selection, so no algorithm is chosen at
    // first although three are offered.
    EXPECT_EQ (algo->comboBox.getSelectedId(), 0);
    EXPECT_EQ (algo->comboBox.getNumItems(), 3);
    // Sizes are for a bar 40 thick. Only items 3, 5 and 7 can shrink, by 150, 16 and 10 pixels, so
    // a narrow bar gains at most 176 pixels from its items; the rest have one fixed width.
    const struct { int id; int preferred, minimum, maximum; const char* tooltip; } cases[] = {
        { 1, 97, 97, 97, "" },
        { 2, 120, 120, 120, "Click to record audio for processing" },
        { 3, 300, 150, 300, "" },
        { 4, 36, 36, 36, "Follow selected track in DAW" },
        { 5, 156, 140, 156, "" },
        { 6, 18, 18, 18, "Re-analyze the track" },
        { 7, 140, 130, 150, "" },
        { 8, 22, 22, 22, "Toggle Looping" },
        { 9, 18, 18, 18, "Undo" },
        { 10, 18, 18, 18, "Redo" },
        { 11, 22, 22, 22, "Settings" },
        { 12, 22, 22, 22, "Help" },
        { 13, 22, 22, 22, "Visit our website" },
        { 15, 14, 14, 14, "Use the Smart tool for selecting, moving, and resizing notes" },
        { 16, 22, 22, 22, "Use the Split tool; click notes to split until you switch back to Smart" },
        { 17, 22, 22, 22, "Use the Delete tool; click notes to delete until you switch back to Smart" },
        { 18, 32, 32, 32, "Quantize the start time of the selected notes" },
        { 19, 32, 32, 32, "Quantize the duration of the selected notes" },
        { 20, 22, 22, 22, "Join the selected notes" },
        { 21, 22, 22, 22, "Make the selected notes legato" },
        { 22, 22, 22, 22, "Set the selected notes to a fixed length" },
        { 23, 66, 66, 66, "Show note editing actions" },
        { 24, 22, 22, 22, "Help and documentation" },
        { 25, 86, 86, 86, "" },
        { 26, 252, 252, 252, "" },
        { 27, 12, 12, 12, "" },
        { 28, 22, 22, 22, "Edit Velocity: select notes and drag up or down to adjust their velocities" },
    };
    for (const auto& c : cases)
    {
        // createItem leaves ownership with the caller. These are extra items, separate from those
        // the bar shows, and each is freed at the end of its round.
        std::unique_ptr<ToolbarItemComponent> item (factory.createItem (c.id));
        ASSERT_NE (item, nullptr) << c.id;
        EXPECT_EQ (item->getItemId(), c.id);
        int preferred = 0, minimum = 0, maximum = 0;
        // The arguments are the bar's thickness and whether it is vertical.
        ASSERT_TRUE (item->getToolbarItemSizes (40, false, preferred, minimum, maximum)) << c.id;
        EXPECT_EQ (preferred, c.preferred) << c.id;
        EXPECT_EQ (minimum, c.minimum) << c.id;
        EXPECT_EQ (maximum, c.maximum) << c.id;
        EXPECT_EQ (item->getTooltip(), c.tooltip) << c.id;
    }
    // 14 is a gap in the numbering and 29 lies just past its end. -1 is JUCE's separator, which
    // Toolbar builds itself without asking the factory.
    for (const int unknown : { 0, 14, 29, -1 })
        EXPECT_EQ (factory.createItem (unknown), nullptr) << unknown;

}

TEST (CorvelToolbar, NoteButtonsFollowTheirCommandsAndActionsFollowTheSmartTool)
{
    struct Case
    {
        const char* what;
        bool target;
        // smartFlags go to the command of item 15 alone, otherFlags to the commands of all the
        // other note items.
        int smartFlags, otherFlags;
        bool notesEnabled, smartEnabled, smartTicked;
    };
    const int disabled = ApplicationCommandInfo::isDisabled, ticked = ApplicationCommandInfo::isTicked;
    const Case cases[] = {
        { "no active note layer", false, 0, 0, false, false, false },
        { "every command can run, smart ticked", true, ticked, 0, true, true, true },
        { "smart tool disabled", true, disabled, 0, true, false, false },
        { "other commands disabled", true, ticked, disabled, false, true, true },
    };
    for (const auto& c : cases)
    {
        ToolbarFixture f;
        FakeTarget target;
        // Without a target nobody answers for the note commands, and their buttons have to be
        // disabled.
        if (c.target)
        {
            // Item and command ID. The first entry names std::pair so that the list's type can be
            // deduced; the bare braces follow it. Each command must be entered even when its flags
            // are 0, because an ID missing from the map is one the target does not know.
            for (const auto& [item, command] : { std::pair { 16, 0x302214 }, { 17, 0x302215 }, { 18, 0x302201 },
                                                 { 19, 0x302202 }, { 20, 0x302205 }, { 21, 0x302216 },
                                                 { 22, 0x302217 }, { 28, 0x302208 } })
                target.flags[command] = c.otherFlags;
            target.flags[0x302213] = c.smartFlags;
            f.answerWith (target);
        }

        // Item 15 has its own expectation below, since its flags are set apart from the others.
        for (const int id : noteCommandItems)
            if (id != 15)
            {
                EXPECT_EQ (f.enabled (id), c.notesEnabled) << c.what << " item " << id;
            }
        EXPECT_EQ (f.enabled (15), c.smartEnabled) << c.what;
        EXPECT_EQ (f.toolbar.getItemComponent (15)->getToggleState(), c.smartTicked) << c.what;
        // Item 23 has no command in the map and follows item 15 instead: it stays enabled when
        // only the other commands are disabled, and is disabled with the smart tool even while
        // those can run.
        EXPECT_EQ (f.enabled (23), c.smartEnabled) << c.what;
        EXPECT_TRUE (f.enabled (24)) << c.what;
        // The false result tells the caller that there was no component to update, although the
        // command itself may be known to the target.
        EXPECT_FALSE (f.toolbar.setItemFromCommand (28, 0x302208)) << "item 28 is not in the default set";
    }
}

TEST (CorvelToolbar, CommandButtonsInvokeTheirCommands)
{
    ToolbarFixture f;
    FakeTarget target;
    // 0x1008 and 0x1009 are JUCE's standard undo and redo commands.
    const std::pair<int, CommandID> bound[] = { { 1, 0x200001 }, { 6, 0x302000 }, { 9, 0x1008 }, { 10, 0x1009 },
                                                 { 11, 0x200003 }, { 13, 0x200009 }, { 15, 0x302213 },
                                                 { 18, 0x302201 }, { 21, 0x302216 } };
    // All commands are enabled first, because a disabled button ignores triggerClick.
    for (const auto& [item, command] : bound)
        target.flags[command] = 0;
    f.answerWith (target);

    // Items 6, 9 and 10 also depend on a track. They react here without one having been set, so
    // the track items start out available.
    for (const auto& [item, command] : bound)
    {
        target.performed.clear();
        // The click is only posted; the command runs while the loop below dispatches.
        f.toolbar.getItemComponent (item)->triggerClick();
        MessageManager::getInstance()->runDispatchLoopUntil (30);
        // Compares with an array of one element: the click must run its own command once and no
        // other.
        EXPECT_EQ (target.performed, Array<CommandID> (command)) << item;
    }
}

TEST (CorvelToolbar, ChoosingNoTrackDisablesTheTrackItemsAndStillReportsIt)
{
    ToolbarFixture f;
    FakeTarget history; // something to undo and to redo
    history.flags = { { StandardApplicationCommandIDs::undo, 0 }, { StandardApplicationCommandIDs::redo, 0 } };
    f.answerWith (history);
    StringArray reported;
    f.toolbar.onTrackChanged = [&reported] (const String& key) { reported.add (key); };
    auto* track = f.toolbar.factory.trackSelectorItem;
    ASSERT_NE (track, nullptr);
    // Keys, the selected key, and the labels in the same order as the keys. Entry IDs count from
    // 1, so "a" is 1 and "b" is 2; "<None>" follows at 3.
    track->setTracks ({ "a", "b" }, "a", { "Vocals", "Bass" });

    // Each row picks an ID other than the current one, since a ComboBox reports nothing when its
    // selection stays the same. The third row shows that the items can be disabled again after
    // coming back.
    const struct { int choose; const char* key; bool trackItems; } cases[] = {
        { 3, "<None>", false },
        { 2, "b", true },
        { 3, "<None>", false },
    };
    for (const auto& c : cases)
    {
        track->comboBox.setSelectedId (c.choose, sendNotificationSync);
        EXPECT_EQ (reported[reported.size() - 1], c.key);
        // Undo and redo need both a track and a command that can run. The history target allows
        // both commands, so here the track alone decides.
        for (const int id : { 6, 8, 9, 10 })
            EXPECT_EQ (f.enabled (id), c.trackItems) << c.key << " item " << id;
        for (const int id : { 1, 3, 4, 5, 7, 13, 24 })
            EXPECT_TRUE (f.enabled (id)) << c.key << " item " << id;
    }
}

TEST (CorvelToolbar, CaptureModeEnablesTheCaptureButtonAndHasNoTrackItems)
{
    ToolbarFixture f (false, true);
    // Called directly because capture mode has no track selector that could do it.
    f.toolbar.setTrackDependentItems (false);
    EXPECT_TRUE (f.enabled (2));
    EXPECT_FALSE (f.enabled (6));
    EXPECT_FALSE (f.enabled (9));
    for (const int id : { 3, 4, 8 })
        EXPECT_EQ (f.toolbar.getItemComponent (id), nullptr) << id;
    // A track alone brings back item 6, while undo and redo still wait for a target that answers
    // for them.
    f.toolbar.setTrackDependentItems (true);
    EXPECT_TRUE (f.enabled (6));
    EXPECT_FALSE (f.enabled (9)) << "nothing to undo";
    EXPECT_FALSE (f.enabled (10)) << "nothing to redo";

    FakeTarget history;
    history.flags = { { StandardApplicationCommandIDs::undo, ApplicationCommandInfo::isDisabled },
                      { StandardApplicationCommandIDs::redo, 0 } };
    f.answerWith (history);
    EXPECT_FALSE (f.enabled (9));
    EXPECT_TRUE (f.enabled (10));
    // Redo was enabled a line earlier, so this shows that a missing track overrules the command's
    // state, and does so without any dispatching.
    f.toolbar.setTrackDependentItems (false);
    EXPECT_FALSE (f.enabled (10)) << "no track";
}

TEST (CorvelToolbar, ToggleItemsChangeStateOnClickAndCallOnlyTheCallbacksThatAreSet)
{
    // Items 4 and 8 exist only with ara and item 2 only without it; item 8 also needs loop, which
    // is always true here.
    const struct { bool ara; int item; } cases[] = { { true, 4 }, { true, 8 }, { false, 2 } };
    for (const auto& c : cases)
        for (const bool withCallback : { false, true })
        {
            ToolbarFixture f (c.ara, true);
            Array<bool> calls;
            // Stores the state passed to the callback, so both the number of calls and their
            // values can be checked.
            const auto record = [&calls] (bool on) { calls.add (on); };
            // The three callbacks share one type, so the conditional yields the chosen member
            // itself and the assignment lands in it. Left unset, the callback must be skipped
            // while the button still toggles.
            if (withCallback)
                (c.item == 4 ? f.toolbar.onFollowDawChanged
                             : c.item == 8 ? f.toolbar.onLoopChanged : f.toolbar.onCaptureChanged) = record;

            auto* item = f.toolbar.getItemComponent (c.item);
            ASSERT_NE (item, nullptr);
            // The buttons start off, so the first click turns them on and the second off.
            for (const bool expected : { true, false })
            {
                item->triggerClick();
                MessageManager::getInstance()->runDispatchLoopUntil (30);
                EXPECT_EQ (item->getToggleState(), expected) << c.item;
            }
            // Array<bool> (true, false) has two elements: one call per click, each with the new
            // state.
            EXPECT_EQ (calls, withCallback ? Array<bool> (true, false) : Array<bool>()) << c.item;
        }
}

TEST (CorvelToolbar, ChoicesOfAlgorithmAndSnapReachTheirCallbacks)
{
    ToolbarFixture f;
    StringArray algorithms;
    Array<int> snaps;
    f.toolbar.onAlgorithmChanged = [&algorithms] (const String& name) { algorithms.add (name); };
    f.toolbar.onSnapGridChanged = [&snaps] (const SnapGridSelector::Choice& c) { snaps.add (c.itemId); };
    MessageManager::getInstance()->runDispatchLoopUntil (30);
    // Array<int> (4) is an array holding the single value 4, not four elements. Dispatching here
    // keeps this first report apart from the choice made below.
    EXPECT_EQ (snaps, Array<int> (4)) << "the selector's initial 1/8 arrives once the loop runs";

    auto& algo = f.toolbar.factory.algorithmItem->comboBox;
    algo.setSelectedId (3, sendNotificationSync);
    EXPECT_EQ (algorithms, StringArray ("grand piano"));

    // Unlike the algorithm box above, this choice is reported later, so the loop has to run before
    // the check.
    f.toolbar.factory.snapGridItem->selector.selectByName ("1/16T");
    MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (snaps, Array<int> (4, 11));
}

TEST (CorvelToolbar, SelectingTrackAndAlgorithmByTextNotifiesNobodyAndIgnoresUnknownText)
{
    ToolbarFixture f;
    int notifications = 0;
    f.toolbar.onTrackChanged = [&notifications] (const String&) { ++notifications; };
    f.toolbar.onAlgorithmChanged = [&notifications] (const String&) { ++notifications; };
    auto& track = f.toolbar.factory.trackSelectorItem->comboBox;
    auto& algo = f.toolbar.factory.algorithmItem->comboBox;
    // An empty label list still gives both tracks an entry, so "t2" has ID 2 and "<None>" ID 3.
    // The callbacks are already set, so a report from this call would be counted too.
    f.toolbar.factory.trackSelectorItem->setTracks ({ "t1", "t2" }, "t1", {});

    // The rows build on each other: text that matches nothing must leave the ID from the row
    // before. "T1" keeps 3 because case counts. An empty track selects "<None>", while an empty
    // algorithm changes nothing.
    const struct { const char* track; int trackId; const char* algorithm; int algoId; } cases[] = {
        { "t2", 2, "guitar dist", 2 },
        { "", 3, "general", 1 },
        { "missing", 3, "General", 1 },   // exact comparisons: nothing changes
        { "T1", 3, "grand piano", 3 },
        { "t1", 1, "", 3 },
    };
    for (const auto& c : cases)
    {
        f.toolbar.selectTrack (c.track);
        f.toolbar.setAlgorithmText (c.algorithm);
        // Gives a notification that was only queued the chance to arrive and be counted.
        MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (track.getSelectedId(), c.trackId) << c.track;
        EXPECT_EQ (algo.getSelectedId(), c.algoId) << c.algorithm;
    }
    EXPECT_EQ (notifications, 0);
}

TEST (CorvelToolbar, TracksAfterOnesWithoutALabelAndNoneCanStillBeSelected)
{
    ToolbarFixture f;
    auto& track = f.toolbar.factory.trackSelectorItem->comboBox;
    // Two tracks without a label: the box holds fewer entries than there are tracks.
    f.toolbar.factory.trackSelectorItem->setTracks ({ "t1", "t2", "t3" }, "t3", { "", "", "Drums" });
    // The two entries are "Drums" and "<None>".
    ASSERT_EQ (track.getNumItems(), 2);

    // IDs follow the position in the key list, not in the box: "t3" keeps 3 and "<None>" gets 3 +
    // 1 = 4. An ID worked out from the box's two entries would be wrong.
    const struct { const char* track; int id; } cases[] = {
        { "", 4 },      // "<None>"
        { "t3", 3 },
        { "t1", 3 },    // no entry to show: the selection stays
        { "<None>", 4 },
    };
    for (const auto& c : cases)
    {
        f.toolbar.selectTrack (c.track);
        EXPECT_EQ (track.getSelectedId(), c.id) << c.track;
    }
}

TEST (CorvelToolbar, ToggleIconsShowTheAccentDimmedWhileOffAndFullWhileOn)
{
    // The image the button puts up for each state, painted as shown: a toggle icon is the accent
    // dimmed to 5/7 while off and the full accent while on; other icons are the full accent in both states.
    ToolbarFixture f;
    const auto accent = f.scoped.laf.findColour (CorvelLookAndFeel::accentColourId);
    const auto dim = dimToFiveSevenths (accent);
    const struct { int item; bool toggleIcon; } cases[] = {
        { F::splitToolItem, true }, { F::deleteToolItem, true }, { F::loopItem, true },
        { F::undoItem, false }, { F::legatoItem, false }, { F::reanalyzeItem, false },
    };
    for (const auto& c : cases)
    {
        auto* item = dynamic_cast<ButtonToolbarItemComponent*> (f.toolbar.getItemComponent (c.item));
        ASSERT_NE (item, nullptr) << c.item;
        // No command target is set, so the command buttons would otherwise be compared in their
        // disabled state.
        item->setEnabled (true);
        for (const bool on : { false, true })
        {
            SCOPED_TRACE (String (c.item) + (on ? " on" : " off"));
            item->setToggleState (on, dontSendNotification);
            const auto image = shownImage (*item);
            // Edges blended over an icon's dark parts can come near either colour: the icon's colour is the
            // one most of its pixels have.
            const int dimPixels = pixelsOfColour (image, dim), accentPixels = pixelsOfColour (image, accent);
            // The expected colour needs more than twice the other's pixels plus 5. With 10 full
            // pixels at least 26 dimmed ones are required, and an image with neither colour fails.
            if (c.toggleIcon && ! on)
                EXPECT_GT (dimPixels, 2 * accentPixels + 5) << dimPixels << " dimmed, " << accentPixels << " full";
            else
                EXPECT_GT (accentPixels, 2 * dimPixels + 5) << dimPixels << " dimmed, " << accentPixels << " full";
            EXPECT_EQ (pixelsOfColour (image, Colours::white), 0);
        }
    }
}

TEST (CorvelToolbar, DrawsEveryItemAtTwoWidths)
{
    // At their preferred widths the items of the ara bar take 1233 pixels, which leaves only 47
    // for the spacers at 1280. That width tests the tight layout, 1600 the roomy one.
    for (const bool ara : { true, false })
        for (const int width : { 1600, 1280 })
        {
            ToolbarFixture f (ara, true);
            // The selector is null in capture mode. setTracks returns nothing, so the other arm of
            // the conditional has to be void as well.
            f.toolbar.factory.trackSelectorItem != nullptr
                ? f.toolbar.factory.trackSelectorItem->setTracks ({ "k" }, "k", { "Lead vocal" })
                : void();
            f.toolbar.setAlgorithmText ("general");
            const auto image = uitest::renderComponent (f.toolbar, width, 40);
            uitest::maybeWritePng (image, String ("toolbar-") + (ara ? "ara-" : "capture-") + String (width));

            const auto panel = f.scoped.laf.findColour (CorvelLookAndFeel::panelBackgroundColourId);
            EXPECT_TRUE (uitest::near (image.getPixelAt (width - 2, 1), panel, 2)) << width;
            // The logo sits at the left and is not blank.
            auto* logo = f.toolbar.getItemComponent (1);
            ASSERT_NE (logo, nullptr);
            EXPECT_EQ (logo->getX(), 0);
            // Compares the area inside the logo with a plain fill of the same 60 by 30 size; equal
            // pixels would mean that nothing was drawn there.
            EXPECT_FALSE (uitest::samePixels (image.getClippedImage ({ 10, 5, 60, 30 }),
                                              uitest::render (60, 30, [panel] (Graphics& g) { g.fillAll (panel); })));
            // Undo, redo, settings, help and website end the bar at the right in that order.
            int lastX = -1;
            for (const int id : { 9, 10, 11, 24, 13 })
            {
                auto* item = f.toolbar.getItemComponent (id);
                ASSERT_NE (item, nullptr) << id;
                EXPECT_GT (item->getX(), lastX) << id;
                lastX = item->getX();
            }
            // Item 13 is the last, so its right edge shows whether the whole row still fits.
            EXPECT_LE (f.toolbar.getItemComponent (13)->getRight(), width);
        }
}
