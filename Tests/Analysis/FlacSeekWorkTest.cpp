#include "Analysis/AnalysisInput.h"
#include "Analysis/CountingFlacFormat.h"
#include "Analysis/ReaderAnalysisCallbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// A damaged file whose frames end before the length its headers allow (the 17 KB one of this kind is refused now, as
// its frames exceed the stream's own largest block). A first read that jumped past its last frame tried seeks ever
// further back, doubling the distance all the way to the stream's start, each costing more than decoding it whole.
TEST (FlacSeekWork, AFirstReadPastTheLastFrameOfADamagedFileTriesAFewSeeksBackNotAllTheWayToTheStart)
{
    const auto file = juce::File (CORVEL_SOURCE_DIR)
                          .getChildFile ("Tests/Fixtures/AudioFiles")
                          .getChildFile ("audio-flac-34KB-head-then-tail-read-7.7s-cpu-asan-2.1s-release.flac");
    juce::int64 bytesRead = 0;
    juce::AudioFormatManager formats;
    formats.registerFormat (new analysistest::CountingFlacFormat (bytesRead), true);
    auto reader = openAudioFileReader (formats, file);
    ASSERT_NE (reader, nullptr);
    const auto opened = bytesRead;

    ReaderAnalysisCallbacks callbacks (*reader);
    std::vector<float> signal;
    const juce::int64 stretch = 1 << 15;
    const auto from = std::max<juce::int64> (0, reader->lengthInSamples - stretch);
    readMonoAudio (callbacks, from, reader->lengthInSamples - from, (int) reader->numChannels, signal);
    EXPECT_LE (bytesRead - opened, 128 * file.getSize()) << "the jump read the file " << (bytesRead - opened) / file.getSize() << " times";
}
