#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The plug-in's one look and feel: fixed palette colours, the colour scheme of every JUCE component id
    derived from it, and the drawing of the plug-in's controls. Views ask for colours by palette id through
    the component (a colour set on the component wins). Created once per process by DefaultLookAndFeel.
    Message thread only.
*/
class CorvelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The palette: 26 consecutive ids with fixed ARGB values. */
    enum ColourIds
    {
        windowBackgroundColourId        = 0x2340000,
        panelBackgroundColourId         = 0x2340001,
        controlBackgroundColourId       = 0x2340002,
        primaryTextColourId             = 0x2340003,
        accentColourId                  = 0x2340004,
        textOnAccentColourId            = 0x2340005,
        fieldBackgroundColourId         = 0x2340006,
        fieldTextColourId               = 0x2340007,
        secondaryTextColourId           = 0x2340008,
        focusOutlineColourId            = 0x2340009,
        toolbarButtonBackgroundColourId = 0x234000a,
        iconColourId                    = 0x234000b,
        menuBackgroundColourId          = 0x234000c,
        menuTextColourId                = 0x234000d,
        bubbleBackgroundColourId        = 0x234000e,
        popupTextColourId               = 0x234000f,
        spareDarkColourId               = 0x2340010,
        spareAccentColourId             = 0x2340011,
        playheadColourId                = 0x2340012,
        loopLabelBackgroundColourId     = 0x2340013,
        loopLabelTextColourId           = 0x2340014,
        rulerBackgroundColourId         = 0x2340015,
        rulerSecondaryColourId          = 0x2340016,
        outlineColourId                 = 0x2340017,
        spareAccent2ColourId            = 0x2340018,
        barLineColourId                 = 0x2340019
    };

    /** Own ids of the loop drawing, registered by the colour scheme. */
    enum LoopColourIds
    {
        loopRangeColourId  = 0x2310004, ///< the palette's spareAccentColourId
        loopMarkerColourId = 0x2310005,
        loopShadeColourId  = 0x2310008
    };

    static constexpr int firstPaletteColourId = windowBackgroundColourId;
    static constexpr int paletteSize = 26;

    CorvelLookAndFeel();
    ~CorvelLookAndFeel() override;

    /** Registers the 26 palette ids with their fixed values. */
    void setPaletteColours();

    /** Registers the palette, the keyboard overlays, the loop ids and every JUCE component id derived from
        the palette. Reads palette values back through findColour, so the palette comes first. */
    void applyColourScheme();

    //==============================================================================
    /** Maps "Arial" to the embedded face, so text draws the same on every machine; else JUCE's lookup. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** The alert icon of a type (warning triangle; circled question mark for question and information),
        black until recoloured; nullptr for the other types. */
    static std::unique_ptr<juce::Drawable> createAlertIcon (juce::AlertWindow::AlertIconType type);

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    /** A control surface: base faded 0.45 towards the panel colour when disabled, else base overlaid with
        the accent at 0.18 (down), 0.10 (highlighted) or 0. */
    juce::Colour getButtonFillColour (bool enabled, bool down, bool highlighted, juce::Colour base,
                                      juce::Colour accent) const;
    /** The grey a disabled button is drawn in, from the fill it would have: its brightness held to 0.2–0.7. */
    static juce::Colour getDisabledButtonGrey (juce::Colour fill);
    /** A disabled control's text colour: colour at the disabled alpha. */
    static juce::Colour getDisabledTextColour (juce::Colour colour);

    //==============================================================================
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    /** A knob too small for its arc (under about 23 px) still draws its ticks; radii never go negative. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    //==============================================================================
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** A 1 px rounded frame just inside area: the focus colour while c is enabled and focused, else c's
        ComboBox outline colour. */
    void drawFieldOutline (juce::Graphics&, juce::Rectangle<int> area, float cornerSize, juce::Component& c);

    //==============================================================================
    void paintToolbarBackground (juce::Graphics&, int width, int height, juce::Toolbar&) override;
    juce::Button* createToolbarMissingItemsButton (juce::Toolbar&) override;
    void paintToolbarButtonBackground (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown,
                                       juce::ToolbarItemComponent&) override;
    void paintToolbarButtonLabel (juce::Graphics&, int x, int y, int width, int height, const juce::String& text,
                                  juce::ToolbarItemComponent&) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;
    void drawStretchableLayoutResizerBar (juce::Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver,
                                          bool isMouseDragging) override;

    //==============================================================================
    /** JUCE's alert window, always on top, 400 to 800 px wide and at least 200 px high around the same centre;
        every text button gets the dialog style and moves 20 px right. */
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image& cachedImage) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Tooltip text: "Arial" 13 in colour, centred, lines balanced within 400 px. */
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour) const;

    //==============================================================================
    void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>& border,
                                    juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawPropertyComponentBackground (juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    void drawPropertyComponentLabel (juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    juce::Rectangle<int> getPropertyComponentContentPosition (juce::PropertyComponent&) override;
    void drawGroupComponentOutline (juce::Graphics&, int w, int h, const juce::String& text,
                                    const juce::Justification&, juce::GroupComponent&) override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File& file,
                             const juce::String& filename, juce::Image* icon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                             int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
    void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    juce::Typeface::Ptr mediumTypeface;
    juce::Typeface::Ptr condensedTypeface;
    juce::Typeface::Ptr defaultTypeface;

    /** The family that fonts name to ask for the embedded face. */
    static constexpr const char* arialFamily = "Arial";

private:
    void loadTypefaces();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelLookAndFeel)
};
