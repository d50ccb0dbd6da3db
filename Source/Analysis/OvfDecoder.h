#pragma once

#include "Analysis/AnalysisResults.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

/** Parameter record of a note decoder (fields in their stored order). */
struct DecoderParameters
{
    int32_t lowestPitch = 21;      ///< -1 at construction takes rowZeroNote
    int32_t highestPitch = 108;    ///< -1 at construction takes lastRowNote
    bool flagA = false;            ///< carried
    bool flagB = false;            ///< carried
    float onsetThreshold = 0.1f;   ///< an onset value above it starts a candidate
    float frameThreshold = 0.3f;   ///< a "note" value below it is a low frame
    float valueC = -2.0f;          ///< carried
    int32_t minNoteFrames = 2;     ///< minimum note length in frames
    int32_t allowedLowFrames = 1;  ///< low frames allowed inside a note
    float timeOffset = 0.012f;     ///< seconds added to start and end times (half a frame)
    float valueD = 1.0f;           ///< carried
    int32_t valueE = 11;           ///< carried
    bool flagC = false;            ///< carried
    float valueF = 120.0f;         ///< carried
    int32_t rowZeroNote = 21;      ///< MIDI note of row 0
    int32_t lastRowNote = 108;     ///< MIDI note of the last row
};

using ActivationMap = std::map<std::string, std::shared_ptr<Block2d<float>>>;

/** Turns activation matrices into notes. */
class APitchActivationsToNotes
{
public:
    virtual ~APitchActivationsToNotes() = default;
    virtual int getNumFrames() const = 0;
    virtual void setActivations (ActivationMap& activations) = 0;
    virtual void setParameters (const DecoderParameters& parameters) = 0;
    virtual const DecoderParameters& getParameters() const = 0;
    /** A new list; never null. */
    virtual std::shared_ptr<NoteEventList> decodeNotes() = 0;
};

/** Decoder of the transcription networks' outputs ("onset", "velocity", "note"). Its parameters are fixed
    when it is made. */
class OVF_Decoder final : public APitchActivationsToNotes
{
public:
    OVF_Decoder (int hop, float rate, const DecoderParameters& parameters);
    ~OVF_Decoder() override;

    int getNumFrames() const override;
    void setActivations (ActivationMap& activations) override;
    void setParameters (const DecoderParameters&) override {}
    const DecoderParameters& getParameters() const override { return parameters; }
    std::shared_ptr<NoteEventList> decodeNotes() override;

    /** Polled between the rows of the candidate pass and between stretches of candidates of the scan; when it
        answers true, decodeNotes ends with an empty list. */
    std::function<bool()> shouldStop;

private:
    int32_t hop;
    float rate;
    DecoderParameters parameters;
    std::shared_ptr<Block2d<float>> onset, note, velocity;
};
