#pragma once

#include "Platform/Ara/AraTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace araglue
{
class ARAMusicalContext;

/** The checks every value of a musical context's content passes where it enters from the host (the rules of
    Platform/Host/HostMusicalValues.h, as for a transport's values): a tempo entry, bar signature or key signature
    whose position is not a usable position is skipped; a bar signature's numerator or denominator out of range
    becomes 4, and the signatures are put in the order of their positions (equal ones keep theirs). */
std::vector<ContentTempoEntry> usableTempoEntries (std::vector<ContentTempoEntry> entries);
std::vector<ContentBarSignature> usableBarSignatures (std::vector<ContentBarSignature> signatures);
std::vector<ContentKeySignature> usableKeySignatures (std::vector<ContentKeySignature> keys);

/** A musical context's content read through the host (none when unavailable), checked as above. The key
    signatures' names are not kept: the host's text lives only as long as the reader. */
std::vector<ContentTempoEntry> readTempoEntries (const ARAMusicalContext* musicalContext);
std::vector<ContentBarSignature> readBarSignatures (const ARAMusicalContext* musicalContext);
std::vector<ContentKeySignature> readKeySignatures (const ARAMusicalContext* musicalContext);

/** Converts between seconds and quarter positions through a list of tempo entries: piecewise-linear between
    the two entries around the value, extrapolated from the first or last pair outside them. With fewer than
    two entries a tempo of 120 bpm through the single entry (or through 0 s / quarter 0) is assumed. */
class TempoConverter
{
public:
    TempoConverter() = default;
    /** The entries pass usableTempoEntries. */
    explicit TempoConverter (std::vector<ContentTempoEntry> entries);

    /** Reads the tempo entries of a musical context through the host (none when unavailable). */
    static TempoConverter fromMusicalContext (const ARAMusicalContext* musicalContext);

    double getTimeForQuarter (double quarterPosition) const noexcept;
    double getQuarterForTime (double timePosition) const noexcept;

    /** The quarter positions whose time (as getTimeForQuarter gives it) lies within [from, to]: closed intervals
        in ascending order of quarters, at most one per pair of entries (the conversion is linear within each),
        so that a caller walks only the quarters it asked for however far the tempo map runs elsewhere. */
    std::vector<std::pair<double, double>> getQuarterRangesForTimes (double from, double to) const;

    const std::vector<ContentTempoEntry>& getEntries() const noexcept { return entries; }

private:
    std::vector<ContentTempoEntry> entries;
    // The largest quarter and time position among entries 1..i: the pair a value lies in is found by a binary
    // search over these, in any order of the entries.
    std::vector<double> quarterPrefixMax, timePrefixMax;
};

/** Bar and beat positions from a list of bar signatures: a signature holds from its position to the next
    one's; a beat is one note of the signature's denominator; beats and bars are counted from the first
    signature's position across all changes (the bar containing it is index 0). A signature that starts
    inside a bar of the previous one starts a new bar. Without signatures 4/4 from quarter 0 is assumed. */
class BarSignaturesConverter
{
public:
    BarSignaturesConverter() : BarSignaturesConverter (std::vector<ContentBarSignature> {}) {}
    /** The signatures pass usableBarSignatures. */
    explicit BarSignaturesConverter (std::vector<ContentBarSignature> signatures);

    static BarSignaturesConverter fromMusicalContext (const ARAMusicalContext* musicalContext);

    /** The signature in force at a quarter position (the first one before it). */
    int getBarSignatureIndexForQuarter (double quarterPosition) const noexcept;
    const ContentBarSignature& getBarSignatureForQuarter (double quarterPosition) const noexcept;

    int32 getBarIndexForQuarter (double quarterPosition) const noexcept;
    double getQuarterForBarIndex (int32 barIndex) const noexcept;

    double getBeatForQuarter (double quarterPosition) const noexcept;
    double getQuarterForBeat (double beatPosition) const noexcept;

    const std::vector<ContentBarSignature>& getSignatures() const noexcept { return signatures; }

    /** Bar indexes stay within this distance of zero, so that the next bar's index is still an int32. */
    static constexpr int32 maxBarIndex = 1 << 30;

    /** Length of one bar of a signature in quarter notes. */
    static double getBarLengthInQuarters (const ContentBarSignature& signature) noexcept;

private:
    std::vector<ContentBarSignature> signatures;
    std::vector<int32> startBars;
    std::vector<double> startBeats;
};

/** Note name of a circle-of-fifths index (C = 0, G = 1, F = -1): 6 gives "F#", -2 gives "Bb". */
std::string getNoteNameForCircleOfFifthsIndex (int32 index);

/** Name of a key signature: the root name alone for the major mode, root + "m" for the mode on the sixth
    degree, root + " Dorian" / " Phrygian" / " Lydian" / " Mixolydian" / " Locrian" for the others, and an
    empty text when the interval usage matches none of the seven modes. */
std::string getKeySignatureName (const ContentKeySignature& keySignature);

} // namespace araglue
