/*
 * Answers timeline questions (beats, bars, grid steps, keys) and exports MIDI from one ARA musical
 * context of the host. Selecting a context registers this object as its listener, rebuilds the key
 * segments and the tempo map and then tells the model's own listeners; later content updates
 * rebuild just the part they affect. Bar, beat and grid queries make fresh converters from the
 * context on each call, while the two hooks answer from the cached tempo map, which is kept after
 * the context is gone. The export reads the context too and puts notes and meta events on one tick
 * scale.
 */
#include "Model/SongDataModelAra.h"
#include "Model/KeySignatureNames.h"
#include "Platform/Host/HostMusicalValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace araglue;

namespace
{
    using hostmusic::defaultBpm;
    // Beats GetBeats walks at most in one call, so a wild tempo map cannot stall the message thread: more than a
    // view is pixels wide are never all drawn. A view holding more gets its bar lines and every so many beats.
    constexpr double maxBeatsPerQuery = 16384.0;
    // Beats further from zero are not counted: up to here every whole beat is a double of its own.
    constexpr double maxBeat = 1099511627776.0; // 2^40
    // A beat counts as inside the range asked for up to this far outside it (seconds).
    constexpr double beatTimeTolerance = 1.0e-6;

    bool available (const ARAMusicalContext* c, ContentType type)
    {
        return HostMusicalContextContentReader::isContentAvailable (c, type);
    }

    //==============================================================================
    // Export helpers: placement of meta events relative to the export start.
    struct TimedChange
    {
        double seconds = 0.0;
        juce::MidiMessage message;
    };

    // Maps host seconds to export ticks: quarters since the export start times ticksPerQuarter,
    // plus the offset. With 960 ticks, qStart 8 and offset 3840, a time at quarter 10 lands on
    // 3840 + 2 * 960 = 5760.
    struct Placement
    {
        // Held by reference, so a Placement must not outlive the converter it was made from.
        const TempoConverter& tempo;
        // WriteMidiFile fills these by position, so a change of their order has to be made there
        // too.
        double start, end, qStart, ticksPerQuarter, offset;

        double tickAt (double seconds) const
        {
            // add passes no time before start, so the clamp matters only where quarters run
            // backwards after it.
            return std::max (offset + (tempo.getQuarterForTime (seconds) - qStart) * ticksPerQuarter, 0.0);
        }

        // Adds changes inside [start, end], and the one in force at start at the offset unless one lies at start.
        void add (std::vector<TimedChange> changes, juce::MidiMessageSequence& out) const
        {
            // Sorted first, so that the last change met before start is also the latest one. The
            // stable sort lets the later entry win among equal times.
            std::stable_sort (changes.begin(), changes.end(),
                              [] (const TimedChange& a, const TimedChange& b) { return a.seconds < b.seconds; });
            const TimedChange* inForce = nullptr;
            bool atStart = false;
            for (auto& c : changes)
            {
                if (c.seconds < start)
                    inForce = &c;
                else if (c.seconds <= end)
                {
                    // An exact comparison: a change even slightly after start leaves a gap that
                    // the one in force has to cover.
                    atStart = atStart || c.seconds == start;
                    out.addEvent (c.message, tickAt (c.seconds));
                }
            }
            // With start 10 and changes at 2, 8 and 12, the one at 8 goes to the offset and the
            // one at 12 to its own tick. If the first change lies after start, nothing is written
            // at the offset.
            if (inForce != nullptr && ! atStart)
                out.addEvent (inForce->message, offset);
        }
    };

