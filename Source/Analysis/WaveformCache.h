#pragma once

#include "Analysis/WaveformSource.h"
#include "Platform/Ara/AraGlue.h"

#include <map>

/** Keeps one waveform peak Source per ARA audio source of a document, feeds it from the host's
    samples whenever the host allows access, and follows the host's changes to the audio source.
    Message thread, except HostReader::readSamples (worker thread). */
class WaveformCache : public araglue::ARAAudioSourceListener
{
public:
    /** Reads the host's samples of one audio source as 32-bit floats. */
    class HostReader final : public juce::AudioFormatReader
    {
    public:
        explicit HostReader (araglue::ARAAudioSource& audioSource);
        ~HostReader() override;

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

        bool isValid() const noexcept { return hostReader != 0; }

    private:
        araglue::ARAHostAudioAccessController* host = nullptr;
        araglue::HostRef hostReader = 0;
        std::vector<void*> channelPointers;

        JUCE_DECLARE_NON_COPYABLE (HostReader)
    };

    /** Without a worker thread the Sources' slices are left to the caller (tests). Clip files are opened with
        `fileOpener` when one is given (tests). */
    explicit WaveformCache (bool useWorkerThread = true, corvel::waveform::Source::FileOpener fileOpener = {})
        : startWorker (useWorkerThread), openFile (std::move (fileOpener))
    {
    }
    /** Never waits for a clip file's read (the worker ends on its own once it returns); waits only for a read
        in flight of a host's reader, which must not be used once the cache is gone. */
    ~WaveformCache() override;

    /** The audio source's peak Source, made on first request. */
    std::shared_ptr<corvel::waveform::Source> getSource (araglue::ARAAudioSource* audioSource);

    /** The peak Source of a clip file (capture mode), shared by every view of that file. A file whose time
        or size changed since the last request, or that could not be opened, is read again (not one whose bytes were
        refused and have not changed). */
    std::shared_ptr<corvel::waveform::Source> getFileSource (const juce::String& path);
    /** Drops the least recently used file Sources that nobody else holds, keeping at most idleFileSourcesKept
        entries. */
    void pruneFileSources();
    size_t getNumFileSources() const noexcept { return fileSources.size(); }

    static constexpr size_t idleFileSourcesKept = 20;

    /** Gives the Source a reader over the host's samples when access is allowed and it has none. */
    void attachHostReader (araglue::ARAAudioSource* audioSource);

    void willUpdateAudioSourceProperties (araglue::ARAAudioSource*, const araglue::AudioSourceProperties*) override;
    void didUpdateAudioSourceProperties (araglue::ARAAudioSource*) override;
    void doUpdateAudioSourceContent (araglue::ARAAudioSource*, araglue::ARAContentUpdateScopes) override;
    void willEnableAudioSourceSamplesAccess (araglue::ARAAudioSource*, bool enable) override;
    void didEnableAudioSourceSamplesAccess (araglue::ARAAudioSource*, bool enable) override;
    void willDeactivateAudioSourceForUndoHistory (araglue::ARAAudioSource*, bool deactivate) override;
    void didDeactivateAudioSourceForUndoHistory (araglue::ARAAudioSource*, bool deactivate) override;
    void willDestroyAudioSource (araglue::ARAAudioSource*) override;

private:
    bool startWorker = true;
    corvel::waveform::Source::FileOpener openFile;
    std::shared_ptr<corvel::waveform::Worker> worker;
    std::map<araglue::ARAAudioSource*, std::shared_ptr<corvel::waveform::Source>> sources;

    struct FileEntry
    {
        std::shared_ptr<corvel::waveform::Source> source;
        corvel::waveform::FileStamp stamp;
        bool valid = false;
        juce::uint64 used = 0;
    };
    std::map<juce::String, FileEntry> fileSources;
    juce::uint64 fileUseCounter = 0;

    JUCE_DECLARE_NON_COPYABLE (WaveformCache)
};
