/*
 * Checks that a message box owner ends its component's modal state when destroyed, and that font
 * options yield the described font.
 */
#include <gtest/gtest.h>
#include "Platform/Compat/JuceCompat.h"

TEST (ScopedMessageBox, ClosesItsModalComponentWhenDestroyed)
{
    juce::Component box;
    box.enterModalState (false);
    ASSERT_TRUE (box.isCurrentlyModal (false));
    {
        compat::ScopedMessageBox owner (&box);
    }
    EXPECT_FALSE (box.isCurrentlyModal (false));

    // An owner whose box is already gone does nothing.
    auto gone = std::make_unique<juce::Component>();
    // The owner outlives its component here, so both close() and the owner's destructor at the end
    // of the test must notice the deletion.
    compat::ScopedMessageBox late (gone.get());
    gone.reset();
    late.close();
}

TEST (FontOptions, MakesTheFontItDescribes)
{
    const auto font = compat::FontOptions ("Liberation Sans", 15.0f, juce::Font::bold).toFont();
    EXPECT_EQ (font.getTypefaceName(), "Liberation Sans");
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (compat::FontOptions (12.0f).withHeight (20.0f).toFont().getHeight(), 20.0f);
}
