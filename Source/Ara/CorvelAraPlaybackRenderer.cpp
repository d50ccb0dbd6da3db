/*
 * Renders the playback regions of one ARA renderer: each host block is read from the regions that
 * overlap it, mixed, joined by MIDI output and smoothed around dropouts. Host and pitch model
 * notifications keep a playback state per region and a MIDI renderer per region sequence. From
 * these updateRegionLayout builds a list sorted by start, which processBlock walks under the
 * document's try-lock. The list holds raw pointers to states and MIDI renderers, so replacing a
 * state must be followed by a forced rebuild. Until prepareToPlay has set a sample rate there are
 * neither states nor a layout.
 */
#include "Ara/CorvelAraPlaybackRenderer.h"

#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

using corvel::ara::RegionPlaybackState;
using corvel::ara::sourceOf;

namespace
{
// Rounds ties upwards for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round
// would give -3. Shifting a time by whole samples therefore shifts the result by the same amount.
juce::int64 roundHalfUp (double value) noexcept
{
    return static_cast<juce::int64> (std::floor (value + 0.5));
}

juce::int64 nowMs() noexcept
{
    return static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes());
}

// Gives null for a null source and for one of another class, so callers have to check the result.
CorvelAraAudioSource* ownSource (araglue::ARAAudioSource* source) noexcept
{
    return dynamic_cast<CorvelAraAudioSource*> (source);
}

// Converts a position counted at the host rate into source samples: for a 44100 source in a 48000
// host, position 480 becomes 441. The position already includes the region's offset, and hostRate
// must not be zero.
juce::int64 sourceSampleAt (double sourceRate, double hostRate, juce::int64 position) noexcept
{
    return static_cast<juce::int64> (std::llrint ((sourceRate / hostRate) * static_cast<double> (position)));
}

// Samples of all channels that a part of a region mixed over another holds: stereo parts as long as the block most
// hosts prepare. Made with the renderer, so that no format has the host's thread make a buffer when it prepares.
constexpr size_t partSamples = 2 * 512;
} // namespace

// The lock is kept by address and must outlive the renderer.
CorvelAraPlaybackRenderer::CorvelAraPlaybackRenderer (araglue::ARADocumentController* dc, CorvelDocumentController& controller,
                                                      SynthFactory& factory, const araglue::ProcessingLockInterface& lock)
    : araglue::ARAPlaybackRenderer (dc), lockInterface (&lock), partStorage (partSamples), documentController (controller),
      pitchModel (controller.pitchModel), synthFactory (factory)
{
    pitchModel.addListener (this);
}

CorvelAraPlaybackRenderer::~CorvelAraPlaybackRenderer()
{
    // trackNames lists exactly the sequences this object listens to; one left registered would
    // call into a destroyed renderer.
    for (auto& [sequence, name] : trackNames)
        sequence->removeListener (this);

    pitchModel.removeListener (this);
    // The layout goes first because its entries point into the two maps cleared after it.
    regionLayout.clear();
    regionStates.clear();
    midiRenderers.clear();
}

//==============================================================================
// Sample arithmetic
std::pair<juce::int64, juce::int64> CorvelAraPlaybackRenderer::regionSampleRange (const ARAPlaybackRegion& region, double rate) noexcept
{
    // The range is half-open, in playback samples, and ends at whichever comes first, the playback
    // end or the end of the modification's audio. At 48000, start 1 s with 2 s of playback but 1.5
    // s of modification gives 48000 to 120000.
    const double start = region.getStartInPlaybackTime();
    const auto s = roundHalfUp (start * rate);
    // The end is rounded as an absolute time, not as start plus a rounded length, so a region
    // starting at that same time gets the same sample. A negative duration yields an empty range.
    const auto playbackEnd = std::max (s, roundHalfUp (std::max (start + region.getDurationInPlaybackTime(), start) * rate));
    const auto modificationEnd = std::max (s, roundHalfUp ((start + region.getDurationInAudioModificationTime()) * rate));
    return { s, std::max (s, std::min (playbackEnd, modificationEnd)) };
}

juce::int64 CorvelAraPlaybackRenderer::sourceOffsetSamples (double a, double b, double rate) noexcept
{
    // With a as the time in the modification and b as the time in playback, the result is what
    // must be added to a playback sample to reach the audio, still counted at the playback rate.
    double d = (a - b) * rate;
    const double f = std::floor (d);

    // Floating-point error can push a true half just below .5 and make pieces of one clip differ
    // by a sample. The tolerance grows with the times: for a and b of 10 s at 48000 it is about
    // 9e-10 samples, so 12.4999999999 is taken as 12.5 and becomes 13.
    if (std::abs (d - (f + 0.5)) <= (std::abs (a) + std::abs (b) + 1.0) * rate * std::ldexp (1.0, -50))
        d = f + 0.5;

    return roundHalfUp (d);
}

