#!/bin/sh
# Renders the data sets (2 workers per set). Idempotent: finished clips are kept.
#   gen_all.sh [SPLITS]   SPLITS: "train val" (default), "train" or "val"
# Besides each network's own clips: "timbre" (general's extra training timbres) and "pianofree" (the
# grand piano's freepats clips) for training, "organ" and "wind" for validation; "guitarwide" (the guitar
# network's wider guitars) for training and "pianodense" (performance-like piano) for both.
cd "$(dirname "$0")"
splits=${1:-train val}
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p work/logs
for set in general piano guitar timbre pianofree organ wind guitarwide pianodense; do
  case $set in general) n=2400;; timbre) n=1500;; pianofree|pianodense) n=1000;; *) n=1600;; esac
  for w in 0 1; do
    (
      for split in $splits; do
        case $set:$split in
          timbre:val|pianofree:val|guitarwide:val|organ:train|wind:train) continue;;
          *:train) count=$n;;
          *) count=66;;
        esac
        nice -n 10 /usr/bin/python3 make_data.py --net $set --split $split --count $count --stride 2 --offset $w || exit 1
      done
    ) > work/logs/gen-$set-$w.log 2>&1 &
  done
done
wait
