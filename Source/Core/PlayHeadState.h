#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Core/AraDisplayTransport.h"
#include "Platform/Ara/AraGlue.h"
#include "Platform/Compat/OrderedListenerList.h"
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <array>

/** The host transport as the editor views see it, fed by the audio thread once per block and passed to the
    views on the message thread. */
class PlayHeadState
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void playingChanged (bool isPlayingNow) { juce::ignoreUnused (isPlayingNow); }
        virtual void loopingChanged (bool isLoopingNow) { juce::ignoreUnused (isLoopingNow); }
        virtual void loopRangeChanged (const juce::Range<float>& rangeInSeconds) { juce::ignoreUnused (rangeInSeconds); }
    };

    struct DisplayTimeCache
    {
        double time = 0.0;
        std::optional<bool> snapshotPlaying;
        std::optional<corvel::DisplayTransportSnapshot> lastSnapshot;
        juce::uint64 generation = 0;
        std::atomic<bool> refreshPending { true };
    };

    struct AsyncNotifications;

    PlayHeadState();
    ~PlayHeadState();

    /** Audio thread, once per block: no lock, no allocation. Changes are counted; a message-thread timer hands
        the latest values to the listeners, so none is lost however many come between two drains. */
    void update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, bool isBoundToAra) noexcept;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** The host's play state as the audio thread saw it last (any thread; the capture renderer reads it). */
    bool isPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }
    /** The play state the views show (message thread): the display snapshot's while one drives the picture,
        else isPlaying. An instance bound only as editor view gets no blocks, so only the snapshot follows the
        host there. Off the message thread this is isPlaying. */
    bool IsPlaying() const;
    bool isLooping() const noexcept { return looping.load (std::memory_order_relaxed); }
    double loopStartQuarters() const noexcept { return loopStart.load (std::memory_order_relaxed); }
    double loopEndQuarters() const noexcept { return loopEnd.load (std::memory_order_relaxed); }
    juce::Range<float> loopRange() const noexcept;
    /** The last block's host time as the host gave it: negative while a host pre-rolls before zero. */
    double timeInSeconds() const noexcept { return seconds.load (std::memory_order_relaxed); }

    /** Audio-thread flags off without notification (prepare and release). */
    void resetAudioThreadFlags() noexcept;

    /** The time at which to draw the play head (message thread; see the class notes). */
    double GetDisplayPlayheadTime() const;

    void SetLooping (bool on);
    void SetLoopRange (const juce::Range<float>& rangeInSeconds);
    void RequestPlayheadPosition (double seconds);

    void SetDisplayHostOverride (std::function<std::optional<double>()> fn);
    void SetDisplayDocumentFallback (std::function<std::optional<corvel::DisplayTransportSnapshot>()> fn);
    void SetDisplayQueryObserver (std::function<void (double, bool, bool)> fn);

    /** After this no queued notification reaches the state. The processor calls it first when destroyed. */
    void detachAsyncNotifications();

    void applyHostLoopRange (double startQuarters, double endQuarters);

    /** The ARA document whose host playback controller receives the requests, and the musical context whose
        tempo map turns quarters into seconds; both null in capture mode. Set by the ARA editor view. */
    araglue::ARADocument* araDocument = nullptr;
    const araglue::ARAMusicalContext* musicalContext = nullptr;

    /** Delivers the audio thread's pending changes now (the timer does this every few milliseconds). */
    void deliverQueuedChanges();

    DisplayTimeCache& getDisplayTimeCache() const { return *displayTimeCache; }

private:
    friend struct AsyncNotifications;

    // How often the audio thread changed one value; the drain passes on the latest value of each one that
    // changed since it last ran.
    struct ChangeCount
    {
        std::atomic<juce::uint32> count { 0 };
        juce::uint32 delivered = 0; // message thread

        /** Audio thread, after storing the new value. */
        void add() noexcept { count.fetch_add (1, std::memory_order_release); }
        /** Message thread: the changes since the last call. */
        juce::uint32 takeNew() noexcept
        {
            const auto now = count.load (std::memory_order_acquire);
            const auto changes = now - delivered;
            delivered = now;
            return changes;
        }
    };

    void deliverFlag (juce::uint32 changes, bool value, void (PlayHeadState::*notify) (bool));
    void arriveSnapshot (const corvel::DisplayTransportSnapshot& snapshot, juce::uint64 generation);
    void arriveSnapshotEnd (juce::uint64 generation);
    void notifyPlaying (bool value);
    void notifyLooping (bool value);

    araglue::ARAHostPlaybackController* getHostPlaybackController() const;

    std::atomic<bool> playing { false }, looping { false };
    std::atomic<double> loopStart { 0.0 }, loopEnd { 0.0 };
    std::atomic<juce::uint64> loopRangeBits { 0 };
    compat::OrderedListenerList<Listener> listeners;
    std::atomic<double> seconds { 0.0 };
    bool notifiedPlaying = false, notifiedLooping = false;

    std::function<std::optional<double>()> displayHostOverride;
    std::function<std::optional<corvel::DisplayTransportSnapshot>()> displayDocumentFallback;
    std::function<void (double, bool, bool)> displayQueryObserver;
    std::shared_ptr<DisplayTimeCache> displayTimeCache;
    std::shared_ptr<AsyncNotifications> asyncNotifications;

    struct DrainTimer : juce::Timer
    {
        explicit DrainTimer (PlayHeadState& s) : state (s) {}
        void timerCallback() override { state.deliverQueuedChanges(); }
        PlayHeadState& state;
    };
    DrainTimer drainTimer { *this };

    ChangeCount playChanges, loopChanges, loopRangeChanges;

    JUCE_DECLARE_NON_COPYABLE (PlayHeadState)
};