    // Tempo changes of the context: one per entry, from the quarter distance to its successor.
    // An entry that gives no tempo is skipped, so the tempo before it stays in force: one whose successor lies
    // at the same time or earlier (no time passes in it; the successor's tempo takes over at once), and one
    // whose quarters stand still or run backwards (no file can hold it). Entries without usable positions
    // never get here.
    std::vector<std::pair<double, double>> CollectTempoChanges (const std::vector<ContentTempoEntry>& entries)
    {
        // Pairs of start time in seconds and tempo in bpm.
        std::vector<std::pair<double, double>> kept;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& a = entries[i];
            if (i + 1 == entries.size())
            {
                // The last entry has no successor to measure against, so it repeats the tempo
                // before it, or takes the default when nothing was kept.
                kept.emplace_back (a.timePosition, kept.empty() ? defaultBpm : kept.back().second);
                break;
            }
            const auto& b = entries[i + 1];
            const double dt = b.timePosition - a.timePosition;
            // The negated comparison also catches NaN. A step shorter than a microsecond is
            // accepted only while nothing has been kept yet.
            if (! (dt > 0.0) || (dt < 1e-6 && ! kept.empty()))
                continue;
            // Quarters 4 to 8 over 2 seconds give 4 / 2 * 60 = 120 bpm.
            const double bpm = (b.quarterPosition - a.quarterPosition) / dt * 60.0;
            if (! (std::isfinite (bpm) && bpm > 0.0))
                continue;
            kept.emplace_back (a.timePosition, bpm);
        }
        std::stable_sort (kept.begin(), kept.end(), [] (auto& x, auto& y) { return x.first < y.first; });

        // An entry is dropped when the next one starts less than 1e-12 s after it, so the last of
        // such a cluster stays.
        std::vector<std::pair<double, double>> result;
        for (size_t i = 0; i < kept.size(); ++i)
            if (i + 1 == kept.size() || kept[i + 1].first - kept[i].first >= 1e-12)
                result.push_back (kept[i]);
        return result;
    }

    void AddTempoEvents (const std::vector<ContentTempoEntry>& entries, const Placement& p, juce::MidiMessageSequence& out)
    {
        const auto changes = CollectTempoChanges (entries);
        // Empty only when there are no entries at all, because CollectTempoChanges keeps the last
        // entry in any case. The export then states 120 bpm: 500000 microseconds per quarter.
        if (changes.empty())
        {
            out.addEvent (juce::MidiMessage::tempoMetaEvent (500000), p.offset);
            return;
        }
        std::vector<TimedChange> timed;
        // The event holds whole microseconds, so the value is rounded before the cast, which alone
        // would cut the fraction off.
        for (auto& c : changes)
            timed.push_back ({ c.first, juce::MidiMessage::tempoMetaEvent (static_cast<int> (std::llround (tempoMicrosecondsPerQuarter (c.second)))) });
        p.add (std::move (timed), out);
    }

    void AddTimeSignatureEvents (const std::vector<ContentBarSignature>& bars, const Placement& p, juce::MidiMessageSequence& out)
    {
        if (bars.empty())
        {
            out.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), p.offset);
            return;
        }
        std::vector<TimedChange> timed;
        // Signatures are positioned in quarters, while add compares seconds with the export range;
        // hence the conversion.
        for (auto& b : bars)
            timed.push_back ({ p.tempo.getTimeForQuarter (b.position), juce::MidiMessage::timeSignatureMetaEvent (b.numerator, b.denominator) });
        p.add (std::move (timed), out);
    }

    // A beat with its quarter beside it, so that GetBeats can sort bar lines and other beats into
    // one order.
    struct PlacedBeat
    {
        double quarter;
        BeatInfo info;
    };

    /** Beat b (a whole number): its quarter, its time and its place in the bar. */
    PlacedBeat placeBeat (const TempoConverter& tempo, const BarSignaturesConverter& bars, double b)
    {
        const double q = bars.getQuarterForBeat (b);
        const auto& sig = bars.getBarSignatureForQuarter (q);
        const int32 n = sig.numerator;
        const double d = sig.denominator;
        // The place inside the bar, counted in notes of the signature's denominator: quarter 5 of
        // a 6/8 that starts at 0 gives fmod (5 * 8 / 4, 6) = 4, the fifth beat.
        double m = std::fmod ((q - sig.position) * d / 4.0, static_cast<double> (n));
        // fmod keeps the sign of its first argument, so a quarter before the signature's start
        // comes out negative: in 4/4, -1 becomes 3, the last beat of the bar before.
        if (m < 0)
            m += n;
        // The nudge lifts a value such as 2.9999999999 to 3 instead of letting floor drop it to 2.
        // One that reaches n this way is wrapped to 0 by the modulo.
        const int j = static_cast<int> (std::floor (m + 1e-9)) % n;
        // Bar index and beat count from 0 here; BeatInfo gets both counted from 1.
        return { q, { bars.getBarIndexForQuarter (q) + 1, tempo.getTimeForQuarter (q), j + 1, n } };
    }

    // A tempo map whose quarters run backwards can put a beat outside the range asked for, or nowhere.
    bool inRange (double time, double from, double to)
    {
        return std::isfinite (time) && time >= from - beatTimeTolerance && time <= to + beatTimeTolerance;
    }

    // The number a key signature event carries, sharps positive and flats negative, for a root
    // given as a circle of fifths index.
    int sharpsOrFlats (int32 root, bool major)
    {
        static const int majorSf[] = { 0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5 };
        static const int minorSf[] = { -3, 4, -1, -6, 1, -4, 3, -2, -7, 0, -5, 2 };
        // One step on the circle of fifths is seven semitones: root 1 gives pitch class 7, and
        // root -1 gives -7 + 12 = 5. Reducing root before multiplying keeps the product from
        // overflowing, and adding 12 makes a negative remainder a valid index.
        const int pitchClass = ((7 * static_cast<int> (root % 12)) % 12 + 12) % 12;
        return major ? majorSf[pitchClass] : minorSf[pitchClass];
    }

    void AddKeySignatureEvents (const std::vector<ContentKeySignature>& keys, const Placement& p, juce::MidiMessageSequence& out)
    {
        std::vector<TimedChange> timed;
        for (auto& k : keys)
        {
            // Index 4 is the major third above the root; a key without it is written as minor.
            const bool major = k.intervals[4] != 0;
            // The event's second argument is true for minor, hence the negation.
            timed.push_back ({ p.tempo.getTimeForQuarter (k.position),
                               juce::MidiMessage::keySignatureMetaEvent (sharpsOrFlats (k.root, major), ! major) });
        }
        // Without keys add gets an empty list and writes nothing; tempo and metre have defaults
        // instead.
        p.add (std::move (timed), out);
    }
}

