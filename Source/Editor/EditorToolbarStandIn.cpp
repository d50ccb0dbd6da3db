/*
 * Lays out a capture button, an algorithm list and a snap grid choice in a row, and passes the
 * user's changes to the callbacks that the owner installs. setAlgorithmText and setCaptureState go
 * the other way: they update the controls without notification, so showing a state from outside
 * does not call back into the owner. A callback may be left empty, since it is tested before the
 * call.
 */
#include "Editor/EditorToolbarStandIn.h"

EditorToolbarStandIn::EditorToolbarStandIn (juce::ApplicationCommandManager& commands, bool ara, bool)
    : commandManager (commands), araMode (ara)
{
    captureButton.setClickingTogglesState (true);
    captureButton.onClick = [this]
    {
        const bool on = captureButton.getToggleState();
        captureButton.setButtonText (on ? "Stop Capture" : "Capture Audio");
        if (onCaptureChanged)
            onCaptureChanged (on);
    };
    // In ARA mode the button still exists and gets bounds, but it has no parent and so never
    // shows.
    if (! araMode)
        addAndMakeVisible (captureButton);

    algorithms.onChange = [this]
    {
        if (onAlgorithmChanged)
            onAlgorithmChanged (algorithms.getText());
    };
    addAndMakeVisible (algorithms);

    snapGrid.onChange = [this] (const SnapGridSelector::Choice& c)
    {
        if (onSnapGridChanged)
            onSnapGridChanged (c);
    };
    addAndMakeVisible (snapGrid);
}

void EditorToolbarStandIn::setAlgorithmText (const juce::String& text)
{
    for (int i = 0; i < algorithms.getNumItems(); ++i)
    {
        if (algorithms.getItemText (i) == text)
        {
            algorithms.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }
    if (text.isNotEmpty())
    {
        // Item ids start at 1 because ComboBox reserves 0 for no selection: a fourth item gets id
        // 4 at index 3. An empty text without a match leaves the selection as it was.
        algorithms.addItem (text, algorithms.getNumItems() + 1);
        algorithms.setSelectedItemIndex (algorithms.getNumItems() - 1, juce::dontSendNotification);
    }
}

juce::Component* EditorToolbarStandIn::getItemComponent (int)
{
    return nullptr;
}

void EditorToolbarStandIn::setTrackDependentItems (bool, bool hasVisibleLayers)
{
    algorithms.setEnabled (hasVisibleLayers);
    snapGrid.setEnabled (hasVisibleLayers);
}

void EditorToolbarStandIn::setCaptureState (bool capturing)
{
    captureButton.setToggleState (capturing, juce::dontSendNotification);
    // The label has to be set here as well, because onClick does not run for a silent change.
    captureButton.setButtonText (capturing ? "Stop Capture" : "Capture Audio");
}

juce::Rectangle<int> EditorToolbarStandIn::captureButtonBounds (int, int toolbarHeight)
{
    return { 8, 8, 130, juce::jmax (toolbarHeight - 16, 0) };
}

void EditorToolbarStandIn::resized()
{
    const auto capture = captureButtonBounds (getWidth(), getHeight());
    captureButton.setBounds (capture);
    // The row starts at 8 + 138 = 146. Given enough width, the list then covers x 154 to 286 and
    // the grid 294 to 396.
    auto row = getLocalBounds().reduced (8).withTrimmedLeft (capture.getRight());
    algorithms.setBounds (row.removeFromLeft (140).withTrimmedLeft (8));
    snapGrid.setBounds (row.removeFromLeft (110).withTrimmedLeft (8));
}

void EditorToolbarStandIn::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId).darker (0.2f));
}
