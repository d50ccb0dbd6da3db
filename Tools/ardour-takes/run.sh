#!/usr/bin/env bash
# run.sh BUNDLE.vst3 OUT_DIR [AUDIO.wav] [SHOWN_NOTES_TOOL]
#
# Corvel's capture mode with overlapping takes, played as a musician would in one Ardour 7 GUI session
# (Debian's ardour package) on a private virtual screen: Corvel's own window open on a track playing AUDIO.wav,
#   1. Capture on, roll TAKES_FIRST seconds from the start, stop, Capture off; wait for the take's notes;
#   2. back to the start, a retake of TAKES_RETAKE seconds over the first take's first bars; wait for its notes;
#   3. a note of the first take dragged with the mouse into the retake's stretch: it must stop at the retake's
#      edge and stay shown;
#   4. the track's MIDI hidden and shown again with the track header's MIDI button;
#   5. a first-take note clicked and deleted: the screen right after must show it gone;
#  5b. the retake edited, a third take recorded, at once a first-take note held and dragged while the new take's
#      notes come in: at the release the new take must be the edited one;
#  5c. a take recorded and at once a right click on the first take in the clip row; with the menu open until the
#      take has landed, "Delete Clip(s)": only the first take goes (the take that landed and the edited one stay);
#      the toolbar's Undo brings it back;
#  5d. a note of the edited take dragged, the window hidden with the button held, the button released, the window
#      shown again and the pointer moved with no button: the drag ended at the hiding, Ardour marks the session
#      modified, no note moves, and a click on another note selects it;
#   6. "Save MIDI", the path typed into the save dialog;
#   7. Ardour saves and quits; the .mid must hold exactly the notes that the window restored from the saved
#      session draws (corvel-shown-notes, which uses the window's own take rule);
#   8. Ardour opened again on the session: Corvel's window must edit the same take and show the same notes;
#   9. "Save MIDI" again, quit: the file must hold what the window draws.
# A screenshot after each step goes to OUT_DIR.  One line per fact; the last line is "takes: ok" or
# "takes: FAILED <reason>"; exit 0 only on success.  See README.md.
#
# Environment (all optional):
#   TAKES_TIMEOUT=600       seconds allowed to the whole run
#   TAKES_FIRST=6           seconds the first take rolls
#   TAKES_RETAKE=2.5        seconds the retake rolls
#   TAKES_NOTES_WAIT=180    seconds a take's notes may take to arrive
#   TAKES_KEEP=1            keep the work folder on success (a failed run always keeps it)
#   TAKES_WORKDIR=DIR       use DIR (must not exist) instead of a fresh mktemp folder
#   TAKES_SCREEN=1920x1080  size of the virtual screen
#   TAKES_SETTLE=4          seconds a drawn view may keep changing before it is taken as it is
#   TAKES_SECOND=1          first a second track with its own Corvel, whose window opens too; during its capture
#                           that Corvel is removed in the mixer, and Corvel's window on RT is closed and opened
#                           again before the takes (step 0b)

set -u

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ARDOUR_LIB=${ARDOUR_LIB:-/usr/lib/ardour7}
ARDOUR=${ARDOUR_GUI:-/usr/bin/ardour}
TRACK=RT        # the track and snapshot names roundtrip.sh uses
SNAP=rt
TMO=${TAKES_TIMEOUT:-600}
FIRST=${TAKES_FIRST:-6}
RETAKE=${TAKES_RETAKE:-2.5}
NOTES_WAIT=${TAKES_NOTES_WAIT:-180}
SETTLE=${TAKES_SETTLE:-4}
SCREEN=${TAKES_SCREEN:-1920x1080}
KEEP=${TAKES_KEEP:-0}
SECOND=${TAKES_SECOND:-0}
TRACK2=RT2      # the second track, with TAKES_SECOND=1
T0=$(date +%s)
DEADLINE=$((T0 + TMO))

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
	echo "usage: $0 BUNDLE.vst3 OUT_DIR [AUDIO.wav] [SHOWN_NOTES_TOOL]" >&2
	echo "takes: FAILED usage"
	exit 2
fi
BUNDLE=${1%/}
PLUGIN=Corvel
OUT=$2
AUDIO=${3:-}
# the bundle's build tree holds the tool: build/Corvel_artefacts/Release/VST3/Corvel.vst3 -> build/Tools/...
TOOL=${4:-$(cd "$(dirname "$BUNDLE")" 2>/dev/null && pwd)/../../../Tools/ardour-takes/corvel-shown-notes}
case "$SCREEN" in
	[0-9]*x[0-9]*) SW=${SCREEN%x*}; SH=${SCREEN#*x} ;;
	*) echo "takes: FAILED TAKES_SCREEN must look like 1920x1080"; exit 2 ;;
esac

