#pragma once

#include "Model/AraTempoMap.h"
#include "Model/SongDataModel.h"
#include "Platform/Ara/AraGlue.h"

/**
    The song timeline of ARA mode: answers every query from one selected musical context of the host's
    document and follows its content changes. Message thread only.
*/
class SongDataModelAra : public SongDataModel,
                         public araglue::ARAMusicalContextListener
{
public:
    SongDataModelAra();
    ~SongDataModelAra() override;

    /** Before any context (or tempo map) exists, times are left as they are. */
    float SnapTime (double seconds, int32_t code, double customArg) override;
    float GetGridStepAt (double seconds, int32_t code) override;
    std::pair<double, double> GetBarRange (double from, double to) override;
    void GetBeats (double from, double to, bool barsOnly, bool wholeBars, std::vector<BeatInfo>& out) override;
    const KeySegment* GetKeySegmentAt (double seconds) override;
    araglue::ARAMusicalContext* GetMusicalContext() override;
    void WriteMidiWithMeta (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                            const MidiExportOptions& options) override;
    double TimeToBeats (double seconds) override;
    double BeatsToTime (double beats) override;

    void doUpdateMusicalContextContent (araglue::ARAMusicalContext*, araglue::ARAContentUpdateScopes) override;
    void willDestroyMusicalContext (araglue::ARAMusicalContext*) override;

    /** Follows `context` (null: none); rebuilds the key segments and tempo map and sends songDataChanged. */
    void selectMusicalContext (araglue::ARAMusicalContext* context);
    void RebuildKeySegments (araglue::ARAMusicalContext* context);

    /** The export body; may throw std::exception, which WriteMidiWithMeta logs. */
    void WriteMidiFile (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                        araglue::ARAMusicalContext* context, const MidiExportOptions& options);
    /** The bar signature in force at host time 0 (4/4 when none). */
    static araglue::ContentBarSignature BarSignatureAtZero (araglue::ARAMusicalContext* context);

    araglue::ARAMusicalContext* musicalContext = nullptr;

private:
    void installCachedHooks();
};