//==============================================================================
// Layout and states (message thread)
juce::String CorvelAraPlaybackRenderer::layerKeyOf (const ARAPlaybackRegion* region) const
{
    // The key reads track, "|", clip identity; regionHasLayerKey splits it again and
    // moveLayerTrack puts the same form together by hand.
    return corvel::text::stringFromUntrustedUtf8 (documentController.getRegionLayerKey (region));
}

void CorvelAraPlaybackRenderer::buildResidentPlayback (ARAPlaybackRegion* region)
{
    auto* source = ownSource (sourceOf (region));

    // A region that gets no state here is left out of the layout and stays silent, without an
    // error.
    if (sampleRate <= 0.0 || source == nullptr || source->getSampleRate() <= 0.0)
        return;

    auto state = std::make_unique<RegionPlaybackState> (source->playback.getCache(), source->getSampleRate(),
                                                        source->getChannelCount(), source->getSampleCount(), sampleRate);
    state->prepareRegionState (maximumBlockSize, sampleRate);
    // This destroys any earlier state of the region. Layout entries, including the predecessor
    // pointers of other regions, may still refer to it until updateRegionLayout (true) has run.
    regionStates[region] = std::move (state);
}

void CorvelAraPlaybackRenderer::updateRegionLayout (bool force)
{
    // Without force the layout is kept if it still matches the regions. The comparison does not
    // look at the state pointers, so whoever replaced a state has to force the rebuild.
    if (! force && sampleRate > 0.0 && regionLayout.size() == regionStates.size())
    {
        bool same = true;

        for (const auto& entry : regionLayout)
        {
            const auto range = regionSampleRange (*entry.region, sampleRate);

            if (entry.source != sourceOf (entry.region) || entry.sequence != entry.region->getRegionSequence()
                || range.first != entry.start || range.second != entry.end
                || entry.offset != sourceOffsetSamples (entry.region->getStartInAudioModificationTime(),
                                                        entry.region->getStartInPlaybackTime(), sampleRate))
            {
                same = false;
                break;
            }
        }

        if (same)
            return;
    }

    regionLayout.clear();

    if (sampleRate <= 0.0)
        return;

    for (auto* region : getPlaybackRegions())
    {
        const auto found = regionStates.find (region);

        // Regions without a state are skipped. willRemovePlaybackRegion depends on this, as the
        // leaving region is still listed at that time.
        if (found == regionStates.end())
            continue;

        RegionLayoutEntry entry;
        entry.region = region;
        entry.source = sourceOf (region);
        std::tie (entry.start, entry.end) = regionSampleRange (*region, sampleRate);
        entry.offset = sourceOffsetSamples (region->getStartInAudioModificationTime(), region->getStartInPlaybackTime(), sampleRate);
        entry.state = found->second.get();
        entry.sequence = region->getRegionSequence();
        // The renderer is a heap object owned by the map, so its address stays valid while other
        // sequences are added.
        entry.midiRenderer = entry.sequence != nullptr ? &ensureMidiRenderer (entry.sequence) : nullptr;
        regionLayout.push_back (entry);
    }

    // processBlock needs this order: a predecessor starts before the region that continues it, so
    // it has been read by the time its successor is reached.
    std::stable_sort (regionLayout.begin(), regionLayout.end(), [] (const auto& a, const auto& b) { return a.start < b.start; });

    // A region that starts where another ends, on the same source and offset, continues it.
    using Key = std::tuple<araglue::ARAAudioSource*, juce::int64, juce::int64>;
    std::map<Key, RegionPlaybackState*> endings;

    for (const auto& entry : regionLayout)
    {
        if (entry.start >= entry.end)
            continue;

        const Key key { entry.source, entry.offset, entry.end };
        const auto [it, inserted] = endings.emplace (key, entry.state);

        // Two regions ending at the same point of the same source leave no single predecessor. The
        // key stays with a null state, so the region that follows gets none.
        if (! inserted)
            it->second = nullptr;
    }

    // If A covers 0 to 48000 and B 48000 to 96000 on the same source and offset, B looks up 48000
    // and finds A's state. With a different offset the audio would jump, and the key does not
    // match.
    for (auto& entry : regionLayout)
        if (entry.start < entry.end)
            if (const auto found = endings.find (Key { entry.source, entry.offset, entry.start }); found != endings.end())
                entry.predecessor = found->second;
}

