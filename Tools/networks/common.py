"""Shared pieces of the transcription-network tools: the analysis front end the
plug-in applies before the network (lead-in, activity gate, peak normalisation),
label making from note lists, and the network itself."""
import math
import os

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(HERE, "work")

RATE = 16000
HOP = 384
WINDOW = 2048
PAD = 512
LEAD_IN = 768
NUM_PITCHES = 88
LOWEST_NOTE = 21
FRAME_SECONDS = HOP / RATE

BINS_PER_SEMITONE = 2
NUM_BINS = 192
MIN_FREQ = 27.5
CYCLES = 1.0 / (2.0 ** (1.0 / (12 * BINS_PER_SEMITONE)) - 1.0)

NETWORKS = ("general", "piano", "guitar")


def frames_for(n):
    return (n - 1024) // HOP + 1


# ---------------------------------------------------------------- plug-in path

def activity_gate(x, block=384, release_scale=0.5, attack_blocks=2, pre_roll=1, hold_blocks=3,
                  max_gap=3, fade_samples=128):
    """In-place gate on the 16 kHz signal, as the analysis does before normalising."""
    n = len(x)
    if n <= 0:
        return x
    nb = (n + block - 1) // block
    padded = np.zeros(nb * block, dtype=np.float64)
    padded[:n] = x
    sq = (padded.reshape(nb, block) ** 2).sum(axis=1)
    counts = np.full(nb, block, dtype=np.float64)
    counts[-1] = n - (nb - 1) * block
    ms = sq / counts
    attack = 2.4999998882412923e-05
    rel = min(max(release_scale * 0.004999999888241291, 0.0), 0.004999999888241291) ** 2
    active = np.zeros(nb, dtype=bool)
    open_ = False
    run = hold = run_first = 0
    need = max(attack_blocks, 1)
    for b in range(nb):
        if open_:
            active[b] = True
            if ms[b] > rel:
                hold = 0
            elif hold + 1 < max(hold_blocks, 1):
                hold += 1
            else:
                open_ = False
                hold = 0
        else:
            if ms[b] >= attack:
                if run == 0:
                    run_first = b
                run += 1
                if run >= need:
                    active[max(run_first - max(pre_roll, 0), 0):b + 1] = True
                    open_ = True
                    run = hold = 0
            else:
                run = 0
    if max_gap > 1:
        b = 0
        while b < nb:
            if not active[b]:
                e = b
                while e < nb and not active[e]:
                    e += 1
                if b > 0 and e < nb and (e - b) < max_gap:
                    active[b:e] = True
                b = e
            else:
                b += 1
    out = x.astype(np.float32, copy=True)
    for b in range(nb):
        if not active[b]:
            out[b * block:min((b + 1) * block, n)] = 0.0
    fade = min(block // 2, fade_samples)
    if fade > 0:
        for b in range(nb):
            if not active[b]:
                continue
            s = b * block
            m = min(block, n - s)
            length = min(fade, m)
            ramp = (np.arange(length, dtype=np.float32) + 1) / (length + 1)
            if b > 0 and not active[b - 1]:
                out[s:s + length] *= ramp
            if b < nb - 1 and not active[b + 1]:
                out[s + m - length:s + m] *= ramp
    return out


def plugin_input(mono16k):
    """Lead-in, gate and peak normalisation of a mono 16 kHz signal."""
    x = np.concatenate([np.zeros(LEAD_IN, dtype=np.float32), mono16k.astype(np.float32)])
    x = activity_gate(x)
    peak = float(np.max(np.abs(x)))
    if peak > 0:
        x = x * np.float32(0.9523809523809523 / peak)
    return x.astype(np.float32)


# ---------------------------------------------------------------- labels

def make_labels(notes, num_frames):
    """notes: list of (onset_s, offset_s, pitch, velocity) in seconds of the original audio.
    Returns onset target, note target, velocity target and velocity mask, each [88, F] (uint8/float16)."""
    onset = np.zeros((NUM_PITCHES, num_frames), dtype=np.float32)
    frame = np.zeros((NUM_PITCHES, num_frames), dtype=np.float32)
    vel = np.zeros((NUM_PITCHES, num_frames), dtype=np.float32)
    vmask = np.zeros((NUM_PITCHES, num_frames), dtype=np.float32)
    lead = LEAD_IN / RATE
    for on, off, pitch, velocity in notes:
        r = pitch - LOWEST_NOTE
        if r < 0 or r >= NUM_PITCHES:
            continue
        f0 = int(math.floor((on + lead) / FRAME_SECONDS))
        f1 = int(math.floor((off + lead) / FRAME_SECONDS))
        f1 = max(f1, f0 + 1)
        if f0 >= num_frames:
            continue
        frame[r, max(f0, 0):min(f1, num_frames)] = 1.0
        for d, w in ((-1, 0.9), (0, 1.0), (1, 0.9)):
            f = f0 + d
            if 0 <= f < num_frames:
                onset[r, f] = max(onset[r, f], w)
                vel[r, f] = velocity / 127.0
                vmask[r, f] = 1.0
    return onset, frame, vel, vmask


# ---------------------------------------------------------------- network

def bin_frequency(k):
    return MIN_FREQ * 2.0 ** (k / (12.0 * BINS_PER_SEMITONE))


def constant_q_length(k):
    return RATE * CYCLES / bin_frequency(k)


def filter_length(k):
    """Samples of bin k's filter: constant Q where the 2048-sample frame allows it, at least 256."""
    return int(min(WINDOW, max(256, round(constant_q_length(k)))))


def filterbank_kernels():
    """Complex log-frequency filters (Hann-windowed, length shrinking with frequency)
    centred in the 2048-sample frame; returns [2 * NUM_BINS, 1, WINDOW]."""
    t = np.arange(WINDOW, dtype=np.float64)
    kernels = np.zeros((2 * NUM_BINS, WINDOW), dtype=np.float64)
    for k in range(NUM_BINS):
        f = bin_frequency(k)
        # constant Q (about 34 cycles, two bins per semitone) where the frame allows it
        length = filter_length(k)
        start = (WINDOW - length) // 2
        win = np.zeros(WINDOW)
        win[start:start + length] = np.hanning(length)
        win /= win.sum()
        phase = 2.0 * np.pi * f * (t - WINDOW / 2) / RATE
        kernels[k] = win * np.cos(phase)
        kernels[NUM_BINS + k] = win * np.sin(phase)
    return torch.tensor(kernels[:, None, :], dtype=torch.float32)


# Below about 266 Hz the 2048-sample frame is shorter than the constant-Q length, so a low note's
# lower partials blur over several semitones. The sharp spectrogram sums the complex outputs of up to
# SHARP_REACH neighbouring frames on each side, phase-aligned and Hann-weighted: a window up to
# 2048 + 2 * SHARP_REACH * 384 samples long, without longer filters over the whole signal.
SHARP_REACH = 8


def sharp_reaches():
    """Frames on each side summed for every low bin (bins with none are left out)."""
    reach = [min(SHARP_REACH, int(round((constant_q_length(k) - WINDOW) / (2 * HOP)))) for k in range(NUM_BINS)]
    return [r for r in reach if r > 0]


SHARP_BINS = len(sharp_reaches())


def sharp_kernels():
    """Grouped convolution along frames, one group per low bin: (re, im) of frames f - R .. f + R
    -> (re, im) of the longer window centred on frame f. [2 * SHARP_BINS, 2, 2 * SHARP_REACH + 1]"""
    w = np.zeros((2 * SHARP_BINS, 2, 2 * SHARP_REACH + 1))
    for k, reach in enumerate(sharp_reaches()):
        m = np.arange(-reach, reach + 1)
        a = np.cos(np.pi * m / (2.0 * (reach + 1))) ** 2
        a /= a.sum()
        # frame f + m is centred m hops later; turn its phase back to frame f's centre
        theta = 2.0 * np.pi * bin_frequency(k) * m * HOP / RATE
        j = m + SHARP_REACH
        w[2 * k, 0, j], w[2 * k, 1, j] = a * np.cos(theta), -a * np.sin(theta)
        w[2 * k + 1, 0, j], w[2 * k + 1, 1, j] = a * np.sin(theta), a * np.cos(theta)
    return torch.tensor(w, dtype=torch.float32)


def log_magnitude(power):
    return torch.log1p(torch.sqrt(power + 1e-12) * 1000.0)


def filter_lengths():
    """Samples each bin's filter spans (even, centred in the frame; all the frame below about 266 Hz)."""
    return [n + n % 2 for n in map(filter_length, range(NUM_BINS))]


def filter_groups(count=4):
    """Splits the bins into `count` runs, each computed with filters cut to its longest one's span,
    with the fewest multiply-adds: (first bin, end bin, span) for each run."""
    lengths = filter_lengths()
    best = {NUM_BINS: (0, [])}
    for _ in range(count):
        step = {NUM_BINS: (0, [])}
        for i in range(NUM_BINS - 1, -1, -1):
            step[i] = min(((j - i) * lengths[i] + best[j][0], [(i, j, lengths[i])] + best[j][1])
                          for j in range(i + 1, NUM_BINS + 1) if j in best)
        best = step
    return best[0][1]


class FrontEnd(nn.Module):
    """Samples [n] -> log-magnitude log-frequency spectrogram [1, 1, NUM_BINS, F]; with sharp=True a
    second channel holds the sharp spectrogram (the same as the first above the low bins).

    The higher bins' filters are much shorter than the frame, so each run of bins is convolved with
    its filters cut to the span they use: the same sums with about a third fewer multiply-adds."""

    def __init__(self, sharp=False):
        super().__init__()
        self.sharp = sharp
        full = filterbank_kernels()
        self.groups = []
        for g, (first, end, span) in enumerate(filter_groups()):
            start = (WINDOW - span) // 2
            rows = torch.cat([full[first:end], full[NUM_BINS + first:NUM_BINS + end]])
            if rows[:, :, :start].abs().sum() > 0 or rows[:, :, start + span:].abs().sum() > 0:
                raise AssertionError("a filter reaches outside its run's span")
            self.register_buffer("kernels%d" % g, rows[:, :, start:start + span].contiguous())
            self.groups.append((end - first, start))
        if sharp:
            self.register_buffer("sharp_kernels", sharp_kernels())

    def forward(self, samples, with_mask=False):
        x = samples.reshape(1, 1, -1)
        x = F.pad(x, (PAD, PAD))
        res, ims = [], []
        for g, (size, start) in enumerate(self.groups):
            # a run's span starts `start` samples into the frame and ends as far before the frame's end
            part = x[:, :, start:-start] if start else x
            y = F.conv1d(part, getattr(self, "kernels%d" % g), stride=HOP)
            res.append(y[:, :size])
            ims.append(y[:, size:])
        re = torch.cat(res, dim=1)
        im = torch.cat(ims, dim=1)
        power = re * re + im * im
        spec = log_magnitude(power).unsqueeze(1)
        if self.sharp:
            frames = re.shape[2]
            low = torch.stack([re[:, :SHARP_BINS], im[:, :SHARP_BINS]], dim=2).reshape(1, 2 * SHARP_BINS, frames)
            z = F.conv1d(low, self.sharp_kernels, padding=SHARP_REACH, groups=SHARP_BINS).reshape(1, SHARP_BINS, 2, frames)
            sharp = log_magnitude(z[:, :, 0] * z[:, :, 0] + z[:, :, 1] * z[:, :, 1])
            sharp = torch.cat([sharp.unsqueeze(1), spec[:, :, SHARP_BINS:]], dim=2)
            spec = torch.cat([spec, sharp], dim=1)
        if not with_mask:
            return spec
        # frames of digital silence (below -100 dB in every band) get no activations
        audible = (torch.amax(power, dim=1, keepdim=True) > 1e-10).to(power.dtype)
        return spec, audible


def sharp_path(clip_path):
    """Sidecar of a training clip: the sharp spectrogram's low bins [SHARP_BINS, F]."""
    return clip_path[: -len(".npz")] + ".sharp.npy"


def body_input(spec, sharp_low=None):
    """A clip's spectrogram [NUM_BINS, F] (and its sharp low bins [SHARP_BINS, F]) -> the body's input
    [1 or 2, NUM_BINS, F], as the front end computes it."""
    if sharp_low is None:
        return spec[None]
    return np.stack([spec, np.concatenate([sharp_low, spec[SHARP_BINS:]])])


class TimeConvBody(nn.Module):
    arch = "timeconv"

    """Log spectrogram [B, 1, NUM_BINS, F] -> onset logits, velocity, note logits [B, 88, F].

    Frequency bins are channels: 1-D convolutions along time (dilated residual blocks) keep
    the network cheap enough to train on a CPU and to run far faster than real time."""

    def __init__(self, hidden=320, channels=NUM_BINS):
        super().__init__()
        self.norm = nn.BatchNorm1d(channels)
        self.conv1 = nn.Conv1d(channels, hidden, 3, padding=1)
        self.bn1 = nn.BatchNorm1d(hidden)
        self.conv2 = nn.Conv1d(hidden, hidden, 3, padding=2, dilation=2)
        self.bn2 = nn.BatchNorm1d(hidden)
        self.conv3 = nn.Conv1d(hidden, hidden, 3, padding=4, dilation=4)
        self.bn3 = nn.BatchNorm1d(hidden)
        self.onset = nn.Conv1d(hidden, NUM_PITCHES, 3, padding=1)
        self.note = nn.Conv1d(hidden + NUM_PITCHES, NUM_PITCHES, 3, padding=1)
        self.velocity = nn.Conv1d(hidden, NUM_PITCHES, 3, padding=1)

    def time_convolutions(self, x):
        """[B, channels, F] -> onset logits, velocity, note logits [B, 88, F]."""
        x = F.relu(self.bn1(self.conv1(self.norm(x))))
        x = x + F.relu(self.bn2(self.conv2(x)))
        x = x + F.relu(self.bn3(self.conv3(x)))
        onset = self.onset(x)
        note = self.note(torch.cat([x, torch.sigmoid(onset).detach()], dim=1))
        velocity = self.velocity(x)
        return onset, velocity, note

    def forward(self, spec):
        return self.time_convolutions(spec[:, 0])


# bin offsets (two bins per semitone) of the half, 1st, 2nd, 3rd, 4th and 5th harmonic
# bins above the fundamental of the half, 1st .. 5th harmonics; then the 6th, 8th, 10th, 12th and
# 16th, which the low keys need (below middle C a 2048-sample frame cannot resolve the lower partials)
HARMONIC_SHIFTS = (-24, 0, 24, 38, 48, 56)
MORE_HARMONIC_SHIFTS = HARMONIC_SHIFTS + (62, 72, 80, 86, 96)
# taken from the sharp spectrogram: the fundamental, 2nd and 3rd harmonic
SHARP_SHIFTS = (0, 24, 38)


def harmonic_stack(spec, shifts=HARMONIC_SHIFTS):
    """[B, 1, NUM_BINS, F] -> [B, len(shifts), NUM_BINS, F]: channel h holds the bin
    shifts[h] above each bin, so a pitch's partials line up in one column."""
    low = max(0, -min(shifts))
    high = max(shifts)
    padded = F.pad(spec, (0, 0, low, high))
    return torch.cat([padded[:, :, low + s:low + s + NUM_BINS] for s in shifts], dim=1)


class KeyBias(nn.Module):
    """A learned offset per key and channel: the only weights that are not shared across pitches,
    so the low and high registers can keep their own thresholds. Starts at zero."""

    def __init__(self, ch):
        super().__init__()
        self.bias = nn.Parameter(torch.zeros(1, ch, NUM_PITCHES, 1))

    def forward(self, x):
        return x + self.bias


class PitchSharedStem(nn.Module):
    """Harmonic stack, then 2-D convolutions over (pitch, time) whose weights all pitches share; the
    first folds the two bins of each semitone into one row (row r = MIDI 21 + r). Kept thin: the
    analysis runs minutes of audio in one pass, and every channel costs 88 floats per frame.
    sharp_shifts stack the front end's sharp spectrogram (its second channel) after the others."""

    def __init__(self, ch, blocks, shifts=HARMONIC_SHIFTS, key_bias=False, sharp_shifts=()):
        super().__init__()
        self.shifts = tuple(shifts)
        self.sharp_shifts = tuple(sharp_shifts)
        n = len(self.shifts) + len(self.sharp_shifts)
        self.norm = nn.BatchNorm2d(n)
        self.conv0 = nn.Conv2d(n, ch, (5, 5), stride=(2, 1), padding=(2, 2))
        self.bn0 = nn.BatchNorm2d(ch)
        self.convs = nn.ModuleList()
        self.bns = nn.ModuleList()
        for kernel, dilation in blocks:
            pad = ((kernel[0] - 1) // 2 * dilation[0], (kernel[1] - 1) // 2 * dilation[1])
            self.convs.append(nn.Conv2d(ch, ch, kernel, padding=pad, dilation=dilation))
            self.bns.append(nn.BatchNorm2d(ch))
        shift = (lambda: KeyBias(ch)) if key_bias else nn.Identity
        self.key0 = shift()
        self.keys = nn.ModuleList(shift() for _ in blocks)

    def forward(self, spec):
        x = harmonic_stack(spec[:, :1], self.shifts)
        if self.sharp_shifts:
            x = torch.cat([x, harmonic_stack(spec[:, 1:2], self.sharp_shifts)], dim=1)
        x = self.norm(x)
        x = F.relu(self.key0(self.bn0(self.conv0(x))[:, :, :NUM_PITCHES]))
        for conv, bn, key in zip(self.convs, self.bns, self.keys):
            x = x + F.relu(key(bn(conv(x))))
        return x


class Body(nn.Module):
    """Log spectrogram [B, 1, NUM_BINS, F] -> onset logits, velocity, note logits [B, 88, F].
    Every convolution is shared by all pitches (stem, then small heads); with key_bias, learned offsets
    per key are the only weights of their own per pitch."""

    arch = "harmonic2d"

    def __init__(self, ch=8, shifts=HARMONIC_SHIFTS, key_bias=False, sharp_shifts=()):
        super().__init__()
        self.stem = PitchSharedStem(ch, (((3, 3), (1, 1)), ((3, 3), (1, 2)), ((9, 1), (3, 1)),
                                         ((3, 3), (1, 4)), ((3, 3), (1, 8))), shifts, key_bias, sharp_shifts)
        self.sharp = bool(sharp_shifts)
        self.onset_hidden = nn.Conv2d(ch, 8, (3, 3), padding=(1, 1))
        self.onset = nn.Conv2d(8, 1, 1)
        self.velocity = nn.Conv2d(ch, 1, 1)
        self.note_hidden = nn.Conv2d(ch, 8, (3, 3), padding=(1, 1))
        self.note_from_onset = nn.Conv2d(1, 8, (1, 3), padding=(0, 1))
        self.note = nn.Conv2d(8, 1, 1)
        shift = (lambda n: KeyBias(n)) if key_bias else (lambda n: nn.Identity())
        self.onset_key, self.note_key = shift(8), shift(8)
        self.onset_out_key, self.velocity_key, self.note_out_key = shift(1), shift(1), shift(1)

    def forward(self, spec):
        x = self.stem(spec)
        onset = self.onset_out_key(self.onset(F.relu(self.onset_key(self.onset_hidden(x)))))
        velocity = self.velocity_key(self.velocity(x))
        h = F.relu(self.note_key(self.note_hidden(x)) + self.note_from_onset(torch.sigmoid(onset).detach()))
        note = self.note_out_key(self.note(h))
        return onset[:, 0], velocity[:, 0], note[:, 0]


class MixBody(TimeConvBody):
    """Pitch-shared stem for harmonic features, then the per-pitch features of all 88 rows as
    channels of dilated 1-D convolutions along time, and three heads (note also sees the onsets)."""

    arch = "harmonicmix"

    def __init__(self, ch=8, hidden=320):
        super().__init__(hidden, ch * NUM_PITCHES)
        self.norm = nn.Identity()
        self.stem = PitchSharedStem(ch, (((3, 3), (1, 1)),))

    def forward(self, spec):
        x = self.stem(spec)
        return self.time_convolutions(x.reshape(x.shape[0], -1, x.shape[3]))


BODIES = {"harmonic2d": Body, "harmonicmix": MixBody, "timeconv": TimeConvBody}


def body_shape(state):
    """(stem channels, harmonic shifts, key biases, sharp shifts) of a stored pitch-shared body, read
    from its weights (sharp shifts come after all the harmonic ones); None for other bodies."""
    weights = state["body"].get("stem.conv0.weight")
    if weights is None:
        return None
    n = int(weights.shape[1])
    shifts = MORE_HARMONIC_SHIFTS[:n]
    sharp = SHARP_SHIFTS[: max(0, n - len(MORE_HARMONIC_SHIFTS))]
    return int(weights.shape[0]), shifts, "stem.key0.bias" in state["body"], sharp


def make_body(arch, shape=None):
    if shape is None:
        return BODIES[arch]()
    ch, shifts, key_bias, sharp = shape
    if sharp and tuple(shifts) != MORE_HARMONIC_SHIFTS:
        raise ValueError("the sharp harmonics are stacked after all the others")
    return BODIES[arch](ch=ch, shifts=shifts, key_bias=key_bias, sharp_shifts=sharp)


def wants_sharp(body):
    return bool(getattr(body, "sharp", False))


def load_body(state):
    """The body stored in a checkpoint (checkpoints without an "arch" entry hold a TimeConvBody)."""
    body = make_body(state.get("arch", "timeconv"), body_shape(state))
    body.load_state_dict(state["body"])
    return body


def widen_body(state, shape, seed=7):
    """A larger pitch-shared body (more stem channels, more harmonics, key biases) that computes
    exactly what the stored one does: the old weights are kept, the new channels start from a fresh
    initialisation, and every weight from a new channel into an old one or into a head starts at
    zero, so training grows into the new parts instead of starting again."""
    old = load_body(state)
    torch.manual_seed(seed)
    wide = make_body(state.get("arch", "timeconv"), shape)
    have = body_shape(state)
    grows = (have is not None and shape[0] >= have[0] and tuple(shape[1][: len(have[1])]) == tuple(have[1])
             and tuple(shape[3][: len(have[3])]) == tuple(have[3])
             and (not have[3] or tuple(shape[1]) == tuple(have[1])))
    if not grows:
        raise ValueError("only a pitch-shared body can be widened, and only by adding to it")
    fresh = wide.state_dict()
    for key, value in old.state_dict().items():
        target = fresh[key]
        if value.shape == target.shape:
            target.copy_(value)
            continue
        region = tuple(slice(0, d) for d in value.shape)
        target[region] = value
        is_conv = key.endswith(".weight") and value.dim() == 4
        if is_conv and value.shape[1] != target.shape[1]:
            target[: value.shape[0], value.shape[1]:] = 0.0  # old outputs ignore the new inputs
    wide.load_state_dict(fresh)
    return wide


def smooth_and_pick(onset_prob, thresh):
    """Smooth each pitch's onset curve along time and keep only local peaks >= thresh."""
    k = torch.tensor([[[0.25, 0.5, 0.25]]], dtype=onset_prob.dtype)
    b, r, f = onset_prob.shape
    x = onset_prob.reshape(b * r, 1, f)
    s = F.conv1d(F.pad(x, (1, 1)), k)
    m = F.max_pool1d(F.pad(s, (1, 1)), 3, stride=1)
    keep = (s >= m) & (s >= thresh)
    out = torch.where(keep, s, torch.zeros_like(s)) + s * 0.0
    return out.reshape(b, r, f)


class TranscriptionNetwork(nn.Module):
    """The exported graph: "input" [n], "onset_thresh" -> "onset", "velocity", "note" [1, 88, F]."""

    def __init__(self, body, onset_bias=0.0, note_bias=0.0):
        super().__init__()
        self.front = FrontEnd(sharp=wants_sharp(body))
        self.body = body
        # calibration fitted after training (calibrate.py)
        self.onset_bias = float(onset_bias)
        self.note_bias = float(note_bias)

    def forward(self, samples, onset_thresh):
        spec, audible = self.front(samples, with_mask=True)
        onset, velocity, note = self.body(spec)
        # multiplying keeps NaN (unusable input) as NaN, which tells the decoder there is nothing to find
        onset = smooth_and_pick(torch.sigmoid(onset + self.onset_bias) * audible, onset_thresh)
        velocity = torch.clamp(velocity, 0.0, 1.0) * audible
        note = torch.sigmoid(note + self.note_bias) * audible
        return onset, velocity, note
