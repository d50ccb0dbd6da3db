#include "Core/GlobalState.h"
#include "Analysis/OnnxRuntime.h"
#include "Core/Identifiers.h"
#include "Core/LiveLoggers.h"
#include "Core/PluginVersion.h"
#include "Playback/SamplerSoundCache.h"
#include "Platform/Files/MakeFolder.h"
#include "Platform/Paths/PlatformPaths.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/System/UserLocale.h"
#include <algorithm>

namespace
{
    juce::String yesNo (bool b) { return b ? "yes" : "no"; }
} // namespace

juce::String GlobalState::welcomeMessage()
{
    return juce::String ("Corvel ") + corvel::pluginVersion + "  ---  Build date: " + __DATE__;
}

juce::File GlobalState::getLogFolder()
{
    return paths::userApplicationDataFolder().getChildFile ("Halvorix/Corvel/logs");
}

GlobalState::GlobalState()
    : pitchModel (juce::ValueTree (IDs::PitchViewer))
{
    // Once per process, here rather than where a state goes: what a state leaves to end is handed to it.
    systeminfo::stoppedwork::start();
    createFileLogger();
    // Loaded on a thread of its own, never waited for here; a missing runtime is logged there and analysis reports
    // it when asked.
    startOnnxRuntime();
    formatManager.registerBasicFormats();
    synthFactory.setFormatManager (&formatManager);
    activeEditors.addListener (this);
    pitchModel.SetAlgoName (settings.GetAlgoName().toStdString());
}

GlobalState::~GlobalState()
{
    // The derived state's renderers are gone by now: their sounds leave the cache unless another instance holds them.
    purgeSamplerSoundCache();
    activeEditors.removeListener (this);

    // Only this state's dialogs: those inside its own editors.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
    {
        for (int i = modal->getNumModalComponents(); --i >= 0;)
        {
            auto* c = modal->getModalComponent (i);
            for (auto* e : editors)
                if (c != nullptr && e != nullptr && (c == e || e->isParentOf (c)))
                    c->exitModalState (0);
        }
    }

    pruneLogFiles();
}

void GlobalState::activeEditorChanged (juce::AudioProcessorEditor*) {}

LogFile* GlobalState::getCurrentFileLogger()
{
    return LiveLoggers::get().current();
}

void GlobalState::createFileLogger()
{
    // Named as JUCE's date-stamped logger names it, in the folder known now: the file is made where the log's lines
    // are written. The settings' watcher (or another process) may be making the same parent folders then: JUCE's
    // logger alone would then find no folder and write nothing for the whole session.
    logFolder = getLogFolder();
    fileLogger = std::make_unique<LogFile> ([folder = logFolder, time = juce::Time::getCurrentTime()]
                                            {
                                                files::makeFolder (folder);
                                                const auto name = "Corvel_" + time.formatted ("%Y-%m-%d_%H-%M-%S");
                                                return std::make_unique<juce::FileLogger> (
                                                    folder.getChildFile (name).withFileExtension (".txt").getNonexistentSibling(),
                                                    welcomeMessage());
                                            });
    LiveLoggers::get().add (fileLogger.get());

    // The report reads /proc and the file systems, and a thread started for it here waits for the kernel's memory
    // map: it is made on the thread for stopped work, before the end of this state that is handed there too, and
    // written where the log's lines are. Its lines go to this state's own file whichever logger is current by then.
    const auto displays = describeDisplays();
    const auto host = juce::PluginHostType().getHostDescription();
    auto* logger = fileLogger.get();
    reportWritten = std::make_shared<juce::WaitableEvent> (true);

    auto report = [logger, displays, host, written = reportWritten] {
        const juce::StringArray lines { juce::SystemStats::getOperatingSystemName(),
                                        "CPU: " + juce::String (juce::SystemStats::getCpuSpeedInMegahertz()) + "MHz  Cores: "
                                            + juce::String (juce::SystemStats::getNumCpus()) + "  "
                                            + juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + "MB",
                                        logSystemReport (displays),
                                        juce::String ("Host DAW: ") + host };
        LiveLoggers::runWhereLinesAreWritten ([logger, lines, written]
                                              {
                                                  for (const auto& line : lines)
                                                      logger->logMessage (line);
                                                  written->signal();
                                              });
    };
    // Without that thread (it could not be started, which is logged) the report is written here.
    if (systeminfo::stoppedwork::start())
        systeminfo::stoppedwork::post (std::move (report));
    else
        report();
}