void CorvelAraPlaybackRenderer::refreshAfterEdit()
{
    // Sequences are settled first, since the layout built at the end takes its MIDI renderers from
    // that map.
    syncMidiRenderers();
    bool built = false;

    if (sampleRate > 0.0)
    {
        for (auto* region : getPlaybackRegions())
        {
            auto* source = sourceOf (region);
            const auto found = regionStates.find (region);

            // A state is built for a fixed rate, channel count and length of its source, so a
            // change in one of them means a new state, as does a region that has none yet.
            if (source != nullptr
                && (found == regionStates.end()
                    || ! found->second->matchesSource (source->getSampleRate(), source->getChannelCount(), source->getSampleCount())))
            {
                buildResidentPlayback (region);
                built = true;
            }
        }
    }

    updateRegionLayout (built);
}

//==============================================================================
// MIDI renderers
void CorvelAraPlaybackRenderer::trackSequence (ARARegionSequence* sequence)
{
    // An entry in trackNames also marks the listener as added, which keeps it from being
    // registered twice. The stored name is the last one handled; handleSequenceRename compares
    // against it.
    if (sequence == nullptr || trackNames.count (sequence) != 0)
        return;

    trackNames[sequence] = corvel::ara::getUniqueTrackName (sequence);
    sequence->addListener (this);
}

void CorvelAraPlaybackRenderer::forgetSequence (ARARegionSequence* sequence)
{
    // A sequence may have a MIDI renderer without being tracked, because willAddPlaybackRegion
    // creates one before didAddPlaybackRegion tracks it. The listener is removed only if it was
    // added.
    if (trackNames.erase (sequence) != 0)
        sequence->removeListener (this);

    midiRenderers.erase (sequence);
}

CorvelMidiRenderer& CorvelAraPlaybackRenderer::ensureMidiRenderer (ARARegionSequence* sequence)
{
    auto& renderer = midiRenderers[sequence];

    if (renderer == nullptr)
    {
        // The predicate asks for the sequence's name on each call, so it follows renames. It holds
        // the raw sequence pointer, so the renderer has to be dropped before the sequence is
        // destroyed, as willDestroyRegionSequence does.
        renderer = std::make_unique<CorvelMidiRenderer> (pitchModel, &synthFactory, [sequence] (const juce::String& trackKey)
                                                         { return trackKey == corvel::ara::getUniqueTrackName (sequence); });

        // Before playback is prepared there is no rate to pass on; prepareToPlay then prepares the
        // renderers that exist by that time.
        if (sampleRate > 0.0)
            renderer->getPlayer().prepareToPlay (maximumBlockSize, sampleRate);
    }

    return *renderer;
}

CorvelMidiRenderer* CorvelAraPlaybackRenderer::getMidiRenderer (ARARegionSequence* sequence) const
{
    // Unlike ensureMidiRenderer this never creates one. A null sequence finds nothing, which
    // willRemovePlaybackRegion relies on.
    const auto found = midiRenderers.find (sequence);
    return found != midiRenderers.end() ? found->second.get() : nullptr;
}

void CorvelAraPlaybackRenderer::syncMidiRenderers()
{
    std::set<ARARegionSequence*> used;

    for (auto* region : getPlaybackRegions())
    {
        auto* sequence = region->getRegionSequence();

        if (sequence == nullptr)
            continue;

        used.insert (sequence);
        trackSequence (sequence);
        ensureMidiRenderer (sequence).addLayerTrack (layerKeyOf (region));
    }

    // The unused sequences are collected first because forgetSequence erases from trackNames,
    // which would invalidate the iterator of the loop over it.
    std::vector<ARARegionSequence*> unused;

    for (auto& [sequence, name] : trackNames)
        if (used.count (sequence) == 0)
            unused.push_back (sequence);

    for (auto* sequence : unused)
        forgetSequence (sequence);
}

CorvelMidiRenderer* CorvelAraPlaybackRenderer::findMidiRendererForTrack (const juce::String& trackKey)
{
    // Compares current names, not the stored ones, so a renamed sequence is found under its new
    // name even before handleSequenceRename has updated trackNames.
    for (auto& [sequence, renderer] : midiRenderers)
        if (corvel::ara::getUniqueTrackName (sequence) == trackKey)
            return renderer.get();

    return nullptr;
}

bool CorvelAraPlaybackRenderer::regionHasLayerKey (const juce::String& track, const juce::String& layer) const
{
    for (auto* region : getPlaybackRegions())
    {
        juce::String regionTrack, regionLayer;
        PitchModel::SplitTrackKey (layerKeyOf (region), regionTrack, regionLayer);

        if (regionTrack == track && regionLayer == layer)
            return true;
    }

    return false;
}

