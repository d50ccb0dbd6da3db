/*
 * Derives a song timeline from a list of host transport snapshots. Each batch merged in, and each
 * saved block read back, replaces three tables: tempo segments, metre segments and a list of bars
 * laid out from both; the listeners are told afterwards. Queries make sure the table they need is
 * built and then search it, some from a remembered index. Saving writes the keys and snapshots but
 * not the tables, which are derived again on loading. The MIDI export sends notes and tempo track
 * through the same seconds-to-beats conversion, so they stay aligned.
 */
#include "Model/SongModelNonAra.h"
#include "Model/BoundedStreamReader.h"
#include "Platform/Host/HostMusicalValues.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    using hostmusic::bpmOrDefault;
    using hostmusic::defaultBpm;
    using hostmusic::metrePartOr4;

    // Seconds; snapshots or segment starts closer together than this count as one moment.
    constexpr double collapseSeconds = 1e-6;
    constexpr int32_t version1Flags = 0x7D; // every value known except the sample position

    // Ascending with NaN last, so sorting never sees an inconsistent comparison.
    bool secondsLess (double a, double b) noexcept
    {
        // Two NaNs count as equal, which the sort's ordering rules require.
        if (std::isnan (a)) return false;
        if (std::isnan (b)) return true;
        return a < b;
    }

    // Time of the bar line before the snapshot, found by running back at one tempo: at 10 s, 2
    // quarters into the bar at 120 bpm, it is 10 - 2 * 60 / 120 = 9 s. Callers pass bpm through
    // bpmOrDefault first, as it is a divisor.
    double barStartSeconds (const TransportSnapshot& s, double bpm) noexcept
    {
        return s.seconds - (s.ppqPosition - s.ppqOfLastBarStart) * 60.0 / bpm;
    }

    // Relies on the default rounding mode, in which 2.5 gives 2 and 3.5 gives 4.
    double roundHalfEven (double x) noexcept { return std::nearbyint (x); }

    // Last segment whose start is at or before t (the first when none is), remembering the index.
    template <typename Seg, typename StartOf>
    size_t findSegment (const std::vector<Seg>& segs, double t, int32_t& remembered, StartOf startOf)
    {
        // The list must be sorted by start and must not be empty: with no segments the result
        // would still be index 0.
        const auto n = segs.size();
        auto inSegment = [&] (size_t i) { return t >= startOf (segs[i]) && (i + 1 >= n || t < startOf (segs[i + 1])); };

        // -1 means nothing is remembered. A time before the remembered segment goes to the binary
        // search below; a later one is reached by stepping forwards, which is short when queries
        // move on in small steps.
        if (remembered >= 0 && static_cast<size_t> (remembered) < n && t >= startOf (segs[static_cast<size_t> (remembered)]))
        {
            auto i = static_cast<size_t> (remembered);
            while (! inSegment (i) && i + 1 < n && t >= startOf (segs[i + 1]))
                ++i;
            if (inSegment (i))
            {
                remembered = static_cast<int32_t> (i);
                return i;
            }
        }

        // The first segment starting after t; the one before it holds t, and a t before them all
        // gets index 0.
        auto pos = std::upper_bound (segs.begin(), segs.end(), t, [&] (double v, const Seg& s) { return v < startOf (s); });
        const size_t i = pos == segs.begin() ? 0 : static_cast<size_t> (pos - segs.begin()) - 1;
        remembered = static_cast<int32_t> (i);
        return i;
    }

    // Merges segments that start within collapseSeconds of the last one kept. The later one
    // replaces it, start included: starts 1.0, 1.0000005 and 2.0 leave 1.0000005 and 2.0.
    template <typename Seg>
    void collapseByStart (std::vector<Seg>& segs)
    {
        // Starts are worked back from snapshots at differing tempos, so they need not come in
        // snapshot order. The stable sort keeps that order among equal starts, so the newer
        // snapshot's segment wins.
        std::stable_sort (segs.begin(), segs.end(), [] (const Seg& a, const Seg& b) { return secondsLess (a.startSeconds, b.startSeconds); });
        std::vector<Seg> kept;
        kept.reserve (segs.size());
        for (auto& s : segs)
        {
            if (kept.empty() || s.startSeconds >= kept.back().startSeconds + collapseSeconds)
                kept.push_back (s);
            else
                kept.back() = s;
        }
        segs.swap (kept);
    }

    // The number of the reference bar. One that starts before zero is counted back from bar 1 at zero, not
    // taken as stored: earlier recorders clamped it to 1, which put every later bar one ahead.
    int64_t referenceBarNumber (const TransportSnapshot& ref) noexcept
    {
        if (std::isfinite (ref.ppqOfLastBarStart) && ref.ppqOfLastBarStart < -barStartTolerance)
        {
            const double length = barLengthInQuarters (metrePartOr4 (ref.numerator), metrePartOr4 (ref.denominator));
            const double counted = barNumberAtBarStart (ref.ppqOfLastBarStart, length);
            // Limited before the cast, because converting a double too large for int64_t is
            // undefined. RebuildBars starts its list at this number.
            return static_cast<int64_t> (std::max (counted, 1.0 - static_cast<double> (SongModelNonAra::maxBars)));
        }
        return std::max<int64_t> (ref.barNumber, 1);
    }

    // Reads the fields in the order writeKey writes them; the two have to change together.
    KeySegment readKey (BoundedStreamReader& r)
    {
        KeySegment k;
        k.position = r.readDouble();
        k.key = r.readString().toStdString();
        k.scale = r.readString().toStdString();
        k.useFlats = r.readInt();
        return k;
    }

    void writeKey (juce::OutputStream& out, const KeySegment& k)
    {
        out.writeDouble (k.position);
        out.writeString (corvel::text::stringFromUntrustedUtf8 (k.key));
        out.writeString (corvel::text::stringFromUntrustedUtf8 (k.scale));
        out.writeInt (k.useFlats);
    }

    //==============================================================================
    // Completes version-1 snapshots as the capture recorder completes live positions; a snapshot that cannot
    // be completed is kept as stored.
    void completeVersion1Snapshots (std::vector<TransportSnapshot>& list)
    {
        // One builder goes through the whole list in order, starting from a restart.
        TransportSnapshotBuilder builder;
        builder.restart (0.0, std::numeric_limits<double>::quiet_NaN());

        for (auto& s : list)
        {
            // Version 1 stored each of these values, so all of them are marked as present.
            HostTransportFields f;
            f.hasSeconds = true;
            f.seconds = s.seconds;
            f.hasPpq = true;
            f.ppqPosition = s.ppqPosition;
            f.hasLastBarStart = true;
            f.ppqOfLastBarStart = s.ppqOfLastBarStart;
            f.hasBpm = true;
            f.bpm = s.bpm;
            f.hasMetre = true;
            f.numerator = s.numerator;
            f.denominator = s.denominator;
            builder.resolve (f, 0, s);
        }
    }
}

