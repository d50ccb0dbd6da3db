/*
 * Checks which paths files::openRegularFileForReading turns into a stream, and how that stream
 * reads, seeks and reports its end. Regular files and links to them must read whole and log
 * nothing. Pipes, folders and devices must give null and one log line, while a missing or empty
 * path gives null silently. The last test makes the size taken at opening larger than what the
 * file holds, and follows isExhausted() through the reads and a seek back to the start.
 */
#include <gtest/gtest.h>
#include "Platform/Files/RegularFileInput.h"
#include "Support/LogCapture.h"
#include "Support/NamedPipe.h"
#include "Support/ShortFiles.h"
#include "Support/TempFolder.h"

#include <functional>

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
        // The stream stands at its end here, so the seek must also make it readable again:
        // skipping 7 of the 10 bytes leaves "789".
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
        // True for what exists but is not a regular file; false where there is nothing to open,
        // which is no event worth a log line.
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
        // Opening a FIFO for reading normally blocks until a writer opens it too, so this has to
        // be in place before the open. finish() then tells whether the open came back without
        // needing a writer.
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

TEST (RegularFileInput, AFileHoldingLessThanItsSizeAtOpeningIsExhaustedOnceAReadGetsNothing)
{
    // JUCE's FLAC reader asks isExhausted() after a read that got nothing; it once stayed false past the real
    // end, and the decoder asked for more for ever.
    testsupport::TempFolder tmp;
    const auto cut = tmp.folder.getChildFile ("cut.flac");
    ASSERT_TRUE (cut.replaceWithText ("0123456789"));

    struct Case
    {
        const char* name;
        juce::File file;
        // Runs between the opening and the first read, when the stream has already taken its size.
        // False means the case could not be set up.
        std::function<bool()> afterOpening;
    };
    const Case cases[] {
        { "cut short after opening", cut, [&] { return testsupport::cutFileInPlace (cut, 4); } },
        { "sysfs file", testsupport::fileHoldingLessThanItsSize(), [] { return true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // GTEST_SKIP returns from the whole test, not just from this turn of the loop, so a case
        // placed after this one would be skipped with it.
        if (c.file == juce::File())
        {
            GTEST_SKIP() << "no sysfs file on this machine"; // the last case
        }
        auto in = files::openRegularFileForReading (c.file);
        ASSERT_NE (in, nullptr);
        const auto sizeAtOpening = in->getTotalLength();
        ASSERT_TRUE (c.afterOpening());
        const auto held = c.file.loadFileAsString();
        // held is read afresh from the path after the change, so it is what the stream can still
        // give. The case proves nothing unless that is shorter than the size at opening.
        ASSERT_LT (held.getNumBytesAsUTF8(), (size_t) sizeAtOpening);

        EXPECT_FALSE (in->isExhausted());
        EXPECT_EQ (in->readEntireStreamAsString(), held);
        char byte = 0;
        // The stream is now at the real end but still short of the size it reported, so comparing
        // position with size would say there is more. The read that gets 0 bytes is what must
        // settle it, and the reported length stays as it was.
        EXPECT_EQ (in->read (&byte, 1), 0);
        EXPECT_TRUE (in->isExhausted());
        EXPECT_EQ (in->getTotalLength(), sizeAtOpening);

        // A seek starts over: what the file holds reads again.
        ASSERT_TRUE (in->setPosition (0));
        EXPECT_FALSE (in->isExhausted());
        EXPECT_EQ (in->readEntireStreamAsString(), held);
        EXPECT_TRUE (in->isExhausted());
    }
}
