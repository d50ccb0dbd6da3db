/*
 * Creates the toolbar's items from their ids, connects them to the owner's callbacks and keeps
 * them in step with the application commands. The component loads the icons into its factory, lets
 * the toolbar create the items through it, and then uses the combo box pointers the factory stored
 * on the way, so that order must hold. Clicks leave either as commands or through callbacks such
 * as onTrackChanged. Track changes and command list changes both end in syncNoteToolItems(), which
 * sets the note, undo and redo buttons again from the command manager's current state.
 */
#include "UI/CorvelToolbarComponent.h"
#include "UI/AssetHelpers.h"
#include "UI/CorvelLookAndFeel.h"
#include "NoteEditor/NoteEditor.h"

namespace
{
using Factory = CorvelToolbarFactory;
namespace Std = juce::StandardApplicationCommandIDs;

constexpr int spacer = juce::ToolbarItemFactory::spacerId;
constexpr int flexibleSpacer = juce::ToolbarItemFactory::flexibleSpacerId;

constexpr auto quantizeStartsCommand = NoteEditor::quantizeStartsCommand;
constexpr auto quantizeDurationsCommand = NoteEditor::quantizeDurationsCommand;
constexpr auto joinNotesCommand = NoteEditor::joinNotesCommand;
constexpr auto velocityEditingCommand = NoteEditor::velocityEditingCommand;
constexpr auto smartToolCommand = NoteEditor::smartToolCommand;
constexpr auto splitToolCommand = NoteEditor::splitToolCommand;
constexpr auto deleteToolCommand = NoteEditor::deleteToolCommand;
constexpr auto legatoCommand = NoteEditor::legatoCommand;
constexpr auto fixedLengthCommand = NoteEditor::fixedLengthCommand;

/** An icon button of the note-editing area. */
struct NoteIconItem
{
    int itemId;
    const char* tooltip;
    // Zero means that no command is attached. The help button has none and gets its click handler
    // in the CorvelToolbarComponent constructor.
    juce::CommandID command;
    int width, height;
};

// An entry added here also needs a case in noteIconSvg(), because createNoteToolItem() looks up
// the picture there by the same id.
constexpr NoteIconItem noteIconItems[] = {
    { Factory::smartToolItem, "Use the Smart tool for selecting, moving, and resizing notes", smartToolCommand, 14, 14 },
    { Factory::splitToolItem, "Use the Split tool; click notes to split until you switch back to Smart", splitToolCommand, 22, 22 },
    { Factory::deleteToolItem, "Use the Delete tool; click notes to delete until you switch back to Smart", deleteToolCommand, 22, 22 },
    { Factory::legatoItem, "Make the selected notes legato", legatoCommand, 22, 22 },
    { Factory::fixedLengthItem, "Set the selected notes to a fixed length", fixedLengthCommand, 22, 22 },
    { Factory::noteHelpItem, "Help and documentation", 0, 22, 22 },
    { Factory::velocityItem, "Edit Velocity: select notes and drag up or down to adjust their velocities", velocityEditingCommand, 22, 18 },
};

const char* noteIconSvg (int itemId)
{
    // Has a case for each id in noteIconItems. Another id gives null.
    switch (itemId)
    {
        case Factory::smartToolItem:   return ToolbarIcons::smartTool;
        case Factory::splitToolItem:   return ToolbarIcons::splitTool;
        case Factory::deleteToolItem:  return ToolbarIcons::deleteTool;
        case Factory::legatoItem:      return ToolbarIcons::legato;
        case Factory::fixedLengthItem: return ToolbarIcons::fixedLength;
        case Factory::noteHelpItem:    return ToolbarIcons::help;
        case Factory::velocityItem:    return ToolbarIcons::velocity;
        default:                       return nullptr;
    }
}

/** A short-text button of the note-editing area. */
struct NoteTextItem
{
    int itemId;
    const char* text;
    const char* tooltip;
    // Zero means no command, as for the Actions button, whose click opens a menu through a
    // callback.
    juce::CommandID command;
    int width, height;
    bool menuArrow;
};

constexpr NoteTextItem noteTextItems[] = {
    { Factory::quantizeStartsItem, "Qs", "Quantize the start time of the selected notes", quantizeStartsCommand, 32, 22, false },
    { Factory::quantizeDurationsItem, "Qd", "Quantize the duration of the selected notes", quantizeDurationsCommand, 32, 22, false },
    { Factory::joinItem, "Jn", "Join the selected notes", joinNotesCommand, 22, 22, false },
    { Factory::noteActionsItem, "Actions", "Show note editing actions", 0, 66, 22, true },
};

/** Buttons of a group: item id, width in the group, wide gap before it. */
struct GroupSlot
{
    // This is the slot width in the group and can differ from the button's own: the Actions button
    // is 66 wide in its table but gets a slot of 70.
    int itemId, width;
    bool wideGap;
};

constexpr GroupSlot toolGroup[] = { { Factory::smartToolItem, 22, false }, { Factory::splitToolItem, 22, false },
                                    { Factory::deleteToolItem, 22, false } };
// The wide gaps split the group into three blocks: the two quantize buttons, then join, legato and
// fixed length, then Actions.
constexpr GroupSlot actionGroup[] = { { Factory::quantizeStartsItem, 32, false }, { Factory::quantizeDurationsItem, 32, false },
                                      { Factory::joinItem, 22, true }, { Factory::legatoItem, 22, false },
                                      { Factory::fixedLengthItem, 22, false }, { Factory::noteActionsItem, 70, true } };

/** The note buttons that follow their commands, in the order they are synced. */
constexpr std::pair<int, juce::CommandID> commandFollowers[] = {
    { Factory::smartToolItem, smartToolCommand }, { Factory::splitToolItem, splitToolCommand },
    { Factory::deleteToolItem, deleteToolCommand }, { Factory::quantizeStartsItem, quantizeStartsCommand },
    { Factory::quantizeDurationsItem, quantizeDurationsCommand }, { Factory::joinItem, joinNotesCommand },
    { Factory::legatoItem, legatoCommand }, { Factory::fixedLengthItem, fixedLengthCommand },
    { Factory::velocityItem, velocityEditingCommand },
};

// Gives each item its own picture to recolour and resize. A missing picture stays null.
std::unique_ptr<juce::Drawable> copyOf (const std::unique_ptr<juce::Drawable>& d)
{
    return d != nullptr ? d->createCopy() : nullptr;
}
} // namespace