//==============================================================================
SongModelNonAra::SongModelNonAra() = default;

// A table's built flag is set even when the table comes out empty, so a model without snapshots is
// not rebuilt on each query.
void SongModelNonAra::ensureTempo() { if (! tempoBuilt) RebuildTempoMap(); }
void SongModelNonAra::ensureTimeSignatures() { if (! timeSignaturesBuilt) RebuildTimeSignatures(); }
void SongModelNonAra::ensureBars() { if (! barsBuilt) RebuildBars(); }

void SongModelNonAra::invalidateAndRebuild()
{
    tempoBuilt = timeSignaturesBuilt = barsBuilt = false;
    // Remembered indexes belong to the old tables; -1 makes the next lookup search afresh.
    timeToBeatsIndex = tempoAtIndex = timeSignatureIndex = -1;
    RebuildTempoMap();
    RebuildTimeSignatures();
    // Last, because the bars are laid out with the tempo and metre tables.
    RebuildBars();
}

namespace
{
    // Adds a batch in time order; of snapshots at the same time the later one stays.
    void mergeSnapshots (std::vector<TransportSnapshot>& snapshots, const std::vector<TransportSnapshot>& batch)
    {
        // Appended before a stable sort, so at equal times the batch's snapshots come after the
        // stored ones and replace them below.
        snapshots.insert (snapshots.end(), batch.begin(), batch.end());
        std::stable_sort (snapshots.begin(), snapshots.end(),
                          [] (const TransportSnapshot& a, const TransportSnapshot& b) { return secondsLess (a.seconds, b.seconds); });

        std::vector<TransportSnapshot> kept;
        kept.reserve (snapshots.size());
        for (auto& s : snapshots)
        {
            // Measured from the snapshot kept last. With stored snapshots at 4.0 and 5.0 and a new
            // one at 4.0, the new one and the one at 5.0 remain.
            if (kept.empty() || std::abs (s.seconds - kept.back().seconds) >= collapseSeconds)
                kept.push_back (s);
            else
                kept.back() = s;
        }
        snapshots.swap (kept);
    }
}

