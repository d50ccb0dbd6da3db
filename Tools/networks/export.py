#!/usr/bin/python3
"""Exports trained networks to ONNX (IR 8, opset 17) and checks the contract.

  export.py --net general|piano|guitar [--out FILE]

Default output: work/onnx/<file name as embedded in Resources/Networks>.
"""
import argparse
import os
import sys

import numpy as np
import onnx
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

FILE_NAMES = {"general": "pitch_general.onnx", "piano": "pitch_grand_piano.onnx",
              "guitar": "pitch_guitar_dist.onnx"}
MAX_BYTES = 12 * 1024 * 1024


def load_network(net, checkpoint=""):
    state = torch.load(checkpoint or os.path.join(common.WORK, "ckpt", net + ".pt"))
    body = common.load_body(state)
    cal = state.get("calibration", {})
    model = common.TranscriptionNetwork(body, cal.get("onset_bias", 0.0), cal.get("note_bias", 0.0)).eval()
    return model, state["step"]


def export(net, out, checkpoint=""):
    torch.set_num_threads(1)
    model, step = load_network(net, checkpoint)
    x = torch.zeros(16000 * 3)
    x[5000:9000] = torch.sin(torch.arange(4000) * 0.1)
    thresh = torch.tensor([0.1])
    torch.onnx.export(model, (x, thresh), out, input_names=["input", "onset_thresh"],
                      output_names=["onset", "velocity", "note"],
                      dynamic_axes={"input": {0: "n"}, "onset": {2: "frames"}, "velocity": {2: "frames"},
                                    "note": {2: "frames"}},
                      opset_version=17, do_constant_folding=True)
    m = onnx.load(out)
    m.ir_version = 8
    for o in m.graph.output:
        d = o.type.tensor_type.shape.dim
        d[0].Clear()
        d[0].dim_value = 1
        d[1].Clear()
        d[1].dim_value = common.NUM_PITCHES
        d[2].Clear()
        d[2].dim_param = "frames"
    t = [i for i in m.graph.input if i.name == "onset_thresh"][0].type.tensor_type
    # the analysis passes the threshold as a one-element tensor
    del t.shape.dim[:]
    t.shape.dim.add().dim_value = 1
    m.producer_name = "corvel-networks"
    m.doc_string = "Corvel transcription network '%s', training step %d" % (net, step)
    onnx.checker.check_model(m, full_check=True)
    onnx.save(m, out)
    check_contract(out, model)
    return step


def check_contract(path, model):
    m = onnx.load(path)
    assert m.ir_version == 8, m.ir_version
    assert [o.version for o in m.opset_import if o.domain in ("", "ai.onnx")] == [17]
    assert os.path.getsize(path) <= MAX_BYTES, os.path.getsize(path)
    ins = {i.name: i for i in m.graph.input}
    assert list(ins) == ["input", "onset_thresh"], list(ins)
    assert [o.name for o in m.graph.output] == ["onset", "velocity", "note"]
    for i in m.graph.input:
        assert i.type.tensor_type.elem_type == onnx.TensorProto.FLOAT
    dims = ins["input"].type.tensor_type.shape.dim
    assert len(dims) == 1 and dims[0].dim_param, dims
    for o in m.graph.output:
        d = o.type.tensor_type.shape.dim
        assert len(d) == 3 and d[0].dim_value == 1 and d[1].dim_value == common.NUM_PITCHES, d
    # frame count and peak picking on the torch model the graph was traced from
    rng = np.random.default_rng(0)
    with torch.no_grad():
        for n in (2048, 2049, 2048 + 383, 2048 + 384, 16000 * 7 + 123, 115200):
            x = torch.from_numpy(rng.standard_normal(n).astype(np.float32) * 0.1)
            onset, velocity, note = model(x, torch.tensor([0.1]))
            f = (n - 1024) // common.HOP + 1
            for t in (onset, velocity, note):
                assert tuple(t.shape) == (1, common.NUM_PITCHES, f), (n, t.shape)
            o = onset[0].numpy()
            assert np.all((o == 0) | (o >= 0.1))
            nz = np.argwhere(o > 0)
            for r, c in nz:
                lo, hi = max(c - 1, 0), min(c + 2, o.shape[1])
                assert o[r, c] >= o[r, lo:hi].max() - 1e-7
            assert float(velocity.min()) >= 0 and float(velocity.max()) <= 1
            assert float(note.min()) >= 0 and float(note.max()) <= 1
            # the front end's runs of cut filters add up to the filterbank over the whole frame
            full = torch.nn.functional.conv1d(torch.nn.functional.pad(x.reshape(1, 1, -1), (common.PAD, common.PAD)),
                                              common.filterbank_kernels(), stride=common.HOP)
            spec = common.log_magnitude(full[:, :common.NUM_BINS] ** 2 + full[:, common.NUM_BINS:] ** 2)
            assert float((model.front(x)[0, 0] - spec[0]).abs().max()) < 1e-4


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--out", default="")
    ap.add_argument("--checkpoint", default="", help="default work/ckpt/<net>.pt")
    args = ap.parse_args()
    out = args.out or os.path.join(common.WORK, "onnx", FILE_NAMES[args.net])
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    step = export(args.net, out, args.checkpoint)
    print("%s: step %d, %d bytes, contract checks passed" % (out, step, os.path.getsize(out)))


if __name__ == "__main__":
    main()