//==============================================================================
CorvelToolbarFactory::CorvelToolbarFactory (juce::Colour colour, juce::ApplicationCommandManager& manager, bool ara,
                                            bool loopToggle)
    : iconColour (colour), commandManager (manager), araMode (ara), showLoopToggle (loopToggle)
{
}

// These items show their state by brightness: createIconButtonItem() dims their normal picture and
// leaves the toggled-on one at full colour.
bool CorvelToolbarFactory::hasToggleIcon (int itemId)
{
    for (int id : { captureItem, followDawItem, loopItem, smartToolItem, splitToolItem, deleteToolItem, velocityItem })
        if (id == itemId)
            return true;
    return false;
}

// These items flip their own state when clicked. The note tools also have toggle icons but are
// left out, because their state comes from the command's tick in setItemFromCommand().
bool CorvelToolbarFactory::togglesOnClick (int itemId)
{
    return itemId == captureItem || itemId == followDawItem || itemId == loopItem;
}

// The order of the ids is the order on the toolbar, from left to right. A new item needs an id
// here as well as support in createItem().
void CorvelToolbarFactory::getAllToolbarItemIds (juce::Array<int>& ids)
{
    const auto add = [&ids] (std::initializer_list<int> more) { ids.addArray (more); };
    add ({ logoItem });
    // The two modes offer different items: a track selector and DAW following in one, audio
    // capture in the other. Code that looks items up must therefore expect null.
    if (araMode)
        add ({ trackItem, followDawItem });
    else
        add ({ spacer, captureItem });
    add ({ spacer, algorithmItemId, reanalyzeItem });
    if (araMode && showLoopToggle)
        add ({ spacer, loopItem });
    // The two flexible spacers share the leftover width, which holds the note groups between the
    // left and right items.
    add ({ spacer, snapGridItemId, flexibleSpacer, separatorItem, toolGroupItem, separatorItem, actionGroupItem,
           flexibleSpacer, undoItem, redoItem, settingsItem, noteHelpItem, websiteItem });
}

// The default set is the full list, so addDefaultItems() creates every item for the current mode.
void CorvelToolbarFactory::getDefaultItemSet (juce::Array<int>& ids)
{
    getAllToolbarItemIds (ids);
}

