#!/usr/bin/python3
"""Where note ends are lost: runs a network over a validation set through corvel-transcribe, matches
notes by onset (50 ms) and sorts the matched ones by their end against the reference end
(tolerance as mir_eval's offset test: 20 % of the reference length, at least 50 ms).

  note_ends.py --net piano --set piano [--network-dir work/onnx] [--limit N]

Prints the share of early, right and late ends per reference length and for notes held past their
key release by the sustain pedal (the validation notes carry the pedal-extended end; "held" means the
end is after the key's release; that is read from the clip's MIDI regenerated from its seed).
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import mir_eval
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import evaluate  # noqa: E402
import make_data  # noqa: E402


def key_releases(dataset, seed):
    """(pitch, onset) -> key release time, from the clip's generator (before the pedal extension)."""
    _, w, end, _, _, _ = make_data.gen_clip(dataset, seed, "val")
    with tempfile.TemporaryDirectory() as tmp:
        notes = w.finish(os.path.join(tmp, "c.mid"), end)
    return {(int(n[2]), round(float(n[0]), 4)): float(n[1]) for n in notes}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--set", required=True)
    ap.add_argument("--network-dir", default="")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--harness", default=os.path.join(common.HERE, "..", "..", "build", "Tools",
                                                      "corvel-transcribe", "corvel-transcribe"))
    args = ap.parse_args()
    files = sorted(glob.glob(os.path.join(common.WORK, "data", args.set, "val", "*.json")))
    if args.limit:
        files = files[:args.limit]
    rows = []  # (ref length, held by pedal, est end - ref end, tolerance)
    with tempfile.TemporaryDirectory() as tmp:
        for jf in files:
            meta = json.load(open(jf))
            ref = [tuple(n) for n in meta["notes"]]
            out = os.path.join(tmp, "out.mid")
            cmd = [args.harness, "--network", evaluate.HARNESS_NAME[args.net], "--no-tuning"]
            if args.network_dir:
                cmd += ["--network-file", os.path.join(args.network_dir, evaluate.FILE_NAMES[args.net])]
            subprocess.run(cmd + ["-o", out, jf[:-5] + ".wav"], check=True, capture_output=True)
            est = evaluate.midi_notes(out)
            releases = key_releases(args.set, meta["seed"])
            ref_i = np.array([[a, b] for a, b, _, _ in ref]).reshape(-1, 2)
            ref_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p, _ in ref])
            est_i = np.array([[a, max(b, a + 1e-3)] for a, b, _, _ in est]).reshape(-1, 2)
            est_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p, _ in est])
            for i, j in mir_eval.transcription.match_notes(ref_i, ref_p, est_i, est_p, onset_tolerance=0.05,
                                                           offset_ratio=None):
                on, off, pitch, _ = ref[i]
                release = releases.get((pitch, round(on, 4)), off)
                length = off - on
                rows.append((length, off > release + 0.02, est[j][1] - off, max(0.05, 0.2 * length)))
    rows = np.array(rows, dtype=float).reshape(-1, 4)

    def line(name, m):
        sel = rows[m]
        if len(sel) == 0:
            return
        d, tol = sel[:, 2], sel[:, 3]
        early, late = d < -tol, d > tol
        print("%-22s %6d  early %.2f  right %.2f  late %.2f  median end error %+.3f s" % (
            name, len(sel), early.mean(), 1 - early.mean() - late.mean(), late.mean(), np.median(d)))

    print("%s network on the %s set: %d onset-matched notes" % (args.net, args.set, len(rows)))
    line("all", np.ones(len(rows), bool))
    line("held by the pedal", rows[:, 1] > 0)
    line("not held", rows[:, 1] == 0)
    for lo, hi in ((0, 0.25), (0.25, 0.5), (0.5, 1), (1, 2), (2, 100)):
        line("length %.2f-%.0f s" % (lo, hi) if hi > 10 else "length %.2f-%.2f s" % (lo, hi),
             (rows[:, 0] >= lo) & (rows[:, 0] < hi))


if __name__ == "__main__":
    main()
