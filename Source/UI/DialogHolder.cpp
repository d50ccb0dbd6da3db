#include "UI/DialogHolder.h"

DialogHolder::~DialogHolder()
{
    close();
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

    // The modal manager runs this later, after the window went; a holder closed or gone by then is not told.
    juce::WeakReference<DialogHolder> weakThis (this);
    juce::Component::SafePointer<juce::DialogWindow> shown (created);
    created->enterModalState (true, juce::ModalCallbackFunction::create ([weakThis, shown, onDismissed] (int)
    {
        auto* holder = weakThis.get();
        if (holder == nullptr || shown == nullptr || holder->window != shown)
            return;
        holder->window = nullptr;
        // Told once the window is gone, so that the focus can go back to the window below.
        if (onDismissed)
            juce::MessageManager::callAsync ([weakThis, onDismissed]
            {
                if (weakThis != nullptr)
                    onDismissed();
            });
    }), true);
}

void DialogHolder::close()
{
    // Ends the modal state and deletes the window now, not later when the modal manager gets to it.
    if (auto* w = window.getComponent())
    {
        window = nullptr;
        w->exitModalState (0);
        delete w;
    }
}
