#pragma once

#include "Platform/Ara/AraGlue.h"

/** The playback work the document controller starts on an audio source: its host readers, its staged
    cache and the cache's preparation. AraPlaybackSteps does it on the plug-in's own sources; a test may put
    a recorder in its place (CorvelDocumentController::setPlaybackSteps). Host's document thread. */
class SourcePlaybackSteps
{
public:
    using ARAAudioSource = araglue::ARAAudioSource;

    virtual ~SourcePlaybackSteps() = default;

    virtual void openHostAudioReaders (ARAAudioSource* source) = 0;
    virtual void releaseHostAudioReaders (ARAAudioSource* source) = 0;
    virtual void stagePlaybackCache (ARAAudioSource* source) = 0;
    virtual void startPlaybackPreparation (ARAAudioSource* source) = 0;
    virtual void invalidatePlaybackCache (ARAAudioSource* source) = 0;
    virtual void cancelPreparationAndClearCache (ARAAudioSource* source) = 0;
};

/** The playback work on the source's own preparation; nothing for a source that is not the plug-in's own. */
class AraPlaybackSteps final : public SourcePlaybackSteps
{
public:
    void openHostAudioReaders (ARAAudioSource* source) override;
    void releaseHostAudioReaders (ARAAudioSource* source) override;
    void stagePlaybackCache (ARAAudioSource* source) override;
    void startPlaybackPreparation (ARAAudioSource* source) override;
    void invalidatePlaybackCache (ARAAudioSource* source) override;
    void cancelPreparationAndClearCache (ARAAudioSource* source) override;
};
