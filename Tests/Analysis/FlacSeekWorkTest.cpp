#include "Analysis/AnalysisInput.h"
#include "Analysis/CountingFlacFormat.h"
#include "Analysis/ReaderAnalysisCallbacks.h"
#include "Support/ShortFiles.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// A damaged file whose frames end before the length its headers allow (the 17 KB one of this kind is refused now, as
// its frames exceed the stream's own largest block). A first read that jumped past its last frame tried seeks ever
// further back, doubling the distance all the way to the stream's start, each costing more than decoding it whole.
// Its stated total (hours) is refused now: the copy read here states none.
TEST (FlacSeekWork, AFirstReadPastTheLastFrameOfADamagedFileTriesAFewSeeksBackNotAllTheWayToTheStart)
{
    const juce::TemporaryFile temp (".flac");
    const auto file = temp.getFile();
    ASSERT_TRUE (analysistest::copyStatingNoTotal (juce::File (CORVEL_SOURCE_DIR)
                                                       .getChildFile ("Tests/Fixtures/AudioFiles")
                                                       .getChildFile ("audio-flac-34KB-head-then-tail-read-7.7s-cpu-asan-2.1s-release.flac"),
                                                   file));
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

// A read that could not reach its sample decoded from the stream's start, and every later read set out from there
// again for a sample it could not reach. A read now sets out from the first frame of its own stretch of frames (a
// few dozen at most): reads past where a file was cut after it was opened each cost at most that stretch, never the
// stream up to the cut again. The file is larger than the reader's buffer, so that going back reads its bytes again.
TEST (FlacSeekWork, ReadsPastWhereAFileWasCutAfterOpeningEachDecodeNoMoreThanTheirOwnStretchOfFrames)
{
    testsupport::TempFolder tmp;
    const auto file = tmp.folder.getChildFile ("cut.flac");
    constexpr int length = 1 << 21;
    ASSERT_TRUE (analysistest::writeQuietFlacNoise (file, length, 74));
    const auto size = file.getSize();
    ASSERT_GT (size, 1 << 20);

    juce::int64 bytesRead = 0;
    juce::AudioFormatManager formats;
    formats.registerFormat (new analysistest::CountingFlacFormat (bytesRead), true);
    auto reader = openAudioFileReader (formats, file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, length);
    ASSERT_TRUE (testsupport::cutFileInPlace (file, size * 2 / 5));
    const auto opened = bytesRead;

    // A block at a time from before the cut to the end: the first reads hold the file's own samples, the rest fail.
    juce::AudioBuffer<float> block (1, 4096);
    int failed = 0;
    for (juce::int64 from = length / 4; from < length; from += block.getNumSamples())
        failed += reader->read (&block, 0, block.getNumSamples(), from, true, true) ? 0 : 1;
    EXPECT_GT (failed, 200) << "the reads past the cut";
    EXPECT_LE (bytesRead - opened, 16 * size) << "the reads read the file " << (bytesRead - opened) / size << " times";
}
