// corvel-exit-host: a VST3 host on Steinberg's interface headers alone (no JUCE on its side) whose worker thread
// makes, prepares, restores or scans instances of the built bundle over and over while the main thread returns from
// main() after a delay, as a host quits while its loader or scanner thread still works. Its quit stops and joins the
// worker from an atexit handler or a static object's destructor, or leaves it running. Exit statuses: see `usage`.
#define INIT_CLASS_IID
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#undef INIT_CLASS_IID

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Steinberg;

namespace
{
// The statuses it lists are plain literals returned by `main` and `checkViews`, so a change to
// either needs the same change here.
constexpr const char* usage =
    "usage: corvel-exit-host make|prepare|restore|scan atexit|static|none DELAY-MS [BUNDLE]\n"
    "       corvel-exit-host views [BUNDLE]\n"
    "  The worker makes (and releases), prepares (setActive), restores (setState) or scans (makes, initialises,\n"
    "  terminates and releases) instances in a loop; main() returns DELAY-MS after the worker began; the quit stops\n"
    "  and joins the worker from an atexit handler, from a static object's destructor, or not at all.\n"
    "  views: two instances' views, each with a run loop of its own, the first attached twice and then\n"
    "  removed; the plug-in's file descriptors must then be registered on the second view's loop alone (needs a\n"
    "  display).\n"
    "exit status: 0 the quit ended (views: as it must); 1 views: registered elsewhere; 2 wrong arguments; 3 the\n"
    "  bundle could not be loaded or made no instance (views: or no view, or no display).\n";

/** A host's state stream in memory. */
class MemoryStream final : public IBStream
{
public:
    std::vector<char> bytes;
    // Shared by `read`, `write`, `seek` and `tell`: whoever writes a state and then reads it back
    // has to seek in between.
    int64 position = 0;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is kept for its return value alone: reaching zero deletes nothing, so the stream
    // can live on the stack of `work`.
    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    uint32 PLUGIN_API release() override { return (uint32) --refs; } // owned by its maker

    tresult PLUGIN_API read (void* buffer, int32 count, int32* numRead) override
    {
        // Clamped at both ends: with 10 bytes and the position at 7, a request for 8 gives 3, and
        // a position past the end gives 0 rather than a negative size.
        const auto n = std::max<int64> (0, std::min<int64> (count, (int64) bytes.size() - position));
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numRead != nullptr)
            *numRead = (int32) n;
        // A short or empty read is still a success, so the caller learns of the end of the data
        // from `numRead` alone.
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 count, int32* numWritten) override
    {
        // Writing overwrites from the position and grows the buffer only past its end: 4 bytes at
        // position 8 of 10 make it 12 long, and bytes beyond a shorter write stay.
        if ((int64) bytes.size() < position + count)
            bytes.resize ((size_t) (position + count));
        std::memcpy (bytes.data() + position, buffer, (size_t) count);
        position += count;
        if (numWritten != nullptr)
            *numWritten = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // A mode that is neither set nor current counts from the end: with 10 bytes, an offset of
        // -3 leads to 7. A result below zero becomes 0, while one past the end is kept.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        position = std::max<int64> (0, base + pos);
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultTrue;
    }

private:
    std::atomic<int> refs { 1 };
};

// Set by `main` before the worker starts and left alone afterwards, as are the class id and the
// operation, so the worker reads them without a lock. Only the two flags below change while both
// threads run.
IPluginFactory* factory = nullptr;
TUID componentClass {};
std::string operation;
std::atomic<bool> stop { false }, began { false };
std::thread worker;

// The caller owns the one reference it gets and has to release it; null when the factory refuses.
// The component is not initialised yet.
Vst::IComponent* makeComponent()
{
    void* made = nullptr;
    if (factory->createInstance (componentClass, Vst::IComponent::iid, &made) != kResultOk)
        return nullptr;
    return static_cast<Vst::IComponent*> (made);
}

/** A component made, initialised and set up to process; null when refused. */
Vst::IComponent* makeReadyComponent()
{
    auto* component = makeComponent();
    if (component == nullptr)
        return nullptr;
    // Initialising comes before the processor is set up, and the component is left inactive, so
    // that the prepare loop can start with an activation.
    component->initialize (nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) == kResultOk)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        processor->setupProcessing (setup);
        // Gives back only the reference that `queryInterface` added; the component stays alive
        // through the one returned.
        processor->release();
    }
    return component;
}

