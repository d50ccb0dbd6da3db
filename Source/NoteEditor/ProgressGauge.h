#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A component that a site receives as a gauge to place or take away. */
class GuiAttachment : public juce::Component
{
};

/** A task whose progress a gauge could follow; no producer exists, gauges run without one. */
class ProgressMonitorTask
{
public:
    virtual ~ProgressMonitorTask() = default;
};

/**
    The small analysis gauge: a label naming the work and a progress bar, on a rounded, slightly
    translucent panel of 250 x 25. Refreshes its bar every 40 ms. Message thread only.
*/
class ProgressGaugeGuiAttachment final : public GuiAttachment,
                                         private juce::Timer
{
public:
    ProgressGaugeGuiAttachment (const juce::String& labelText, std::shared_ptr<ProgressMonitorTask> task);
    ~ProgressGaugeGuiAttachment() override;

    /** Set by the owner to show the busy state from the next refresh on. */
    bool indeterminate = false;

    /** Asked at each refresh: what the analysis waits for, written over the bar, which widens to hold it and stands
        still; empty while the analysis works. */
    std::function<juce::String()> waitText;

    /** Refreshes the bar: busy (-1) when indeterminate and not waiting, else 0, and the wait written over it. */
    void timerCallback() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    double getProgress() const noexcept { return progress; }
    /** The wait written over the bar; empty while the analysis works. */
    const juce::String& getShownWait() const noexcept { return shownWait; }
    juce::Label& getLabel() noexcept { return label; }
    juce::ProgressBar& getBar() noexcept { return bar; }

    static constexpr int refreshMs = 40;
    static constexpr int gaugeWidth = 250, gaugeHeight = 25, waitingGaugeWidth = 420;

private:
    std::shared_ptr<ProgressMonitorTask> task;
    double progress = 0.0;
    juce::String shownWait;
    juce::Label label;
    juce::ProgressBar bar { progress };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressGaugeGuiAttachment)
};

/** A component on which analysis gauges are placed. */
class ProgressMonitorSite
{
public:
    explicit ProgressMonitorSite (juce::Component* hostComponent) : host (hostComponent) {}
    virtual ~ProgressMonitorSite() = default;

    virtual void addGauge (std::shared_ptr<GuiAttachment> gauge) = 0;
    virtual void removeGauge (std::shared_ptr<GuiAttachment> gauge) = 0;

    juce::Component* getHost() const noexcept { return host; }
    bool acceptsGauges = true;

private:
    juce::Component* host = nullptr;
};
