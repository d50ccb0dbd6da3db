#!/usr/bin/env bash
# run-fuzzer.sh FUZZER SEED_DIR WORK_DIR SECONDS [INPUT_SECONDS]: runs one libFuzzer target for a bounded time
# on a fresh copy of its seeds; fails on any crash, sanitizer report, leak, hang (one input running longer than
# INPUT_SECONDS of processor time, fuzz-options.sh's unless given, or five times that on the clock) or oversized
# allocation.
set -euo pipefail
fuzzer="$1" seeds="$2" work="$3" seconds="$4" input_seconds="${5:-}"
[[ -x "$fuzzer" ]] || { echo "fuzzer not built: $fuzzer"; exit 1; }
rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
if [[ -d "$seeds" ]]; then cp -r "$seeds/." "$work/corpus/"; fi
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-options.sh"
# The targets limit each input's processor time (FuzzSupport.h); libFuzzer's clock limit only catches an input that
# waits for ever, and the targets' own waits for an input's threads end within it.
if [[ -n "$input_seconds" ]]; then export CORVEL_FUZZ_INPUT_SECONDS="$input_seconds"; fi
export CORVEL_FUZZ_INPUT_WALL_SECONDS="$(( CORVEL_FUZZ_INPUT_SECONDS * 5 ))"
# Inputs grow to 64 KB at most (a longer seed is cut when it loads); one allocation over 1 GB or a process over
# 2 GB counts as a finding.
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -max_len=65536 -timeout="$CORVEL_FUZZ_INPUT_WALL_SECONDS" -rss_limit_mb=2048 \
     -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/artifacts/"
