/*
 * Checks where the displayed host time comes from: REAPER through a bound ReaperHostApi, or the
 * play head under AAX, with no value when neither gives a usable one. The REAPER tests set up a
 * fake host, bind its context and then query. The fake's refCount shows whether the interface is
 * still held: 1 while the project is unknown, 0 once it is found or the binding is given up.
 */
#include <gtest/gtest.h>
#include "Core/HostExtensions.h"
#include "Support/FakeReaperHost.h"
#include "Support/ScriptedPlayHead.h"

namespace
{
// Queries as a VST3 without a play head, so a value can only have come from the REAPER api.
std::optional<double> queryReaper (ReaperHostApi& api, bool bound = true)
{
    return queryHostDisplayTime (bound, juce::AudioProcessor::wrapperType_VST3, nullptr, api);
}
} // namespace

TEST (HostExtensions, ReaperShowsPlayPositionWhilePlayingOrPausedAndTheCursorWhenStopped)
{
    struct Case { const char* name; int playState; double expected; };
    // State 5 is neither 1 nor 2, so code comparing with those two alone would give the cursor's
    // 3.25 in the last row.
    const Case cases[] { { "stopped", 0, 3.25 }, { "playing", 1, 12.5 }, { "paused", 2, 12.5 }, { "recording", 5, 12.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::FakeReaperHost host;
        host.project.playState = c.playState;
        ReaperHostApi api;
        api.bindReaperApi (&host.context);
        EXPECT_EQ (queryReaper (api), std::optional<double> (c.expected));
        EXPECT_EQ (host.refCount, 0) << "interface kept after the project was found";
    }
}

TEST (HostExtensions, CaptureModeNeverUsesTheHostTime)
{
    testsupport::FakeReaperHost host;
    ReaperHostApi api;
    api.bindReaperApi (&host.context);
    EXPECT_FALSE (queryReaper (api, false).has_value());

    // The play head offers 4.0, so an empty result here is due to the false first argument.
    testsupport::ScriptedPlayHead playHead;
    playHead.hostDisplaySeconds = 4.0;
    EXPECT_FALSE (queryHostDisplayTime (false, juce::AudioProcessor::wrapperType_AAX, &playHead, api).has_value());
}

TEST (HostExtensions, ProjectUnknownAtBindingIsResolvedLaterAndTheInterfaceReleasedThen)
{
    testsupport::FakeReaperHost host;
    host.projectAvailable = false;
    ReaperHostApi api;
    api.bindReaperApi (&host.context);
    EXPECT_EQ (host.refCount, 1);
    EXPECT_FALSE (queryReaper (api).has_value());

    host.projectAvailable = true;
    EXPECT_EQ (queryReaper (api), std::optional<double> (3.25));
    EXPECT_EQ (host.refCount, 0);

    // Counted after the project was resolved, so an unchanged count shows that the next query did
    // not ask again.
    const auto queries = host.parentQueries;
    queryReaper (api);
    EXPECT_EQ (host.parentQueries, queries) << "project asked for again once known";
}

TEST (HostExtensions, ReaperWithoutAllThreeFunctionsGivesNoTimeAndIsReleased)
{
    testsupport::FakeReaperHost host;
    host.functions["GetPlayStateEx"] = false;
    ReaperHostApi api;
    api.bindReaperApi (&host.context);
    EXPECT_EQ (host.refCount, 0);
    EXPECT_FALSE (queryReaper (api).has_value());
}

TEST (HostExtensions, NonFiniteReaperTimeGivesNoValue)
{
    testsupport::FakeReaperHost host;
    host.project.cursorPosition = std::numeric_limits<double>::quiet_NaN();
    ReaperHostApi api;
    api.bindReaperApi (&host.context);
    EXPECT_FALSE (queryReaper (api).has_value());
}

TEST (HostExtensions, NullOrForeignHostContextAndRebindingStartAfresh)
{
    ReaperHostApi api;
    api.bindReaperApi (nullptr);
    EXPECT_FALSE (queryReaper (api).has_value());

    testsupport::FakeReaperHost host;
    // Without a project the interface stays held, which gives the next binding a reference to
    // drop.
    host.projectAvailable = false;
    api.bindReaperApi (&host.context);
    EXPECT_EQ (host.refCount, 1);

    testsupport::FakeReaperHost other;
    other.offerInterface = false;
    api.bindReaperApi (&other.context);
    EXPECT_EQ (host.refCount, 0) << "previous interface not released";
    EXPECT_FALSE (queryReaper (api).has_value());

    api.bindReaperApi (&host.context);
    // api is declared before both fakes and outlives them, so its reference has to go before host
    // is destroyed.
    api.releaseReaperApi();
    EXPECT_EQ (host.refCount, 0);
}

TEST (HostExtensions, AaxHostTimeComesFromThePlayHead)
{
    ReaperHostApi api;
    testsupport::ScriptedPlayHead playHead;
    playHead.hostDisplaySeconds = 42.0;
    EXPECT_EQ (queryHostDisplayTime (true, juce::AudioProcessor::wrapperType_AAX, &playHead, api), std::optional<double> (42.0));
    EXPECT_FALSE (queryHostDisplayTime (true, juce::AudioProcessor::wrapperType_AAX, nullptr, api).has_value());
}
