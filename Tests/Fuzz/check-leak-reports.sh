#!/usr/bin/env bash
# check-leak-reports.sh FUZZER INPUT: runs one input through a fuzz target with the options of run-fuzzer.sh,
# once as it is and once with a leak of the target's own (CORVEL_FUZZ_LEAK_ON_PURPOSE). The input's leak
# inside a system library must pass; the leak of ours must still fail the run with LeakSanitizer's report.
set -uo pipefail
fuzzer="$1" input="$2"
[[ -x "$fuzzer" ]] || { echo "fuzzer not built: $fuzzer"; exit 1; }
[[ -f "$input" ]] || { echo "no input: $input"; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/fuzz-options.sh"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

"$fuzzer" "$input" >"$log" 2>&1
status=$?
if [[ $status -ne 0 ]]; then
    cat "$log"
    echo "FAIL: the input alone ends with status $status"
    exit 1
fi

CORVEL_FUZZ_LEAK_ON_PURPOSE=1 "$fuzzer" "$input" >"$log" 2>&1
status=$?
if [[ $status -eq 0 ]] || ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$log"; then
    cat "$log"
    echo "FAIL: a leak of the target's own passed (status $status)"
    exit 1
fi
echo "PASS: the library's leak passes, the target's own leak fails the run (status $status)"
