#!/bin/sh
# End of a training stretch: stop the trainings (checkpoint saved), fit the calibration, export the
# three networks into Resources/Networks, rebuild and score them through corvel-transcribe.
set -e
cd "$(dirname "$0")"
./stop_training.sh
for net in general piano guitar; do
  nice /usr/bin/python3 calibrate.py --net $net > work/logs/calibrate-$net.log 2>&1 &
done
wait
tail -n 1 work/logs/calibrate-*.log
/usr/bin/python3 export.py --net general --out ../../Resources/Networks/pitch_general.onnx 2>/dev/null | tail -n 1
/usr/bin/python3 export.py --net piano --out ../../Resources/Networks/pitch_grand_piano.onnx 2>/dev/null | tail -n 1
/usr/bin/python3 export.py --net guitar --out ../../Resources/Networks/pitch_guitar_dist.onnx 2>/dev/null | tail -n 1
(cd ../.. && CORVEL_JOBS=${CORVEL_JOBS:-3} nice ./Tools/setup/build.sh > Tools/networks/work/logs/build.log 2>&1) || { echo build failed; exit 1; }
nice /usr/bin/python3 evaluate.py --engine harness --json work/results.json | tee work/results.md