// Builds a button from copies of the pair's pictures, so the pair can be reused or discarded
// afterwards. With replaceWhite only white parts take the colour; otherwise
// AssetHelpers::ApplyColour() treats the picture. The caller passes the returned pointer on to the
// toolbar or a group.
ButtonToolbarItemComponent* CorvelToolbarFactory::createIconButtonItem (int itemId, ToolbarIconPair& pair,
                                                                        juce::Colour colour, const juce::String& tooltip,
                                                                        juce::CommandID commandId, int width, int height,
                                                                        bool replaceWhite)
{
    const bool toggleIcon = hasToggleIcon (itemId);
    const auto dark = dimToFiveSevenths (colour);
    const auto normalColour = toggleIcon ? dark : colour;

    auto normal = copyOf (pair.normal);
    auto toggledOn = copyOf (pair.toggledOn);
    if (toggledOn != nullptr)
        toggledOn->setAlpha (pair.toggledOn->getAlpha()); // copies start opaque
    if (replaceWhite)
    {
        if (toggledOn != nullptr)
            toggledOn->replaceColour (juce::Colours::white, colour);
        if (normal != nullptr)
            normal->replaceColour (juce::Colours::white, normalColour);
    }
    else
    {
        if (toggledOn != nullptr)
            AssetHelpers::ApplyColour (*toggledOn, colour);
        if (normal != nullptr)
            AssetHelpers::ApplyColour (*normal, normalColour);
    }
    // Either picture may be missing from the pair. The sizes are set here because both pointers
    // are empty once they are moved into the item below.
    for (auto* d : { normal.get(), toggledOn.get() })
        if (d != nullptr)
            d->setSize (width, height);

    auto* item = new ButtonToolbarItemComponent (itemId, "label", std::move (normal), std::move (toggledOn), 22);
    item->iconWidth = width;
    item->iconHeight = height;
    item->setTooltip (tooltip);

    // The logo is left out of later recolouring. For the others, the three fields are filled
    // before lookAndFeelChanged() so that they are in place when it runs.
    if (itemId != logoItem)
    {
        item->recolourIcons = true;
        item->iconColour = colour;
        item->darkenNormalImage = toggleIcon;
        item->lookAndFeelChanged();
    }

    // Self-toggling comes first and excludes a command: a button tied to a command takes its
    // toggle state from that command, and flipping itself as well would make the two disagree.
    if (togglesOnClick (itemId))
        item->setClickingTogglesState (true);
    else if (commandId != 0)
        item->setCommandToTrigger (&commandManager, commandId, true);
    return item;
}

// Searches the icon table, then the text table, and builds the matching kind of button. Both the
// groups and the default case of createItem() use it.
juce::ToolbarItemComponent* CorvelToolbarFactory::createNoteToolItem (int itemId)
{
    for (const auto& n : noteIconItems)
        if (n.itemId == itemId)
        {
            // The pair lives only for this block, which is enough because createIconButtonItem()
            // copies its pictures.
            auto pair = ToolbarIconPair::fromSvg (noteIconSvg (itemId));
            return createIconButtonItem (itemId, pair, iconColour, n.tooltip, n.command, n.width, n.height, true);
        }

    for (const auto& n : noteTextItems)
        if (n.itemId == itemId)
        {
            // Text buttons have no pictures, so both are null and shortText carries the label.
            auto* item = new ButtonToolbarItemComponent (itemId, n.text, nullptr, nullptr, n.width);
            item->shortText = n.text;
            item->iconWidth = n.width;
            item->iconHeight = n.height;
            item->hasMenuArrow = n.menuArrow;
            item->setTooltip (n.tooltip);
            if (n.command != 0)
                item->setCommandToTrigger (&commandManager, n.command, true);
            return item;
        }

    // An id in neither table gives null, which createItem() passes on to its caller.
    return nullptr;
}

