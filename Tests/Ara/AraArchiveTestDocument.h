#pragma once

#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Model/SongModelStream.h"

#include <string>
#include <tuple>
#include <vector>

namespace aratest
{
/** One note as (MIDI note, start, end) in clip time. */
using NoteTuple = std::tuple<int, float, float>;

inline std::shared_ptr<AAudioToPitch::OutputResults> makeNoteResults (const std::vector<NoteTuple>& notes)
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = std::make_shared<NoteEventList>();
    results->hiddenNotes = std::make_shared<NoteEventList>();

    for (const auto& [note, start, end] : notes)
    {
        auto event = std::make_unique<NoteEvent>();
        event->note = note;
        event->velocity = 0.5f;
        event->startTime = start;
        event->endTime = end;
        results->notes->insert (std::move (event));
    }

    return results;
}

inline std::vector<NoteTuple> notesOf (const std::shared_ptr<AAudioToPitch::OutputResults>& results)
{
    std::vector<NoteTuple> notes;

    if (results != nullptr && results->notes != nullptr)
        for (const auto& n : results->notes->notes)
            notes.emplace_back (n->note, n->startTime, n->endTime);

    return notes;
}

/** A Corvel ARA document with helpers to give clips notes and to restore archives. */
struct NotesDocument : CorvelAraDocument
{
    static juce::String& identityOf (ARARegionSequence* sequence)
    {
        return dynamic_cast<CorvelAraRegionSequence*> (sequence)->identity;
    }

    /** Stores notes for the region as analysis would (window set from the region). */
    void analyse (ARAPlaybackRegion* region, const std::vector<NoteTuple>& notes)
    {
        auto results = makeNoteResults (notes);
        results->regionStart = region->getStartInPlaybackTime();
        results->regionEnd = region->getEndInPlaybackTime();
        results->sourceStart = region->getStartInAudioModificationTime();
        results->sourceEnd = region->getEndInAudioModificationTime();
        dc->importClipNotes (dc->getClipIdentities().getRegisteredClipIdentity (region),
                             corvel::ara::getUniqueTrackName (region->getRegionSequence()).toStdString(), results, false, {});
    }

    std::vector<NoteTuple> notesAt (ARAPlaybackRegion* region) { return notesOf (dc->getRegionNoteLayer (region)); }

    /** Restores the bytes inside one edit cycle, as a host loading a project does. */
    bool restore (const std::vector<std::uint8_t>& bytes, const HostRestoreObjectsFilter* filter = nullptr)
    {
        bool ok = false;
        host->edit ([&] { ok = host->restore (bytes, filter); });
        return ok;
    }
};

/** Two tracks with fixed identities: "Bass" (order 0) with clips b1 (modA at 0 s) and b2 (modB at 4 s),
    "Keys" (order 1) with k1 (modC at 1 s). Every clip plays 2 s of its source from its start. */
struct ArchiveDocument : NotesDocument
{
    static constexpr const char* bassIdentity = "0123456789abcdef0123456789abcdef";
    static constexpr const char* keysIdentity = "fedcba9876543210fedcba9876543210";

    explicit ArchiveDocument (const char* bassName = "Bass", const char* keysName = "Keys")
    {
        host->edit ([&]
                    {
                        bass = host->createRegionSequence ({ bassName, 0 });
                        keys = host->createRegionSequence ({ keysName, 1 });

                        for (auto name : { "A", "B", "C" })
                        {
                            auto* source = host->createAudioSource ({ std::string ("src") + name, std::string ("src") + name, 480000 });
                            modifications.push_back (host->createAudioModification (source, { std::string ("mod") + name, std::string ("mod") + name }));
                        }

                        b1 = host->createPlaybackRegion (modifications[0], { 0.0, 2.0, 0.0, 2.0, bass, nullptr, "b1" });
                        b2 = host->createPlaybackRegion (modifications[1], { 0.0, 2.0, 4.0, 2.0, bass, nullptr, "b2" });
                        k1 = host->createPlaybackRegion (modifications[2], { 0.0, 2.0, 1.0, 2.0, keys, nullptr, "k1" });
                    });
        identityOf (bass) = bassIdentity;
        identityOf (keys) = keysIdentity;
    }

    ARARegionSequence *bass = nullptr, *keys = nullptr;
    std::vector<ARAAudioModification*> modifications;
    ARAPlaybackRegion *b1 = nullptr, *b2 = nullptr, *k1 = nullptr;
};

/** Writes archive items by hand, little-endian, as the stored layout has them. */
struct ArchiveBytes
{
    juce::MemoryOutputStream out;

    ArchiveBytes& i32 (int v) { out.writeInt (v); return *this; }
    ArchiveBytes& i64 (juce::int64 v) { out.writeInt64 (v); return *this; }
    ArchiveBytes& str (const juce::String& s) { out.writeString (s); return *this; }
    /** A results block in the layout of the version (before 6 it ends without drum flag and stored value). */
    ArchiveBytes& results (const std::vector<NoteTuple>& notes, int version = 8)
    {
        juce::MemoryOutputStream block;
        writeLayerResults (block, makeNoteResults (notes).get());
        const auto size = block.getDataSize() - (version < 6 ? 9 : 0);
        out.write (block.getData(), size);
        return *this;
    }

    ArchiveBytes& block (const AAudioToPitch::OutputResults& r)
    {
        writeLayerResults (out, &r);
        return *this;
    }

    std::vector<std::uint8_t> bytes() const
    {
        auto* data = static_cast<const std::uint8_t*> (out.getData());
        return { data, data + out.getDataSize() };
    }
};
} // namespace aratest
