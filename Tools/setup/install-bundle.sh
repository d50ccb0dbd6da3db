#!/usr/bin/env bash
# Copies a built Corvel.vst3 into ~/.vst3 of the user who will run the DAW, replacing an older one.
# Run as a user: that user's ~/.vst3. Run through sudo: the invoking user's (SUDO_USER), the files theirs.
# Run as root with no SUDO_USER: root's own ~/.vst3.   Usage: install-bundle.sh [BUNDLE]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bundle="${1:-${CORVEL_BUILD_DIR:-$top/build}/Corvel_artefacts/Release/VST3/Corvel.vst3}"

if [[ ! -d "$bundle/Contents" ]]; then
    echo "install-bundle: no built bundle at $bundle; run Tools/setup/build.sh first" >&2
    exit 1
fi

owner=""
home="$HOME"
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]]; then
    if ! entry="$(getent passwd "$SUDO_USER")"; then
        echo "install-bundle: SUDO_USER $SUDO_USER is no user of this machine" >&2
        exit 1
    fi
    owner="$SUDO_USER"
    home="$(cut -d: -f6 <<<"$entry")"
    group="$(id -gn "$owner")"
fi
if [[ -z "$home" || ! -d "$home" ]]; then
    echo "install-bundle: the home folder '$home' is not there" >&2
    exit 1
fi

# Through sudo, every step in the user's folder runs as the user, so no link of theirs is followed with root's
# rights; only the copy is root's, then handed to them.
as_owner() { if [[ -n "$owner" ]]; then runuser -u "$owner" -- "$@"; else "$@"; fi; }
dest="$home/.vst3"
as_owner mkdir -p "$dest"
staged="$(as_owner mktemp -d "$dest/.Corvel.vst3.XXXXXX")"
trap '[[ ! -d "$staged" ]] || rm -rf "$staged"' EXIT
cp -r "$bundle/." "$staged/"
[[ -z "$owner" ]] || chown -R "$owner:$group" "$staged"
as_owner chmod 755 "$staged"
as_owner rm -rf "$dest/Corvel.vst3"
as_owner mv "$staged" "$dest/Corvel.vst3"

echo "Installed $dest/Corvel.vst3${owner:+ for $owner}:"
ls -l "$dest/Corvel.vst3/Contents/x86_64-linux/"
echo "A DAW that is open sees it after a rescan of its plug-ins (in Ardour: Window > Plugin Manager, or"
echo "Preferences > Plugins, then Scan for Plugins); a DAW started from now on finds it by itself."
