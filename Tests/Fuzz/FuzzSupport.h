#pragma once

// What the file fuzzers share: a silent logger, a home folder of their own, JUCE's message thread, and a pump
// for the messages an input posted (nothing dispatches them otherwise, so they would pile up).
#include "Support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport
{
struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

/** A fresh home folder for the whole run, so that the machine's settings, logs and presets play no part. */
struct FreshHome
{
    juce::File home = juce::File::createTempFile ("fuzz-home");

    FreshHome()
    {
        home.getChildFile (".config").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("CORVEL_TRACE_ARA_TRANSPORT");
    }

    ~FreshHome() { home.deleteRecursively(); }
};

/** Everything a target needs before its first input; made once per process. */
struct Environment
{
    FreshHome freshHome;

    static Environment& get()
    {
        // The logger outlives everything: destructors log at exit.
        static SilentLogger silent;
        juce::Logger::setCurrentLogger (&silent);
        static Environment environment;
        // JUCE stays up until the process ends: its shutdown at exit would run after statics it relies on
        // were destroyed.
        static auto* juceUp = new juce::ScopedJuceInitialiser_GUI();
        (void) juceUp;
        return environment;
    }

    /** A scratch folder below the home folder, emptied. */
    juce::File freshFolder (const juce::String& name)
    {
        auto folder = freshHome.home.getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }
};

inline void writeInput (const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
}
} // namespace fuzzsupport
