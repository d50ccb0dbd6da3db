#include "Analysis/AnalysisInput.h"

#include "Analysis/CorvelAnalysisCallbacks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr juce::int64 readBlockSamples = 8192;
// Samples across all channels that one read may hold; a file may declare up to 65535 channels.
constexpr juce::int64 readBudgetSamples = juce::int64 { 1 } << 20;
constexpr int resamplerQuality = 4;

// Chunks examined while looking for a file's sample data; real files have a handful.
constexpr int maxHeaderChunks = 1024;
// A FLAC frame takes at least 10 bytes (header, one constant subframe, checksums) and holds at most 65535
// samples per channel.
constexpr juce::int64 flacMinFrameBytes = 10, flacMaxFrameSamples = 65535;

/** Byte offset of the sample data in a WAV (RIFF, RF64, BW64) or AIFF/AIFC file; -1 when none is found. */
juce::int64 findPcmDataStart (juce::InputStream& in)
{
    char riff[4] = {}, form[4] = {};
    in.setPosition (0);
    if (in.read (riff, 4) != 4 || ! in.setPosition (8) || in.read (form, 4) != 4)
        return -1;

    const auto is = [] (const char* id, const char* name) { return std::memcmp (id, name, 4) == 0; };
    const bool wav = (is (riff, "RIFF") || is (riff, "RF64") || is (riff, "BW64")) && is (form, "WAVE");
    const bool aiff = is (riff, "FORM") && (is (form, "AIFF") || is (form, "AIFC"));
    if (! wav && ! aiff)
        return -1;

    juce::int64 pos = 12;
    for (int i = 0; i < maxHeaderChunks && in.setPosition (pos); ++i)
    {
        char id[4] = {};
        if (in.read (id, 4) != 4)
            return -1;
        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (wav ? in.readInt() : in.readIntBigEndian()));
        if (in.isExhausted() && in.getPosition() < pos + 8)
            return -1;
        if (wav && is (id, "data"))
            return pos + 8;
        if (aiff && is (id, "SSND"))
            return pos + 16 + static_cast<juce::uint32> (in.readIntBigEndian()); // after offset and block size
        pos += 8 + size + (size & 1);
    }
    return -1;
}

/** Sample frames the file's bytes can hold, or -1 when no bound is known for its format. */
juce::int64 framesHeldByFile (juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto fileSize = file.getSize();
    const auto format = reader.getFormatName();
    if (format.startsWith ("FLAC"))
        return fileSize / flacMinFrameBytes * flacMaxFrameSamples;

    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * (reader.bitsPerSample / 8);
    if (bytesPerFrame <= 0)
        return -1;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return -1;
    const auto dataStart = findPcmDataStart (in);
    if (dataStart < 0)
        return -1;
    return std::max<juce::int64> (0, fileSize - dataStart) / bytesPerFrame;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return nullptr;

    const auto held = framesHeldByFile (*reader, file);
    if (held >= 0 && held < reader->lengthInSamples)
    {
        juce::Logger::writeToLog ("Audio file holds fewer samples than its header claims (" + juce::String (held)
                                  + " of " + juce::String (reader->lengthInSamples) + "), reading what it holds: "
                                  + file.getFullPathName());
        reader->lengthInSamples = held;
    }
    return reader;
}

bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, std::vector<float>& signal)
{
    signal.assign (static_cast<size_t> (std::max<juce::int64> (numSamples, 0)), 0.0f);
    if (numSamples <= 0)
        return true;

    const auto channels = static_cast<size_t> (std::max (numChannels, 1));
    const auto blockSamples = std::clamp (readBudgetSamples / static_cast<juce::int64> (channels), juce::int64 { 1 }, readBlockSamples);
    const auto block = static_cast<size_t> (blockSamples);
    std::vector<float> scratch (channels * block, 0.0f);
    std::vector<float*> pointers (channels);
    for (size_t c = 0; c < channels; ++c)
        pointers[c] = scratch.data() + c * block;

    for (juce::int64 offset = 0; offset < numSamples;)
    {
        const auto blockLength = std::min (blockSamples, numSamples - offset);
        if (callbacks.isCancelled() || ! callbacks.readAudio (startSample + offset, blockLength, pointers.data()))
        {
            std::fill (signal.begin() + static_cast<std::ptrdiff_t> (offset), signal.end(), 0.0f);
            return false;
        }

        float* out = signal.data() + offset;
        for (juce::int64 i = 0; i < blockLength; ++i)
        {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += pointers[c][i];
            out[i] = sum;
        }
        offset += blockLength;
    }
    return true;
}

namespace
{
std::atomic<int> analysisThreads { 0 };

// Output samples per parallel segment (about ten seconds at 16 kHz); rounded to the converter's period.
constexpr size_t segmentTarget = 160000;
// Input samples fed before a segment's first output, so its converter history equals a whole-signal run.
constexpr size_t prerollInput = 2048;
} // namespace

void setAnalysisThreads (int threads) { analysisThreads = std::max (threads, 0); }

