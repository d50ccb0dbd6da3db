#include "Analysis/OnnxRuntime.h"
#include "Support/ExitHangReport.h"
#include "Support/FailedTestsEnd.h"
#include "Support/HomePerTest.h"
#include "Support/ScreenPixels.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testsupport::prepareExitHangReport();
    // Before JUCE's own handler, so that removing JUCE's puts this one back rather than Xlib's fatal default.
    testsupport::tolerateXErrors();
    ::testing::UnitTest::GetInstance()->listeners().Append (new testsupport::HomePerTest());
    ::testing::UnitTest::GetInstance()->listeners().Append (new testsupport::FailedTestsEnd());
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    testsupport::boundExitOfRun (result);
    waitForSharedSessionLoads();
    return result;
}
