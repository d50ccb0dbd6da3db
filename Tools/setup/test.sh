#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite (CTest).
# Tests that need a display run under xvfb-run with a small window manager.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$top/build}"

"$top/Tools/setup/install-deps.sh"
# The fuzz targets build in their own clang tree; the main tree's tests run them for a bounded time.
fuzz="${CORVEL_FUZZ_BUILD_DIR:-$top/build-fuzz}"
CORVEL_FUZZ_BUILD_DIR="$fuzz" "$top/Tools/setup/build-fuzz.sh"
"$top/Tools/setup/build.sh" -DCORVEL_FUZZ_BUILD_DIR="$fuzz"

cd "$build"
log="$build/Testing/test-sh-ctest.log"
mkdir -p "$(dirname "$log")"
rc=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox >/dev/null 2>&1 &
    wm=$!
    trap "kill $wm 2>/dev/null || true" EXIT
    ctest --output-on-failure -j "${CORVEL_TEST_JOBS:-$(nproc)}" --timeout 900
' 2>&1 | tee "$log" || rc=$?

# ctest counts a skipped test as passed: say so plainly when the validator did not run.
if grep -qE 'pluginval\.validate .*(Skipped|Not Run)' "$log"; then
    echo
    echo "pluginval did NOT run: its tests were skipped, so the bundle was not validated."
    echo "Give it its sources beside the checkout, CORVEL_PLUGINVAL=/path/to/pluginval, or a pluginval on PATH,"
    echo "then configure again (docs/testing.md, \"pluginval\")."
fi
exit "$rc"
