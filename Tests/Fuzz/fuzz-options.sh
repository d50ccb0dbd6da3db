# Sourced by the scripts that run a fuzz target: the sanitizer options every run shares.
# The targets save files below a fresh home folder in the temporary folder: in memory where the machine has a
# memory-backed folder, so that a save's fsync never waits for a disk that other jobs keep busy (libFuzzer would
# count that wait against the input's timeout). The target removes its home folder when it ends.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leaks inside system libraries that no caller can free are listed, each with its report, beside this script.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-suppressions.txt:print_suppressions=0"
# Processor seconds one input may use, all of its threads together. The sanitizers and the coverage hooks make the
# targets' work 4 to 25 times slower than in a release build, so an input is stopped only once its cost would be
# seconds there too, never for what the instrumentation alone adds; an input that never ends still uses it up.
export CORVEL_FUZZ_INPUT_SECONDS="${CORVEL_FUZZ_INPUT_SECONDS:-60}"
