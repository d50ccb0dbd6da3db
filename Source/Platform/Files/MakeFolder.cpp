#include "Platform/Files/MakeFolder.h"

namespace files
{
juce::Result makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();

    const auto parent = folder.getParentDirectory();

    if (parent == folder)
        return juce::Result::fail ("Cannot make the folder " + folder.getFullPathName());

    if (const auto madeParent = makeFolder (parent); madeParent.failed())
        return madeParent;

    // The parent exists now, so this is a single mkdir.
    const auto made = folder.createDirectory();
    return made.failed() && folder.isDirectory() ? juce::Result::ok() : made;
}
} // namespace files
