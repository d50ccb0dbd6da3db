#include "Analysis/AnalysisInput.h"
#include "Analysis/CountingFlacFormat.h"
#include "Analysis/ReaderAnalysisCallbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The file's frames end 45 M samples before the length its frame headers allow, and in it one failed seek costs
// more than decoding it whole. A first read that jumps past its last frame tried seeks ever further back, doubling the
// distance all the way to the stream's start: 14 failed seeks, over 200 times the file's bytes, where a few seeks and
// then one decoding from the start read it about 75 times.
TEST (FlacSeekWork, AFirstReadPastTheLastFrameOfADamagedFileTriesAFewSeeksBackNotAllTheWayToTheStart)
{
    const auto file = juce::File (CORVEL_SOURCE_DIR)
                          .getChildFile ("Tests/Fixtures/AudioFiles")
                          .getChildFile ("audio-flac-17KB-frames-end-45M-samples-early-every-read-past-them-decodes-again-minutes.flac");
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
