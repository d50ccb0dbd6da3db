/*
 * Ties ARA audio sources and clip file paths to waveform peak Sources and keeps those Sources in
 * step with the host. getSource makes a Source on first request and registers the cache as
 * listener, so later host changes reach that same Source. The will callbacks take a reader away or
 * set a new format before the host acts, and the did callbacks give a reader back through
 * attachHostReader, which does nothing while sample access is off. Clip files go another way: the
 * Source opens the file itself, and the cache compares file stamps and drops idle entries.
 */
#include "Analysis/WaveformCache.h"

WaveformCache::HostReader::HostReader (araglue::ARAAudioSource& audioSource)
    : juce::AudioFormatReader (nullptr, "Corvel ARA waveform")
{
    sampleRate = audioSource.getSampleRate();
    numChannels = (unsigned int) std::max (0, (int) audioSource.getChannelCount());
    lengthInSamples = audioSource.getSampleCount();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    channelPointers.resize (numChannels);

    if (auto* dc = audioSource.getDocumentController())
        host = dc->getHostAudioAccessController();
    if (host != nullptr)
        hostReader = host->createAudioReaderForSource (audioSource.getHostRef(), false);
}

WaveformCache::HostReader::~HostReader()
{
    if (host != nullptr && hostReader != 0)
        host->destroyAudioReader (hostReader);
}

bool WaveformCache::HostReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                             juce::int64 startSampleInFile, int numSamples)
{
    // channelPointers was sized at construction, so a request for another number of channels fails
    // before it is indexed.
    if (host == nullptr || hostReader == 0 || numDestChannels != (int) numChannels)
        return false;
    for (int c = 0; c < numDestChannels; ++c)
    {
        if (destChannels[c] == nullptr)
            return false;
        // JUCE hands int pointers even to floating-point readers; the same memory takes 32-bit
        // floats, and the offset counts samples.
        channelPointers[(size_t) c] = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
    }
    return host->readAudioSamples (hostReader, startSampleInFile, numSamples, channelPointers.data());
}

//==============================================================================
WaveformCache::~WaveformCache()
{
    for (auto& [audioSource, source] : sources)
    {
        // Views may keep a Source alive after the cache, so each must give up its host reader
        // here.
        if (source != nullptr)
            source->detachReader();
        audioSource->removeListener (this);
    }
    sources.clear();
    for (auto& [path, entry] : fileSources)
        if (entry.source != nullptr)
            entry.source->detachReader();
    fileSources.clear();
    // The Sources share the Worker too, so resetting this pointer alone might not end its thread.
    if (worker != nullptr)
        worker->stop();
    worker.reset();
}

std::shared_ptr<corvel::waveform::Source> WaveformCache::getSource (araglue::ARAAudioSource* audioSource)
{
    auto& entry = sources[audioSource];
    if (entry == nullptr)
    {
        if (worker == nullptr && startWorker)
            worker = std::make_shared<corvel::waveform::Worker>();
        entry = corvel::waveform::Source::create (worker, true);
        // With no view yet this only sets the enabled flag: an on-demand Source becomes active,
        // and takes memory for peaks, when a view arrives.
        entry->setActive (0, ! audioSource->isDeactivatedForUndoHistory());
        entry->setFormat (audioSource->getSampleRate(), audioSource->getChannelCount(), audioSource->getSampleCount());
        audioSource->addListener (this);
    }
    return entry;
}

void WaveformCache::attachHostReader (araglue::ARAAudioSource* audioSource)
{
    auto source = getSource (audioSource);
    if (! audioSource->isSampleAccessEnabled() || audioSource->isDeactivatedForUndoHistory() || source->hasReader())
        return;

    auto reader = std::make_unique<HostReader> (*audioSource);
    source->detachReader();
    {
        // The lock is re-entrant, so getStats and resetLevels may take it again. Peaks survive
        // when the format is the same, as after access was only switched off and on.
        const juce::ScopedLock sl (source->getLock());
        const auto stats = source->getStats();
        if (stats.sampleRate != reader->sampleRate || stats.numChannels != (int) reader->numChannels
            || stats.length != reader->lengthInSamples)
            source->resetLevels (reader->sampleRate, (int) reader->numChannels, reader->lengthInSamples);
    }
    source->installReader (std::move (reader));
}

