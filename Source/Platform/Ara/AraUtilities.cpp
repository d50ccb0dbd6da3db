/*
 * Reads tempo entries, bar signatures and key signatures from a musical context and converts
 * between seconds, quarters, bars and beats. Records are copied out of a host reader, filtered by
 * the usable functions and handed to a converter, whose constructor filters again so that it also
 * accepts lists from elsewhere. Each converter then builds running arrays beside its entries, and
 * its lookups are binary searches in them without further host calls. Tempo entries stay in the
 * host's order, while bar signatures are sorted by position. The last two functions turn a key
 * signature into a name.
 */
#include "Platform/Ara/AraUtilities.h"
#include "Platform/Ara/AraContentReaders.h"
#include "Platform/Host/HostMusicalValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace araglue
{
namespace
{
    constexpr double defaultSecondsPerQuarter = 0.5; // 120 bpm
    // Absolute slack for rounding, so that a value a hair short of a signature or bar boundary
    // counts as on it.
    constexpr double positionTolerance = 1.0e-9;

    template <ContentType type>
    auto readAll (const ARAMusicalContext* context)
    {
        std::vector<typename ContentRecordType<type>::Type> records;
        HostContentReader<type> reader (context);

        // An invalid reader gives an empty list, which the converters replace with defaults.
        if (! reader.isValid())
            return records;

        for (int32 i = 0; i < reader.getEventCount(); ++i)
            if (auto* record = reader.getDataForEvent (i))
                records.push_back (*record);

        return records;
    }

    template <typename Record, typename Unusable>
    std::vector<Record> without (std::vector<Record> records, Unusable unusable)
    {
        records.erase (std::remove_if (records.begin(), records.end(), unusable), records.end());
        return records;
    }

    /** The largest key among entries 1..i for every i (the first entry's place holds the lowest double). */
    template <typename Key>
    std::vector<double> prefixMax (const std::vector<ContentTempoEntry>& entries, Key key)
    {
        // Running maxima never fall, even where the host's entries step backwards, so pairIndex
        // can search them by bisection. The constructor computes them from the entries member in
        // its initialiser list, so that member has to be declared before both arrays.
        std::vector<double> result;
        auto largest = std::numeric_limits<double>::lowest();

        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (i > 0)
                largest = std::max (largest, key (entries[i]));
            result.push_back (largest);
        }

        return result;
    }

    /** Index of the pair (i, i + 1) to interpolate in for a value (first / last pair outside): the entries before
        the first one after entry 0 whose key lies beyond the value, as many as the pairs allow. */
    size_t pairIndex (const std::vector<double>& keyPrefixMax, double value)
    {
        if (keyPrefixMax.size() < 3)
            return 0;

        // For quarters 0, 4, 8 the maxima are lowest, 4, 8. Value 5 passes one of them and gives
        // pair 1; value 20 passes two and is capped to pair 1, the last. The search skips element
        // 0, so values before the first entry use pair 0.
        const auto firstBeyond = std::upper_bound (keyPrefixMax.begin() + 1, keyPrefixMax.end(), value);
        const auto before = static_cast<size_t> (firstBeyond - (keyPrefixMax.begin() + 1));
        return std::min (before, keyPrefixMax.size() - 2);
    }

    /** A bar count from a position, kept within the bar index bound (not-a-number counts as 0). */
    int32 boundedBarIndex (double bars) noexcept
    {
        // Converting not-a-number or an out-of-range double to int32 is undefined, and clamp would
        // let not-a-number through.
        if (std::isnan (bars))
            return 0;

        constexpr auto bound = static_cast<double> (BarSignaturesConverter::maxBarIndex);
        return static_cast<int32> (std::clamp (bars, -bound, bound));
    }
} // namespace

std::vector<ContentTempoEntry> usableTempoEntries (std::vector<ContentTempoEntry> entries)
{
    // Keeps the host's order: entries that run backwards are left for the prefix maxima to handle.
    return without (std::move (entries), [] (const ContentTempoEntry& e)
                    { return ! hostmusic::isUsablePosition (e.timePosition) || ! hostmusic::isUsablePosition (e.quarterPosition); });
}

