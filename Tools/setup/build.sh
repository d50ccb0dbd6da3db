#!/usr/bin/env bash
# Configures and builds Corvel (plug-in, tests, tools) into build/. Usage: build.sh [extra cmake -D options]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_BUILD_DIR:-$top/build}"

# Share compiled objects between checkouts of the tree (worktrees, CI clones).
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

jobs="${CORVEL_JOBS:-$(nproc)}"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
elif (($#)); then
    cmake "$build" "$@"
fi
cmake --build "$build" -j "$jobs"
