/*
 * Opens one modal dialog at a time and ends it together with its holder. createWindow builds the
 * window, and show enters its modal state with a callback that tells a dismissal from a close by
 * the holder. Both ways clear the window pointer before going on; this pointer is the shared state
 * by which the callback decides whether onDismissed may run.
 */
#include "UI/DialogHolder.h"

DialogHolder::~DialogHolder()
{
    close();
}

namespace
{
// When some desktop window stays on top, a new dialog must do so too, or it could open behind that
// window while blocking it.
bool anyWindowStaysOnTop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isAlwaysOnTop())
            return true;
    return false;
}

/** LaunchOptions::create()'s window, closed by ending its modal state. */
class HeldDialogWindow final : public juce::DialogWindow
{
public:
    explicit HeldDialogWindow (juce::DialogWindow::LaunchOptions& options)
        : juce::DialogWindow (options.dialogTitle, options.dialogBackgroundColour, options.escapeKeyTriggersCloseButton,
                              true,
                              options.componentToCentreAround != nullptr
                                  ? juce::Component::getApproximateScaleFactorForComponent (options.componentToCentreAround)
                                  : 1.0f),
          escapeCloses (options.escapeKeyTriggersCloseButton)
    {
        // Ownership follows what the caller put into options. release() empties options.content,
        // so a further window needs new content.
        if (options.content.willDeleteObject())
            setContentOwned (options.content.release(), true);
        else
            setContentNonOwned (options.content.release(), true);

        // Centring needs the size that the content has just given the window.
        centreAroundComponent (options.componentToCentreAround, getWidth(), getHeight());
        setResizable (options.resizable, options.useBottomRightCornerResizer);
        setUsingNativeTitleBar (options.useNativeTitleBar);
        setAlwaysOnTop (anyWindowStaysOnTop());
    }

    void closeButtonPressed() override { exitModalState (0); }

    bool escapeKeyPressed() override
    {
        if (! escapeCloses)
            return false;
        exitModalState (0);
        return true;
    }

private:
    const bool escapeCloses;
};
} // namespace

juce::DialogWindow* DialogHolder::createWindow (juce::DialogWindow::LaunchOptions& options)
{
    jassert (options.content != nullptr);
    return new HeldDialogWindow (options);
}

bool DialogHolder::bringToFront()
{
    auto* open = window.getComponent();
    if (open == nullptr)
        return false;
    open->toFront (true);
    return true;
}

void DialogHolder::show (juce::DialogWindow* created, std::function<void()> onDismissed)
{
    close();
    if (created == nullptr)
        return;
    window = created;

    // The modal manager runs this after the modal state ended and before it deletes the window; a holder
    // closed or gone by then is not told.
    juce::WeakReference<DialogHolder> weakThis (this);
    juce::Component::SafePointer<juce::DialogWindow> shown (created);
    created->enterModalState (true, juce::ModalCallbackFunction::create ([weakThis, shown, onDismissed] (int)
    {
        auto* holder = weakThis.get();
        if (holder == nullptr || shown == nullptr || holder->window != shown)
            return;
        // Cleared before the call, so that onDismissed may open the next dialog through show()
        // without closing this one again.
        holder->window = nullptr;
        if (onDismissed)
            onDismissed();
    }), true);
}

void DialogHolder::close()
{
    // Ends the modal state and deletes the window now, not later when the modal manager gets to it.
    if (auto* w = window.getComponent())
    {
        // Cleared first: the modal callback then no longer finds its own window in the holder and
        // skips onDismissed.
        window = nullptr;
        w->exitModalState (0);
        delete w;
    }
}
