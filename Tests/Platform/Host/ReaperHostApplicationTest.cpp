/*
 * Checks two things asked of a host: the interface that queryReaperHost finds on a host context,
 * and the display position read from an AAX transport or a play head. The fakes hold the host's
 * answers as plain fields, so a test sets what the host says and compares the result. Transport
 * positions are in samples and come back as seconds at the sample rate passed in.
 */
#include <gtest/gtest.h>
#include "Platform/Host/HostDisplayPosition.h"
#include "Platform/Host/ReaperHostApplication.h"
#include "Support/FakeReaperHost.h"

TEST (ReaperHostApplication, HostContextThatOffersTheInterfaceIsFoundByItsIdentifier)
{
    testsupport::FakeReaperHost host;
    auto* reaper = hostext::queryReaperHost (&host.context);
    ASSERT_NE (reaper, nullptr);
    // The query takes one reference on behalf of the caller, who must give it back with release().
    EXPECT_EQ (host.refCount, 1);
    reaper->release();
    EXPECT_EQ (host.refCount, 0);
}

TEST (ReaperHostApplication, NullOrForeignContextOffersNothing)
{
    EXPECT_EQ (hostext::queryReaperHost (nullptr), nullptr);
    testsupport::FakeReaperHost host;
    host.offerInterface = false;
    EXPECT_EQ (hostext::queryReaperHost (&host.context), nullptr);
}

namespace
{
struct FakeAax : hostext::AaxTransport
{
    // Each Ok flag is what a query returns, apart from the value it writes. The value is written
    // even when the query reports failure: with playingOk false and playing true, the expected 1.0
    // comes out only if the written value is ignored.
    bool playingOk = true, playing = false, selectionOk = true, locationOk = true;
    // At 48000 Hz these are 1.0 and 2.0 seconds, so the result shows which of the two was used.
    juce::int64 selection = 48000, location = 96000;
    bool isTransportPlaying (bool& p) const override { p = playing; return playingOk; }
    bool getTimelineSelectionStartPosition (juce::int64& s) const override { s = selection; return selectionOk; }
    bool getCurrentNativeSampleLocation (juce::int64& s) const override { s = location; return locationOk; }
};
} // namespace

TEST (HostDisplayPosition, AaxTransportGivesSelectionWhenStoppedAndLocationWhenPlaying)
{
    struct Case { const char* name; bool playingOk, playing, selectionOk, locationOk; double expected; };
    const Case cases[] {
        { "stopped: selection start", true, false, true, true, 1.0 },
        { "playing: current location", true, true, true, true, 2.0 },
        { "stopped, selection fails: location", true, false, false, true, 2.0 },
        { "play query fails: counts as stopped", false, true, true, true, 1.0 },
        { "nothing readable: zero", true, true, true, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeAax aax;
        aax.playingOk = c.playingOk;
        aax.playing = c.playing;
        aax.selectionOk = c.selectionOk;
        aax.locationOk = c.locationOk;
        EXPECT_DOUBLE_EQ (hostext::aaxHostDisplayPositionSeconds (aax, 48000.0), c.expected);
    }
}

TEST (HostDisplayPosition, PlayHeadWithoutTheQueryAnswersZero)
{
    // Implements just the one method AudioPlayHead demands, so there is no host query to be found
    // on it.
    struct Plain : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return {}; }
    } plain;
    EXPECT_EQ (hostext::getHostDisplayPositionSeconds (&plain), 0.0);
    EXPECT_EQ (hostext::getHostDisplayPositionSeconds (nullptr), 0.0);
}
