#pragma once

#include "Analysis/WaveformSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvel::waveform
{
/** Draws one Source's waveform into a rectangle, one path per channel, rebuilt only when the
    Source, the geometry or the zoom changed. While it draws a Source it is counted in that
    Source's views and holds a detail request. Message thread only. */
class Renderer
{
public:
    /** Resets the renderer when its component is hidden or scrolled out of sight. */
    class VisibilityWatcher final : public juce::ComponentMovementWatcher
    {
    public:
        VisibilityWatcher (juce::Component& c, Renderer& r) : juce::ComponentMovementWatcher (&c), component (&c), owner (r) {}

        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool, bool) override { checkVisibility(); }
        void componentPeerChanged() override { checkVisibility(); }
        void componentVisibilityChanged() override { checkVisibility(); }
        void checkVisibility();

    private:
        juce::Component::SafePointer<juce::Component> component;
        Renderer& owner;
    };

    explicit Renderer (juce::Component* component = nullptr);
    ~Renderer();

    void reset();

    /** Draws the audio between startSeconds and endSeconds stretched over bounds, limited to
        visibleArea, with the context's current fill. */
    void draw (juce::Graphics& g, Source& source, const juce::Rectangle<float>& bounds,
               const juce::Rectangle<float>& visibleArea, double startSeconds, double endSeconds);

    /** Gives up this renderer's count in its Source's views. */
    void releaseViewState();

    /** One channel's outline (fill mode) or polyline (line mode) through its columns. */
    static void buildChannelPath (juce::Path& path, const std::vector<std::pair<float, float>>& cols, float x0,
                                  float width, float centre, float amplitude, float scale, bool lineMode);

    bool isRegistered() const { return ! view.expired(); }
    const std::vector<juce::Path>& getPaths() const noexcept { return paths; }
    bool isLineMode() const noexcept { return lineMode; }

private:
    std::weak_ptr<Source::ViewOwner> view;
    Source::RequestState requestState;
    const Source* cachedSource = nullptr;
    uint64_t cachedGeneration = 0;
    uint64_t cachedDetailPoolGeneration = 0;
    juce::Rectangle<float> cachedBounds, cachedArea;
    double cachedStart = 0.0, cachedEnd = 0.0;
    float cachedScale = 0.0f;
    std::vector<juce::Path> paths;
    bool lineMode = false;
    std::unique_ptr<VisibilityWatcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (Renderer)
};
} // namespace corvel::waveform
