#!/bin/sh
# Asks the trainings started by run_training.sh to save a checkpoint and stop; waits for them.
cd "$(dirname "$0")"
for net in general piano guitar; do
  f=work/logs/train-$net.pid
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  kill -TERM "$pid" 2>/dev/null || true
done
for net in general piano guitar; do
  f=work/logs/train-$net.pid
  [ -f "$f" ] || continue
  pid=$(cat "$f")
  while kill -0 "$pid" 2>/dev/null; do sleep 1; done
  rm -f "$f"
done
