/*
 * Forwards the later steps of a document controller to two places: restored archive data goes to a
 * free function that is given the controller, and all audio-to-MIDI and spectrogram work goes to
 * the scheduler member. No step adds logic, state or locking of its own, so results and side
 * effects are those of the call behind it.
 */
#include "Ara/CorvelDocumentSteps.h"

#include "Ara/ArchiveRestore.h"

CorvelDocumentSteps::CorvelDocumentSteps (CorvelDocumentController& c) : controller (c), analysis (c) {}

// The namespace must be spelled out: inside this method the bare name would find the member
// itself, which takes no argument.
void CorvelDocumentSteps::applyPendingArchiveData() { corvel::ara::applyPendingArchiveData (controller); }

void CorvelDocumentSteps::cancelAudioToMidiForSource (ARAAudioSource* s, std::vector<RegionPair>* collected) { analysis.cancelAudioToMidiForSource (s, collected); }
bool CorvelDocumentSteps::cancelSpectrogramForSource (ARAAudioSource* s) { return analysis.cancelSpectrogramForSource (s); }
bool CorvelDocumentSteps::scheduleAudioToMidi (ARARegionSequence* s, ARAPlaybackRegion* r) { return analysis.scheduleAudioToMidi (s, r); }
void CorvelDocumentSteps::scheduleSpectrogram (ARARegionSequence* s, ARAPlaybackRegion* r) { analysis.scheduleSpectrogram (s, r); }
void CorvelDocumentSteps::startNextAudioToMidiTask() { analysis.startNextAudioToMidiTask(); }
void CorvelDocumentSteps::startNextSpectrogramTask() { analysis.startNextSpectrogramTask(); }
void CorvelDocumentSteps::importAudioToMidiResults() { analysis.importAudioToMidiResults(); }
void CorvelDocumentSteps::importSpectrogramResults() { analysis.importSpectrogramResults(); }
void CorvelDocumentSteps::requestAudioToMidi (const juce::String& track, const juce::String& clip) { analysis.requestAudioToMidi (track, clip); }
void CorvelDocumentSteps::requestSpectrogram (const juce::String& track, const juce::String& clip) { analysis.requestSpectrogram (track, clip); }
bool CorvelDocumentSteps::isAudioToMidiPending (const juce::String& track) { return analysis.isAudioToMidiPending (track); }
