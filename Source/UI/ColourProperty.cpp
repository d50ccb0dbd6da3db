/*
 * Edits a colour held as text in a juce::Value, through a property row whose colour box opens a
 * pop-up picker. Box and pop-up refer to the same value, so a colour chosen in the picker is
 * written as text and reaches the box through valueChanged(). ColorEditorComponent owns the picker
 * and only lends it to the pop-up, which has to let go of it before either is destroyed. A press
 * leads through showPopupIfNotActive() to a posted showPopup(); a pick or a dismissal clears
 * popupActive, so the next press can open a new pop-up.
 */
#include "UI/ColourProperty.h"

namespace
{
/** The colour a value's text stands for: empty means the default. */
juce::Colour readColour (const juce::Value& value, juce::Colour defaultColour)
{
    const auto text = value.toString();
    return text.isEmpty() ? defaultColour : ColourText::read (text);
}

constexpr int resetButtonHeight = 22;
} // namespace

//==============================================================================
PopupColorPicker::PopupColorPicker (juce::Value& colour, juce::Colour defaultCol, bool canResetToDefault,
                                    ColorPicker* p)
    : picker (p), defaultColour (defaultCol)
{
    colourValue.referTo (colour);

    addAndMakeVisible (*picker);
    picker->setName ("Colour");
    picker->setCurrentColour (readColour (colourValue, defaultColour));
    picker->addChangeListener (this);
    picker->onSwatchPicked = [this] (ColorPicker*)
    {
        // Tested at the time of the pick, because the editor sets onPicked after this constructor
        // has run.
        if (onPicked)
            onPicked();
    };

    if (canResetToDefault)
    {
        // The button's visibility doubles as the can-reset setting in writeColour(), resized() and
        // componentMovedOrResized().
        addAndMakeVisible (resetButton);
        resetButton.onClick = [this]
        {
            writeColour (defaultColour);
            if (picker != nullptr)
                picker->setCurrentColour (defaultColour);
        };
    }

    colourValue.addListener (this);

    const int pickerFlags = picker->getFlags();
    const int gap = picker->getEdgeGap();
    int height = 300;
    if ((pickerFlags & (ColorPicker::showColourAtTop | ColorPicker::showSliders | ColorPicker::showColourSpace)) != 0)
        height = 400;
    else if ((pickerFlags & ColorPicker::showSwatches) != 0)
    {
        // Repeats the sums of ColorPicker::resized(), with 8 swatches a row and 22 px per row, so
        // change both together. 16 swatches with gap 4 and the custom button need 8 + 48 + 28 =
        // 84.
        const int n = picker->getNumSwatches();
        height = 2 * gap + (n > 0 ? (n + 7) / 8 * 22 + gap : 0)
                 + ((pickerFlags & ColorPicker::showCustomButton) != 0 ? gap + 24 : 0);
    }
    else
        height = 2 * gap + 300;
    setSize (300, height);
    picker->addComponentListener (this);
}

PopupColorPicker::~PopupColorPicker()
{
    releasePicker();
    colourValue.removeListener (this);
    if (onDismiss)
        onDismiss();
}

void PopupColorPicker::releasePicker()
{
    // Runs twice when the editor goes first: from the editor's destructor and again from the
    // pop-up's.
    if (picker == nullptr)
        return;
    picker->removeComponentListener (this);
    picker->removeChangeListener (this);
    picker->onSwatchPicked = nullptr; // the picker outlives this pop-up
    removeChildComponent (picker);
    picker = nullptr;
}

void PopupColorPicker::writeColour (juce::Colour c)
{
    // Ends the loop between value and picker, each of which passes on the other's change. It also
    // keeps an empty text empty while the picker shows the default.
    if (c == readColour (colourValue, defaultColour))
        return;
    // With reset offered, the default is stored as empty text, which readColour() turns back into
    // the default; otherwise its digits are written.
    if (c == defaultColour && resetButton.isVisible())
        colourValue = juce::String();
    else
        colourValue = ColourText::write (c);
}

void PopupColorPicker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (picker != nullptr)
        writeColour (picker->getCurrentColour());
}

void PopupColorPicker::valueChanged (juce::Value&)
{
    if (picker != nullptr)
        picker->setCurrentColour (readColour (colourValue, defaultColour));
}

void PopupColorPicker::resized()
{
    if (picker == nullptr)
        return;
    if (resetButton.isVisible())
    {
        // The 30 px row holds the 22 px button with 4 px above and below it.
        picker->setBounds (0, 0, getWidth(), getHeight() - 30);
        resetButton.changeWidthToFitText (resetButtonHeight);
        resetButton.setTopLeftPosition (10, getHeight() - 26);
    }
    else
        picker->setBounds (getLocalBounds());
}