void CorvelAraPlaybackRenderer::handleSequenceRename (ARARegionSequence* sequence)
{
    auto& stored = trackNames[sequence];
    const auto newName = corvel::ara::getUniqueTrackName (sequence);

    if (stored == newName)
        return;

    auto& renderer = ensureMidiRenderer (sequence);

    for (auto* region : getPlaybackRegions())
    {
        if (region->getRegionSequence() != sequence)
            continue;

        // The old key needs the clip identity from before the rename, which the controller may
        // have replaced by now. With stored name A, remembered identity c1, new name B and
        // registered identity c2, the track moves from A|c1 to B|c2. Without a remembered identity
        // the registered one serves for both keys.
        const auto registered = documentController.getRegisteredClipIdentity (region);
        const auto remembered = preRenameClipIdentities.find (region);
        const auto oldKey = stored + "|" + (remembered != preRenameClipIdentities.end() ? remembered->second : registered);
        const auto newKey = newName + "|" + registered;

        // A remembered identity counts for one rename only; left behind, it would give a wrong old
        // key at the next.
        if (remembered != preRenameClipIdentities.end())
            preRenameClipIdentities.erase (remembered);

        renderer.renameLayerTrack (oldKey, newKey);
        renderer.rebuildLayerTrackIfAccepted (newName, registered);
    }

    // Updated only after the loop, because the old key of each region is built from the stored
    // name.
    stored = newName;

    if (auto* found = findMidiRendererForTrack (newName))
        found->refreshTrackSettings (newName);
}

//==============================================================================
// Notifications
void CorvelAraPlaybackRenderer::willAddPlaybackRegion (ARAPlaybackRegion* region)
{
    // The layer track is set up before the region joins; listening to the sequence, the state and
    // the layout follow in didAddPlaybackRegion.
    if (auto* sequence = region->getRegionSequence())
        ensureMidiRenderer (sequence).addLayerTrack (layerKeyOf (region));
}

void CorvelAraPlaybackRenderer::didAddPlaybackRegion (ARAPlaybackRegion* region)
{
    if (auto* sequence = region->getRegionSequence())
    {
        trackSequence (sequence);
        const auto name = corvel::ara::getUniqueTrackName (sequence);

        if (auto* renderer = findMidiRendererForTrack (name))
            renderer->refreshTrackSettings (name);
    }

    if (sampleRate > 0.0)
    {
        // A state may already exist for the region and is then kept; the layout is rebuilt either
        // way.
        if (regionStates.count (region) == 0)
            buildResidentPlayback (region);

        updateRegionLayout (true);
    }
}

void CorvelAraPlaybackRenderer::willRemovePlaybackRegion (ARAPlaybackRegion* region)
{
    auto* sequence = region->getRegionSequence();

    // The key has to be asked for now, while the region still belongs to its sequence.
    if (auto* renderer = getMidiRenderer (sequence))
        renderer->removeLayerTrack (layerKeyOf (region));

    preRenameClipIdentities.erase (region);

    bool sequenceStillUsed = false;

    // The region is still in the list during this notification, so it must be left out of the
    // search by hand.
    for (auto* other : getPlaybackRegions())
        if (other != region && other->getRegionSequence() == sequence)
            sequenceStillUsed = true;

    if (! sequenceStillUsed && sequence != nullptr)
        forgetSequence (sequence);

    // The layout is emptied before the state is erased, since entries and predecessor pointers may
    // refer to it. The rebuild then skips the region for want of a state.
    regionLayout.clear();
    regionStates.erase (region);
    updateRegionLayout (true);
}

void CorvelAraPlaybackRenderer::willUpdateRegionSequenceProperties (ARARegionSequence* sequence,
                                                                    const araglue::RegionSequenceProperties* properties)
{
    // Compares the name the sequence would get with the one it has now, so property updates that
    // leave the unique name unchanged are ignored.
    if (properties == nullptr || corvel::ara::makeUniqueTrackName (sequence, properties->name) == corvel::ara::getUniqueTrackName (sequence))
        return;

    // Keeps the identities as they are before the rename; handleSequenceRename later builds the
    // old layer keys from them.
    for (auto* region : getPlaybackRegions())
        if (region->getRegionSequence() == sequence)
            preRenameClipIdentities[region] = documentController.getRegisteredClipIdentity (region);
}

void CorvelAraPlaybackRenderer::willDestroyRegionSequence (ARARegionSequence* sequence)
{
    // Entries hold the sequence and its MIDI renderer. Nothing is rebuilt here: while there are
    // states, the empty layout differs from them in size, so the next updateRegionLayout call
    // builds it anew.
    regionLayout.clear();
    forgetSequence (sequence);
}

