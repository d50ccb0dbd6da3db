#pragma once

#include "Ara/CorvelDocumentController.h"

/** The controller's playback work: host readers, staged caches and preparation of the audio sources, and
    the end-of-edit refresh of the playback renderers. */
class AraPlaybackSteps : public CorvelDocumentController::LaterSteps
{
public:
    using ARAAudioSource = CorvelDocumentController::ARAAudioSource;

    explicit AraPlaybackSteps (CorvelDocumentController& owner) : controller (owner) {}

    void openHostAudioReaders (ARAAudioSource* source) override;
    void releaseHostAudioReaders (ARAAudioSource* source) override;
    void stagePlaybackCache (ARAAudioSource* source) override;
    void startPlaybackPreparation (ARAAudioSource* source) override;
    void invalidatePlaybackCache (ARAAudioSource* source) override;
    void cancelPreparationAndClearCache (ARAAudioSource* source) override;
    void refreshPlaybackRenderers() override;

private:
    CorvelDocumentController& controller;
};
