#!/usr/bin/env bash
# Tracktion's plug-in validator (pluginval, with its extra tests) against the built bundle, for CTest.
#   pluginval.sh build    TOOL_DIR BUILD_DIR           builds it into BUILD_DIR (reruns only rebuild changes)
#   pluginval.sh validate TOOL_DIR BUILD_DIR BUNDLE    runs it on BUNDLE at strictness 10 (PV_STRICTNESS)
#   pluginval.sh program PLUGINVAL BUILD_DIR BUNDLE    runs a pluginval program the same way, without its sources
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
program)
    bundle=${4:?BUNDLE}
    out="$dir/last-run"
    rm -rf "$out"
    mkdir -p "$out"
    unset STRICTNESS_LEVEL OUTPUT_DIR
    cmd=("$tool" --strictness-level "${PV_STRICTNESS:-10}" --output-dir "$out" --validate "$bundle")
    echo "+ ${cmd[*]}"
    rc=0
    if [[ -n "${DISPLAY:-}" ]]; then
        timeout "${PV_TIMEOUT:-1800}" "${cmd[@]}" >"$out/console.log" 2>&1 || rc=$?
    else
        timeout "${PV_TIMEOUT:-1800}" xvfb-run -a -s "-screen 0 1280x1024x24" "${cmd[@]}" >"$out/console.log" 2>&1 || rc=$?
    fi
    grep -E '^(Starting tests in|!!! Test|\*\*\* FAILED|ALL TESTS PASSED|SUCCESS)' "$out/console.log" || true
    echo "pluginval exit $rc; its log: $out/console.log"
    exit "$rc"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
