#include <gtest/gtest.h>
#include "Core/AppSettings.h"
#include "Platform/System/ProcessExit.h"
#include "Platform/System/ProcessThreads.h"
#include "Platform/Xml/UntrustedXml.h"
#include "Support/LogCapture.h"
#include "Support/HangGuard.h"
#include "Support/HeldFolders.h"
#include "Support/MessagePump.h"
#include "Support/FileSizeLimit.h"
#include "Support/NamedPipe.h"
#include "Support/WatchReadAtShutdown.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace
{
struct CountingListener : AppSettings::Listener
{
    int changes = 0;
    void settingsChanged() override { ++changes; }
};

/** Another program writes one value to the settings file. */
void editOnDisk (const juce::String& key, const juce::String& value)
{
    juce::PropertiesFile editor (AppSettings::getSettingsFile(), AppSettings::makeSettingsFileOptions());
    editor.setValue (key, value);
    ASSERT_TRUE (editor.save());
}
} // namespace

TEST (AppSettings, SettingsFileLivesInTheApplicationDataFolderNotInHome)
{
    testsupport::ScopedConfigHome home;
    EXPECT_EQ (AppSettings::getSettingsFile(), home.get().getChildFile ("Halvorix/Corvel/Corvel.settings.xml"));

    AppSettings settings;
    settings.SetAlgoName ("piano");
    EXPECT_TRUE (home.get().getChildFile ("Halvorix/Corvel/Corvel.settings.xml").existsAsFile());
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
    EXPECT_TRUE (settings.isWatching());
}

TEST (AppSettings, EveryKeyReadsItsDefaultWithoutAFileAndNoReadStoresIt)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    EXPECT_EQ (settings.GetAlgoName(), "general");
    EXPECT_EQ (settings.GetMidiNoteColor(), "fff80ef0");
    EXPECT_EQ (settings.GetWaveformColor(), "fff80ef0");
    EXPECT_EQ (settings.GetSnapSettings(), "5|1/16|0.25|0");
    EXPECT_EQ (settings.GetMouseWheelAction(), 1);
    EXPECT_FALSE (settings.GetReverseMouseWheel());
    EXPECT_FALSE (settings.getPropertiesFile().getBoolValue ("FollowDawSelection", false));
    EXPECT_TRUE (settings.getPropertiesFile().getBoolValue ("CompactDrumRows", true));
    EXPECT_EQ (settings.GetCaptureFolder(), juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Corvel_Captures"));
    EXPECT_EQ (settings.GetDrumMidiMappingId(), "builtin.general-midi");
    EXPECT_EQ (settings.GetDrumMidiMappingName(), "General MIDI");
    EXPECT_EQ (settings.GetDocumentsFolder(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    EXPECT_FALSE (AppSettings::getSettingsFile().existsAsFile());
    EXPECT_EQ (settings.getPropertiesFile().getAllProperties().size(), 0);
}

TEST (AppSettings, StoredAlgoNameDrumsReadsAsGeneralAndEmptyStaysEmpty)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    settings.SetAlgoName ("drums");
    EXPECT_EQ (settings.GetAlgoName(), "general");
    settings.SetAlgoName ("");
    EXPECT_EQ (settings.GetAlgoName(), "");
}

TEST (AppSettings, WritesAreOnDiskAtOnceInJuceXmlFormat)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    settings.SetValue ("MouseWheelAction", 0);
    settings.SetValue ("ReverseMouseWheel", true);
    settings.SetCaptureFolder ("/tmp/captures");

    auto xml = juce::parseXML (AppSettings::getSettingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");

    AppSettings other;
    EXPECT_EQ (other.GetMouseWheelAction(), 0);
    EXPECT_TRUE (other.GetReverseMouseWheel());
    EXPECT_EQ (other.GetCaptureFolder(), juce::File ("/tmp/captures"));
}

TEST (AppSettings, ChangeOnDiskReachesTheListenersOfEveryInstance)
{
    testsupport::ScopedConfigHome home;
    AppSettings a, b;
    CountingListener la1, la2, lb;
    a.addListener (&la1);
    a.addListener (&la2);
    a.addListener (&la1);
    b.addListener (&lb);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return a.isWatchSettled() && b.isWatchSettled(); }));

    editOnDisk ("MidiNoteColor", "ff00ff00");
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return la1.changes > 0 && la2.changes > 0 && lb.changes > 0; }));
    EXPECT_EQ (la1.changes, 1);
    EXPECT_EQ (la2.changes, 1);
    EXPECT_EQ (lb.changes, 1);
    EXPECT_EQ (a.GetMidiNoteColor(), "ff00ff00");
    EXPECT_EQ (b.GetMidiNoteColor(), "ff00ff00");

    // Another file in the folder is ignored: only the settings file's next change is heard.
    AppSettings::getSettingsFile().getSiblingFile ("other.xml").replaceWithText ("x");
    editOnDisk ("MidiNoteColor", "ff0000ff");
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return a.GetMidiNoteColor() == "ff0000ff"; }));
    EXPECT_EQ (la1.changes, 2);
}

TEST (AppSettings, AReadOfTheFileFromBeforeAValueWasSetHereDoesNotUndoIt)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
    const auto before = home.get().getChildFile ("before").getFullPathName();
    const auto after = home.get().getChildFile ("after").getFullPathName();
    settings.SetCaptureFolder (before);

    // The read ends on the watching thread before the value is set here; it reaches this thread after.
    settings.readAgain();
    juce::WaitableEvent readDone;
    files::FolderWatcher::runOnWatchThread ([&] { readDone.signal(); });
    ASSERT_TRUE (readDone.wait ((int) std::chrono::milliseconds (testsupport::hangBound).count()));
    settings.SetCaptureFolder (after);

    std::atomic<bool> delivered { false };
    juce::MessageManager::callAsync ([&] { delivered = true; });
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return delivered.load(); }));
    EXPECT_EQ (settings.GetCaptureFolder().getFullPathName(), after);

    // A later read is taken in, with the value set here.
    editOnDisk ("MidiNoteColor", "ff00ff00");
    settings.readAgain();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.GetMidiNoteColor() == "ff00ff00"; }));
    EXPECT_EQ (settings.GetCaptureFolder().getFullPathName(), after);
}

