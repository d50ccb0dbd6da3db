/*
 * Renders one region from the staged cache, block by block. positionRegionRead holds a cache
 * snapshot and seeks when the block does not follow the last one; readRegionBlock then reads,
 * conceals and releases the snapshot. prepareRegionState has to run first, because it sizes the
 * vectors that the block code indexes without growing them. Outside strict mode the output passes
 * two stages: a gain that falls to zero around missing pages, then a crossfade from the last
 * output value where a page's content version changed. Both stages carry state across blocks, and
 * a seek resets it.
 */
#include "Ara/RegionPlaybackState.h"

#include <algorithm>
#include <cmath>

namespace corvel::ara
{
// readerSource is told to delete the reader, so the reference member is valid only while
// readerSource lives.
RegionPlaybackState::RegionPlaybackState (PlaybackCache& cache, double sourceRate, int channels, juce::int64 length,
                                          double hostRate)
    : reader (*new CachedPlaybackReader (cache, sourceRate, channels, length)),
      readerSource (std::make_unique<juce::AudioFormatReaderSource> (&reader, true))
{
    readerSource->setLooping (false);

    if (hostRate != sourceRate)
        resampler = std::make_unique<SpeexResamplingSource> (readerSource.get(), false, channels, sourceRate, hostRate, 4);
}

RegionPlaybackState::~RegionPlaybackState()
{
    // The resampler holds a raw pointer to readerSource, so it goes first; readerSource then
    // deletes the reader.
    resampler.reset();
    readerSource.reset();
}

bool RegionPlaybackState::matchesSource (double rate, int channels, juce::int64 length) const noexcept
{
    return reader.sampleRate == rate && static_cast<int> (reader.numChannels) == channels && reader.lengthInSamples == length;
}

// After this the next block takes its gain target at once instead of ramping to it, and only
// records page versions without crossfading, because lastOutput no longer belongs to the audio
// just before it.
void RegionPlaybackState::resetConcealment() noexcept
{
    gainRampActive = false;
    previousPageCount = 0;
    previousSnapshotCounter = 0;
    crossfadePosition = -1;
    crossfadeInitialised = false;
}

void RegionPlaybackState::prepareRegionState (int maximumBlockSize, double hostRate)
{
    readerSource->prepareToPlay (maximumBlockSize, hostRate);
    // An existing resampler is bypassed when the new host rate equals the source rate.
    direct = resampler == nullptr || hostRate == reader.sampleRate;

    if (! direct)
        resampler->prepareToPlay (maximumBlockSize, hostRate);

    hostSampleRate = hostRate;
    // Forces a seek on the next positionRegionRead, whatever position it is given.
    positionValid = false;
    lastBlockCounter = 0;
    fadeLength = rampLengthForRate (hostRate);
    gainRampActive = false;
    halfFilterSpan = direct ? 0 : resampler->getFilterLength() / 2;

    const double ratio = hostRate > 0.0 ? reader.sampleRate / hostRate : 1.0;
    // Upper bound of the pages one block can touch, filter reach included. Ratio 2, 512 samples
    // and a half span of 32 need 1088 source samples; if a page is at least that long, the
    // quotient rounds up to 1 and the window is 3. The extra 2 cover partly used pages at both
    // ends.
    const auto window = static_cast<size_t> (std::ceil ((ratio * maximumBlockSize + 2.0 * halfFilterSpan) / cachePageLength)) + 2;
    previousPageVersions.assign (window, 0);
    currentPageVersions.assign (window, 0);
    changePoints.assign (window, 0);
    lastOutput.assign (reader.numChannels, 0.0f);
    heldValues.assign (reader.numChannels, 0.0f);
    previousPageCount = 0;
    previousSnapshotCounter = 0;
    crossfadeInitialised = false;
    crossfadePosition = -1;
}

void RegionPlaybackState::positionRegionRead (juce::int64 sourcePosition, juce::int64 playbackPosition,
                                              juce::int64 offset) noexcept
{
    // Held until readRegionBlock ends, so the refill below, the read and both concealment stages
    // see the same cache state.
    reader.holdSnapshot();

    // nextPlaybackPosition was advanced by the last read, so equality means this block continues
    // it. A changed offset shifts the source under the same playback position and needs a seek
    // too.
    if (! positionValid || playbackPosition != nextPlaybackPosition || offset != sourceOffset)
    {
        resetConcealment();

        // The direct path seeks to the given source sample. The resampled path does not use it:
        // seekOutput takes the output position and returns the input sample to read from.
        if (direct)
            readerSource->setNextReadPosition (sourcePosition);
        else
            readerSource->setNextReadPosition (resampler->seekOutput (playbackPosition + offset));
    }
    else if (! direct)
    {
        // The buffered input is refilled so that the converter always filters the cache's current content.
        resampler->copyStateTo (readerSource->getNextReadPosition(), *this);
    }

    nextPlaybackPosition = playbackPosition;
    sourceOffset = offset;
    positionValid = true;
}

// The range is half-open: on the direct path, read position 1000 and count 512 give 1000 to 1512.
// A negative count gives an empty range.
std::pair<juce::int64, juce::int64> RegionPlaybackState::getInputRange (int count, std::optional<juce::int64> seekOutput) const noexcept
{
    if (direct)
    {
        const auto first = seekOutput.has_value() ? *seekOutput : readerSource->getNextReadPosition();
        return { first, first + std::max (count, 0) };
    }

    return resampler->getInputRange (readerSource->getNextReadPosition(), count, seekOutput);
}

bool RegionPlaybackState::readRegionBlock (const juce::AudioSourceChannelInfo& info) noexcept
{
    bool result = true;

    if (info.numSamples > 0 && info.buffer != nullptr)
    {
        // Source position of the block's first output sample, taken before the read moves the
        // position. With offset 0, playback position 480, a 44100 source and a 48000 host it is
        // 441.
        const double x = direct ? static_cast<double> (readerSource->getNextReadPosition())
                                : static_cast<double> (sourceOffset + nextPlaybackPosition) * reader.sampleRate / hostSampleRate;

        if (direct)
            readerSource->getNextAudioBlock (info);
        else
            resampler->getNextAudioBlock (info);

        auto& buffer = *info.buffer;

        // A mono source is spread to the other output channels; a buffer still flagged as cleared
        // is silent in all of them already.
        if (reader.numChannels == 1 && ! buffer.hasBeenCleared())
            for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, info.startSample, buffer, 0, info.startSample, info.numSamples);

        result = reader.allReadsComplete;

        // The gain runs first so that the crossfade starts from, and stores, samples as they were
        // really output. Strict reads get neither stage, and drop old state so that a later block
        // does not fade from it.
        if (reader.strict)
        {
            resetConcealment();
        }
        else
        {
            applyAvailabilityGain (info, x);
            crossfadeReplacedPages (info, x);
        }

        nextPlaybackPosition += info.numSamples;
    }

