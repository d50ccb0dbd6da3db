// Arbitrary bytes into the song-model stream reader and the layer-results reader: no crash, leak, hang or
// oversized allocation, and whatever reads back must write again.
#include "FuzzSupport.h"
#include "Model/FakeCaptureState.h"
#include "Model/SongModelStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static fuzzsupport::SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);

    if (size < 2)
        return 0;

    const bool wholeStream = (data[0] & 1) == 0;
    const int version = static_cast<int8_t> (data[1]);
    juce::MemoryInputStream in (data + 2, size - 2, false);

    if (wholeStream)
    {
        modeltest::FakeCaptureState state;
        juce::String key;
        if (readSongModel (state, in, key))
        {
            juce::MemoryOutputStream out;
            writeSongModel (state, out, key);
        }
    }
    else if (auto results = readLayerResults (in, version))
    {
        results->notes->sort();
        juce::MemoryOutputStream out;
        writeLayerResults (out, results.get());
    }
    return 0;
}
