#!/usr/bin/python3
"""Synthesised training timbres, rendered from a note list with numpy and scipy.

Kinds (one per channel, parameters drawn once per channel from the clip's random generator):
  "additive": harmonic tones with random harmonic weights, often a weak or missing fundamental or a
              second harmonic above it, optional odd-harmonic balance, vibrato and breath noise;
  "organ":    drawbar mixtures (16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1') on a key's 8' pitch,
              the 4' often as loud as the 8', slightly detuned ranks, key click, optional tremolo;
  "pluck":    Karplus-Strong strings (delay line with a two-point average and an all-pass for the
              fractional delay), pluck position and brightness drawn per channel;
  "distpluck": the pluck channel through a waveshaper (tanh, optionally biased for even harmonics)
              between a pre-emphasis and a cabinet-like low-pass.
Every note is labelled at its key, as General MIDI organs are played: the 16' and 5 1/3' ranks, up to
as loud as the 8' one, do not move the label an octave down.
"""
import math

import numpy as np
from scipy import signal as sps

KINDS = ("additive", "organ", "pluck", "distpluck")

# drawbar footages as multiples of the 8' pitch
DRAWBARS = (0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0)


def hz(pitch):
    return 440.0 * 2.0 ** ((pitch - 69) / 12.0)


def envelope(n_on, n_total, rate, attack, decay, sustain, release):
    """Attack, exponential decay to the sustain level while the key is held, exponential release after."""
    t = np.arange(n_total) / rate
    env = np.where(t < attack, t / max(attack, 1e-4), 1.0)
    held = sustain + (1.0 - sustain) * np.exp(-np.maximum(t - attack, 0.0) / max(decay, 1e-3))
    env = env * held
    t_off = n_on / rate
    level_off = env[min(n_on, n_total - 1)] if n_total else 0.0
    after = t >= t_off
    env[after] = level_off * np.exp(-(t[after] - t_off) / max(release / 6.9, 1e-3))
    return env


def channel_params(kind, rng):
    p = {"kind": kind}
    if kind == "additive":
        n = 24
        slope = rng.uniform(0.4, 2.0)
        w = np.array([k ** -slope * math.exp(rng.gauss(0, 0.6)) for k in range(1, n + 1)])
        if rng.random() < 0.3:
            w[1::2] *= rng.uniform(0.02, 0.3)  # mostly odd harmonics
        if rng.random() < 0.5:
            w[0] *= rng.choice([0.0, rng.uniform(0.02, 0.3), rng.uniform(0.3, 1.0)])
        if rng.random() < 0.5:
            w[1] = max(w[1], w[0] * rng.uniform(1.0, 4.0), 0.3)
        p.update(weights=w, attack=rng.uniform(0.005, 0.12), decay=rng.uniform(0.1, 2.0),
                 sustain=rng.uniform(0.3, 1.0), release=rng.uniform(0.03, 0.4),
                 vibrato=(rng.uniform(4.5, 6.5), rng.uniform(5, 25)) if rng.random() < 0.4 else None,
                 noise=rng.uniform(0.01, 0.15) if rng.random() < 0.4 else 0.0,
                 inharmonic=rng.choice([0.0, 0.0, rng.uniform(1e-5, 3e-4)]),
                 bright_decay=rng.uniform(0.0, 3.0) if rng.random() < 0.5 else 0.0)
    elif kind == "organ":
        levels = [0] * len(DRAWBARS)
        levels[2] = rng.randint(4, 8)  # 8'
        for i in (3, 4, 5, 6, 7, 8):
            levels[i] = rng.choice([0, 0, rng.randint(1, 8)])
        if rng.random() < 0.5:
            levels[3] = min(8, levels[2] + rng.randint(-1, 2))  # 4' about as loud as 8'
        if rng.random() < 0.5:
            levels[0] = rng.randint(1, levels[2])  # 16', up to as loud as the 8' (GM organs play the key so)
        if rng.random() < 0.3:
            levels[1] = rng.randint(1, levels[2])  # 5 1/3'
        amps = np.array([0.0 if lv == 0 else 10 ** ((lv - 8) * 3.0 / 20.0) for lv in levels])
        p.update(amps=amps, detune=np.array([rng.gauss(0, 1.5) for _ in DRAWBARS]),
                 attack=rng.uniform(0.003, 0.03), release=rng.uniform(0.02, 0.15),
                 click=rng.uniform(0.0, 0.2), tremolo=(rng.uniform(5.5, 7.0), rng.uniform(0.05, 0.3))
                 if rng.random() < 0.3 else None, chiff=rng.uniform(0.0, 0.1) if rng.random() < 0.4 else 0.0)
    else:
        p.update(position=rng.uniform(0.08, 0.45), bright=rng.uniform(0.2, 1.0), t60=rng.uniform(0.6, 5.0),
                 release=rng.uniform(0.03, 0.12))
        if kind == "distpluck":
            p.update(drive=math.exp(rng.uniform(math.log(2.0), math.log(40.0))),
                     bias=rng.uniform(0.0, 0.4) if rng.random() < 0.5 else 0.0,
                     cabinet=rng.uniform(2500.0, 6000.0), pre=rng.uniform(0.0, 0.9))
    return p


