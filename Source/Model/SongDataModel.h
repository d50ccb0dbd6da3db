#pragma once

#include "Platform/Compat/OrderedListenerList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace araglue
{
class ARAMusicalContext;
}

struct AraTempoMap;

/** One key and scale segment of the song timeline. */
struct KeySegment
{
    double position = 0.0;         ///< start, seconds on the host timeline
    std::string key = "C";         ///< root name, "m" appended for minor in ARA mode
    std::string scale = "C Ionion";
    int32_t useFlats = 0;          ///< 1 when note names in the segment use flats
};

/** One beat of the timeline, as GetBeats reports it. */
struct BeatInfo
{
    int32_t bar = 0;
    double time = 0.0;   ///< seconds
    int32_t beat = 0;    ///< 1 for the first beat of a bar
    int32_t beatsPerBar = 0;
};

/** How Quantize rounds. */
struct QuantizeSettings
{
    int32_t mode = 0;            ///< 0 nearest, 1 down, 2 up, anything else no rounding
    double strength = 1.0;
    double offsetBeats = 0.0;    ///< grid origin in beats
    double swing = 0.0;
    double swingUnit = 0.5;      ///< beats of one swing pair
};

/** Options of a MIDI file export. */
struct MidiExportOptions
{
    int32_t ticksPerQuarter = 960;
    int32_t firstBar = 1;
    bool shiftToFirstBar = true;
    bool reservedFlag = true;
    bool addKeySignatures = true;
};

/** The part of the song model the note layers see. */
class SnappingInterface
{
public:
    virtual ~SnappingInterface() = default;

    virtual int32_t GetSnapDivision() = 0;
    virtual int32_t ResolveDivision (int32_t code) = 0;
    virtual float SnapTime (double seconds, int32_t code, double customArg) = 0;
    virtual void SetSnapDivision (int32_t code) = 0;
    virtual int32_t GetGridLinesPerBar (int32_t beatsPerBar, int32_t code) = 0;
    virtual float GetGridStepAt (double seconds, int32_t code) = 0;
    virtual double SnapToCustomGrid (double seconds, double customArg) = 0;
    virtual bool IsSnapEnabled() = 0;
    virtual void SetSnapEnabled (bool enabled) = 0;
};

/**
    The song timeline: key segments, seconds <-> quarter-note beats, bars and beats, the snapping grid
    and MIDI export. Message thread only.
*/
class SongDataModel : public SnappingInterface
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void songDataChanged() {}
        virtual void snapSettingsChanged() {}
        virtual void keySignatureChanged() {}
    };

    SongDataModel();
    ~SongDataModel() override;

    int32_t GetSnapDivision() override;
    int32_t ResolveDivision (int32_t code) override;
    float SnapTime (double seconds, int32_t code, double customArg) override;
    void SetSnapDivision (int32_t code) override;
    int32_t GetGridLinesPerBar (int32_t beatsPerBar, int32_t code) override;
    float GetGridStepAt (double seconds, int32_t code) override;
    double SnapToCustomGrid (double seconds, double customArg) override;
    bool IsSnapEnabled() override;
    void SetSnapEnabled (bool enabled) override;
    virtual float GetDefaultTempo();
    virtual std::pair<double, double> GetBarRange (double from, double to) = 0;
    virtual void GetBeats (double from, double to, bool barsOnly, bool wholeBars, std::vector<BeatInfo>& out) = 0;
    virtual const KeySegment* GetKeySegmentAt (double seconds) = 0;
    virtual araglue::ARAMusicalContext* GetMusicalContext();
    /** Converts `notes` (seconds) to ticks in place and writes a type-1 file with a tempo track. */
    virtual void WriteMidiWithMeta (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                                    const MidiExportOptions& options) = 0;
    virtual double TimeToBeats (double seconds) = 0;
    virtual double BeatsToTime (double beats) = 0;

    void addListener (Listener* l);
    void removeListener (Listener* l);

    /** Applies a grid choice: stores it, derives the division code, sends snapSettingsChanged. */
    void SetSnapGrid (std::optional<double> beats, bool flag, juce::String name);

    /** Rounds a time to the grid of `gridBeats` quarter notes, through the two conversion hooks. */
    double Quantize (double seconds, double gridBeats, const QuantizeSettings& settings);

    /** Grid step in quarter notes of a resolved division code; none for codes without a grid. */
    static std::optional<double> BeatLengthForDivision (int32_t code);

    std::vector<KeySegment> keySegments;
    std::unique_ptr<AraTempoMap> tempoMap;
    std::function<double (double)> timeToBeatsHook;
    std::function<double (double)> beatsToTimeHook;
    QuantizeSettings quantize;
    bool snapEnabled = true;
    int32_t snapDivision = 8;
    juce::String gridName;
    std::optional<double> gridBeats;
    bool gridFlag = false;

protected:
    template <typename Fn>
    void notifyListeners (Fn&& fn) { listeners.call (std::forward<Fn> (fn)); }

    compat::OrderedListenerList<Listener> listeners;

private:
    SongDataModel (const SongDataModel&) = delete;
    SongDataModel& operator= (const SongDataModel&) = delete;
};

/** Microseconds per quarter note of a tempo event for `bpm`, not rounded, kept inside the event's 24-bit
    field [1, 0xFFFFFF]: a tempo slower than the field holds gets the slowest one, a faster one the fastest.
    A bpm that is not finite or not above 0 gives 500,000 (120 bpm). */
double tempoMicrosecondsPerQuarter (double bpm) noexcept;

/** The temporary file a MIDI file is written into before it replaces `file`: a short hidden name beside it, so
    that a target of the longest name can be written. */
juce::File midiTemporarySibling (const juce::File& file);

/** Writes a type-1 MIDI file (tempo track + note track) the way the exporters do; false on failure.
    Event times that are not finite or beyond what the file's delta times can reach are brought inside
    [-0x0FFFFFFF, 0x0FFFFFFF] (not-a-number becomes 0); others are written as they are. A note whose on and off
    the file would place on one tick lasts a tick, or is left out where its pitch sounds again then
    (withEveryNoteOneTickLongAtLeast). */
bool writeTwoTrackMidiFile (const juce::File& file, int ticksPerQuarter, const juce::MidiMessageSequence& tempoTrack,
                            const juce::MidiMessageSequence& noteTrack);
