#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport
{
/** How a program run in a child process ended. */
struct ChildEnd
{
    bool exited = false;
    int status = -1; // the exit status, or the signal that ended it
    bool hung = false;
    juce::String output; // its standard output and error together
};

/** Runs `argv` (the program first) in a child process and waits for its end; one that runs past `bound` is killed
    and reported as hung. */
ChildEnd runChildProgram (const std::vector<std::string>& argv, std::chrono::seconds bound);
} // namespace testsupport