    // Also reached for an empty block, so each positionRegionRead is paired with a release.
    reader.releaseHeldSnapshot();
    return result;
}

static bool pageMissingIn (const PlaybackCacheSnapshot& snapshot, juce::int64 page) noexcept
{
    const auto* entry = snapshot.entryFor (page);
    return entry == nullptr || entry->page == nullptr;
}

// Moves the gain towards a per-sample target: 0 in a missing page, a ramp beside one, 1 elsewhere.
// x is the source position of the first output sample.
void RegionPlaybackState::applyAvailabilityGain (const juce::AudioSourceChannelInfo& info, double x) noexcept
{
    const auto* snapshot = reader.heldHandle.snapshot;
    const int n = info.numSamples;
    const double ratio = reader.sampleRate / hostSampleRate;
    const bool formatOk = snapshot != nullptr && snapshot->hasFormat (reader.sampleRate, static_cast<int> (reader.numChannels));

    if (! gainRampActive || gain == 1.0)
    {
        const double e = x + ratio * (n - 1);

        if (formatOk && snapshot->length > 0 && x >= 0.0 && e < static_cast<double> (snapshot->length))
        {
            // One page more on either side is checked, because a missing neighbour also lowers the
            // gain inside a present page. If all are present, the per-sample loop is skipped.
            const auto first = std::max<juce::int64> (static_cast<juce::int64> (std::floor (x)) / cachePageLength - 1, 0);
            const auto last = std::min<juce::int64> (static_cast<juce::int64> (std::floor (e)) / cachePageLength + 1,
                                                     (snapshot->length - 1) / cachePageLength);
            bool allPresent = true;

            for (auto page = first; page <= last && allPresent; ++page)
                allPresent = ! pageMissingIn (*snapshot, page);

            if (allPresent)
            {
                gainRampActive = true;
                gain = 1.0;
                return;
            }
        }
    }

    // ramp is measured along source positions, while fadeLength counts output samples and limits
    // how fast the gain may move.
    const double ramp = reader.heldHandle.rampLength;
    const double step = 1.0 / fadeLength;
    auto& buffer = *info.buffer;

    for (int i = 0; i < n; ++i)
    {
        const double s = x + ratio * i;
        double target = 1.0;

        // Positions outside the source keep target 1, as no page is missing there.
        if (s >= 0.0 && s < static_cast<double> (reader.lengthInSamples))
        {
            const auto h = static_cast<juce::int64> (std::floor (s)) / cachePageLength;

            if (! formatOk || s >= static_cast<double> (snapshot->length) || pageMissingIn (*snapshot, h))
            {
                target = 0.0;
            }
            else
            {
                const auto pageEnd = std::min (snapshot->length, (h + 1) * cachePageLength);

                // Rises from 0 at the page start: with a ramp of 16, a position 4 samples in gives
                // 0.25.
                if (h > 0 && pageMissingIn (*snapshot, h - 1))
                    target = std::min (target, (s - static_cast<double> (h * cachePageLength)) / ramp);

                // Reaches 0 on the last sample before the gap. With pageEnd 1000 and ramp 16,
                // position 995 gives 0.25 and 999 gives 0.
                if (pageEnd < snapshot->length && pageMissingIn (*snapshot, h + 1))
                    target = std::min (target, (static_cast<double> (pageEnd - 1) - s) / ramp);

                // A fractional position between the page's last sample and its end, such as 999.5,
                // would otherwise give a negative gain.
                target = juce::jlimit (0.0, 1.0, target);
            }
        }

        if (gainRampActive)
        {
            // Pages can come or go between blocks, so the target may jump. With a fadeLength of 16
            // the gain moves by at most 0.0625 per sample.
            gain += juce::jlimit (-step, step, target - gain);
        }
        else
        {
            gain = target;
            gainRampActive = true;
        }

        // Removes rounding residue, since the shortcut above and the multiplication below compare
        // with exactly 1.0.
        if (std::abs (target - gain) < 1e-12)
            gain = target;

        if (gain != 1.0)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.getWritePointer (ch)[info.startSample + i] *= static_cast<float> (gain);
        }
    }
}

