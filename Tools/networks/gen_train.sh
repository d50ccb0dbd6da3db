#!/bin/sh
# Renders the training sets (2 workers per network). Idempotent: finished clips are kept.
cd "$(dirname "$0")"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p work/logs
for net in general piano guitar; do
  case $net in general) n=400;; *) n=300;; esac
  for w in 0 1; do
    nice -n 10 /usr/bin/python3 make_data.py --net $net --split train --count $n --stride 2 --offset $w \
      > work/logs/gen-train-$net-$w.log 2>&1 &
  done
done
wait