void SongModelNonAra::AddTransportSnapshots (const std::vector<TransportSnapshot>& batch)
{
    // An empty batch causes neither a rebuild nor a notification.
    if (batch.empty())
        return;

    mergeSnapshots (snapshots, batch);
    // Rebuilt before the notification, so a listener that queries the model at once sees the new
    // tables.
    invalidateAndRebuild();
    notifyListeners ([] (Listener& l) { l.songDataChanged(); });
}

void SongModelNonAra::RebuildTempoMap()
{
    tempoSegments.clear();
    tempoBuilt = true;
    timeToBeatsIndex = tempoAtIndex = -1;
    if (snapshots.empty())
        return;

    for (auto& s : snapshots)
    {
        const double bpm = bpmOrDefault (s.bpm);
        // Compared with the last segment, not the last snapshot, so a slow drift is noticed too:
        // 120, 120.006 and 120.012 open a second segment at the third. A segment starts at the bar
        // line before its snapshot, so a new tempo holds from the start of that bar.
        if (tempoSegments.empty() || std::abs (bpm - tempoSegments.back().bpm) > 0.01)
            tempoSegments.push_back ({ barStartSeconds (s, bpm), bpm, 0.0 });
    }

    // Before the beats are summed, because sorting and merging change which segment comes before
    // which.
    collapseByStart (tempoSegments);

    for (size_t i = 1; i < tempoSegments.size(); ++i)
    {
        const auto& prev = tempoSegments[i - 1];
        const double dt = tempoSegments[i].startSeconds - prev.startSeconds;
        // The first segment starts at beat 0. With 120 bpm from 0 s and 90 from 4 s, the second
        // starts at 4 * 120 / 60 = 8.
        tempoSegments[i].startBeat = prev.startBeat + (dt > 0.0 ? dt * prev.bpm / 60.0 : 0.0);
    }
}

void SongModelNonAra::RebuildTimeSignatures()
{
    timeSignatures.clear();
    timeSignaturesBuilt = true;
    timeSignatureIndex = -1;

    for (auto& s : snapshots)
    {
        const int32_t num = metrePartOr4 (s.numerator);
        const int32_t den = metrePartOr4 (s.denominator);
        // A segment is opened only when the metre changes, and it too begins at the bar line
        // before its snapshot.
        if (timeSignatures.empty() || timeSignatures.back().numerator != num || timeSignatures.back().denominator != den)
            timeSignatures.push_back ({ barStartSeconds (s, bpmOrDefault (s.bpm)), num, den });
    }

    // When two metres are traced back to the same bar line, the one from the later snapshot stays.
    collapseByStart (timeSignatures);
}