// Called by the toolbar for each id in the item set. The track, algorithm and snap items are also
// remembered in factory members for the component to wire up. Those pointers do not own the items,
// which belong to the toolbar.
juce::ToolbarItemComponent* CorvelToolbarFactory::createItem (int itemId)
{
    switch (itemId)
    {
        case logoItem:
            return createIconButtonItem (itemId, logoIcon, iconColour, {}, aboutCommand, ToolbarIcons::logoWidth, 56, false);
        case captureItem:
            return new CaptureAudioToolbarButton();
        case trackItem:
            return trackSelectorItem = new TrackSelectorToolbarItem();
        case followDawItem:
            return new TextToolbarButton (itemId, "DAW", true, "Follow selected track in DAW", 36, true);
        case algorithmItemId:
        {
            // Equal preferred and maximum sizes mean the box can shrink by 16 pixels when space is
            // short but does not grow.
            auto* item = new LabeledComboToolbarItem (itemId, "Algo:", 40);
            item->preferredSize = 156;
            item->minimumSize = 140;
            item->maximumSize = 156;
            return algorithmItem = item;
        }
        case reanalyzeItem:
            return createIconButtonItem (itemId, reanalyzeIcon, iconColour, "Re-analyze the track", analyzeCommand, 18, 18, false);
        case snapGridItemId:
            return snapGridItem = new SnapToComboToolbarItem ("Snap:");
        case loopItem:
            // The command is 0 because this item toggles itself; the component reports the new
            // state through onLoopChanged.
            return createIconButtonItem (itemId, loopIcon, iconColour, "Toggle Looping", 0, 22, 22, false);
        case undoItem:
            return createIconButtonItem (itemId, undoIcon, iconColour, "Undo", Std::undo, 18, 18, true);
        case redoItem:
            return createIconButtonItem (itemId, redoIcon, iconColour, "Redo", Std::redo, 18, 18, true);
        case settingsItem:
            return createIconButtonItem (itemId, settingsIcon, iconColour, "Settings", settingsCommand, 22, 22, true);
        case documentationItem:
            return createIconButtonItem (itemId, helpIcon, iconColour, "Help", documentationCommand, 22, 22, true);
        case websiteItem:
            return createIconButtonItem (itemId, websiteIcon, iconColour, "Visit our website", websiteCommand, 22, 22, true);
        case toolGroupItem:
        case actionGroupItem:
        {
            auto* group = new ToolbarButtonGroup (itemId);
            // The two slot tables have different lengths and so different types, which is why the
            // lambda is generic and the table is picked with an if. Each slot id is in one of the
            // note tables, so createNoteToolItem() does not return null here.
            const auto add = [this, group] (const auto& slots)
            {
                for (const auto& slot : slots)
                    group->addButton (createNoteToolItem (slot.itemId), slot.width, slot.wideGap);
            };
            if (itemId == toolGroupItem)
                add (toolGroup);
            else
                add (actionGroup);
            return group;
        }
        case separatorItem:
            return new ButtonHeightToolbarSeparator();
        default:
            return createNoteToolItem (itemId);
    }
}

//==============================================================================
const juce::StringArray& CorvelToolbarComponent::algorithmNames()
{
    static const juce::StringArray names { "general", "guitar dist", "grand piano" };
    return names;
}