void GlobalState::waitForStartupReport()
{
    if (reportWritten != nullptr)
        reportWritten->wait (-1);
}

juce::String GlobalState::logSystemReport (const juce::String& displays)
{
    using S = juce::SystemStats;
    // Not SystemStats' locale calls: they switch the whole process's locale while they read.
    const auto& userLocale = systeminfo::userLocale();
    juce::String r;
    const juce::String nl ("\r\n");
    r << "Device type:      " << S::getDeviceDescription() << nl
      << "CPU vendor:       " << S::getCpuVendor() << nl
      << "CPU model:        " << S::getCpuModel() << nl
      << "CPU has SSE:      " << yesNo (S::hasSSE()) << nl
      << "CPU has SSE2:     " << yesNo (S::hasSSE2()) << nl
      << "CPU has SSE3:     " << yesNo (S::hasSSE3()) << nl
      << "CPU has SSSE3:    " << yesNo (S::hasSSSE3()) << nl
      << "CPU has SSE4.1:   " << yesNo (S::hasSSE41()) << nl
      << "CPU has SSE4.2:   " << yesNo (S::hasSSE42()) << nl
      << "CPU has AVX2:     " << yesNo (S::hasAVX2()) << nl
      << "CPU has Neon:     " << yesNo (S::hasNeon()) << nl
      << "User region:      " << userLocale.region << nl
      << "User language:    " << userLocale.language << nl
      << "Display language: " << userLocale.displayLanguage() << nl;

    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots (roots);
    juce::StringArray rootNames;
    for (const auto& f : roots)
        rootNames.add (f.getFullPathName());

    r << "File System roots: " << rootNames.joinIntoString (", ") << nl
      << "Free space in home folder: "
      << juce::File::descriptionOfSizeInBytes (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getBytesFreeOnVolume())
      << nl << displays << nl;
    return r;
}

juce::String GlobalState::describeDisplays()
{
    juce::String r;
    const juce::String nl ("\r\n");

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return r;

    // Before any window none are listed: reading them would start a process and connect to the display server.
    if (ActiveEditorRegistry::hasWindowOpened())
    {
        int n = 0;
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        {
            r << "Display " << ++n << (d.isMain ? " (main)" : "") << ":" << nl
              << "  Total area: " << d.totalArea.toString() << nl
              << "  User area:  " << d.userArea.toString() << nl
              << "  DPI: " << d.dpi << nl
              << "  Scale: " << d.scale << nl;
        }
    }

    r << "Orientation: " << "Upright" << nl;
    return r;
}

void GlobalState::pruneLogFolder (const juce::File& folder, int keepCount)
{
    // Only our own log files: the folder may hold anything else.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "Corvel_*.txt");

    if (files.size() <= keepCount)
        return;

    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() < b.getLastModificationTime();
    });

    // The file of a state that is still alive stays: that instance keeps writing to it.
    for (int i = 0; i < files.size() - keepCount; ++i)
        if (! LiveLoggers::get().isLiveFile (files.getReference (i)))
            files.getReference (i).deleteFile();
}

void GlobalState::pruneLogFiles()
{
    LiveLoggers::get().remove (fileLogger.get());

    // Deleting old files waits for the log's disk: it is done where the lines are written, after this state's last
    // line (its file is made by then), and this state's logger goes there too. That is handed over from the thread
    // for stopped work, after the start-up report handed there before, so that closing never waits for either.
    struct Ending
    {
        std::unique_ptr<LogFile> logger;
        juce::File folder;
    };
    auto ending = std::make_shared<Ending> (Ending { std::move (fileLogger), logFolder });
    // Moved into the job, so that only that thread holds it.
    systeminfo::stoppedwork::post ([ending = std::move (ending)]
                                   {
                                       LiveLoggers::get().destroyOnceUnwritten (std::move (ending->logger),
                                                                                [folder = ending->folder]
                                                                                { pruneLogFolder (folder, logFilesKept); });
                                   });
}

void GlobalState::registerEditor (juce::AudioProcessorEditor* editor)
{
    editors.push_back (editor);
    activeEditors.addEditor (editor);
    activeEditors.globalFocusChanged (editor);
}

void GlobalState::unregisterEditor (juce::AudioProcessorEditor* editor)
{
    editors.erase (std::remove (editors.begin(), editors.end(), editor), editors.end());
    activeEditors.removeEditor (editor);

    if (activeEditors.getActiveEditor() == nullptr && activeEditors.getNumEditors() > 0)
        activeEditors.globalFocusChanged (activeEditors.getEditor (0));
}