mkdir -p "$OUT" || { echo "gui: FAILED cannot create $OUT"; exit 1; }
OUT=$(cd "$OUT" && pwd)
rm -f "$OUT"/*.png "$OUT"/*.txt "$OUT"/*.mid "$OUT/ardour.err" "$OUT/ardour.out" "$OUT/roundtrip.log"

if [ -n "${TAKES_WORKDIR:-}" ]; then
	W=$TAKES_WORKDIR
	# it is deleted after a successful run, so never adopt an existing folder
	[ -e "$W" ] && { echo "takes: FAILED TAKES_WORKDIR $W already exists"; exit 1; }
	mkdir -p "$W" || { echo "gui: FAILED cannot create $W"; exit 1; }
else
	W=$(mktemp -d -t ardour-takes.XXXXXX) || { echo "takes: FAILED mktemp"; exit 1; }
fi
W=$(cd "$W" && pwd)
mkdir -p "$W/xdg/config" "$W/xdg/data" "$W/logs" "$W/shots" "$W/home" "$W/state"
# Ardour's and Corvel's HOME: the capture folder, Corvel's settings and logs land in the work folder
export HOME=$W/home

# Debian's python3; a python3 earlier on PATH (pyenv shims, ...) may take a
# second to start, which the polling below would feel
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

# ---------------------------------------------------------------- processes and cleanup
# Only what this script started is ever stopped: by PID, the process it
# started and the processes that one started in turn (found from the parent
# PIDs before any is stopped), never by name.
RTPID= XPID= OBPID= APID=
DISPLAY_NUM=

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# tree PID: PID and all its descendants
tree() {
	local p out=$1
	for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do out="$out $(tree "$p")"; done
	echo "$out"
}

# stop PID: TERM to PID and its descendants, up to 3 s, then KILL to those left
stop() {
	local pid=$1 pids p i left
	alive "$pid" || return 0
	pids=$(tree "$pid")
	kill -TERM $pids 2>/dev/null
	for i in $(seq 30); do
		left=
		for p in $pids; do alive "$p" && left="$left $p"; done
		[ -n "$left" ] || break
		sleep 0.1
	done
	[ -z "$left" ] || kill -KILL $left 2>/dev/null
	wait "$pid" 2>/dev/null
	return 0
}

cleanup() {
	trap - EXIT INT TERM HUP
	stop "$RTPID"
	stop "$APID"
	stop "$OBPID"
	stop "$XPID"
	[ "$KEEP" = 1 ] || rm -rf "$W"
}
trap cleanup EXIT
trap 'fail "interrupted"' INT TERM HUP

elapsed() { echo $(($(date +%s) - T0)); }
left() { echo $((DEADLINE - $(date +%s))); }
ms() { echo $(($(date +%s%N) / 1000000)); }
secs_since() { local d=$(($(ms) - $1)); printf "%d.%d" $((d / 1000)) $((d % 1000 / 100)); }

# a failed run keeps its work folder, and the screen as it was, if there is one
fail() {
	KEEP=1
	trap - INT TERM HUP
	if [ -n "$DISPLAY_NUM" ] && alive "$XPID"; then
		if grab "$W/shots/fail.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/fail.xwd" "$OUT/failed.png" >/dev/null; then
			echo "shot: $OUT/failed.png is the screen when it failed"
		fi
	fi
	echo "workdir: $W kept for inspection (logs in $W/logs and $OUT)"
	echo "time: $(elapsed) s"
	echo "takes: FAILED $*"
	exit 1
}

# ---------------------------------------------------------------- tools
for bin in "$ARDOUR"; do
	[ -x "$bin" ] || fail "missing $bin (apt-get install ardour)"
done
[ -x "$HERE/roundtrip.sh" ] || fail "missing $HERE/roundtrip.sh"
[ -x "$TOOL" ] || fail "no corvel-shown-notes at $TOOL (cmake --build build --target corvel-shown-notes, or give its path)"
for t in Xvfb:xvfb openbox:openbox xdotool:xdotool xwininfo:x11-utils xprop:x11-utils; do
	command -v "${t%%:*}" >/dev/null || fail "${t%%:*} not found (apt-get install ${t#*:})"
done
if command -v xwd >/dev/null; then
	grab() { timeout 15 xwd -root -silent -out "$1" 2>/dev/null; }
elif command -v import >/dev/null; then
	grab() { timeout 15 import -silent -window root "xwd:$1" 2>/dev/null; }
else
	fail "neither xwd nor import found (apt-get install x11-apps or imagemagick)"
fi
command -v "$PY" >/dev/null || fail "python3 not found"
[ -d "$BUNDLE" ] || fail "no bundle folder $BUNDLE"
[ -z "$AUDIO" ] || [ -f "$AUDIO" ] || fail "no audio file $AUDIO"
unset DISPLAY WAYLAND_DISPLAY

# ---------------------------------------------------------------- X server and window manager
# -displayfd: Xvfb itself takes the first free display number and reports it,
# so two runs (or another X server) never collide.  It starts first: the plug-in
# in roundtrip.sh's ardour7-lua would otherwise open ":0", whoever's that is.
Xvfb -displayfd 3 -screen 0 "${SW}x${SH}x24" -nolisten tcp -noreset -maxclients 256 \
	3>"$W/display" >"$W/logs/xvfb.log" 2>&1 </dev/null &
XPID=$!
for i in $(seq 100); do
	[ -s "$W/display" ] && break
	alive "$XPID" || break
	sleep 0.1
done
DISPLAY_NUM=$(head -1 "$W/display" 2>/dev/null | tr -dc 0-9)
[ -n "$DISPLAY_NUM" ] || fail "Xvfb did not start (log $W/logs/xvfb.log)"
export DISPLAY=:$DISPLAY_NUM
timeout 10 xdpyinfo >/dev/null 2>&1 || timeout 10 xprop -root >/dev/null 2>&1 || fail "cannot talk to Xvfb on $DISPLAY"
echo "display: Xvfb $DISPLAY ${SW}x${SH}x24, pid $XPID"

openbox --sm-disable >"$W/logs/openbox.log" 2>&1 </dev/null &
OBPID=$!
for i in $(seq 100); do
	xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
	alive "$OBPID" || fail "openbox exited (log $W/logs/openbox.log)"
	sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not come up within 10 s"
echo "wm: openbox, pid $OBPID"

# without AUDIO.wav: a tune of sine notes, 4 s longer than the first take
if [ -z "$AUDIO" ]; then
	AUDIO=$W/melody.wav
	$PY "$HERE/rt_util.py" melody "$AUDIO" 48000 "$(awk -v f="$FIRST" 'BEGIN {print f + 4}')" || fail "cannot write $AUDIO"
	echo "audio: generated $AUDIO (sine notes of a C major scale, 0.4 s each)"
fi

# ---------------------------------------------------------------- session (roundtrip.sh)
# roundtrip.sh makes the session: stereo track RT with the plug-in inserted,
# a region, a real-time roll, saved and reloaded.  Its own work folder is kept.
budget=$(($(left) - 60))
[ $budget -ge 30 ] || budget=30
echo "roundtrip: making the session with roundtrip.sh (up to ${budget} s, log $OUT/roundtrip.log)"
RT_TIMEOUT=${RT_TIMEOUT:-45} RT_KEEP=1 RT_WORKDIR=$W/rt RT_SESSION_ONLY=1 RT_SECOND_TRACK=$([ "$SECOND" = 1 ] && echo "$TRACK2") \
	timeout -k 5 "$budget" "$HERE/roundtrip.sh" "$BUNDLE" "$PLUGIN" ${AUDIO:+"$AUDIO"} \
	>"$OUT/roundtrip.log" 2>&1 </dev/null &
RTPID=$!
wait "$RTPID"
rrc=$?
RTPID=
S=$W/rt/session/$SNAP.ardour
rlast=$(tail -1 "$OUT/roundtrip.log")
sed -n -E 's/^(scan: class .*|plugin: inserted .*)$/roundtrip: \1/p' "$OUT/roundtrip.log"
if [ $rrc -eq 124 ] || [ $rrc -eq 137 ]; then
	fail "roundtrip.sh did not finish within ${budget} s (log $OUT/roundtrip.log)"
fi
if [ $rrc -ne 0 ]; then
	# its later steps (reload, state comparison, render) may fail after the
	# session with the plug-in was saved; that session is still worth a look
	grep -q 'type="vst3"' "$S" 2>/dev/null || fail "roundtrip.sh made no session with the plug-in: ${rlast#roundtrip: } (log $OUT/roundtrip.log)"
	echo "roundtrip: note: ${rlast#roundtrip: } (exit $rrc); its session with the plug-in was saved before that, going on with it"
else
	echo "roundtrip: ok (session $S)"
fi

# ---------------------------------------------------------------- private Ardour setup
SESSINFO=$($PY "$HERE/gui_util.py" session "$S" "$TRACK" "$PLUGIN" "$SW" "$SH")
src=$?
echo "$SESSINFO" | sed '$d'
[ $src -eq 0 ] || fail "cannot prepare the session: $(echo "$SESSINFO" | tail -1)"
read -r RATE RID PROCID PNAME <<<"$(echo "$SESSINFO" | tail -1)"
if [ "$SECOND" = 1 ]; then
	SESSINFO2=$($PY "$HERE/gui_util.py" session "$S" "$TRACK2" "$PLUGIN" "$SW" "$SH") \
		|| fail "cannot prepare the second track's window: $(echo "$SESSINFO2" | tail -1)"
	echo "$SESSINFO2" | sed '$d'
fi

# Ardour reads its configuration, plug-in cache and data (clip library, ...)
# from the XDG folders; pointing them into the work folder keeps the user's
# ~/.config/ardour7 and ~/.cache/ardour7 untouched.  The plug-in cache is the
# one of roundtrip.sh's scan of its copy of the bundle, the only folder in
# Ardour's VST3 path.
export XDG_CONFIG_HOME=$W/xdg/config XDG_CACHE_HOME=$W/rt/cache XDG_DATA_HOME=$W/xdg/data VST3_PATH=$W/rt/vst3
scaninfo=$($PY "$HERE/rt_util.py" scaninfo "$XDG_CACHE_HOME/ardour7/vst" "$PLUGIN" 2>&1) \
	|| fail "Ardour's VST3 cache from roundtrip.sh does not list \"$PLUGIN\": $scaninfo"
echo "scan: \"$PLUGIN\" in the VST3 cache of roundtrip.sh's scan of its copy in $VST3_PATH"

CFG=$($PY "$HERE/gui_util.py" config "$XDG_CONFIG_HOME" "$RATE" "$VST3_PATH" "$SW" "$SH") || fail "cannot write the configuration: $CFG"
echo "$CFG"

# ---------------------------------------------------------------- Ardour
# windows: "ID<TAB>ROLE<TAB>TITLE" for each visible window of Ardour's process
windows() {
	local w
	for w in $(xdotool search --all --onlyvisible --pid "$APID" --name '' 2>/dev/null); do
		printf '%s\t%s\t%s\n' "$w" \
			"$(xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | sed -n 's/^WM_WINDOW_ROLE(STRING) = "\(.*\)"$/\1/p')" \
			"$(xdotool getwindowname "$w" 2>/dev/null)"
	done
}
# geom ID: "X Y W H" of the window's inside, in screen coordinates
geom() {
	xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
		/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {if (w) print x, y, w, h}'
}
# frame ID: "X Y W H" of the window with the window manager's frame
frame() {
	local g e l r t b
	g=$(geom "$1") || return 1
	e=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
	read -r l r t b <<<"${e:-0 0 0 0}"
	set -- $g
	echo "$(($1 - l)) $(($2 - t)) $(($3 + l + r)) $(($4 + t + b))"
}
# press KEYS in window ID (focus moves there first, as a click would do)
press() {
	xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1
	sleep 0.2
	xdotool key --clearmodifiers "${@:2}"
}
# start_engine DIALOG N: gets past the Audio/MIDI Setup dialog.  Its Start
# button has the keyboard focus when it opens, so Return presses it; later
# tries click where that button sits, at the dialog's bottom right.
start_engine() {
	local d=$1 dx dy dw dh
	if [ "$2" -eq 0 ]; then
		press "$d" Return
		return
	fi
	read -r dx dy dw dh <<<"$(geom "$d")"
	[ -n "$dh" ] || return 1
	xdotool mousemove --sync $((dx + dw - 61)) $((dy + dh - 30)) click 1
}

# view: "ID W H X Y FOREIGN" of the plug-in's view inside its window: the
# largest window made by another X client than Ardour's GUI (the plug-in's
# own), else Ardour's largest child window (e.g. its generic controls)
view() {
	local id w h ax ay fo _ any=
	while read -r id w h ax ay fo _; do
		xwininfo -id "$id" 2>/dev/null | grep -q IsViewable || continue
		[ -z "$any" ] && any="$id $w $h $ax $ay $fo"
		[ "$fo" = 1 ] && { echo "$id $w $h $ax $ay $fo"; return 0; }
	done < <(xwininfo -tree -id "$PLUG" 2>/dev/null | $PY "$HERE/gui_util.py" views "$PLUG")
	[ -n "$any" ] && { echo "$any"; return 0; }
	read -r ax ay w h <<<"$(geom "$PLUG")"
	echo "- $w $h $ax $ay 0"
}

# wait_drawn NAME: waits until the view is not empty (more than a few colours,
# no colour on nearly all of it) and has stopped changing (or changed for
# SETTLE s); leaves the screen in $W/shots/NAME.xwd
wait_drawn() {
	local name=$1 t0 first= prev= info n=0 top=1 sha= vid vw vh vx vy vf
	t0=$(ms)
	DRAWN=
	while :; do
		alive "$APID" || { wait "$APID"; arc=$?; APID=; fail "Ardour exited with status $arc while showing the plug-in (see $OUT/ardour.err)"; }
		read -r vid vw vh vx vy vf <<<"$(view)"
		if grab "$W/shots/$name.xwd" && info=$($PY "$HERE/gui_util.py" look "$W/shots/$name.xwd" "$vx" "$vy" "$vw" "$vh"); then
			read -r n top sha <<<"$info"
			if [ "$n" -ge 5 ] && awk -v t="$top" 'BEGIN {exit !(t < 0.995)}'; then
				[ -n "$first" ] || first=$(ms)
				if [ "$sha" = "$prev" ]; then
					DRAWN="drawn after $(secs_since $t0) s, the same in two screenshots in a row"
					break
				fi
				if [ $(($(ms) - first)) -ge $((SETTLE * 1000)) ]; then
					DRAWN="drawn after $(secs_since $t0) s, still changing after ${SETTLE} s (animated), taken as it is"
					break
				fi
			fi
			prev=$sha
		fi
		if [ $(($(ms) - t0)) -ge 30000 ] || [ "$(left)" -le 20 ]; then
			DRAWN=
			break
		fi
		sleep 0.5
	done
	VIEW="$vid $vw $vh $vx $vy $vf"
	VIEWSTAT="$n colours, the commonest on $(awk -v t="$top" 'BEGIN {printf "%.1f", t * 100}')% of it"
}


# open_ardour NAME DAW.png WINDOW.png: Ardour started on the session, its main window and Corvel's window
# waited for, Corvel's window moved into place and its view drawn; sets APID, MAIN, PLUG, VIEW and the places
# px py pw ph (the window with its frame) and vx vy vw vh (the view)
open_ardour() {
	# -a: no announcements from the web, -n: no splash screen.
	# try-autostart-engine in the configuration does the same as the variable; the
	# variable also covers a configuration Ardour did not accept.  English
	# messages, because the dialogs are found by their titles.  /usr/bin/ardour
	# execs the real binary, so $! is Ardour's PID (and _NET_WM_PID).
	(cd "$W" && exec env ARDOUR_TRY_AUTOSTART_ENGINE=1 LC_ALL=C.UTF-8 LANGUAGE= NO_AT_BRIDGE=1 \
		"$ARDOUR" -a -n "$S") \
		>>"$OUT/ardour.out" 2>>"$OUT/ardour.err" </dev/null &
	APID=$!
	A0=$(ms)
	echo "ardour: started $ARDOUR on $DISPLAY, pid $APID, session $S"

	MAIN= PLUG= dialog_clicks=0 last_click=0 seen=
	open_by=$((DEADLINE - 25))
	while :; do
		if ! alive "$APID"; then
			wait "$APID"; arc=$?; APID=
			fail "Ardour exited with status $arc before the plug-in's window opened (see $OUT/ardour.err)"
		fi
		WL=$(windows)
		MAIN=$(echo "$WL" | awk -F'\t' '$2 != "plugin_ui" && $3 ~ / - Ardour$/ {print $1; exit}')
		PLUG=$(echo "$WL" | awk -F'\t' -v p="$TRACK: " '$2 == "plugin_ui" && index($3, p) == 1 {print $1; exit}')
		if [ -n "$MAIN" ] && [ -n "$PLUG" ]; then
			[ -n "$seen" ] || echo "ardour: session loaded, main window \"$(xdotool getwindowname "$MAIN" 2>/dev/null)\" after $(secs_since $A0) s"
			break
		fi
		ENG=$(echo "$WL" | awk -F'\t' '$3 == "Audio/MIDI Setup" {print $1; exit}')
		if [ -n "$ENG" ] && [ $(($(date +%s) - last_click)) -ge 5 ] && [ $dialog_clicks -lt 3 ]; then
			# not expected with the prepared configuration; the dialog then shows
			# the Dummy backend from it, and Start starts the engine
			if [ $dialog_clicks -eq 0 ] && grab "$W/shots/engine.xwd"; then
				$PY "$HERE/gui_util.py" png "$W/shots/engine.xwd" "$OUT/engine-dialog.png" >/dev/null
			fi
			if start_engine "$ENG" $dialog_clicks; then
				echo "engine: Ardour showed the Audio/MIDI Setup dialog (screen in $OUT/engine-dialog.png); pressed its Start button ($([ $dialog_clicks -eq 0 ] && echo Return || echo click))"
			else
				echo "engine: Ardour showed the Audio/MIDI Setup dialog (screen in $OUT/engine-dialog.png); could not press its Start button"
			fi
			dialog_clicks=$((dialog_clicks + 1))
			last_click=$(date +%s)
		fi
		if [ -n "$MAIN" ] && [ -z "$seen" ]; then
			seen=$(date +%s)
			echo "ardour: session loaded, main window \"$(xdotool getwindowname "$MAIN" 2>/dev/null)\" after $(secs_since $A0) s"
			# Ardour shows the plug-in's window right after the session; allow 30 s
			[ $((seen + 30)) -ge $open_by ] || open_by=$((seen + 30))
		fi
		if [ "$(date +%s)" -ge $open_by ]; then
			echo "$WL" | awk -F'\t' '{printf "ardour: visible window \"%s\"%s\n", $3, ($2 != "" ? " (role " $2 ")" : "")}'
			if [ -z "$MAIN" ]; then fail "Ardour did not show the session within the time left"; fi
			fail "Ardour did not open the plug-in's window"
		fi
		sleep 0.25
	done
	[ $dialog_clicks -eq 0 ] && echo "engine: started by Ardour from the prepared configuration (None (Dummy), $RATE Hz), no Audio/MIDI Setup dialog"
	PTITLE=$(xdotool getwindowname "$PLUG" 2>/dev/null)
	echo "plugin: Ardour opened the plug-in's window \"$PTITLE\" after $(secs_since $A0) s"

	# keep the window on screen and, where there is room, clear of the mixer
	# strip that shows the plug-in
	read -r fx fy fw fh <<<"$(frame "$PLUG")"
	tx=540; ty=120
	[ $((tx + fw)) -le "$SW" ] || tx=$((SW - fw)); [ $tx -ge 0 ] || tx=0
	[ $((ty + fh)) -le "$SH" ] || ty=$((SH - fh)); [ $ty -ge 0 ] || ty=0
	xdotool windowmove "$PLUG" "$tx" "$ty" >/dev/null 2>&1
	xdotool windowactivate --sync "$PLUG" >/dev/null 2>&1 || xdotool windowraise "$PLUG" >/dev/null 2>&1
	# the pointer would make the plug-in draw hover states
	xdotool mousemove $((SW - 1)) $((SH - 1)) >/dev/null 2>&1

	wait_drawn "$1"
	read -r vid vw vh vx vy vf <<<"$VIEW"
	read -r px py pw ph <<<"$(frame "$PLUG")"
	read -r cx cy cw ch <<<"$(geom "$PLUG")"
	if [ "$vf" = 1 ]; then
		echo "view: the plug-in's own X window $vid (${vw}x${vh}) is embedded at $((vx - cx)),$((vy - cy)) in Ardour's ${cw}x${ch} window"
	else
		echo "view: no X window of the plug-in's own in Ardour's ${cw}x${ch} window: Ardour shows its generic controls (looked at its ${vw}x${vh} part at $((vx - cx)),$((vy - cy)))"
	fi
	[ -n "$DRAWN" ] || fail "the plug-in's view stayed empty ($VIEWSTAT); screen in $OUT/failed.png"
	echo "view: $DRAWN ($VIEWSTAT)"
	out=$($PY "$HERE/gui_util.py" png "$W/shots/$1.xwd" "$OUT/$2") || fail "cannot write $2: $out"
	echo "shot: $OUT/$2 (${out%% *}, the whole screen)"
	out=$($PY "$HERE/gui_util.py" png "$W/shots/$1.xwd" "$OUT/$3" "$px" "$py" "$pw" "$ph") || fail "cannot write $3: $out"
	echo "shot: $OUT/$3 (${out%% *}, the plug-in's window at $px,$py with its frame)"
	[ "$vf" = 1 ] || fail "Corvel showed no editor of its own, only Ardour's generic controls"
}

open_ardour open 00-daw.png 01-open.png


# ---------------------------------------------------------------- helpers for the takes
SESSDIR=$(dirname "$S")
# raise: Corvel's window in front with the focus (a key to Ardour's main window may have put it behind)
raise() {
	xdotool windowactivate --sync "$PLUG" >/dev/null 2>&1 || xdotool windowraise "$PLUG" >/dev/null 2>&1
}
# vclick X Y: a click at X,Y of Corvel's view
vclick() {
	raise
	xdotool mousemove --sync $((vx + $1)) $((vy + $2)) click 1
}
# rest: the pointer off the view, so it draws no hover states
rest() { xdotool mousemove $((SW - 1)) $((SH - 1)) >/dev/null 2>&1; }
alive_or_fail() { alive "$APID" || { wait "$APID"; arc=$?; APID=; fail "Ardour exited with status $arc $1 (see $OUT/ardour.err)"; }; }
# shot NAME WHAT: waits until Corvel's view is drawn and still, writes OUT/NAME.png (Corvel's window); the pointer
# rests off the view first, unless HELD=1 (a button held there)
shot() {
	[ "${HELD:-0}" = 1 ] || rest
	wait_drawn "$1"
	alive_or_fail "at $1"
	[ -n "$DRAWN" ] || echo "shot: note: the view kept changing ($VIEWSTAT)"
	out=$($PY "$HERE/gui_util.py" png "$W/shots/$1.xwd" "$OUT/$1.png" "$px" "$py" "$pw" "$ph") || fail "cannot write $1.png: $out"
	echo "shot: $OUT/$1.png: $2"
}
# snapshot TAG: Ardour saves the session (Ctrl+S), asking Corvel for its state; the plug-in's own state then
# goes to W/state/TAG.bin
snapshot() {
	local before i
	before=$(stat -c %Y.%N "$S" 2>/dev/null)
	press "$MAIN" ctrl+s
	for i in $(seq 100); do
		[ "$(stat -c %Y.%N "$S" 2>/dev/null)" != "$before" ] && break
		alive_or_fail "while saving"
		sleep 0.2
	done
	[ "$(stat -c %Y.%N "$S" 2>/dev/null)" != "$before" ] || fail "Ardour did not save the session within 20 s of Ctrl+S"
	sleep 0.3   # the file is written whole before the next read
	$PY "$HERE/rt_util.py" component "$S" "$TRACK" "$PLUGIN" "$W/state/$1.bin" >"$W/state/$1.log" 2>&1 \
		|| fail "no Corvel state in the saved session: $(cat "$W/state/$1.log")"
	raise
}
# layout TAG: the notes and buttons of the window restored from W/state/TAG.bin, into OUT/TAG-window.txt
layout() {
	timeout -k 5 120 "$TOOL" "$W/state/$1.bin" --size "${vw}x${vh}" >"$OUT/$1-window.txt" 2>"$W/logs/tool-$1.err" \
		|| fail "corvel-shown-notes could not restore the state $1: $(grep error "$OUT/$1-window.txt" | head -1) (see $OUT/$1-window.txt)"
}
# button NAME [TAG]: "X Y" of the middle of a button of the restored window
button() {
	awk -v n="\"$1\"" 'substr($0, 1, length(n) + 7) == "button " n {
		split(substr($0, length(n) + 9), a, " "); print int(a[1] + a[3] / 2), int(a[2] + a[4] / 2); exit }' "$OUT/$2-window.txt"
}
# wait_notes N: until the saved state holds N takes, all with their notes
wait_notes() {
	local by=$(( $(date +%s) + NOTES_WAIT )) k=0 line=
	while :; do
		k=$((k + 1))
		snapshot "wait$k"
		line=$(timeout -k 5 60 "$TOOL" "$W/state/wait$k.bin" --stored 2>/dev/null | tail -1)
		case "$line" in "stored takes $1 with-notes $1") break ;; esac
		[ "$(date +%s)" -lt $by ] && [ "$(left)" -gt 60 ] || fail "take $1: its notes did not arrive within $NOTES_WAIT s ($line)"
		sleep 2
	done
	echo "notes: take $1 has its notes ($line, after $k saves)"
}
# roll SECONDS: from the session start, Capture on, the transport rolling SECONDS, stopped, Capture off
take() {
	press "$MAIN" Home
	sleep 0.3
	vclick $CAPX $CAPY
	sleep 0.5
	press "$MAIN" space
	sleep "$1"
	press "$MAIN" space
	sleep 0.5
	vclick $CAPX $CAPY
	alive_or_fail "during a take"
}
# check_screen SHOT TAG: the screenshot's note editor shows the notes of OUT/TAG-window.txt, and only those
check_screen() {
	local r present drawn stray
	r=$($PY "$HERE/gui_util.py" notepix "$W/shots/$1.xwd" "$vx" "$vy" "$OUT/$2-window.txt") || fail "cannot compare $1 with the restored window: $r"
	read -r present drawn stray <<<"$r"
	{ [ "$present" = "$drawn" ] && [ "$stray" -le 8 ]; } \
		|| fail "$1.png does not show what the window restored from the saved session draws: $present of its $drawn notes on the screen, $stray note-coloured pixels elsewhere"
	echo "screen: $1.png shows the $drawn notes the restored window draws, each in its place ($stray note-coloured pixels elsewhere)"
}
# drag X Y DX: the left button pressed at X,Y of the view, moved DX pixels sideways in 20 steps, released
drag() {
	raise
	xdotool mousemove --sync $((vx + $1)) $((vy + $2))
	sleep 0.3
	xdotool mousedown 1
	for i in $(seq 1 20); do
		xdotool mousemove --sync $((vx + $1 + $3 * i / 20)) $((vy + $2))
		sleep 0.05
	done
	sleep 0.3
	xdotool mouseup 1
}
field() { awk -v k="$1" '$1 == k {print; exit}' "$2"; }

# ---------------------------------------------------------------- 0. the window's buttons
snapshot start
layout start
read -r CAPX CAPY <<<"$(button "Capture Audio" start)"
[ -n "${CAPY:-}" ] || { CAPX=165; CAPY=27; echo "layout: note: no button named "Capture Audio" in the restored window; using 165,27"; }
echo "layout: Capture at $CAPX,$CAPY of Corvel's ${vw}x${vh} view"

# ---------------------------------------------------------------- 0b. a second Corvel removed during its capture
# plugin_window TRACK: the visible window of the Corvel on TRACK, if any
plugin_window() {
	windows | awk -F'\t' -v p="$1: " '$2 == "plugin_ui" && index($3, p) == 1 {print $1; exit}'
}
# await_window TRACK SHOWN SECONDS: waits until the Corvel window on TRACK shows (SHOWN=1; its id is printed) or
# has gone (SHOWN=0); false when it did not within SECONDS or Ardour exited
await_window() {
	local i w
	for i in $(seq $(($3 * 4))); do
		w=$(plugin_window "$1")
		[ "$2" = 1 ] && [ -n "$w" ] && { echo "$w"; return 0; }
		[ "$2" = 0 ] && [ -z "$w" ] && return 0
		alive "$APID" || return 1
		sleep 0.25
	done
	return 1
}
# mixer_entry TRACK: "X Y" on the screen of the Corvel entry in TRACK's mixer strip (the strips stand in the
# tracks' order from the mixer's left, Corvel first in each processor box)
mixer_entry() {
	local mx my mw mh k
	read -r mx my mw mh <<<"$(geom "$MAIN")"
	k=0; [ "$1" = "$TRACK2" ] && k=1
	echo "$((mx + MIXER_STRIP_X + k * MIXER_STRIP_W)) $((my + MIXER_ENTRY_Y))"
}
# Ardour 7.3's mixer at this screen size: the first strip's first processor entry, and the strips' pitch
MIXER_STRIP_X=444 MIXER_STRIP_W=108 MIXER_ENTRY_Y=206
if [ "$SECOND" = 1 ]; then
	P1=$PLUG OPENVX=$vx OPENVY=$vy
	P2=$(await_window "$TRACK2" 1 30) || { alive_or_fail "before the second Corvel's window opened"; fail "Ardour did not open the window of the Corvel on $TRACK2"; }
	# the second window below the first, clear of the mixer strips' processor boxes
	xdotool windowmove "$P2" 20 $((SH - 700)) >/dev/null 2>&1
	PLUG=$P2
	raise
	read -r px py pw ph <<<"$(frame "$PLUG")"
	shot 01b-second "the second Corvel's window, on $TRACK2"
	read -r vid vw vh vx vy vf <<<"$VIEW"
	press "$MAIN" Home
	vclick $CAPX $CAPY
	sleep 0.5
	press "$MAIN" space
	sleep 2
	shot 01c-second-capturing "the second Corvel capturing, the transport rolling"
	# removed as in the mixer: its entry in $TRACK2's strip selected, then Delete (the first window moved off the
	# strips first)
	xdotool windowmove "$P1" 760 120 >/dev/null 2>&1
	read -r ex ey <<<"$(mixer_entry "$TRACK2")"
	grab "$W/shots/01d.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/01d.xwd" "$OUT/01d-before-removal-daw.png" >/dev/null \
		&& echo "shot: $OUT/01d-before-removal-daw.png: the screen before the removal; the entry is clicked at $ex,$ey"
	xdotool windowactivate --sync "$MAIN" >/dev/null 2>&1
	xdotool mousemove --sync "$ex" "$ey" click 1
	sleep 0.5
	xdotool key Delete
	await_window "$TRACK2" 0 15 || { alive_or_fail "while the second Corvel was removed"
		fail "the second Corvel's window is still there 15 s after its entry in the mixer was deleted (see $OUT/01d-before-removal-daw.png)"; }
	press "$MAIN" space
	echo "second: the Corvel on $TRACK2 removed in the mixer during its capture, the transport rolling; its window went"
	grab "$W/shots/01e.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/01e.xwd" "$OUT/01e-after-removal-daw.png" >/dev/null \
		&& echo "shot: $OUT/01e-after-removal-daw.png: the screen after the removal"

	# the first Corvel's window: closed as a user closes it (Ardour hides it) and opened again from its mixer entry
	PLUG=$P1
	press "$PLUG" alt+F4
	await_window "$TRACK" 0 10 || { alive_or_fail "while Corvel's window was closed"; fail "Corvel's window on $TRACK did not close at Alt+F4"; }
	read -r ex ey <<<"$(mixer_entry "$TRACK")"
	xdotool mousemove --sync "$ex" "$ey" click --repeat 2 --delay 80 1
	PLUG=$(await_window "$TRACK" 1 15) || { alive_or_fail "while Corvel's window was opened again"
		fail "a double click on the Corvel entry of $TRACK's strip did not open its window again"; }
	xdotool windowmove "$PLUG" 540 120 >/dev/null 2>&1
	raise
	read -r px py pw ph <<<"$(frame "$PLUG")"
	shot 01f-reopened "Corvel's window on $TRACK closed and opened again after the other Corvel's removal"
	read -r vid vw vh vx vy vf <<<"$VIEW"
	# nothing was captured on it yet: it must draw what it drew when Ardour first opened it, not what lay beneath
	share=$($PY "$HERE/gui_util.py" alike "$W/shots/open.xwd" "$OPENVX" "$OPENVY" "$W/shots/01f-reopened.xwd" "$vx" "$vy" "$vw" "$vh") \
		|| fail "cannot compare 01f-reopened.png with 01-open.png: $share"
	awk -v s="$share" 'BEGIN { exit !(s > 0.97) }' \
		|| fail "Corvel's window opened again does not draw its view: $share of it as when it first opened (see $OUT/01f-reopened.png)"
	echo "second: Corvel's window on $TRACK closed (Alt+F4) and opened again (double click in the mixer) draws its view ($share of it as when it first opened)"
fi

# ---------------------------------------------------------------- 1. first take
take "$FIRST"
echo "take 1: captured $FIRST s from the session start"
wait_notes 1
shot 02-take1 "the first take's notes"
snapshot take1
layout take1
check_screen 02-take1 take1

# ---------------------------------------------------------------- 2. retake over the first bars
take "$RETAKE"
echo "take 2: captured $RETAKE s from the session start, over the first take"
wait_notes 2
shot 03-retake "the retake's notes over the first take's first bars"
snapshot retake
layout retake
check_screen 03-retake retake
T2=$(awk '$1 == "take" && $2 == 2 {print $5; exit}' "$OUT/retake-window.txt")
[ -n "$T2" ] || fail "the restored window has no second take (see $OUT/retake-window.txt)"
EDGE=${T2#*-}
echo "takes: $(grep -c '^take ' "$OUT/retake-window.txt") takes; the retake lies over ${T2} s; the first take shows $(awk '$1 == "note" && $2 == 1 && $6 == "shown"' "$OUT/retake-window.txt" | wc -l) notes"

# ---------------------------------------------------------------- 3. a first-take note dragged into the retake
# the first take's shown note nearest after the retake's end, at least 0.2 s after it and 8 pixels wide
pick=$(awk -v e="$EDGE" '$1 == "note" && $2 == 1 && $6 == "shown" {
	split($7, r, "-"); if (r[1] >= e + 0.2 && $10 - $9 >= 8) print r[1], r[2], $3, $9, $10, $11, $12 }' "$OUT/retake-window.txt" | sort -n | head -1)
[ -n "$pick" ] || fail "no note of the first take shows 0.2 s or more after the retake's end $EDGE s (see $OUT/retake-window.txt)"
read -r ns ne np nx0 nx1 ny0 ny1 <<<"$pick"
# the press lies in the note's middle; the drag would put its start in the retake's middle
gx=$(( (nx0 + nx1) / 2 )); gy=$(( (ny0 + ny1) / 2 ))
dx=$(awk -v s="$ns" -v e="$ne" -v x0="$nx0" -v x1="$nx1" -v edge="$EDGE" 'BEGIN { pps = (x1 - x0) / (e - s); printf "%d", -(s - edge / 2) * pps }')
echo "drag: note $np of the first take shown ${ns}-${ne} s (pixels $nx0-$nx1, $ny0-$ny1): dragged by $dx pixels, toward $(awk -v s="$ns" -v e="$EDGE" 'BEGIN {printf "%.3f", e / 2}') s"
drag "$gx" "$gy" "$dx"
shot 04-drag "the first take's note after the drag into the retake"
snapshot drag
layout drag
check_screen 04-drag drag
before=$(awk '$1 == "note" && $2 == 1 && $6 == "shown"' "$OUT/retake-window.txt" | wc -l)
after=$(awk '$1 == "note" && $2 == 1 && $6 == "shown"' "$OUT/drag-window.txt" | wc -l)
moved=$(awk -v p="$np" -v s="$ns" '$1 == "note" && $2 == 1 && $3 == p && $6 == "shown" { split($7, r, "-"); if (r[1] < s - 0.01) print r[1], r[2] }' "$OUT/drag-window.txt" | head -1)
[ "$after" -eq "$before" ] || fail "the first take showed $before notes before the drag, $after after: a note vanished (see $OUT/drag-window.txt)"
[ -n "$moved" ] || fail "the dragged note $np is not shown earlier than ${ns} s after the drag (see $OUT/drag-window.txt)"
read -r ms2 me2 <<<"$moved"
awk -v s="$ms2" -v e="$EDGE" 'BEGIN { exit !(s >= e - 0.002 && s <= e + 0.02) }' \
	|| fail "the dragged note starts at $ms2 s, not at the retake's edge $EDGE s"
echo "drag: the note now shows ${ms2}-${me2} s: it stopped at the retake's edge $EDGE s and stays shown ($after notes of the first take shown, as before)"

# ---------------------------------------------------------------- 3b. a retake note dragged toward the retake's end
# the retake's last note that shows whole, 8 pixels wide or more and ending 0.05 s or more before the retake's end,
# dragged right by 0.3 s: it moves, by as much as it can while it shows whole, and stays whole
pick=$(awk -v e="$EDGE" '$1 == "note" && $2 == 2 && $6 == "shown" {
	split($5, n, "-"); split($7, r, "-")
	if ($10 - $9 >= 8 && (r[2] - r[1]) >= (n[2] - n[1]) - 0.002 && r[2] <= e - 0.05) print r[1], r[2], $3, $9, $10, $11, $12 }' \
	"$OUT/drag-window.txt" | sort -n | tail -1)
[ -n "$pick" ] || fail "no note of the retake shows whole, 8 pixels wide, ending 0.05 s or more before its end $EDGE s (see $OUT/drag-window.txt)"
read -r ns ne np nx0 nx1 ny0 ny1 <<<"$pick"
gx=$(( (nx0 + nx1) / 2 )); gy=$(( (ny0 + ny1) / 2 ))
dx=$(awk -v s="$ns" -v e="$ne" -v x0="$nx0" -v x1="$nx1" 'BEGIN { printf "%d", 0.3 * (x1 - x0) / (e - s) }')
echo "drag: note $np of the retake shown ${ns}-${ne} s (pixels $nx0-$nx1, $ny0-$ny1): dragged right by $dx pixels, toward the retake's end $EDGE s"
drag "$gx" "$gy" "$dx"
shot 04b-drag-retake "the retake's last whole note dragged toward the retake's end"
snapshot drag2
layout drag2
check_screen 04b-drag-retake drag2
for t in 1 2; do
	b=$(awk -v t=$t '$1 == "note" && $2 == t && $6 == "shown"' "$OUT/drag-window.txt" | wc -l)
	a=$(awk -v t=$t '$1 == "note" && $2 == t && $6 == "shown"' "$OUT/drag2-window.txt" | wc -l)
	[ "$a" -eq "$b" ] || fail "take $t showed $b notes before the retake's note was dragged, $a after (see $OUT/drag2-window.txt)"
done
moved=$(awk -v p="$np" -v s="$ns" '$1 == "note" && $2 == 2 && $3 == p && $6 == "shown" {
	split($5, n, "-"); split($7, r, "-"); if (r[1] > s + 0.03) print r[1], r[2], n[2] - n[1] }' "$OUT/drag2-window.txt" | head -1)
[ -n "$moved" ] || fail "the retake's note $np is not shown later than ${ns} s after the drag (see $OUT/drag2-window.txt)"
read -r ms2 me2 length <<<"$moved"
awk -v e2="$me2" -v e="$EDGE" 'BEGIN { exit !(e2 <= e + 0.002) }' || fail "the retake's dragged note shows up to $me2 s, past the retake's end $EDGE s"
awk -v s2="$ms2" -v e2="$me2" -v l="$length" 'BEGIN { exit !(e2 - s2 >= l - 0.002) }' \
	|| fail "the retake's dragged note shows ${ms2}-${me2} s, less than its $length s"
echo "drag: the retake's note now shows ${ms2}-${me2} s: moved, whole, and no later than the retake's end $EDGE s (each take shows as many notes as before)"

# ---------------------------------------------------------------- 4. the track's MIDI hidden and shown again
read -r MX MY <<<"$(button Midi drag2)"
[ -n "${MY:-}" ] || fail "no \"Midi\" button (the track header's) in the restored window (see $OUT/drag2-window.txt)"
drawn_before=$(field drawn "$OUT/drag2-window.txt")
vclick "$MX" "$MY"
shot 05-midi-hidden "the track's MIDI hidden (track header's MIDI button)"
snapshot hidden
layout hidden
check_screen 05-midi-hidden hidden
[ "$(field drawn "$OUT/hidden-window.txt")" = "drawn 0" ] || fail "notes still drawn with the MIDI hidden: $(field drawn "$OUT/hidden-window.txt")"
vclick "$MX" "$MY"
shot 06-midi-shown "the track's MIDI shown again"
snapshot shown
layout shown
check_screen 06-midi-shown shown
[ "$(field drawn "$OUT/shown-window.txt")" = "$drawn_before" ] || fail "shown again, the window draws $(field drawn "$OUT/shown-window.txt"), before the hiding $drawn_before"
echo "midi: hidden (the window draws no note) and shown again ($drawn_before, as before)"

# ---------------------------------------------------------------- 5. a first-take note clicked and deleted
# the first take's shown note, whole, 8 pixels wide, 0.2 s or more after the retake's end, with no other note within
# 3 pixels of it: its place on the screen must hold no note colour once it is deleted
pick=$(awk -v e="$EDGE" '$1 == "note" && $6 == "shown" { n++; t[n] = $2; split($5, s, "-"); split($7, r, "-"); whole[n] = (r[2] - r[1]) >= (s[2] - s[1]) - 0.002
		p[n] = $3; src[n] = $5; sh[n] = $7; x0[n] = $9; x1[n] = $10; y0[n] = $11; y1[n] = $12; st[n] = r[1] }
	END { for (i = 1; i <= n; i++) {
		if (t[i] != 1 || ! whole[i] || st[i] < e + 0.2 || x1[i] - x0[i] < 8) continue
		clear = 1
		for (j = 1; j <= n; j++) if (j != i && x0[j] < x1[i] + 3 && x1[j] > x0[i] - 3 && y0[j] < y1[i] + 3 && y1[j] > y0[i] - 3) clear = 0
		if (clear) print st[i], p[i], src[i], sh[i], x0[i], x1[i], y0[i], y1[i] } }' "$OUT/shown-window.txt" | sort -n | head -1)
[ -n "$pick" ] || fail "no note of the first take shows whole, clear of other notes, 0.2 s or more after the retake's end $EDGE s (see $OUT/shown-window.txt)"
read -r _ dp dsrc dshown dx0 dx1 dy0 dy1 <<<"$pick"
echo "delete: note $dp of the first take (source $dsrc s) shown $dshown s (pixels $dx0-$dx1, $dy0-$dy1): clicked, then Delete"
vclick $(( (dx0 + dx1) / 2 )) $(( (dy0 + dy1) / 2 ))
sleep 0.3
# the key goes where the click put the keyboard focus: Corvel's view
xdotool key Delete
shot 07-deleted "right after Delete: the clicked note gone"
gone=$($PY "$HERE/gui_util.py" notecolour "$W/shots/07-deleted.xwd" "$vx" "$vy" "$dx0" "$dx1" "$dy0" "$dy1") \
	|| fail "cannot read the deleted note's place in 07-deleted.png: $gone"
[ "${gone%% *}" -eq 0 ] || fail "07-deleted.png still shows note colour on ${gone%% *} of the $(echo "$gone" | cut -d' ' -f2) pixels where the deleted note was"
snapshot deleted
layout deleted
check_screen 07-deleted deleted
for t in 1 2; do
	b=$(awk -v t=$t '$1 == "note" && $2 == t && $6 == "shown"' "$OUT/shown-window.txt" | wc -l)
	a=$(awk -v t=$t '$1 == "note" && $2 == t && $6 == "shown"' "$OUT/deleted-window.txt" | wc -l)
	[ "$a" -eq $((b - (t == 1 ? 1 : 0))) ] || fail "take $t showed $b notes before the Delete, $a after (see $OUT/deleted-window.txt)"
done
awk -v p="$dp" -v s="$dsrc" '$1 == "note" && $2 == 1 && $3 == p && $5 == s {f = 1} END {exit f}' "$OUT/deleted-window.txt" \
	|| fail "the restored window still holds the deleted note $dp at $dsrc s (see $OUT/deleted-window.txt)"
# editing TAG: the take the window restored from OUT/TAG-window.txt edits (its "Editing ..." label), as "N NAME"
editing() {
	local name
	name=$(sed -n 's/^window .* editing \(.*\)$/\1/p' "$OUT/$1-window.txt")
	[ -n "$name" ] && awk -v n="$name" '$1 == "take" { k = index($3, "|"); if (substr($3, k + 1) == n) { print $2, n; exit } }' "$OUT/$1-window.txt"
}
EDITED=$(editing deleted)
[ "${EDITED%% *}" = 1 ] || fail "after a click on a first-take note the window edits \"${EDITED:-no take}\", not the first take (see $OUT/deleted-window.txt)"
echo "delete: gone from the screen at once (no note colour on its ${gone#* } pixels) and from the saved state; the window edits take $EDITED"

# ---------------------------------------------------------------- 5b. a take recorded, then an older take's note dragged
# the retake edited (a click on its note), a short take from the start, then at once a first-take note clear of it
# pressed and held, moved a little now and then, while the new take's notes come in: at the release the new take is
# the edited one
rpick=$(awk '$1 == "note" && $2 == 2 && $6 == "shown" && $10 - $9 >= 8 { print $9, $10, $11, $12; exit }' "$OUT/deleted-window.txt")
[ -n "$rpick" ] || fail "no retake note to click"
read -r rx0 rx1 ry0 ry1 <<<"$rpick"
vclick $(( (rx0 + rx1) / 2 )) $(( (ry0 + ry1) / 2 ))
sleep 0.5
snapshot retake-edited
layout retake-edited
echo "landing: a click on a retake note: the window edits take $(editing retake-edited)"
take 1.0
pick=$(awk -v e="$EDGE" '$1 == "note" && $2 == 1 && $6 == "shown" { split($7, r, "-"); if (r[1] >= e + 0.2 && $10 - $9 >= 8) print r[1], $9, $10, $11, $12 }' \
	"$OUT/deleted-window.txt" | sort -n | head -1)
[ -n "$pick" ] || fail "no first-take note to drag"
read -r _ gx0 gx1 gy0 gy1 <<<"$pick"
gx=$(( (gx0 + gx1) / 2 )); gy=$(( (gy0 + gy1) / 2 ))
raise
xdotool mousemove --sync $((vx + gx)) $((vy + gy))
xdotool mousedown 1
echo "landing: pressed a first-take note at $gx,$gy at $(elapsed) s, right after the take"
for i in $(seq 1 40); do
	xdotool mousemove --sync $((vx + gx - (i % 2) * 3 - 4)) $((vy + gy))
	sleep 0.25
done
HELD=1 shot 07b-held "the button still held, 10 s after the take"
xdotool mouseup 1
echo "landing: released at $(elapsed) s"
wait_notes 3
# the window edits the new take once its notes are in, on its message thread: saved again until it does, 30 s at most
by=$(( $(date +%s) + 30 )); k=0
while :; do
	k=$((k + 1))
	snapshot landed
	layout landed
	EDITED=$(editing landed)
	[ "${EDITED%% *}" = 3 ] && break
	[ "$(date +%s)" -lt "$by" ] || fail "after the release the window edits \"${EDITED:-no take}\", not the take recorded before the press, 30 s after that take's notes were in ($k saves)"
	sleep 1
done
shot 07c-landed "after the release: the new take edited"
echo "landing: the window edits take $EDITED (after $k saves once the notes were in)"

# ---------------------------------------------------------------- 5c. Delete Clip(s) from a menu open while a take lands
# the newest take edited (5b); a take of 1 s from the start, and at once after Capture off a right click on the first
# take's lane where only it lies: the menu stays open until the new take has landed (the clip row left of the menu
# changes), then its "Delete Clip(s)": only the first take goes, the take that landed and the one edited before stay;
# the toolbar's Undo brings the first take back
title() { xdotool getwindowname "$MAIN" 2>/dev/null; }
read -r ex ey ew eh <<<"$(awk '$1 == "editor" { print $2, $3, $4, $5; exit }' "$OUT/landed-window.txt")"
first=$(awk '$1 == "clip" { print; exit }' "$OUT/landed-window.txt")
[ -n "$first" ] || fail "the restored window lists no clip of the clip row (see $OUT/landed-window.txt)"
read -r _ fname _ _ flane _ fx0 fx1 fy0 fy1 _ <<<"$first"
rx=$(( fx1 - 8 )); [ $rx -le $((ex + ew - 8)) ] || rx=$((ex + ew - 8))
ry=$(( (fy0 + fy1) / 2 ))
# the clip row's extent, from its clips
read -r cx0 cy0 cy1 <<<"$(awk '$1 == "clip" { if (x0 == "" || $7 < x0) x0 = $7; if (y0 == "" || $9 < y0) y0 = $9; if ($10 > y1) y1 = $10 }
	END { print x0, y0, y1 }' "$OUT/landed-window.txt")"
echo "clips: $(grep -c '^clip ' "$OUT/landed-window.txt") in the clip row; a take of 1 s, then at once a right click on the first take $fname (lane $flane) at $rx,$ry; the window edits ${EDITED#* }"
take 1.0
xdotool mousemove --sync $((vx + rx)) $((vy + ry)) click 3
MENU=
for i in $(seq 50); do
	MENU=$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -1)
	[ -n "$MENU" ] && break
	sleep 0.1
done
[ -n "$MENU" ] || fail "no clip menu within 5 s of the right click"
echo "clips: the menu opened at $(elapsed) s"
read -r mx my mw mh <<<"$(geom "$MENU")"
grab "$W/shots/07d-menu-open.xwd" || fail "no screenshot with the menu open"
# the take lands while the menu is open: the clip row left of the menu changes (a lane more, the outline moves)
rw=$(( (mx - vx < rx ? mx - vx : rx) - 2 - cx0 )); rh=$(( cy1 - cy0 ))
[ "$rw" -gt 8 ] || fail "no part of the clip row left of the menu to watch ($rw pixels)"
by=$(( $(date +%s) + 60 )); share=1
while :; do
	grab "$W/shots/07d-clip-menu.xwd" || fail "no screenshot with the menu open"
	share=$($PY "$HERE/gui_util.py" alike "$W/shots/07d-menu-open.xwd" $((vx + cx0)) $((vy + cy0)) "$W/shots/07d-clip-menu.xwd" $((vx + cx0)) $((vy + cy0)) "$rw" "$rh")
	awk -v s="$share" 'BEGIN { exit !(s < 0.98) }' && break
	[ -n "$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -1)" ] || fail "the clip menu closed by itself before the take landed (see $OUT/07d-clip-menu.png)"
	[ "$(date +%s)" -lt "$by" ] || break
	sleep 0.5
done
$PY "$HERE/gui_util.py" png "$W/shots/07d-clip-menu.xwd" "$OUT/07d-clip-menu.png" >/dev/null \
	&& echo "shot: $OUT/07d-clip-menu.png: the clip menu open, the new take landed (whole screen)"
if awk -v s="$share" 'BEGIN { exit !(s < 0.98) }'; then
	echo "clips: the take landed at $(elapsed) s with the menu open (the row left of it $share as before)"
else
	echo "clips: note: the clip row did not change within 60 s of the menu opening: the take landed before it opened"
fi
# its second item, "Delete Clip(s)", fills its lower half
xdotool mousemove --sync $((mx + mw / 2)) $((my + mh * 3 / 4)) click 1
sleep 0.5
shot 07e-clip-deleted "after Delete Clip(s) on the first take"
snapshot clipdel
layout clipdel
left_takes=$(awk '$1 == "take" { k = index($3, "|"); print substr($3, k + 1) }' "$OUT/clipdel-window.txt" | tr '\n' ' ')
newest=$(awk '$1 == "take" { k = index($3, "|"); n = substr($3, k + 1) } END { print n }' "$OUT/clipdel-window.txt")
echo "clips: the saved state holds the takes: $left_takes; the window edits \"$(sed -n 's/^window .* editing \(.*\)$/\1/p' "$OUT/clipdel-window.txt")\""
case " $left_takes" in *" $fname "*) fail "the first take $fname is still in the saved state after Delete Clip(s)" ;; esac
case " $left_takes" in *" ${EDITED#* } "*) ;; *) fail "Delete Clip(s) on the first take also deleted the take edited before, ${EDITED#* } (takes left: $left_takes)" ;; esac
[ "$(echo $left_takes | wc -w)" -eq 3 ] || fail "three takes should be left after Delete Clip(s) on the first (the take that landed with them), the state holds: $left_takes"
[ "$newest" != "${EDITED#* }" ] || fail "the take that landed with the menu open is not in the saved state (takes left: $left_takes)"
# the toolbar's Undo: the first button after "Actions"
read -r UX UY <<<"$(awk '$1 == "button" && $2 == "\"Actions\"" { a = 1; next } a && $1 == "button" { print int($3 + $5 / 2), int($4 + $6 / 2); exit }' "$OUT/clipdel-window.txt")"
[ -n "${UY:-}" ] || fail "no Undo button after \"Actions\" in the restored window (see $OUT/clipdel-window.txt)"
vclick "$UX" "$UY"
sleep 0.5
wait_notes 4
snapshot clipback
layout clipback
[ "$(grep -c '^take ' "$OUT/clipback-window.txt")" -eq 4 ] || fail "Undo did not bring the first take back (see $OUT/clipback-window.txt)"
EDITED=$(editing clipback)
[ "${EDITED#* }" = "$newest" ] || fail "after Undo the window edits \"$EDITED\", not the take that landed, $newest"
echo "clips: Delete Clip(s) from the menu opened before the take landed deleted the first take alone; the take that landed and the one edited before stayed; Undo brought it back (4 takes, the window edits $EDITED)"

# ---------------------------------------------------------------- 5d. a drag left running while the window is hidden
# a note of the edited take pressed and dragged; the window hidden with the button still down (iconified: its X
# window unmapped, as when a host hides a plug-in's window), the button released, the window shown again and the
# pointer moved over the notes with no button held: the drag ended where the window was hidden, the session counts
# as modified, no note follows the pointer, and a click on another note selects it (Delete removes it)
pick=$(awk -v t="${EDITED%% *}" '$1 == "note" && $2 == t && $6 == "shown" && $10 - $9 >= 8 { print $3, $7, $9, $10, $11, $12; exit }' "$OUT/clipback-window.txt")
[ -n "$pick" ] || fail "no note of the edited take to drag (see $OUT/clipback-window.txt)"
read -r hp hshown hx0 hx1 hy0 hy1 <<<"$pick"
gx=$(( (hx0 + hx1) / 2 )); gy=$(( (hy0 + hy1) / 2 ))
snapshot hide-before
layout hide-before
title0=$(title)
echo "hide: note $hp of take ${EDITED%% *} shown $hshown s pressed at $gx,$gy and dragged 40 pixels up; Ardour's title \"$title0\""
raise
xdotool mousemove --sync $((vx + gx)) $((vy + gy))
sleep 0.3
xdotool mousedown 1
for i in $(seq 1 10); do
	xdotool mousemove --sync $((vx + gx)) $((vy + gy - 4 * i))
	sleep 0.05
done
sleep 0.3
xdotool windowminimize --sync "$PLUG" >/dev/null 2>&1 || xdotool windowunmap --sync "$PLUG" >/dev/null 2>&1
sleep 0.5
xdotool mousemove --sync $((SW / 2)) $((SH - 200))
xdotool mouseup 1
sleep 1.5
grab "$W/shots/07f-hidden.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/07f-hidden.xwd" "$OUT/07f-hidden.png" >/dev/null \
	&& echo "shot: $OUT/07f-hidden.png: the window hidden, the button released (whole screen)"
title1=$(title)
echo "hide: Ardour's title with the window hidden and the button released: \"$title1\""
xdotool windowactivate --sync "$PLUG" >/dev/null 2>&1 || xdotool windowmap --sync "$PLUG" >/dev/null 2>&1
sleep 1
# no button held: the pointer crosses the notes
for i in $(seq 1 12); do
	xdotool mousemove --sync $((vx + gx + 10 * i)) $((vy + gy + 6 * i))
	sleep 0.05
done
shot 07g-shown-again "shown again, the pointer moved over the notes with no button held"
snapshot hide-after
layout hide-after
moved=$(awk -v t="${EDITED%% *}" -v p="$hp" -v s="$hshown" '$1 == "note" && $2 == t && $7 == s && $3 == p' "$OUT/hide-after-window.txt" | wc -l)
dragged=$(diff <(grep '^note ' "$OUT/hide-before-window.txt") <(grep '^note ' "$OUT/hide-after-window.txt") | grep -c '^>')
echo "hide: after the window was shown again, $dragged note line(s) differ from before the press"
[ "$dragged" -ge 1 ] && [ "$moved" -eq 0 ] || fail "the dragged note $hp was not kept where the drag took it when the window was hidden (see $OUT/hide-after-window.txt)"
snapshot hide-still
layout hide-still
cmp -s <(grep '^note ' "$OUT/hide-after-window.txt") <(grep '^note ' "$OUT/hide-still-window.txt") \
	|| fail "a note moved with no button held: $(diff <(grep '^note ' "$OUT/hide-after-window.txt") <(grep '^note ' "$OUT/hide-still-window.txt") | grep -m 2 '^[<>]' | tr '\n' ' ')"
case "$title1" in "*"*) echo "hide: Ardour marked the session modified while the window was hidden (\"$title1\")" ;;
	*) case "$title0" in "*"*) echo "hide: note: Ardour's title was already marked modified before the drag (\"$title0\")" ;;
		*) fail "Ardour was not told of the drag: its title stayed \"$title1\"" ;; esac ;; esac
pick=$(awk -v t="${EDITED%% *}" -v p="$hp" '$1 == "note" && $2 == t && $6 == "shown" && $3 != p && $10 - $9 >= 8 { print $3, $7, $9, $10, $11, $12; exit }' "$OUT/hide-still-window.txt")
[ -n "$pick" ] || fail "no other note of the edited take to click (see $OUT/hide-still-window.txt)"
read -r op oshown ox0 ox1 oy0 oy1 <<<"$pick"
vclick $(( (ox0 + ox1) / 2 )) $(( (oy0 + oy1) / 2 ))
sleep 0.3
xdotool key Delete
shot 07h-click-after "a click on another note, then Delete"
snapshot hide-click
layout hide-click
awk -v t="${EDITED%% *}" -v p="$op" -v s="$oshown" '$1 == "note" && $2 == t && $3 == p && $7 == s {f = 1} END {exit f}' "$OUT/hide-click-window.txt" \
	|| fail "the click on note $op after the window was shown again did not select it: Delete left it (see $OUT/hide-click-window.txt)"
echo "hide: the drag ended as the window was hidden and Ardour was told; shown again no note followed the pointer; a click on note $op then selected it (Delete removed it)"

# ---------------------------------------------------------------- helpers: Save MIDI and Quit
# save_midi FILE TAG SHOT1 SHOT2: "Save MIDI" (its place from OUT/TAG-window.txt), FILE typed into the dialog's file box;
# OUT/SHOT1.png is the dialog, OUT/SHOT2.png the typed path (whole screen)
save_midi() {
	local file=$1 SX SY DLG dx dy dw dh i chooser= z
	read -r SX SY <<<"$(button "Save MIDI" "$2")"
	[ -n "${SY:-}" ] || fail "no \"Save MIDI\" button in the restored window"
	rm -f "$file"
	for z in zenity kdialog; do command -v $z >/dev/null && chooser="$chooser $z"; done
	echo "save: JUCE's file chooser runs ${chooser:+$chooser}${chooser:-its own dialog (neither zenity nor kdialog is installed)}"
	vclick "$SX" "$SY"
	DLG=
	for i in $(seq 100); do
		DLG=$(xdotool search --onlyvisible --name '^Select file to save midi to$' 2>/dev/null | head -1)
		[ -n "$DLG" ] && break
		alive_or_fail "after Save MIDI"
		sleep 0.2
	done
	[ -n "$DLG" ] || fail "no save dialog within 20 s of Save MIDI"
	xdotool windowactivate --sync "$DLG" >/dev/null 2>&1
	sleep 0.5
	grab "$W/shots/$3.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/$3.xwd" "$OUT/$3.png" >/dev/null \
		&& echo "shot: $OUT/$3.png: the save dialog (whole screen)"
	# JUCE's dialog: its "file:" box sits 61 pixels above the dialog's bottom, from 51 pixels right of its left
	# side; a click there selects its text.  A path with a folder makes the dialog go there, a second Return saves.
	read -r dx dy dw dh <<<"$(geom "$DLG")"
	[ -n "${dh:-}" ] || fail "cannot read the save dialog's place"
	xdotool mousemove --sync $((dx + 150)) $((dy + dh - 61)) click 1
	sleep 0.3
	xdotool key ctrl+a
	xdotool type --delay 15 "$file"
	sleep 0.3
	grab "$W/shots/$4.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/$4.xwd" "$OUT/$4.png" >/dev/null \
		&& echo "shot: $OUT/$4.png: the path typed into the dialog's file box (whole screen)"
	xdotool key Return
	for i in $(seq 50); do
		[ -s "$file" ] && break
		if [ $i -eq 5 ] || [ $i -eq 25 ]; then xdotool windowactivate --sync "$DLG" >/dev/null 2>&1; xdotool key Return; fi
		alive_or_fail "while saving the MIDI file"
		sleep 0.2
	done
	if [ ! -s "$file" ]; then
		grab "$W/shots/nosave.xwd" && $PY "$HERE/gui_util.py" png "$W/shots/nosave.xwd" "$OUT/$3-failed.png" >/dev/null
		fail "Save MIDI wrote no $file within 10 s (screen in $OUT/$3-failed.png)"
	fi
	echo "save: $file written ($(stat -c %s "$file") bytes)"
	$PY "$HERE/rt_util.py" midinotes "$file" >"${file%.mid}-mid.txt" || fail "cannot read the notes of $file: $(cat "${file%.mid}-mid.txt")"
	echo "save: the file holds $(wc -l <"${file%.mid}-mid.txt") notes (pitch, start, end in ${file%.mid}-mid.txt)"
}
# quit_ardour: Ardour's own Quit action (Ctrl+Q), as a user would; if the session counts as changed, Ardour asks,
# and Return takes its default, "Save and quit".  It must exit 0.
quit_ardour() {
	local q0 qwait quit_by answered=0 ASK arc
	q0=$(ms)
	press "$MAIN" ctrl+q
	qwait=$(left); [ $qwait -le 20 ] || qwait=20; [ $qwait -ge 5 ] || qwait=5
	quit_by=$(( $(date +%s) + qwait ))
	while alive "$APID" && [ "$(date +%s)" -lt $quit_by ]; do
		ASK=$(windows | awk -F'\t' '$3 == "Unsaved Session" {print $1; exit}')
		if [ -n "$ASK" ] && [ $(($(date +%s) - answered)) -ge 3 ]; then
			press "$ASK" Return
			answered=$(date +%s)
			echo "ardour: answered Ardour's \"Unsaved Session\" question with its default, Save and quit"
		fi
		sleep 0.25
	done
	if alive "$APID"; then
		stop "$APID"
		APID=
		fail "Ardour did not quit within $qwait s of its Quit action (stopped by SIGTERM/SIGKILL)"
	fi
	wait "$APID"
	arc=$?
	APID=
	[ $arc -eq 0 ] || fail "Ardour quit with status $arc (see $OUT/ardour.err)"
	echo "ardour: quit cleanly through its Quit action after $(secs_since $q0) s (exit status 0); stderr in $OUT/ardour.err"
}
# compare_quit TAG FILE.mid SHOT: the window restored from the session Ardour saved at its quit (OUT/TAG-window.txt)
# draws exactly the notes of FILE.mid, and the screenshot SHOT taken before the quit shows them
compare_quit() {
	local crc
	$PY "$HERE/rt_util.py" component "$S" "$TRACK" "$PLUGIN" "$W/state/$1.bin" >"$W/state/$1.log" 2>&1 \
		|| fail "no Corvel state in the session Ardour saved at its quit: $(cat "$W/state/$1.log")"
	timeout -k 5 120 "$TOOL" "$W/state/$1.bin" --size "${vw}x${vh}" --mid "$2" >"$OUT/$1-window.txt" 2>"$W/logs/tool-$1.err"
	crc=$?
	grep -E '^(differs|compare):' "$OUT/$1-window.txt" | sed 's/^/midi: /'
	check_screen "$3" "$1"
	[ $crc -eq 0 ] || fail "the saved MIDI file $2 differs from what the window restored from the saved session draws (see $OUT/$1-window.txt)"
}

# ---------------------------------------------------------------- 6. Save MIDI
MIDI=$OUT/takes.mid
save_midi "$MIDI" deleted 08-save-dialog 09-save-path
shot 10-saved "after Save MIDI, the dialog gone"

# ---------------------------------------------------------------- 7. saved, quit, compared
snapshot final
quit_ardour
compare_quit quit "$MIDI" 10-saved
cmp -s "$W/state/final.bin" "$W/state/quit.bin" && echo "state: the session saved at the quit holds the same Corvel state as the one saved after Save MIDI" \
	|| echo "state: note: Corvel's state at the quit differs in its bytes from the one saved after Save MIDI (the comparison above uses the one at the quit)"
[ "$(editing quit)" = "$EDITED" ] || fail "the session saved at the quit edits \"$(editing quit)\", the window edited \"$EDITED\""

# ---------------------------------------------------------------- 8. Ardour opened again on the saved session
# Ardour shows Corvel's window again by itself (the session saved at the quit marks it open)
vw0=$vw vh0=$vh
open_ardour 12-reopen 11-reopen-daw.png 12-reopen.png
[ "${vw}x${vh}" = "${vw0}x${vh0}" ] || fail "Corvel's view opened again at ${vw}x${vh}, before the quit ${vw0}x${vh0}"
rest
snapshot reopen
layout reopen
check_screen 12-reopen reopen
# the same take edited, and the same notes in the same places, as in the window restored from the session at the quit
[ "$(editing reopen)" = "$EDITED" ] || fail "opened again, the window edits \"$(editing reopen)\", before the quit \"$EDITED\" (see $OUT/reopen-window.txt)"
grep -E '^(take|note) ' "$OUT/quit-window.txt" >"$W/logs/quit-notes.txt"
grep -E '^(take|note) ' "$OUT/reopen-window.txt" >"$W/logs/reopen-notes.txt"
cmp -s "$W/logs/quit-notes.txt" "$W/logs/reopen-notes.txt" \
	|| fail "opened again, the window's takes or notes differ from before the quit: $(diff "$W/logs/quit-notes.txt" "$W/logs/reopen-notes.txt" | grep -m 2 '^[<>]' | tr '\n' ' ')"
echo "reopen: the window edits take $EDITED as before the quit, and shows the same $(field drawn "$OUT/reopen-window.txt") in the same places (12-reopen.png)"

# ---------------------------------------------------------------- 9. Save MIDI after the reopen, quit, compared
MIDI2=$OUT/reopen.mid
save_midi "$MIDI2" reopen 13-save-dialog 14-save-path
shot 15-reopen-saved "after Save MIDI in the window opened again"
# the window's size limits as Ardour applies them: asked smaller, larger, then between; put back as it was after
# size_to W H: asks the window manager for that inside size of Corvel's window; prints the view's size once it has
# stopped changing (5 s at most)
size_to() {
	local i prev= now
	xdotool windowsize --sync "$PLUG" "$1" "$2" >/dev/null 2>&1 || xdotool windowsize "$PLUG" "$1" "$2" >/dev/null 2>&1
	for i in $(seq 20); do
		sleep 0.25
		now=$(view | awk '{ print $2 "x" $3 }')
		[ "$now" = "$prev" ] && break
		prev=$now
	done
	echo "$now"
}
read -r _ _ sw0 sh0 <<<"$(geom "$PLUG")"
for ask in "700 420" "420 330" "$((sw0 + 200)) $((sh0 + 100))" "$((sw0 + 100)) $((sh0 + 50))" "$sw0 $sh0"; do
	echo "size: the window asked to ${ask/ /x} (inside; the view ${vw}x${vh} at the open): the view is $(size_to $ask)"
done
quit_ardour
compare_quit quit2 "$MIDI2" 15-reopen-saved
cmp -s "$OUT/takes-mid.txt" "$OUT/reopen-mid.txt" && echo "midi: $MIDI2 holds the same notes as $MIDI, saved before the quit" \
	|| fail "$MIDI2 holds other notes than $MIDI saved before the quit: $(diff "$OUT/takes-mid.txt" "$OUT/reopen-mid.txt" | grep -m 2 '^[<>]' | tr '\n' ' ')"

stop "$OBPID"; OBPID=
stop "$XPID"; XPID=
echo "display: openbox and Xvfb $DISPLAY stopped"
if [ "$KEEP" = 1 ]; then
	echo "workdir: $W kept (session $S, configuration $XDG_CONFIG_HOME/ardour7, logs in $W/logs)"
fi
echo "time: $(elapsed) s"
echo "takes: ok"
exit 0
