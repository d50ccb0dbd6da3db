#include <gtest/gtest.h>
#include "Platform/Files/RegularFileInput.h"
#include "Support/LogCapture.h"
#include "Support/NamedPipe.h"
#include "Support/TempFolder.h"

TEST (RegularFileInput, RegularFilesAndLinksToThemReadWholeFromAnyPosition)
{
    testsupport::TempFolder tmp;
    const auto file = tmp.folder.getChildFile ("a.txt");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    const auto link = tmp.folder.getChildFile ("link.txt");
    ASSERT_TRUE (file.createSymbolicLink (link, true));

    for (const auto& path : { file, link })
    {
        SCOPED_TRACE (path.getFileName());
        testsupport::LogCapture log;
        auto in = files::openRegularFileForReading (path);
        ASSERT_NE (in, nullptr);
        EXPECT_EQ (in->getTotalLength(), 10);
        EXPECT_EQ (in->readEntireStreamAsString(), "0123456789");
        EXPECT_TRUE (in->isExhausted());
        ASSERT_TRUE (in->setPosition (7));
        EXPECT_EQ (in->readEntireStreamAsString(), "789");
        EXPECT_TRUE (log.lines.isEmpty());
    }
}

TEST (RegularFileInput, WhatIsNotARegularFileIsNeverReadAndAFifoNeverBlocks)
{
    testsupport::TempFolder tmp;
    testsupport::NamedPipe pipe (tmp.folder.getChildFile ("pipe.wav"));
    ASSERT_TRUE (pipe.created);
    const auto linkToPipe = tmp.folder.getChildFile ("link.wav");
    ASSERT_TRUE (pipe.file.createSymbolicLink (linkToPipe, true));

    struct Case
    {
        juce::File file;
        bool logged;
    };
    const Case cases[] {
        { pipe.file, true },
        { linkToPipe, true },
        { tmp.folder, true },
        { juce::File ("/dev/null"), true },
        { tmp.folder.getChildFile ("missing.wav"), false },
        { juce::File(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        testsupport::LogCapture log;
        testsupport::PipeReaderRelease release (pipe.file);
        EXPECT_EQ (files::openRegularFileForReading (c.file), nullptr);
        EXPECT_TRUE (release.finish()) << "the open waited for a writer";
        ASSERT_EQ (log.lines.size(), c.logged ? 1 : 0) << log.lines.joinIntoString ("\n");
        if (c.logged)
        {
            EXPECT_EQ (log.lines[0], "Not a regular file, not read: " + c.file.getFullPathName());
        }
    }
}