// A slow or stuck home folder holds the thread that watches it, never the message thread; a change made meanwhile
// is read on that thread once the folder answers, and reaches the listeners.
TEST (AppSettings, AStuckSettingsFolderHoldsOnlyTheWatchingThreadAndItsChangeIsReadThere)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    CountingListener listener;
    settings.addListener (&listener);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
    ASSERT_TRUE (settings.isWatching());

    editOnDisk ("MidiNoteColor", "ff00ff00");
    testsupport::ScopedFolderReads reads (AppSettings::getSettingsFile().getParentDirectory().getFullPathName().toStdString(), true);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return reads.isHeld() || reads.messageThreadReads() > 0; }));
    EXPECT_EQ (reads.messageThreadReads(), 0) << "the message thread read the folder: " << reads.firstMessageThreadRead();

    reads.release();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return listener.changes > 0; }));
    EXPECT_EQ (settings.GetMidiNoteColor(), "ff00ff00");
    EXPECT_EQ (reads.messageThreadReads(), 0) << "the message thread read the folder: " << reads.firstMessageThreadRead();
}

TEST (AppSettings, ASettingsReadThatEndsWhileTheMessageManagerShutsDownPostsNothingToIt)
{
    // The watch thread posted what it read again to the message thread while JUCE shut down: the post met a message
    // queue that was closing (the process died of SIGPIPE) or gone.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            {
                testsupport::ScopedConfigHome home;
                CountingListener listener;
                // Only the watch thread's read is held: the message thread's first read and the folder's reads go on.
                auto opens = std::make_shared<testsupport::ScopedHeldFileOpens> (AppSettings::getSettingsFile().getFullPathName().toStdString());
                new testsupport::WatchReadReleasedAtShutdown ([opens] { opens->release(); }, [&listener] { return listener.changes > 0; });
                auto settings = std::make_unique<AppSettings>();
                settings->addListener (&listener);
                if (! testsupport::pumpUntil ([&] { return settings->isWatchSettled(); }) || ! settings->isWatching())
                    std::_Exit (3);
                juce::PropertiesFile editor (AppSettings::getSettingsFile(), AppSettings::makeSettingsFileOptions());
                editor.setValue ("MidiNoteColor", "ff00ff00");
                if (! editor.save() || ! testsupport::pumpUntil ([&] { return opens->isHeld(); }))
                    std::_Exit (3);
                juce::shutdownJuce_GUI(); // as the end of a host's main does
                settings.reset();
            }
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (AppSettings, HandBrokenFileFallsBackToDefaults)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();

    const char* const brokenTexts[] {
        "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"AlgoName\" val=\"piano\"",
        "\x01\x02garbage\xff\xfe",
        "<PROPERTIES><VALUE name=\"MouseWheelAction\" val=\"not a number\"/></PROPERTIES>",
        "",
    };

    for (auto* text : brokenTexts)
    {
        SCOPED_TRACE (text);
        file.replaceWithText (text);
        AppSettings settings;
        EXPECT_EQ (settings.GetSnapSettings(), "5|1/16|0.25|0");
        EXPECT_TRUE (settings.GetAlgoName() == "general" || settings.GetAlgoName() == "piano");
        EXPECT_GE (settings.GetMouseWheelAction(), 0);

        settings.reload();
        EXPECT_EQ (settings.GetDrumMidiMappingId(), "builtin.general-midi");
    }
}

TEST (AppSettings, ASettingsFileThatIsANamedPipeReadsAsDefaultsWithoutBlockingAndSavingReplacesIt)
{
    // Reading the pipe once waited for a writer for ever.
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();
    testsupport::NamedPipe pipe (file);
    ASSERT_TRUE (pipe.created);

    testsupport::PipeReaderRelease release (file);
    testsupport::LogCapture log;
    {
        AppSettings settings;
        EXPECT_EQ (settings.GetAlgoName(), "general");
        EXPECT_TRUE (release.finish()) << "reading the settings waited for a writer";
        EXPECT_TRUE (log.lines.contains ("Not a regular file, not read: " + file.getFullPathName()))
            << log.lines.joinIntoString ("\n");

        settings.SetAlgoName ("piano");
    }
    EXPECT_TRUE (file.existsAsFile());
    AppSettings reread;
    EXPECT_EQ (reread.GetAlgoName(), "piano");
}

TEST (AppSettings, DrumMappingRefreshOnlyTouchesTheSelectedMapping)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    EXPECT_TRUE (settings.SetDrumMidiMapping ("user.kit", "My kit").wasOk());
    EXPECT_TRUE (settings.RefreshDrumMidiMappingIfSelected ("user.other", "Renamed").wasOk());
    EXPECT_EQ (settings.GetDrumMidiMappingName(), "My kit");
    EXPECT_TRUE (settings.RefreshDrumMidiMappingIfSelected ("user.kit", "Renamed").wasOk());
    EXPECT_EQ (settings.GetDrumMidiMappingName(), "Renamed");
}

TEST (AppSettings, DrumMappingThatCannotBeSavedLeavesBothKeysAndFails)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    ASSERT_TRUE (settings.SetDrumMidiMapping ("user.kit", "My kit").wasOk());

    // The file's place is taken by a folder: saving fails.
    const auto file = AppSettings::getSettingsFile();
    file.deleteFile();
    file.createDirectory();

    const auto result = settings.SetDrumMidiMapping ("user.new", "New kit");
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Cannot save the selected drum mapping to application settings.");
    EXPECT_EQ (settings.GetDrumMidiMappingId(), "user.kit");
    EXPECT_EQ (settings.GetDrumMidiMappingName(), "My kit");
    file.deleteRecursively();
}

TEST (AppSettings, SaveWritesTheFileEvenUnchangedAndReportsWhenItCannot)
{
    testsupport::ScopedConfigHome home;
    AppSettings settings;
    const auto file = AppSettings::getSettingsFile();
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_TRUE (settings.Save()) << "nothing changed, still written";
    EXPECT_TRUE (file.existsAsFile());

    file.deleteFile();
    file.createDirectory();
    EXPECT_FALSE (settings.Save());
    file.deleteRecursively();
}

TEST (AppSettings, SettingsFolderThatCannotBeMadeIsLoggedAndNotWatched)
{
    testsupport::ScopedConfigHome home;
    home.get().getChildFile ("Halvorix").replaceWithText ("a file where the folder should be");
    AppSettings settings;
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
    EXPECT_FALSE (settings.isWatching());
    EXPECT_EQ (settings.GetMouseWheelAction(), 1);
}

