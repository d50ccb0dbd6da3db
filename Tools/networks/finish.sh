#!/bin/sh
# End of a training stretch: stop the trainings (checkpoint saved), fit the calibration, export the
# three networks into work/onnx/ and score them through corvel-transcribe (built in ../../build) with
# --network-file, so no rebuild is needed. Embedding is a separate step: copy work/onnx/*.onnx into
# Resources/Networks/, rebuild, run the whole ctest.
set -e
cd "$(dirname "$0")"
./stop_training.sh
for net in general piano guitar; do
  nice /usr/bin/python3 calibrate.py --net $net > work/logs/calibrate-$net.log 2>&1 &
done
wait
tail -n 1 work/logs/calibrate-*.log
for net in general piano guitar; do
  /usr/bin/python3 export.py --net $net 2>/dev/null | tail -n 1
done
nice /usr/bin/python3 evaluate.py --engine harness --network-dir work/onnx --json work/results.json | tee work/results.md