std::vector<ContentBarSignature> usableBarSignatures (std::vector<ContentBarSignature> signatures)
{
    signatures = without (std::move (signatures), [] (const ContentBarSignature& b) { return ! hostmusic::isUsablePosition (b.position); });

    for (auto& b : signatures)
    {
        b.numerator = hostmusic::metrePartOr4 (b.numerator);
        b.denominator = hostmusic::metrePartOr4 (b.denominator);
    }

    // Stable, so signatures at the same position keep the host's order and the lookups settle on
    // the last one given.
    std::stable_sort (signatures.begin(), signatures.end(),
                      [] (const ContentBarSignature& a, const ContentBarSignature& b) { return a.position < b.position; });
    return signatures;
}

std::vector<ContentKeySignature> usableKeySignatures (std::vector<ContentKeySignature> keys)
{
    return without (std::move (keys), [] (const ContentKeySignature& k) { return ! hostmusic::isUsablePosition (k.position); });
}

std::vector<ContentTempoEntry> readTempoEntries (const ARAMusicalContext* musicalContext)
{
    return usableTempoEntries (readAll<kContentTypeTempoEntries> (musicalContext));
}

std::vector<ContentBarSignature> readBarSignatures (const ARAMusicalContext* musicalContext)
{
    return usableBarSignatures (readAll<kContentTypeBarSignatures> (musicalContext));
}

std::vector<ContentKeySignature> readKeySignatures (const ARAMusicalContext* musicalContext)
{
    auto keys = readAll<kContentTypeKeySignatures> (musicalContext);

    // The name points to text owned by the host, and the reader it came from is already gone.
    for (auto& k : keys)
        k.name = nullptr;

    return usableKeySignatures (std::move (keys));
}

//==============================================================================
TempoConverter::TempoConverter (std::vector<ContentTempoEntry> e)
    : entries (usableTempoEntries (std::move (e))),
      quarterPrefixMax (prefixMax (entries, [] (const ContentTempoEntry& x) { return x.quarterPosition; })),
      timePrefixMax (prefixMax (entries, [] (const ContentTempoEntry& x) { return x.timePosition; }))
{
}

TempoConverter TempoConverter::fromMusicalContext (const ARAMusicalContext* musicalContext)
{
    return TempoConverter (readTempoEntries (musicalContext));
}

double TempoConverter::getTimeForQuarter (double quarter) const noexcept
{
    // One entry gives no slope, so 120 bpm runs through it, or through 0 s at quarter 0 when there
    // is none: quarter 4 is then at 2 s.
    if (entries.size() < 2)
    {
        const auto base = entries.empty() ? ContentTempoEntry {} : entries.front();
        return base.timePosition + (quarter - base.quarterPosition) * defaultSecondsPerQuarter;
    }

    // With entries at 0, 2 and 3 s for quarters 0, 4 and 8, quarter 6 takes pair 1: 2 + 2 * 1 / 4
    // = 2.5 s. Values outside the entries extend the first or last pair.
    const auto i = pairIndex (quarterPrefixMax, quarter);
    const auto& a = entries[i];
    const auto& b = entries[i + 1];
    const auto dq = b.quarterPosition - a.quarterPosition;

    // Entries on the same quarter or running backwards have no usable slope; the earlier time
    // stands for the whole pair.
    if (dq <= 0.0)
        return a.timePosition;

    return a.timePosition + (quarter - a.quarterPosition) * (b.timePosition - a.timePosition) / dq;
}

double TempoConverter::getQuarterForTime (double time) const noexcept
{
    if (entries.size() < 2)
    {
        const auto base = entries.empty() ? ContentTempoEntry {} : entries.front();
        return base.quarterPosition + (time - base.timePosition) / defaultSecondsPerQuarter;
    }

    const auto i = pairIndex (timePrefixMax, time);
    const auto& a = entries[i];
    const auto& b = entries[i + 1];
    const auto dt = b.timePosition - a.timePosition;

    if (dt <= 0.0)
        return a.quarterPosition;

    return a.quarterPosition + (time - a.timePosition) * (b.quarterPosition - a.quarterPosition) / dt;
}