// A settings file that traps JUCE's XML parser used to hang or crash the host while the settings opened.
TEST (AppSettings, FileThatTrapsTheXmlParserReadsAsDefaults)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();

    std::string nested = "<PROPERTIES>";
    for (int i = 0; i < 1000000; ++i)
        nested += "<a>";

    const std::string traps[] {
        "<PROPERTIES><VALUE name=\"AlgoName\" val=\"piano\"/><?x</PROPERTIES>",
        std::string ("<PROPERTIES><VALUE name=\"AlgoName\" val=\"pi\xeb", 41),
        nested,
    };

    for (const auto& text : traps)
    {
        SCOPED_TRACE (text.substr (0, 60));
        file.replaceWithData (text.data(), text.size());
        AppSettings settings;
        EXPECT_EQ (settings.GetAlgoName(), "general");
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return file.getSiblingFile ("Corvel.settings.xml.damaged").existsAsFile(); }));

        file.replaceWithData (text.data(), text.size());
        settings.reload();
        EXPECT_EQ (settings.GetSnapSettings(), "5|1/16|0.25|0");
    }
}

namespace
{
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.getSize() == 0 ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
}

juce::File settingsFixture (const char* name)
{
    return juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/SettingsFiles").getChildFile (name);
}

void expectEveryDefault (AppSettings& settings)
{
    EXPECT_EQ (settings.GetAlgoName(), "general");
    EXPECT_EQ (settings.GetMidiNoteColor(), "fff80ef0");
    EXPECT_EQ (settings.GetWaveformColor(), "fff80ef0");
    EXPECT_EQ (settings.GetSnapSettings(), "5|1/16|0.25|0");
    EXPECT_EQ (settings.GetMouseWheelAction(), 1);
    EXPECT_FALSE (settings.GetReverseMouseWheel());
    EXPECT_EQ (settings.GetDrumMidiMappingId(), "builtin.general-midi");
    EXPECT_EQ (settings.GetDrumMidiMappingName(), "General MIDI");
}
} // namespace

// JUCE's binary and compressed properties once crashed, hung or exhausted the host while the settings were read
// or next saved.
TEST (AppSettings, ASettingsFileInAFormItIsNeverWrittenInIsSetAsideAndReadsAsDefaults)
{
    const char* const fixtures[] {
        "settings-binary-PROP-malformed-utf8-value-heap-overflow-on-save.bin",
        "settings-binary-PROP-malformed-utf8-value-hang-on-save.bin",
        "settings-binary-PROP-colour-value-heap-overflow-in-String-trim.bin",
        "settings-binary-CPRP-zlib-bomb-timeout-memory.bin",
    };

    for (auto* name : fixtures)
    {
        SCOPED_TRACE (name);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFixture (name).copyFileTo (file));

        {
            testsupport::LogCapture log;
            AppSettings settings;
            EXPECT_EQ (log.snapshot()[0], "WARNING Settings file is damaged, using defaults: " + file.getFullPathName());
            expectEveryDefault (settings);
            // The first save sets the file aside rather than write over it.
            settings.SetValue ("MouseWheelAction", 0);
            EXPECT_TRUE (bytesOf (file.getSiblingFile ("Corvel.settings.xml.damaged")) == bytesOf (settingsFixture (name)));
            EXPECT_EQ (log.countOf ("WARNING Settings file is damaged, using defaults: " + file.getFullPathName()), 1);
        }

        AppSettings reopened;
        EXPECT_EQ (reopened.GetMouseWheelAction(), 0);
        EXPECT_EQ (reopened.GetAlgoName(), "general");
    }
}

// A settings file whose one value is 184,320 "&lt;" entities took 40 s to read; the value reads whole and saves as
// the same text.
TEST (AppSettings, AValueOfHundredsOfThousandsOfEntitiesIsReadWholeAndSavedAgain)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFixture ("settings-xml-720KB-of-entities-40s.xml").copyFileTo (file));

    testsupport::runOrEndHungTest ("reading and saving the settings", [&]
    {
        {
            AppSettings settings;
            EXPECT_EQ (settings.getPropertiesFile().getValue ("AlgoName"), juce::String::repeatedString ("<", 184320));
            settings.SetValue ("MouseWheelAction", 0);
        }
        AppSettings reopened;
        EXPECT_EQ (reopened.getPropertiesFile().getValue ("AlgoName"), juce::String::repeatedString ("<", 184320));
        EXPECT_EQ (reopened.GetMouseWheelAction(), 0);
    });
    EXPECT_FALSE (file.getSiblingFile ("Corvel.settings.xml.damaged").existsAsFile());
}

// A value holding escaped XML nested thousands deep overflowed the stack when saved (JUCE stored XML-looking
// values as elements); a value element with mixed content instead of a "val" attribute crashed the load.
TEST (AppSettings, ValuesAreTextOnlyAndAValueThatLooksLikeXmlIsSavedAsTheSameText)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();

    ASSERT_TRUE (settingsFixture ("settings-xml-escaped-nested-value-stack-overflow-on-save.xml").copyFileTo (file));
    juce::String nested;
    {
        AppSettings settings;
        nested = settings.GetAlgoName();
        ASSERT_TRUE (nested.startsWith ("<a><a><a>"));
        settings.SetValue ("MouseWheelAction", 0);
    }

    juce::MemoryBlock saved;
    ASSERT_TRUE (file.loadFileAsData (saved));
    const auto xml = corvel::xml::parseUntrustedXml (saved.getData(), saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* algo = xml->getChildByAttribute ("name", "AlgoName");
    ASSERT_NE (algo, nullptr);
    EXPECT_EQ (algo->getStringAttribute ("val"), nested);
    EXPECT_EQ (algo->getNumChildElements(), 0);
    EXPECT_EQ (AppSettings().GetAlgoName(), nested);

    for (auto* mixedContent : { "settings-xml-mixed-content-value-strlen-null-crash-on-load-wellformed.xml",
                                "settings-xml-mixed-content-value-strlen-null-crash-on-load.xml" })
    {
        SCOPED_TRACE (mixedContent);
        ASSERT_TRUE (settingsFixture (mixedContent).copyFileTo (file));
        AppSettings mixed;
        EXPECT_FALSE (mixed.getPropertiesFile().containsKey ("T"));
        EXPECT_FALSE (file.getSiblingFile ("Corvel.settings.xml.damaged").existsAsFile());
        expectEveryDefault (mixed);
        mixed.SetAlgoName ("piano");
        EXPECT_EQ (AppSettings().GetAlgoName(), "piano");
    }
}