void CorvelAraPlaybackRenderer::groupAdded (const juce::String& track, const juce::String&, juce::Colour, bool, bool, bool,
                                            const juce::String&, const juce::String&, bool, bool, float, float, float, float)
{
    const auto guard = documentController.lockDocumentForModelChange(); // also when the model changes outside an edit cycle
    for (auto* region : getPlaybackRegions())
    {
        // Only a track that one of this renderer's regions lies on matters. The first hit is
        // enough, as all regions of a sequence share one MIDI renderer.
        if (auto* sequence = region->getRegionSequence(); sequence != nullptr && corvel::ara::getUniqueTrackName (sequence) == track)
        {
            if (auto* renderer = findMidiRendererForTrack (track))
                renderer->refreshTrackSettings (track);

            return;
        }
    }
}

void CorvelAraPlaybackRenderer::groupsChanged()
{
    const auto guard = documentController.lockDocumentForModelChange(); // also when the model changes outside an edit cycle
    // Runs before the renames so that trackNames holds only sequences in use here.
    syncMidiRenderers();

    std::vector<ARARegionSequence*> sequences;

    for (auto& [sequence, name] : trackNames)
        sequences.push_back (sequence);

    for (auto* sequence : sequences)
        handleSequenceRename (sequence);

    for (auto* region : getPlaybackRegions())
        if (auto* sequence = region->getRegionSequence())
            ensureMidiRenderer (sequence).addLayerTrack (layerKeyOf (region));
}

void CorvelAraPlaybackRenderer::moveLayerTrack (const juce::String& track, const std::string& oldClip, const std::string& newClip,
                                                bool keepWhileOldKeyUsed)
{
    const auto guard = documentController.lockDocumentForModelChange(); // also when the model changes outside an edit cycle
    const auto oldName = corvel::text::stringFromUntrustedUtf8 (oldClip);
    const auto newName = corvel::text::stringFromUntrustedUtf8 (newClip);
    auto* renderer = findMidiRendererForTrack (track);

    // Expects the region to carry the new key already; a change that concerns no region of this
    // renderer is ignored.
    if (renderer == nullptr || ! regionHasLayerKey (track, newName))
        return;

    // If two regions share T|old and one moves to T|new, renaming the track would take it away
    // from the other, so a second track is added instead. When the layer itself was renamed, the
    // old key is given up in any case.
    if (keepWhileOldKeyUsed && regionHasLayerKey (track, oldName))
        renderer->addLayerTrack (track + "|" + newName);
    else
        renderer->renameLayerTrack (track + "|" + oldName, track + "|" + newName);

    renderer->rebuildLayerTrackIfAccepted (track, newName);
}

void CorvelAraPlaybackRenderer::layerKeyChanged (const juce::String& track, const std::string& oldClip, const std::string& newClip)
{
    moveLayerTrack (track, oldClip, newClip, true);
}

void CorvelAraPlaybackRenderer::layerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip)
{
    moveLayerTrack (track, oldClip, newClip, false);
}

void CorvelAraPlaybackRenderer::layerSourceRangeChanged (const juce::String& track, const juce::String& clip, double, double, double)
{
    const auto guard = documentController.lockDocumentForModelChange(); // also when the model changes outside an edit cycle
    // The times passed in are not used; the notification only triggers a rebuild of that one
    // layer.
    if (auto* renderer = findMidiRendererForTrack (track))
        renderer->rebuildLayerTrackIfAccepted (track, clip);
}

//==============================================================================
// Preparation
void CorvelAraPlaybackRenderer::prepareToPlay (double rate, int blockSize, int numChannels,
                                               juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime)
{
    offlineFailureReported = false;
    sampleRate = rate;
    maximumBlockSize = blockSize;
    channelCount = numChannels;
    preparePartBuffer();
    // Both arrays get their size here, so that the fades and storeLastOutput need no allocation on
    // the audio thread.
    lastOutput.assign (static_cast<size_t> (std::max (numChannels, 0)), 0.0f);
    heldValues.assign (lastOutput.size(), 0.0f);
    fadeLength = corvel::ara::rampLengthForRate (rate);
    // The fade states are 0 for none, 1 for fading out or silent during a dropout, and 2 for
    // crossfading back to rendered audio.
    fadeState = 0;
    fadePosition = 0;
    continuous = false;
    blockCounter = 0;
    regionLayout.clear();
    regionStates.clear();

    for (auto* region : getPlaybackRegions())
        buildResidentPlayback (region);

    updateRegionLayout (true);

    // Comes after the layout, which may have created renderers, and also reaches those that were
    // made before a rate was known.
    for (auto& [sequence, renderer] : midiRenderers)
        renderer->getPlayer().prepareToPlay (blockSize, rate);
}

