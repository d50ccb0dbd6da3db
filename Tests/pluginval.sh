#!/usr/bin/env bash
# Tracktion's plug-in validator (pluginval, with its extra tests) against the built bundle, for CTest.
#   pluginval.sh build    TOOL_DIR BUILD_DIR           builds it into BUILD_DIR (reruns only rebuild changes)
#   pluginval.sh validate TOOL_DIR BUILD_DIR BUNDLE    runs it on BUNDLE at strictness 10 (PV_STRICTNESS)
# TOOL_DIR holds build.sh, run.sh and src/ (read-only is fine: nothing is written there).
set -euo pipefail
mode=${1:?usage: pluginval.sh build|validate TOOL_DIR BUILD_DIR [BUNDLE]}
tool=${2:?TOOL_DIR}
dir=${3:?BUILD_DIR}

case "$mode" in
build)
    export PLUGINVAL_EXTRA_TESTS=ON
    export JOBS="${CORVEL_JOBS:-$(nproc)}"
    mkdir -p "$dir"
    if command -v ccache >/dev/null; then
        # Paths relative to the folder holding both the checkout and the validator's sources hit the cache
        # from any checkout laid out the same way.
        export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
        CCACHE_BASEDIR="$(cd "$dir/../.." && pwd)"
        export CCACHE_BASEDIR CCACHE_NOHASHDIR=1
    fi
    "$tool/build.sh" "$tool/src" "$dir"
    ;;
validate)
    bundle=${4:?BUNDLE}
    export PLUGINVAL="$dir/pluginval_artefacts/Release/pluginval"
    export PV_OUT="$dir/last-run"
    rm -rf "$PV_OUT"
    "$tool/run.sh" "$bundle"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