//==============================================================================
void AraTempoMap::Rebuild()
{
    // Cleared before the null check, so a rebuild without a context empties the map and both
    // conversions then answer 0. To keep the old segments after a context is gone,
    // selectMusicalContext sets the pointer to null and does not call this.
    segments.clear();
    if (context == nullptr)
        return;

    std::vector<std::pair<double, double>> pairs;
    if (available (context, kContentTypeTempoEntries))
    {
        const auto entries = readTempoEntries (context);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (i + 1 == entries.size())
            {
                // As in CollectTempoChanges, the last entry carries on the tempo before it.
                pairs.emplace_back (entries[i].timePosition, pairs.empty() ? defaultBpm : pairs.back().second);
                break;
            }
            const auto& a = entries[i];
            const auto& b = entries[i + 1];
            // Here a first step under a microsecond is skipped too. A NaN step gets past this test
            // but fails the isfinite one below.
            if (b.timePosition - a.timePosition < 1e-6)
                continue;
            const double bpm = (b.quarterPosition - a.quarterPosition) / (b.timePosition - a.timePosition) * 60.0;
            // Zero and negative tempos are let through; they are raised to a tiny positive one
            // when the segments are made.
            if (std::isfinite (bpm))
                pairs.emplace_back (a.timePosition, bpm);
        }
    }
    // With no usable entries the map is one segment at the default tempo from time 0, so it can
    // still convert.
    if (pairs.empty())
        pairs.emplace_back (0.0, defaultBpm);

    std::stable_sort (pairs.begin(), pairs.end(), [] (auto& x, auto& y) { return x.first < y.first; });
    std::vector<std::pair<double, double>> kept;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (i + 1 == pairs.size() || pairs[i + 1].first - pairs[i].first >= 1e-12)
            kept.push_back (pairs[i]);

    // Beats are summed along the segments from 0 at the first one. Tempos of 120 at 0 s and 60 at
    // 4 s give start beats 0 and 4 * 120 / 60 = 8. Since they do not fall, beatsToTime can search
    // them.
    double beat = 0.0;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        // Kept above zero because beatsToTime divides by it.
        const double bpm = std::max (kept[i].second, 1e-6);
        segments.push_back ({ kept[i].first, beat, bpm });
        if (i + 1 < kept.size())
        {
            const double dt = kept[i + 1].first - kept[i].first;
            if (dt > 0.0)
                beat += dt * bpm / 60.0;
        }
    }
}

