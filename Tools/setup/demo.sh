#!/usr/bin/env bash
# Shows the main job without a DAW: makes a short plucked melody (C4 E4 G4 C5) and transcribes it to MIDI with
# corvel-transcribe from the build tree. Usage: demo.sh [INPUT.wav|flac|aiff]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$top/build}"
tools="$build/Tools/corvel-transcribe"

if [[ ! -x "$tools/corvel-transcribe" ]]; then
    echo "demo: corvel-transcribe is not built yet; run Tools/setup/build.sh first" >&2
    exit 1
fi

out="$build/demo"
mkdir -p "$out"
if (($#)); then
    input="$1"
else
    input="$out/melody.wav"
    "$tools/corvel-make-fixtures" plucked "$input"
fi

echo "Transcribing $input"
"$tools/corvel-transcribe" -o "$out/melody.mid" "$input"
echo "MIDI written to $out/melody.mid"
