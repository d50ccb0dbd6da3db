#pragma once

#include <juce_core/juce_core.h>

namespace systeminfo
{
/** The user's language and region in the words of the locale the environment names (LC_ALL, else
    LC_IDENTIFICATION, else LANG): the same text as JUCE's SystemStats::getUserLanguage and getUserRegion, read
    without their switch of the whole process's locale, which races with every other thread. */
struct UserLocale
{
    juce::String language, region;

    /** The language, with "-" and the region after it when there is one (as SystemStats::getDisplayLanguage). */
    juce::String displayLanguage() const;
};

/** Reads the names from the environment now. No thread's locale changes: the environment's locale is opened
    as an object of its own; when it cannot be opened the calling thread's current locale answers. Any thread. */
UserLocale readUserLocale();

/** readUserLocale's answer, read once per process (the first call reads it). Any thread. */
const UserLocale& userLocale();
} // namespace systeminfo
