#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "Platform/Compat/OrderedListenerList.h"

/** JUCE 8 names that JUCE 7.0.5 lacks, in the shape the code uses them. */
namespace compat
{
/** Stands in for juce::FontOptions: a font by name, height and style flags. */
struct FontOptions
{
    juce::String name;
    float height = 14.0f;
    int styleFlags = juce::Font::plain;

    FontOptions() = default;
    explicit FontOptions (float h) : height (h) {}
    FontOptions (const juce::String& n, float h, int flags) : name (n), height (h), styleFlags (flags) {}

    FontOptions withHeight (float h) const { auto c = *this; c.height = h; return c; }
    FontOptions withName (const juce::String& n) const { auto c = *this; c.name = n; return c; }
    FontOptions withStyle (int flags) const { auto c = *this; c.styleFlags = flags; return c; }

    juce::Font toFont() const
    {
        return name.isEmpty() ? juce::Font (height, styleFlags) : juce::Font (name, height, styleFlags);
    }
};

/** Stands in for juce::ScopedMessageBox: closes the message box it owns when destroyed. */
class ScopedMessageBox
{
public:
    ScopedMessageBox() = default;
    explicit ScopedMessageBox (juce::Component* box) : component (box) {}
    ScopedMessageBox (ScopedMessageBox&&) = default;
    ScopedMessageBox& operator= (ScopedMessageBox&& other)
    {
        close();
        component = std::move (other.component);
        return *this;
    }
    ~ScopedMessageBox() { close(); }

    void close()
    {
        if (auto* c = component.getComponent())
            c->exitModalState (0);

        component = nullptr;
    }

private:
    juce::Component::SafePointer<juce::Component> component;
};
} // namespace compat