double AraTempoMap::timeToBeats (double seconds) const
{
    if (segments.empty())
        return 0.0;
    // Finds the first segment that starts after the given time; the one before it is in force. A
    // time before all segments uses the first.
    auto pos = std::upper_bound (segments.begin(), segments.end(), seconds,
                                 [] (double t, const AraTempoSegment& s) { return t < s.startSeconds; });
    const size_t i = pos == segments.begin() ? 0 : static_cast<size_t> (pos - segments.begin()) - 1;
    const auto& s = segments[i];
    double t = seconds;
    // With a successor the time is held inside the segment, so a time before the first of several
    // segments gives its start beat. The last one runs on without limit, and a single one also
    // runs backwards: 120 bpm from 0 s puts -1 s at beat -2.
    if (i + 1 < segments.size())
        t = juce::jlimit (s.startSeconds, segments[i + 1].startSeconds, t);
    return (t - s.startSeconds) * s.bpm / 60.0 + s.startBeat;
}

// Nothing is clamped in this direction: beats before the first segment run back at its tempo. With
// 60 bpm from 4 s and beat 8, beat 10 is (10 - 8) * 60 / 60 + 4 = 6 s.
double AraTempoMap::beatsToTime (double beats) const
{
    if (segments.empty())
        return 0.0;
    auto pos = std::upper_bound (segments.begin(), segments.end(), beats,
                                 [] (double b, const AraTempoSegment& s) { return b < s.startBeat; });
    const size_t i = pos == segments.begin() ? 0 : static_cast<size_t> (pos - segments.begin()) - 1;
    const auto& s = segments[i];
    return (beats - s.startBeat) * 60.0 / s.bpm + s.startSeconds;
}

//==============================================================================
SongDataModelAra::SongDataModelAra() = default;

SongDataModelAra::~SongDataModelAra()
{
    // Unregisters, so that no content update reaches a destroyed listener.
    if (musicalContext != nullptr)
        musicalContext->removeListener (this);
}

void SongDataModelAra::installCachedHooks()
{
    // The hooks look at tempoMap when they are called, not when they are installed, so a replaced
    // map is picked up at once. They capture this and must not be called after the model is gone.
    timeToBeatsHook = [this] (double s) { return tempoMap != nullptr ? tempoMap->timeToBeats (s) : TimeToBeats (s); };
    beatsToTimeHook = [this] (double b) { return tempoMap != nullptr ? tempoMap->beatsToTime (b) : BeatsToTime (b); };
}

void SongDataModelAra::selectMusicalContext (ARAMusicalContext* context)
{
    if (context == musicalContext)
        return;

    // The member changes first, so that listeners called from here on already get the new context
    // from GetMusicalContext.
    auto* previous = musicalContext;
    musicalContext = context;
    if (previous != nullptr)
        previous->removeListener (this);
    if (context != nullptr)
        context->addListener (this);

    // This may send keySignatureChanged while the tempo map is still the previous one; the map is
    // replaced just below, and songDataChanged goes out after both are done.
    RebuildKeySegments (context);

    if (context != nullptr)
    {
        auto map = std::make_unique<AraTempoMap>();
        map->context = context;
        map->Rebuild();
        tempoMap = std::move (map);
        installCachedHooks();
    }
    else if (tempoMap != nullptr)
    {
        // The last map's segments stay for the quantiser; the context they came from may be gone.
        tempoMap->context = nullptr;
    }

    notifyListeners ([] (Listener& l) { l.songDataChanged(); });
}

