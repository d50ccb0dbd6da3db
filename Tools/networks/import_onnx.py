#!/usr/bin/python3
"""Rebuilds a trainable checkpoint from an embedded network, so training can start from the weights that
ship when the checkpoints are gone.

  import_onnx.py --net general|piano|guitar [--data NET] [--clips 40] [--out work/ckpt-onnx/NET.pt]

The export folds every stem batch norm into the convolution before it, so the checkpoint gets the folded
convolutions and batch norms that pass their input through unchanged in evaluation mode: each one's
running mean and variance are the statistics of its convolution's output over training clips of --data,
and its scale and shift undo exactly that normalisation. Training mode then normalises with batch
statistics close to those, so the network starts out computing about what the embedded one does. The
calibration biases are read from the graph. The rebuilt network is exported again and its weights
compared with the embedded ones.
"""
import argparse
import glob
import os
import sys
import tempfile

import numpy as np
import onnx
import torch
from onnx import numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import export  # noqa: E402

RESOURCES = os.path.join(common.HERE, "..", "..", "Resources", "Networks")
BN_EPS = 1e-5


def graph_tables(model):
    inits = {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}
    consts = {}
    for n in model.graph.node:
        if n.op_type == "Constant" and n.attribute and n.attribute[0].type == onnx.AttributeProto.TENSOR:
            consts[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
    return inits, consts


def calibration(model, consts):
    """(onset bias, note bias): the scalar added before the sigmoid of each output."""
    biases = []
    for n in model.graph.node:
        if n.op_type == "Add" and n.name.startswith("/Add") and n.input[1] in consts:
            value = consts[n.input[1]]
            if value.size == 1:
                biases.append(float(value.reshape(())))
    if len(biases) != 2:
        raise ValueError("expected two calibration biases, found %d" % len(biases))
    return biases[0], biases[1]


def folded_convolutions(model, inits):
    """Stem module name ("conv0", "convs.0", ...) -> (weight, bias) as stored in the graph."""
    out = {}
    for n in model.graph.node:
        if n.op_type == "Conv" and n.name.startswith("/body/stem/"):
            name = n.name[len("/body/stem/"):].rsplit("/", 1)[0]
            out[name] = (inits[n.input[1]], inits[n.input[2]])
    return out


def conv_output_statistics(body, clips, sharp):
    """Per stem convolution: mean and variance over channels of its output (evaluation mode, so the
    pass-through batch norms leave every later layer its embedded input)."""
    sums = {}

    def hook(name):
        def record(_module, _inp, out):
            x = out.detach().double()
            if name == "conv0":
                x = x[:, :, :common.NUM_PITCHES]
            s = sums.setdefault(name, [0.0, torch.zeros(x.shape[1], dtype=torch.float64),
                                       torch.zeros(x.shape[1], dtype=torch.float64)])
            s[0] += x.numel() / x.shape[1]
            s[1] += x.sum(dim=(0, 2, 3))
            s[2] += (x * x).sum(dim=(0, 2, 3))
        return record

    stem = body.stem
    handles = [stem.conv0.register_forward_hook(hook("conv0"))]
    handles += [c.register_forward_hook(hook("convs.%d" % i)) for i, c in enumerate(stem.convs)]
    body.eval()
    with torch.no_grad():
        for path in clips:
            d = np.load(path)
            low = np.load(common.sharp_path(path)).astype(np.float32) if sharp else None
            spec = common.body_input(d["spec"].astype(np.float32), low)
            body(torch.from_numpy(spec)[None])
    for h in handles:
        h.remove()
    stats = {}
    for name, (n, s1, s2) in sums.items():
        mean = s1 / n
        stats[name] = (mean.float(), (s2 / n - mean * mean).clamp_min(1e-6).float())
    return stats


def rebuild(net, data_net, clip_count):
    path = os.path.join(RESOURCES, export.FILE_NAMES[net])
    model = onnx.load(path)
    inits, consts = graph_tables(model)
    onset_bias, note_bias = calibration(model, consts)
    folded = folded_convolutions(model, inits)

    key_bias = "body.stem.key0.bias" in inits
    n_in = folded["conv0"][0].shape[1]
    ch = folded["conv0"][0].shape[0]
    sharp = common.SHARP_SHIFTS[: max(0, n_in - len(common.MORE_HARMONIC_SHIFTS))]
    shifts = common.MORE_HARMONIC_SHIFTS[: n_in - len(sharp)]
    body = common.make_body("harmonic2d", (ch, shifts, key_bias, sharp))

    state = body.state_dict()
    for key in state:
        full = "body." + key
        if full in inits:
            state[key] = torch.from_numpy(inits[full].copy())
    for name, (w, b) in folded.items():
        state["stem.%s.weight" % name] = torch.from_numpy(w.copy())
        state["stem.%s.bias" % name] = torch.from_numpy(b.copy())
    for key in list(state):  # folded norms pass through until their statistics are known
        if key.startswith("stem.bn"):
            base = key.rsplit(".", 1)[1]
            if base in ("weight", "running_var"):
                state[key] = torch.ones_like(state[key]) * (1.0 if base == "running_var" else (1.0 + BN_EPS) ** 0.5)
            elif base in ("bias", "running_mean"):
                state[key] = torch.zeros_like(state[key])
    body.load_state_dict(state)

    # the graph's front end must be the one common.py builds
    front = common.FrontEnd(sharp=bool(sharp)).state_dict()
    for key, value in front.items():
        stored = inits["front." + key]
        if stored.shape != tuple(value.shape) or np.abs(stored - value.numpy()).max() > 1e-6:
            raise ValueError("front end %s differs from common.py" % key)

    files = sorted(glob.glob(os.path.join(common.WORK, "data", data_net, "train", "*.npz")))
    files = [f for f in files if not f.endswith(".tmp.npz")][:clip_count]
    if not files:
        raise ValueError("no training clips of %s to measure the batch norms on" % data_net)
    stats = conv_output_statistics(body, files, bool(sharp))
    state = body.state_dict()
    for name, (mean, var) in stats.items():
        bn = "bn0" if name == "conv0" else "bns." + name.split(".")[1]
        state["stem.%s.running_mean" % bn] = mean
        state["stem.%s.running_var" % bn] = var
        state["stem.%s.weight" % bn] = (var + BN_EPS).sqrt()
        state["stem.%s.bias" % bn] = mean
    body.load_state_dict(state)
    step = int(model.doc_string.rsplit(" ", 1)[-1]) if model.doc_string.rsplit(" ", 1)[-1].isdigit() else 0
    return body, onset_bias, note_bias, step, path, len(files)


def largest_difference(a_path, b_path):
    a = onnx.load(a_path)
    b = onnx.load(b_path)
    ia = [numpy_helper.to_array(i) for i in a.graph.initializer]
    ib = [numpy_helper.to_array(i) for i in b.graph.initializer]
    if len(ia) != len(ib) or not ia:
        return float("inf")
    worst = 0.0
    for x, y in zip(ia, ib):
        if x.shape != y.shape:
            return float("inf")
        scale = max(1e-6, float(np.abs(x).max()))
        worst = max(worst, float(np.abs(x - y).max()) / scale)
    return worst


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--data", default="", help="training clips for the batch norm statistics (default: --net)")
    ap.add_argument("--clips", type=int, default=40)
    ap.add_argument("--out", default="")
    args = ap.parse_args()
    torch.set_num_threads(1)
    body, onset_bias, note_bias, step, source, used = rebuild(args.net, args.data or args.net, args.clips)
    out = args.out or os.path.join(common.WORK, "ckpt-onnx", args.net + ".pt")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    state = {"arch": body.arch, "body": body.state_dict(), "step": step,
             "calibration": {"onset_bias": onset_bias, "note_bias": note_bias}}
    torch.save(state, out)
    with tempfile.TemporaryDirectory(dir=common.WORK) as tmp:
        again = os.path.join(tmp, "again.onnx")
        export.export(args.net, again, out)
        worst = largest_difference(source, again)
    print("%s: step %d, onset bias %+.2f, note bias %+.2f, norms from %d clips, largest relative weight "
          "difference after export %.2e -> %s" % (args.net, step, onset_bias, note_bias, used, worst, out))
    if not worst < 1e-4:
        sys.exit("the rebuilt network does not export to the embedded one")


if __name__ == "__main__":
    main()
