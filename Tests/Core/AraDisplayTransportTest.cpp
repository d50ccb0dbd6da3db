/*
 * Checks how a display transport chooses the one source that may serve a key, and what it makes of
 * the position that source last published. The tests add sources with a predicate that answers per
 * key, publish records through the returned handles and then resolve a key. The time in
 * milliseconds is passed in by hand, so ageing and caching are checked without waiting. Only the
 * last test uses a second thread, to read a record while it is being replaced.
 */
#include <gtest/gtest.h>
#include "Core/AraDisplayTransport.h"
#include <thread>

using corvel::AraDisplayTransport;

namespace
{
// The looping flag and the loop points are separate fields in JUCE, so looping without withLoop
// gives a position that loops but has no range.
juce::Optional<juce::AudioPlayHead::PositionInfo> positionAt (double seconds, bool playing, bool looping = false,
                                                              bool withLoop = false)
{
    juce::AudioPlayHead::PositionInfo p;
    p.setTimeInSeconds (seconds);
    p.setIsPlaying (playing);
    p.setIsLooping (looping);
    if (withLoop)
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.0, 8.0 });
    return p;
}

AraDisplayTransport::Predicate claims (juce::uint64 key)
{
    return [key] (juce::uint64 k) -> std::optional<bool> { return k == key; };
}

// An empty answer is not the same as false: false turns a key down, while an empty one leaves it
// open, so a source that stands alone may still serve it.
AraDisplayTransport::Predicate noRegions()
{
    return [] (juce::uint64) -> std::optional<bool> { return std::nullopt; };
}
} // namespace

TEST (AraDisplayTransport, ClaimingSourceServesItsKeyWithThePublishedRecord)
{
    AraDisplayTransport transport;
    auto source = transport.addSource (claims (7));
    source->publishSnapshot (positionAt (2.5, true, true, true), false);

    const auto s = transport.resolveSnapshot (7, 1000.0);
    ASSERT_TRUE (s.has_value());
    EXPECT_DOUBLE_EQ (s->seconds, 2.5);
    EXPECT_TRUE (s->isPlaying);
    EXPECT_TRUE (s->isLooping);
    EXPECT_TRUE (s->hasLoopRange);
    EXPECT_DOUBLE_EQ (s->loopStartQuarters, 4.0);
    EXPECT_DOUBLE_EQ (s->loopEndQuarters, 8.0);
    // The predicate answers false for 8, and being the only source does not override that.
    EXPECT_FALSE (transport.resolveSnapshot (8, 1000.0).has_value());
}

