/*
 * Draws a waveform from per-channel minimum and maximum columns, keeping the finished paths
 * between paints. A draw first registers with the source's view owner, then compares its inputs
 * with the cached ones, and only on a difference requests peaks and rebuilds the paths. Empty
 * geometry, a hidden component or destruction gives up both the registration and the request; the
 * next valid draw takes them again. Each +1 given to a source is paired with a -1 through the weak
 * view pointer.
 */
#include "Editor/WaveformRenderer.h"

#include <cmath>

namespace corvel::waveform
{
// Carries the component's rectangle up through its parents, cutting it to each parent's bounds. A
// child 40 high at y -50 covers -50 to -10 in its parent, so nothing is left and the renderer
// resets. Siblings lying on top are not considered.
void Renderer::VisibilityWatcher::checkVisibility()
{
    auto* c = component.getComponent();
    if (c == nullptr || ! c->isShowing())
    {
        owner.reset();
        return;
    }

    auto area = c->getLocalBounds();
    for (auto* child = c; auto* parent = child->getParentComponent(); child = parent)
    {
        area = (area + child->getPosition()).getIntersection (parent->getLocalBounds());
        if (area.getWidth() < 1 || area.getHeight() < 1)
        {
            owner.reset();
            return;
        }
    }
}

Renderer::Renderer (juce::Component* component)
{
    if (component != nullptr)
        watcher = std::make_unique<VisibilityWatcher> (*component, *this);
}

Renderer::~Renderer()
{
    // The watcher goes first, so that no component callback can reach a renderer already being
    // torn down.
    watcher.reset();
    paths.clear();
    requestState.reset();
    releaseViewState();
}

void Renderer::reset()
{
    requestState.reset();
    releaseViewState();
    // With no cached source the next draw cannot match the cache, so it has to rebuild.
    cachedSource = nullptr;
    cachedGeneration = cachedDetailPoolGeneration = 0;
    cachedBounds = cachedArea = {};
    cachedStart = cachedEnd = 0.0;
    cachedScale = 0.0f;
    paths.clear();
}

void Renderer::releaseViewState()
{
    // An expired owner leaves nothing to give back. Otherwise its source pointer is checked and
    // used under the owner's lock, since it may be null while the owner still exists.
    if (auto owner = view.lock())
    {
        const juce::ScopedLock ol (owner->lock);
        if (owner->source != nullptr)
            owner->source->setActive (-1);
    }
    view.reset();
}

void Renderer::draw (juce::Graphics& g, Source& source, const juce::Rectangle<float>& bounds,
                     const juce::Rectangle<float>& visibleArea, double startSeconds, double endSeconds)
{
    const auto area = bounds.getIntersection (visibleArea);
    // Negating the comparison also rejects NaN times.
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || ! (endSeconds > startSeconds) || bounds.getWidth() <= 0.0f)
    {
        reset();
        return;
    }

    const auto pixelArea = area.getSmallestIntegerContainer();
    // A paint that misses this area keeps the registration and the cached paths.
    if (! g.getClipBounds().intersects (pixelArea))
        return;

    // Differs on the first draw, after a reset and on a change of source. The old source's count
    // is returned before view is overwritten, as view is the only way back to it.
    if (view.lock() != source.getViewOwner())
    {
        releaseViewState();
        view = source.getViewOwner();
        source.setActive (+1);
    }

    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto stats = source.getStats();