namespace
{
/** A settings file as another program writes it. */
std::string settingsDocument (std::initializer_list<std::pair<const char*, const char*>> values)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (const auto& [name, value] : values)
        text += std::string ("  <VALUE name=\"") + name + "\" val=\"" + value + "\"/>\n";
    return text + "</PROPERTIES>\n";
}

const auto programsFirst = settingsDocument ({ { "AlgoName", "guitar dist" }, { "MidiNoteColor", "ff00ff00" } });
const auto programsNext = settingsDocument ({ { "AlgoName", "piano" }, { "MidiNoteColor", "ff0000ff" } });

/** Another program rewriting the settings file in place through one descriptor, as a shell's redirection does: the
    file is cut to nothing and written in parts, with pauses between them. */
class InPlaceRewrite
{
public:
    explicit InPlaceRewrite (const juce::File& file) : fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY)) {}
    ~InPlaceRewrite()
    {
        if (fd >= 0)
            ::close (fd);
    }

    /** Cuts the file and writes the first part. */
    bool begin (const std::string& part) { return fd >= 0 && ::ftruncate (fd, 0) == 0 && ::lseek (fd, 0, SEEK_SET) == 0 && write (part); }
    /** Writes the rest after what begin wrote, or the whole text again from the start when that was no part of it. */
    bool finish (const std::string& whole, const std::string& begun)
    {
        if (whole.rfind (begun, 0) == 0)
            return write (whole.substr (begun.size()));
        return begin (whole);
    }

private:
    bool write (const std::string& text) { return ::write (fd, text.data(), text.size()) == (ssize_t) text.size(); }

    const int fd;
};

/** Reads the file again on the watching thread, as a change on disk does, and delivers what that read posted. */
void readAgainAndDeliver (AppSettings& settings)
{
    settings.readAgain();
    juce::WaitableEvent readDone;
    files::FolderWatcher::runOnWatchThread ([&] { readDone.signal(); });
    ASSERT_TRUE (readDone.wait ((int) std::chrono::milliseconds (testsupport::hangBound).count()));
    std::atomic<bool> delivered { false };
    juce::MessageManager::callAsync ([&] { delivered = true; });
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return delivered.load(); }));
}

juce::String parsedValue (const juce::File& file, const char* name)
{
    juce::MemoryBlock saved;
    if (! file.loadFileAsData (saved))
        return "(unreadable)";
    const auto xml = corvel::xml::parseUntrustedXml (saved.getData(), saved.getSize());
    auto* e = xml == nullptr ? nullptr : xml->getChildByAttribute ("name", name);
    return e == nullptr ? juce::String ("(none)") : e->getStringAttribute ("val");
}
} // namespace

// A program that rewrote the file in place (cut, half written, a pause) had the half read by the watching thread: the
// file was set aside, its writer finished the moved copy, and the instance fell back to defaults; the next value set
// here wrote defaults plus that value.
TEST (AppSettings, AFileAnotherProgramIsRewritingInPlaceLeavesTheSettingsInUseAndStaysWhereItIs)
{
    enum class Then
    {
        programFinishes,
        valueSetHere
    };
    struct Case
    {
        const char* name;
        std::string left;
        Then then;
    };
    const Case cases[] {
        { "half of the next document, then the rest", programsNext.substr (0, programsNext.size() / 2), Then::programFinishes },
        { "cut to nothing, then the whole", {}, Then::programFinishes },
        { "damaged bytes, then the whole", "\x01\x02garbage\xff\xfe", Then::programFinishes },
        { "half of the next document, then a value set here", programsNext.substr (0, programsNext.size() / 2), Then::valueSetHere },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (programsFirst.data(), programsFirst.size()));

        AppSettings settings;
        CountingListener listener;
        settings.addListener (&listener);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
        ASSERT_EQ (settings.GetAlgoName(), "guitar dist");

        InPlaceRewrite program (file);
        ASSERT_TRUE (program.begin (c.left));
        ASSERT_NO_FATAL_FAILURE (readAgainAndDeliver (settings));

        EXPECT_EQ (settings.GetAlgoName(), "guitar dist");
        EXPECT_EQ (settings.GetMidiNoteColor(), "ff00ff00");
        EXPECT_EQ (listener.changes, 0);
        EXPECT_EQ (bytesOf (file), c.left) << "the program's file was moved or written over";
        EXPECT_FALSE (file.getSiblingFile ("Corvel.settings.xml.damaged").exists());

        if (c.then == Then::programFinishes)
        {
            ASSERT_TRUE (program.finish (programsNext, c.left));
            // Read again once it stops changing.
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetAlgoName() == "piano"; }));
            EXPECT_EQ (settings.GetMidiNoteColor(), "ff0000ff");
        }
        else
        {
            // What is written is the settings in use with the value set here.
            settings.SetValue ("MouseWheelAction", 0);
            EXPECT_EQ (parsedValue (file, "AlgoName"), "guitar dist");
            EXPECT_EQ (parsedValue (file, "MidiNoteColor"), "ff00ff00");
            EXPECT_EQ (parsedValue (file, "MouseWheelAction"), "0");
            EXPECT_EQ (settings.GetAlgoName(), "guitar dist");
        }
    }
}

