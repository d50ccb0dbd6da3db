/*
 * Turns times into grid positions and writes MIDI files. A division code is resolved first, then
 * mapped to a step in quarter notes, and Quantize converts seconds to beats, rounds there and
 * converts back, so grid lines follow the tempo. The conversions go through two hooks that by
 * default call the subclass's TimeToBeats and BeatsToTime. Snap state can be set by division code
 * or by step length, and both setters keep snapDivision, gridBeats and gridFlag together. The free
 * functions at the end bring tempos and event ticks within a MIDI file's limits and replace the
 * target file only after a complete write.
 */
#include "Model/SongDataModel.h"
#include "Model/AraTempoMap.h"
#include "Model/NoteMidiSequence.h"
#include "Platform/Paths/FileNames.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr double int64Limit = 9.2233720368547758e18;

    // Guards the casts below: converting a double outside the int64 range, or a NaN, to an integer
    // is undefined behaviour.
    bool fitsInt64 (double x) noexcept
    {
        return std::isfinite (x) && x > -int64Limit && x < int64Limit;
    }

    // Floor and ceiling through a 64-bit integer: integral or out-of-range values are left as they are.
    double floorViaInt64 (double x) noexcept
    {
        if (! fitsInt64 (x))
            return x;
        const auto i = static_cast<int64_t> (x);
        const auto d = static_cast<double> (i);
        if (d == x)
            return x;
        // The cast truncates toward zero, so a negative fraction lands one too high: -1.5 becomes
        // -1, and subtracting 1 gives -2.
        return x < 0 ? d - 1.0 : d;
    }

    double ceilViaInt64 (double x) noexcept
    {
        if (! fitsInt64 (x))
            return x;
        const auto i = static_cast<int64_t> (x);
        const auto d = static_cast<double> (i);
        if (d == x)
            return x;
        // Truncation already rounds negative values up (-1.5 becomes -1); only positive fractions
        // need the extra 1.
        return x > 0 ? d + 1.0 : d;
    }
}

SongDataModel::SongDataModel()
{
    // One default segment at time 0, so the list starts out non-empty.
    keySegments.emplace_back();
    // The hooks capture this and call pure virtual methods, so they must not run before the
    // subclass is constructed.
    timeToBeatsHook = [this] (double s) { return TimeToBeats (s); };
    beatsToTimeHook = [this] (double b) { return BeatsToTime (b); };
}

SongDataModel::~SongDataModel()
{
    beatsToTimeHook = nullptr;
    timeToBeatsHook = nullptr;
    tempoMap.reset();
}

int32_t SongDataModel::GetSnapDivision() { return snapDivision; }

// Code 6 stands for the current snapDivision: with the initial 8 it gives 8. The check for 1 comes
// after that substitution, so a stored 1 also ends up as 3.
int32_t SongDataModel::ResolveDivision (int32_t code)
{
    if (code == 7)
        return 4;
    if (code == 6)
        code = snapDivision;
    if (code == 1)
        return 3;
    return code;
}

std::optional<double> SongDataModel::BeatLengthForDivision (int32_t code)
{
    switch (code)
    {
        case 3: return 2.0;
        case 4: return 1.0;
        case 8: return 0.5;
        case 9: return 0.25;
        case 10: return 0.125;
        case 11: return 0.0625;
        case 12: return 0.03125;
        case 13: return 4.0 / 3.0;
        case 14: return 2.0 / 3.0;
        case 15: return 1.0 / 3.0;
        case 16: return 1.0 / 6.0;
        case 17: return 1.0 / 12.0;
        case 18: return 1.0 / 24.0;
        default: return std::nullopt;
    }
}

// Codes without a grid return the time unchanged. snapEnabled is not consulted here, so a caller
// that honours it must test it first.
float SongDataModel::SnapTime (double seconds, int32_t code, double customArg)
{
    const auto d = ResolveDivision (code);
    if (d == 0 || d == 2)
        return static_cast<float> (seconds);
    if (d == 5)
        return static_cast<float> (SnapToCustomGrid (seconds, customArg));
    const auto g = BeatLengthForDivision (d);
    if (! g.has_value())
        return static_cast<float> (seconds);
    return static_cast<float> (Quantize (seconds, *g, quantize));
}

