#!/usr/bin/python3
"""Fits the output calibration of a trained network on its held-out training clips (never on the
validation set): a bias added to the onset logits so that the network's display threshold
(0.6 general, 0.65 grand piano, 0.3 distorted guitar) sits at the best onset F1, and a bias on the
note logits, which moves the decoder's frame threshold (0.3) for this network. With --note-ends
(the default) the note bias is the one whose decoded notes score the best onset-and-offset F1
(mir_eval, offset ratio 0.2) against the clips' labelled notes; with --frame-f1 the one at the best
frame F1 (the first rounds' rule).

  calibrate.py --net general|piano|guitar [--checkpoint CKPT] [--add-data SET,...] [--frame-f1]

Stores {"onset_bias", "note_bias"} in the checkpoint; export.py builds them into the graph.
"""
import argparse
import os
import sys

import mir_eval
import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import evaluate  # noqa: E402
import train  # noqa: E402

DISPLAY_THRESHOLD = {"general": 0.6, "piano": 0.65, "guitar": 0.3}
FRAME_THRESHOLD = 0.3


def labelled_notes(onset_t, frame_t):
    """Notes of a clip's labels in the decoder's time base: (start, end, midi). A note starts at an
    onset frame (target 1) and lasts while its key's note target holds, up to the key's next onset."""
    notes = []
    onset_t, frame_t = onset_t.numpy(), frame_t.numpy()
    frames = onset_t.shape[1]
    for r in range(onset_t.shape[0]):
        starts = np.nonzero(onset_t[r] >= 1.0)[0]
        for i, s in enumerate(starts):
            stop = starts[i + 1] if i + 1 < len(starts) else frames
            e = s + 1
            while e < stop and frame_t[r, e] > 0.5:
                e += 1
            notes.append((s, e, r))
    # the label frame of a time t is floor((t + lead-in) / hop): its centre is half a frame after t
    return [((s + 0.5) * common.FRAME_SECONDS - evaluate.LATENCY, (e + 0.5) * common.FRAME_SECONDS -
             evaluate.LATENCY, r + common.LOWEST_NOTE) for s, e, r in notes]


def note_f1(refs, decoded, threshold):
    """Onset-and-offset F1 over clips (mir_eval, 50 ms, offset ratio 0.2) of the decoded notes shown at
    the display threshold."""
    tp = n_ref = n_est = 0
    for ref, notes in zip(refs, decoded):
        est = [(s - evaluate.LATENCY, e - evaluate.LATENCY, p) for s, e, p, _, c in notes if c >= threshold]
        n_ref += len(ref)
        n_est += len(est)
        if not ref or not est:
            continue
        ri = np.array([[a, b] for a, b, _ in ref])
        rp = mir_eval.util.midi_to_hz(np.array([p for _, _, p in ref], dtype=float))
        ei = np.array([[a, max(b, a + 1e-3)] for a, b, _ in est])
        ep = mir_eval.util.midi_to_hz(np.array([p for _, _, p in est], dtype=float))
        tp += len(mir_eval.transcription.match_notes(ri, rp, ei, ep, onset_tolerance=0.05, offset_ratio=0.2))
    return 2 * tp / max(1, n_ref + n_est)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--checkpoint", default="", help="default work/ckpt/<net>.pt")
    ap.add_argument("--frame-f1", action="store_true", help="note bias at the best frame F1 instead")
    train.add_data_option(ap)
    args = ap.parse_args()
    torch.set_num_threads(1)
    path = args.checkpoint or os.path.join(common.WORK, "ckpt", args.net + ".pt")
    state = torch.load(path)
    body = common.load_body(state)
    body.eval()
    files = [f for f in train.clip_files(args.net, train.EXTRA[args.net], train.added_sets(args))
             if int(os.path.basename(f).split(".")[0]) % 20 == 19]
    clips = train.load_clips(files, common.wants_sharp(body))
    outs = []
    velocities = []
    with torch.no_grad():
        for c in clips:
            spec = torch.from_numpy(common.body_input(c["spec"], c.get("sharp")).astype(np.float32))[None]
            onset, velocity, note = body(spec)
            velocities.append(torch.clamp(velocity[0], 0.0, 1.0))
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
    if args.frame_f1:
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
    else:
        refs = [labelled_notes(onset_t, frame_t) for _, _, onset_t, frame_t in outs]
        picked = [common.smooth_and_pick(torch.sigmoid(onset + best_on[1])[None], torch.tensor([0.1]))[0].numpy()
                  for onset, _, _, _ in outs]
        for b in np.arange(-1.5, 2.01, 0.25):
            decoded = [evaluate.decode(p, vel.numpy(), torch.sigmoid(note + float(b)).numpy(),
                                       frame_thresh=FRAME_THRESHOLD)
                       for p, (_, note, _, _), vel in zip(picked, outs, velocities)]
            f1 = note_f1(refs, decoded, thr)
            print("note bias %.2f onset+offset F1 %.4f" % (b, f1), flush=True)
            if f1 > best_note[0]:
                best_note = (f1, float(b))
    state["calibration"] = {"onset_bias": best_on[1], "note_bias": best_note[1]}
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)
    print("%s: %d held-out clips, onset bias %.2f (F1 %.3f at %.2f), note bias %.2f (%s %.3f)" % (
        args.net, len(clips), best_on[1], best_on[0], thr, best_note[1],
        "frame F1" if args.frame_f1 else "onset+offset F1", best_note[0]))


if __name__ == "__main__":
    main()