void SongModelNonAra::RebuildBars()
{
    bars.clear();
    barsBuilt = true;
    if (snapshots.empty())
        return;

    ensureTempo();
    ensureTimeSignatures();

    // Steps over the leading snapshots that lie in the first one's bar, with the same number and
    // the same bar start; the last of them becomes the reference.
    size_t refIndex = 0;
    while (refIndex + 1 < snapshots.size()
           && snapshots[refIndex + 1].barNumber == snapshots[0].barNumber
           && std::abs (snapshots[refIndex + 1].ppqOfLastBarStart - snapshots[refIndex].ppqOfLastBarStart) <= 1e-6)
        ++refIndex;

    const auto& ref = snapshots[refIndex];
    const double b = bpmOrDefault (ref.bpm);
    const int64_t n = referenceBarNumber (ref);
    const auto& metre = TimeSignatureAt (ref.seconds);
    // Quarters in the bar times seconds per quarter: 3/4 at 90 bpm gives 3 * 4 / 4 * 60 / 90 = 2
    // s.
    const double refBarLength = metre.numerator * 4.0 / metre.denominator * 60.0 / b;
    const double refStart = barStartSeconds (ref, b);

    // Bar 1 first, or the reference bar when it lies before zero.
    const int64_t first = std::min<int64_t> (n, 1);
    // The bars before the reference are taken to be as long as it is: reference bar 5 at 8 s with
    // 2 s bars puts bar 1 at 8 - 4 * 2 = 0 s. When the reference itself comes first, nothing is
    // subtracted.
    double start = refStart - static_cast<double> (n - first) * refBarLength;

    // The list runs one bar past the highest number in any snapshot, and at least one past the
    // reference.
    int64_t last = n + 1;
    for (auto& s : snapshots)
        last = std::max<int64_t> (last, static_cast<int64_t> (s.barNumber) + 1);
    last = std::min (last, first + maxBars - 1); // stored bar numbers are outside input

    // The cap above bounds both this allocation and the loop.
    bars.reserve (static_cast<size_t> (last - first + 1));
    for (int64_t bar = first; bar <= last; ++bar)
    {
        // Tempo and metre are read at the bar's start and hold for its whole length, so a change
        // in the middle of a bar shows from the next one.
        const double bpm = TempoAt (start);
        const auto& sig = TimeSignatureAt (start);
        const double end = start + sig.numerator * 4.0 / sig.denominator * 60.0 / bpm;
        bars.push_back ({ static_cast<int32_t> (bar), start, end, sig.numerator, sig.denominator, bpm });
        // Each bar starts exactly where the one before ends, so neighbours leave no gap.
        start = end;
    }
}

double SongModelNonAra::TempoAt (double seconds)
{
    ensureTempo();
    if (tempoSegments.empty())
        return defaultBpm;
    // A time before the first segment gets the first segment's tempo.
    const auto i = findSegment (tempoSegments, seconds, tempoAtIndex, [] (const TempoSegment& s) { return s.startSeconds; });
    return bpmOrDefault (tempoSegments[i].bpm);
}

// The reference points into the segment table or at defaultMetre, so it must not be kept across a
// rebuild.
const TimeSignatureSegment& SongModelNonAra::TimeSignatureAt (double seconds)
{
    ensureTimeSignatures();
    if (timeSignatures.empty())
        return defaultMetre;
    const auto i = findSegment (timeSignatures, seconds, timeSignatureIndex,
                                [] (const TimeSignatureSegment& s) { return s.startSeconds; });
    return timeSignatures[i];
}