// An instance that started while another program rewrote the file in place read part of it and set it aside, also when
// the program had written the half before the instance read it and paused there; one that starts while the file holds
// half a document, and nothing changes it, sets it aside once it has stayed so.
TEST (AppSettings, AFileRewrittenWhileAnInstanceStartsIsReadOnceWholeAndOnlyAStillDamagedOneIsSetAside)
{
    enum class Rest
    {
        whileItIsRead,
        afterTheInstanceStarted,
        afterTheInstanceReadTheHalf,
        afterTheWatchingThreadSawTheHalfTwice,
        never
    };
    const Rest cases[] { Rest::whileItIsRead, Rest::afterTheInstanceStarted, Rest::afterTheInstanceReadTheHalf,
                         Rest::afterTheWatchingThreadSawTheHalfTwice, Rest::never };

    for (const auto rest : cases)
    {
        SCOPED_TRACE ((int) rest);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        const auto aside = file.getSiblingFile ("Corvel.settings.xml.damaged");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto half = programsNext.substr (0, programsNext.size() / 2);
        ASSERT_TRUE (file.replaceWithData (programsFirst.data(), programsFirst.size()));
        InPlaceRewrite program (file);

        if (rest == Rest::never)
        {
            ASSERT_TRUE (program.begin (half));
            testsupport::LogCapture log;
            AppSettings settings;
            EXPECT_TRUE (log.lines.contains ("WARNING Settings file is damaged, using defaults: " + file.getFullPathName()));
            expectEveryDefault (settings);
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return aside.existsAsFile(); }));
            EXPECT_EQ (bytesOf (aside), half);
            EXPECT_TRUE (log.contains ("Settings file set aside: " + aside.getFullPathName()));
            expectEveryDefault (settings);
            continue;
        }

        if (rest == Rest::afterTheWatchingThreadSawTheHalfTwice)
        {
            // The program pauses after the half while the watching thread looks at the file: what it finds unchanged
            // for less than the time a file must stay so is neither taken for damaged nor set aside.
            ASSERT_TRUE (program.begin (half));
            const auto paused = std::chrono::steady_clock::now();
            AppSettings settings;
            // Each job runs after the polls of the round before it: after the third, the file was polled twice.
            for (int round = 0; round < 3; ++round)
            {
                juce::WaitableEvent done;
                files::FolderWatcher::runOnWatchThread ([&] { done.signal(); });
                ASSERT_TRUE (done.wait ((int) std::chrono::milliseconds (testsupport::hangBound).count()));
            }
            // A machine so busy that the pause outlasted the stillness sets the half aside, as it should.
            const bool stillShort = std::chrono::steady_clock::now() - paused < std::chrono::milliseconds (1500);
            if (stillShort)
            {
                ASSERT_FALSE (aside.exists()) << "the half was set aside while its writer paused";
                EXPECT_EQ (bytesOf (file), half);
            }
            ASSERT_TRUE (program.finish (programsNext, half));
            if (! stillShort)
                continue;
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetAlgoName() == "piano"; }));
            EXPECT_EQ (settings.GetMidiNoteColor(), "ff0000ff");
            EXPECT_FALSE (aside.exists());
            EXPECT_EQ (bytesOf (file), programsNext);
            continue;
        }

        if (rest == Rest::afterTheInstanceReadTheHalf)
        {
            // The instance reads the half; the watching thread sees the file only once the program has written the
            // rest, as it would after a pause of the program shorter than the time a file must stay unchanged.
            ASSERT_TRUE (program.begin (half));
            testsupport::ScopedFolderReads reads (file.getParentDirectory().getFullPathName().toStdString(), true);
            AppSettings settings;
            EXPECT_EQ (bytesOf (file), half);
            EXPECT_FALSE (aside.exists());
            ASSERT_TRUE (program.finish (programsNext, half));
            reads.release();
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetAlgoName() == "piano"; }));
            EXPECT_EQ (settings.GetMidiNoteColor(), "ff0000ff");
            EXPECT_FALSE (aside.exists());
            EXPECT_EQ (bytesOf (file), programsNext);
            continue;
        }

        // The instance's first read opens the file while the program cuts it and writes its parts.
        bool programWrote = false;
        {
            testsupport::ScopedHeldFileOpens opens (file.getFullPathName().toStdString(), testsupport::HeldOpens::pathOnEveryThread);
            std::thread other ([&]
                               {
                                   if (opens.waitUntilHeld())
                                       programWrote = program.begin (half)
                                                      && (rest != Rest::whileItIsRead || program.finish (programsNext, half));
                                   opens.release();
                               });
            AppSettings settings;
            other.join();
            ASSERT_TRUE (programWrote);
            EXPECT_FALSE (aside.exists());

            if (rest == Rest::afterTheInstanceStarted)
            {
                EXPECT_EQ (bytesOf (file), half);
                ASSERT_TRUE (program.finish (programsNext, half));
            }

            EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetAlgoName() == "piano"; }));
            EXPECT_EQ (settings.GetMidiNoteColor(), "ff0000ff");
        }
        EXPECT_EQ (bytesOf (file), programsNext);
    }
}

namespace
{
const juce::String chosenCaptureFolder ("/home/someone/takes");
const auto programsChoice = settingsDocument ({ { "AlgoName", "guitar dist" }, { "CaptureFolder", "/home/someone/takes" } });

/** What a file that cannot be read is: what takes its place, and what undoes that once the test is done. */
struct Unreadable
{
    std::function<bool (const juce::File&)> make;
    std::function<void (const juce::File&)> undo = [] (const juce::File&) {};
    bool canBeSaved = true;
};

bool replaceWithPipe (const juce::File& file)
{
    return file.deleteFile() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}
} // namespace

// A read again that found the folder gone, a folder, a FIFO or an unreadable file where the settings file was gave the
// defaults: the next take went to the default capture folder, and the next value set wrote defaults plus that value.
TEST (AppSettings, AReadAgainThatFindsNoReadableFileLeavesTheSettingsInUseAndASaveWritesThem)
{
    const std::pair<const char*, Unreadable> cases[] {
        { "the folder removed", { [] (const juce::File& f) { return f.getParentDirectory().deleteRecursively(); } } },
        { "a folder in its place",
          { [] (const juce::File& f) { return f.deleteFile() && f.createDirectory().wasOk(); },
            [] (const juce::File& f) { f.deleteRecursively(); },
            false } },
        { "a FIFO in its place", { replaceWithPipe } },
        { "its read permission taken away",
          { [] (const juce::File& f) { return ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; } } },
        { "deleted", { [] (const juce::File& f) { return f.deleteFile(); } } },
        { "grown past what is read",
          { [] (const juce::File& f)
            {
                const auto huge = settingsDocument ({ { "AlgoName", std::string ((size_t) SettingsFile::maxBytes, 'a').c_str() } });
                return f.replaceWithData (huge.data(), huge.size());
            } } },
    };

    for (const auto& [name, unreadable] : cases)
    {
        SCOPED_TRACE (name);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (programsChoice.data(), programsChoice.size()));

        AppSettings settings;
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
        ASSERT_EQ (settings.GetCaptureFolder().getFullPathName(), chosenCaptureFolder);

        ASSERT_TRUE (unreadable.make (file));
        {
            // Root reads a file without read permission all the same: its open is refused as it would be for a user.
            std::unique_ptr<testsupport::ScopedRefusedFileOpens> refused;
            if (::geteuid() == 0 && juce::String (name).contains ("permission"))
                refused = std::make_unique<testsupport::ScopedRefusedFileOpens> (file.getFullPathName().toStdString());
            ASSERT_NO_FATAL_FAILURE (readAgainAndDeliver (settings));
        }

        EXPECT_EQ (settings.GetAlgoName(), "guitar dist");
        EXPECT_EQ (settings.GetCaptureFolder().getFullPathName(), chosenCaptureFolder);

        // A value set meanwhile is saved with the settings in use.
        settings.SetValue ("MouseWheelAction", 0);
        EXPECT_EQ (settings.GetMouseWheelAction(), 0);
        EXPECT_EQ (settings.GetCaptureFolder().getFullPathName(), chosenCaptureFolder);
        if (unreadable.canBeSaved)
        {
            EXPECT_EQ (parsedValue (file, "AlgoName"), "guitar dist");
            EXPECT_EQ (parsedValue (file, "CaptureFolder"), chosenCaptureFolder);
            EXPECT_EQ (parsedValue (file, "MouseWheelAction"), "0");
        }
        unreadable.undo (file);

        // The file's next version, written by another program, is read as ever.
        ASSERT_TRUE (file.replaceWithData (programsNext.data(), programsNext.size()));
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetAlgoName() == "piano"; }));
    }
}