void CorvelAraPlaybackRenderer::preparePartBuffer()
{
    // At least one channel is assumed, which keeps the division below valid.
    const auto channels = static_cast<size_t> (std::max (channelCount, 1));
    if (partStorage.size() < channels)
        partStorage.resize (channels); // more channels than a part holds samples: one sample each
    partChannels.resize (channels);
    // The storage is shared out evenly: 1024 samples give 512 per part for two channels and 170
    // for six. The channel pointers are taken after the resize, which may move the data.
    partLength = static_cast<int> (partStorage.size() / channels);
    for (size_t ch = 0; ch < channels; ++ch)
        partChannels[ch] = partStorage.data() + ch * static_cast<size_t> (partLength);
    // A view of the storage, made here: a view of 32 channels or more allocates its list of them.
    partBuffer = juce::AudioBuffer<float> (partChannels.data(), static_cast<int> (channels), partLength);
}

bool CorvelAraPlaybackRenderer::mixRegionInParts (const RegionLayoutEntry& entry, juce::AudioBuffer<float>& buffer,
                                                  juce::int64 playbackStart, int offsetInBlock, int count) noexcept
{
    // Reading a region overwrites its target, so a region on top of another goes through the part
    // buffer and is added from there. With parts of 512, a count of 1000 is done as 512 and 488.
    auto& state = *entry.state;
    bool ok = true;

    for (int done = 0; done < count;)
    {
        // Each part is read as a block of its own (the first was positioned by the caller).
        if (done > 0)
            state.positionRegionRead (sourceSampleAt (entry.source->getSampleRate(), sampleRate, playbackStart + done + entry.offset),
                                      playbackStart + done, entry.offset);

        const int length = std::min (partLength, count - done);
        const juce::AudioSourceChannelInfo part (&partBuffer, 0, length);
        // The read stands before "&& ok" so that a failed part does not keep the following ones
        // from being read.
        ok = state.readRegionBlock (part) && ok;

        if (entry.midiRenderer != nullptr)
            entry.midiRenderer->renderAudioMix (part, true);

        if (! partBuffer.hasBeenCleared())
        {
            // Asked once per part, before the first channel is written, because writing resets the
            // buffer's cleared flag.
            const bool outputClear = buffer.hasBeenCleared();

            for (int ch = 0; ch < channelCount; ++ch)
            {
                if (outputClear)
                    buffer.copyFrom (ch, offsetInBlock + done, partBuffer, ch, 0, length);
                else
                    buffer.addFrom (ch, offsetInBlock + done, partBuffer, ch, 0, length);
            }
        }

        done += length;
    }

    return ok;
}

void CorvelAraPlaybackRenderer::releaseResources()
{
    regionLayout.clear();
    regionStates.clear();
    continuous = false;
    // A rate of zero keeps states and layout from being built and makes processBlock return
    // silence until the next prepareToPlay.
    sampleRate = 0.0;

    for (auto& [sequence, renderer] : midiRenderers)
        renderer->getPlayer().releaseResources();
}

//==============================================================================
// Rendering (audio thread)
void CorvelAraPlaybackRenderer::storeLastOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Remembers the last sample of each channel as the starting level for a fade in a later block.
    // Channels the buffer lacks, and empty buffers, count as 0.
    const int n = buffer.getNumSamples();

    for (size_t ch = 0; ch < lastOutput.size(); ++ch)
        lastOutput[ch] = n > 0 && static_cast<int> (ch) < buffer.getNumChannels() ? buffer.getSample (static_cast<int> (ch), n - 1) : 0.0f;
}

void CorvelAraPlaybackRenderer::fadeOutOnDropout (juce::AudioBuffer<float>& buffer, bool isPlaying) noexcept
{
    // Runs without the document lock, so it may use nothing but the fade members and the buffer.
    if (! isPlaying)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();

        fadeState = 0;
        fadePosition = 0;
    }
    else
    {
        // The level is captured only when the dropout begins; further blocks without the lock go
        // on with the same fade instead of starting it again.
        if (fadeState != 1)
        {
            std::copy (lastOutput.begin(), lastOutput.end(), heldValues.begin());
            fadeState = 1;
            fadePosition = 0;
        }

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The held level has already been played, so the first sample is one step lower: a
            // length of 4 gives gains 0.75, 0.5, 0.25 and 0. The position then stays at the
            // length, which keeps the output at zero.
            const int k = std::min (fadePosition + 1, fadeLength);
            const float g = 1.0f - static_cast<float> (k) / static_cast<float> (fadeLength);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, static_cast<size_t> (ch) < heldValues.size() ? g * heldValues[static_cast<size_t> (ch)] : 0.0f);

            fadePosition = std::min (fadePosition + 1, fadeLength);
        }
    }

    storeLastOutput (buffer);
}