// Sends no notification and leaves gridName alone, unlike SetSnapGrid. snapDivision is set first
// because ResolveDivision may read it.
void SongDataModel::SetSnapDivision (int32_t code)
{
    snapDivision = code;
    gridFlag = (code == 2);
    gridBeats = BeatLengthForDivision (ResolveDivision (code));
}

// Where the count scales with the bar, it is beatsPerBar divided by the step: code 15 in a bar of
// 3 beats gives 9 lines, a third of a beat apart.
int32_t SongDataModel::GetGridLinesPerBar (int32_t beatsPerBar, int32_t code)
{
    const int32_t b = beatsPerBar;
    switch (ResolveDivision (code))
    {
        case 3: return 2;
        case 4: return b;
        case 8: return 2 * b;
        case 9: return 4 * b;
        case 10: return 8 * b;
        case 11: return 16 * b;
        case 12: return 32 * b;
        case 13: return 3;
        case 14: return 6;
        case 15: return 3 * b;
        case 16: return 6 * b;
        case 17: return 12 * b;
        case 18: return 24 * b;
        default: return 1;
    }
}

float SongDataModel::GetGridStepAt (double, int32_t) { return 0.25f; }
// Identity by default: division 5 moves a time only if a subclass overrides this.
double SongDataModel::SnapToCustomGrid (double seconds, double) { return seconds; }
bool SongDataModel::IsSnapEnabled() { return snapEnabled; }

void SongDataModel::SetSnapEnabled (bool enabled)
{
    if (snapEnabled != enabled)
        snapEnabled = enabled;
}

float SongDataModel::GetDefaultTempo() { return 120.0f; }
araglue::ARAMusicalContext* SongDataModel::GetMusicalContext() { return nullptr; }

void SongDataModel::addListener (Listener* l) { listeners.add (l); }
void SongDataModel::removeListener (Listener* l) { listeners.remove (l); }

void SongDataModel::SetSnapGrid (std::optional<double> beats, bool flag, juce::String name)
{
    gridBeats = beats;
    gridFlag = flag;
    gridName = name;

    int32_t code = 0;
    // The flag wins over a step length; with neither, the code is 0.
    if (flag)
        code = 2;
    else if (beats.has_value())
    {
        code = 6;
        for (int32_t c : { 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 })
        {
            // The tolerance lets a rounded third such as 0.3333333333 still match code 15. Each
            // listed code must have a step in BeatLengthForDivision, since the result is
            // dereferenced unchecked. A step that matches none keeps code 6.
            if (std::abs (*BeatLengthForDivision (c) - *beats) < 1e-9)
            {
                code = c;
                break;
            }
        }
    }
    snapDivision = code;
    notifyListeners ([] (Listener& l) { l.snapSettingsChanged(); });
}

double SongDataModel::Quantize (double seconds, double g, const QuantizeSettings& settings)
{
    if (! timeToBeatsHook || ! beatsToTimeHook)
        return seconds;

    const double b = timeToBeatsHook (seconds);
    double e = (b - settings.offsetBeats) / g;
    switch (settings.mode)
    {
        // Adding a half before the floor sends ties upward: 2.5 becomes 3 and -2.5 becomes -2.
        case 0: e = floorViaInt64 (e + 0.5); break;
        case 1: e = floorViaInt64 (e); break;
        case 2: e = ceilViaInt64 (e); break;
        default: break;
    }

    double h = e * g + settings.offsetBeats;
    if (settings.swing > 0.0)
    {
        // A unit of zero or less falls back to half a beat, as the next line divides by it.
        const double u = settings.swingUnit > 0.0 ? settings.swingUnit : 0.5;
        const double m = std::floor (h / u) * u;
        const double o = h - m;
        const double half = u / 2.0;
        const double s = std::min (settings.swing, 1.0) / 2.0;
        h = o >= half ? (o - half) * (1.0 + s) + half + m : o * (1.0 - s) + m;
    }

    double k = settings.strength;
    // Written as a negated comparison so that NaN also becomes 0, which leaves the time where it
    // was.
    if (! (k > 0.0))
        k = 0.0;
    k = std::min (k, 1.0);
    return beatsToTimeHook ((h - b) * k + b);
}