// A settings file kept with one's dotfiles as a symbolic link was replaced by a regular file at the first save, and the
// link's target kept the old values.
TEST (AppSettings, ASettingsFileThatIsASymbolicLinkIsSavedThroughItAndTheLinkStays)
{
    enum class Link
    {
        absolute,
        relative,
        toALink
    };

    for (const auto link : { Link::absolute, Link::relative, Link::toALink })
    {
        SCOPED_TRACE ((int) link);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto target = home.get().getChildFile ("dotfiles/corvel.xml");
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (target.replaceWithData (programsChoice.data(), programsChoice.size()));

        const auto middle = home.get().getChildFile ("dotfiles/current.xml");
        const auto linked = link == Link::toALink ? middle : target;
        if (link == Link::toALink)
        {
            ASSERT_EQ (::symlink ("corvel.xml", middle.getFullPathName().toRawUTF8()), 0);
        }
        const auto named = link == Link::relative ? linked.getRelativePathFrom (file.getParentDirectory()) : linked.getFullPathName();
        ASSERT_EQ (::symlink (named.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        AppSettings settings;
        ASSERT_EQ (settings.GetAlgoName(), "guitar dist");
        settings.SetAlgoName ("piano");

        EXPECT_TRUE (file.isSymbolicLink());
        EXPECT_EQ (juce::File (file.getFullPathName()).getLinkedTarget(), linked);
        EXPECT_TRUE (middle.isSymbolicLink() || link != Link::toALink);
        EXPECT_EQ (parsedValue (target, "AlgoName"), "piano");
        EXPECT_EQ (parsedValue (target, "CaptureFolder"), chosenCaptureFolder);
        EXPECT_EQ (AppSettings().GetAlgoName(), "piano");

        // Another program's change of the target is heard through the link.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return settings.isWatchSettled(); }));
        ASSERT_TRUE (target.replaceWithData (programsNext.data(), programsNext.size()));
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return settings.GetMidiNoteColor() == "ff0000ff"; }));
        EXPECT_TRUE (file.isSymbolicLink());
    }
}

// A well-formed settings file of 60 MB (one long value) took 22 s to read where the instance was made. Anything larger
// than Corvel writes is refused unread and kept aside, and Corvel writes nothing it would refuse.
TEST (AppSettings, ASettingsFileLargerThanAnyCorvelWritesIsRefusedUnreadKeptAsideAndNeverWritten)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    const auto aside = file.getSiblingFile ("Corvel.settings.xml.damaged");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const std::string longValue ((size_t) SettingsFile::maxBytes, 'a');
    const auto huge = settingsDocument ({ { "AlgoName", longValue.c_str() }, { "CaptureFolder", "/home/someone/takes" } });
    ASSERT_TRUE (file.replaceWithData (huge.data(), huge.size()));

    {
        testsupport::LogCapture log;
        AppSettings settings;
        EXPECT_TRUE (log.contains ("WARNING Settings file is larger than 2 MB, using defaults: " + file.getFullPathName()));
        expectEveryDefault (settings);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return aside.existsAsFile(); }));
        EXPECT_EQ (bytesOf (aside), huge) << "the user's file is kept whole";
    }

    // The largest file Corvel writes reads back whole; one value more is not written.
    AppSettings settings;
    settings.SetAlgoName ("piano");
    const auto saved = bytesOf (file);
    const auto room = (size_t) SettingsFile::maxBytes - saved.size() + 5; // the value replaces "piano"
    settings.SetAlgoName (juce::String::repeatedString ("b", (int) room));
    EXPECT_EQ ((juce::int64) bytesOf (file).size(), SettingsFile::maxBytes);
    EXPECT_EQ (AppSettings().GetAlgoName().length(), (int) room);

    testsupport::LogCapture log;
    settings.SetAlgoName (juce::String::repeatedString ("b", (int) room + 1));
    EXPECT_FALSE (settings.Save());
    EXPECT_EQ ((juce::int64) bytesOf (file).size(), SettingsFile::maxBytes);
    EXPECT_TRUE (log.contains ("WARNING Settings not saved, they would be larger than 2 MB: " + file.getFullPathName()));
}

namespace
{
/** What a child process that exits with a read of the watching thread under way checks as its exit ends. */
struct ReadAtExit
{
    testsupport::LogCapture* log = nullptr;
    testsupport::ScopedHeldFileOpens* opens = nullptr;
    std::string home;
};

ReadAtExit& readAtExit()
{
    static ReadAtExit state;
    return state;
}

/** Runs after the exit's waits: 4 when they ended at their bound rather than with the read, 5 when the read was
    parsed (a damaged file read again logs so). */
void checkTheReadAtTheEndOfTheExit()
{
    std::error_code ignored;
    std::filesystem::remove_all (readAtExit().home, ignored);
    if (std::chrono::steady_clock::now() >= systeminfo::processexit::deadline())
        std::_Exit (4);
    if (readAtExit().log->contains ("Settings file is incomplete or damaged"))
        std::_Exit (5);
    std::_Exit (0);
}

/** In a fresh process: a read again of a damaged settings file is held in its open until the exit has begun to wait for
    the watching thread. */
void exitWhileASettingsReadIsUnderWay()
{
    testsupport::endChildWithinBound();
    auto& state = readAtExit();
    state.log = new testsupport::LogCapture();
    // Left to the check at the end of the exit, which removes it.
    auto* home = new testsupport::ScopedConfigHome();
    state.home = home->get().getParentDirectory().getFullPathName().toStdString();
    const auto file = AppSettings::getSettingsFile();
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (programsFirst.data(), programsFirst.size()))
        std::_Exit (2);

