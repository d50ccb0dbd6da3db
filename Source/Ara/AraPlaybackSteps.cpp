/*
 * Forwards each playback step to the `playback` member of the plug-in's own audio source, through
 * one helper that checks the source's type; no state is kept here, so the order of calls is up to
 * the caller.
 */
#include "Ara/AraPlaybackSteps.h"

#include "Ara/CorvelAraModelObjects.h"

namespace
{
/** Runs fn on the source's preparation; nothing for a source that is not the plug-in's own. */
template <typename Fn>
void withPreparation (araglue::ARAAudioSource* source, Fn&& fn)
{
    // The cast also gives null for a null source, so that call is skipped silently too, and the
    // caller gets no sign of it.
    if (auto* own = dynamic_cast<CorvelAraAudioSource*> (source))
        fn (own->playback);
}
} // namespace

void AraPlaybackSteps::openHostAudioReaders (ARAAudioSource* s) { withPreparation (s, [] (auto& p) { p.openHostAudioReaders(); }); }
void AraPlaybackSteps::releaseHostAudioReaders (ARAAudioSource* s) { withPreparation (s, [] (auto& p) { p.releaseHostAudioReaders(); }); }
void AraPlaybackSteps::stagePlaybackCache (ARAAudioSource* s) { withPreparation (s, [] (auto& p) { p.stagePlaybackCache(); }); }
void AraPlaybackSteps::startPlaybackPreparation (ARAAudioSource* s) { withPreparation (s, [] (auto& p) { p.startPlaybackPreparation(); }); }
void AraPlaybackSteps::invalidatePlaybackCache (ARAAudioSource* s) { withPreparation (s, [] (auto& p) { p.invalidatePlaybackCache(); }); }

void AraPlaybackSteps::cancelPreparationAndClearCache (ARAAudioSource* s)
{
    // One lambda holds both calls, so a single type check decides that both run or neither does.
    withPreparation (s, [] (auto& p)
                     {
                         // Cancelled before the clear, so that the cache is not emptied while its
                         // preparation is still wanted.
                         p.cancelPreparation();
                         p.clearPlaybackCache();
                     });
}
