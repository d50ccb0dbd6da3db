#pragma once

#include "Model/SongDataModel.h"
#include "Model/TransportSnapshot.h"

#include <juce_core/juce_core.h>

struct TempoSegment
{
    double startSeconds = 0.0;
    double bpm = 120.0;
    double startBeat = 0.0;   ///< quarter notes from the first segment's start
};

struct TimeSignatureSegment
{
    double startSeconds = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
};

struct BarInfo
{
    int32_t barNumber = 1;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    double bpm = 120.0;
};

/** The capture-mode song timeline, derived from recorded host transport snapshots. Message thread. */
class SongModelNonAra : public SongDataModel
{
public:
    /** Everything the song-model block stores. */
    struct Block
    {
        int32_t ticksPerQuarter = 960;
        KeySegment defaultKey;
        std::vector<KeySegment> keys;
        std::vector<TransportSnapshot> snapshots;
    };

    /** Outcome of parsing a block. */
    enum class ParseResult
    {
        ok,
        unknownVersion,   ///< only the version was read
        newerVersion,     ///< a version after blockVersion, written by a newer build: only the version was read
        corrupt           ///< truncated or impossible counts
    };

    /** Version of the song-model block this build writes. */
    static constexpr int32_t blockVersion = 2;

    /** Most bars the bar table is built for, whatever the stored bar numbers claim. */
    static constexpr int64_t maxBars = 100000;

    SongModelNonAra();

    float GetGridStepAt (double seconds, int32_t code) override;
    std::pair<double, double> GetBarRange (double from, double to) override;
    void GetBeats (double from, double to, bool barsOnly, bool wholeBars, std::vector<BeatInfo>& out) override;
    const KeySegment* GetKeySegmentAt (double seconds) override;
    void WriteMidiWithMeta (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                            const MidiExportOptions& options) override;
    double TimeToBeats (double seconds) override;
    double BeatsToTime (double beats) override;

    /** Merges a batch of snapshots, rebuilds the tables and sends songDataChanged (nothing for an empty batch). */
    void AddTransportSnapshots (const std::vector<TransportSnapshot>& batch);

    /** Writes the song-model block, with `pending` snapshots merged in as AddTransportSnapshots would merge
        them (the model is left as it is); always true. */
    bool WriteToStream (juce::OutputStream& out, const std::vector<TransportSnapshot>& pending = {});
    /** Reads the song-model block; false (model unchanged) for an unknown version or a corrupt block. */
    bool ReadFromStream (juce::InputStream& in);

    /** Parses a block without touching any model. */
    static ParseResult ParseBlock (juce::InputStream& in, Block& out);
    /** Replaces the stored state by a parsed block, rebuilds the tables and sends songDataChanged. */
    void ApplyBlock (Block block);

    void RebuildTempoMap();
    void RebuildTimeSignatures();
    void RebuildBars();

    double TempoAt (double seconds);
    const TimeSignatureSegment& TimeSignatureAt (double seconds);

    /** Builds the tempo track: metre and tempo events at beats relative to `startBeats`. */
    void BuildTempoTrack (juce::MidiMessageSequence& sequence, double startBeats = 0.0);
    static void AddMetaEvent (juce::MidiMessageSequence& sequence, const juce::MidiMessage& message, double tick);

    std::vector<TransportSnapshot> snapshots;
    std::vector<TempoSegment> tempoSegments;
    bool tempoBuilt = false;
    int32_t timeToBeatsIndex = -1;
    int32_t tempoAtIndex = -1;
    std::vector<TimeSignatureSegment> timeSignatures;
    bool timeSignaturesBuilt = false;
    int32_t timeSignatureIndex = -1;
    std::vector<BarInfo> bars;
    bool barsBuilt = false;
    std::vector<KeySegment> keys;
    KeySegment defaultKey;
    int32_t ticksPerQuarter = 960;

private:
    void ensureTempo();
    void ensureTimeSignatures();
    void ensureBars();
    void invalidateAndRebuild();
    int exportTicksPerQuarter() const noexcept;

    const TimeSignatureSegment defaultMetre {};
};
