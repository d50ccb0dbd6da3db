#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** Collects the log lines written while it lives, in place of the current logger. */
struct LogCapture : juce::Logger
{
    juce::StringArray lines;
    juce::Logger* previous = juce::Logger::getCurrentLogger();
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& m) override { lines.add (m); }
};
} // namespace testsupport