double tempoMicrosecondsPerQuarter (double bpm) noexcept
{
    constexpr double defaultMicroseconds = 500000.0;
    constexpr double slowestMicroseconds = 0xFFFFFF;
    if (! (std::isfinite (bpm) && bpm > 0.0))
        return defaultMicroseconds;
    // 120 bpm gives 500,000; 3 bpm would give 20,000,000, above the 24-bit field, and is held at
    // 16,777,215.
    const double us = 60000000.0 / bpm;
    return us < 1.0 ? 1.0 : (us > slowestMicroseconds ? slowestMicroseconds : us);
}

namespace
{
    // Absolute ticks within this bound keep every delta time inside the 28-bit variable-length field.
    constexpr double maxFileTick = 0x0FFFFFFF;

    bool tickWritable (double t) noexcept { return t >= -maxFileTick && t <= maxFileTick; }

    /** The events in their order at the ticks the file's delta times give them: writable, whole, and never
        before the event ahead (a delta time is never negative). For writing only: note pairs are not matched. */
    juce::MidiMessageSequence placedAsWritten (const juce::MidiMessageSequence& track)
    {
        juce::MidiMessageSequence placed;
        double previousTick = 0.0, placedTick = 0.0;
        for (auto* e : track)
        {
            auto m = e->message;
            double t = m.getTimeStamp();
            // The clamp handles infinities, but NaN has no order and needs its own case.
            if (! tickWritable (t))
                t = std::isnan (t) ? 0.0 : juce::jlimit (-maxFileTick, maxFileTick, t);
            const double tick = std::nearbyint (t);
            // Adds the step from the previous source tick, not from the previous placed one.
            // Source ticks 10, 5, 20 are placed at 10, 10, 25: the backward step counts as 0, and
            // the next step of 15 is kept whole. Because the placed ticks never decrease, addEvent
            // keeps the order.
            placedTick = std::min (maxFileTick, placedTick + std::max (0.0, tick - previousTick));
            previousTick = tick;
            m.setTimeStamp (placedTick);
            placed.addEvent (m);
        }
        return placed;
    }
}

juce::File midiTemporarySibling (const juce::File& file)
{
    return paths::temporarySibling (file, ".corvel-midi-");
}

bool writeTwoTrackMidiFile (const juce::File& file, int ticksPerQuarter, const juce::MidiMessageSequence& tempoTrack,
                            const juce::MidiMessageSequence& noteTrack)
{
    constexpr size_t writeBufferBytes = 16384;

    // A file stream appends to an existing file, so the file is written beside the target and then moved
    // over it: an earlier export of the same name is replaced whole, and a failed write leaves it intact.
    juce::TemporaryFile temp (file, midiTemporarySibling (file));
    bool ok = false;
    {
        juce::FileOutputStream out (temp.getFile(), writeBufferBytes);
        if (! out.openedOk())
            return false;

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (ticksPerQuarter);
        midi.addTrack (placedAsWritten (tempoTrack));
        // Placement comes first, so that the minimum note length is judged on the whole ticks that
        // reach the file.
        midi.addTrack (withEveryNoteOneTickLongAtLeast (placedAsWritten (noteTrack), maxFileTick));
        ok = midi.writeTo (out, 1);
        // Buffered bytes may fail only when they reach the disk, so the status is read after the
        // flush.
        out.flush();
        ok = ok && ! out.getStatus().failed();
    }
    // The inner scope has closed the stream by now, so the finished file can be moved. After a
    // failure the target is not touched, and the TemporaryFile destructor tries to delete the
    // partial file.
    return ok && temp.overwriteTargetFileWithTemporary();
}
