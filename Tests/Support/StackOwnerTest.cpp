// Whose code the load tools say a sampled stack is in: a wait reached through a JUCE or C library call that Corvel
// made is Corvel's; a stack without Corvel's frames is its innermost owner's.
#include "FrameNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One row of the table: a sampled stack and the owner that toolload::whoseStack has to name for
// it.
struct StackCase
{
    // Printed when the row fails; the expectation does not end the loop, so this tells several
    // failing rows apart.
    const char* what;
    std::vector<std::string> stack; // innermost frame first, as the tools name them
    // The expected owner, in the possessive form that whoseStack answers with.
    const char* whose;
};

// The module in brackets does not settle the owner: in the row about the message-thread lock, the
// frames marked Corvel.so are all juce:: functions, so the stack is JUCE's. In the first row brk
// and malloc are the C library's and ensureSize is JUCE's, but MidiTrack::prepareToPlay further
// out makes it Corvel's. The join row passes over libc and libstdc++ to reach the tool's own
// stopAudio; the system is named only where no other owner is on the stack.
const StackCase stackCases[] = {
    { "an allocation Corvel asked JUCE for, asleep in the kernel",
      { "brk (libc.so.6)", "malloc (libc.so.6)", "juce::MidiBuffer::ensureSize(unsigned long) (Corvel.so)",
        "MidiTrack::prepareToPlay(double, int) (Corvel.so)", "juce::JuceVST3Component::setActive(unsigned char) (Corvel.so)",
        "juce::VST3PluginInstance::prepareToPlay(double, int)", "main" },
      "Corvel's" },
    { "Corvel's timer on the plug-in's message thread",
      { "__lll_lock_wait (libc.so.6)", "NonAraAnalysisScheduler::poll() (Corvel.so)",
        "juce::Timer::TimerThread::callTimers() (Corvel.so)", "juce::MessageThread::run() (Corvel.so)",
        "start_thread (libc.so.6)" },
      "Corvel's" },
    { "Corvel's code linked into the tool itself",
      { "pthread_mutex_lock (libc.so.6)", "AnalysisThreadGroup::raise()", "main::{lambda()#3}::operator()() const", "main" },
      "Corvel's" },
    { "the wrapper's message-thread lock in a destroy",
      { "__futex_abstimed_wait_common64 (libc.so.6)", "pthread_cond_wait (libc.so.6)",
        "juce::WaitableEvent::wait(int) const (Corvel.so)", "juce::MessageManagerLock::MessageManagerLock(juce::Thread*) (Corvel.so)",
        "juce::JuceVST3Component::~JuceVST3Component() (Corvel.so)",
        "non-virtual thunk to juce::JuceVST3Component::release() (Corvel.so)", "juce::VST3PluginInstance::cleanup()",
        "main::{lambda((anonymous namespace)::Instance&)#6}::operator()((anonymous namespace)::Instance&) const", "main" },
      "JUCE's" },
    { "the plug-in's message thread idle",
      { "clock_nanosleep (libc.so.6)", "nanosleep (libc.so.6)", "juce::Thread::sleep(int) (Corvel.so)",
        "juce::MessageThread::run() (Corvel.so)", "start_thread (libc.so.6)", "clone3 (libc.so.6)" },
      "JUCE's" },
    { "the tool joining its audio thread",
      { "__futex_abstimed_wait_common64 (libc.so.6)", "__pthread_clockjoin_ex (libc.so.6)", "std::thread::join() (libstdc++.so.6)",
        "(anonymous namespace)::Instance::stopAudio()", "main", "__libc_start_main (libc.so.6)", "_start" },
      "the tool's" },
    { "the runtime's library being loaded",
      { "OrtSessionOptionsAppendExecutionProvider_CPU (libonnxruntime_hvrx.so)", "call_init (ld-linux-x86-64.so.2)",
        "dlopen (libc.so.6)" },
      "ONNX Runtime's" },
    { "nothing but the C library", { "clone3 (libc.so.6)" }, "the system's" },
};
} // namespace

// The rows do not depend on each other, so a new kind of stack needs only a new row.
TEST (LoadToolStacks, AStackIsCorvelsWhenCorvelsCodeIsOnItAndItsInnermostOwnersOtherwise)
{
    for (const auto& c : stackCases)
        EXPECT_EQ (toolload::whoseStack (c.stack), c.whose) << c.what;
}