CorvelToolbarComponent::CorvelToolbarComponent (juce::ApplicationCommandManager& manager, bool ara, bool showLoopToggle)
    : commandManager (manager),
      factory (getLookAndFeel().findColour (CorvelLookAndFeel::iconColourId), manager, ara, showLoopToggle),
      araMode (ara)
{
    // The icons must be loaded before addDefaultItems(), because the items copy their pictures
    // when they are created.
    const auto& logo = ToolbarIcons::logoPng();
    factory.logoIcon = ToolbarIconPair (logo.getData(), logo.getSize());
    factory.websiteIcon = ToolbarIconPair::fromSvg (ToolbarIcons::website);
    factory.loopIcon = ToolbarIconPair::fromSvg (ToolbarIcons::loop);
    factory.settingsIcon = ToolbarIconPair::fromSvg (ToolbarIcons::settings);
    factory.helpIcon = ToolbarIconPair::fromSvg (ToolbarIcons::help);
    factory.undoIcon = ToolbarIconPair::fromSvg (ToolbarIcons::undo);
    factory.redoIcon = ToolbarIconPair::fromSvg (ToolbarIcons::redo);
    factory.reanalyzeIcon = ToolbarIconPair::fromSvg (ToolbarIcons::reanalyze);

    addAndMakeVisible (toolbar);
    // Runs createItem() for each default id and so fills the factory's item pointers. Those for
    // items absent in this mode are not set, hence the null checks below.
    toolbar.addDefaultItems (factory);

    if (auto* algo = factory.algorithmItem)
    {
        auto& box = algo->comboBox;
        box.setJustificationType (juce::Justification::centredLeft);
        box.setTooltip ("Change the algorithm used to to convert the audio to midi");
        // Ids start at 1, so "general" is 1 and "grand piano" is 3. JUCE keeps 0 for no selection,
        // which the handler below reports as an empty string.
        box.addItemList (algorithmNames(), 1);
        box.onChange = [this, &box]
        {
            if (onAlgorithmChanged)
                onAlgorithmChanged (box.getSelectedId() != 0 ? box.getText() : juce::String());
        };
    }

    const auto choiceMenuClosed = [this]
    {
        if (onChoiceMenuClosed)
            onChoiceMenuClosed();
    };
    // The three boxes share one handler, so the owner learns that a menu has closed but not which
    // one. The null entries stand for items that were not created.
    for (auto* box : { factory.algorithmItem != nullptr ? &factory.algorithmItem->comboBox : nullptr,
                       factory.trackSelectorItem != nullptr ? &factory.trackSelectorItem->comboBox : nullptr,
                       factory.snapGridItem != nullptr ? &factory.snapGridItem->selector.comboBox : nullptr })
        if (box != nullptr)
            box->onMenuClosed = choiceMenuClosed;

    if (auto* snap = factory.snapGridItem)
        snap->selector.onChange = [this] (const SnapGridSelector::Choice& choice)
        {
            if (onSnapGridChanged)
                onSnapGridChanged (choice);
        };

    // Passing a pointer to the member, not the function stored in it, delays the lookup until the
    // click. The owner can therefore set or replace the callbacks after construction. An item that
    // is not on the toolbar is skipped.
    const auto onToggle = [this] (int itemId, std::function<void (bool)> CorvelToolbarComponent::*callback)
    {
        if (auto* item = getItemComponent (itemId))
            item->onClick = [this, item, callback]
            {
                if (this->*callback)
                    (this->*callback) (item->getToggleState());
            };
    };

    if (araMode)
    {
        if (auto* track = factory.trackSelectorItem)
            track->onTrackSelected = [this] (const juce::String& key)
            {
                // The buttons are updated before the owner is told, so onTrackChanged sees a
                // toolbar that already matches the new track. An empty key and noTrackKey both
                // count as no track.
                setTrackDependentItems (key.isNotEmpty() && key != TrackSelectorToolbarItem::noTrackKey);
                if (onTrackChanged)
                    onTrackChanged (key);
            };
        onToggle (CorvelToolbarFactory::followDawItem, &CorvelToolbarComponent::onFollowDawChanged);
        onToggle (CorvelToolbarFactory::loopItem, &CorvelToolbarComponent::onLoopChanged);
    }
    else
    {
        onToggle (CorvelToolbarFactory::captureItem, &CorvelToolbarComponent::onCaptureChanged);
    }

    // This button sits inside a group, and getItemComponent() finds it there. The menu function
    // receives the button itself, which can serve as the place to open from.
    if (auto* actions = getItemComponent (CorvelToolbarFactory::noteActionsItem))
        actions->onClick = [this, actions]
        {
            if (showNoteActionsMenu)
                showNoteActionsMenu (*this, *actions);
        };
    if (auto* help = getItemComponent (CorvelToolbarFactory::noteHelpItem))
        help->onClick = [this, help]
        {
            if (showNoteEditorHelp)
                showNoteEditorHelp (*this, *help);
        };

    commandManager.addListener (this);
    // The listener hears only about later changes, so the current command state has to be read
    // once here.
    syncNoteToolItems();
}

CorvelToolbarComponent::~CorvelToolbarComponent()
{
    // The manager is held by reference and must outlive this component. Without this call it would
    // go on notifying a destroyed listener.
    commandManager.removeListener (this);
}

// Searches the toolbar and, one level down, the buttons inside groups, which the toolbar does not
// list itself. The result is null when the current mode lacks the item, and the caller does not
// own it.
juce::ToolbarItemComponent* CorvelToolbarComponent::getItemComponent (int itemId)
{
    for (int i = 0; i < toolbar.getNumItems(); ++i)
    {
        auto* item = toolbar.getItemComponent (i);
        if (item == nullptr)
            continue;
        if (item->getItemId() == itemId)
            return item;
        if (auto* group = dynamic_cast<ToolbarButtonGroup*> (item))
            for (auto& button : group->buttons)
                if (button->getItemId() == itemId)
                    return button.get();
    }
    return nullptr;
}

// Enables the items that work without a track and ties re-analyze and loop to hasTrack. The note
// buttons are not set from hasTrack but follow their commands.
void CorvelToolbarComponent::setTrackDependentItems (bool hasTrack)
{
    using F = CorvelToolbarFactory;
    const auto enable = [this] (int itemId, bool on)
    {
        if (auto* item = getItemComponent (itemId))
            item->setEnabled (on);
    };

    for (int id : { F::logoItem, F::algorithmItemId, F::snapGridItemId, F::noteHelpItem, F::websiteItem })
        enable (id, true);
    if (araMode)
    {
        enable (F::trackItem, true);
        enable (F::followDawItem, true);
    }
    else
    {
        enable (F::captureItem, true);
    }

    // Must be stored before syncNoteToolItems() runs below, because the undo and redo step there
    // reads it.
    trackItemsEnabled = hasTrack;
    enable (F::reanalyzeItem, hasTrack);
    if (araMode)
        enable (F::loopItem, hasTrack);

    syncNoteToolItems();
}

