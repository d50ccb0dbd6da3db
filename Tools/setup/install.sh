#!/usr/bin/env bash
# Installs what is missing, builds the VST3 bundle, installs it into ~/.vst3 and runs the main job
# (transcribing a demo recording to MIDI) headless.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$top/build}"

"$top/Tools/setup/install-deps.sh"
"$top/Tools/setup/build.sh"

bundle="$build/Corvel_artefacts/Release/VST3/Corvel.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Corvel.vst3"
cp -r "$bundle" "$dest/"
echo "Installed $dest/Corvel.vst3:"
ls -l "$dest/Corvel.vst3/Contents/x86_64-linux/"

if [[ -x "$top/Tools/setup/demo.sh" ]]; then
    "$top/Tools/setup/demo.sh"
fi
