#include "Ara/AraPlaybackSteps.h"

#include "Ara/CorvelAraPlaybackRenderer.h"

namespace
{
corvel::ara::SourcePlaybackPreparation* preparationOf (araglue::ARAAudioSource* source)
{
    auto* own = dynamic_cast<CorvelAraAudioSource*> (source);
    return own != nullptr ? &own->playback : nullptr;
}
} // namespace

void AraPlaybackSteps::openHostAudioReaders (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
        p->openHostAudioReaders();
}

void AraPlaybackSteps::releaseHostAudioReaders (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
        p->releaseHostAudioReaders();
}

void AraPlaybackSteps::stagePlaybackCache (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
        p->stagePlaybackCache();
}

void AraPlaybackSteps::startPlaybackPreparation (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
        p->startPlaybackPreparation();
}

void AraPlaybackSteps::invalidatePlaybackCache (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
        p->invalidatePlaybackCache();
}

void AraPlaybackSteps::cancelPreparationAndClearCache (ARAAudioSource* source)
{
    if (auto* p = preparationOf (source))
    {
        p->cancelPreparation();
        p->clearPlaybackCache();
    }
}

void AraPlaybackSteps::refreshPlaybackRenderers()
{
    if (auto* dc = controller.getDocumentController())
        for (auto* renderer : dc->getPlaybackRenderers<CorvelAraPlaybackRenderer>())
            renderer->refreshAfterEdit();
}
