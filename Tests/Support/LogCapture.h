#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace testsupport
{
/** Collects the log lines written while it lives, from any thread, in place of the current logger.
    Read `lines` once the threads that log are done; while they may still log, use snapshot() or countOf(). */
struct LogCapture : juce::Logger
{
    juce::StringArray lines;
    juce::Logger* previous = juce::Logger::getCurrentLogger();
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& m) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (m);
    }

    juce::StringArray snapshot()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    /** Lines equal to `line`. */
    int countOf (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& l : lines)
            n += l == line ? 1 : 0;
        return n;
    }

    /** Whether any line holds `text`. */
    bool contains (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& l : lines)
            if (l.contains (text))
                return true;
        return false;
    }

private:
    std::mutex mutex;
};
} // namespace testsupport
