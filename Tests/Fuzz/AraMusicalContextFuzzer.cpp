// Arbitrary bytes as a host's musical context (tempo entries, bar signatures and key signatures, each offered
// or not) through the ARA test host, then what the views and the exporter ask of it: beats and bars for the
// ruler and the bar lines, the grid step, snapping, the key in force and a MIDI export. No crash, sanitizer
// report or hang, and every beat the ruler gets is one it can draw.
//
// Input, read in order (missing bytes read as zero): a flags byte (bit 0-2: tempo entries, bar signatures, key
// signatures offered; bit 3: key signatures exported; bit 4: the export starts at the first bar), the counts of
// tempo entries, bar signatures and key signatures (one byte each), the query's from and to and the export's
// start and end (doubles, seconds; brought within 1e5 s of zero), the export's first bar and ticks per quarter
// (int32), then the tempo entries (time, quarter: doubles), the bar signatures (numerator, denominator: int32;
// position: double) and the key signatures (root: int32; used semitones: 12 bits of a uint16; position: double).
#include "FuzzSupport.h"
#include "Model/SongDataModelAra.h"
#include "Support/AraTestHost.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    struct Bytes
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;

        template <typename T>
        T take()
        {
            T value {};
            if (at + sizeof (T) <= size)
                std::memcpy (&value, data + at, sizeof (T));
            at = std::min (size, at + sizeof (T));
            return value;
        }
    };

    /** A view's time: the query times the views use stay within about a day either side of zero. */
    double viewTime (double seconds)
    {
        constexpr double bound = 1.0e5;
        return std::isfinite (seconds) ? std::clamp (seconds, -bound, bound) : 0.0;
    }

    struct Host
    {
        aratest::AraTestHost host { aratest::makeRecordingFactory() };

        Host() { host.createDocumentController(); }
    };

    Host& theHost()
    {
        (void) fuzzsupport::Environment::get();
        static Host made;
        return made;
    }

    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "==%d== %s\n", (int) getpid(), what);
        std::abort();
    }

    /** Every beat within the range asked for (when it is that range), with its place in the bar. */
    void checkBeats (const std::vector<BeatInfo>& beats, double from, double to, bool inRange)
    {
        for (const auto& b : beats)
        {
            if (! std::isfinite (b.time) || (inRange && (b.time < from - 1.0e-3 || b.time > to + 1.0e-3)))
                fail ("a beat lies outside the range asked for");
            if (b.beatsPerBar < 1 || b.beatsPerBar > 255 || b.beat < 1 || b.beat > b.beatsPerBar)
                fail ("a beat has no place in its bar");
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);

// The host and its document controller are made before the first input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    (void) theHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& host = theHost().host;
    const fuzzsupport::NoThreadOutlivesTheInput threads;
    static const auto folder = fuzzsupport::Environment::get().freshFolder ("export");

    Bytes in { data, size };
    const auto flags = in.take<uint8_t>();
    const auto tempoCount = in.take<uint8_t>(), barCount = in.take<uint8_t>(), keyCount = in.take<uint8_t>();
    const auto from = viewTime (in.take<double>()), to = viewTime (in.take<double>());
    const auto start = viewTime (in.take<double>()), end = viewTime (in.take<double>());
    MidiExportOptions options;
    options.firstBar = in.take<int32_t>();
    options.ticksPerQuarter = in.take<int32_t>();
    options.addKeySignatures = (flags & 8) != 0;
    options.shiftToFirstBar = (flags & 16) != 0;

    std::vector<araglue::ContentTempoEntry> tempo (tempoCount);
    for (auto& e : tempo)
    {
        e.timePosition = in.take<double>();
        e.quarterPosition = in.take<double>();
    }
    std::vector<araglue::ContentBarSignature> bars (barCount);
    for (auto& b : bars)
    {
        b.numerator = in.take<int32_t>();
        b.denominator = in.take<int32_t>();
        b.position = in.take<double>();
    }
    std::vector<araglue::ContentKeySignature> keys (keyCount);
    for (auto& k : keys)
    {
        k.root = in.take<int32_t>();
        const auto used = in.take<uint16_t>();
        for (int i = 0; i < 12; ++i)
            k.intervals[i] = static_cast<std::uint8_t> ((used >> i) & 1);
        k.position = in.take<double>();
    }

    araglue::ARAMusicalContext* context = nullptr;
    host.edit ([&] { context = host.createMusicalContext ({ "Song" }); });
    if ((flags & 1) != 0)
        host.setTempoEntries (context, tempo);
    if ((flags & 2) != 0)
        host.setBarSignatures (context, bars);
    if ((flags & 4) != 0)
        host.setKeySignatures (context, keys);

    {
        SongDataModelAra model;
        model.selectMusicalContext (context);

        std::vector<BeatInfo> beats;
        model.GetBeats (std::min (from, to), std::max (from, to), false, false, beats);
        checkBeats (beats, std::min (from, to), std::max (from, to), true);
        model.GetBeats (std::min (from, to), std::max (from, to), true, true, beats);
        checkBeats (beats, 0.0, 0.0, false);

        (void) model.GetBarRange (from, to);
        (void) model.GetGridStepAt (from, 8);
        (void) model.SnapTime (from, 8, 0.0);
        (void) model.TimeToBeats (from);
        (void) model.BeatsToTime (to);
        (void) model.GetKeySegmentAt (from);

        juce::MidiMessageSequence notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), start);
        notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), end);
        model.WriteMidiWithMeta (folder.getChildFile ("song.mid"), notes, std::min (start, end), std::max (start, end), options);
    }

    host.edit ([&] { host.destroyMusicalContext (context); });
    testsupport::dispatchPendingMessages();
    return 0;
}