std::vector<std::pair<double, double>> TempoConverter::getQuarterRangesForTimes (double from, double to) const
{
    std::vector<std::pair<double, double>> ranges;
    // Written as a negation so that not-a-number bounds also give no ranges.
    if (! (from <= to))
        return ranges;

    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // Quarters [low, high) that convert linearly through (quarter, time) at secondsPerQuarter (0: all at time).
    const auto addPiece = [&] (double low, double high, double quarter, double time, double secondsPerQuarter)
    {
        if (! (low < high))
            return;
        auto first = low, last = high;
        // All quarters of a flat piece share one time, so the piece counts whole or not at all;
        // dividing by the zero slope is avoided.
        if (secondsPerQuarter == 0.0)
        {
            if (! (time >= from && time <= to))
                return;
        }
        else
        {
            // Maps the time bounds back to quarters. With a negative slope they come out reversed,
            // hence the swap.
            auto a = quarter + (from - time) / secondsPerQuarter, b = quarter + (to - time) / secondsPerQuarter;
            if (a > b)
                std::swap (a, b);
            first = std::max (first, a);
            last = std::min (last, b);
        }
        if (first <= last)
            ranges.emplace_back (first, last);
    };

    if (entries.size() < 2)
    {
        const auto base = entries.empty() ? ContentTempoEntry {} : entries.front();
        addPiece (-infinity, infinity, base.quarterPosition, base.timePosition, defaultSecondsPerQuarter);
        return ranges;
    }

    // The pair getTimeForQuarter converts through is the same for all quarters between two prefix maxima.
    const auto pairs = entries.size() - 1;
    for (size_t i = 0; i < pairs; ++i)
    {
        const auto& a = entries[i];
        const auto& b = entries[i + 1];
        const auto dq = b.quarterPosition - a.quarterPosition;
        // Low and high bound the quarters for which pairIndex picks this pair; equal maxima make
        // an empty piece, which addPiece drops. With the entries 0, 2, 3 s at quarters 0, 4, 8,
        // the times 1 to 2.5 s give (2, 4) and (4, 6). A pair without a rising quarter passes
        // slope 0, as getTimeForQuarter holds its time constant.
        addPiece (i == 0 ? -infinity : quarterPrefixMax[i], i + 1 == pairs ? infinity : quarterPrefixMax[i + 1],
                  a.quarterPosition, a.timePosition, dq > 0.0 ? (b.timePosition - a.timePosition) / dq : 0.0);
    }
    return ranges;
}

//==============================================================================
BarSignaturesConverter::BarSignaturesConverter (std::vector<ContentBarSignature> s)
    : signatures (usableBarSignatures (std::move (s)))
{
    // Guarantees at least one signature, which every lookup depends on.
    if (signatures.empty())
        signatures.push_back ({ 4, 4, 0.0 });

    startBars.push_back (0);
    startBeats.push_back (0.0);

    for (size_t i = 1; i < signatures.size(); ++i)
    {
        const auto& previous = signatures[i - 1];
        const auto distance = std::max (0.0, signatures[i].position - previous.position);
        const auto bars = distance / getBarLengthInQuarters (previous);

        // A bar cut short by a new signature counts as a full one: 4/4 at 0 and 3/4 at 6 gives 1.5
        // bars, so the 3/4 starts at bar 2. The tolerance keeps 2.0000000001 from becoming 3.
        startBars.push_back (boundedBarIndex (startBars.back() + std::ceil (bars - positionTolerance)));
        // Beats are counted in the previous denominator and, unlike bars, are not rounded up.
        startBeats.push_back (startBeats.back() + distance * previous.denominator / 4.0);
    }
}

BarSignaturesConverter BarSignaturesConverter::fromMusicalContext (const ARAMusicalContext* musicalContext)
{
    return BarSignaturesConverter (readBarSignatures (musicalContext));
}

double BarSignaturesConverter::getBarLengthInQuarters (const ContentBarSignature& signature) noexcept
{
    // 6/8 gives 6 * 4 / 8 = 3 quarters.
    return hostmusic::metrePartOr4 (signature.numerator) * 4.0 / hostmusic::metrePartOr4 (signature.denominator);
}

int BarSignaturesConverter::getBarSignatureIndexForQuarter (double quarter) const noexcept
{
    // The signatures are in the order of their positions: the last one at or before the quarter.
    const auto after = std::upper_bound (signatures.begin() + 1, signatures.end(), quarter + positionTolerance,
                                         [] (double q, const ContentBarSignature& sig) { return q < sig.position; });
    // The search starts at the second signature, so a quarter before the first one still gets
    // index 0.
    return static_cast<int> (after - signatures.begin()) - 1;
}

const ContentBarSignature& BarSignaturesConverter::getBarSignatureForQuarter (double quarter) const noexcept
{
    return signatures[static_cast<size_t> (getBarSignatureIndexForQuarter (quarter))];
}

