#!/bin/sh
# Starts (or resumes) the three trainings in the background, one torch thread each, niced.
#   run_training.sh MINUTES
# Logs and process ids go to work/logs/; stop_training.sh ends them after a checkpoint.
cd "$(dirname "$0")"
minutes=${1:-60}
mkdir -p work/logs
for net in general piano guitar; do
  nohup nice -n 5 /usr/bin/python3 train.py --net $net --minutes "$minutes" --threads 1 \
    >> work/logs/train-$net.log 2>&1 &
  echo $! > work/logs/train-$net.pid
done