void CorvelAraPlaybackRenderer::crossfadeAfterDropout (juce::AudioBuffer<float>& buffer, bool realtime, bool rendered) noexcept
{
    if (realtime && rendered)
    {
        // The way back starts from the last sample put out, so a fade-out that was cut short does
        // not jump.
        if (fadeState == 1)
        {
            std::copy (lastOutput.begin(), lastOutput.end(), heldValues.begin());
            fadeState = 2;
            fadePosition = 0;
        }

        for (int i = 0; i < buffer.getNumSamples() && fadeState == 2; ++i)
        {
            const float g = std::min (1.0f, static_cast<float> (fadePosition) / static_cast<float> (fadeLength));

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const float held = static_cast<size_t> (ch) < heldValues.size() ? heldValues[static_cast<size_t> (ch)] : 0.0f;
                // Moves from the held level to the rendered one: held 0.4 and rendered 0.8 at gain
                // 0.5 give 0.6. The first gain is 0, and the position carries over if the block
                // ends before the fade does.
                buffer.setSample (ch, i, (buffer.getSample (ch, i) - held) * g + held);
            }

            if (++fadePosition >= fadeLength)
                fadeState = 0;
        }
    }
    else
    {
        // Offline blocks and blocks without rendered audio drop a running fade, so it does not
        // resume later.
        fadeState = 0;
        fadePosition = 0;
    }

    storeLastOutput (buffer);
}

bool CorvelAraPlaybackRenderer::reportOfflineRenderFailure (juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.clear();
    fadeState = 0;
    std::fill (lastOutput.begin(), lastOutput.end(), 0.0f);

    // Logged once per run of failures; prepareToPlay and a completed offline block allow the next
    // message.
    if (! offlineFailureReported)
    {
        juce::Logger::writeToLog ("ARA offline rendering failed: source samples could not be prepared. Retained audio was not exported.");
        offlineFailureReported = true;
    }

    return false;
}

