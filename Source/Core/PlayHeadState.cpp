/*
 * Carries the host's transport state from the audio thread to listeners and chooses the time the
 * views show. The update method stores the state and counts its changes, and deliverQueuedChanges
 * later turns the counts into listener calls. The shown time comes from the host override, else
 * from a document snapshot, else from the last block. While a snapshot supplies it, listeners
 * follow the snapshot's state through posted messages instead. Deliveries and messages check the
 * owner in a shared block, which the destructor clears.
 */
#include "Core/PlayHeadState.h"
#include <cmath>
#include <cstring>

// Queued messages share this block, so it outlives the state. The mutex is recursive because a
// listener called under it may destroy the state, whose destructor locks it again on the same
// thread.
struct PlayHeadState::AsyncNotifications
{
    std::recursive_mutex mutex;
    PlayHeadState* owner = nullptr;
};

namespace
{
    constexpr int drainIntervalMs = 10;

    // Both floats travel in one 64-bit word, so a reader never sees a new start with an old end.
    juce::uint64 packRange (juce::Range<float> r) noexcept
    {
        const float parts[2] { r.getStart(), r.getEnd() };
        juce::uint64 bits = 0;
        std::memcpy (&bits, parts, sizeof (bits));
        return bits;
    }

    juce::Range<float> unpackRange (juce::uint64 bits) noexcept
    {
        float parts[2] {};
        std::memcpy (parts, &bits, sizeof (bits));
        return { parts[0], parts[1] };
    }

    // A NaN compares as equal so that a host reporting NaN points does not post every block.
    bool samePoint (double a, double b) noexcept
    {
        return a == b || (std::isnan (a) && std::isnan (b)) || std::isnan (a) || std::isnan (b);
    }

    bool isMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }
} // namespace

// Null as soon as one link of the chain is missing; callers then skip their request to the host.
araglue::ARAHostPlaybackController* PlayHeadState::getHostPlaybackController() const
{
    if (araDocument == nullptr)
        return nullptr;

    auto* dc = araDocument->getDocumentController();
    return dc != nullptr ? dc->getHostPlaybackController() : nullptr;
}

PlayHeadState::PlayHeadState()
    : displayTimeCache (std::make_shared<DisplayTimeCache>()),
      asyncNotifications (std::make_shared<AsyncNotifications>())
{
    asyncNotifications->owner = this;
    drainTimer.startTimer (drainIntervalMs);
}

PlayHeadState::~PlayHeadState()
{
    // The timer stops before the owner is cleared; messages still queued then find no owner and do
    // nothing.
    drainTimer.stopTimer();
    detachAsyncNotifications();
}

juce::Range<float> PlayHeadState::loopRange() const noexcept
{
    return unpackRange (loopRangeBits.load());
}

void PlayHeadState::resetAudioThreadFlags() noexcept
{
    playing.store (false, std::memory_order_relaxed);
    looping.store (false, std::memory_order_relaxed);
}

void PlayHeadState::update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, bool isBoundToAra) noexcept
{
    // Without a position only the two flags drop; the time and the loop points keep their last
    // values.
    if (! position.hasValue())
    {
        playing.store (false, std::memory_order_relaxed);
        looping.store (false, std::memory_order_relaxed);
        return;
    }

    // Compared with the stored flag so that a change is counted once, not in every block that
    // plays.
    const bool nowPlaying = position->getIsPlaying();
    if (nowPlaying != playing.load (std::memory_order_relaxed))
    {
        playing.store (nowPlaying, std::memory_order_relaxed);
        playChanges.add();
    }

    const auto t = position->getTimeInSeconds();
    seconds.store (t.hasValue() ? *t : 0.0, std::memory_order_relaxed);

    // Looping and loop points are followed only when bound to ARA.
    if (! isBoundToAra)
        return;

    const bool nowLooping = position->getIsLooping();
    if (nowLooping != looping.load (std::memory_order_relaxed))
    {
        looping.store (nowLooping, std::memory_order_relaxed);
        loopChanges.add();
    }

    if (const auto points = position->getLoopPoints())
    {
        if (! samePoint (points->ppqStart, loopStart.load (std::memory_order_relaxed))
            || ! samePoint (points->ppqEnd, loopEnd.load (std::memory_order_relaxed)))
        {
            loopStart.store (points->ppqStart, std::memory_order_relaxed);
            loopEnd.store (points->ppqEnd, std::memory_order_relaxed);
            loopRangeChanges.add();
        }
    }
}