void SongDataModelAra::willDestroyMusicalContext (ARAMusicalContext* context)
{
    // Letting go here unregisters while the context can still be called and leaves musicalContext
    // null, so later queries and the destructor do not touch it. Other contexts are ignored.
    if (context == musicalContext)
        selectMusicalContext (nullptr);
}

void SongDataModelAra::doUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes scopes)
{
    // Refreshes the cached map and sends no notification. Queries that make converters from the
    // context need no refresh.
    if (scopes.affectTiming() && tempoMap != nullptr)
        tempoMap->Rebuild();
    if (scopes.affectHarmonics())
        RebuildKeySegments (musicalContext);
}

void SongDataModelAra::RebuildKeySegments (ARAMusicalContext* context)
{
    // One default segment stands in when the context gives no keys, so GetKeySegmentAt has
    // something to return. The early return below sends no keySignatureChanged.
    keySegments.assign (1, KeySegment {});
    if (context == nullptr || ! available (context, kContentTypeKeySignatures))
        return;

    const auto keys = readKeySignatures (context);
    if (! keys.empty())
    {
        const auto tempo = TempoConverter::fromMusicalContext (context);
        keySegments.clear();
        for (auto& k : keys)
        {
            KeySegment seg;
            // Index 3 is the minor third above the root; a key that contains it gets the suffix.
            seg.key = getNoteNameForCircleOfFifthsIndex (k.root) + (k.intervals[3] != 0 ? "m" : "");
            seg.scale = getKeySignatureName (k);
            // Stored in seconds, because GetKeySegmentAt compares it with a time.
            seg.position = tempo.getTimeForQuarter (k.position);
            // Looked up by the finished name, so this has to follow the line that sets seg.key.
            seg.useFlats = KeySignatureNames::lookup (seg.key);
            keySegments.push_back (seg);
        }
    }
    notifyListeners ([] (Listener& l) { l.keySignatureChanged(); });
}

ARAMusicalContext* SongDataModelAra::GetMusicalContext() { return musicalContext; }

float SongDataModelAra::SnapTime (double seconds, int32_t code, double customArg)
{
    // The tempo map is kept once a first context has been selected, so snapping goes on after that
    // context is deselected.
    if (musicalContext == nullptr && tempoMap == nullptr)
        return static_cast<float> (seconds); // no timeline yet: nothing to snap to
    return SongDataModel::SnapTime (seconds, code, customArg);
}

double SongDataModelAra::TimeToBeats (double seconds)
{
    if (musicalContext == nullptr)
        return 0.0;
    // The result is in the host's quarters, whereas the cached map counts from 0 at its first
    // segment.
    return TempoConverter::fromMusicalContext (musicalContext).getQuarterForTime (seconds);
}

double SongDataModelAra::BeatsToTime (double beats)
{
    if (musicalContext == nullptr)
        return 0.0;
    return TempoConverter::fromMusicalContext (musicalContext).getTimeForQuarter (beats);
}

float SongDataModelAra::GetGridStepAt (double seconds, int32_t code)
{
    // A grid needs both tempo and bar signatures; without either the step is a fixed 0.25 s.
    if (musicalContext == nullptr || ! available (musicalContext, kContentTypeTempoEntries)
        || ! available (musicalContext, kContentTypeBarSignatures))
        return 0.25f;

    const auto d = ResolveDivision (code);
    const auto tempo = TempoConverter::fromMusicalContext (musicalContext);
    const auto bars = BarSignaturesConverter::fromMusicalContext (musicalContext);
    const double q = tempo.getQuarterForTime (seconds);
    const auto k = bars.getBarIndexForQuarter (q);
    const double barStart = tempo.getTimeForQuarter (bars.getQuarterForBarIndex (k));
    // The end is the start of the next bar, so a tempo change inside the bar counts towards its
    // length.
    const double barEnd = tempo.getTimeForQuarter (bars.getQuarterForBarIndex (k + 1));
    // The bar's seconds are shared out evenly among its lines: a 2 s bar with 16 lines gives 0.125
    // s.
    const double step = (barEnd - barStart) / GetGridLinesPerBar (bars.getBarSignatureForQuarter (q).numerator, d);
    // A step a float cannot hold (or none at all) comes from a tempo map no grid can follow.
    if (! (step > 0.0 && step <= static_cast<double> (std::numeric_limits<float>::max())))
        return 0.25f;
    return static_cast<float> (step);
}