TEST (AraDisplayTransport, InvalidRecordsGiveNoSnapshot)
{
    struct Case { const char* name; juce::Optional<juce::AudioPlayHead::PositionInfo> position; bool nonRealtime; };
    const Case cases[] {
        { "offline bounce", positionAt (1.0, true), true },
        { "no position", {}, false },
        { "NaN time", positionAt (std::numeric_limits<double>::quiet_NaN(), true), false },
        { "infinite time", positionAt (std::numeric_limits<double>::infinity(), true), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AraDisplayTransport transport;
        auto source = transport.addSource (claims (1));
        // A valid record goes first, so the invalid one has to replace it; if invalid records were
        // merely ignored, this one would still be served and the test would fail.
        source->publishSnapshot (positionAt (1.0, true), false);
        source->publishSnapshot (c.position, c.nonRealtime);
        EXPECT_FALSE (transport.resolveSnapshot (1, 0.0).has_value());
    }
}

TEST (AraDisplayTransport, RecordUnchangedForMoreThan500MsReportsNotPlaying)
{
    AraDisplayTransport transport;
    auto source = transport.addSource (claims (1));
    source->publishSnapshot (positionAt (1.0, true), false);

    // This first read starts the clock, as publishSnapshot is given no time. At 1500.0 the record
    // is exactly 500 ms old and still counts as playing; at 1500.5 it is over the limit. The order
    // of the reads therefore matters.
    EXPECT_TRUE (transport.resolveSnapshot (1, 1000.0)->isPlaying);
    EXPECT_TRUE (transport.resolveSnapshot (1, 1500.0)->isPlaying);
    EXPECT_FALSE (transport.resolveSnapshot (1, 1500.5)->isPlaying);

    source->publishSnapshot (positionAt (1.1, true), false);
    EXPECT_TRUE (transport.resolveSnapshot (1, 1600.0)->isPlaying) << "a new record counts as a change";
}

TEST (AraDisplayTransport, TwoClaimingSourcesCancelEachOther)
{
    AraDisplayTransport transport;
    auto a = transport.addSource (claims (5));
    auto b = transport.addSource (claims (5));
    a->publishSnapshot (positionAt (1.0, true), false);
    b->publishSnapshot (positionAt (2.0, true), false);
    // With two valid claims on key 5 there is no telling which position is right, so neither is
    // shown.
    EXPECT_FALSE (transport.resolveSnapshot (5, 0.0).has_value());

    // Once one of them publishes an invalid record, the other alone serves the key.
    b->publishSnapshot ({}, false);
    ASSERT_TRUE (transport.resolveSnapshot (5, 0.0).has_value());
    EXPECT_DOUBLE_EQ (transport.resolveSnapshot (5, 0.0)->seconds, 1.0);
}

TEST (AraDisplayTransport, LoneSourceWithoutRegionsServesEveryKeyButTwoSourcesServeNoZeroKey)
{
    AraDisplayTransport transport;
    auto lone = transport.addSource (noRegions());
    lone->publishSnapshot (positionAt (3.0, false), false);
    EXPECT_TRUE (transport.resolveSnapshot (0, 0.0).has_value());
    EXPECT_TRUE (transport.resolveSnapshot (99, 0.0).has_value());

    auto second = transport.addSource (claims (1));
    second->publishSnapshot (positionAt (4.0, false), false);
    // With a second source the first is no longer alone, so its empty answer stops being enough,
    // and the second turns 0 down because it claims only 1.
    EXPECT_FALSE (transport.resolveSnapshot (0, 0.0).has_value());
}

TEST (AraDisplayTransport, PredicateAnswersAreCachedFor250Ms)
{
    AraDisplayTransport transport;
    int asked = 0;
    auto source = transport.addSource ([&asked] (juce::uint64 k) -> std::optional<bool> { ++asked; return k == 3; });
    source->publishSnapshot (positionAt (1.0, false), false);

    // The answer obtained at 0.0 is reused at 100 and 249; at 250 it has reached its full age and
    // the predicate runs again.
    transport.resolveSnapshot (3, 0.0);
    transport.resolveSnapshot (3, 100.0);
    transport.resolveSnapshot (3, 249.0);
    EXPECT_EQ (asked, 1);
    transport.resolveSnapshot (3, 250.0);
    EXPECT_EQ (asked, 2);

    // Five keys in turn: four entries, so the oldest is asked again.
    for (juce::uint64 k = 10; k < 15; ++k)
        transport.resolveSnapshot (k, 300.0);
    // Two calls so far plus one for each of the new keys 10 to 14 makes 7.
    EXPECT_EQ (asked, 7);
}

TEST (AraDisplayTransport, ClosedTransportAndClosedSourcesGiveNothing)
{
    AraDisplayTransport transport;
    auto source = transport.addSource (claims (1));
    source->publishSnapshot (positionAt (1.0, false), false);
    source->close();
    EXPECT_FALSE (transport.resolveSnapshot (1, 0.0).has_value());
    EXPECT_FALSE (source->readSnapshot (0.0).has_value());

    transport.close();
    // Callers must expect a null source once the transport may have been closed.
    EXPECT_EQ (transport.addSource (claims (1)), nullptr);
    EXPECT_FALSE (transport.resolveSnapshot (1, 0.0).has_value());
}

TEST (AraDisplayTransport, ReaderTokenLowersTheCountOnceWhenItsLastCopyGoes)
{
    AraDisplayTransport transport;
    auto source = transport.addSource (claims (1));
    auto token = transport.addReader();
    auto copy = token;
    // The copies share one token, so two handles still count as one reader.
    EXPECT_EQ (source->getReaderCount(), 1);
    token.reset();
    EXPECT_EQ (source->getReaderCount(), 1);
    copy.reset();
    EXPECT_EQ (source->getReaderCount(), 0);
}

TEST (AraDisplayTransport, ReaderNeverSeesAHalfWrittenRecord)
{
    AraDisplayTransport transport;
    auto source = transport.addSource (claims (1));
    std::atomic<bool> stop { false };

    std::thread writer ([&] {
        for (int i = 1; ! stop.load(); ++i)
        {
            // All values of a record derive from the same i: for i = 3 the time is 3, the loop
            // start 3 and the loop end 6. A read mixing two records would break one of the
            // equalities below, which are exact because small whole numbers have no rounding in a
            // double.
            juce::AudioPlayHead::PositionInfo p;
            p.setTimeInSeconds ((double) i);
            p.setLoopPoints (juce::AudioPlayHead::LoopPoints { (double) i, (double) i * 2.0 });
            source->publishSnapshot (p, false);
            std::this_thread::yield();
        }
    });

    // Without waiting for the first record, the loop below could be over before the writer had
    // published anything.
    while (! source->readSnapshot (0.0).has_value())
        std::this_thread::yield();

    int consistent = 0;
    for (int n = 0; n < 20000; ++n)
        if (auto s = source->readSnapshot ((double) n))
        {
            ASSERT_EQ (s->seconds, s->loopStartQuarters);
            ASSERT_EQ (s->loopEndQuarters, s->seconds * 2.0);
            ++consistent;
        }

    stop = true;
    writer.join();
    // Reads that return nothing are skipped above, so this makes sure that some were really
    // compared.
    EXPECT_GT (consistent, 0);
}