// Returns 0 for a page without usable content, which the comparison in crossfadeReplacedPages
// treats as no version.
juce::int64 RegionPlaybackState::contentVersionOf (juce::int64 page) const noexcept
{
    const auto* snapshot = reader.heldHandle.snapshot;

    if (snapshot == nullptr || ! snapshot->hasFormat (reader.sampleRate, static_cast<int> (reader.numChannels)))
        return 0;

    const auto* entry = snapshot->entryFor (page);
    return entry != nullptr && entry->page != nullptr ? entry->contentVersion : 0;
}

// Finds where this block first uses replaced content and fades there from the last value output.
// Needs at least one sample, which readRegionBlock checks.
void RegionPlaybackState::crossfadeReplacedPages (const juce::AudioSourceChannelInfo& info, double x) noexcept
{
    const auto* snapshot = reader.heldHandle.snapshot;
    const int n = info.numSamples;
    const double ratio = reader.sampleRate / hostSampleRate;
    const double span = halfFilterSpan;
    const bool formatOk = snapshot != nullptr && snapshot->hasFormat (reader.sampleRate, static_cast<int> (reader.numChannels));

    // Widened by the filter's half span, because a resampled output also depends on input around
    // its own position.
    const auto first = std::max<juce::int64> (static_cast<juce::int64> (std::floor (x - span)), 0);
    const auto last = std::min<juce::int64> (static_cast<juce::int64> (std::floor ((n - 1) * ratio + x + span)),
                                             reader.lengthInSamples - 1);
    const auto firstPage = first / cachePageLength;
    const int count = last < first ? 0
                                   : static_cast<int> (std::min<juce::int64> (last / cachePageLength - firstPage + 1,
                                                                               static_cast<juce::int64> (currentPageVersions.size())));
    int numChanges = 0;

    for (int k = 0; k < count; ++k)
    {
        const auto page = firstPage + k;
        const auto version = contentVersionOf (page);
        bool changed = false;

        if (page >= previousFirstPage && page < previousFirstPage + previousPageCount)
        {
            const auto previous = previousPageVersions[static_cast<size_t> (page - previousFirstPage)];
            // A page that appeared or vanished has version 0 on one side and is left to the
            // availability gain.
            changed = previous != 0 && version != 0 && previous != version;
        }
        else if (formatOk)
        {
            const auto* entry = snapshot->entryFor (page);
            // The last block did not touch this page, so there is no version to compare; a
            // replacement newer than that block's snapshot counts instead.
            changed = entry != nullptr && entry->page != nullptr && entry->replacementCounter > previousSnapshotCounter;
        }

        currentPageVersions[static_cast<size_t> (k)] = version;

        if (crossfadeInitialised && changed)
        {
            // First output sample whose filter reaches the page. With page start 1100, span 32, x
            // 1000 and ratio 2 it is 34; a page already in reach gives 0 or less and is clamped to
            // 0.
            const auto a = static_cast<juce::int64> (std::ceil ((static_cast<double> (page * cachePageLength) - span - x) / ratio));

            // A boundary crossed inside the block is no seam when the page before it has the same
            // version. Pages are visited in rising order, so the change points are sorted.
            if (! (a >= 1 && page > 0 && contentVersionOf (page - 1) == version))
                changePoints[static_cast<size_t> (numChanges++)] = static_cast<int> (juce::jlimit<juce::int64> (0, n - 1, a));
        }
    }

    // Swapping keeps both vectors at their prepared size and allocates nothing.
    std::swap (previousPageVersions, currentPageVersions);
    previousFirstPage = firstPage;
    previousPageCount = count;
    previousSnapshotCounter = reader.heldHandle.counter;

    auto& buffer = *info.buffer;
    const int bufferChannels = buffer.getNumChannels();
    const bool mono = reader.numChannels == 1;

    if (numChanges > 0 || crossfadePosition >= 0)
    {
        int next = 0;

        for (int l = 0; l < n; ++l)
        {
            if (next < numChanges && changePoints[static_cast<size_t> (next)] <= l)
            {
                // Several points can fall on one sample, for example when clamped to 0; they start
                // a single fade.
                while (next < numChanges && changePoints[static_cast<size_t> (next)] <= l)
                    ++next;

                // The sample before the change, already faded if a fade was running, so a restart
                // continues without a step. At the block start it comes from the previous block.
                for (size_t m = 0; m < heldValues.size(); ++m)
                    heldValues[m] = l > 0 && static_cast<int> (m) < bufferChannels
                                        ? buffer.getSample (static_cast<int> (m), info.startSample + l - 1)
                                        : lastOutput[m];

                crossfadePosition = 0;
            }

            if (crossfadePosition >= 0)
            {
                // Position 0 repeats the held value. With a fadeLength of 16, position 4 mixes a
                // quarter of the new signal with three quarters of the held value.
                const float g = std::min (1.0f, static_cast<float> (crossfadePosition) / static_cast<float> (fadeLength));

                for (int m = 0; m < bufferChannels; ++m)
                {
                    if (! mono && m >= static_cast<int> (heldValues.size()))
                        continue;

                    const float h = heldValues.empty() ? 0.0f : heldValues[mono ? 0 : static_cast<size_t> (m)];
                    auto* sample = buffer.getWritePointer (m) + info.startSample + l;
                    *sample = (*sample - h) * g + h;
                }

                // An unfinished fade keeps its position and goes on in the next block.
                if (++crossfadePosition >= fadeLength)
                    crossfadePosition = -1;
            }
        }
    }

    for (size_t m = 0; m < lastOutput.size(); ++m)
        lastOutput[m] = static_cast<int> (m) < bufferChannels ? buffer.getSample (static_cast<int> (m), info.startSample + n - 1) : 0.0f;

    crossfadeInitialised = true;
}

