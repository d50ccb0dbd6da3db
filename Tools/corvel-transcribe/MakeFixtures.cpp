// corvel-make-fixtures: writes small audio files for the tests and the demo of corvel-transcribe.
//   corvel-make-fixtures KIND OUT   KIND: melody | plucked | silence | empty | overlong | long ; the format follows
//   OUT's extension (.wav, .aiff, .flac); overlong is a WAV header claiming 4 GB of samples that are not there; long
//   is 61 minutes of mono silence at 8 kHz (a few kilobytes as FLAC).

#include "Platform/Text/UntrustedText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double rate = 44100.0;

// C4 E4 G4 C5, one every half second from 0.25 s, in stereo; voice (hz, i, length) gives sample i of a note.
template <typename Voice>
juce::AudioBuffer<float> melody (double noteSeconds, Voice voice)
{
    const double notes[] = { 60, 64, 67, 72 };
    juce::AudioBuffer<float> buffer (2, static_cast<int> (rate * 2.5));
    buffer.clear();
    for (size_t k = 0; k < 4; ++k)
    {
        const double hz = 440.0 * std::pow (2.0, (notes[k] - 69.0) / 12.0);
        const int first = static_cast<int> (rate * (0.25 + 0.5 * static_cast<double> (k)));
        const int length = static_cast<int> (rate * noteSeconds);
        for (int i = 0; i < length; ++i)
        {
            const auto v = static_cast<float> (voice (hz, i, length));
            buffer.setSample (0, first + i, v);
            buffer.setSample (1, first + i, v);
        }
    }
    return buffer;
}

// Sines with short fades.
double sineVoice (double hz, int i, int length)
{
    const double fade = std::min ({ 1.0, i / 100.0, (length - i) / 100.0 });
    return 0.3 * fade * std::sin (2.0 * M_PI * hz * i / rate);
}

// Struck strings: eight decaying harmonics and a quick attack, so that networks trained on instruments
// hear them as notes.
double pluckedVoice (double hz, int i, int length)
{
    const double t = i / rate;
    const double edge = std::min ({ 1.0, i / 40.0, (length - i) / 200.0 });
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
        v += std::exp (-t * (2.0 + 1.5 * h)) / h * std::sin (2.0 * M_PI * hz * h * t);
    return 0.25 * edge * v;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: corvel-make-fixtures melody|plucked|silence|empty|overlong|long OUT.(wav|aiff|flac)\n";
        return 2;
    }
    const juce::String kind (argv[1]);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (corvel::text::stringFromUntrustedUtf8 (argv[2]));

    if (kind == "overlong")
    {
        // 8-bit mono at 8 kHz whose data chunk claims 0xfffffff0 bytes; 64 bytes of it follow.
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (-1);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (8000);
        out.writeInt (8000);
        out.writeShort (1);
        out.writeShort (8);
        out.write ("data", 4);
        out.writeInt (static_cast<int> (0xfffffff0u));
        for (int i = 0; i < 64; ++i)
            out.writeByte (static_cast<char> (i % 2 == 0 ? 0x60 : 0xa0));
        file.deleteFile();
        return file.replaceWithData (out.getData(), out.getDataSize()) ? 0 : 1;
    }

    juce::AudioBuffer<float> buffer;
    double fileRate = rate;
    int channels = 2;
    juce::int64 silentSamples = 0; // written after the buffer, a piece at a time
    if (kind == "long")
    {
        fileRate = 8000.0;
        channels = 1;
        silentSamples = static_cast<juce::int64> (61 * 60 * fileRate);
    }
    else if (kind == "melody")
        buffer = melody (0.4, sineVoice);
    else if (kind == "plucked")
        buffer = melody (0.45, pluckedVoice);
    else if (kind == "silence")
    {
        buffer.setSize (2, static_cast<int> (rate * 2.0));
        buffer.clear();
    }
    else if (kind == "empty")
        buffer.setSize (2, 0);
    else
    {
        std::cerr << "unknown kind " << kind << "\n";
        return 2;
    }

    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aiff" || ext == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
    {
        std::cerr << "unsupported extension " << ext << "\n";
        return 2;
    }

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), fileRate, (unsigned) channels, 16, {}, 0));
    if (writer == nullptr)
        return 1;
    stream.release(); // owned by the writer
    if (buffer.getNumSamples() > 0 && ! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return 1;
    juce::AudioBuffer<float> silence (channels, 65536);
    silence.clear();
    for (juce::int64 done = 0; done < silentSamples; done += silence.getNumSamples())
        if (! writer->writeFromAudioSampleBuffer (silence, 0, (int) std::min<juce::int64> (silence.getNumSamples(), silentSamples - done)))
            return 1;
    return 0;
}
