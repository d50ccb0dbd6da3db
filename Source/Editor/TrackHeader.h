#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The small chevron button with which a header opens its context menu (16 x 12, no keyboard focus). */
class ContextMenuButton final : public juce::DrawableButton
{
public:
    ContextMenuButton();

    void lookAndFeelChanged() override;

    static constexpr int defaultWidth = 16, defaultHeight = 12;

private:
    void updateChevron();

    juce::DrawablePath chevron;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContextMenuButton)
};

/**
    A titled cell of the workspace's left-hand column: the header above the bar ruler and the base of the
    note editor's header. A right click opens the context menu that its users fill through menuFiller and
    answer through menuResult. Message thread only.
*/
class TrackHeader : public juce::Component
{
public:
    /** content is the component the header stands for (may be null: no context menu then). */
    TrackHeader (const juce::String& title, juce::Component* content);
    ~TrackHeader() override;

    /** Fills the context menu; empty: no menu. */
    std::function<void (juce::PopupMenu&)> menuFiller;
    /** Receives the chosen item id, 0 when the menu was dismissed. */
    std::function<void (int)> menuResult;

    juce::Label& getTitleLabel() noexcept { return title; }
    ContextMenuButton& getContextMenuButton() noexcept { return contextMenuButton; }
    juce::Component* getContent() const noexcept { return content; }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

protected:
    juce::Label title;
    juce::Component* content = nullptr;
    /** Laid out only while a subclass adds and shows it. */
    ContextMenuButton contextMenuButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackHeader)
};
