#pragma once

#include <juce_core/juce_core.h>

/** Folders and facts of the process that the plug-in needs, the same on every platform it runs on. */
namespace paths
{
/** The user's roaming application-data folder (~/.config on Linux, honouring XDG_CONFIG_HOME). */
juce::File userApplicationDataFolder();

/** The user's Music folder. */
juce::File userMusicFolder();

/** The user's Documents folder. */
juce::File userDocumentsFolder();

/** The temporary-files folder. */
juce::File tempFolder();

/** The folder that holds the loaded plug-in module (the shared library this code is linked into),
    or the executable's folder when the code is linked into an executable. */
juce::File moduleFolder();

/** The full path of the loaded module (see moduleFolder). */
juce::File moduleFile();

/** The process identifier. */
int processId();

/** The file name at the end of a path stored by any platform: the text after the last '/' or '\\'. For
    paths read from saved state, which may come from another system; local files go through juce::File. */
juce::String fileNameOfStoredPath (const juce::String& storedPath);

/** The file name of the host's executable (no folders), e.g. "reaper". */
juce::String hostExecutableName();
} // namespace paths
