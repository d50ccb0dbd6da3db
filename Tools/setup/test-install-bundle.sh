#!/usr/bin/env bash
# install-bundle.sh puts the bundle where the DAW of the user who installs it looks, owned by that user: run as a
# user without root, run through sudo (SUDO_USER) and run as root alone. A small stand-in bundle is installed;
# users of the test's own are made when it runs as root. Exit 77 (skipped) when no user can be switched to.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/install-bundle.sh"

work="$(mktemp -d)"
chmod 755 "$work"
made_users=()
cleanup() {
    for u in "${made_users[@]}"; do userdel "$u" >/dev/null 2>&1 || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

bundle="$work/Corvel.vst3"
mkdir -p "$bundle/Contents/x86_64-linux" "$bundle/Contents/Resources"
echo "plug-in" >"$bundle/Contents/x86_64-linux/Corvel.so"
echo "licence" >"$bundle/Contents/Resources/LICENSE"
chmod -R a+rX "$bundle"

# Every file of the installed bundle, ~/.vst3 included, belongs to USER, and it is a copy of the bundle.
check_installed() {
    local what=$1 home=$2 user=$3
    local dest="$home/.vst3/Corvel.vst3"
    if [[ ! -f "$dest/Contents/x86_64-linux/Corvel.so" ]]; then
        fail "$what: no bundle in $home/.vst3"
        return
    fi
    diff -r "$bundle" "$dest" >/dev/null || fail "$what: the installed bundle differs from the built one"
    local foreign
    foreign="$(find "$home/.vst3" ! -user "$user" -printf '%p (%u)\n')"
    [[ -z "$foreign" ]] || fail "$what: files not owned by $user: $foreign"
    [[ -z "$(find "$home/.vst3" -name '.Corvel.vst3.*')" ]] || fail "$what: a staging folder was left behind"
}

if [[ $(id -u) -ne 0 ]]; then
    # Not root: this user is the musician.
    home="$work/home-self"
    mkdir -p "$home"
    HOME="$home" "$script" "$bundle" >/dev/null || fail "as a user: install-bundle.sh failed"
    check_installed "as a user" "$home" "$(id -un)"
    echo "Run as root too to check the sudo and root cases."
    ((failures == 0)) || exit 1
    echo "install-bundle: the user case passed"
    exit 0
fi

if ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null || ! command -v runuser >/dev/null; then
    echo "useradd, setpriv or runuser is missing: no user to install as; skipped"
    exit 77
fi
musician="cvi$$a"
other="cvi$$b"
for name in "$musician" "$other"; do
    home="$work/home-${name: -1}"
    if ! useradd --system --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$name" >/dev/null 2>&1; then
        echo "useradd failed: no user to install as; skipped"
        exit 77
    fi
    made_users+=("$name")
    mkdir -p "$home"
    chown "$name:$(id -gn "$name")" "$home"
done
musician_home="$work/home-a"
root_home="$work/home-root"
mkdir -p "$root_home"

# A user without root, with an older bundle holding a file the new one lacks.
mkdir -p "$musician_home/.vst3/Corvel.vst3/Contents"
echo stale >"$musician_home/.vst3/Corvel.vst3/Contents/stale"
chown -R "$musician:$(id -gn "$musician")" "$musician_home/.vst3"
setpriv --reuid="$musician" --regid="$(id -g "$musician")" --clear-groups \
    env -u SUDO_USER HOME="$musician_home" "$script" "$bundle" >/dev/null || fail "as a user: install-bundle.sh failed"
check_installed "as a user" "$musician_home" "$musician"
[[ ! -e "$musician_home/.vst3/Corvel.vst3/Contents/stale" ]] || fail "as a user: the older bundle's files stayed"

# Through sudo: root runs it with SUDO_USER and root's HOME; it lands in the invoking user's ~/.vst3, theirs.
other_home="$work/home-b"
SUDO_USER="$other" HOME="$root_home" "$script" "$bundle" >/dev/null || fail "through sudo: install-bundle.sh failed"
check_installed "through sudo" "$other_home" "$other"
[[ ! -e "$root_home/.vst3" ]] || fail "through sudo: root's own ~/.vst3 was written"

# Again through sudo over the user's own install: replaced, still theirs.
SUDO_USER="$musician" HOME="$root_home" "$script" "$bundle" >/dev/null || fail "through sudo, again: failed"
check_installed "through sudo, again" "$musician_home" "$musician"

# Root alone (no SUDO_USER, or sudo from root): root's own ~/.vst3.
for sudo_user in "" root; do
    rm -rf "$root_home/.vst3"
    SUDO_USER="$sudo_user" HOME="$root_home" "$script" "$bundle" >/dev/null || fail "as root ($sudo_user): failed"
    check_installed "as root (SUDO_USER '$sudo_user')" "$root_home" root
done

# A SUDO_USER that is no user is refused, and nothing is written.
rm -rf "$root_home/.vst3"
if SUDO_USER="cvi-nobody-$$" HOME="$root_home" "$script" "$bundle" >/dev/null 2>&1; then
    fail "an unknown SUDO_USER was taken"
fi
[[ ! -e "$root_home/.vst3" ]] || fail "an unknown SUDO_USER: root's ~/.vst3 was written"

((failures == 0)) || exit 1
echo "install-bundle: the user, sudo and root cases passed"
