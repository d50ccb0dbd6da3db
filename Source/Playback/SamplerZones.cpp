#include "Playback/SamplerZones.h"
#include "CorvelSampleData.h"

namespace
{
    constexpr float releaseSeconds = 0.08f;

    SamplerZone makeZone (const char* name, const char* data, int size, int root, int lowest, int highest)
    {
        return { name, data, (std::uint32_t) size, root, lowest, highest, 0.0f, releaseSeconds };
    }
} // namespace

// Each of the three lower zones ends at its root (lower notes pitch down); only the top zone also pitches up. Never
// destroyed: a load queued as the process exits, after its exit's wait for the loads has run, still reads them.
const std::vector<SamplerZone>& builtinSampleZones = *new std::vector<SamplerZone> {
    makeZone ("F#5", CorvelSampleData::piano_Fs5_wav, CorvelSampleData::piano_Fs5_wavSize, 78, 67, 121),
    makeZone ("F#4", CorvelSampleData::piano_Fs4_wav, CorvelSampleData::piano_Fs4_wavSize, 66, 55, 66),
    makeZone ("F#3", CorvelSampleData::piano_Fs3_wav, CorvelSampleData::piano_Fs3_wavSize, 54, 43, 54),
    makeZone ("F#2", CorvelSampleData::piano_Fs2_wav, CorvelSampleData::piano_Fs2_wavSize, 42, 21, 42),
};

const std::vector<SamplerZone>& getSampleZones (const juce::String&)
{
    return builtinSampleZones;
}