// Widens a range to whole bars. With 2 s bars from time 0, 3 to 5 becomes 2 to 6. Without tempo or
// bar signatures the range comes back unchanged.
std::pair<double, double> SongDataModelAra::GetBarRange (double from, double to)
{
    if (musicalContext == nullptr || ! available (musicalContext, kContentTypeTempoEntries)
        || ! available (musicalContext, kContentTypeBarSignatures))
        return { from, to };

    const auto tempo = TempoConverter::fromMusicalContext (musicalContext);
    const auto bars = BarSignaturesConverter::fromMusicalContext (musicalContext);
    const auto first = bars.getBarIndexForQuarter (tempo.getQuarterForTime (from));
    const auto last = bars.getBarIndexForQuarter (tempo.getQuarterForTime (to));
    // The start is held at 0 or later; the end is the start of the bar after the last one.
    return { std::max (tempo.getTimeForQuarter (bars.getQuarterForBarIndex (first)), 0.0),
             tempo.getTimeForQuarter (bars.getQuarterForBarIndex (last + 1)) };
}

void SongDataModelAra::GetBeats (double from, double to, bool barsOnly, bool wholeBars, std::vector<BeatInfo>& out)
{
    out.clear();
    if (musicalContext == nullptr)
        return;
    // Widened before anything else, so both the search for beats and the final inRange test use
    // the new limits.
    if (wholeBars)
        std::tie (from, to) = GetBarRange (from, to);
    if (! available (musicalContext, kContentTypeTempoEntries) || ! available (musicalContext, kContentTypeBarSignatures))
        return;

    const auto tempo = TempoConverter::fromMusicalContext (musicalContext);
    const auto bars = BarSignaturesConverter::fromMusicalContext (musicalContext);

    // Only the beats whose quarters the tempo map puts inside the range (one more either side of each stretch;
    // the time of every beat decides), however many lie between zero and there. A stretch of no duration puts
    // all its quarters at one instant: it gives one beat, its last (or, when it runs on without end, its first).
    const double lowestQuarter = bars.getQuarterForBeat (-maxBeat), highestQuarter = bars.getQuarterForBeat (maxBeat);
    // Each stretch is a run of whole beats, with its first and last included.
    std::vector<std::pair<double, double>> stretches;
    // nextBeat is the first beat no earlier stretch has taken; it stops the added margins from
    // giving a beat twice.
    double beatsInView = 0.0, nextBeat = -maxBeat;
    for (const auto& [q0, q1] : tempo.getQuarterRangesForTimes (from - beatTimeTolerance, to + beatTimeTolerance))
    {
        // Beats 3.2 to 6.7 become 3 to 7: one spare beat on either side against rounding, which
        // inRange drops again if its time lies outside.
        double firstBeat = std::max (std::ceil (bars.getBeatForQuarter (q0)) - 1.0, nextBeat);
        double lastBeat = std::min (std::floor (bars.getBeatForQuarter (q1)) + 1.0, maxBeat);
        // Nothing is left when earlier stretches took these beats; the negated form also skips
        // NaN.
        if (! (firstBeat <= lastBeat))
            continue;
        // An open stretch has an infinite end, so both ends are clamped to quarters that can be
        // converted.
        const double duration = std::abs (tempo.getTimeForQuarter (std::clamp (q1, lowestQuarter, highestQuarter))
                                          - tempo.getTimeForQuarter (std::clamp (q0, lowestQuarter, highestQuarter)));
        if (duration <= beatTimeTolerance)
        {
            const double own = std::isfinite (q1) ? std::floor (bars.getBeatForQuarter (q1))
                                                  : std::isfinite (q0) ? std::ceil (bars.getBeatForQuarter (q0)) : 0.0;
            // The chosen beat is clamped to those still free, so it cannot repeat one of an
            // earlier stretch.
            firstBeat = lastBeat = std::clamp (own, firstBeat, lastBeat);
        }
        // Kept as a double: the count can reach about 2^41.
        beatsInView += lastBeat - firstBeat + 1.0;
        nextBeat = lastBeat + 1.0;
        stretches.emplace_back (firstBeat, lastBeat);
    }

    if (beatsInView <= maxBeatsPerQuery)
    {
        // An upper bound, as the margins and barsOnly may drop some of them.
        out.reserve (static_cast<size_t> (beatsInView));
        for (const auto& [firstBeat, lastBeat] : stretches)
            for (double b = firstBeat; b <= lastBeat; b += 1.0)
                if (const auto beat = placeBeat (tempo, bars, b); (! barsOnly || beat.info.beat == 1) && inRange (beat.info.time, from, to))
                    out.push_back (beat.info);
        return;
    }

    // More beats than one call walks: every bar line (or, when the bars alone are more, every so many), and of
    // the other beats every so many, as many as fit.
    std::vector<std::pair<double, double>> barSpans; // the bars whose start may lie in each stretch
    double barsInView = 0.0;
    for (const auto& [firstBeat, lastBeat] : stretches)
    {
        const double firstBar = bars.getBarIndexForQuarter (bars.getQuarterForBeat (firstBeat));
        // Taken one beat past the end, this may name a bar that starts outside the stretch; the
        // endQuarter test below drops it.
        const double lastBar = bars.getBarIndexForQuarter (bars.getQuarterForBeat (lastBeat + 1.0));
        barSpans.emplace_back (firstBar, lastBar);
        barsInView += lastBar - firstBar + 1.0;
    }
    // 20000 bars in view give ceil (20000 / 16384) = 2, so every second bar line is kept.
    const double barStride = std::max (1.0, std::ceil (barsInView / maxBeatsPerQuery));
    // The other beats get what the bars leave of the limit: 4096 bars and 49152 beats give 49152 /
    // 12288 = 4, every fourth beat. Zero turns them off, and testing barsInView first keeps the
    // divisor positive.
    const double beatStride = barsOnly || barsInView >= maxBeatsPerQuery
                                  ? 0.0
                                  : std::max (1.0, std::ceil (beatsInView / (maxBeatsPerQuery - barsInView)));

    std::vector<PlacedBeat> placed;
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        const auto [firstBeat, lastBeat] = stretches[i];
        const double startQuarter = bars.getQuarterForBeat (firstBeat), endQuarter = bars.getQuarterForBeat (lastBeat + 1.0);
        placed.clear();
        // Starts at a multiple of the stride, not at the first bar in view, so scrolling at the
        // same stride keeps the same bars: stride 4 and first bar 6 begin at 8.
        for (double bar = std::ceil (barSpans[i].first / barStride) * barStride; bar <= barSpans[i].second; bar += barStride)
        {
            const double q = bars.getQuarterForBarIndex (static_cast<int32> (bar));
            const double time = tempo.getTimeForQuarter (q);
            // Half open, so a bar line where two stretches meet is taken once.
            if (q >= startQuarter && q < endQuarter && inRange (time, from, to))
                placed.push_back ({ q, { bars.getBarIndexForQuarter (q) + 1, time, 1, bars.getBarSignatureForQuarter (q).numerator } });
        }
        if (beatStride > 0.0)
            for (double b = std::ceil (firstBeat / beatStride) * beatStride; b <= lastBeat; b += beatStride)
                if (const auto beat = placeBeat (tempo, bars, b); beat.info.beat != 1 && inRange (beat.info.time, from, to))
                    placed.push_back (beat); // the bar lines are those above
        // Bar lines and other beats were collected one after the other; sorting by quarter
        // interleaves them.
        std::stable_sort (placed.begin(), placed.end(), [] (const PlacedBeat& x, const PlacedBeat& y) { return x.quarter < y.quarter; });
        for (const auto& beat : placed)
            out.push_back (beat.info);
    }
}

