/*
 * Pins down how recordings are named, how a name is claimed on disk and how a chosen folder is
 * judged or made. A time becomes a stamp, the stamp becomes a .wav name in a folder, and a taken
 * name gives way to a numbered one, the same numbering that exclusive creation hands out. Fixed
 * local times stand in for the clock, so expected names can be written out in full. The naming
 * tests compare strings and paths only, while those that create or check files work in a temporary
 * folder. On the folder side, checking only reports a reason, whereas making a folder usable
 * really creates it.
 */
#include <gtest/gtest.h>
#include "Support/HeldFolders.h"
#include "Support/TempFolder.h"
#include "Playback/CaptureFileNames.h"
#include <climits>
#include <set>
#include <thread>

namespace
{
using testsupport::TempFolder;

// Takes months from 1 to 12, while juce::Time counts them from 0, so 3 is passed on as 2 and means
// March. The final true reads the fields as local time, which keeps the expected stamps
// independent of the machine's time zone.
juce::Time localTime (int year, int month, int day, int hours, int minutes, int seconds)
{
    return juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true);
}
} // namespace

TEST (CaptureFileNames, TimeStampsUseTheTwelveHourClockWithoutLeadingZeros)
{
    struct Case
    {
        juce::Time time;
        const char* expected;
    };
    // The edges of the twelve-hour clock: hour 0 and hour 12 both print as 12, told apart by am
    // and pm, and 13:01:02 becomes 1-01-02pm. Day and hour carry no leading zero, but minutes and
    // seconds keep two digits.
    const Case cases[] = {
        { localTime (2026, 3, 3, 21, 5, 7), "3_Mar_2026_9-05-07pm" },
        { localTime (2026, 3, 3, 12, 30, 0), "3_Mar_2026_12-30-00pm" },
        { localTime (2026, 3, 3, 0, 30, 0), "3_Mar_2026_12-30-00am" },
        { localTime (2026, 3, 3, 9, 5, 7), "3_Mar_2026_9-05-07am" },
        { localTime (2025, 12, 31, 23, 59, 59), "31_Dec_2025_11-59-59pm" },
        { localTime (2027, 1, 1, 11, 0, 9), "1_Jan_2027_11-00-09am" },
        { localTime (2026, 7, 14, 13, 1, 2), "14_Jul_2026_1-01-02pm" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (capturefiles::makeTimeStamp (c.time), juce::String (c.expected));
    }
}

TEST (CaptureFileNames, CaptureFileTakesItsTimeFromTheInjectedClock)
{
    const juce::File folder ("/captures");
    // The clock is a callable here, while other tests pass a juce::Time directly; both forms must
    // be accepted. The folder need not exist, because only paths are compared.
    const auto file = capturefiles::makeCaptureFile (folder, [] { return localTime (2026, 3, 3, 21, 5, 7); });
    EXPECT_EQ (file, folder.getChildFile ("Corvel_3_Mar_2026_9-05-07pm.wav"));
}

TEST (CaptureFileNames, OwnRecordingsAreRecognisedByPrefixAndExtensionOnly)
{
    // Matching is case-sensitive for both prefix and extension, a numbered name still counts as
    // own, and something must stand between prefix and extension, so "Corvel_.wav" is refused.
    const struct { const char* name; bool own; } cases[] = {
        { "Corvel_3_Mar_2026_9-05-07pm.wav", true },
        { "Corvel_3_Mar_2026_9-05-07pm(2).wav", true },
        { "corvel_3_Mar_2026_9-05-07pm.wav", false },
        { "Corvel_3_Mar_2026_9-05-07pm.WAV", false },
        { "Corvel_.wav", false },
        { "my song.wav", false },
        { "Corvel_notes.txt", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (capturefiles::isCaptureFileName (c.name), c.own) << c.name;
}

TEST (CaptureFileNames, CandidatesNumberFromTwoBeforeTheExtension)
{
    const juce::File wanted ("/captures/Corvel_3_Mar_2026_9-05-07pm.wav");
    // Number 1 is the wanted name itself, unsuffixed, which is why the first duplicate is (2).
    EXPECT_EQ (capturefiles::candidateName (wanted, 1), wanted);
    EXPECT_EQ (capturefiles::candidateName (wanted, 2).getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm(2).wav"));
    EXPECT_EQ (capturefiles::candidateName (wanted, 3).getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm(3).wav"));
    EXPECT_EQ (capturefiles::candidateName (wanted, 3).getParentDirectory(), wanted.getParentDirectory());
}

TEST (CaptureFileNames, ExclusiveCreationTakesTheFirstFreeNameAndLeavesExistingFilesAlone)
{
    TempFolder temp;
    const auto wanted = capturefiles::makeCaptureFile (temp.folder, localTime (2026, 3, 3, 21, 5, 7));
    ASSERT_TRUE (wanted.replaceWithText ("older recording"));
    // Occupies the third name but not the second, leaving a gap that the first creation has to
    // fill.
    ASSERT_TRUE (capturefiles::candidateName (wanted, 3).replaceWithText ("another"));

    const auto second = capturefiles::createExclusively (wanted);
    EXPECT_EQ (second.getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm(2).wav"));
    EXPECT_EQ (second.getSize(), 0);
    // The empty file made above now holds (2), and (3) was taken beforehand, so the same request
    // moves on to (4).
    const auto fourth = capturefiles::createExclusively (wanted);
    EXPECT_EQ (fourth.getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm(4).wav"));

    EXPECT_EQ (wanted.loadFileAsString(), juce::String ("older recording"));
    EXPECT_EQ (capturefiles::candidateName (wanted, 3).loadFileAsString(), juce::String ("another"));
}

TEST (CaptureFileNames, CreatorsRacingForOneNameEachGetTheirOwnFile)
{
    TempFolder temp;
    const auto wanted = capturefiles::makeCaptureFile (temp.folder, localTime (2026, 3, 3, 21, 5, 7));
    constexpr int creators = 8;
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed. The results are read after every join.
    std::vector<juce::File> made (creators);
    std::vector<std::thread> threads;
    for (int i = 0; i < creators; ++i)
        threads.emplace_back ([&, i] { made[static_cast<size_t> (i)] = capturefiles::createExclusively (wanted); });
    for (auto& t : threads)
        t.join();

    std::set<juce::String> names;
    for (const auto& f : made)
    {
        EXPECT_TRUE (f.existsAsFile());
        names.insert (f.getFileName());
    }
    // A set drops duplicates, so eight entries mean that no two creators were given the same name.
    // Numbered without gaps, they run from the plain name to (8).
    EXPECT_EQ (names.size(), static_cast<size_t> (creators));
    EXPECT_EQ (names.count ("Corvel_3_Mar_2026_9-05-07pm.wav"), 1u);
    EXPECT_EQ (names.count ("Corvel_3_Mar_2026_9-05-07pm(8).wav"), 1u);
}

TEST (CaptureFileNames, ExclusiveCreationFailsInAMissingFolder)
{
    TempFolder temp;
    const auto wanted = temp.folder.getChildFile ("missing").getChildFile ("Corvel_x.wav");
    // Failure is reported as a default juce::File, and the missing parent folder is not made along
    // the way.
    EXPECT_EQ (capturefiles::createExclusively (wanted), juce::File());
    EXPECT_FALSE (wanted.getParentDirectory().exists());
}

TEST (CaptureFileNames, AFolderCheckNamesTheReasonAndCreatesNothing)
{
    TempFolder temp;
    temp.folder.getChildFile ("plain-file").replaceWithText ("x");
    const auto dangling = temp.folder.getChildFile ("dangling");
    // createSymbolicLink is called on the target and takes the link as its argument: "dangling"
    // points to "gone", which is never created.
    ASSERT_TRUE (temp.folder.getChildFile ("gone").createSymbolicLink (dangling, false));
    const auto loop = temp.folder.getChildFile ("loop");
    // A link to itself can never be resolved, so it is expected to be reported like a dangling
    // one.
    ASSERT_TRUE (loop.createSymbolicLink (loop, false));
    const auto linkedFolder = temp.folder.getChildFile ("linked");
    // Points back to the temporary folder, so "linked/new" is really "new" beside it.
    ASSERT_TRUE (temp.folder.createSymbolicLink (linkedFolder, false));
    // The longest name allowed, as a single path component; the limit counts bytes, not
    // characters. 150 two-byte letters make 300 bytes and are refused, while sixteen of these
    // names in a row are each valid but exceed the limit for a whole path.
    const juce::String longest (juce::String::repeatedString ("n", NAME_MAX));
    struct Case
    {
        juce::String path;
        // Only a part of the message. A fault in the path itself reads "it is", while one in a
        // parent folder names that parent.
        juce::String reason; // empty: usable
    };
    const Case cases[] = {
        { temp.folder.getFullPathName(), "" },
        { temp.path ("new/captures"), "" },
        { temp.path ("linked/new"), "" },
        { dangling.getFullPathName(), "it is a symbolic link to something that does not exist" },
        { temp.path ("dangling/captures"), "\"" + dangling.getFullPathName() + "\" is a symbolic link to something that does not exist" },
        { temp.path ("loop/captures"), "is a symbolic link to something that does not exist" },
        { temp.path (juce::String::repeatedString ("n", 300)), "longer than the 255 bytes a name may have" },
        { temp.path (longest + "/captures"), "" },
        { temp.path (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 150)), "longer than the 255 bytes" },
        { temp.path (juce::String::repeatedString (longest + "/", 16)), "too long for the recordings' paths" },
        { temp.path ("plain-file"), "it is a file, not a folder" },
        { temp.path ("plain-file/captures"), "is a file, not a folder" },
        { "/proc/nope/captures", "nothing can be written in \"/proc\"" },
        { "/proc", "files cannot be written in it" },
        { "~nosuchuser/cap", "it cannot be found: there is no user \"nosuchuser\"" },
        { "~nosuchuser", "it cannot be found" },
        { "captures", "not a full path" },
        { "", "no folder is given" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto result = capturefiles::checkCaptureFolder (c.path);
        EXPECT_EQ (result.wasOk(), c.reason.isEmpty());
        if (result.failed())
        {
            // The message must quote the path exactly as it was given, including relative and "~"
            // forms.
            EXPECT_TRUE (result.getErrorMessage().contains ("\"" + c.path + "\"")) << result.getErrorMessage();
            EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        }
    }
    EXPECT_FALSE (temp.folder.getChildFile ("new").exists()) << "the check makes no folder";
    // The four entries are plain-file, dangling, loop and linked; the search is not recursive, so
    // the link back to this folder adds nothing.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 4) << "and leaves no probe";
}

// Two takes starting together (a rate change right after a start) both make the missing folder: the one whose
// mkdir found it made by the other failed.
TEST (CaptureFileNames, AFolderThatAnotherThreadMakesMeanwhileIsUsable)
{
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("Captures");
    // Set up before the thread starts, so that the maker is stopped while making this folder and
    // stays there until release().
    testsupport::ScopedHeldFolderMaking disk (folder.getFullPathName().toStdString());
    // Starts as a failure, so the final check can pass only if the thread stored a success.
    juce::Result made = juce::Result::fail ("not run");
    std::thread maker ([&] { made = capturefiles::makeFolderUsable (folder); });
    ASSERT_TRUE (disk.waitUntilHeld());

    // The other maker: a folder moved into place, which no held mkdir stands in the way of.
    const auto other = temp.folder.getChildFile ("other");
    ASSERT_TRUE (other.createDirectory());
    ASSERT_TRUE (other.moveFileTo (folder));
    // Released only after the move, so the maker carries on with the folder already in place and
    // must treat that as success.
    disk.release();
    maker.join();
    EXPECT_TRUE (made.wasOk()) << made.getErrorMessage();
    EXPECT_TRUE (folder.isDirectory());
}