int getAnalysisThreads()
{
    const int wanted = analysisThreads.load();
    return wanted > 0 ? wanted : std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

bool lowerThreadToAnalysisPriority()
{
    // On Linux the nice value belongs to the thread named by its id, not to the whole process.
    const auto thread = static_cast<id_t> (::syscall (SYS_gettid));
    errno = 0;
    const int current = ::getpriority (PRIO_PROCESS, thread);
    if (errno == 0 && current >= analysisThreadNice)
        return true;
    return ::setpriority (PRIO_PROCESS, thread, analysisThreadNice) == 0;
}

void runParallel (size_t count, const std::function<void (size_t)>& fn)
{
    const auto threads = std::min (count, static_cast<size_t> (getAnalysisThreads()));
    std::atomic<size_t> next { 0 };
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&]
    {
        // An exception (say, out of memory) must not end a helper thread: it is passed to the caller.
        try
        {
            for (size_t i = next++; i < count; i = next++)
                fn (i);
        }
        catch (...)
        {
            next = count;
            std::lock_guard<std::mutex> lock (errorMutex);
            if (error == nullptr)
                error = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads: the work still gets done
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    if (error != nullptr)
        std::rethrow_exception (error);
}

bool resampleRational (const float* in, size_t inLength, float* out, size_t outLength, uint32_t num, uint32_t den,
                       bool alignStart, const std::function<bool()>& shouldStop)
{
    if (num == 0 || den == 0)
        return false;
    const auto divisor = std::gcd (num, den);
    num /= divisor;
    den /= divisor;
    if (inLength == 0 || outLength == 0)
        return true;

    const size_t segment = std::max<size_t> (1, segmentTarget / den) * den;
    const size_t preroll = ((prerollInput + num - 1) / num) * den; // outputs, a multiple of den
    const size_t segments = (outLength + segment - 1) / segment;
    std::atomic<bool> failed { false };

    runParallel (segments, [&] (size_t k)
    {
        if (failed)
            return;
        const size_t first = k * segment;
        const size_t last = std::min (outLength, first + segment);
        const size_t lead = std::min (first, preroll);
        const size_t outStart = first - lead;
        // outStart is a multiple of den, so the input position is exact and the converter's phase is 0.
        size_t inPos = static_cast<size_t> (static_cast<unsigned long long> (outStart / den) * num);

        int error = 0;
        SpeexResamplerState* state = speex_resampler_init_frac (1, num, den, num, den, resamplerQuality, &error);
        if (state == nullptr)
        {
            failed = true;
            return;
        }
        if (alignStart)
            speex_resampler_skip_zeros (state);

        std::vector<float> buffer (last - outStart, 0.0f);
        size_t outPos = 0;
        constexpr size_t piece = 1 << 16;
        while (inPos < inLength && outPos < buffer.size())
        {
            if (shouldStop && shouldStop())
            {
                failed = true;
                break;
            }
            auto inCount = static_cast<spx_uint32_t> (std::min (piece, inLength - inPos));
            auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
            if (speex_resampler_process_float (state, 0, in + inPos, &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                || (inCount == 0 && outCount == 0))
                break;
            inPos += inCount;
            outPos += outCount;
        }
        if (alignStart && ! failed)
        {
            // Flush the converter's delay with silence so the end of the signal is not lost.
            const std::vector<float> zeros (4096, 0.0f);
            while (outPos < buffer.size())
            {
                auto inCount = static_cast<spx_uint32_t> (zeros.size());
                auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
                if (speex_resampler_process_float (state, 0, zeros.data(), &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                    || outCount == 0)
                    break;
                outPos += outCount;
            }
        }
        speex_resampler_destroy (state);
        std::copy (buffer.begin() + static_cast<std::ptrdiff_t> (lead), buffer.end(), out + first);
    });
    return ! failed;
}

bool resampleAudio (double fromRate, double toRate, const std::vector<float>& in, std::vector<float>& out,
                    int leadIn, const std::function<bool()>& shouldStop)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto from = static_cast<spx_uint32_t> (fromRate > 0.0 && std::isfinite (fromRate) ? std::min (fromRate, 4.0e9) : 0.0);
    const auto to = static_cast<spx_uint32_t> (toRate > 0.0 && std::isfinite (toRate) ? std::min (toRate, 4.0e9) : 0.0);
    if (from == 0 || to == 0)
    {
        out.assign (lead, 0.0f);
        return false;
    }

    const auto converted = static_cast<size_t> (std::llround (static_cast<double> (in.size()) * toRate / fromRate));
    out.assign (lead + converted, 0.0f);
    return resampleRational (in.data(), in.size(), out.data() + lead, converted, from, to, false, shouldStop);
}

std::vector<double> makeLogFrequencyAxis (int rowsPerSemitone, double baseHz, int semitones)
{
    const long long n = static_cast<long long> (rowsPerSemitone) * semitones;
    if (rowsPerSemitone <= 0 || semitones <= 0 || n <= 0 || ! (baseHz > 0.0))
        return {};

    std::vector<double> axis (static_cast<size_t> (n));
    const double step = 1.0 / (rowsPerSemitone * 12.0);
    for (size_t i = 0; i < axis.size(); ++i)
        axis[i] = std::pow (2.0, step * static_cast<double> (i)) * baseHz;
    return axis;
}