// The worker's whole life: one-time preparation, the signal that it has begun, then one operation
// a round until `stop` is seen. The flag is read only between rounds, so a join waits for the
// plug-in call under way to finish.
void work()
{
    Vst::IComponent* kept = nullptr;
    MemoryStream state;
    if (operation == "prepare" || operation == "restore")
    {
        // Only these two operations reuse one instance; the others make a new one each round. If
        // it is refused, the loop below merely yields until it is stopped.
        kept = makeReadyComponent();
        if (kept != nullptr && operation == "restore")
            kept->getState (&state);
    }
    // Told after the kept instance is ready, so that the delay in `main` is counted from the loop
    // and not from this slower start.
    began = true;
    for (bool active = false; ! stop.load();)
    {
        if (operation == "make")
        {
            if (auto* component = makeComponent())
                component->release();
        }
        else if (operation == "scan")
        {
            if (auto* component = makeComponent())
            {
                component->initialize (nullptr);
                component->terminate();
                component->release();
            }
        }
        else if (kept != nullptr && operation == "prepare")
        {
            // Starts from false, so the calls go 1, 0, 1, 0: each round is one activation or one
            // deactivation, not a pair.
            active = ! active;
            kept->setActive (active ? 1 : 0);
        }
        else if (kept != nullptr)
        {
            // `getState` left the position at the end of what it wrote, and each `setState` moves
            // it again; without the rewind the plug-in would read an empty state.
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            kept->setState (&state);
        }
        std::this_thread::yield();
    }
    // The instance kept goes with the process, as a quitting host leaves it.
}

// Runs during the exit. The flag has to be set before the join, which would otherwise wait for a
// loop that does not end. The joinable test covers a worker that was not started, as when the
// bundle failed to load.
void stopAndJoinTheWorker()
{
    stop = true;
    if (worker.joinable())
        worker.join();
}

struct JoinedAtItsEnd
{
    bool armed = false;
    ~JoinedAtItsEnd()
    {
        if (armed)
            stopAndJoinTheWorker();
    }
};

// Declared after `worker`, `stop` and `operation`, so it is destroyed before them and the worker
// is joined while they still exist. Moving it above them would break that.
JoinedAtItsEnd joinedByAStatic;

/** A view's frame that gives it a run loop of its own, which counts the plug-in's descriptors registered on it. */
class FrameWithRunLoop final : public IPlugFrame, public Linux::IRunLoop
{
public:
    int registered = 0;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Each interface needs its own cast, because the two bases lie at different addresses in
        // the object. FUnknown is reached through IPlugFrame, as it is a base of both.
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // owned by the host
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect*) override { return kResultOk; }
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler*, Linux::FileDescriptor) override
    {
        ++registered;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler*) override
    {
        // Drops the whole count whichever handler is named, so the number tells whether something
        // was registered since the last removal, not how many handlers remain.
        registered = 0;
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultOk; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultOk; }
};

// The interface asked for and the pointer type both come from `Interface`, so they cannot
// disagree. The caller owns the reference.
template <typename Interface>
Interface* makeInstance (const TUID& cid)
{
    void* made = nullptr;
    return factory->createInstance (cid, Interface::iid, &made) == kResultOk ? static_cast<Interface*> (made) : nullptr;
}

