#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The style vocabulary through which components ask the look and feel for drawing variants: whole
    component names (compared exactly), a name marker and named boolean component properties.
*/
namespace StyleNames
{
/** Button name: dialog style (focus outline while focused). */
inline constexpr const char* dialogButton = "OnDlg";
/** Button name: text style (no fill until hovered, accent text when on). */
inline constexpr const char* textButton = "Text";
/** Anywhere in a button name: the text is drawn as given instead of upper-cased. */
inline constexpr const char* keepCaseMarker = "-noUp-";

/** Button property: same as the dialog-style name. */
inline const juce::Identifier hasFocus { "HasFocus" };
/** Button property: small radius, "Arial" 10, accent outline. */
inline const juce::Identifier compactAutoFit { "compactAutoFit" };
/** Button property: "Arial" text up to 15 px. */
inline const juce::Identifier secondaryAction { "secondaryAction" };
/** Slider property: knob with a value readout below it. */
inline const juce::Identifier sensitivityReadout { "sensitivityReadout" };
/** Button property: the primary button of a drum-mapping dialog. */
inline const juce::Identifier mappingPrimary { "mappingPrimary" };

/** A named property read as a bool; missing is false. */
inline bool hasFlag (const juce::Component& c, const juce::Identifier& property)
{
    return (bool) c.getProperties().getWithDefault (property, false);
}

/** Text style: the whole name is "Text". */
inline bool isTextStyle (const juce::Component& c)
{
    return c.getName() == textButton;
}

/** Dialog style: the name "OnDlg" or the property HasFocus. */
inline bool isDialogStyle (const juce::Component& c)
{
    return c.getName() == dialogButton || hasFlag (c, hasFocus);
}
} // namespace StyleNames
