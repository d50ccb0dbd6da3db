/*
 * Installs itself as JUCE's current logger on construction and puts the earlier one back on
 * destruction, so nested instances must end in reverse order.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** Captures JUCE log lines while alive. */
struct CapturingLogger : juce::Logger
{
    CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
    juce::Logger* previous;
};
} // namespace testsupport