double SongModelNonAra::TimeToBeats (double seconds)
{
    ensureTempo();
    // Without snapshots two beats pass per second (120 bpm); BeatsToTime uses the inverse, half a
    // second per beat.
    if (tempoSegments.empty())
        return 2.0 * seconds;
    // Times before the first segment are held at its start and give beat 0, so they do not survive
    // a round trip through BeatsToTime.
    const double t = std::max (seconds, tempoSegments.front().startSeconds);
    // Uses an index of its own, so calls to TempoAt at other times do not disturb it.
    const auto i = findSegment (tempoSegments, t, timeToBeatsIndex, [] (const TempoSegment& s) { return s.startSeconds; });
    const auto& seg = tempoSegments[i];
    // In a 90 bpm segment that starts at 4 s and beat 8, 6 s is 8 + 2 * 90 / 60 = 11.
    return seg.startBeat + (t - seg.startSeconds) * seg.bpm / 60.0;
}

double SongModelNonAra::BeatsToTime (double beats)
{
    ensureTempo();
    if (tempoSegments.empty())
        return beats * 0.5;
    // Besides answering for early beats, this ensures that the search below finds at least one
    // segment at or before the beat, so pos - 1 exists.
    if (beats <= tempoSegments.front().startBeat)
        return tempoSegments.front().startSeconds;
    auto pos = std::upper_bound (tempoSegments.begin(), tempoSegments.end(), beats,
                                 [] (double v, const TempoSegment& s) { return v < s.startBeat; });
    const auto& seg = *(pos - 1);
    return seg.startSeconds + (beats - seg.startBeat) * 60.0 / seg.bpm;
}

float SongModelNonAra::GetGridStepAt (double seconds, int32_t code)
{
    ensureBars();
    if (bars.empty())
        return 0.25f;
    const auto d = ResolveDivision (code);
    // The last bar answers for a time that no bar covers, whether before the first or after the
    // end.
    const BarInfo* bar = &bars.back();
    for (auto& b : bars)
    {
        // The end is exclusive, so a time on a bar line belongs to the bar that starts there.
        if (b.startSeconds <= seconds && b.endSeconds > seconds)
        {
            bar = &b;
            break;
        }
    }
    // Lines are spread evenly over the bar: 1.5 s with 12 lines gives 0.125 s.
    return static_cast<float> ((bar->endSeconds - bar->startSeconds) / GetGridLinesPerBar (bar->numerator, d));
}

std::pair<double, double> SongModelNonAra::GetBarRange (double from, double to)
{
    ensureBars();
    // An empty, reversed or NaN range comes back as it is.
    if (! (from < to) || bars.empty())
        return { from, to };

    const BarInfo* first = nullptr;
    const BarInfo* last = nullptr;
    for (auto& b : bars)
    {
        // Bars that only touch an edge of the range do not count. With 2 s bars from 0, 2 to 4
        // stays as it is and 3 to 5 becomes 2 to 6.
        if (b.startSeconds < to && b.endSeconds > from)
        {
            if (first == nullptr)
                first = &b;
            last = &b;
        }
    }
    // The range lies wholly outside the bar list, so there is nothing to widen it to.
    if (first == nullptr)
        return { from, to };
    return { first->startSeconds, last->endSeconds };
}

void SongModelNonAra::GetBeats (double from, double to, bool, bool wholeBars, std::vector<BeatInfo>& out)
{
    out.clear();
    ensureBars();
    if (! (from < to) || bars.empty())
        return;

    if (wholeBars)
    {
        std::tie (from, to) = GetBarRange (from, to);
        if (! (from < to))
            return;
    }

    // Each bar that meets the range gives all its beats, so the first and last few may lie outside
    // it.
    for (auto& b : bars)
    {
        // Bars are in time order, so no later one can meet the range. One that starts exactly at
        // the end still counts, while one that ends exactly at the start is skipped below.
        if (b.startSeconds > to)
            break;
        if (! (b.endSeconds > from))
            continue;

        const int32_t count = metrePartOr4 (b.numerator);
        const int32_t den = metrePartOr4 (b.denominator);
        const double bpm = bpmOrDefault (b.bpm);
        // A beat lasts 4 / den quarters of 60 / bpm seconds each, hence 240 / (den * bpm): eighths
        // at 120 bpm are 0.25 s apart.
        for (int32_t i = 0; i < count; ++i)
            out.push_back ({ b.barNumber, b.startSeconds + i * 240.0 / (den * bpm), i + 1, count });
    }
}

