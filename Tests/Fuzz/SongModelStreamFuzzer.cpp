// Arbitrary bytes into the song-model stream reader and the layer-results reader: no crash, leak, hang or
// oversized allocation, and whatever reads back writes again, and from that first save on the same bytes.
#include "FuzzSupport.h"
#include "Model/FakeCaptureState.h"
#include "Model/SongModelStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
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
            // A state saves as it was read: its first save reads back into a state that saves the same bytes.
            juce::MemoryOutputStream out;
            writeSongModel (state, out, key);
            modeltest::FakeCaptureState again;
            juce::String againKey;
            juce::MemoryInputStream saved (out.getData(), out.getDataSize(), false);
            if (! readSongModel (again, saved, againKey))
                std::abort();
            juce::MemoryOutputStream secondOut;
            writeSongModel (again, secondOut, againKey);
            if (againKey != key || secondOut.getMemoryBlock() != out.getMemoryBlock())
                std::abort();
        }
    }
    else if (auto results = readLayerResults (in, version))
    {
        results->notes->sort();
        juce::MemoryOutputStream out;
        writeLayerResults (out, results.get());
        juce::MemoryInputStream saved (out.getData(), out.getDataSize(), false);
        const auto again = readLayerResults (saved, songModelStreamVersion);
        if (again == nullptr)
            std::abort();
        juce::MemoryOutputStream secondOut;
        writeLayerResults (secondOut, again.get());
        if (secondOut.getMemoryBlock() != out.getMemoryBlock())
            std::abort();
    }
    return 0;
}
