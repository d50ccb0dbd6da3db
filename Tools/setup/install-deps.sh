#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing Corvel. Idempotent.
# As root it installs the Debian packages itself; as a user it uses sudo, or stops at once naming the one
# command to run as root first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Missing Debian packages: ${missing[*]}"
    SUDO=()
    if [[ $(id -u) -ne 0 ]]; then
        # sudo asks for the password on a terminal; without one it must need none.
        sudo_flags=()
        [[ -t 0 ]] || sudo_flags=(-n)
        if ! command -v sudo >/dev/null 2>&1 || ! sudo "${sudo_flags[@]}" true; then
            echo "The Debian packages above are missing, and this user cannot install them through sudo." >&2
            echo "Run this one command as root first (su asks for root's password), then this script again:" >&2
            echo "    su -c '$here/install-deps.sh'" >&2
            exit 1
        fi
        SUDO=(sudo "${sudo_flags[@]}")
        echo "Installing them through sudo."
    fi
    "${SUDO[@]}" apt-get update -qq
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: a system installation (pkg-config or CMake package, as cmake/OnnxRuntime.cmake looks for it),
# or the .NET SDK 10 or newer to restore the NuGet package.
system_onnxruntime() {
    pkg-config --exists libonnxruntime 2>/dev/null && return 0
    local probe
    probe="$(mktemp -d)"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.22)' 'project(probe NONE)' \
        'find_package(onnxruntime CONFIG QUIET)' \
        'if(NOT TARGET onnxruntime::onnxruntime)' '  message(FATAL_ERROR "no onnxruntime")' 'endif()' \
        >"$probe/CMakeLists.txt"
    local found=1
    cmake -S "$probe" -B "$probe/build" >/dev/null 2>&1 && found=0
    rm -rf "$probe"
    return $found
}
dotnet_sdk_ok() {
    command -v dotnet >/dev/null 2>&1 &&
        dotnet --list-sdks 2>/dev/null | awk -F. '$1 >= 10 { ok = 1 } END { exit !ok }'
}

if ! dotnet_sdk_ok && ! system_onnxruntime; then
    if command -v dotnet >/dev/null 2>&1; then
        echo "The .NET SDK found is older than 10.0 ($(dotnet --list-sdks 2>/dev/null | tr '\n' ' '))." >&2
    else
        echo "The .NET SDK's dotnet CLI is not installed." >&2
    fi
    cat >&2 <<'EOF'
It restores ONNX Runtime's NuGet package, and Debian 12 does not ship it. Install the .NET SDK 10.0 (or newer)
from Microsoft's package repository for Debian 12: download that repository's packages-microsoft-prod.deb
(Microsoft's instructions for installing .NET on Debian 12 link it), then, as root:
    dpkg -i packages-microsoft-prod.deb
    apt-get update && apt-get install -y dotnet-sdk-10.0
Then run this again. docs/building.md, "What must be there beforehand", says more.
EOF
    exit 1
fi