const KeySegment* SongModelNonAra::GetKeySegmentAt (double seconds)
{
    if (keys.empty())
        return &defaultKey;
    // Times up to the first key get that key, which also makes pos - 1 below a valid position. The
    // search needs the keys in ascending order.
    if (seconds <= keys.front().position)
        return &keys.front();
    auto pos = std::upper_bound (keys.begin(), keys.end(), seconds,
                                 [] (double v, const KeySegment& k) { return v < k.position; });
    return &*(pos - 1);
}

//==============================================================================
bool SongModelNonAra::WriteToStream (juce::OutputStream& out, const std::vector<TransportSnapshot>& pending)
{
    // Pending snapshots are merged into a copy, so saving leaves the model and its tables as they
    // were; with none pending nothing is copied.
    auto merged = pending.empty() ? std::vector<TransportSnapshot>() : snapshots;
    if (! pending.empty())
        mergeSnapshots (merged, pending);
    const auto& written = pending.empty() ? snapshots : merged;

    // The version comes first because ParseBlock chooses the layout by it.
    out.writeInt (blockVersion);
    out.writeInt (ticksPerQuarter);
    writeKey (out, defaultKey);
    out.writeInt (static_cast<int> (keys.size()));
    for (auto& k : keys)
        writeKey (out, k);
    out.writeInt (static_cast<int> (written.size()));
    for (auto& s : written)
    {
        // This order is the one ParseBlock reads. The last three values are expected there from
        // version 2 on, so any other change of layout needs a new version number.
        out.writeDouble (s.seconds);
        out.writeDouble (s.ppqPosition);
        out.writeDouble (s.ppqOfLastBarStart);
        out.writeInt (s.barNumber);
        out.writeDouble (s.bpm);
        out.writeInt (s.numerator);
        out.writeInt (s.denominator);
        out.writeInt64 (s.samples);
        out.writeInt (s.validFlags);
        out.writeInt (s.hostFlags);
    }
    return true;
}

SongModelNonAra::ParseResult SongModelNonAra::ParseBlock (juce::InputStream& in, Block& out)
{
    // The smallest key: a double, two empty strings of one terminator byte each, and an int, 14
    // bytes together.
    constexpr int64_t minKeyBytes = 8 + 1 + 1 + 4;
    // 44 bytes for a version 1 snapshot; the three fields added in version 2 make it 60.
    constexpr int64_t snapshotV1Bytes = 8 * 3 + 4 + 8 + 4 + 4;
    constexpr int64_t snapshotV2Bytes = snapshotV1Bytes + 8 + 4 + 4;

    BoundedStreamReader r (in);
    const auto version = r.readInt();
    if (! r.ok)
        return ParseResult::corrupt;
    // Settled before anything else is read, since the layout of a newer block is not known here.
    if (version > blockVersion)
        return ParseResult::newerVersion;
    if (version < 1)
        return ParseResult::unknownVersion;

    // Filled locally and moved out at the end, so the caller's block stays untouched unless
    // parsing succeeds.
    Block b;
    b.ticksPerQuarter = r.readInt();
    b.defaultKey = readKey (r);

    auto readCount = [&r] (juce::int64 minBytes)
    {
        const auto n = r.readInt();
        // A count is accepted only when canHold agrees that many items of the smallest size fit;
        // otherwise it reads as 0. This keeps a damaged count from driving the reserve and the
        // loop below.
        return (n > 0 && r.canHold (n, minBytes)) ? n : 0;
    };

    const auto keyCount = readCount (minKeyBytes);
    for (int32_t i = 0; i < keyCount && r.ok; ++i)
        b.keys.push_back (readKey (r));

    const auto snapshotCount = readCount (version == 1 ? snapshotV1Bytes : snapshotV2Bytes);
    if (r.ok)
        b.snapshots.reserve (static_cast<size_t> (snapshotCount));
    for (int32_t i = 0; i < snapshotCount && r.ok; ++i)
    {
        TransportSnapshot s;
        s.seconds = r.readDouble();
        s.ppqPosition = r.readDouble();
        s.ppqOfLastBarStart = r.readDouble();
        s.barNumber = r.readInt();
        s.bpm = r.readDouble();
        s.numerator = r.readInt();
        s.denominator = r.readInt();
        if (version >= 2)
        {
            s.samples = r.readInt64();
            s.validFlags = r.readInt();
            s.hostFlags = r.readInt();
        }
        else
        {
            // Version 1 has no sample position: samples keeps its initial value and the flags
            // leave it out.
            s.validFlags = s.hostFlags = version1Flags;
        }
        b.snapshots.push_back (s);
    }

    // The loops stop quietly at a failed read; here that becomes an error instead of a shortened
    // list.
    if (! r.ok)
        return ParseResult::corrupt;

    if (version == 1 && ! b.snapshots.empty())
        completeVersion1Snapshots (b.snapshots);

    out = std::move (b);
    return ParseResult::ok;
}

