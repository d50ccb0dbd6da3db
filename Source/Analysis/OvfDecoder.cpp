/*
 * Turns three matrices of per-row, per-frame activations into a list of notes. setActivations has
 * to come first, since decodeNotes gives an empty list unless the three blocks are set. Candidates
 * are collected row by row in frame order, and the scan after it depends on that order: the next
 * entry is either the next start in the same row or belongs to another row. The scan sets the end
 * frames and absorbs weaker repeats; then short notes are dropped, and rows and frames become MIDI
 * notes and seconds.
 */
#include "Analysis/OvfDecoder.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int minFramesToDecode = 5;
constexpr size_t reservedNotes = 1000;
constexpr float absorbRatio = 0.9f;
constexpr float oneThird = 0.33333334f;
constexpr int earlyFrames = 3;
constexpr float earlyConfidence = 0.7f;
constexpr size_t candidatesPerStopCheck = 4096;

// Low rows ring longer before their note activation settles: scan them for a few frames first.
int minimumScanFrames (int row)
{
    // The stop test waits for this many frames, though low frames are counted meanwhile. When two
    // low frames end a note, row 10 survives lows at s and s + 1 if s + 2 is high, while row 30
    // ends there with length 0.
    if (row <= 16)
        return 4;
    if (row <= 24)
        return 3;
    return 0;
}

// Activations that are NaN count as 0 wherever they are read.
float valueAt (const Block2d<float>& block, int row, int column)
{
    // NaN compares false with <, so unconverted it would pass for a sounding frame in the scan.
    const float v = block.at (row, column);
    return std::isnan (v) ? 0.0f : v;
}
} // namespace

OVF_Decoder::OVF_Decoder (int hopSize, float sampleRate, const DecoderParameters& p)
    : hop (hopSize), rate (sampleRate), parameters (p)
{
    if (parameters.lowestPitch == -1)
        parameters.lowestPitch = parameters.rowZeroNote;
    if (parameters.highestPitch == -1)
        parameters.highestPitch = parameters.lastRowNote;
}

OVF_Decoder::~OVF_Decoder()
{
    onset.reset();
    note.reset();
    velocity.reset();
}

int OVF_Decoder::getNumFrames() const
{
    return onset != nullptr ? onset->cols : 0;
}

void OVF_Decoder::setActivations (ActivationMap& activations)
{
    // operator[] adds a null entry to the caller's map for a missing name, and decodeNotes then
    // returns an empty list. The blocks are shared with the map, not copied.
    onset = activations["onset"];
    note = activations["note"];
    velocity = activations["velocity"];
}

