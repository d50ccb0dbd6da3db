#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree (build-fuzz/), everything under ASan and UBSan.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVEL_FUZZ_BUILD_DIR:-$top/build-fuzz}"

export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -g1"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
          -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
          -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
          -DCORVEL_BUILD_FUZZERS=ON -DCORVEL_BUILD_TESTS=OFF -DCORVEL_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build" -j "${CORVEL_JOBS:-$(nproc)}" --target corvel_fuzzers