const KeySegment* SongDataModelAra::GetKeySegmentAt (double seconds)
{
    // Searched from the back, so the last segment begun by then answers; a time before them all
    // gets the first. The pointer is good until RebuildKeySegments runs again.
    for (auto it = keySegments.rbegin(); it != keySegments.rend(); ++it)
        if (it->position <= seconds)
            return &*it;
    return keySegments.empty() ? nullptr : &keySegments.front();
}

//==============================================================================
ContentBarSignature SongDataModelAra::BarSignatureAtZero (ARAMusicalContext* context)
{
    ContentBarSignature result { 4, 4, 0.0 };
    const auto tempo = TempoConverter::fromMusicalContext (context);
    double latest = -std::numeric_limits<double>::infinity();
    for (auto& b : readBarSignatures (context))
    {
        const double t = tempo.getTimeForQuarter (b.position);
        // The latest signature at or before 0 wins, and of equals the later one: starts at -4, -1
        // and 3 s give the one at -1.
        if (t <= 0.0 && t >= latest)
        {
            latest = t;
            result = b;
        }
    }
    return result;
}

void SongDataModelAra::WriteMidiWithMeta (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                                          const MidiExportOptions& options)
{
    if (musicalContext == nullptr)
    {
        juce::Logger::writeToLog ("SongDataModelAra::WriteMidiWithMeta: No ARA musical context selected, cannot export MIDI.");
        return;
    }
    try
    {
        // The notes are converted in place, so they may already hold ticks when an exception ends
        // the export.
        WriteMidiFile (file, notes, start, end, musicalContext, options);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Exception in WriteMidiWithMeta: " + juce::String (e.what()));
    }
}

