#!/usr/bin/python3
"""Interpolates the weights of two checkpoints of the same body (a fine-tune and its start):
(1 - alpha) * A + alpha * B for every float tensor, batch norm statistics included.

  average.py --a work/ckpt-onnx/piano.pt --b work/ckpt/piano-s.pt --alpha 0.5 --out work/ckpt/piano-avg.pt

The result has B's step and no optimiser state; calibrate and export it like a trained checkpoint."""
import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--alpha", type=float, default=0.5, help="share of B")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    a, b = torch.load(args.a), torch.load(args.b)
    if a.get("arch") != b.get("arch") or common.body_shape(a) != common.body_shape(b):
        sys.exit("the checkpoints hold different bodies")
    mixed = {}
    for key, vb in b["body"].items():
        va = a["body"][key]
        mixed[key] = (1 - args.alpha) * va + args.alpha * vb if vb.is_floating_point() else vb
    out = {"arch": b["arch"], "body": mixed, "step": b["step"]}
    common.load_body(out)  # the mixture must load as a body
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    torch.save(out, args.out)
    print("%s: %.2f of %s, %.2f of %s" % (args.out, 1 - args.alpha, args.a, args.alpha, args.b))


if __name__ == "__main__":
    main()
