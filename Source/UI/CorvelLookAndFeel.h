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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelLookAndFeel)
};
