#!/usr/bin/env bash
# stay-off-display.sh FUZZER...: fuzz targets that open no window must not connect to an X server. JUCE takes ":0"
# when DISPLAY is unset, whichever server that is, and Xlib ends the process when that server goes: the run stops
# in the middle ("fuzz target exited") and the input it was on runs clean alone. Runs each target on a few inputs
# with DISPLAY naming a server of its own that logs every client, and fails when one of them connected.
set -u
readonly startBound=60 # seconds the server may take to come up on a loaded machine

dir="$(mktemp -d)" || exit 1
server=""
cleanup()
{
    [[ -n "$server" ]] && kill "$server" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -audit 4 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
if ! read -r -t "$startBound" number <"$dir/display" || [[ -z "$number" ]]; then
    echo "stay-off-display.sh: Xvfb did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
export DISPLAY=":$number"

status=0
for fuzzer in "$@"; do
    [[ -x "$fuzzer" ]] || { echo "fuzzer not built: $fuzzer"; status=1; continue; }
    mkdir -p "$dir/corpus"
    "$fuzzer" "$dir/corpus" -runs=20 -seed=1 -artifact_prefix="$dir/" >"$dir/fuzzer.log" 2>&1 &
    pid=$!
    wait "$pid"
    result=$?
    rm -rf "$dir/corpus"
    if ((result != 0)); then
        echo "$(basename "$fuzzer"): ended with status $result"
        tail -n 20 "$dir/fuzzer.log"
        status=1
    elif grep -q "connected from .* pid=$pid " "$dir/server.log"; then
        echo "$(basename "$fuzzer"): connected to the X server named by DISPLAY"
        status=1
    else
        echo "$(basename "$fuzzer"): stayed off the display"
    fi
done
exit "$status"
