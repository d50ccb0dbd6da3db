#pragma once

#include "Analysis/ReusedPages.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

/** Buffers for the analyses' passes over whole signals, kept by the process and lent to one pass at a time. A buffer
    that holds a long signal is mapped from the kernel and unmapped when freed, and both hold the process's memory map
    for writing: every page fault and allocation of every other thread, the host's included, waits meanwhile, and the
    analyses' threads run at a low priority. Kept, a buffer is mapped once and filled again by the next analyses. The
    pool keeps at most `idleBytesBound` idle, the buffers given back last; what it does not keep, and each buffer that
    no pass has taken for the idle time, is freed on the thread for stopped work. Without that thread (a tool that
    runs one analysis) nothing is kept. */
namespace signalbuffers
{
/** The most the idle buffers of all types keep, in bytes: the passes over short takes are served again; the buffers
    of long signals are freed once their pass ends. */
constexpr std::size_t idleBytesBound = std::size_t { 16 } << 20;

/** A buffer of values over pages of the plug-in's own (see ReusedPages.h), given back to the system when it is
    freed: never kept in the C library's heap of the thread that freed it. */
template <typename T>
using Buffer = std::vector<T, reusedpages::Allocator<T>>;

/** A buffer lent to its holder until this is destroyed (any thread): empty, with the room of the smallest idle buffer
    that holds `expected` values and no more than twice that, else none. Growing it past that room allocates as any
    vector does. Given back emptied, its room kept (unless larger than the bound) in place of the buffers idle the
    longest. */
template <typename T>
class Lease
{
public:
    explicit Lease (std::size_t expected);
    ~Lease();
    Lease (const Lease&) = delete;
    Lease& operator= (const Lease&) = delete;

    Buffer<T>& operator*() noexcept { return buffer; }
    Buffer<T>* operator->() noexcept { return &buffer; }

private:
    Buffer<T> buffer;
};

/** The values the idle buffers of all types have room for, in bytes (never more than `idleBytesBound`). */
std::size_t idleBytes();

/** How long a buffer is kept once given back, unless a pass takes it (10 s unless set; tests shorten it). */
void setIdleRelease (std::chrono::milliseconds wait);

/** The most the long passes over whole signals hold at once across the process, in bytes, by their estimates: six
    analyses of long recordings at once would otherwise hold gigabytes. */
constexpr std::size_t longPassBytesBound = std::size_t { 512 } << 20;

/** A pass that holds no more than this (a transcription of about four minutes, a spectrogram of about 20 s) never
    waits: a take's notes never queue behind a long clip's. */
constexpr std::size_t shortPassBytes = std::size_t { 32 } << 20;

class NotesComing;

/** What a pass over a whole signal makes: the notes of a clip come before every spectrogram. */
enum class PassKind
{
    notes,
    spectrogram
};

/** How many later passes of its kind may run ahead of a waiting pass that does not fit; then it keeps its turn. */
constexpr int overtakesBeforeTurn = 3;

/** Room in `longPassBytesBound` for one pass over a whole signal, held from its making until it is destroyed (any
    thread), taking over `coming` when it is given. A long pass waits on its own thread until it is let in, or `stop` returns true (asked every 20 ms): then
    it holds nothing and the pass is to stop. `onWait` is called once, before a wait.
    The waiting passes are let in, whenever one asks or room is given back, in this order: notes before
    spectrograms, each kind in the order asked. A pass runs when its estimate fits beside the room held, or no long
    pass is held (one pass always runs, however long its signal). A pass that does not fit lets later passes of its
    kind that fit run ahead of it, until `overtakesBeforeTurn` have: then nothing of its kind behind it runs before
    it. A spectrogram that fits runs ahead of waiting notes that do not, as long as the spectrograms held with it
    leave the largest of them its room once the passes before it end; never while notes that could run now wait,
    nor while notes are to come (NotesComing). */
class Room
{
public:
    Room (std::size_t bytes, const std::function<bool()>& stop, const std::function<void()>& onWait = {},
          PassKind passKind = PassKind::notes, NotesComing* coming = nullptr);
    ~Room();
    Room (const Room&) = delete;
    Room& operator= (const Room&) = delete;

    bool isHeld() const noexcept { return held; }

    /** A pass waiting for room, in the rooms' queue while its making waits. */
    struct Waiting
    {
        std::size_t bytes = 0;
        PassKind kind = PassKind::notes;
        int overtaken = 0;
        bool letIn = false;
    };

private:
    std::size_t bytes = 0;
    PassKind kind = PassKind::notes;
    bool held = false;
};

/** Held by a transcription from its start until its pass asks for room (any thread): it loads its network first,
    and no spectrogram's long pass is let in meanwhile. */
class NotesComing
{
public:
    NotesComing();
    ~NotesComing();
    NotesComing (const NotesComing&) = delete;
    NotesComing& operator= (const NotesComing&) = delete;

private:
    friend class Room;
    bool arrived = false; ///< under the rooms' lock
};

/** The bytes the rooms held now count, the long passes holding room and the long passes waiting for room. */
struct RoomUse
{
    std::size_t heldBytes = 0;
    int waiting = 0;
    int heldLong = 0;
};
RoomUse roomInUse();
} // namespace signalbuffers
