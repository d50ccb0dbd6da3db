/*
 * Builds the plug-in window around the view of its mode and ties both to the processor's "ui"
 * tree. The constructor creates the view, registers the window with that mode's global state,
 * restores the view's saved state and sizes the window last, so that the first layout finds the
 * view in place. Saving takes the opposite way: window size first, then the view's own properties.
 * Because a bound instance may have no view, the methods that forward to it test for null first.
 */
#include "Editor/CorvelEditor.h"

#include "Core/EditorServices.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Ara/CorvelDocumentController.h"
#include "Editor/CorvelAraEditorView.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorUiState.h"
#include "Playback/NonAraGlobalState.h"
#include "UI/DefaultLookAndFeel.h"

CorvelEditor::CorvelEditor (CorvelPluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      araglue::AudioProcessorEditorARAExtension (static_cast<juce::AudioProcessor*> (&p)),
      lookAndFeelShare (DefaultLookAndFeel::getShared()),
      owner (p),
      ui (p.getStateTree().getOrCreateChildWithName (IDs::ui, nullptr))
{
    // The mode follows the binding alone: a bound instance is in ARA mode and never gets a capture-mode
    // state. Without the editor-view role the host gave it nothing to show, so its window stays empty.
    if (! p.isBoundToAra())
    {
        captureState = dynamic_cast<NonAraGlobalState*> (p.getOrMakeCaptureModeState());
        if (captureState != nullptr)
            view = std::make_unique<CorvelNonAraEditorView> (ui, *captureState, *lookAndFeelShare, p);
        // Stays null along with captureState when the cast fails; the window then has neither a
        // view nor a registration to undo.
        registeredState = captureState;
    }
    else if (auto* controller = araglue::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<CorvelDocumentController> (
                 getARADocumentController());
             controller != nullptr && isARAEditorView())
    {
        view = std::make_unique<CorvelAraEditorView> (ui, *controller, *getARAEditorView(), *lookAndFeelShare, p);
        registeredState = controller;
    }

    if (registeredState != nullptr)
    {
        registeredState->registerEditor (this);
        // The first editor to register lends its look and feel; a state that already has one keeps
        // it.
        if (registeredState->lookAndFeel == nullptr)
            registeredState->lookAndFeel = lookAndFeelShare;
    }

    if (view != nullptr)
        view->restoreUiState();

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
    tooltipWindow->setOpaque (false);
    if (view != nullptr)
        addAndMakeVisible (*view);
    setWantsKeyboardFocus (true);

    setResizable (true, false);
    setResizeLimits (EditorUiState::minWidth, EditorUiState::minHeight, EditorUiState::maxWidth, EditorUiState::maxHeight);
    // setSize ends in resized(), which gives the view its bounds, so this follows
    // addAndMakeVisible and the limits.
    applyStoredSize();
}

CorvelEditor::~CorvelEditor()
{
    // Comes first because the view reads its note editor and play head to save. The state and the
    // processor are told next, while the window is still whole. The view goes before the look and
    // feel it was given by reference: lookAndFeelShare is a member and is released only after this
    // body.
    saveUiState();
    if (registeredState != nullptr)
        registeredState->unregisterEditor (this);
    owner.editorClosed (this);
    tooltipWindow.reset();
    view.reset();
}

void CorvelEditor::saveUiState()
{
    ui.setProperty (EditorUiState::editorWidth, getWidth(), nullptr);
    ui.setProperty (EditorUiState::editorHeight, getHeight(), nullptr);
    if (view != nullptr)
        view->saveUiState();
}

void CorvelEditor::restoreUiState()
{
    if (view != nullptr)
        view->restoreUiState();
    applyStoredSize();
}

void CorvelEditor::applyStoredSize()
{
    const auto size = EditorUiState::storedEditorSize (ui);
    setSize (size.getWidth(), size.getHeight());
}

void CorvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void CorvelEditor::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

void CorvelEditor::focusGained (FocusChangeType)
{
    if (view != nullptr)
        view->returnKeyboardFocus();
}

bool CorvelEditor::keyPressed (const juce::KeyPress& key)
{
    // Keys reach the window when no focused child used them. Command+Z undoes and Command+Shift+Z
    // redoes, with Ctrl as the command key outside macOS; other keys return false and stay free
    // for the host.
    const auto code = key.getKeyCode();
    if (view == nullptr || (code != 'Z' && code != 'z'))
        return false;

    const auto mods = key.getModifiers();
    if (! mods.isCommandDown())
        return false;

    const auto command = mods.isShiftDown() ? juce::StandardApplicationCommandIDs::redo
                                            : juce::StandardApplicationCommandIDs::undo;
    // Asynchronous, so the command runs after this key callback has returned.
    view->getCommandManager().invokeDirectly (command, true);
    return true;
}

//==============================================================================
juce::AudioProcessorEditor* makeCorvelEditor (CorvelPluginProcessor& processor)
{
    return new CorvelEditor (processor);
}

void saveEditorUiState (juce::AudioProcessorEditor& editor)
{
    // An editor of another class is left alone.
    if (auto* corvelEditor = dynamic_cast<CorvelEditor*> (&editor))
        corvelEditor->saveUiState();
}

void restoreEditorUiState (juce::AudioProcessorEditor& editor)
{
    if (auto* corvelEditor = dynamic_cast<CorvelEditor*> (&editor))
        corvelEditor->restoreUiState();
}
