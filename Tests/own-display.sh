#!/usr/bin/env bash
# Runs a command on an X display of its own: a fresh Xvfb (the server itself picks a free display number, so
# runs side by side never race for one) with openbox, so that no other test's window takes the keyboard focus
# or lies over this command's windows. Usage: own-display.sh COMMAND [ARGS...]; exits with the command's status.
set -u
readonly startBound=60 # seconds the server and the window manager may take to come up on a loaded machine

dir="$(mktemp -d)" || exit 1
server="" wm=""
cleanup()
{
    [[ -n "$wm" ]] && kill "$wm" 2>/dev/null
    [[ -n "$server" ]] && kill "$server" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# Xvfb writes the number once it accepts connections; if it fails, the pipe closes and the read ends empty.
if ! read -r -t "$startBound" number <"$dir/display" || [[ -z "$number" ]]; then
    echo "own-display.sh: Xvfb did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
export DISPLAY=":$number"

openbox --startup "touch $dir/wm-ready" >/dev/null 2>&1 &
wm=$!
for ((i = 0; i < startBound * 20; ++i)); do
    [[ -e "$dir/wm-ready" ]] && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
done
if [[ ! -e "$dir/wm-ready" ]]; then
    echo "own-display.sh: openbox did not start on $DISPLAY" >&2
    exit 1
fi

"$@"