// Fills one channel of the resampler's input from the held snapshot, so it has to run between
// positionRegionRead and the release. Without a matching snapshot, or in strict mode with part of
// the range unstaged, it writes silence and returns false.
bool RegionPlaybackState::fillRegionFromCache (int channel, float* destination, juce::int64 firstSourceSample, int count)
{
    const auto& handle = reader.heldHandle;
    const int channels = static_cast<int> (reader.numChannels);
    bool ok = false;

    if (reader.holdsSnapshot && handle.snapshot != nullptr && handle.snapshot->hasFormat (reader.sampleRate, channels)
        && (! reader.strict
            || isRangeStaged (handle, reader.sampleRate, channels, reader.lengthInSamples, firstSourceSample, firstSourceSample + count)))
    {
        float* const destinations[] = { destination };
        ok = readCacheSamples (handle, destinations, 1, 0, firstSourceSample, count, channel);
    }
    else
    {
        std::fill_n (destination, std::max (count, 0), 0.0f);
    }

    // One failed channel or range marks the block incomplete, and a later success does not undo
    // that.
    reader.allReadsComplete = reader.allReadsComplete && ok;
    return ok;
}

// Sizes are compared before anything is written, so a refusal leaves this state unchanged and the
// copies need no allocation. currentPageVersions is left out because each block rewrites it before
// use.
bool RegionPlaybackState::takeOverConcealment (const RegionPlaybackState& other) noexcept
{
    if (other.previousPageVersions.size() != previousPageVersions.size() || other.lastOutput.size() != lastOutput.size()
        || other.heldValues.size() != heldValues.size())
        return false;

    gain = other.gain;
    gainRampActive = other.gainRampActive;
    previousFirstPage = other.previousFirstPage;
    previousSnapshotCounter = other.previousSnapshotCounter;
    previousPageCount = other.previousPageCount;
    crossfadePosition = other.crossfadePosition;
    crossfadeInitialised = other.crossfadeInitialised;
    std::copy (other.previousPageVersions.begin(), other.previousPageVersions.end(), previousPageVersions.begin());
    std::copy (other.lastOutput.begin(), other.lastOutput.end(), lastOutput.begin());
    std::copy (other.heldValues.begin(), other.heldValues.end(), heldValues.begin());
    return true;
}
} // namespace corvel::ara
