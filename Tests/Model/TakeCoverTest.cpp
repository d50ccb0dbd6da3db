#include "Model/TakeCover.h"

#include <gtest/gtest.h>

namespace
{
using Stretches = takecover::Stretches;
} // namespace

TEST (TakeCover, EachClipLiesOnTopWhereNoNewerClipCoversIt)
{
    struct Case
    {
        const char* what;
        std::vector<juce::Range<double>> windows;   ///< oldest first
        std::vector<Stretches> expected;
    };
    const Case cases[] = {
        { "one clip", { { 0.0, 6.0 } }, { { { 0.0, 6.0 } } } },
        { "apart", { { 0.0, 2.0 }, { 3.0, 5.0 } }, { { { 0.0, 2.0 } }, { { 3.0, 5.0 } } } },
        { "a retake over the start", { { 0.0, 29.0 }, { 0.0, 12.0 } }, { { { 12.0, 29.0 } }, { { 0.0, 12.0 } } } },
        { "a retake inside", { { 0.0, 10.0 }, { 4.0, 6.0 } }, { { { 0.0, 4.0 }, { 6.0, 10.0 } }, { { 4.0, 6.0 } } } },
        { "a retake over all", { { 2.0, 4.0 }, { 0.0, 10.0 } }, { {}, { { 0.0, 10.0 } } } },
        { "three takes", { { 0.0, 9.0 }, { 0.0, 4.0 }, { 2.0, 3.0 } },
          { { { 4.0, 9.0 } }, { { 0.0, 2.0 }, { 3.0, 4.0 } }, { { 2.0, 3.0 } } } },
        { "an empty newer clip covers nothing", { { 0.0, 4.0 }, { 2.0, 2.0 } }, { { { 0.0, 4.0 } }, {} } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (takecover::ofWindows (c.windows), c.expected);
    }
}

// Where a newer take ended inside an older take's held note, the rest of that note was drawn and exported as a
// note nobody played.
TEST (TakeCover, ANoteShowsFromWhereItStartsOnTopToWhereANewerTakeOrItsClipBegins)
{
    // A take over 0-10 s, a newer one over 4-6 s: the old one lies on top over 0-4 and 6-10.
    const Stretches onTop { { 0.0, 4.0 }, { 6.0, 10.0 } };
    struct Case
    {
        const char* what;
        double start, end;
        juce::Range<double> expected;
    };
    const Case cases[] = {
        { "inside a stretch", 1.0, 2.0, { 1.0, 2.0 } },
        { "running under the newer take", 3.0, 5.0, { 3.0, 4.0 } },
        { "running across the newer take", 3.0, 7.0, { 3.0, 4.0 } },
        { "starting under the newer take", 5.0, 7.0, {} },
        { "starting where the newer take begins", 4.0, 7.0, {} },
        { "starting where the newer take ends", 6.0, 7.0, { 6.0, 7.0 } },
        { "starting before the clip", -1.0, 1.0, { 0.0, 1.0 } },
        { "before the clip", -2.0, -1.0, {} },
        { "ending where the clip starts", -1.0, 0.0, {} },
        { "past the clip's end", 9.0, 12.0, { 9.0, 10.0 } },
        { "after the clip", 10.0, 11.0, {} },
        { "of no length", 2.0, 2.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (takecover::shownPart (onTop, 0.0, c.start, c.end), c.expected);
    }

    // A clip whose start a newer take covers shows nothing that begins before that take's end.
    const Stretches startCovered { { 4.0, 10.0 } };
    EXPECT_TRUE (takecover::shownPart (startCovered, 0.0, -1.0, 6.0).isEmpty());
    EXPECT_TRUE (takecover::shownPart (startCovered, 0.0, 3.0, 6.0).isEmpty());
    EXPECT_EQ (takecover::shownPart (startCovered, 0.0, 4.0, 6.0), juce::Range<double> (4.0, 6.0));
    EXPECT_TRUE (takecover::shownPart ({}, 0.0, 1.0, 2.0).isEmpty()) << "a take lying nowhere on top shows nothing";
}