bool CorvelAraPlaybackRenderer::waitUntilStaged (const RegionLayoutEntry& entry, juce::int64 playbackStart, int count,
                                                 juce::int64 sourceSample, juce::int64 deadlineMs) noexcept
{
    auto* source = ownSource (entry.source);

    if (source == nullptr)
        return false;

    auto& state = *entry.state;
    std::pair<juce::int64, juce::int64> range;

    if (state.isDirect())
    {
        // A direct state takes one source sample per output sample, so the range is simply count
        // samples long.
        range = { sourceSample, std::max (sourceSample, sourceSample + count) };
    }
    else
    {
        // This runs before positionRegionRead, so it has to foresee it: a state that already
        // stands at this block is asked for its range from where it is, otherwise the range is
        // computed for a jump to the given position.
        const bool positioned = state.isPositionValid() && state.getNextPlaybackPosition() == playbackStart
                             && state.getSourceOffset() == entry.offset;
        range = state.getInputRange (count, positioned ? std::nullopt : std::optional<juce::int64> (playbackStart + entry.offset));
    }

    auto& cache = source->playback.getCache();

    // Each check takes a new snapshot, so that samples added while waiting are seen, and releases
    // it before the thread sleeps.
    auto staged = [&]
    {
        auto handle = corvel::ara::acquireCacheSnapshot (cache);
        const bool ok = corvel::ara::isRangeStaged (handle, source->getSampleRate(), source->getChannelCount(),
                                                    source->getSampleCount(), range.first, range.second);
        corvel::ara::releaseCacheSnapshot (handle);
        return ok;
    };

    while (! staged())
    {
        // Preparation may have finished between the check above and this one, so the range is
        // tested once more before giving up.
        if (! source->playback.isPreparationInFlight())
            return staged();

        if (nowMs() >= deadlineMs)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

bool CorvelAraPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtimeFlag,
                                              const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    const bool realtime = realtimeFlag == juce::AudioProcessor::Realtime::yes;
    const bool playing = positionInfo.getIsPlaying();
    const int n = buffer.getNumSamples();

    // An empty block while playing leaves fades and continuity as they are; when stopped it resets
    // them.
    if (n == 0)
    {
        if (! playing)
        {
            fadeState = 0;
            continuous = false;
            std::fill (lastOutput.begin(), lastOutput.end(), 0.0f);
        }

        return true;
    }

    // One limit for the whole block: waiting for the lock and for the samples of each region use
    // up the same time.
    const auto deadline = nowMs() + offlineWaitLimitMs;
    std::optional<araglue::ScopedTryReadLock> lock;
    lock.emplace (lockInterface->tryLockDocumentForRendering());

    if (! lock->isLocked())
    {
        // The audio thread must not wait, so a busy document becomes a faded dropout. It still
        // returns true, and the next block does not count as contiguous.
        if (realtime)
        {
            continuous = false;
            fadeOutOnDropout (buffer, playing);
            return true;
        }

        while (! lock->isLocked())
        {
            if (nowMs() >= deadline)
                return reportOfflineRenderFailure (buffer);

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            // Gives up the failed attempt before the next; the argument of emplace is evaluated
            // before emplace would destroy the old lock.
            lock.reset();
            lock.emplace (lockInterface->tryLockDocumentForRendering());
        }
    }

    ++blockCounter;
    const auto time = positionInfo.getTimeInSamples().orFallback (0);
    const bool contiguous = continuous && time == expectedPosition;
    // Set again only at the end of a fully rendered block, so each early return below breaks
    // continuity.
    continuous = false;

    if (! playing)
    {
        buffer.clear();
        crossfadeAfterDropout (buffer, realtime, false);
        return true;
    }

    // States were prepared for maximumBlockSize and the mixing loops write channelCount channels,
    // so a block that does not fit is answered with silence and false.
    if (sampleRate <= 0.0 || maximumBlockSize < 1 || maximumBlockSize < n || buffer.getNumChannels() < channelCount
        || partBuffer.getNumChannels() < channelCount)
    {
        buffer.clear();
        crossfadeAfterDropout (buffer, realtime, false);
        return false;
    }

    const juce::int64 s = time;
    const juce::int64 e = std::max (s, s + n);
    bool allOk = true;
    bool wrote = false;

    for (auto& entry : regionLayout)
    {
        // The overlap of block and region: for a block from 1000 to 1512 and a region from 1200 to
        // 1400, a is 1200 and z 1400, giving 200 samples at offset 200. Without overlap z equals
        // a.
        const auto a = std::max (s, entry.start);
        const auto z = std::max (a, std::min (entry.end, e));

        if (a == z)
            continue;

        const int count = static_cast<int> (z - a);
        const int offsetInBlock = static_cast<int> (a - s);

        if (entry.state == nullptr || entry.source == nullptr)
        {
            allOk = false;
            continue;
        }

        auto& state = *entry.state;
        const auto q = sourceSampleAt (entry.source->getSampleRate(), sampleRate, a + entry.offset);
        state.getReader().strict = ! realtime;

        // Has to precede positionRegionRead, since the needed range depends on where the state
        // stands now.
        if (! realtime && ! waitUntilStaged (entry, a, count, q, deadline))
            return reportOfflineRenderFailure (buffer);

        state.positionRegionRead (q, a, entry.offset);

        if (realtime && entry.predecessor != nullptr && a == entry.start)
        {
            auto& previous = *entry.predecessor;
            // The predecessor must have played right up to this point: earlier in this block if
            // the seam lies inside it, or in the block before if the seam falls on the block edge
            // and the host did not jump.
            const bool recent = previous.lastBlockCounter == blockCounter || (contiguous && previous.lastBlockCounter == blockCounter - 1);

            if (recent && previous.isPositionValid() && previous.getNextPlaybackPosition() == state.getNextPlaybackPosition()
                && previous.getSourceOffset() == state.getSourceOffset())
                state.takeOverConcealment (previous);
        }

        // The first region writes the output; the next ones are mixed over it in parts.
        bool ok = true;

        if (wrote)
        {
            ok = mixRegionInParts (entry, buffer, a, offsetInBlock, count);
        }
        else
        {
            const juce::AudioSourceChannelInfo target (&buffer, offsetInBlock, count);
            ok = state.readRegionBlock (target);

            if (entry.midiRenderer != nullptr)
                entry.midiRenderer->renderAudioMix (target, true);
        }

        state.lastBlockCounter = blockCounter;

        if (! realtime && ! ok)
            return reportOfflineRenderFailure (buffer);

        allOk = allOk && ok;

        // The first region filled only its own stretch, so the rest of the block still holds what
        // the host passed in. With 512 samples, offset 200 and count 200, samples 0 to 199 and 400
        // to 511 are cleared.
        if (! wrote)
        {
            if (offsetInBlock > 0 && ! buffer.hasBeenCleared())
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.clear (ch, 0, offsetInBlock);

            if (offsetInBlock + count < n)
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.clear (ch, offsetInBlock + count, n - offsetInBlock - count);

            wrote = true;
        }
    }

    if (! wrote)
        buffer.clear();

    // Runs for all MIDI renderers, even if no region overlaps the block, and only after each
    // sample has been written or cleared. The position is passed in seconds.
    for (auto& [sequence, renderer] : midiRenderers)
        renderer->renderMidi (buffer, static_cast<double> (s) / sampleRate);

    crossfadeAfterDropout (buffer, realtime, true);
    expectedPosition = e;
    continuous = true;

    if (! realtime)
        offlineFailureReported = false;

    return allOk;
}
