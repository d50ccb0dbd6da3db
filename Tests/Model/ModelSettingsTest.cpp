/*
 * Pins the default settings table, which maps a string key to one settings row per instrument.
 * Rows are looked up by key, so the order of the container does not matter.
 */
#include "Model/ModelSettings.h"

#include <gtest/gtest.h>

TEST (ModelSettings, TheThreeRowsDifferOnlyInNameAndNoteThreshold)
{
    const auto rows = makeDefaultModelSettings();
    ASSERT_EQ (rows.size(), 3u);

    struct Row { const char* key; const char* name; float threshold; };
    // Key and model name are separate strings: the key "grand piano" must give the model name "ac
    // piano".
    const Row expected[] = { { "general", "general", 0.6f },
                             { "grand piano", "ac piano", 0.65f },
                             { "guitar dist", "guitar dist", 0.3f } };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.key);
        const auto it = rows.find (e.key);
        // ASSERT rather than EXPECT, because going on would dereference end().
        ASSERT_NE (it, rows.end());
        const auto& s = it->second;
        EXPECT_EQ (s.modelName, e.name);
        EXPECT_FLOAT_EQ (s.noteThreshold, e.threshold);
        EXPECT_EQ (s.lowestNote, 21);
        EXPECT_EQ (s.highestNote, 127);
        EXPECT_FALSE (s.flagA);
        EXPECT_FALSE (s.showPitchBends);
        EXPECT_FLOAT_EQ (s.frameThreshold, 0.3f);
        EXPECT_FLOAT_EQ (s.valueC, -2.0f);
        EXPECT_EQ (s.minNoteFrames, 5);
    }
    EXPECT_EQ (rows.count ("drums"), 0u);
}
