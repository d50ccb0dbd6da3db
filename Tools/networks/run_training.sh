#!/bin/sh
# Starts (or resumes) the three trainings in the background, niced.
#   run_training.sh MINUTES [THREADS [more train.py options]]
# Logs and process ids go to work/logs/; stop_training.sh ends them after a checkpoint.
cd "$(dirname "$0")"
minutes=${1:-60}
threads=${2:-1}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
mkdir -p work/logs
for net in general piano guitar; do
  nohup nice -n 5 /usr/bin/python3 train.py --net $net --minutes "$minutes" --threads "$threads" "$@" \
    >> work/logs/train-$net.log 2>&1 &
  echo $! > work/logs/train-$net.pid
done