void SongDataModelAra::WriteMidiFile (const juce::File& file, juce::MidiMessageSequence& notes, double start, double end,
                                      ARAMusicalContext* context, const MidiExportOptions& options)
{
    // The file's division is a positive 15-bit number.
    constexpr int maxTicks = 0x7fff;
    const int ticks = options.ticksPerQuarter > 0 && options.ticksPerQuarter <= maxTicks ? options.ticksPerQuarter : 960;
    const double P = ticks;

    const auto tempoEntries = readTempoEntries (context);
    const TempoConverter tempo (tempoEntries);
    const double qStart = tempo.getQuarterForTime (start);

    // ConvertNoteTimes
    for (int i = 0; i < notes.getNumEvents(); ++i)
    {
        auto& m = notes.getEventPointer (i)->message;
        // Seconds become ticks from the export start: with start at quarter 4, a note at quarter
        // 5.5 gets 1.5 * 960 = 1440. A sequence passed in again would have its ticks taken for
        // seconds.
        m.setTimeStamp ((tempo.getQuarterForTime (m.getTimeStamp()) - qStart) * P);
    }

    double offset = 0.0;
    if (options.shiftToFirstBar && options.firstBar >= 2)
    {
        const auto sig = BarSignatureAtZero (context);
        const double n = sig.numerator, d = sig.denominator;
        // The length of the bars before firstBar, all in the metre at time 0: firstBar 3 in 3/4 at
        // 960 ticks gives 4 / 4 * 3 * 2 * 960 = 5760.
        offset = std::nearbyint (4.0 / d * n * (options.firstBar - 1) * P);
    }
    // The notes get the offset here and the meta events through Placement; with only one of them
    // moved, the two tracks would drift apart.
    if (offset > 0.0)
        for (int i = 0; i < notes.getNumEvents(); ++i)
            notes.getEventPointer (i)->message.addToTimeStamp (offset);

    // BuildMetaTrack
    const Placement placement { tempo, start, end, qStart, P, offset };
    juce::MidiMessageSequence meta;
    AddTempoEvents (tempoEntries, placement, meta);
    AddTimeSignatureEvents (readBarSignatures (context), placement, meta);
    if (options.addKeySignatures)
        AddKeySignatureEvents (readKeySignatures (context), placement, meta);
    meta.sort();

    writeTwoTrackMidiFile (file, ticks, meta, notes);
}