std::shared_ptr<NoteEventList> OVF_Decoder::decodeNotes()
{
    auto list = std::make_shared<NoteEventList>();
    if (onset == nullptr || note == nullptr || velocity == nullptr)
        return list;

    const Block2d<float>& O = *onset;
    const Block2d<float>& N = *note;
    const Block2d<float>& V = *velocity;
    const int F = O.cols;
    const int rows = O.rows;
    if (F < minFramesToDecode || rows <= 0 || O.values.empty())
        return list;
    // Every block must cover the onset block, or nothing can be read safely.
    if (N.rows < rows || V.rows < rows || N.cols < F || V.cols < F)
        return list;
    // Silent input gives NaN activations throughout: no notes.
    if (std::isnan (O.at (0, 0)))
        return list;

    const auto stopAsked = [this] { return shouldStop && shouldStop(); };
    auto& notes = list->notes;
    notes.reserve (reservedNotes);
    for (int r = 0; r < rows; ++r)
    {
        if (stopAsked())
            return std::make_shared<NoteEventList>();
        for (int f = 0; f < F; ++f)
        {
            const float o = valueAt (O, r, f);
            if (o > parameters.onsetThreshold)
            {
                auto candidate = std::make_unique<NoteEvent>();
                candidate->startFrame = f;
                candidate->note = r;
                candidate->confidence = o;
                candidate->flag0 = candidate->flag1 = candidate->flag2 = false;
                notes.push_back (std::move (candidate));
            }
        }
    }

    for (auto& c : notes)
    {
        // The window moves inwards at the edges: a start at frame 0 averages frames 0 to 2, one at
        // F - 1 averages F - 3 to F - 1. The minimum frame count keeps F - 3 from going negative.
        const int i = std::clamp (c->startFrame - 1, 0, F - 3);
        const int r = c->note;
        c->velocity = (valueAt (V, r, i) + valueAt (V, r, i + 1) + valueAt (V, r, i + 2)) * oneThird;
    }

    const int allowedLow = parameters.allowedLowFrames + 1;
    const size_t count = notes.size();
    auto nextStartOrEnd = [&] (size_t index, int row)
    {
        // F doubles as "no further candidate in this row", which is unambiguous because a start
        // frame is below F.
        return (index < count && notes[index]->note == row) ? notes[index]->startFrame : F;
    };

    size_t nextStopCheck = candidatesPerStopCheck;
    for (size_t ci = 0; ci < count;)
    {
        // ci jumps over absorbed candidates, so it is compared with a moving limit; a test for
        // exact multiples could be stepped over.
        if (ci >= nextStopCheck)
        {
            if (stopAsked())
                return std::make_shared<NoteEventList>();
            nextStopCheck = ci + candidatesPerStopCheck;
        }
        NoteEvent& c = *notes[ci];
        const int s = c.startFrame;
        const int r = c.note;
        const int minScan = minimumScanFrames (r);
        size_t next = ci + 1;
        int end = nextStartOrEnd (next, r);
        int pos = s, low = 0, last = 0;

        for (;;)
        {
            bool stopped = false;
            while (pos < end)
            {
                if (pos - s >= minScan && low >= allowedLow)
                {
                    stopped = true;
                    break;
                }
                if (valueAt (N, r, pos) < parameters.frameThreshold)
                    ++low;
                else
                    low = 0;
                ++pos;
            }
            if (stopped)
            {
                last = pos;
                break;
            }
            last = end - 1;
            // Adjacent frames of one attack are separate candidates, and this picks the strongest.
            // Onsets 0.5 then 0.3: 0.3 is below 0.45, so the second is absorbed and the scan goes
            // on. Onsets 0.2 then 0.5: the first ends with length 0 and the second takes over.
            if (low == 0 && end != F && valueAt (O, r, end) < valueAt (O, r, s) * absorbRatio)
            {
                notes[next]->endFrame = notes[next]->startFrame; // absorbed: length 0
                notes[next]->flag2 = true;
                ++next;
                end = nextStartOrEnd (next, r);
                continue;
            }
            break;
        }

        // The trailing low run is cut off. Start 10 with frames 15 and 16 low: last is 17, the
        // length 17 - 10 - 2 = 5, the end frame 15. A length of 1 is raised to the minimum; 0
        // stays 0 and is dropped below.
        const int length = last - s - low;
        c.endFrame = s + (length > 0 ? std::max (length, parameters.minNoteFrames) : 0);
        ci = next;
    }

    // Drop absorbed candidates and those of one frame or less, keeping the order.
    notes.erase (std::remove_if (notes.begin(), notes.end(),
                                 [] (const std::unique_ptr<NoteEvent>& n) { return n->flag2 || n->endFrame - n->startFrame <= 1; }),
                 notes.end());

    for (auto& n : notes)
    {
        n->note += parameters.rowZeroNote;
        // Frame 100 with hop 384 at 16000 Hz gives 2.4 + 0.012 = 2.412 s. The offset goes into the
        // times alone; the frame fields stay as they were.
        n->startTime = static_cast<float> (n->startFrame * hop) / rate + parameters.timeOffset;
        n->endTime = static_cast<float> (n->endFrame * hop) / rate + parameters.timeOffset;
    }

    list->sort();

    for (auto& n : list->notes)
    {
        // Stopping here relies on the sort having put earlier starts first.
        if (n->startFrame > earlyFrames)
            break;
        if (n->endFrame - n->startFrame > earlyFrames)
            n->confidence = earlyConfidence;
    }
    return list;
}
