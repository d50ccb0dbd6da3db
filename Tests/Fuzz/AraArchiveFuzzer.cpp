// Arbitrary bytes as the ARA document archive a host hands back when it loads a project: restored inside an
// edit cycle (CorvelAraPersistIO, then the restore that joins it to the document) into a two-track document,
// then stored again. No crash, leak, hang or oversized allocation.
//
// Seeds: with CORVEL_ARCHIVE_SEEDS set to a folder, the target writes there the archives of the archive tests'
// document (stored whole, without document data, empty) and one archive in the layout of every earlier version,
// then exits.
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/CorvelAraPersistIO.h"
#include "Core/Identifiers.h"
#include "FuzzSupport.h"

#include <cstdlib>

namespace
{
void writeSeeds (const juce::File& folder)
{
    using namespace aratest;
    const std::vector<NoteTuple> bassNotes { { 40, 0.25f, 0.75f }, { 43, 1.0f, 1.5f } };
    const std::vector<NoteTuple> keysNotes { { 60, 0.1f, 0.6f }, { 64, 0.1f, 0.6f }, { 67, 1.2f, 1.9f } };
    const auto write = [&] (const std::vector<std::uint8_t>& bytes, const juce::String& name)
    { folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size()); };

    folder.createDirectory();
    ArchiveDocument doc;
    doc.analyse (doc.b1, bassNotes);
    doc.analyse (doc.k1, keysNotes);
    doc.dc->pitchModel.SetMidiVol (doc.dc->pitchModel.IndexOfGroup ("Bass"), 0.25f);
    write (doc.host->store().bytes, "archive-two-tracks");
    HostStoreObjectsFilter withoutDocumentData;
    withoutDocumentData.documentData = false;
    write (doc.host->store (&withoutDocumentData).bytes, "archive-without-document-data");
    write (ArchiveDocument().host->store().bytes, "archive-empty-document");

    for (int version = 1; version < CorvelAraPersistIO::archiveVersion; ++version)
    {
        ArchiveBytes a;
        a.i32 (version);
        if (version >= 3)
        {
            if (version >= 5)
                a.i32 (1);
            juce::ValueTree tree ("PitchViewer");
            juce::ValueTree group (IDs::PitchGroup);
            group.setProperty (IDs::GroupName, "Bass", nullptr);
            tree.appendChild (group, nullptr);
            a.str (tree.createXml()->toString());
        }
        a.i64 (1).str ("modA");
        if (version >= 4)
            a.str ("srcA");
        a.i32 (1).str ("b1").str ("modA~0.00").str ("|Bass|");
        write (a.results (bassNotes, version).bytes(), "archive-layout-" + juce::String (version));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);

// JUCE and its timer thread come up before the first input, so that no input's result depends on them.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    (void) fuzzsupport::Environment::get();

    if (const auto* seeds = std::getenv ("CORVEL_ARCHIVE_SEEDS"))
    {
        writeSeeds (juce::File (seeds));
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    (void) fuzzsupport::Environment::get();
    const fuzzsupport::NoThreadOutlivesTheInput threads;
    {
        aratest::ArchiveDocument doc;
        (void) doc.restore (std::vector<std::uint8_t> (data, data + size));
        (void) doc.host->store();
    }
    testsupport::dispatchPendingMessages();
    return 0;
}