void PlayHeadState::deliverQueuedChanges()
{
    // Declared before the lock, so it is destroyed after it: if a listener destroys this state,
    // the mutex still exists when the lock lets go.
    auto notifications = asyncNotifications;
    const std::lock_guard<std::recursive_mutex> lock (notifications->mutex);

    if (notifications->owner != this)
        return;

    // Taken even if a snapshot then discards them; left in place, they would be delivered as stale
    // changes once the snapshot ends.
    const auto playSteps = playChanges.takeNew();
    const auto loopSteps = loopChanges.takeNew();
    const auto rangeSteps = loopRangeChanges.takeNew();

    // While a display snapshot drives the picture the audio thread's changes are not passed on; its end
    // brings the audio thread's state back.
    if (displayTimeCache->snapshotPlaying.has_value())
        return;

    // A listener may destroy this state: each step checks through a handle that outlives it.
    deliverFlag (playSteps, isPlaying(), &PlayHeadState::notifyPlaying);

    if (notifications->owner == this)
        deliverFlag (loopSteps, isLooping(), &PlayHeadState::notifyLooping);

    // However many range changes were counted, listeners get one call, with the latest points.
    if (notifications->owner == this && rangeSteps > 0)
        applyHostLoopRange (loopStartQuarters(), loopEndQuarters());
}

void PlayHeadState::deliverFlag (juce::uint32 changes, bool value, void (PlayHeadState::*notify) (bool))
{
    if (changes == 0)
        return;

    // An even number of changes went away and back: the listeners hear both, so a short play between two
    // drains is still seen.
    const auto notifications = asyncNotifications;
    // Two changes ending in false are heard as true, then false; three ending in true are heard as
    // true alone.
    if (changes % 2 == 0)
        (this->*notify) (! value);

    if (notifications->owner == this)
        (this->*notify) (value);
}

void PlayHeadState::notifyPlaying (bool value)
{
    // Records what the listeners were last told, which the snapshot methods compare against. It is
    // set before the call because a listener may destroy this state.
    notifiedPlaying = value;
    listeners.call ([value] (Listener& l) { l.playingChanged (value); });
}

void PlayHeadState::notifyLooping (bool value)
{
    notifiedLooping = value;
    listeners.call ([value] (Listener& l) { l.loopingChanged (value); });
}

void PlayHeadState::applyHostLoopRange (double startQuarters, double endQuarters)
{
    // Quarter notes can't be turned into seconds without a musical context, so the range stays as
    // it was.
    if (musicalContext == nullptr)
        return;

    // The host's content reader is opened for this conversion only.
    const auto tempo = araglue::TempoConverter::fromMusicalContext (musicalContext);
    const auto start = (float) tempo.getTimeForQuarter (startQuarters);
    const auto end = (float) tempo.getTimeForQuarter (endQuarters);
    // An end before the start gives an empty range: 4 and 2 become 4 to 4.
    const juce::Range<float> range (start, juce::jmax (start, end));

    // Stored before the call, so a listener that passes the same range to SetLoopRange returns
    // early there.
    loopRangeBits.store (packRange (range));
    listeners.call ([&range] (Listener& l) { l.loopRangeChanged (range); });
}

// Serves the cached time until a posted message marks it stale, so repeated queries in between
// don't ask the host again. Threads other than the message thread get the last block's time and
// touch neither cache nor callbacks.
double PlayHeadState::GetDisplayPlayheadTime() const
{
    // A host pre-rolling its latency plays a block before zero; the views' timeline starts at zero.
    const auto hostSeconds = juce::jmax (0.0, timeInSeconds());
    if (! isMessageThread())
        return hostSeconds;

    auto cache = displayTimeCache;

    // Cleared before the callbacks run, so one that queries the time again gets the cached value
    // instead of recursing.
    if (! cache->refreshPending.exchange (false))
        return cache->time;

    std::optional<double> host;
    if (displayHostOverride)
        host = displayHostOverride();

    std::optional<corvel::DisplayTransportSnapshot> snapshot;
    if (! host.has_value() && displayDocumentFallback)
        snapshot = displayDocumentFallback();

    cache->time = host.has_value() ? *host : (snapshot.has_value() ? snapshot->seconds : hostSeconds);
    cache->snapshotPlaying = snapshot.has_value() ? std::optional<bool> (snapshot->isPlaying) : std::nullopt;

    if (displayQueryObserver)
        displayQueryObserver (cache->time, host.has_value(), snapshot.has_value());

    // Captures the cache, not this state, so the message may run after the state is gone.
    juce::MessageManager::callAsync ([cache] { cache->refreshPending = true; });

    auto notifications = asyncNotifications;

    if (snapshot.has_value())
    {
        const auto& s = *snapshot;
        const auto& last = cache->lastSnapshot;
        // The seconds are left out, so a snapshot whose time alone moves on posts nothing.
        const bool sameAsLast = last.has_value() && last->isPlaying == s.isPlaying && last->isLooping == s.isLooping
                                && last->hasLoopRange == s.hasLoopRange && last->loopStartQuarters == s.loopStartQuarters
                                && last->loopEndQuarters == s.loopEndQuarters;
        const bool loopMatches = ! s.hasLoopRange
                                 || (s.loopStartQuarters == loopStartQuarters() && s.loopEndQuarters == loopEndQuarters());

        // A repeated snapshot is still posted if the stored loop state differs from it, for
        // instance after an update from the audio thread.
        if (! (sameAsLast && isLooping() == s.isLooping && loopMatches))
        {
            cache->lastSnapshot = s;
            // A new number puts earlier messages still in the queue out of date, so only the
            // newest one acts.
            const auto generation = ++cache->generation;
            // Posted, so that listeners are called from the message loop and not in the middle of
            // this query.
            juce::MessageManager::callAsync ([notifications, s, generation] {
                const std::lock_guard<std::recursive_mutex> lock (notifications->mutex);
                if (auto* owner = notifications->owner)
                    owner->arriveSnapshot (s, generation);
            });
        }
    }
    else if (cache->lastSnapshot.has_value())
    {
        // Forgetting the last snapshot makes the end be announced once, not on each later refresh.
        cache->lastSnapshot.reset();
        const auto generation = ++cache->generation;
        juce::MessageManager::callAsync ([notifications, generation] {
            const std::lock_guard<std::recursive_mutex> lock (notifications->mutex);
            if (auto* owner = notifications->owner)
                owner->arriveSnapshotEnd (generation);
        });
    }

    return cache->time;
}