// Copies a command's enabled and ticked flags to its button and returns whether the command is
// enabled. A missing button also returns false, so the result cannot tell the two cases apart.
bool CorvelToolbarComponent::setItemFromCommand (int itemId, juce::CommandID commandId)
{
    auto* item = getItemComponent (itemId);
    if (item == nullptr)
        return false;

    juce::ApplicationCommandInfo info (commandId);
    // Fills info with the current flags. When no target handles the command, the flags stay 0, so
    // the button ends up disabled and unticked.
    auto* target = commandManager.getTargetForCommand (commandId, info);
    const bool enabled = target != nullptr && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    item->setEnabled (enabled);
    // No notification is sent, since a sync must not look like a click and set off the button's
    // handler.
    item->setToggleState ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, juce::dontSendNotification);
    return enabled;
}

void CorvelToolbarComponent::syncNoteToolItems()
{
    // Actions has no command of its own, so it borrows the state of the smart tool: it is
    // available exactly when that command is enabled.
    bool smartToolEnabled = false;
    for (const auto& [itemId, command] : commandFollowers)
    {
        const bool enabled = setItemFromCommand (itemId, command);
        if (itemId == CorvelToolbarFactory::smartToolItem)
            smartToolEnabled = enabled;
    }
    if (auto* actions = getItemComponent (CorvelToolbarFactory::noteActionsItem))
        actions->setEnabled (smartToolEnabled);
    if (auto* help = getItemComponent (CorvelToolbarFactory::noteHelpItem))
        help->setEnabled (true);

    // Undo and redo need a track and also something to undo or redo: an empty history shows them disabled.
    using Item = std::pair<int, juce::CommandID>;
    // The command decides first and the track can only take away: an enabled undo is switched off
    // again when trackItemsEnabled is false, while a disabled one is left as it is.
    for (const auto& [itemId, command] : { Item { CorvelToolbarFactory::undoItem, Std::undo },
                                           Item { CorvelToolbarFactory::redoItem, Std::redo } })
        if (setItemFromCommand (itemId, command) && ! trackItemsEnabled)
            if (auto* item = getItemComponent (itemId))
                item->setEnabled (false);
}

// Shows a track chosen elsewhere without sending a change notification. An unknown key leaves the
// current selection as it was.
void CorvelToolbarComponent::selectTrack (const juce::String& trackKey)
{
    auto* track = factory.trackSelectorItem;
    if (track == nullptr)
        return;
    // An empty key stands for no track and is turned into the key that the list uses for it.
    const auto key = trackKey.isEmpty() ? juce::String (TrackSelectorToolbarItem::noTrackKey) : trackKey;
    // Entry ids are track positions plus one; a track without a label has no entry, so the entries can be
    // fewer than the tracks.
    for (size_t i = 0; i < track->trackIds.size(); ++i)
        if (track->trackIds[i] == key && track->comboBox.indexOfItemId ((int) i + 1) >= 0)
        {
            track->comboBox.setSelectedId ((int) i + 1, juce::dontSendNotification);
            return;
        }
}

// Selects the first entry whose text matches exactly. Any other text, including an empty one,
// leaves the selection unchanged.
void CorvelToolbarComponent::setAlgorithmText (const juce::String& text)
{
    auto* algo = factory.algorithmItem;
    if (algo == nullptr)
        return;
    auto& box = algo->comboBox;
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            // Staying silent keeps onAlgorithmChanged from reporting the owner's own change back
            // to it.
            box.setSelectedId (box.getItemId (i), juce::dontSendNotification);
            return;
        }
}

// The manager calls this when commands are registered or their status is reported as changed. Code
// that alters a command's state has to report it there, or the buttons keep showing the old state.
void CorvelToolbarComponent::applicationCommandListChanged()
{
    syncNoteToolItems();
}

void CorvelToolbarComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (CorvelLookAndFeel::panelBackgroundColourId));
}

void CorvelToolbarComponent::resized()
{
    toolbar.setBounds (getLocalBounds());
}
