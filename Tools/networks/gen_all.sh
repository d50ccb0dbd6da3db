#!/bin/sh
# Renders the data sets (2 workers per network). Idempotent: finished clips are kept.
#   gen_all.sh [SPLITS]   SPLITS: "train val" (default), "train" or "val"
cd "$(dirname "$0")"
splits=${1:-train val}
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p work/logs
for net in general piano guitar; do
  case $net in general) n=2400;; *) n=1600;; esac
  for w in 0 1; do
    (
      for split in $splits; do
        case $split in train) count=$n;; *) count=66;; esac
        nice -n 10 /usr/bin/python3 make_data.py --net $net --split $split --count $count --stride 2 --offset $w || exit 1
      done
    ) > work/logs/gen-$net-$w.log 2>&1 &
  done
done
wait