def additive_note(f0, n_on, n, vel, p, rate, rng):
    t = np.arange(n) / rate
    inst = np.full(n, f0)
    if p["vibrato"] is not None:
        vr, cents = p["vibrato"]
        depth = np.clip((t - 0.15) / 0.3, 0.0, 1.0) * cents
        inst = f0 * 2.0 ** (depth * np.sin(2 * math.pi * vr * t + rng.uniform(0, 6.28)) / 1200.0)
    phase = 2 * math.pi * np.cumsum(inst) / rate
    out = np.zeros(n)
    for k, w in enumerate(p["weights"], start=1):
        stretch = k * math.sqrt(1.0 + p["inharmonic"] * k * k)
        if f0 * stretch >= 0.45 * rate or w <= 0.0:
            continue
        partial = w * np.sin(stretch * phase + rng.uniform(0, 6.28))
        if p["bright_decay"] > 0:
            partial *= np.exp(-t * p["bright_decay"] * (k - 1) / 4.0)
        out += partial
    out *= envelope(n_on, n, rate, p["attack"], p["decay"], p["sustain"], p["release"])
    if p["noise"] > 0:
        noise = np.random.default_rng(rng.randint(0, 2 ** 31)).standard_normal(n)
        b, a = sps.butter(2, [min(0.45 * rate, f0 * 0.7), min(0.48 * rate, f0 * 8)], "bandpass", fs=rate)
        out += p["noise"] * sps.lfilter(b, a, noise) * envelope(n_on, n, rate, p["attack"], 0.3, 0.6, 0.05)
    return out


def organ_note(f0, n_on, n, vel, p, rate, rng):
    t = np.arange(n) / rate
    out = np.zeros(n)
    for ratio, amp, cents in zip(DRAWBARS, p["amps"], p["detune"]):
        f = f0 * ratio * 2.0 ** (cents / 1200.0)
        if amp <= 0.0 or f >= 0.45 * rate:
            continue
        out += amp * np.sin(2 * math.pi * f * t + rng.uniform(0, 6.28))
    if p["tremolo"] is not None:
        out *= 1.0 + p["tremolo"][1] * np.sin(2 * math.pi * p["tremolo"][0] * t)
    out *= envelope(n_on, n, rate, p["attack"], 1.0, 1.0, p["release"])
    if p["click"] > 0 or p["chiff"] > 0:
        burst = np.random.default_rng(rng.randint(0, 2 ** 31)).standard_normal(min(n, int(0.03 * rate)))
        burst *= np.exp(-np.arange(len(burst)) / (0.004 * rate)) * p["click"]
        out[:len(burst)] += burst
        if p["chiff"] > 0:
            m = min(n, int(0.08 * rate))
            b, a = sps.butter(2, [min(0.45 * rate, f0 * 1.5), min(0.48 * rate, f0 * 6)], "bandpass", fs=rate)
            ch = sps.lfilter(b, a, np.random.default_rng(rng.randint(0, 2 ** 31)).standard_normal(m))
            out[:m] += p["chiff"] * ch * np.exp(-np.arange(m) / (0.02 * rate))
    return out


