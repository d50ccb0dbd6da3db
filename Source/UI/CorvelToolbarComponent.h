#pragma once

#include "UI/SnapGridSelector.h"
#include "UI/ToolbarIcons.h"
#include "UI/ToolbarItems.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Makes the editor toolbar's items; the item set is fixed by the mode. Message thread only. */
class CorvelToolbarFactory final : public juce::ToolbarItemFactory
{
public:
    /** Item ids. */
    enum ItemIds
    {
        logoItem = 1,
        captureItem = 2,
        trackItem = 3,
        followDawItem = 4,
        algorithmItemId = 5,
        reanalyzeItem = 6,
        snapGridItemId = 7,
        loopItem = 8,
        undoItem = 9,
        redoItem = 10,
        settingsItem = 11,
        documentationItem = 12,
        websiteItem = 13,
        smartToolItem = 15,
        splitToolItem = 16,
        deleteToolItem = 17,
        quantizeStartsItem = 18,
        quantizeDurationsItem = 19,
        joinItem = 20,
        legatoItem = 21,
        fixedLengthItem = 22,
        noteActionsItem = 23,
        noteHelpItem = 24,
        toolGroupItem = 25,
        actionGroupItem = 26,
        separatorItem = 27,
        velocityItem = 28
    };

    /** Commands of the editor view that toolbar buttons trigger. */
    static constexpr juce::CommandID aboutCommand = 0x200001;
    static constexpr juce::CommandID settingsCommand = 0x200003;
    static constexpr juce::CommandID documentationCommand = 0x200007;
    static constexpr juce::CommandID websiteCommand = 0x200009;
    static constexpr juce::CommandID analyzeCommand = 0x302000;

    CorvelToolbarFactory (juce::Colour iconColour, juce::ApplicationCommandManager& commandManager, bool araMode,
                          bool showLoopToggle);

    void getAllToolbarItemIds (juce::Array<int>& ids) override;
    void getDefaultItemSet (juce::Array<int>& ids) override;
    juce::ToolbarItemComponent* createItem (int itemId) override;

    /** An icon button coloured from white (replaceWhite) or by recolouring every plain fill; toggle icons show
        the colour dimmed to 5/7 while off. The button gets copies of the pair's images; the pair keeps its own. */
    ButtonToolbarItemComponent* createIconButtonItem (int itemId, ToolbarIconPair& pair, juce::Colour colour,
                                                      const juce::String& tooltip, juce::CommandID commandId, int width,
                                                      int height, bool replaceWhite);

    /** The note-editing buttons 15 to 24 and 28; null for other ids. */
    juce::ToolbarItemComponent* createNoteToolItem (int itemId);

    /** Items whose normal image is drawn dimmed while off. */
    static bool hasToggleIcon (int itemId);
    /** Items that toggle on click instead of triggering a command. */
    static bool togglesOnClick (int itemId);

    juce::Colour iconColour;
    juce::ApplicationCommandManager& commandManager;
    ToolbarIconPair logoIcon, websiteIcon, loopIcon, settingsIcon, helpIcon, undoIcon, redoIcon, reanalyzeIcon;
    TrackSelectorToolbarItem* trackSelectorItem = nullptr;
    LabeledComboToolbarItem* algorithmItem = nullptr;
    SnapToComboToolbarItem* snapGridItem = nullptr;
    bool araMode, showLoopToggle;
};

/** The toolbar across the top of the editor view. Command-bound buttons follow their commands; the track,
    algorithm and snap choices and the DAW, loop and capture toggles call the callbacks the view installs. */
class CorvelToolbarComponent final : public juce::Component, public juce::ApplicationCommandManagerListener
{
public:
    CorvelToolbarComponent (juce::ApplicationCommandManager& commandManager, bool araMode, bool showLoopToggle);
    ~CorvelToolbarComponent() override;

    std::function<void (const juce::String& trackKey)> onTrackChanged;
    std::function<void (const juce::String& algorithmName)> onAlgorithmChanged;
    std::function<void (const SnapGridSelector::Choice&)> onSnapGridChanged;
    std::function<void (bool on)> onFollowDawChanged;
    std::function<void (bool on)> onLoopChanged;
    std::function<void (bool on)> onCaptureChanged;
    /** Runs when the menu of the track, algorithm or snap choice closes, chosen or not: the view gives the
        keyboard focus back to the editor there. */
    std::function<void()> onChoiceMenuClosed;

    /** What the "Actions" and note-help buttons open, given the toolbar and the pressed button; set by the
        editor view. */
    std::function<void (CorvelToolbarComponent&, juce::Component& button)> showNoteActionsMenu;
    std::function<void (CorvelToolbarComponent&, juce::Component& button)> showNoteEditorHelp;

    /** Enables the always-usable items and those that need a track as hasTrack says. */
    void setTrackDependentItems (bool hasTrack);
    /** Shows the track in the track combo box ("<None>" for an empty key) without notifying. */
    void selectTrack (const juce::String& trackKey);
    /** Shows the algorithm in its combo box without notifying; unknown names change nothing. */
    void setAlgorithmText (const juce::String& text);

    /** The item with that id, also inside button groups; null when none has it. */
    juce::ToolbarItemComponent* getItemComponent (int itemId);
    /** Sets the item's enablement and tick from the command's current state; true when it ends enabled. */
    bool setItemFromCommand (int itemId, juce::CommandID commandId);
    /** Brings the note-editing buttons and undo and redo in step with their commands. */
    void syncNoteToolItems();

    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    void applicationCommandListChanged() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    bool isAraMode() const noexcept { return araMode; }

    /** The algorithm names offered, in item order (ids from 1). */
    static const juce::StringArray& algorithmNames();

    juce::ApplicationCommandManager& commandManager;
    juce::Toolbar toolbar;
    CorvelToolbarFactory factory;
    const bool araMode;

private:
    /** What the view last said through setTrackDependentItems. */
    bool trackItemsEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelToolbarComponent)
};