void PopupColorPicker::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Follows the picker when its custom button sets it to 300 x 400. With the reset row the
    // picker is 30 px lower than the pop-up, and copying its height back would shrink both again
    // and again.
    if (wasResized && picker != nullptr && ! resetButton.isVisible())
        setSize (picker->getWidth(), picker->getHeight());
}

//==============================================================================
ColorEditorComponent::ColorEditorComponent (const juce::Value& colour, juce::Colour defaultCol, bool canReset,
                                            std::unique_ptr<ColorPicker> p)
    : defaultColour (defaultCol), canResetToDefault (canReset), picker (std::move (p))
{
    colourValue.referTo (colour);
    colourValue.addListener (this);
    lastColour = readColour (colourValue, defaultColour);
}

ColorEditorComponent::~ColorEditorComponent()
{
    colourValue.removeListener (this);
    // An open pop-up shows this editor's picker: take it back before it goes, then close the box
    // (the box belongs to its launcher, which deletes it once dismissed).
    if (auto* p = popup.getComponent())
    {
        p->onDismiss = nullptr;
        p->onPicked = nullptr;
        p->releasePicker();
    }
    if (auto* box = callOut.getComponent())
        box->dismiss();
}

bool ColorEditorComponent::enabledWithParent() const
{
    auto* parent = getParentComponent();
    return isEnabled() && (parent == nullptr || parent->isEnabled());
}

void ColorEditorComponent::paint (juce::Graphics& g)
{
    if (! enabledWithParent())
    {
        g.fillAll (juce::Colour (0xff555555));
        return;
    }
    fillCheckerboard (g, getLocalBounds().toFloat(), 10.0f, lastColour);
    g.setColour (juce::Colours::white.overlaidWith (lastColour).contrasting (1.0f));
    g.setFont (juce::Font ((float) getHeight() * 0.6f, juce::Font::bold));
    g.drawFittedText (ColourText::write (lastColour), getLocalBounds().reduced (2, 1), juce::Justification::centred, 1);
}

void ColorEditorComponent::valueChanged (juce::Value&)
{
    const auto c = readColour (colourValue, defaultColour);
    if (c == lastColour)
        return;
    lastColour = c;
    repaint();
}

void ColorEditorComponent::mouseDown (const juce::MouseEvent& e)
{
    if (! enabledWithParent() || e.mods.isRightButtonDown())
        return;
    showPopupIfNotActive();
}

void ColorEditorComponent::showPopupIfNotActive()
{
    if (popupActive)
        return;
    // Set before posting, so that a second press before the pop-up exists does not open another.
    popupActive = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColorEditorComponent> (this)]
    {
        if (safe != nullptr)
            safe->showPopup();
    });
}

void ColorEditorComponent::hidePopup()
{
    if (! popupActive)
        return;
    popupActive = false;
    // A pick arrives from inside a swatch's mouse handler, so the box is dismissed only after that
    // handler has returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColorEditorComponent> (this)]
    {
        if (safe != nullptr)
            if (auto* box = safe->callOut.getComponent())
                box->dismiss();
    });
}

void ColorEditorComponent::showPopup()
{
    popupActive = true;
    auto content = std::make_unique<PopupColorPicker> (colourValue, defaultColour, canResetToDefault, picker.get());
    // Taken before the move below hands the content over to the box.
    popup = content.get();
    juce::Component::SafePointer<ColorEditorComponent> safe (this);
    content->onDismiss = [safe]
    {
        if (safe != nullptr)
        {
            safe->popupActive = false;
            safe->callOut = nullptr;
        }
    };
    content->onPicked = [safe]
    {
        if (safe != nullptr)
            safe->hidePopup();
    };
    // Without a parent component the box is a desktop window, so the area is given in screen
    // coordinates.
    callOut = &juce::CallOutBox::launchAsynchronously (std::move (content), getScreenBounds(), nullptr);
}

//==============================================================================
ColourPropertyComponent::ColourPropertyComponent (const juce::String& name, const juce::Value& colour,
                                                  juce::Colour defaultColour, std::unique_ptr<ColorPicker> picker)
    : juce::PropertyComponent (name, 25), colourEditor (colour, defaultColour, false, std::move (picker))
{
    // The editor was made without reset, so choosing the default colour stores its digits and not
    // an empty text.
    addAndMakeVisible (colourEditor);
}

void ColourPropertyComponent::resized()
{
    colourEditor.setBounds (getLookAndFeel().getPropertyComponentContentPosition (*this));
}
