/*
 * Fixes the order in which a listener list calls its members and what happens when a callback
 * changes the list, calls it again or destroys it. Each test adds recorders that append their id
 * to a shared vector, so the vector shows who was called and when.
 */
#include <gtest/gtest.h>
#include "Platform/Compat/OrderedListenerList.h"
#include <functional>
#include <memory>
#include <vector>

namespace
{
struct Recorder
{
    int id = 0;
    std::vector<int>* calls = nullptr;
    // Runs after the id is stored, so a listener that alters the list has already been counted.
    std::function<void()> onCall = {};
    void hit()
    {
        calls->push_back (id);
        if (onCall)
            onCall();
    }
};
} // namespace

TEST (OrderedListenerList, CallsListenersInTheOrderTheyWereAdded)
{
    std::vector<int> calls;
    Recorder a { 1, &calls }, b { 2, &calls }, c { 3, &calls };
    compat::OrderedListenerList<Recorder> list;
    list.add (&a);
    list.add (&b);
    list.add (&c);
    // Adding a listener a second time neither repeats its call nor moves it.
    list.add (&a);
    list.call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (calls, (std::vector<int> { 1, 2, 3 }));
}

TEST (OrderedListenerList, ListenerRemovedDuringACallIsNotCalledLater)
{
    std::vector<int> calls;
    compat::OrderedListenerList<Recorder> list;
    Recorder a { 1, &calls }, b { 2, &calls }, c { 3, &calls };
    a.onCall = [&] { list.remove (&b); };
    list.add (&a);
    list.add (&b);
    list.add (&c);
    list.call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (calls, (std::vector<int> { 1, 3 }));
}

TEST (OrderedListenerList, ListenerAddedDuringACallIsFirstCalledByTheNextCall)
{
    std::vector<int> calls;
    compat::OrderedListenerList<Recorder> list;
    Recorder a { 1, &calls }, b { 2, &calls };
    a.onCall = [&] { list.add (&b); };
    list.add (&a);
    list.call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (calls, (std::vector<int> { 1 }));
    // Without the callback, the second call shows just the effect of the earlier addition.
    a.onCall = nullptr;
    list.call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (calls, (std::vector<int> { 1, 1, 2 }));
}

TEST (OrderedListenerList, ListenerRemovingItselfDoesNotSkipTheNextOne)
{
    std::vector<int> calls;
    compat::OrderedListenerList<Recorder> list;
    Recorder a { 1, &calls }, b { 2, &calls }, c { 3, &calls };
    b.onCall = [&] { list.remove (&b); };
    list.add (&a);
    list.add (&b);
    list.add (&c);
    list.call ([] (Recorder& r) { r.hit(); });
    list.call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (calls, (std::vector<int> { 1, 2, 3, 1, 3 }));
}

TEST (OrderedListenerList, NestedCallsSeeRemovalsOfEachOther)
{
    std::vector<int> calls;
    compat::OrderedListenerList<Recorder> list;
    Recorder a { 1, &calls }, b { 2, &calls }, c { 3, &calls };
    bool nested = false;
    a.onCall = [&]
    {
        // The inner call reaches a again; without this guard it would recurse endlessly.
        if (nested)
            return;
        nested = true;
        // c goes before b is recorded, while the outer call is still at a, so the outer pass must
        // notice a removal made by the inner one.
        list.call ([&] (Recorder& r) { if (&r == &b) list.remove (&c); r.hit(); });
    };
    list.add (&a);
    list.add (&b);
    list.add (&c);
    list.call ([] (Recorder& r) { r.hit(); });
    // Outer: a (inner: a, b; c removed), then b; c is gone for both.
    EXPECT_EQ (calls, (std::vector<int> { 1, 1, 2, 2 }));
}

TEST (OrderedListenerList, AListenerMayDestroyTheListDuringACall)
{
    std::vector<int> calls;
    auto list = std::make_unique<compat::OrderedListenerList<Recorder>>();
    Recorder a { 1, &calls }, b { 2, &calls };
    // Once this callback returns, the running call() must not touch the list's members, which no
    // longer exist, and must end without reaching b.
    a.onCall = [&] { list.reset(); };
    list->add (&a);
    list->add (&b);
    list->call ([] (Recorder& r) { r.hit(); });
    EXPECT_EQ (list, nullptr);
    EXPECT_EQ (calls, (std::vector<int> { 1 }));
}