void WaveformCache::willUpdateAudioSourceProperties (araglue::ARAAudioSource* audioSource,
                                                     const araglue::AudioSourceProperties* p)
{
    if (p == nullptr)
        return;
    // audioSource still reports the old values here, so the new format comes from p; setFormat
    // also drops the reader built for the old one.
    if (p->sampleRate != audioSource->getSampleRate() || p->channelCount != audioSource->getChannelCount()
        || p->sampleCount != audioSource->getSampleCount())
        getSource (audioSource)->setFormat (p->sampleRate, p->channelCount, p->sampleCount);
}

void WaveformCache::didUpdateAudioSourceProperties (araglue::ARAAudioSource* audioSource)
{
    attachHostReader (audioSource);
}

void WaveformCache::doUpdateAudioSourceContent (araglue::ARAAudioSource* audioSource, araglue::ARAContentUpdateScopes scopes)
{
    if (! scopes.affectSamples())
        return;
    getSource (audioSource)->invalidateContent();
    attachHostReader (audioSource);
}

void WaveformCache::willEnableAudioSourceSamplesAccess (araglue::ARAAudioSource* audioSource, bool enable)
{
    // detachReader waits for a host read in flight, so none is running when access ends.
    if (! enable)
        getSource (audioSource)->detachReader();
}

void WaveformCache::didEnableAudioSourceSamplesAccess (araglue::ARAAudioSource* audioSource, bool enable)
{
    if (enable)
        attachHostReader (audioSource);
}

void WaveformCache::willDeactivateAudioSourceForUndoHistory (araglue::ARAAudioSource* audioSource, bool deactivate)
{
    if (! deactivate)
        return;
    auto source = getSource (audioSource);
    source->detachReader();
    source->setActive (0, false);
}

void WaveformCache::didDeactivateAudioSourceForUndoHistory (araglue::ARAAudioSource* audioSource, bool deactivate)
{
    if (deactivate)
        return;
    getSource (audioSource)->setActive (0, true);
    attachHostReader (audioSource);
}

void WaveformCache::willDestroyAudioSource (araglue::ARAAudioSource* audioSource)
{
    const auto it = sources.find (audioSource);
    if (it != sources.end())
    {
        // A view may still hold the Source; a zero format empties it and releases the reader
        // before the audio source goes.
        if (it->second != nullptr)
            it->second->setFormat (0.0, 0, 0);
        sources.erase (it);
    }
    audioSource->removeListener (this);
}

std::shared_ptr<corvel::waveform::Source> WaveformCache::getFileSource (const juce::String& path)
{
    auto& entry = fileSources[path];

    const auto stamp = corvel::waveform::FileStamp::of (path);

    if (entry.source == nullptr)
    {
        if (worker == nullptr && startWorker)
            worker = std::make_shared<corvel::waveform::Worker>();
        entry.source = corvel::waveform::Source::create (worker, true, openFile);
    }

    // A file that could not be opened is tried again; one whose bytes were refused only once it has changed.
    const auto stats = entry.source->getStats();
    const bool openFailed = stats.readerFailed && ! AudioFileRefusal::isFilesOwn (stats.refusal);
    if (! entry.valid || entry.stamp != stamp || openFailed)
    {
        entry.source->loadFile (path);
        entry.source->invalidateContent();
        entry.stamp = stamp;
        entry.valid = true;
    }

    entry.used = ++fileUseCounter;
    // This copy raises the use count to at least 2, which keeps pruneFileSources from dropping the
    // entry just asked for.
    auto result = entry.source;
    pruneFileSources();
    return result;
}

void WaveformCache::pruneFileSources()
{
    while (fileSources.size() > idleFileSourcesKept)
    {
        auto oldest = fileSources.end();
        // A use count of 1 means only this map holds the Source. Entries held elsewhere stay, so
        // the map can exceed the limit while they are in use.
        for (auto it = fileSources.begin(); it != fileSources.end(); ++it)
            if (it->second.source.use_count() <= 1 && (oldest == fileSources.end() || it->second.used < oldest->second.used))
                oldest = it;

        if (oldest == fileSources.end())
            return;
        fileSources.erase (oldest);
    }
}