/** The views mode: see `usage`. */
int checkViews()
{
    TUID controllerClass {};
    // The controller is a class of its own beside the component's, which `main` has already found.
    // Without a match the id stays zeroed, and making the controller decides the outcome below.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstComponentControllerClass) == 0)
            std::memcpy (controllerClass, info.cid, sizeof (TUID));
    }
    auto* display = ::XOpenDisplay (nullptr);
    if (display == nullptr)
        return 3;
    // As a host does: an X error of the plug-in's is no reason to end the process.
    ::XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // An instance has one editor at a time: each view is another instance's.
    IPlugView* views[2] = {};
    for (auto*& view : views)
    {
        auto* component = makeInstance<Vst::IComponent> (componentClass);
        auto* controller = makeInstance<Vst::IEditController> (controllerClass);
        if (component == nullptr || controller == nullptr)
            return 3;
        component->initialize (nullptr);
        controller->initialize (nullptr);
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return 3;
        // `connect` informs only the object it is called on, hence one call each way, made before
        // the view is created.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        if ((view = controller->createView (Vst::ViewType::kEditor)) == nullptr)
            return 3;
    }
    // In one array, the first view's loop lies below the second's: the loop a set of loops would serve first.
    static FrameWithRunLoop frames[2];
    const auto root = DefaultRootWindow (display);
    for (int i = 0; i < 2; ++i)
    {
        // Each view gets a parent window of its own. The sync makes sure the server knows the
        // window before its id is handed over, since the plug-in may use it through another
        // connection.
        const auto parent = ::XCreateSimpleWindow (display, root, 0, 0, 400, 300, 0, 0, 0);
        ::XMapWindow (display, parent);
        ::XSync (display, False);
        views[i]->setFrame (&frames[i]);
        // The first view is attached twice, as a host that misuses the interface does.
        for (int times = 0; times < (i == 0 ? 2 : 1); ++times)
            views[i]->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID);
    }
    views[0]->removed();
    std::printf ("descriptors on the removed view's loop: %d, on the open view's loop: %d\n", frames[0].registered,
                 frames[1].registered);
    // `_exit` does not flush stdio, so the line above would be lost without this when the output
    // is a pipe.
    std::fflush (stdout);
    // The process ends here: what the views hold goes with it.
    ::_exit (frames[0].registered == 0 && frames[1].registered > 0 ? 0 : 1);
}
} // namespace

int main (int argc, char** argv)
{
    operation = argc > 1 ? argv[1] : "";
    const bool views = operation == "views";
    if (argc < (views ? 2 : 4))
    {
        std::fputs (usage, stderr);
        return 2;
    }
    const std::string quit = views ? "" : argv[2];
    const int delayMs = views ? 0 : std::atoi (argv[3]);
    // The optional bundle follows the last required argument: index 2 for views, 4 otherwise.
    // Without it, the path set at build time is used.
    const std::string bundle = argc > (views ? 2 : 4) ? argv[views ? 2 : 4] : CORVEL_VST3_BUNDLE;
    if (! views
        && ((operation != "make" && operation != "prepare" && operation != "restore" && operation != "scan")
            || (quit != "atexit" && quit != "static" && quit != "none") || delayMs < 0))
    {
        std::fputs (usage, stderr);
        return 2;
    }

    auto* library = ::dlopen ((bundle + "/Contents/x86_64-linux/Corvel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry = library != nullptr ? reinterpret_cast<bool (*) (void*)> (::dlsym (library, "ModuleEntry")) : nullptr;
    auto* getFactory = library != nullptr ? reinterpret_cast<IPluginFactory* (*)()> (::dlsym (library, "GetPluginFactory")) : nullptr;
    // The order matters: the module's entry is called with the library handle before its factory
    // is asked for, and the tests before it keep null symbols from being called.
    if (entry == nullptr || getFactory == nullptr || ! entry (library) || (factory = getFactory()) == nullptr)
    {
        std::fprintf (stderr, "the bundle could not be loaded: %s\n", library == nullptr ? ::dlerror() : "no entry");
        return 3;
    }
    bool found = false;
    // Stops at the first audio effect class; its id is what every later component is made from.
    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentClass, info.cid, sizeof (TUID));
            found = true;
        }
    }
    if (! found)
        return 3;
    if (views)
        return checkViews();

    // Exit handlers run in reverse order of registration. This one is registered after the bundle
    // was loaded, so it joins the worker before the statics built during that load are destroyed;
    // `joinedByAStatic`, built before `main`, joins only after they have gone.
    if (quit == "atexit")
        std::atexit (stopAndJoinTheWorker);
    joinedByAStatic.armed = quit == "static";
    worker = std::thread (work);
    // A `std::thread` still joinable when destroyed ends the process through `std::terminate`;
    // detaching lets the worker run on into the exit instead.
    if (quit == "none")
        worker.detach();
    // With a delay of 0, `main` therefore returns as the loop starts, not while the kept instance
    // is still being made.
    while (! began.load())
        std::this_thread::yield();
    std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    std::printf ("quit after %d ms\n", delayMs);
    std::fflush (stdout);
    return 0;
}
