#!/usr/bin/python3
"""Trains one transcription network on the rendered clips; resumes from its checkpoint.

  train.py --net general|piano|guitar [--minutes M] [--threads 1] [--init other-checkpoint]
           [--width CHANNELS] [--more-harmonics] [--key-bias] [--sharp] [--equalise] [--onset-weight W]
           [--hard-onset-weight K] [--note-end-weight K] [--add-data SET,...] [--name NAME]

Checkpoint: work/ckpt/<name or net>.pt (model, optimiser, step, data-order state), written every
--save-every steps and when the time budget runs out or SIGTERM/SIGINT arrives.
"""
import argparse
import glob
import math
import os
import random
import signal
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

stop_requested = False


def on_signal(*_):
    global stop_requested
    stop_requested = True


EXTRA = {"general": ["piano", "guitar"], "piano": [], "guitar": []}


def clip_files(net, extra, whole=()):
    """The network's clips, a third of each set in extra and all of each set in whole."""
    files = sorted(glob.glob(os.path.join(common.WORK, "data", net, "train", "*.npz")))
    for e in extra:
        more = sorted(glob.glob(os.path.join(common.WORK, "data", e, "train", "*.npz")))
        files += more[: len(more) // 3]
    for e in whole:
        files += sorted(glob.glob(os.path.join(common.WORK, "data", e, "train", "*.npz")))
    return [f for f in files if not f.endswith(".tmp.npz")]


def add_data_option(ap):
    ap.add_argument("--add-data", default="",
                    help="comma-separated extra training sets taken whole (make_data.py --net SET), e.g. timbre")


def added_sets(args):
    return tuple(s for s in args.add_data.split(",") if s)


def load_clips(files, sharp=False):
    clips = []
    for path in files:
        try:
            d = np.load(path)
            c = {k: d[k] for k in ("spec", "onset", "frame", "vel", "vmask")}
            if sharp:
                c["sharp"] = np.load(common.sharp_path(path))
            clips.append(c)
        except Exception as exc:  # a clip still being written
            print("skip", path, exc, flush=True)
    return clips


BIN_HZ = np.array([common.bin_frequency(k) for k in range(common.NUM_BINS)])


def equalise(spec, rng):
    """Random spectral balance on a log spectrogram [C, NUM_BINS, F]: a low shelf (-18 to +4 dB below a
    corner of 50 to 300 Hz) and a tilt of up to 1.5 dB per octave, applied as gains on the magnitudes.
    The training soundfonts' piano bass has stronger fundamentals and duller upper partials than the
    validation soundfont's; without this the network leans on the fundamental of a low note."""
    shelf = rng.uniform(-18.0, 4.0) / (1.0 + (BIN_HZ / math.exp(rng.uniform(math.log(50.0), math.log(300.0)))) ** 2)
    tilt = rng.uniform(-1.5, 1.5) * np.log2(BIN_HZ / 1000.0)
    gain = (10.0 ** ((shelf + tilt) / 20.0)).astype(np.float32)[None, :, None]
    return np.log1p(np.expm1(spec) * gain)


def batch(clips, rng, size, frames, augment=False):
    specs, ons, frs, vels, vms = [], [], [], [], []
    for _ in range(size):
        c = clips[rng.randrange(len(clips))]
        n = c["spec"].shape[1]
        s = rng.randrange(max(1, n - frames))
        sl = slice(s, s + frames)

        def cut(a):
            x = a[:, sl].astype(np.float32)
            if x.shape[1] < frames:
                x = np.pad(x, ((0, 0), (0, frames - x.shape[1])))
            return x
        spec = common.body_input(cut(c["spec"]), cut(c["sharp"]) if "sharp" in c else None)
        specs.append(equalise(spec, rng) if augment and rng.random() < 0.75 else spec)
        ons.append(cut(c["onset"]))
        frs.append(cut(c["frame"]))
        vels.append(cut(c["vel"]))
        vms.append(cut(c["vmask"]))
    t = lambda xs: torch.from_numpy(np.stack(xs))  # noqa: E731
    return t(specs), t(ons), t(frs), t(vels), t(vms)


def hard_onset_weights(onset_t, frame_t, vel_t, k):
    """Per-cell weights of the onset loss: the onset frames of soft notes, and of notes struck again on a
    key that was already sounding two frames before, count up to 1 + k times as much."""
    strike = (onset_t >= 1.0).to(onset_t.dtype)
    sounding = F.pad(frame_t, (2, 0))[..., :-2]
    return 1.0 + k * strike * ((1.0 - vel_t) + sounding)


SUSTAIN_FRAMES = 21  # half a second
RELEASE_FRAMES = 3


def note_end_weights(onset_t, frame_t, k):
    """Per-cell weights of the note loss where note ends are lost: the frames of a key held more than
    half a second after its last onset (sustained decays, the pedal) and the first frames after a
    note's end (the release tail) count 1 + k times."""
    b, r, f = frame_t.shape
    struck = (onset_t >= 1.0).to(frame_t.dtype).reshape(b * r, 1, f)
    recent = F.max_pool1d(F.pad(struck, (SUSTAIN_FRAMES - 1, 0)), SUSTAIN_FRAMES, stride=1).reshape(b, r, f)
    held = frame_t * (1.0 - recent)
    before = F.pad(frame_t.reshape(b * r, 1, f), (RELEASE_FRAMES, 0))[..., :-1]
    ended = F.max_pool1d(before, RELEASE_FRAMES, stride=1).reshape(b, r, f) * (1.0 - frame_t)
    return 1.0 + k * (held + ended)


def losses(body, spec, onset_t, frame_t, vel_t, vmask, hard_weight=0.0, end_weight=0.0):
    onset, velocity, note = body(spec)
    weight = hard_onset_weights(onset_t, frame_t, vel_t, hard_weight) if hard_weight > 0 else None
    lo = F.binary_cross_entropy_with_logits(onset, onset_t, weight=weight)
    note_weight = note_end_weights(onset_t, frame_t, end_weight) if end_weight > 0 else None
    lf = F.binary_cross_entropy_with_logits(note, frame_t, weight=note_weight)
    lv = ((velocity - vel_t) ** 2 * vmask).sum() / vmask.sum().clamp(min=1.0)
    return lo, lf, lv, onset, note


def evaluate(body, clips, rng):
    body.eval()
    tp = fp = fn = 0
    otp = ofp = ofn = 0
    with torch.no_grad():
        for _ in range(4):
            spec, onset_t, frame_t, vel_t, vmask = batch(clips, rng, 8, 400)
            _, _, _, onset, note = losses(body, spec, onset_t, frame_t, vel_t, vmask)
            pred = torch.sigmoid(note) > 0.5
            tgt = frame_t > 0.5
            tp += int((pred & tgt).sum())
            fp += int((pred & ~tgt).sum())
            fn += int((~pred & tgt).sum())
            picked = common.smooth_and_pick(torch.sigmoid(onset), torch.tensor(0.5))
            op = picked > 0
            ot = F.max_pool1d(onset_t, 3, stride=1, padding=1) >= 1.0
            exact = onset_t >= 1.0
            otp += int((op & ot).sum())
            ofp += int((op & ~ot).sum())
            ofn += int((exact & ~(F.max_pool1d(op.float(), 3, stride=1, padding=1) > 0)).sum())
    body.train()
    f1 = 2 * tp / max(1, 2 * tp + fp + fn)
    of1 = 2 * otp / max(1, 2 * otp + ofp + ofn)
    return f1, of1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=common.NETWORKS, required=True)
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--frames", type=int, default=200)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--lr-half-steps", type=float, default=6000.0)
    ap.add_argument("--save-every", type=int, default=150)
    ap.add_argument("--init", default="", help="checkpoint to start from when this network has none")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--arch", choices=sorted(common.BODIES), default="harmonic2d",
                    help="body of a new network (a resumed one keeps its own)")
    ap.add_argument("--width", type=int, default=0,
                    help="stem channels of a new pitch-shared network; with --init, widens the "
                         "initial network to this many channels")
    ap.add_argument("--more-harmonics", action="store_true", help="stack the 6th, 8th, 10th, 12th and 16th harmonics too")
    ap.add_argument("--key-bias", action="store_true", help="learned offsets per key")
    ap.add_argument("--sharp", action="store_true",
                    help="also stack the sharp low-frequency spectrogram (make_data.py --add-sharp)")
    ap.add_argument("--equalise", action="store_true", help="random spectral balance on the training crops")
    ap.add_argument("--onset-weight", type=float, default=1.0, help="weight of the onset loss against the others")
    ap.add_argument("--hard-onset-weight", type=float, default=0.0,
                    help="k: onset frames of soft notes and of repeated strikes weigh up to 1 + k times")
    ap.add_argument("--note-end-weight", type=float, default=0.0,
                    help="k: note-loss cells of held keys past half a second and of the 3 frames after a "
                         "note's end weigh 1 + k times")
    ap.add_argument("--name", default="", help="checkpoint and log name (default: the network)")
    add_data_option(ap)
    args = ap.parse_args()

    torch.set_num_threads(min(args.threads, 3))
    # tiny weights and activations of channels grown from zero turn denormal and slow the CPU kernels
    torch.set_flush_denormal(True)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    torch.manual_seed(args.seed)
    shifts = common.MORE_HARMONIC_SHIFTS if args.more_harmonics else common.HARMONIC_SHIFTS
    sharp = common.SHARP_SHIFTS if args.sharp else ()
    shape = (args.width or 8, shifts, args.key_bias, sharp) if args.arch == "harmonic2d" else None
    body = common.make_body(args.arch, shape)
    opt = torch.optim.Adam(body.parameters(), lr=args.lr)
    ckpt_dir = os.path.join(common.WORK, "ckpt")
    os.makedirs(ckpt_dir, exist_ok=True)
    ckpt = os.path.join(ckpt_dir, (args.name or args.net) + ".pt")
    step = 0
    rng = random.Random(args.seed)
    if os.path.exists(ckpt):
        state = torch.load(ckpt)
        body = common.load_body(state)
        opt = torch.optim.Adam(body.parameters(), lr=args.lr)
        opt.load_state_dict(state["opt"])
        step = state["step"]
        rng.setstate(state["rng"])
        print("resumed at step", step, flush=True)
    elif args.init:
        state = torch.load(args.init)
        have = common.body_shape(state)
        if shape is not None and have is not None:
            # what the options do not ask for is taken from the initial network
            shape = (args.width or have[0], shifts if args.more_harmonics else have[1],
                     args.key_bias or have[2], sharp or have[3])
        if shape is not None and have is not None and shape != have:
            body = common.widen_body(state, shape, args.seed)
        else:
            body = common.load_body(state)
        opt = torch.optim.Adam(body.parameters(), lr=args.lr)
        print("initialised from", args.init, flush=True)

    sharp = common.wants_sharp(body)
    extra = EXTRA[args.net]
    files = clip_files(args.net, extra, added_sets(args))
    # every 20th clip (by seed) is held out for the progress figures
    is_held = lambda f: int(os.path.basename(f).split(".")[0]) % 20 == 19  # noqa: E731
    hold = load_clips([f for f in files if is_held(f)], sharp)
    seen = set(files)
    clips = load_clips([f for f in files if not is_held(f)], sharp)
    print("clips", len(clips), "held out", len(hold), flush=True)

    def save():
        tmp = ckpt + ".tmp"
        torch.save({"arch": body.arch, "body": body.state_dict(), "opt": opt.state_dict(), "step": step,
                    "rng": rng.getstate()}, tmp)
        os.replace(tmp, ckpt)

    deadline = time.time() + args.minutes * 60
    t0 = time.time()
    acc = np.zeros(3)
    n = 0
    body.train()
    while time.time() < deadline and not stop_requested:
        lr = max(args.lr * 0.5 ** (step / args.lr_half_steps), 3e-5)
        for g in opt.param_groups:
            g["lr"] = lr
        spec, onset_t, frame_t, vel_t, vmask = batch(clips, rng, args.batch, args.frames, args.equalise)
        lo, lf, lv, _, _ = losses(body, spec, onset_t, frame_t, vel_t, vmask, args.hard_onset_weight,
                                  args.note_end_weight)
        loss = args.onset_weight * lo + lf + lv
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(body.parameters(), 3.0)
        opt.step()
        step += 1
        acc += [lo.item(), lf.item(), lv.item()]
        n += 1
        if step % 50 == 0:
            print("step %d lr %.2e onset %.4f note %.4f vel %.4f  %.2f s/step" % (
                step, lr, *(acc / n), (time.time() - t0) / n), flush=True)
        if step % args.save_every == 0:
            save()
            f1, of1 = evaluate(body, hold, random.Random(step))
            print("step %d held-out frame F1 %.3f onset F1 %.3f" % (step, f1, of1), flush=True)
            acc[:] = 0
            n = 0
            fresh = [f for f in clip_files(args.net, extra, added_sets(args)) if f not in seen]
            if fresh:
                seen.update(fresh)
                hold += load_clips([f for f in fresh if is_held(f)], sharp)
                clips += load_clips([f for f in fresh if not is_held(f)], sharp)
                print("clips", len(clips), "held out", len(hold), flush=True)
            t0 = time.time()
    save()
    print("saved at step", step, flush=True)


if __name__ == "__main__":
    main()
