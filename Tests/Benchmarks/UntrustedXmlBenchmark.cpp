// XML from outside (a host's saved state, the settings file) read through the untrusted-XML funnel: the time
// grows with the text's size, however many entities its values hold. The two saved files here once took a
// minute (the state) and 40 s (the settings); each read should now be well under a second.
#include "Core/AppSettings.h"
#include "Core/StateChunk.h"
#include "Platform/Xml/UntrustedXml.h"
#include "TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
juce::File fixture (const char* path) { return juce::File (CORVEL_SOURCE_DIR).getChildFile (path); }

std::string documentOfEntities (bool inAttribute, size_t entities)
{
    std::string text = inAttribute ? "<a v=\"" : "<a>";
    text.reserve (text.size() + entities * 4 + 8);
    for (size_t i = 0; i < entities; ++i)
        text += "&lt;";
    text += inAttribute ? "\"/>" : "</a>";
    return text;
}
} // namespace

// A saved project (JUCE's binary XML form) whose one value is 184,320 "&lt;" entities.
static void BM_UntrustedXml_StateOf184kEntities (benchmark::State& state)
{
    juce::MemoryBlock chunk;
    if (! fixture ("Tests/Fixtures/StateChunks/state-chunk-binary-xml-720KB-of-entities-minutes.bin").loadFileAsData (chunk))
    {
        state.SkipWithError ("fixture missing");
        return;
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (StateChunk::readFormA (chunk.getData(), chunk.getSize()));

    state.SetBytesProcessed (state.iterations() * (int64_t) chunk.getSize());
}
BENCHMARK (BM_UntrustedXml_StateOf184kEntities)->Unit (benchmark::kMillisecond);

// The settings file with one such value, read as the settings window reads it.
static void BM_UntrustedXml_SettingsOf184kEntities (benchmark::State& state)
{
    TemporaryHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();
    if (! fixture ("Tests/Fixtures/SettingsFiles/settings-xml-720KB-of-entities-40s.xml").copyFileTo (file))
    {
        state.SkipWithError ("fixture missing");
        return;
    }
    AppSettings settings;

    for (auto _ : state)
        settings.reload();

    state.SetBytesProcessed (state.iterations() * file.getSize());
}
BENCHMARK (BM_UntrustedXml_SettingsOf184kEntities)->Unit (benchmark::kMillisecond);

// The largest settings file read, one value filling it, as an instance reads it where it is made (on the host's
// thread): the time the size limit bounds.
static void BM_UntrustedXml_SettingsFileAtItsSizeLimit (benchmark::State& state)
{
    TemporaryHome home;
    const auto file = AppSettings::getSettingsFile();
    file.getParentDirectory().createDirectory();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"AlgoName\" val=\"";
    const std::string tail = "\"/>\n</PROPERTIES>\n";
    const auto text = head + std::string ((size_t) SettingsFile::maxBytes - head.size() - tail.size(), 'a') + tail;
    if (! file.replaceWithData (text.data(), text.size()))
    {
        state.SkipWithError ("cannot write the settings file");
        return;
    }

    for (auto _ : state)
    {
        SettingsFile read (file);
        if (! read.containsKey ("AlgoName"))
            state.SkipWithError ("the file at the limit was not read");
    }

    state.SetBytesProcessed (state.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_UntrustedXml_SettingsFileAtItsSizeLimit)->Unit (benchmark::kMillisecond);

// One value of n entities, in an attribute (arg 1) or as text (arg 0): bytes per second stay level as n grows.
static void BM_UntrustedXml_ValueOfEntities (benchmark::State& state)
{
    const auto text = documentOfEntities (state.range (1) != 0, (size_t) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (corvel::xml::parseUntrustedXml (text.data(), text.size()));

    state.SetBytesProcessed (state.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_UntrustedXml_ValueOfEntities)
    ->ArgsProduct ({ { 1 << 16, 1 << 18, 1 << 20, 1 << 22 }, { 1, 0 } })
    ->Unit (benchmark::kMillisecond);