void SongModelNonAra::ApplyBlock (Block block)
{
    // Replaces the whole state: snapshots gathered before are dropped, not merged with the loaded
    // ones.
    ticksPerQuarter = block.ticksPerQuarter;
    defaultKey = std::move (block.defaultKey);
    keys = std::move (block.keys);
    snapshots = std::move (block.snapshots);
    invalidateAndRebuild();
    notifyListeners ([] (Listener& l) { l.songDataChanged(); });
}

bool SongModelNonAra::ReadFromStream (juce::InputStream& in)
{
    Block block;
    // Parsing and applying are separate steps, so a failed read leaves the model unchanged. Only
    // corrupt data is logged; a newer or unknown version just returns false.
    const auto result = ParseBlock (in, block);
    if (result == ParseResult::corrupt)
        juce::Logger::writeToLog ("ERROR Reading song model block: truncated or corrupt data");
    if (result != ParseResult::ok)
        return false;
    ApplyBlock (std::move (block));
    return true;
}

//==============================================================================
int SongModelNonAra::exportTicksPerQuarter() const noexcept
{
    // The file's division is a positive 15-bit number; a restored value outside it falls back.
    constexpr int32_t maxTicks = 0x7fff;
    return ticksPerQuarter > 0 && ticksPerQuarter <= maxTicks ? ticksPerQuarter : 960;
}

void SongModelNonAra::AddMetaEvent (juce::MidiMessageSequence& sequence, const juce::MidiMessage& message, double tick)
{
    const int n = sequence.getNumEvents();
    if (n > 0)
    {
        auto& lastEvent = sequence.getEventPointer (n - 1)->message;
        const bool bothTempo = lastEvent.isTempoMetaEvent() && message.isTempoMetaEvent();
        const bool bothMetre = lastEvent.isTimeSignatureMetaEvent() && message.isTimeSignatureMetaEvent();
        // Only the last event is compared, and only with its own kind. A tempo at the tick of a
        // metre change is added beside it, while a second tempo at that tick replaces the first.
        if (lastEvent.getTimeStamp() == tick && (bothTempo || bothMetre))
        {
            lastEvent = message;
            // The assignment brings the new message's own time stamp along, so the tick has to be
            // set again.
            lastEvent.setTimeStamp (tick);
            return;
        }
    }
    sequence.addEvent (message, tick); // after every event at or before tick
}

