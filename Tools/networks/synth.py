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
              between a pre-emphasis and a cabinet-like low-pass;
  "ampguitar": the guitar set's strings through an amplifier model, from clean to crunch to high gain:
              palm-muted notes (short and dark), bends, slides and vibrato that stay within a quarter
              tone of the key, a tone stack (bass, mid, treble), one or two gain stages (soft, hard or
              asymmetric clipping) and a cabinet (high-pass, a low resonance, a presence peak, a low-pass
              of 2 to 7 kHz, sometimes a comb of a microphone's reflection).
Every note is labelled at its key, as General MIDI organs are played: the 16' and 5 1/3' ranks, up to
as loud as the 8' one, do not move the label an octave down.
"""
import math

import numpy as np
from scipy import signal as sps

KINDS = ("additive", "organ", "pluck", "distpluck")  # the "timbre" set's kinds
AMP_KIND = "ampguitar"  # the guitar set's synthesised guitars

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
    elif kind == AMP_KIND:
        p.update(position=rng.uniform(0.06, 0.45), bright=rng.uniform(0.15, 1.0), t60=rng.uniform(0.5, 6.0),
                 release=rng.uniform(0.02, 0.12), amp=amp_params(rng),
                 mute=rng.choice([0.0, 0.0, rng.uniform(0.2, 1.0)]),
                 bend=rng.uniform(0.0, 0.4), slide=rng.uniform(0.0, 0.3),
                 vibrato=rng.uniform(0.0, 0.5))
    else:
        p.update(position=rng.uniform(0.08, 0.45), bright=rng.uniform(0.2, 1.0), t60=rng.uniform(0.6, 5.0),
                 release=rng.uniform(0.03, 0.12))
        if kind == "distpluck":
            p.update(drive=math.exp(rng.uniform(math.log(2.0), math.log(40.0))),
                     bias=rng.uniform(0.0, 0.4) if rng.random() < 0.5 else 0.0,
                     cabinet=rng.uniform(2500.0, 6000.0), pre=rng.uniform(0.0, 0.9))
    return p


def amp_params(rng):
    """An amplifier and cabinet drawn once per channel: clean, crunch or high gain."""
    style = rng.choices(["clean", "crunch", "high"], weights=[1, 2, 3])[0]
    drive = {"clean": (0.5, 2.0), "crunch": (2.0, 10.0), "high": (10.0, 80.0)}[style]
    return {"drive": math.exp(rng.uniform(math.log(drive[0]), math.log(drive[1]))),
            "stages": 2 if style == "high" and rng.random() < 0.6 else 1,
            "clip": rng.choice(["tanh", "hard", "asym"]),
            "bias": rng.uniform(0.0, 0.5) if rng.random() < 0.5 else 0.0,
            "pre": rng.uniform(0.0, 0.95),
            # tone stack: low shelf, mid peak (often scooped), high shelf, dB
            "bass": rng.uniform(-6.0, 8.0), "mid": rng.uniform(-12.0, 6.0), "mid_hz": rng.uniform(400.0, 1200.0),
            "treble": rng.uniform(-8.0, 8.0),
            # cabinet
            "hp": rng.uniform(50.0, 130.0), "reso_hz": rng.uniform(80.0, 160.0), "reso": rng.uniform(0.0, 8.0),
            "presence_hz": rng.uniform(1500.0, 4000.0), "presence": rng.uniform(-4.0, 8.0),
            "lp": rng.uniform(2000.0, 7000.0), "lp_order": rng.choice([2, 4]),
            "mic": rng.uniform(0.1, 0.6) if rng.random() < 0.3 else 0.0, "mic_ms": rng.uniform(0.1, 1.0)}


def biquad(kind, f0, gain_db, q, rate):
    """Peaking or shelving biquad (b, a) of the usual cookbook form."""
    a = 10 ** (gain_db / 40)
    w0 = 2 * math.pi * min(f0, 0.45 * rate) / rate
    cw, alpha = math.cos(w0), math.sin(w0) / (2 * q)
    if kind == "peak":
        b = [1 + alpha * a, -2 * cw, 1 - alpha * a]
        aa = [1 + alpha / a, -2 * cw, 1 - alpha / a]
    else:
        sq = 2 * math.sqrt(a) * alpha
        if kind == "low":
            b = [a * ((a + 1) - (a - 1) * cw + sq), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sq)]
            aa = [(a + 1) + (a - 1) * cw + sq, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sq]
        else:
            b = [a * ((a + 1) + (a - 1) * cw + sq), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sq)]
            aa = [(a + 1) - (a - 1) * cw + sq, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sq]
    return np.array(b) / aa[0], np.array(aa) / aa[0]


def clip(y, kind, bias):
    if kind == "hard":
        return np.clip(y + bias, -1.0, 1.0) - np.clip(bias, -1.0, 1.0)
    if kind == "asym":  # the positive side clips harder: even harmonics
        z = y + bias
        return np.where(z > 0, np.tanh(1.5 * z) / 1.5, np.tanh(0.7 * z) / 0.7) - math.tanh(1.5 * bias) / 1.5
    return np.tanh(y + bias) - math.tanh(bias)


def amplifier(y, a, rate):
    """Pre-emphasis, tone stack, gain stages and cabinet on one channel."""
    y = sps.lfilter([1.0, -a["pre"]], [1.0], y)
    y = sps.lfilter(*biquad("low", 200.0, a["bass"], 0.7, rate), y)
    y = sps.lfilter(*biquad("peak", a["mid_hz"], a["mid"], 0.8, rate), y)
    y = sps.lfilter(*biquad("high", 2500.0, a["treble"], 0.7, rate), y)
    y = y / (np.max(np.abs(y)) + 1e-9)
    for stage in range(a["stages"]):
        y = clip(a["drive"] ** (1.0 if stage == 0 else 0.5) * y, a["clip"], a["bias"] if stage == 0 else 0.0)
        if stage + 1 < a["stages"]:
            y = sps.lfilter(*sps.butter(1, 80.0, "highpass", fs=rate), y)
            y = y / (np.max(np.abs(y)) + 1e-9)
    y = sps.lfilter(*sps.butter(2, a["hp"], "highpass", fs=rate), y)
    y = sps.lfilter(*biquad("peak", a["reso_hz"], a["reso"], 1.5, rate), y)
    y = sps.lfilter(*biquad("peak", a["presence_hz"], a["presence"], 1.2, rate), y)
    y = sps.lfilter(*sps.butter(a["lp_order"], min(a["lp"], 0.45 * rate), fs=rate), y)
    if a["mic"] > 0:
        d = max(1, int(a["mic_ms"] * 1e-3 * rate))
        y[d:] += a["mic"] * y[:-d].copy()
    return y


def pitch_bend(y, cents):
    """Reads y at a time-varying rate 2^(cents/1200) (cents per output sample)."""
    pos = np.concatenate([[0.0], np.cumsum(2.0 ** (cents[:-1] / 1200.0))])
    return np.interp(pos, np.arange(len(y)), y, right=0.0)


def guitar_note(f0, n_on, n, vel, p, rate, rng):
    """A string of the amplified guitar: palm mutes, bends, slides and vibrato within a quarter tone."""
    q = dict(p)
    if p.get("muted"):
        q.update(t60=rng.uniform(0.08, 0.35), bright=p["bright"] * rng.uniform(0.2, 0.6))
    y = pluck_note(f0, n_on, n, vel, q, rate, rng)
    t = np.arange(n) / rate
    cents = np.zeros(n)
    r = rng.random()
    if r < p["slide"]:  # slide in from below, settling on the key
        dur = rng.uniform(0.02, 0.08)
        cents += -rng.uniform(20.0, 45.0) * np.clip(1.0 - t / dur, 0.0, 1.0)
    elif r < p["slide"] + p["bend"] and n_on > 0.15 * rate:  # bend up and back, within a quarter tone
        t0 = rng.uniform(0.05, 0.3 * n_on / rate + 0.05)
        up = rng.uniform(0.05, 0.2)
        depth = rng.uniform(15.0, 45.0)
        cents += depth * np.clip((t - t0) / up, 0.0, 1.0) * np.clip(1.0 - (t - t0 - 2 * up) / up, 0.0, 1.0)
    if rng.random() < p["vibrato"] and n_on > 0.3 * rate:
        cents += np.clip((t - 0.2) / 0.2, 0.0, 1.0) * rng.uniform(5.0, 25.0) * np.sin(
            2 * math.pi * rng.uniform(4.0, 7.0) * t + rng.uniform(0, 6.28))
    if np.any(cents):
        y = pitch_bend(y, cents)
    return y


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
    """notes: [on, off, pitch, velocity, channel] (palm-muted notes get their shortened ends);
    kinds: channel -> kind. Returns mono float64 audio."""
    total = int(rate * seconds)
    params = {ch: channel_params(k, rng) for ch, k in kinds.items()}
    channels = {ch: np.zeros(total) for ch in kinds}
    for note in notes:
        on, off, pitch, vel, ch = note
        p = params[ch]
        if p["kind"] == AMP_KIND:
            p = dict(p, muted=p["mute"] > 0 and rng.random() < p["mute"])
            if p["muted"]:  # a palm-muted note is short, and so is its label
                off = note[1] = min(off, on + rng.uniform(0.08, 0.3))
        f0 = hz(pitch)
        i0 = int(on * rate)
        n_on = max(1, int((off - on) * rate))
        tail = p.get("release", 0.1) + (0.05 if p["kind"] in ("pluck", "distpluck", AMP_KIND) else 0.02)
        n = min(total - i0, n_on + int(tail * rate))
        if n <= 0:
            continue
        fn = {"additive": additive_note, "organ": organ_note, AMP_KIND: guitar_note}.get(p["kind"], pluck_note)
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
        elif p["kind"] == AMP_KIND:
            y = amplifier(y, p["amp"], rate)
        peak = np.max(np.abs(y)) + 1e-9
        out += y / peak * rng.uniform(0.4, 1.0)
    return out