def pluck_note(f0, n_on, n, vel, p, rate, rng):
    """Karplus-Strong: y[n] = x[n] + g * A(z) * (y[n-N] + y[n-N-1]) / 2, A a first-order all-pass that
    makes up the fractional part of the period."""
    period = rate / f0
    big_n = int(math.floor(period - 0.5 - 0.1))
    d = period - big_n - 0.5  # in [0.1, 1.1)
    c = (1.0 - d) / (1.0 + d)
    g = 10.0 ** (-3.0 / (p["t60"] * (1.0 + 60.0 / f0) * f0))  # low strings ring longer
    # denominator: (1 + c z^-1) - g/2 z^-N (c + (1 + c) z^-1 + z^-2)
    a = np.zeros(big_n + 3)
    a[0], a[1] = 1.0, c
    a[big_n] -= 0.5 * g * c
    a[big_n + 1] -= 0.5 * g * (1.0 + c)
    a[big_n + 2] -= 0.5 * g
    b = np.array([1.0, c])
    burst = np.random.default_rng(rng.randint(0, 2 ** 31)).uniform(-1, 1, big_n)
    cutoff = min(0.45 * rate, f0 * (2.0 + 30.0 * p["bright"] * (0.3 + vel / 127.0)))
    burst = sps.lfilter(*sps.butter(1, cutoff, fs=rate), burst)
    shift = max(1, int(round(p["position"] * big_n)))
    burst[shift:] -= burst[:-shift].copy()  # pluck position comb
    x = np.zeros(n)
    x[:big_n] = burst
    y = sps.lfilter(b, a, x)
    y *= envelope(n_on, n, rate, 0.001, 1e3, 1.0, p["release"])
    return y


def render(notes, kinds, rate, rng, seconds):
    """notes: [on, off, pitch, velocity, channel]; kinds: channel -> kind. Returns mono float64 audio."""
    total = int(rate * seconds)
    params = {ch: channel_params(k, rng) for ch, k in kinds.items()}
    channels = {ch: np.zeros(total) for ch in kinds}
    for on, off, pitch, vel, ch in notes:
        p = params[ch]
        f0 = hz(pitch)
        i0 = int(on * rate)
        n_on = max(1, int((off - on) * rate))
        tail = p.get("release", 0.1) + (0.05 if p["kind"] in ("pluck", "distpluck") else 0.02)
        n = min(total - i0, n_on + int(tail * rate))
        if n <= 0:
            continue
        fn = {"additive": additive_note, "organ": organ_note}.get(p["kind"], pluck_note)
        gain = (vel / 127.0) ** 1.6
        channels[ch][i0:i0 + n] += gain * fn(f0, n_on, n, vel, p, rate, rng)
    out = np.zeros(total)
    for ch, y in channels.items():
        p = params[ch]
        if p["kind"] == "distpluck":
            y = sps.lfilter([1.0, -p["pre"]], [1.0], y)
            y = y / (np.max(np.abs(y)) + 1e-9)
            y = np.tanh(p["drive"] * y + p["bias"]) - math.tanh(p["bias"])
            y = sps.lfilter(*sps.butter(2, p["cabinet"], fs=rate), y)
            y = sps.lfilter(*sps.butter(1, 20.0, "highpass", fs=rate), y)  # the bias's offset
        peak = np.max(np.abs(y)) + 1e-9
        out += y / peak * rng.uniform(0.4, 1.0)
    return out
