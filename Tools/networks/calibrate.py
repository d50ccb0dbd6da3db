#!/usr/bin/python3
"""Fits the output calibration of a trained network on its held-out training clips (never on the
validation set): a bias added to the onset logits so that the network's display threshold
(0.6 general, 0.65 grand piano, 0.3 distorted guitar) sits at the best onset F1, and a bias on the
note logits so that the decoder's frame threshold 0.3 sits at the best frame F1.

  calibrate.py --net general|piano|guitar

Stores {"onset_bias", "note_bias"} in the checkpoint; export.py builds them into the graph.
"""
import argparse
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import train  # noqa: E402

DISPLAY_THRESHOLD = {"general": 0.6, "piano": 0.65, "guitar": 0.3}
FRAME_THRESHOLD = 0.3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--checkpoint", default="", help="default work/ckpt/<net>.pt")
    args = ap.parse_args()
    torch.set_num_threads(1)
    path = args.checkpoint or os.path.join(common.WORK, "ckpt", args.net + ".pt")
    state = torch.load(path)
    body = common.load_body(state)
    body.eval()
    extra = {"general": ["piano", "guitar"], "piano": [], "guitar": []}[args.net]
    files = [f for f in train.clip_files(args.net, extra) if int(os.path.basename(f).split(".")[0]) % 20 == 19]
    clips = train.load_clips(files, common.wants_sharp(body))
    outs = []
    with torch.no_grad():
        for c in clips:
            spec = torch.from_numpy(common.body_input(c["spec"], c.get("sharp")).astype(np.float32))[None]
            onset, _, note = body(spec)
            outs.append((onset[0], note[0], torch.from_numpy(c["onset"].astype(np.float32)),
                         torch.from_numpy(c["frame"].astype(np.float32))))
    thr = DISPLAY_THRESHOLD[args.net]
    best_on = (-1.0, 0.0)
    for b in np.arange(-1.0, 4.01, 0.25):
        tp = fp = fn = 0
        for onset, _, onset_t, _ in outs:
            picked = common.smooth_and_pick(torch.sigmoid(onset + float(b))[None], torch.tensor([0.1]))[0]
            op = picked >= thr
            near = F.max_pool1d(onset_t[None], 3, stride=1, padding=1)[0] >= 1.0
            exact = onset_t >= 1.0
            tp += int((op & near).sum())
            fp += int((op & ~near).sum())
            fn += int((exact & ~(F.max_pool1d(op[None].float(), 3, stride=1, padding=1)[0] > 0)).sum())
        f1 = 2 * tp / max(1, 2 * tp + fp + fn)
        print("onset bias %.2f F1 %.4f" % (b, f1), flush=True)
        if f1 > best_on[0]:
            best_on = (f1, float(b))
    best_note = (-1.0, 0.0)
    for b in np.arange(-2.0, 2.01, 0.25):
        tp = fp = fn = 0
        for _, note, _, frame_t in outs:
            p = torch.sigmoid(note + float(b)) >= FRAME_THRESHOLD
            t = frame_t > 0.5
            tp += int((p & t).sum())
            fp += int((p & ~t).sum())
            fn += int((~p & t).sum())
        f1 = 2 * tp / max(1, 2 * tp + fp + fn)
        if f1 > best_note[0]:
            best_note = (f1, float(b))
    state["calibration"] = {"onset_bias": best_on[1], "note_bias": best_note[1]}
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)
    print("%s: %d held-out clips, onset bias %.2f (F1 %.3f at %.2f), note bias %.2f (frame F1 %.3f)" % (
        args.net, len(clips), best_on[1], best_on[0], thr, best_note[1], best_note[0]))


if __name__ == "__main__":
    main()
