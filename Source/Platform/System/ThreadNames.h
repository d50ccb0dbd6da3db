#pragma once

namespace systeminfo
{
/** The names Corvel gives its threads. Linux keeps 15 bytes of a thread's name, so each fits in that, and a profiler
    or the host's crash report shows them as Corvel's rather than as the thread that started them. */
namespace threadnames
{
inline constexpr const char* analysis = "Corvel analysis";
inline constexpr const char* analysisHelper = "Corvel helper";
inline constexpr const char* stoppedWork = "Corvel stopped";
inline constexpr const char* threadStarts = "Corvel starts";
inline constexpr const char* logWrites = "Corvel log";
inline constexpr const char* networkLoad = "Corvel net load";
inline constexpr const char* waveform = "Corvel waveform";
inline constexpr const char* playbackPreparation = "Corvel playprep";
inline constexpr const char* captureWriter = "Corvel capture";
inline constexpr const char* samplerLoad = "Corvel sampler";
inline constexpr const char* folderWatch = "Corvel watch";
} // namespace threadnames

/** The longest thread name Linux keeps, without its terminating zero. */
constexpr int maxThreadNameLength = 15;

/** Names the calling thread (cut to maxThreadNameLength bytes). False when the system refused. Any thread. */
bool nameCurrentThread (const char* name);
} // namespace systeminfo
