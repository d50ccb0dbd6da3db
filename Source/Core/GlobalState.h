#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "Core/ActiveEditorRegistry.h"
#include "Core/AppSettings.h"
#include "Core/LiveLoggers.h"
#include "Analysis/WaveformCache.h"
#include "Model/PitchModel.h"
#include "Model/SongDataModel.h"
#include "Playback/SynthFactory.h"
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace araglue
{
class ARARegionSequence;
}

class CorvelLookAndFeel;

/** What the views, renderers and analysis of one instance share (one per ARA document or capture-mode
    processor; always a base class). Its constructor hands the making of the instance's log file and the start-up
    report over (see LiveLoggers), so that it never waits for the log's disk. Message thread only. */
class GlobalState : public ActiveEditorRegistry::Listener
{
public:
    GlobalState();
    ~GlobalState() override;

    void activeEditorChanged (juce::AudioProcessorEditor* editor) override;

    void registerEditor (juce::AudioProcessorEditor* editor);
    void unregisterEditor (juce::AudioProcessorEditor* editor);
    juce::AudioProcessorEditor* getActiveEditor() const { return activeEditors.getActiveEditor(); }

    /** The system report of the start-up log (machine, CPU features, locale, file systems, displays). */
    static juce::String logSystemReport (const juce::String& displays);
    /** The display part of the report, listing no display until an editor has opened in the process; message thread
        (reads juce::Desktop). */
    static juce::String describeDisplays();
    /** The first line of every log file. */
    static juce::String welcomeMessage();

    /** The log folder "Halvorix/Corvel/logs" below the application-data folder. */
    static juce::File getLogFolder();
    /** Deletes the oldest "Corvel_*.txt" files of a folder beyond the newest keepCount. */
    static void pruneLogFolder (const juce::File& folder, int keepCount);

    /** Waits until the start-up report has been written (it is made on the thread for stopped work and written on the
        thread that writes the log). */
    void waitForStartupReport();

    LogFile* getFileLogger() const { return fileLogger.get(); }

    /** The live state's file logger that juce::Logger lines go to now (the newest live one), or nullptr. */
    static LogFile* getCurrentFileLogger();

    static constexpr int logFilesKept = 10;

protected:
    void createFileLogger();
    /** Takes this state's file off the log and hands the end of its start-up report, the file and the pruning of the
        oldest log files over (after its last line, where the lines are written); never waits. */
    void pruneLogFiles();

public:
    std::unique_ptr<LogFile> fileLogger;
    AppSettings settings;
    PitchModel pitchModel;
    std::unique_ptr<SongDataModel> songModel;
    /** The audio formats, shared with the analysis workers that open clip files through them: a worker that
        outlives the state keeps them. */
    std::shared_ptr<juce::AudioFormatManager> sharedFormats = std::make_shared<juce::AudioFormatManager>();
    juce::AudioFormatManager& formatManager = *sharedFormats;
    /** Makes the samplers of the renderers; decodes through formatManager. */
    SynthFactory synthFactory;
    WaveformCache waveformCache;
    bool correctTuning = true;
    juce::MidiKeyboardState keyboardState;
    /** The region sequence chosen for keyboard audition in ARA mode (null: none). Exchanged by the editor view,
        read once per block by the editor renderer, which only compares it; never followed. */
    std::atomic<araglue::ARARegionSequence*> auditionRegionSequence { nullptr };
    ActiveEditorRegistry activeEditors;
    std::vector<juce::AudioProcessorEditor*> editors;
    /** The process-wide look and feel, kept from the first editor on so that it outlives every editor and
        window of this instance; released with the state. */
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel;

private:
    std::shared_ptr<juce::WaitableEvent> reportWritten; // signalled once the start-up report is written
    juce::File logFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalState)
};
