#!/bin/sh
# Asks the trainings started by run_training.sh (or by hand, with a pid file in work/logs/) to save a
# checkpoint and stop; waits for them.
cd "$(dirname "$0")"
for f in work/logs/train-*.pid; do
  [ -f "$f" ] || continue
  kill -TERM "$(cat "$f")" 2>/dev/null || true
done
for f in work/logs/train-*.pid; do
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  while kill -0 "$pid" 2>/dev/null; do sleep 1; done
  rm -f "$f"
done
