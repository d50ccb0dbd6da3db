/*
 * Stands in for a REAPER host so that code looking up its transport functions can run without one.
 * A query on the context yields the Reaper object, which hands out function pointers by name and
 * the project as an opaque pointer; those functions then read the project's fields. Tests change
 * the public fields to script positions or to withhold the interface, a function or the project,
 * and read the counters afterwards.
 */
#pragma once

#include "Platform/Host/ReaperHostApplication.h"
#include <cmath>
#include <map>
#include <string>

namespace testsupport
{
/** A host context that offers the REAPER interface with scripted functions and project. */
class FakeReaperHost
{
public:
    struct Project
    {
        int playState = 0;
        double playPosition = 12.5;
        double cursorPosition = 3.25;
    };

    Project project;
    bool offerInterface = true;
    bool projectAvailable = true;
    int parentQueries = 0;
    int refCount = 0;
    std::map<std::string, bool> functions { { "GetPlayPositionEx", true }, { "GetCursorPositionEx", true }, { "GetPlayStateEx", true } };

    // The opaque pointer must be the one getReaperParent gave out, since it is cast straight back
    // to Project; null is not handled.
    static double playPosition (hostext::ReaProject* p) { return reinterpret_cast<Project*> (p)->playPosition; }
    static double cursorPosition (hostext::ReaProject* p) { return reinterpret_cast<Project*> (p)->cursorPosition; }
    static int playState (hostext::ReaProject* p) { return reinterpret_cast<Project*> (p)->playState; }

    struct Reaper final : hostext::IReaperHostApplication
    {
        FakeReaperHost& owner;
        explicit Reaper (FakeReaperHost& o) : owner (o) {}
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override { *obj = nullptr; return Steinberg::kNoInterface; }
        // Only counts: the object is a member and is never deleted here, so refCount is back at 0
        // once every reference taken has been released.
        Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++owner.refCount; }
        Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --owner.refCount; }
        void* PLUGIN_API getReaperApi (const char* name) override
        {
            const auto it = owner.functions.find (name);
            // A name set to false behaves like one that is absent.
            if (it == owner.functions.end() || ! it->second)
                return nullptr;
            if (it->first == "GetPlayPositionEx") return reinterpret_cast<void*> (&FakeReaperHost::playPosition);
            if (it->first == "GetCursorPositionEx") return reinterpret_cast<void*> (&FakeReaperHost::cursorPosition);
            // Any other enabled name ends up here, so a function added to the map needs its own
            // branch above.
            return reinterpret_cast<void*> (&FakeReaperHost::playState);
        }
        void* PLUGIN_API getReaperParent (Steinberg::uint32 what) override
        {
            // Counts every call, including those answered with null.
            ++owner.parentQueries;
            return what == 3 && owner.projectAvailable ? &owner.project : nullptr;
        }
    };

    struct Context final : Steinberg::FUnknown
    {
        FakeReaperHost& owner;
        explicit Context (FakeReaperHost& o) : owner (o) {}
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** obj) override
        {
            if (owner.offerInterface && std::memcmp (queriedIid, hostext::reaperHostApplicationIid(), sizeof (Steinberg::TUID)) == 0)
            {
                // The caller receives its own reference, as COM rules ask, and has to release it.
                owner.reaper.addRef();
                *obj = static_cast<hostext::IReaperHostApplication*> (&owner.reaper);
                return Steinberg::kResultOk;
            }
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    // Both keep a reference to this object, so it must outlive every pointer handed out.
    Reaper reaper { *this };
    Context context { *this };
};
} // namespace testsupport
