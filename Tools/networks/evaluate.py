#!/usr/bin/python3
"""Scores networks on the validation sets (rendered with the validation soundfont from
seeds never used in training) and prints a Markdown results table.

  evaluate.py [--engine harness|torch] [--harness build/Tools/corvel-transcribe/corvel-transcribe]
              [--pairs general:general,general:piano,...] [--limit N]

engine "harness": the plug-in's own C++ pipeline (resampling, lead-in, gate, normalisation,
chunked network run, decoder) through corvel-transcribe, which writes a MIDI file per clip.
engine "torch": the same steps re-done in Python around the checkpoint (quick progress checks
while training; the decoder follows the plug-in's).
Notes are matched with mir_eval (onset tolerance 50 ms; once without offsets, once with
offset ratio 0.2); velocity error is the mean |velocity difference| of onset-matched notes (MIDI units);
"octave_share" (JSON only) is the share of found notes that match nothing but start within 50 ms of a
reference note an octave above or below.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import mido
import numpy as np
import mir_eval
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

FILE_NAMES = {"general": "pitch_general.onnx", "piano": "pitch_grand_piano.onnx",
              "guitar": "pitch_guitar_dist.onnx"}
HARNESS_NAME = {"general": "general", "piano": "grand piano", "guitar": "guitar dist"}
DISPLAY_THRESHOLD = {"general": 0.6, "piano": 0.65, "guitar": 0.3}  # notes below it stay hidden
DEFAULT_PAIRS = ("general:general,general:piano,general:guitar,general:organ,general:wind,piano:piano,"
                 "guitar:guitar")
LATENCY = common.LEAD_IN / common.RATE


def midi_notes(path):
    mid = mido.MidiFile(path)
    t = 0.0
    active = {}
    notes = []
    for msg in mid:
        t += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            key = (msg.channel, msg.note)
            if key in active:
                on, v = active.pop(key)
                notes.append((on, t, msg.note, v))
            active[key] = (t, msg.velocity)
        elif msg.type in ("note_off", "note_on"):
            key = (msg.channel, msg.note)
            if key in active:
                on, v = active.pop(key)
                notes.append((on, t, msg.note, v))
    for (ch, note), (on, v) in active.items():
        notes.append((on, t, note, v))
    return notes


# ---------------------------------------------------------------- torch path

def decode(onset, velocity, note, onset_thresh=0.1, frame_thresh=0.3, min_len=2, low_allowed=1,
           offset=0.012):
    """Note decoding as the plug-in does it; returns (start, end, midi, velocity 0..1, confidence)."""
    rows, frames = onset.shape
    if frames < 5 or math.isnan(onset[0, 0]):
        return []
    cands = []
    for r in range(rows):
        for f in np.nonzero(~(onset[r] <= onset_thresh))[0]:
            cands.append([int(f), 0, r, 0.0, float(onset[r, f])])
    for c in cands:
        i = min(max(c[0] - 1, 0), frames - 3)
        c[3] = float(velocity[c[2], i] + velocity[c[2], i + 1] + velocity[c[2], i + 2]) * 0.33333334
    k = 0
    while k < len(cands):
        s, _, r = cands[k][0], cands[k][1], cands[k][2]
        nxt = k + 1
        end = cands[nxt][0] if nxt < len(cands) and cands[nxt][2] == r else frames
        min_scan = 4 if r <= 16 else (3 if r <= 24 else 0)
        pos, low = s, 0
        while True:
            stopped = False
            while pos < end:
                if pos - s >= min_scan and low >= low_allowed + 1:
                    stopped = True
                    break
                low = low + 1 if note[r, pos] < frame_thresh else 0
                pos += 1
            if stopped:
                last = pos
                break
            last = end - 1
            if low == 0 and end != frames and onset[r, end] < onset[r, s] * 0.9:
                cands[nxt][1] = 0
                cands[nxt].append("absorbed")
                nxt += 1
                end = cands[nxt][0] if nxt < len(cands) and cands[nxt][2] == r else frames
                continue
            break
        length = last - s - low
        cands[k][1] = 0 if length <= 0 else max(length, min_len)
        k = nxt
    out = []
    for c in cands:
        if c[1] <= 1 or len(c) > 5:
            continue
        start = c[0] * common.HOP / common.RATE + offset
        end = (c[0] + c[1]) * common.HOP / common.RATE + offset
        out.append((start, end, c[2] + common.LOWEST_NOTE, c[3], c[4]))
    out.sort(key=lambda n: (n[0], n[2], -n[1]))
    return out


def torch_transcribe(models, net, wav):
    import torch
    import make_data
    x, sr = sf.read(wav, dtype="float32", always_2d=True)
    x16 = make_data.to_16k(x.sum(axis=1), sr)
    sig = common.plugin_input(x16)
    with torch.no_grad():
        onset, velocity, note = models[net](torch.from_numpy(sig), torch.tensor([0.1]))
    notes = decode(onset[0].numpy(), velocity[0].numpy(), note[0].numpy())
    return [(max(0.0, s - LATENCY), max(0.0, e - LATENCY), p, int(round(v * 127)), c)
            for s, e, p, v, c in notes]


# ---------------------------------------------------------------- scoring

def score(ref, est):
    ref_i = np.array([[a, b] for a, b, _, _ in ref]).reshape(-1, 2)
    ref_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p, _ in ref])
    est_i = np.array([[a, max(b, a + 1e-3)] for a, b, _, _ in est]).reshape(-1, 2)
    est_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p, _ in est])
    p1, r1, f1, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, offset_ratio=None)
    p2, r2, f2, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, offset_ratio=0.2)
    matched = mir_eval.transcription.match_notes(ref_i, ref_p, est_i, est_p, onset_tolerance=0.05,
                                                 offset_ratio=None)
    verr = [abs(ref[i][3] - est[j][3]) for i, j in matched]
    # unmatched estimates that a reference note an octave away (above or below) explains
    used = {j for _, j in matched}
    octave = 0
    for j, (a, _, p, _) in enumerate(est):
        if j not in used and any(abs(a - ra) <= 0.05 and abs(p - rp) == 12 for ra, _, rp, _ in ref):
            octave += 1
    return {"p": p1, "r": r1, "f1": f1, "f1_off": f2, "verr_sum": float(np.sum(verr)), "matched": len(matched),
            "n_ref": len(ref), "n_est": len(est), "octave": octave}


def run_pair(args, net, dataset, models):
    files = sorted(glob.glob(os.path.join(common.WORK, "data", dataset, "val", "*.json")))
    if args.limit:
        files = files[: args.limit]
    totals = {"tp_on": 0.0, "tp_off": 0.0, "n_ref": 0, "n_est": 0, "verr_sum": 0.0, "matched": 0, "octave": 0}
    seconds = 0.0
    elapsed = 0.0
    network_seconds = audio_seconds = 0.0
    per_clip = []
    with tempfile.TemporaryDirectory() as tmp:
        for jf in files:
            meta = json.load(open(jf))
            wav = jf[:-5] + ".wav"
            ref = [tuple(n) for n in meta["notes"]]
            seconds += max(n[1] for n in ref) if ref else 0.0
            if args.engine == "torch":
                audio_seconds += sf.info(wav).duration
            t0 = time.time()
            if args.engine == "harness":
                out = os.path.join(tmp, "out.mid")
                cmd = ["taskset", "-c", str(args.cpu), args.harness, "--network", HARNESS_NAME[net]]
                cmd += ["--no-tuning"] if args.no_tuning else []
                if args.network_dir:
                    cmd += ["--network-file", os.path.join(args.network_dir, FILE_NAMES[net])]
                res = subprocess.run(cmd + ["-o", out, wav], check=True, capture_output=True, text=True)
                fields = dict(kv.split("=", 1) for kv in res.stdout.split() if "=" in kv)
                network_seconds += float(fields.get("network_s", "nan"))
                audio_seconds += float(fields.get("audio_s", "nan"))
                est = [(a - args.shift, b - args.shift, p, v) for a, b, p, v in midi_notes(out)]
            else:
                est = [(a, b, p, v) for a, b, p, v, c in torch_transcribe(models, net, wav)
                       if c >= DISPLAY_THRESHOLD[net]]
            elapsed += time.time() - t0
            s = score(ref, est)
            totals["tp_on"] += s["r"] * s["n_ref"]
            totals["tp_off"] += s["f1_off"] * (s["n_ref"] + s["n_est"]) / 2
            totals["n_ref"] += s["n_ref"]
            totals["n_est"] += s["n_est"]
            totals["verr_sum"] += s["verr_sum"]
            totals["matched"] += s["matched"]
            totals["octave"] += s["octave"]
            per_clip.append(s["f1"])
    n_ref, n_est = totals["n_ref"], totals["n_est"]
    p = totals["tp_on"] / max(1, n_est)
    r = totals["tp_on"] / max(1, n_ref)
    f1 = 2 * totals["tp_on"] / max(1, n_ref + n_est)
    f1_off = 2 * totals["tp_off"] / max(1, n_ref + n_est)
    return {"net": net, "set": dataset, "clips": len(files), "minutes": seconds / 60, "p": p, "r": r,
            "f1": f1, "f1_off": f1_off, "verr": totals["verr_sum"] / max(1, totals["matched"]),
            "mean_clip_f1": float(np.mean(per_clip)) if per_clip else 0.0,
            "octave_share": totals["octave"] / max(1, n_est), "rt": audio_seconds / max(elapsed, 1e-9),
            "network_rt": audio_seconds / network_seconds if network_seconds > 0 else float("nan")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", choices=["harness", "torch"], default="harness")
    ap.add_argument("--harness", default=os.path.join(common.HERE, "..", "..", "build", "Tools",
                                                      "corvel-transcribe", "corvel-transcribe"))
    ap.add_argument("--pairs", default=DEFAULT_PAIRS)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--shift", type=float, default=0.0,
                    help="seconds subtracted from the harness's note times (0 when it removes the latency)")
    ap.add_argument("--json", default="")
    ap.add_argument("--cpu", type=int, default=2, help="the one CPU the harness is pinned to")
    ap.add_argument("--no-tuning", action="store_true", help="pass --no-tuning to the harness")
    ap.add_argument("--network-dir", default="",
                    help="run the exported files in this folder instead of the embedded networks")
    args = ap.parse_args()
    models = {}
    if args.engine == "torch":
        import torch
        import export
        torch.set_num_threads(1)
        for pair in args.pairs.split(","):
            net = pair.split(":")[0]
            if net not in models:
                models[net] = export.load_network(net)[0]
    rows = []
    for pair in args.pairs.split(","):
        net, dataset = pair.split(":")
        row = run_pair(args, net, dataset, models)
        rows.append(row)
        print(json.dumps(row), flush=True)
    print()
    print("| network | validation set | clips | minutes | precision | recall | note F1 (onset) "
          "| note F1 (onset+offset 0.2) | velocity MAE | pipeline x real time | network stage x real time |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %d | %.1f | %.3f | %.3f | **%.3f** | %.3f | %.1f | %.0f | %.0f |" % (
            r["net"], r["set"], r["clips"], r["minutes"], r["p"], r["r"], r["f1"], r["f1_off"], r["verr"], r["rt"],
            r["network_rt"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
