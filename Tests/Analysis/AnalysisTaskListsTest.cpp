/*
 * Checks how `waitOf` sums up one track's running and queued tasks as a single wait. Each case
 * gives both lists and the result expected for track "T"; tasks of "U" must not count.
 */
#include "Analysis/AnalysisTaskLists.h"

#include <gtest/gtest.h>

namespace
{
struct FakeTask
{
    FakeTask (juce::String t, AnalysisStage stage) : track (std::move (t)) { analysisStage.enter (stage); }
    juce::String track;
    PublishedAnalysisStage analysisStage;
};

using Tasks = std::vector<std::unique_ptr<FakeTask>>;

// Takes plain pairs because an initializer list's elements are const, so unique_ptrs could not be
// moved out of one.
Tasks tasks (std::initializer_list<std::pair<const char*, AnalysisStage>> list)
{
    Tasks made;
    for (const auto& [track, stage] : list)
        made.push_back (std::make_unique<FakeTask> (track, stage));
    return made;
}
} // namespace

TEST (AnalysisTaskLists, ATracksAnalysisWaitsForRoomWhileAllItsRunningTasksDoAndForItsTurnWhileOnlyQueued)
{
    using analysistasks::Wait;
    constexpr auto room = AnalysisStage::waitingForRoom;
    struct Case
    {
        const char* name;
        Tasks running, queued;
        Wait expected;
    };
    // A running task decides before a queued one: T waiting for room with another T queued gives
    // `room`, not `turn`. One T at `networkRun` beside one waiting for room gives `none`.
    Case cases[] = {
        { "nothing", {}, {}, Wait::none },
        { "running", tasks ({ { "T", AnalysisStage::read } }), {}, Wait::none },
        { "just started", tasks ({ { "T", AnalysisStage::waiting } }), {}, Wait::none },
        { "waiting for room", tasks ({ { "T", room } }), tasks ({ { "T", AnalysisStage::waiting } }), Wait::room },
        { "one waits for room, one works", tasks ({ { "T", room }, { "T", AnalysisStage::networkRun } }), {}, Wait::none },
        { "queued", tasks ({ { "U", AnalysisStage::read } }), tasks ({ { "T", AnalysisStage::waiting } }), Wait::turn },
        { "another track's wait", tasks ({ { "U", room } }), tasks ({ { "U", AnalysisStage::waiting } }), Wait::none },
    };
    for (const auto& c : cases)
    {
        // Names the failing case, as all share one expectation.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (analysistasks::waitOf (c.running, c.queued, [] (const FakeTask& t) { return t.track == "T"; }), c.expected);
    }
}