    const bool cached = cachedSource == &source && cachedGeneration == stats.generation
                        && cachedDetailPoolGeneration == stats.detailPoolGeneration && cachedBounds == bounds
                        && cachedArea == area && cachedStart == startSeconds && cachedEnd == endSeconds
                        && cachedScale == scale;
    if (! cached)
    {
        cachedSource = &source;
        cachedBounds = bounds;
        cachedArea = area;
        cachedStart = startSeconds;
        cachedEnd = endSeconds;
        cachedScale = scale;
        paths.clear();

        // One column per physical pixel of the visible part. With bounds 1000 wide showing 0 to 10
        // s, an area from x 200 to 500 asks for 2 s to 5 s, in 600 columns at scale 2.
        const int columns = std::max (1, (int) std::ceil (area.getWidth() * scale));
        const double spx = (endSeconds - startSeconds) / bounds.getWidth();
        const double t0 = startSeconds + (area.getX() - bounds.getX()) * spx;
        const double t1 = startSeconds + (area.getRight() - bounds.getX()) * spx;
        const auto answer = source.requestPeaks (requestState, t0, t1, columns);

        // Taken from the answer rather than from the earlier stats, so that the cache names the
        // data the paths are built from.
        cachedGeneration = answer.generation;
        cachedDetailPoolGeneration = detailBudgetPool().generation.load();
        lineMode = answer.lineMode;

        const auto n = answer.channels.size();
        paths.resize (n);
        if (n > 0)
        {
            // Lanes divide the full bounds, so clipping does not shift them. A height of 100 with
            // two channels gives centres at 25 and 75 and an amplitude of 23, leaving 2 units free
            // at each lane edge.
            const float lane = bounds.getHeight() / (float) n;
            const float half = lane / 2.0f;
            const float amplitude = std::max (half - 2.0f, 0.0f);
            for (size_t i = 0; i < n; ++i)
                buildChannelPath (paths[i], answer.channels[i], area.getX(), area.getWidth(),
                                  bounds.getY() + (float) i * lane + half, amplitude, scale, lineMode);
        }
    }

    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (pixelArea);
    for (const auto& p : paths)
    {
        if (lineMode)
        {
            if (g.getClipBounds().isEmpty() || p.isEmpty())
                continue;
            g.strokePath (p, juce::PathStrokeType (1.0f / scale, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        else
        {
            g.fillPath (p);
        }
    }
}

// Each pair holds a minimum and a maximum; a maximum below the minimum marks a gap, which splits
// the path into separate runs. Column width follows from the number of columns received, which
// need not be the number requested.
void Renderer::buildChannelPath (juce::Path& path, const std::vector<std::pair<float, float>>& cols, float x0,
                                 float width, float centre, float amplitude, float scale, bool line)
{
    const auto n = cols.size();
    if (n == 0)
        return;
    const float w = width / (float) n;
    auto y = [&] (float v) { return centre - amplitude * juce::jlimit (-1.0f, 1.0f, v); };
    // Keeps the outline at least one physical pixel high, so silence stays visible: at centre 25
    // and scale 1, a column of zeros spans 24.5 to 25.5.
    auto top = [&] (size_t k)
    {
        const float mid = (y (cols[k].first) + y (cols[k].second)) / 2.0f;
        return std::min (y (cols[k].second), mid - 0.5f / scale);
    };
    auto bottom = [&] (size_t k)
    {
        const float mid = (y (cols[k].first) + y (cols[k].second)) / 2.0f;
        return std::max (y (cols[k].first), mid + 0.5f / scale);
    };
    auto isEmpty = [&] (size_t k) { return cols[k].second < cols[k].first; };

    for (size_t s = 0; s < n;)
    {
        if (isEmpty (s))
        {
            ++s;
            continue;
        }
        size_t e = s + 1;
        while (e < n && ! isEmpty (e))
            ++e;

        const auto xAt = [&] (double k) { return x0 + (float) k * w; };
        if (line)
        {
            path.startNewSubPath (xAt ((double) s), y (cols[s].second));
            for (size_t k = s + 1; k < e; ++k)
                path.lineTo (xAt ((double) k), y (cols[k].second));
        }
        else
        {
            // Follows the tops through the column centres to the run's right edge, then returns
            // along the bottoms.
            path.startNewSubPath (xAt ((double) s), top (s));
            for (size_t k = s; k < e; ++k)
                path.lineTo (xAt ((double) k + 0.5), top (k));
            path.lineTo (xAt ((double) e), top (e - 1));
            path.lineTo (xAt ((double) e), bottom (e - 1));
            // Testing before the decrement lets the unsigned index stop correctly when the run
            // starts at 0.
            for (size_t k = e; k-- > s;)
                path.lineTo (xAt ((double) k + 0.5), bottom (k));
            path.lineTo (xAt ((double) s), bottom (s));
            path.closeSubPath();
        }
        s = e;
    }
}
} // namespace corvel::waveform
