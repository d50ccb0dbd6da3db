#pragma once

#include "Analysis/Block2d.h"
#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Model/NoteEventList.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class APitchActivationsToNotes;

/** Describes an audio-to-pitch network by its constants and makes decoders for it. */
class AAudioToPitch
{
public:
    /**
        The result of one audio-to-MIDI analysis of one audio range. Always owned through std::shared_ptr.
        Copies share the note lists and the activation blocks.
    */
    struct OutputResults
    {
        OutputResults() = default;
        OutputResults (const OutputResults&) = default;
        OutputResults& operator= (const OutputResults&) = default;

        /** Network outputs by name ("onset", "velocity", "note"); 88 rows, one column per frame. */
        std::map<std::string, std::shared_ptr<Block2d<float>>> activations;
        std::shared_ptr<NoteEventList> notes;        ///< shown notes
        std::shared_ptr<NoteEventList> hiddenNotes;  ///< outside the window or below the threshold; orders not kept
        float threshold = 0.1f;
        std::array<bool, 2> carriedFlags { { false, false } };
        bool isDrums = false;
        int32_t carriedCount = 1;
        std::array<float, 9> classThresholds {};
        bool classFlag = false;
        double carriedValue = 0.0;
        double regionStart = 0.0;   ///< window on the host timeline, seconds
        double regionEnd = 0.0;
        double sourceStart = 0.0;   ///< same window inside the analysed audio, seconds
        double sourceEnd = 0.0;
        float tuningHz = 0.0f;
        int32_t tuningCents = 0;
        int32_t colour = -1;        ///< ARGB bits

        /** What turns a note time (inside the analysed audio) into a time on the host timeline. */
        double playbackOffset() const noexcept { return regionStart - sourceStart; }

        /** Whether a note (times inside the analysed audio) overlaps the window [regionStart, regionEnd) of the
            host timeline, with offset what turns its times into timeline times. */
        static bool windowHolds (double regionStart, double regionEnd, double offset, const NoteEvent& n) noexcept;

        /** The one rule of what is shown: the note overlaps the window and reaches the threshold. */
        bool shows (const NoteEvent& n) const noexcept;

        /**
            Moves every note to the list the rule gives it (shown or hidden) and keeps the shown list's orders.
            False when there is no shown list. Message thread.
        */
        bool UpdateVisibleNotes();

        /** Puts a note into the list the rule gives it: its position in the shown list, -1 among the hidden notes
            (-1 and the note dropped when there is no shown list). Message thread. */
        int32_t placeNote (std::unique_ptr<NoteEvent> note);

        /**
            Changes the threshold and moves notes between the lists. False when there is no shown list or the
            threshold is unchanged (or NaN); otherwise true when the number of shown notes changed.
        */
        bool SetThreshold (float newThreshold);
    };

    virtual ~AAudioToPitch() = default;

    virtual int getLatencySamples() const = 0;
    virtual double getSampleRate() const = 0;
    virtual int getActivationCount (int frames) const = 0;
    virtual int getNumPitches() const = 0;
    virtual int getHopSize() const = 0;
    virtual double getMinFrequency() const = 0;
    virtual double getBinFrequency (int binsPerSemitone, int bin) const = 0;
    virtual double getFrameDuration() const = 0;
    virtual bool reservedQuery() const = 0;
    virtual std::shared_ptr<APitchActivationsToNotes> createDecoder() const = 0;
    virtual bool process (const float* samples, int numSamples, double inputSampleRate,
                          const std::wstring& modelName, OutputResults& results) = 0;
};