int32 BarSignaturesConverter::getBarIndexForQuarter (double quarter) const noexcept
{
    const auto i = static_cast<size_t> (getBarSignatureIndexForQuarter (quarter));
    const auto& sig = signatures[i];
    const auto bars = (quarter - sig.position) / getBarLengthInQuarters (sig);
    // Floor rather than truncation, so one quarter before a first 4/4 signature at 0 lies in bar
    // -1, not bar 0.
    return boundedBarIndex (startBars[i] + std::floor (bars + positionTolerance));
}

double BarSignaturesConverter::getQuarterForBarIndex (int32 barIndex) const noexcept
{
    const auto after = std::upper_bound (startBars.begin() + 1, startBars.end(), barIndex);
    const auto i = static_cast<size_t> (after - startBars.begin()) - 1;
    const auto& sig = signatures[i];
    // Subtracting in double keeps extreme bar indices from overflowing int32.
    return sig.position + (static_cast<double> (barIndex) - startBars[i]) * getBarLengthInQuarters (sig);
}

double BarSignaturesConverter::getBeatForQuarter (double quarter) const noexcept
{
    const auto i = static_cast<size_t> (getBarSignatureIndexForQuarter (quarter));
    const auto& sig = signatures[i];
    // In 6/8 a beat is an eighth, so 1.5 quarters past the signature adds 3 beats.
    return startBeats[i] + (quarter - sig.position) * sig.denominator / 4.0;
}

double BarSignaturesConverter::getQuarterForBeat (double beat) const noexcept
{
    const auto after = std::upper_bound (startBeats.begin() + 1, startBeats.end(), beat + positionTolerance);
    const auto i = static_cast<size_t> (after - startBeats.begin()) - 1;

    const auto& sig = signatures[i];
    return sig.position + (beat - startBeats[i]) * 4.0 / sig.denominator;
}

//==============================================================================
std::string getNoteNameForCircleOfFifthsIndex (int32 index)
{
    static const char letters[] = "FCGDAEB";
    // The index comes from the host: 64-bit arithmetic, and at most a few accidentals however far out it is.
    constexpr int64_t maxAccidentals = 4;
    const auto i = static_cast<int64_t> (index);
    // The letters are a fifth apart and start at F, which is index -1, hence the + 1. The second +
    // 7 and % 7 bring negative remainders into 0..6: index -2 gives 6, B.
    const auto letterIndex = static_cast<size_t> (((i + 1) % 7 + 7) % 7);
    std::string name (1, letters[letterIndex]);

    // Indices -1 to 5 are plain letters. Each further seven fifths add an accidental: 6 is F#, 13
    // is F##, -2 is Bb.
    if (i >= 6)
        name.append (static_cast<size_t> (std::min ((i - 6) / 7 + 1, maxAccidentals)), '#');
    else if (i <= -2)
        name.append (static_cast<size_t> (std::min ((-i - 2) / 7 + 1, maxAccidentals)), 'b');

    return name;
}

std::string getKeySignatureName (const ContentKeySignature& keySignature)
{
    struct Mode
    {
        int steps[7];
        const char* suffix;
    };

    static const Mode modes[] = {
        { { 0, 2, 4, 5, 7, 9, 11 }, "" },
        { { 0, 2, 3, 5, 7, 9, 10 }, " Dorian" },
        { { 0, 1, 3, 5, 7, 8, 10 }, " Phrygian" },
        { { 0, 2, 4, 6, 7, 9, 11 }, " Lydian" },
        { { 0, 2, 4, 5, 7, 9, 10 }, " Mixolydian" },
        { { 0, 2, 3, 5, 7, 8, 10 }, "m" },
        { { 0, 1, 3, 5, 6, 8, 10 }, " Locrian" },
    };

    for (const auto& mode : modes)
    {
        bool used[12] = {};

        for (auto step : mode.steps)
            used[step] = true;

        bool matches = true;

        // All 12 semitones have to agree, so a missing or an extra note rules the mode out. Root 3
        // with 0, 2, 3, 5, 7, 8, 10 in use gives "Am".
        for (int i = 0; i < 12 && matches; ++i)
            matches = (keySignature.intervals[i] != 0) == used[i];

        if (matches)
            return getNoteNameForCircleOfFifthsIndex (keySignature.root) + mode.suffix;
    }

    // Scales outside these seven, such as harmonic minor, get an empty name.
    return {};
}

} // namespace araglue
