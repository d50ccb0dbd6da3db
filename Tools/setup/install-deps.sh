#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing Corvel. Idempotent.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [[ $(id -u) -eq 0 ]] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v dotnet >/dev/null 2>&1 && ! pkg-config --exists libonnxruntime 2>/dev/null; then
    echo "The .NET SDK's dotnet CLI is needed to restore ONNX Runtime's NuGet package, and Debian 12 does not" >&2
    echo "ship it: install it first (README.md, \"Set-up\", says what must be there beforehand)." >&2
    exit 1
fi
