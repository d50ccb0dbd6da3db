#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Puts HOME (and so ~/.config) into a temporary folder for the benchmark's lifetime. */
struct TemporaryHome
{
    juce::String previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    juce::File home = juce::File::createTempFile ("bench-home");
    TemporaryHome()
    {
        home.getChildFile (".config").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        home.deleteRecursively();
    }
};