    auto* settings = new AppSettings();
    if (! testsupport::pumpUntil ([&] { return settings->isWatchSettled(); }) || ! settings->isWatching())
        std::_Exit (2);
    state.opens = new testsupport::ScopedHeldFileOpens (file.getFullPathName().toStdString());
    if (! file.replaceWithText ("\x01\x02garbage"))
        std::_Exit (2);
    settings->readAgain();
    if (! state.opens->waitUntilHeld() || std::atexit (checkTheReadAtTheEndOfTheExit) != 0)
        std::_Exit (3);
    systeminfo::processthreads::setExitWaitHook ([] (const systeminfo::processthreads::Rule& rule)
                                                 {
                                                     if (&rule == &systeminfo::processthreads::rules::folderWatch)
                                                         readAtExit().opens->release();
                                                 });
    std::exit (0);
}
} // namespace

// A read of the watching thread that returned after the exit's wait for it still parsed the file into JUCE's string
// pool, which the exit had destroyed: once the exit has begun, a read that returns is dropped unparsed.
TEST (AppSettings, ASettingsReadThatReturnsOnceTheExitHasBegunIsDroppedUnparsed)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (exitWhileASettingsReadIsUnderWay(), ::testing::ExitedWithCode (0), "");
}

namespace
{
/** What a path is, as lstat and readlink see it, and a regular file's bytes: equal when the path was left as it was. */
std::string describe (const juce::File& path)
{
    struct stat info {};
    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return "(none)";
    auto text = std::to_string (info.st_ino) + " " + std::to_string (info.st_mode & S_IFMT);
    if (S_ISLNK (info.st_mode))
        text += " -> " + path.getNativeLinkedTarget().toStdString();
    else if (S_ISREG (info.st_mode))
        text += " " + bytesOf (path);
    return text;
}

/** Every entry of a folder (not its sub-folders), described. */
std::map<std::string, std::string> describeFolder (const juce::File& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        entries[entry.path().filename().string()] = describe (juce::File (entry.path().string()));
    return entries;
}

bool makeLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

// A settings file linked to a device node or a FIFO had a regular file renamed over the node at the first save (with a
// link to /dev/null, over the system's own); the first link of a chain of 33, or of a loop, became a regular file; a
// link to a damaged file was itself moved aside.
TEST (AppSettings, ASaveThroughALinkWritesOnlyARegularFileAndLeavesAnythingElseItNamesAsItWas)
{
    enum class Made
    {
        yes,
        no,
        notPermitted
    };
    struct Case
    {
        const char* name;
        std::function<Made (const juce::File& settings, const juce::File& outside)> make;
        const char* savedTo; ///< the regular file the save writes through the links; none when it is refused
    };
    const auto made = [] (bool ok) { return ok ? Made::yes : Made::no; };
    const Case cases[] {
        { "a FIFO",
          [&] (const juce::File& f, const juce::File& o)
          { return made (::mkfifo (o.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0600) == 0 && makeLink (f, o.getChildFile ("fifo").getFullPathName())); },
          nullptr },
        { "a loop",
          [&] (const juce::File& f, const juce::File& o)
          { return made (makeLink (f, o.getChildFile ("a").getFullPathName()) && makeLink (o.getChildFile ("a"), "b") && makeLink (o.getChildFile ("b"), "a")); },
          nullptr },
        { "a chain of 33 links",
          [&] (const juce::File& f, const juce::File& o)
          {
              bool ok = o.getChildFile ("end.xml").replaceWithData (programsChoice.data(), programsChoice.size()) && makeLink (f, o.getChildFile ("link1").getFullPathName());
              for (int i = 1; i < 33; ++i)
                  ok = ok && makeLink (o.getChildFile ("link" + juce::String (i)), "link" + juce::String (i + 1));
              return made (ok && makeLink (o.getChildFile ("link33"), "end.xml"));
          },
          "end.xml" },
        { "a damaged file",
          [&] (const juce::File& f, const juce::File& o)
          { return made (o.getChildFile ("damaged.xml").replaceWithText ("\x01\x02garbage") && makeLink (f, o.getChildFile ("damaged.xml").getFullPathName())); },
          nullptr },
        // Last: making a device node needs root.
        { "a device node",
          [&] (const juce::File& f, const juce::File& o)
          {
              if (::mknod (o.getChildFile ("null").getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
                  return Made::notPermitted;
              return made (makeLink (f, o.getChildFile ("null").getFullPathName()));
          },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        const auto outside = home.get().getChildFile ("outside");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (outside.createDirectory());
        const auto result = c.make (file, outside);
        if (result == Made::notPermitted)
            GTEST_SKIP() << "a device node cannot be made here: " << std::strerror (errno);
        ASSERT_EQ (result, Made::yes);

        auto before = describeFolder (outside);
        const auto link = describe (file);
        if (c.savedTo != nullptr)
            before.erase (c.savedTo);

        testsupport::LogCapture log;
        {
            AppSettings settings;
            settings.SetAlgoName ("piano");
            EXPECT_EQ (settings.GetAlgoName(), "piano");
        }

        auto after = describeFolder (outside);
        if (c.savedTo != nullptr)
        {
            EXPECT_EQ (parsedValue (outside.getChildFile (c.savedTo), "AlgoName"), "piano");
            EXPECT_EQ (parsedValue (outside.getChildFile (c.savedTo), "CaptureFolder"), chosenCaptureFolder);
            after.erase (c.savedTo);
        }
        else
        {
            EXPECT_TRUE (log.contains ("WARNING Settings not saved")) << log.lines.joinIntoString ("\n");
        }
        EXPECT_EQ (after, before);
        EXPECT_EQ (describe (file), link);
        EXPECT_FALSE (file.getSiblingFile ("Corvel.settings.xml.damaged").exists());
        EXPECT_EQ (describeFolder (file.getParentDirectory()).size(), 1u) << "nothing but the link in the settings folder";
    }
}

// On a nearly full disk the settings text was written short (the write's result was dropped) and renamed over the
// whole file: the next instance started on defaults.
TEST (AppSettings, ASaveThatCannotBeWrittenWholeLeavesTheOldFileAndIsLogged)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto padding = std::string (5000, 'p');
    const auto whole = settingsDocument ({ { "AlgoName", "guitar dist" }, { "CaptureFolder", "/home/someone/takes" }, { "Notes", padding.c_str() } });
    ASSERT_TRUE (file.replaceWithData (whole.data(), whole.size()));

    AppSettings settings;
    ASSERT_EQ (settings.GetAlgoName(), "guitar dist");
    {
        // Room for one 4 KB page: the text is written short, then the disk is full.
        testsupport::ScopedFileSizeLimit full (4096);
        testsupport::LogCapture log;
        settings.SetAlgoName ("piano");
        EXPECT_FALSE (settings.Save());
        EXPECT_TRUE (log.contains ("WARNING Settings not saved: ")) << log.lines.joinIntoString ("\n");
    }
    EXPECT_EQ (bytesOf (file), whole);
    EXPECT_EQ (describeFolder (file.getParentDirectory()).size(), 1u) << "no temporary file is left";

    EXPECT_TRUE (settings.Save());
    EXPECT_EQ (parsedValue (file, "AlgoName"), "piano");
    EXPECT_EQ (parsedValue (file, "Notes"), juce::String (padding));
}

// Two instances saving within a moment of each other: the second wrote its whole copy, and the first one's change was
// lost on disk and in both.
TEST (AppSettings, ASaveKeepsTheKeysAnotherInstanceSavedMeanwhileButForTheOnesChangedHere)
{
    testsupport::ScopedConfigHome home;
    const auto file = AppSettings::getSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto first = settingsDocument ({ { "AlgoName", "guitar dist" }, { "MidiNoteColor", "ff00ff00" }, { "SnapSettings", "1" }, { "CaptureFolder", "/a" } });
    ASSERT_TRUE (file.replaceWithData (first.data(), first.size()));

    SettingsFile a (file), b (file);
    a.setValue ("AlgoName", "piano");
    a.removeValue ("SnapSettings");
    a.setValue ("CaptureFolder", "/from-a");
    ASSERT_TRUE (a.save());

    b.setValue ("MidiNoteColor", "ff0000ff");
    b.setValue ("CaptureFolder", "/from-b");
    ASSERT_TRUE (b.save());

    EXPECT_EQ (parsedValue (file, "AlgoName"), "piano");
    EXPECT_EQ (parsedValue (file, "MidiNoteColor"), "ff0000ff");
    EXPECT_EQ (parsedValue (file, "SnapSettings"), "(none)");
    EXPECT_EQ (parsedValue (file, "CaptureFolder"), "/from-b") << "a key both changed has the last save's value";
    EXPECT_EQ (b.getValue ("AlgoName"), "piano");
    EXPECT_FALSE (b.containsKey ("SnapSettings"));

    // The first instance's next save keeps the second's change in turn.
    a.setValue ("WaveformColor", "ff123456");
    ASSERT_TRUE (a.save());
    EXPECT_EQ (parsedValue (file, "MidiNoteColor"), "ff0000ff");
    EXPECT_EQ (parsedValue (file, "CaptureFolder"), "/from-b");
    EXPECT_EQ (parsedValue (file, "WaveformColor"), "ff123456");
}

// A file of exactly the largest size read, with LF line ends, was read but never saved again: it was written with CR LF
// and so came out larger than what is read.
TEST (AppSettings, AFileOfTheLargestSizeReadIsSavedAgainWithItsLineEnds)
{
    for (const auto* newLine : { "\n", "\r\n" })
    {
        SCOPED_TRACE (juce::String (newLine).replace ("\r", "CR").replace ("\n", "LF"));
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());

        // Written as Corvel writes it, but for the line ends, with a value long enough to fill the largest size.
        const auto textOf = [newLine] (int length)
        {
            juce::XmlElement doc ("PROPERTIES");
            for (const auto& [name, value] : { std::pair<juce::String, juce::String> { "AlgoName", juce::String::repeatedString ("a", length) },
                                               { "MouseWheelAction", "1" } })
            {
                auto* e = doc.createNewChildElement ("VALUE");
                e->setAttribute ("name", name);
                e->setAttribute ("val", value);
            }
            juce::XmlElement::TextFormat format;
            format.newLineChars = newLine;
            return doc.toString (format).toStdString();
        };
        const auto length = (int) SettingsFile::maxBytes - (int) textOf (0).size();
        const auto text = textOf (length);
        ASSERT_EQ ((juce::int64) text.size(), SettingsFile::maxBytes);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

        SettingsFile settings (file);
        ASSERT_FALSE (settings.isDamaged());
        ASSERT_EQ (settings.getValue ("AlgoName").length(), length);
        settings.setValue ("MouseWheelAction", "0");
        EXPECT_TRUE (settings.save());
        EXPECT_EQ (bytesOf (file), textOf (length).replace (textOf (length).find ("\"1\""), 3, "\"0\""));
    }
}

// A damaged file another program wrote again after the instance read it was still moved aside.
TEST (AppSettings, ADamagedFileWrittenAgainAfterItWasReadIsNotSetAside)
{
    for (const bool bySave : { false, true })
    {
        SCOPED_TRACE (bySave ? "by a save" : "once still");
        testsupport::ScopedConfigHome home;
        const auto file = AppSettings::getSettingsFile();
        const auto aside = file.getSiblingFile ("Corvel.settings.xml.damaged");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("\x01\x02garbage"));

        SettingsFile settings (file);
        ASSERT_TRUE (settings.isDamaged());
        InPlaceRewrite program (file);
        ASSERT_TRUE (program.begin (programsNext));

        if (bySave)
        {
            settings.setValue ("MouseWheelAction", "0");
            EXPECT_TRUE (settings.save());
            EXPECT_EQ (parsedValue (file, "AlgoName"), "piano");
            EXPECT_EQ (parsedValue (file, "MouseWheelAction"), "0");
        }
        else
        {
            EXPECT_FALSE (settings.setAsideIfUnchanged());
            EXPECT_EQ (bytesOf (file), programsNext);
        }
        EXPECT_FALSE (aside.exists());
    }
}
