#!/usr/bin/python3
"""Writes the contract transcription network: a small, deterministic ONNX graph with the interface of the
real networks (input "input" [n] at 16 kHz and "onset_thresh" [1]; outputs "onset", "velocity" and "note"
of shape [1, 88, F], F = floor((n - 1024) / 384) + 1).

It is no trained model: a Hann-windowed DFT at the 88 equal-tempered key frequencies (a strided Conv whose
kernels are computed in the graph, so the file stays small), magnitude, a key-wise local maximum, fixed
thresholds and onset peak picking. It detects the pitches of simple tones, which is what the end-to-end
tests and the demo need until the trained networks are embedded.

Run with Debian's interpreter: /usr/bin/python3 Tools/contract-network/make_contract_network.py OUT.onnx...
Every named output file gets the same network.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RATE = 16000.0
WINDOW = 2048
HOP = 384
PAD = 512
KEYS = 88


def const(name, array, dtype=np.float32):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array, dtype=dtype), name))


def build():
    nodes = []
    keyHz = 440.0 * 2.0 ** ((np.arange(KEYS, dtype=np.float64) + 21.0 - 69.0) / 12.0)
    # Kernel rows 0..87 cosine, 88..175 sine (cos shifted by a quarter turn); radians per sample.
    omega = np.concatenate([keyHz, keyHz]) * 2.0 * np.pi / RATE
    phase = np.concatenate([np.zeros(KEYS), np.full(KEYS, -np.pi / 2.0)])
    nodes += [
        const("omega", omega.reshape(2 * KEYS, 1, 1)),
        const("phase", phase.reshape(2 * KEYS, 1, 1)),
        const("zero", 0.0), const("winLen", float(WINDOW)), const("one", 1.0),
        helper.make_node("Range", ["zero", "winLen", "one"], ["taps"]),  # 0..2047
        const("twoPiOverW", 2.0 * np.pi / WINDOW),
        const("half", 0.5),
        helper.make_node("Mul", ["taps", "twoPiOverW"], ["hannArg"]),
        helper.make_node("Cos", ["hannArg"], ["hannCos"]),
        helper.make_node("Mul", ["hannCos", "half"], ["hannHalfCos"]),
        helper.make_node("Sub", ["half", "hannHalfCos"], ["hann"]),  # periodic Hann
        helper.make_node("Mul", ["omega", "taps"], ["kernelArg0"]),  # [176,1,2048]
        helper.make_node("Add", ["kernelArg0", "phase"], ["kernelArg"]),
        helper.make_node("Cos", ["kernelArg"], ["kernelWave"]),
        # Amplitude scaling: a sine of amplitude A gives magnitude A (Hann sum is W / 2).
        const("ampScale", 4.0 / WINDOW),
        helper.make_node("Mul", ["kernelWave", "hann"], ["kernelWin"]),
        helper.make_node("Mul", ["kernelWin", "ampScale"], ["kernel"]),
    ]
    # Input [n] -> [1, 1, n + 1024]
    nodes += [
        const("axes01", [0, 1], np.int64),
        helper.make_node("Unsqueeze", ["input", "axes01"], ["input3"]),
        const("pads", [0, 0, PAD, 0, 0, PAD], np.int64),
        helper.make_node("Pad", ["input3", "pads"], ["padded"], mode="constant"),
        helper.make_node("Conv", ["padded", "kernel"], ["spectrum"], kernel_shape=[WINDOW], strides=[HOP]),
        const("splitSizes", [KEYS, KEYS], np.int64),
        helper.make_node("Split", ["spectrum", "splitSizes"], ["re", "im"], axis=1),
        helper.make_node("Mul", ["re", "re"], ["re2"]),
        helper.make_node("Mul", ["im", "im"], ["im2"]),
        helper.make_node("Add", ["re2", "im2"], ["power"]),
        helper.make_node("Sqrt", ["power"], ["magnitude"]),  # [1, 88, F]
    ]
    # Keep a key only where it is at least as strong as both neighbouring keys (leakage of a tone).
    nodes += [
        const("axis1", [1], np.int64),
        helper.make_node("Unsqueeze", ["magnitude", "axis1"], ["mag4"]),  # [1,1,88,F]
        helper.make_node("MaxPool", ["mag4"], ["neighbourMax4"], kernel_shape=[3, 1], pads=[1, 0, 1, 0], strides=[1, 1]),
        helper.make_node("Squeeze", ["neighbourMax4", "axis1"], ["neighbourMax"]),
        helper.make_node("GreaterOrEqual", ["magnitude", "neighbourMax"], ["isKeyPeak"]),
        const("fzero", 0.0), const("fone", 1.0),
        helper.make_node("Where", ["isKeyPeak", "magnitude", "fzero"], ["peakMag"]),
    ]
    # Frame activations: "note" ramps from 0 at magnitude 0.1 to 1 at 0.5; "velocity" follows the magnitude.
    nodes += [
        const("noteFloor", 0.1), const("noteGain", 2.5),
        helper.make_node("Sub", ["peakMag", "noteFloor"], ["noteLin0"]),
        helper.make_node("Mul", ["noteLin0", "noteGain"], ["noteLin"]),
        helper.make_node("Clip", ["noteLin", "fzero", "fone"], ["note"]),
        const("velGain", 1.2),
        helper.make_node("Mul", ["peakMag", "velGain"], ["velLin"]),
        helper.make_node("Clip", ["velLin", "fzero", "fone"], ["velocity"]),
    ]
    # Onsets: rise of the note activation from the frame before, smoothed [1/4, 1/2, 1/4] along time,
    # scaled, then only local peaks (above the previous frame, not below the next) at or above the threshold.
    nodes += [
        const("padPrev", [0, 0, 1, 0, 0, 0], np.int64),
        helper.make_node("Pad", ["note", "padPrev"], ["notePadded"], mode="constant"),
        const("start0", [0], np.int64), const("axis2", [2], np.int64), const("minus1", [-1], np.int64),
        helper.make_node("Slice", ["notePadded", "start0", "minus1", "axis2"], ["notePrev"]),
        helper.make_node("Sub", ["note", "notePrev"], ["rise0"]),
        helper.make_node("Relu", ["rise0"], ["rise"]),
        const("smoothKernel", np.full((KEYS, 1, 3), [0.25, 0.5, 0.25])),
        helper.make_node("Conv", ["rise", "smoothKernel"], ["riseSmooth"], kernel_shape=[3], pads=[1, 1], group=KEYS),
        const("onsetGain", 4.0),
        helper.make_node("Mul", ["riseSmooth", "onsetGain"], ["onsetLin"]),
        helper.make_node("Clip", ["onsetLin", "fzero", "fone"], ["curve"]),
        const("padBoth", [0, 0, 1, 0, 0, 1], np.int64),
        helper.make_node("Pad", ["curve", "padBoth"], ["curvePadded"], mode="constant"),
        const("minus2", [-2], np.int64), const("start2", [2], np.int64), const("big", [1 << 62], np.int64),
        helper.make_node("Slice", ["curvePadded", "start0", "minus2", "axis2"], ["curvePrev"]),
        helper.make_node("Slice", ["curvePadded", "start2", "big", "axis2"], ["curveNext"]),
        helper.make_node("Greater", ["curve", "curvePrev"], ["abovePrev"]),
        helper.make_node("GreaterOrEqual", ["curve", "curveNext"], ["notBelowNext"]),
        helper.make_node("GreaterOrEqual", ["curve", "onset_thresh"], ["aboveThresh"]),
        helper.make_node("And", ["abovePrev", "notBelowNext"], ["isPeak0"]),
        helper.make_node("And", ["isPeak0", "aboveThresh"], ["isPeak"]),
        helper.make_node("Where", ["isPeak", "curve", "fzero"], ["onset"]),
    ]
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, ["n"]),
        # The analysis passes the threshold as a one-element tensor.
        helper.make_tensor_value_info("onset_thresh", TensorProto.FLOAT, [1]),
    ]
    outputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, KEYS, "frames"])
               for name in ("onset", "velocity", "note")]
    graph = helper.make_graph(nodes, "corvel_contract_network", inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="corvel-contract-network", producer_version="1")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    return model


def main(paths):
    if not paths:
        sys.stderr.write("usage: make_contract_network.py OUT.onnx [OUT.onnx...]\n")
        return 2
    data = build().SerializeToString()
    for path in paths:
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
