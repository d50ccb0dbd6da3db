#!/usr/bin/env bash
# Installs Corvel for the user who will run the DAW: installs the Debian packages that are missing, builds the
# VST3 bundle, puts it into that user's ~/.vst3 and runs the main job (transcribing a demo recording to MIDI)
# headless. Run it as that user (packages through sudo), or through sudo (the bundle goes to the invoking user's
# ~/.vst3, and a checkout of theirs is built as them); as root with no SUDO_USER it installs for root.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$top/build}"

"$top/Tools/setup/install-deps.sh"

# Through sudo, the invoking user's checkout is built as them, so that it holds no files of root's.
as_user=()
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "$SUDO_USER" != root && "$(stat -c %U "$top")" == "$SUDO_USER" ]]; then
    user_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
    as_user=(runuser -u "$SUDO_USER" -- env HOME="$user_home" PATH="$PATH")
fi

"${as_user[@]}" "$top/Tools/setup/build.sh"
"$top/Tools/setup/install-bundle.sh" "$build/Corvel_artefacts/Release/VST3/Corvel.vst3"
"${as_user[@]}" "$top/Tools/setup/demo.sh"