void PlayHeadState::arriveSnapshot (const corvel::DisplayTransportSnapshot& s, juce::uint64 generation)
{
    if (generation != displayTimeCache->generation)
        return;

    // A listener may destroy this state: the check goes through a handle that outlives it.
    const auto notifications = asyncNotifications;
    auto stillAttached = [&notifications, this] { return notifications->owner == this; };

    // The snapshot's play flag is announced but not stored in the audio thread's flag, so
    // arriveSnapshotEnd can return to that flag.
    if (s.isPlaying != notifiedPlaying)
        notifyPlaying (s.isPlaying);

    if (! stillAttached())
        return;

    // Unlike the play flag this is stored, and a later query compares it with the next snapshot.
    looping.store (s.isLooping, std::memory_order_relaxed);
    if (s.isLooping != notifiedLooping)
        notifyLooping (s.isLooping);

    if (! stillAttached())
        return;

    if (s.hasLoopRange && (s.loopStartQuarters != loopStartQuarters() || s.loopEndQuarters != loopEndQuarters()))
    {
        loopStart.store (s.loopStartQuarters, std::memory_order_relaxed);
        loopEnd.store (s.loopEndQuarters, std::memory_order_relaxed);
        applyHostLoopRange (s.loopStartQuarters, s.loopEndQuarters);
    }
}

void PlayHeadState::arriveSnapshotEnd (juce::uint64 generation)
{
    if (generation != displayTimeCache->generation)
        return;

    const auto notifications = asyncNotifications;

    // Listeners hear only where the audio thread's state differs from what they were last told.
    if (isPlaying() != notifiedPlaying)
        notifyPlaying (isPlaying());

    if (notifications->owner == this && isLooping() != notifiedLooping)
        notifyLooping (isLooping());
}

bool PlayHeadState::IsPlaying() const
{
    if (isMessageThread())
    {
        // Called for its effect on the cache: it may refresh snapshotPlaying, which is read next.
        GetDisplayPlayheadTime();
        if (const auto snapshotPlaying = displayTimeCache->snapshotPlaying)
            return *snapshotPlaying;
    }

    return isPlaying();
}

// Leaves the stored flag alone; that changes when update or a snapshot brings the host's state.
void PlayHeadState::SetLooping (bool on)
{
    if (on == isLooping())
        return;

    if (auto* controller = getHostPlaybackController())
        controller->requestEnableCycle (on);

    listeners.call ([on] (Listener& l) { l.loopingChanged (on); });
}

void PlayHeadState::SetLoopRange (const juce::Range<float>& rangeInSeconds)
{
    if (rangeInSeconds == loopRange())
        return;

    // Stored at once, without waiting for the host to report the range back.
    loopRangeBits.exchange (packRange (rangeInSeconds));

    if (auto* controller = getHostPlaybackController())
        controller->requestSetCycleRange (rangeInSeconds.getStart(), rangeInSeconds.getLength());

    listeners.call ([&rangeInSeconds] (Listener& l) { l.loopRangeChanged (rangeInSeconds); });
}

void PlayHeadState::RequestPlayheadPosition (double secondsToShow)
{
    // A request for the time already shown is not sent to the host.
    if (secondsToShow != GetDisplayPlayheadTime())
        if (auto* controller = getHostPlaybackController())
            controller->requestSetPlaybackPosition (secondsToShow);
}

void PlayHeadState::SetDisplayHostOverride (std::function<std::optional<double>()> fn)
{
    displayHostOverride = std::move (fn);
    // Makes the next query on the message thread ask the new source instead of returning the
    // cached time.
    displayTimeCache->refreshPending = true;
}

void PlayHeadState::SetDisplayDocumentFallback (std::function<std::optional<corvel::DisplayTransportSnapshot>()> fn)
{
    displayDocumentFallback = std::move (fn);
    displayTimeCache->refreshPending = true;
}

void PlayHeadState::SetDisplayQueryObserver (std::function<void (double, bool, bool)> fn)
{
    displayQueryObserver = std::move (fn);
    displayTimeCache->refreshPending = true;
}

void PlayHeadState::detachAsyncNotifications()
{
    // Waits for a delivery running under the mutex on another thread, so none is still using this
    // state afterwards.
    const std::lock_guard<std::recursive_mutex> lock (asyncNotifications->mutex);
    asyncNotifications->owner = nullptr;
}
