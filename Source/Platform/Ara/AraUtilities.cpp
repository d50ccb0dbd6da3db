#include "Platform/Ara/AraUtilities.h"
#include "Platform/Ara/AraContentReaders.h"

#include <algorithm>
#include <cmath>

namespace araglue
{
namespace
{
    constexpr double defaultSecondsPerQuarter = 0.5; // 120 bpm
    constexpr double positionTolerance = 1.0e-9;

    template <ContentType type>
    auto readAll (const ARAMusicalContext* context)
    {
        std::vector<typename ContentRecordType<type>::Type> records;
        HostContentReader<type> reader (context);

        for (int32 i = 0; i < reader.getEventCount(); ++i)
            if (auto* record = reader.getDataForEvent (i))
                records.push_back (*record);

        return records;
    }

    /** Index of the pair (i, i + 1) to interpolate in for a value (first / last pair outside). */
    template <typename Key>
    size_t pairIndex (const std::vector<ContentTempoEntry>& entries, double value, Key key)
    {
        size_t i = 0;

        while (i + 2 < entries.size() && key (entries[i + 1]) <= value)
            ++i;

        return i;
    }
} // namespace

TempoConverter::TempoConverter (std::vector<ContentTempoEntry> e) : entries (std::move (e))
{
    // entries whose positions are not numbers cannot be interpolated between
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const ContentTempoEntry& x) { return ! std::isfinite (x.timePosition) || ! std::isfinite (x.quarterPosition); }),
                   entries.end());
}

TempoConverter TempoConverter::fromMusicalContext (const ARAMusicalContext* musicalContext)
{
    return TempoConverter (readAll<kContentTypeTempoEntries> (musicalContext));
}

double TempoConverter::getTimeForQuarter (double quarter) const noexcept
{
    if (entries.size() < 2)
    {
        const auto base = entries.empty() ? ContentTempoEntry {} : entries.front();
        return base.timePosition + (quarter - base.quarterPosition) * defaultSecondsPerQuarter;
    }

    const auto i = pairIndex (entries, quarter, [] (const ContentTempoEntry& e) { return e.quarterPosition; });
    const auto& a = entries[i];
    const auto& b = entries[i + 1];
    const auto dq = b.quarterPosition - a.quarterPosition;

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

    const auto i = pairIndex (entries, time, [] (const ContentTempoEntry& e) { return e.timePosition; });
    const auto& a = entries[i];
    const auto& b = entries[i + 1];
    const auto dt = b.timePosition - a.timePosition;

    if (dt <= 0.0)
        return a.quarterPosition;

    return a.quarterPosition + (time - a.timePosition) * (b.quarterPosition - a.quarterPosition) / dt;
}

//==============================================================================
BarSignaturesConverter::BarSignaturesConverter (std::vector<ContentBarSignature> s) : signatures (std::move (s))
{
    if (signatures.empty())
        signatures.push_back ({ 4, 4, 0.0 });

    for (auto& sig : signatures)
    {
        sig.numerator = std::max<int32> (1, sig.numerator);
        sig.denominator = std::max<int32> (1, sig.denominator);
    }

    startBars.push_back (0);
    startBeats.push_back (0.0);

    for (size_t i = 1; i < signatures.size(); ++i)
    {
        const auto& previous = signatures[i - 1];
        const auto distance = std::max (0.0, signatures[i].position - previous.position);
        const auto bars = distance / getBarLengthInQuarters (previous);

        startBars.push_back (startBars.back() + static_cast<int32> (std::ceil (bars - positionTolerance)));
        startBeats.push_back (startBeats.back() + distance * previous.denominator / 4.0);
    }
}

BarSignaturesConverter BarSignaturesConverter::fromMusicalContext (const ARAMusicalContext* musicalContext)
{
    return BarSignaturesConverter (readAll<kContentTypeBarSignatures> (musicalContext));
}

double BarSignaturesConverter::getBarLengthInQuarters (const ContentBarSignature& signature) noexcept
{
    return std::max<int32> (1, signature.numerator) * 4.0 / std::max<int32> (1, signature.denominator);
}

int BarSignaturesConverter::getBarSignatureIndexForQuarter (double quarter) const noexcept
{
    int index = 0;

    for (size_t i = 1; i < signatures.size(); ++i)
        if (signatures[i].position <= quarter + positionTolerance)
            index = static_cast<int> (i);

    return index;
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
    return startBars[i] + static_cast<int32> (std::floor (bars + positionTolerance));
}

double BarSignaturesConverter::getQuarterForBarIndex (int32 barIndex) const noexcept
{
    size_t i = 0;

    for (size_t k = 1; k < signatures.size(); ++k)
        if (startBars[k] <= barIndex)
            i = k;

    const auto& sig = signatures[i];
    return sig.position + (barIndex - startBars[i]) * getBarLengthInQuarters (sig);
}

double BarSignaturesConverter::getBeatForQuarter (double quarter) const noexcept
{
    const auto i = static_cast<size_t> (getBarSignatureIndexForQuarter (quarter));
    const auto& sig = signatures[i];
    return startBeats[i] + (quarter - sig.position) * sig.denominator / 4.0;
}

double BarSignaturesConverter::getQuarterForBeat (double beat) const noexcept
{
    size_t i = 0;

    for (size_t k = 1; k < signatures.size(); ++k)
        if (startBeats[k] <= beat + positionTolerance)
            i = k;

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
    const auto letterIndex = static_cast<size_t> (((i + 1) % 7 + 7) % 7);
    std::string name (1, letters[letterIndex]);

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

        for (int i = 0; i < 12 && matches; ++i)
            matches = (keySignature.intervals[i] != 0) == used[i];

        if (matches)
            return getNoteNameForCircleOfFifthsIndex (keySignature.root) + mode.suffix;
    }

    return {};
}

} // namespace araglue
