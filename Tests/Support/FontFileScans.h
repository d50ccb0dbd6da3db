#pragma once

namespace testsupport
{
/** How many font files this process has opened through FreeType by their path: what JUCE does on Linux, and only
    there, when it scans the system's fonts (a typeface made from data in memory opens none). The test executable
    replaces FreeType's FT_New_Face. Any thread. */
int fontFilesOpened();
} // namespace testsupport