void SongModelNonAra::BuildTempoTrack (juce::MidiMessageSequence& sequence, double startBeats)
{
    sequence.clear();
    ensureTempo();
    ensureTimeSignatures();

    const double tpq = exportTicksPerQuarter();
    const double s = roundHalfEven (tpq * startBeats);
    // Each time is rounded to a tick before the start tick is subtracted, just as
    // WriteMidiWithMeta does for the notes, so a note on a tempo change lands on the same tick.
    auto tickOf = [&] (double seconds) { return roundHalfEven (tpq * TimeToBeats (seconds)); };
    auto tempoEvent = [] (double bpm) { return juce::MidiMessage::tempoMetaEvent (juce::roundToInt (tempoMicrosecondsPerQuarter (bpm))); };

    const double b0 = tempoSegments.empty() ? defaultBpm : bpmOrDefault (tempoSegments.front().bpm);
    auto metreOf = [] (const TimeSignatureSegment& m) { return std::make_pair (m.numerator < 1 ? 4 : m.numerator, m.denominator < 1 ? 4 : m.denominator); };
    auto firstMetre = timeSignatures.empty() ? std::make_pair (4, 4) : metreOf (timeSignatures.front());

    // What is in force at the export start stands at tick 0; later changes follow relative to the start.
    auto metreAtStart = firstMetre;
    // Segments are in time order, so the last one at or before the start wins. With changes at
    // ticks 0, 3840 and 7680 and a start at 4000, the one at 3840 is in force.
    for (auto& m : timeSignatures)
        if (tickOf (m.startSeconds) <= s)
            metreAtStart = metreOf (m);
    double bpmAtStart = b0;
    for (auto& t : tempoSegments)
        if (tickOf (t.startSeconds) <= s)
            bpmAtStart = bpmOrDefault (t.bpm);

    AddMetaEvent (sequence, juce::MidiMessage::timeSignatureMetaEvent (metreAtStart.first, metreAtStart.second), 0.0);
    AddMetaEvent (sequence, tempoEvent (bpmAtStart), 0.0);

    for (size_t i = 0; i < timeSignatures.size(); ++i)
    {
        const auto m = metreOf (timeSignatures[i]);
        const double tick = tickOf (timeSignatures[i].startSeconds);
        // Changes up to the start are already covered by the event at tick 0. In the example
        // above, the one at 7680 goes to 7680 - 4000 = 3680.
        if ((i > 0 || m != firstMetre) && tick > 0.0 && tick > s)
            AddMetaEvent (sequence, juce::MidiMessage::timeSignatureMetaEvent (m.first, m.second), tick - s);
    }
    for (size_t i = 0; i < tempoSegments.size(); ++i)
    {
        const double bpm = bpmOrDefault (tempoSegments[i].bpm);
        const double tick = tickOf (tempoSegments[i].startSeconds);
        if ((i > 0 || std::abs (bpm - b0) > 0.01) && tick > 0.0 && tick > s)
            AddMetaEvent (sequence, tempoEvent (bpm), tick - s);
    }
    sequence.updateMatchedPairs();
}

void SongModelNonAra::WriteMidiWithMeta (const juce::File& file, juce::MidiMessageSequence& notes, double start, double,
                                         const MidiExportOptions&)
{
    const double tpq = exportTicksPerQuarter();
    const double startBeats = TimeToBeats (start);
    const double s = roundHalfEven (tpq * startBeats);
    for (int i = 0; i < notes.getNumEvents(); ++i)
    {
        auto& m = notes.getEventPointer (i)->message;
        // Seconds become ticks from the start, in place. At 120 bpm from 0 s and 960 ticks, a
        // start at 2 s is tick 3840, and a note at 3 s gets 5760 - 3840 = 1920. Notes before the
        // start come out negative.
        m.setTimeStamp (roundHalfEven (tpq * TimeToBeats (m.getTimeStamp())) - s);
    }

    juce::MidiMessageSequence tempoTrack;
    // Gets the start in beats, not ticks, and rounds it the same way as above, so both tracks
    // share one origin.
    BuildTempoTrack (tempoTrack, startBeats);
    writeTwoTrackMidiFile (file, exportTicksPerQuarter(), tempoTrack, notes);
}
