#!/usr/bin/python3
"""Generates MIDI clips with fixed seeds, renders them with fluidsynth (timidity for the freepats
patches, synth.py for synthesised tones) and writes training examples (network features + labels) or
validation files (WAV + notes).

  make_data.py --net general|piano|guitar|timbre|pianofree|organ|wind|guitarwide|pianodense
               --split train|val [--count N]
               [--stride S --offset O]

Training clips: work/data/<net>/train/<seed>.npz (log spectrogram as the exported
front end computes it on the plug-in's 16 kHz path, plus labels) and <seed>.sharp.npy (the
sharp spectrogram's low bins; --add-sharp adds it to clips made without one).
Validation clips: work/data/<net>/val/<seed>.wav + <seed>.json (notes in seconds).
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile

import mido
import numpy as np
import soundfile as sf
from scipy import signal as sps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import synth  # noqa: E402

TRAIN_FONTS = [["/usr/share/sounds/sf2/FluidR3_GM.sf2"],
               ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/FluidR3_GS.sf2"]]
VAL_FONTS = [["/usr/share/sounds/sf3/MuseScore_General_Full.sf3"]]
OPL3_FONT = ["/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"]
FREEPATS_CFG = "/etc/timidity/freepats.cfg"

# Seed bases: training and validation never share a seed.
SEED_BASE = {("general", "train"): 1_000_000, ("piano", "train"): 2_000_000, ("guitar", "train"): 3_000_000,
             ("timbre", "train"): 4_000_000, ("pianofree", "train"): 5_000_000,
             ("general", "val"): 91_000_000, ("piano", "val"): 92_000_000, ("guitar", "val"): 93_000_000,
             ("organ", "val"): 94_000_000, ("wind", "val"): 95_000_000,
             ("guitarwide", "train"): 6_000_000, ("pianodense", "train"): 7_000_000,
             ("pianodense", "val"): 96_000_000}
# "timbre": training clips from the FM soundfont, the freepats patches and synthesised tones (synth.py);
# "pianofree": the grand-piano network's clips played on the freepats pianos;
# "organ" and "wind": validation subsets led by an organ or a reed or pipe instrument;
# "guitarwide": the guitar set's music on the GM guitars of every training source (Fluid, FM, freepats),
# often through an amplifier model, and on synthesised amplified guitars (synth.py);
# "pianodense": performance-like piano textures (fast runs and arpeggios, big chords, octaves, repeated
# notes, velocity swings, pedal across harmonies, rubato), for training and as a validation subset.
DATA_SETS = common.NETWORKS + ("timbre", "pianofree", "organ", "wind", "guitarwide", "pianodense")

CLIP_SECONDS = 20.0
RENDER_RATES = [16000, 22050, 32000, 44100, 48000, 96000]

# GM families: (programs, lowest, highest)
FAMILIES = {
    "piano": ([0, 1, 2, 3, 4, 5, 6, 7], 21, 108),
    "chromatic": ([8, 9, 10, 11, 12, 13], 48, 96),
    "organ": ([16, 17, 18, 19, 20, 21], 36, 96),
    "guitar": ([24, 25, 26, 27, 28], 40, 86),
    "distguitar": ([29, 30], 40, 88),
    "bass": ([32, 33, 34, 35, 36, 37, 38, 39], 28, 60),
    "strings": ([40, 41, 42, 48, 49, 50, 51], 48, 96),
    "lowstrings": ([42, 43], 28, 72),
    "brass": ([56, 57, 58, 59, 60, 61, 62, 63], 40, 84),
    "reed": ([64, 65, 66, 67, 68, 69, 70, 71], 46, 90),
    "pipe": ([72, 73, 74, 75, 76, 77, 78, 79], 60, 96),
    "lead": ([80, 81, 82, 83, 84, 85, 86, 87], 40, 96),
    "pad": ([88, 89, 90, 91, 92, 93, 94, 95], 36, 84),
    "voice": ([52, 53, 54], 48, 80),
}


class Writer:
    """Collects note events per channel in seconds and writes a type-0 MIDI file."""

    def __init__(self):
        self.events = []  # (time, order, message)
        self.notes = []   # (on, off, pitch, velocity, channel)

    def program(self, channel, program, t=0.0):
        self.events.append((t, 0, mido.Message("program_change", channel=channel, program=program)))

    def control(self, channel, control, value, t):
        self.events.append((t, 1, mido.Message("control_change", channel=channel, control=control, value=value)))

    def note(self, channel, pitch, velocity, on, off):
        velocity = int(min(127, max(1, velocity)))
        if off <= on + 0.01 or pitch < 21 or pitch > 108:
            return
        self.notes.append([on, off, pitch, velocity, channel])

    def finish(self, path, end):
        # A repeated pitch on one channel ends the earlier note.
        by_key = {}
        for n in sorted(self.notes, key=lambda n: n[0]):
            key = (n[4], n[2])
            prev = by_key.get(key)
            if prev is not None and prev[1] > n[0] - 0.005:
                prev[1] = n[0] - 0.005
            by_key[key] = n
        notes = [n for n in self.notes if n[1] > n[0] + 0.01 and n[0] < end]
        for n in notes:
            n[1] = min(n[1], end)
        ev = list(self.events)
        for on, off, pitch, vel, ch in notes:
            ev.append((on, 3, mido.Message("note_on", channel=ch, note=pitch, velocity=vel)))
            ev.append((off, 2, mido.Message("note_off", channel=ch, note=pitch, velocity=0)))
        ev.sort(key=lambda e: (e[0], e[1]))
        mid = mido.MidiFile(type=0, ticks_per_beat=480)
        track = mido.MidiTrack()
        mid.tracks.append(track)
        track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))  # 960 ticks per second
        last = 0
        for t, _, msg in ev:
            tick = int(round(t * 960))
            msg.time = max(0, tick - last)
            last = max(last, tick)
            track.append(msg)
        track.append(mido.MetaMessage("end_of_track", time=int(960 * 1.5)))
        mid.save(path)
        self.notes = notes
        return notes


def sustain_offsets(notes, pedal_spans):
    """Note ends extended by the sustain pedal (per channel)."""
    out = []
    for on, off, pitch, vel, ch in notes:
        for a, b, pch in pedal_spans:
            if pch == ch and a <= off < b:
                off = b
        out.append([on, off, pitch, vel, ch])
    # a re-struck pitch still ends the earlier sounding note
    out.sort(key=lambda n: n[0])
    last = {}
    for n in out:
        key = (n[4], n[2])
        if key in last and last[key][1] > n[0]:
            last[key][1] = n[0]
        last[key] = n
    return out


# ---------------------------------------------------------------- patterns

def gen_part(rng, w, ch, lo, hi, start, end, style_weights, poly_max=6):
    """Fills [start, end) of one channel with a sequence of musical segments."""
    t = start
    while t < end - 0.3:
        seg = min(end, t + rng.uniform(2.0, 6.0))
        style = rng.choices(list(style_weights), weights=list(style_weights.values()))[0]
        beat = 60.0 / rng.uniform(50, 200)
        vbase = rng.randint(25, 120)
        vspread = rng.choice([3, 8, 15, 30])
        legato = rng.uniform(0.3, 1.1)

        def vel():
            return vbase + rng.randint(-vspread, vspread)

        if style == "melody":
            p = rng.randint(lo, hi)
            while t < seg:
                d = beat * rng.choice([0.25, 0.5, 0.5, 1, 1, 1.5, 2])
                p = min(hi, max(lo, p + rng.choice([-7, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 7, 0, 12, -12])))
                if rng.random() > 0.1:
                    w.note(ch, p, vel(), t, t + d * legato)
                t += d
        elif style == "scale":
            steps = rng.choice([[2, 2, 1, 2, 2, 2, 1], [2, 1, 2, 2, 1, 2, 2], [1], [2, 1, 2, 2, 1, 3, 1]])
            p = rng.randint(lo, max(lo, hi - 12))
            direction = rng.choice([1, -1])
            d = beat * rng.choice([0.125, 0.25, 0.5])
            i = 0
            while t < seg:
                w.note(ch, p, vel(), t, t + d * legato)
                p += direction * steps[i % len(steps)]
                i += 1
                if p > hi or p < lo:
                    direction = -direction
                    p = min(hi, max(lo, p))
                t += d
        elif style == "arpeggio":
            root = rng.randint(lo, max(lo, hi - 19))
            chord = rng.choice([[0, 4, 7], [0, 3, 7], [0, 4, 7, 11], [0, 3, 7, 10], [0, 7, 12, 16], [0, 5, 7]])
            d = beat * rng.choice([0.125, 0.25, 0.5])
            ext = [c + 12 * o for o in range(3) for c in chord]
            ext = [root + e for e in ext if root + e <= hi]
            pattern = ext + ext[-2:0:-1]
            i = 0
            hold = rng.random() < 0.4
            while t < seg:
                p = pattern[i % len(pattern)]
                w.note(ch, p, vel(), t, t + (d * len(ext) if hold else d * legato))
                i += 1
                t += d
                if i % len(pattern) == 0 and rng.random() < 0.5:
                    root = rng.randint(lo, max(lo, hi - 19))
                    ext = [root + c + 12 * o for o in range(3) for c in chord if root + c + 12 * o <= hi]
                    pattern = ext + ext[-2:0:-1]
        elif style == "chords":
            while t < seg:
                d = beat * rng.choice([0.5, 1, 2, 4])
                n = rng.randint(2, min(poly_max, 6))
                root = rng.randint(lo, max(lo, hi - 14))
                shape = rng.choice([[0, 4, 7, 12, 16, 19], [0, 3, 7, 10, 15, 19], [0, 7, 12, 16, 19, 24],
                                    [0, 5, 9, 12, 17, 21], [0, 4, 10, 14, 17, 21]])
                v = vel()
                for c in shape[:n]:
                    if root + c <= hi:
                        w.note(ch, root + c, v + rng.randint(-6, 6), t + rng.uniform(0, 0.015), t + d * legato)
                t += d
        elif style == "dense":
            rate = rng.uniform(4, 16)
            while t < seg:
                t += rng.expovariate(rate)
                w.note(ch, rng.randint(lo, hi), vel(), t, t + rng.uniform(0.05, 1.5))
        elif style == "repeated":
            p = rng.randint(lo, hi)
            d = beat * rng.choice([0.125, 0.25, 0.5])
            while t < seg:
                w.note(ch, p, vel(), t, t + d * rng.uniform(0.4, 0.9))
                t += d
                if rng.random() < 0.15:
                    p = min(hi, max(lo, p + rng.randint(-5, 5)))
        elif style == "doublestop":
            while t < seg:
                d = beat * rng.choice([0.25, 0.5, 1, 2])
                p = rng.randint(lo, hi - 7)
                w.note(ch, p, vel(), t, t + d * legato)
                w.note(ch, p + rng.choice([3, 4, 5, 7]), vel(), t + rng.uniform(0, 0.01), t + d * legato)
                t += d
        elif style == "power":
            while t < seg:
                d = beat * rng.choice([0.25, 0.5, 0.5, 1, 2])
                p = rng.randint(lo, min(hi - 12, 64))
                v = vel()
                notes = [p, p + 7] + ([p + 12] if rng.random() < 0.5 else [])
                strum = rng.uniform(0, 0.012)
                for i, q in enumerate(notes):
                    w.note(ch, q, v, t + i * strum, t + d * legato)
                t += d
        elif style == "rest":
            t = seg
        t = max(t, seg)


def gen_clip(net, seed, split):
    rng = random.Random(seed)
    w = Writer()
    end = CLIP_SECONDS
    pedals = []
    programs = []
    if net == "pianodense":
        prog = rng.choice([0, 1])
        w.program(0, prog)
        programs.append(prog)
        gen_performance(rng, w, 0, end, pedals)
    elif net in ("piano", "pianofree"):
        prog = rng.choice([0, 1])
        w.program(0, prog)
        programs.append(prog)
        styles = {"melody": 2, "scale": 2, "arpeggio": 2, "chords": 3, "dense": 2, "repeated": 1, "rest": 0.3}
        split_hand = rng.random() < 0.6
        if split_hand:
            gen_part(rng, w, 0, 21, 64, 0.2, end, styles)
            gen_part(rng, w, 0, 55, 108, 0.2, end, styles)
        else:
            gen_part(rng, w, 0, 21, 108, 0.2, end, styles, poly_max=6)
        if rng.random() < 0.6:
            t = rng.uniform(0, 2)
            while t < end:
                a = t
                b = min(end, a + rng.uniform(0.5, 4))
                w.control(0, 64, 127, a)
                w.control(0, 64, 0, b)
                pedals.append((a, b, 0))
                t = b + rng.uniform(0.05, 3)
    elif net == "guitar":
        prog = rng.choice([29, 30])
        w.program(0, prog)
        programs.append(prog)
        styles = {"melody": 3, "scale": 1, "arpeggio": 1, "doublestop": 2, "power": 3, "repeated": 1, "rest": 0.3}
        gen_part(rng, w, 0, 40, 88, 0.2, end, styles, poly_max=3)
    elif net == "guitarwide":
        source = rng.choices(["fluid", "opl3", "freepats", "synth"], weights=[2, 1, 1, 3])[0]
        styles = {"melody": 3, "scale": 1, "arpeggio": 1, "doublestop": 2, "power": 3, "repeated": 1,
                  "rest": 0.3}
        if source != "synth":
            progs = [p for p in GUITAR_WIDE_PROGRAMS if source != "freepats" or p in FREEPATS_PROGRAMS]
            prog = rng.choices(progs, weights=[3 if p in (29, 30) else 1 for p in progs])[0]
            w.program(0, prog)
            programs.append(prog)
        gen_part(rng, w, 0, 40, 88, 0.2, end, styles, poly_max=3)
        if source == "synth":
            return rng, w, end, pedals, programs, ("synth", {0: synth.AMP_KIND})
        amp = synth.amp_params(rng) if rng.random() < 0.5 else None
        return rng, w, end, pedals, programs, (source, {"amp": amp})
    elif net in ("organ", "wind"):
        lead = ["organ"] if net == "organ" else ["reed", "pipe"]
        fams = [rng.choice(lead)]
        if rng.random() < 0.4:
            fams.append(rng.choice([f for f in FAMILIES if f not in fams]))
        gen_families(rng, w, fams, end, pedals, programs)
    elif net == "timbre":
        source = rng.choices(["opl3", "freepats", "synth"], weights=[1, 1, 2])[0]
        n_inst = rng.choices([1, 2, 3], weights=[3, 3, 1])[0]
        if source == "synth":
            kinds = [rng.choices(synth.KINDS, weights=[3, 3, 2, 2])[0] for _ in range(n_inst)]
            for ch, kind in enumerate(kinds):
                lo, hi = SYNTH_RANGES[kind]
                styles = GUITAR_STYLES if kind == "distpluck" else KEYBOARD_STYLES if kind == "organ" else LINE_STYLES
                gen_part(rng, w, ch, lo, hi, 0.2 + rng.uniform(0, 1), end, styles,
                         poly_max=3 if kind == "distpluck" else 4 if n_inst > 1 else 6)
            return rng, w, end, pedals, programs, ("synth", dict(enumerate(kinds)))
        allowed = FREEPATS_PROGRAMS if source == "freepats" else None
        fams = [f for f in FAMILIES if allowed is None or set(FAMILIES[f][0]) & allowed]
        gen_families(rng, w, rng.sample(fams, n_inst), end, pedals, programs, allowed)
        return rng, w, end, pedals, programs, (source, None)
    else:
        n_inst = rng.choices([1, 2, 3], weights=[2, 3, 2])[0]
        gen_families(rng, w, rng.sample(list(FAMILIES), n_inst), end, pedals, programs)
    return rng, w, end, pedals, programs, ("freepats" if net == "pianofree" else "fluid", None)


# GM guitars of the "guitarwide" set (31, the harmonics, sounds above the key)
GUITAR_WIDE_PROGRAMS = [24, 25, 26, 27, 28, 29, 30]


def gen_performance(rng, w, ch, end, pedals):
    """Concert-piano textures, phrase by phrase: a harmony changes every half to two seconds; the hands
    play fast runs, broken chords over several octaves (10 to 16 notes a second), block chords of 6 to 10
    notes, octaves (doubled melody, octave basses), repeated notes and chords. Velocities swing within a
    phrase (crescendo, diminuendo or a swell), the tempo bends (rubato), and the pedal is changed with the
    harmony and held across it."""
    t = rng.uniform(0.1, 0.6)
    qualities = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 10], [0, 3, 7, 10], [0, 4, 7, 11], [0, 3, 6, 9], [0, 3, 6, 10]]
    scale_kinds = [[0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 11], [0, 2, 3, 5, 7, 8, 10], list(range(12))]
    use_pedal = rng.random() < 0.8
    while t < end - 0.3:
        phrase_end = min(end, t + rng.uniform(2.5, 6.0))
        phrase_start = t
        rate = rng.uniform(10.0, 16.0)  # notes per second of the fast figures
        v_lo, v_hi = sorted(rng.sample(range(20, 125), 2))
        if v_hi - v_lo < 30:
            v_hi = min(127, v_lo + 30 + rng.randint(0, 40))
        shape = rng.choice(["up", "down", "swell"])
        rubato = (rng.uniform(0.0, 0.25), rng.uniform(0.5, 2.0), rng.uniform(0, 6.28))
        texture = rng.choices(["run", "arpeggio", "chords", "octaves", "repeated", "mixed"],
                              weights=[3, 3, 3, 2, 1, 3])[0]

        def vel(now, jitter=10):
            x = (now - phrase_start) / max(1e-3, phrase_end - phrase_start)
            y = x if shape == "up" else 1 - x if shape == "down" else math.sin(math.pi * x)
            return v_lo + (v_hi - v_lo) * y + rng.randint(-jitter, jitter)

        def step(now, d):  # rubato: the local tempo bends around the phrase's own
            return d * (1.0 + rubato[0] * math.sin(2 * math.pi * now / rubato[1] + rubato[2]))

        while t < phrase_end - 0.2:
            root = rng.randint(0, 11)
            chord = rng.choice(qualities)
            pcs = sorted({(root + c) % 12 for c in chord})
            scale = [(root + s) % 12 for s in rng.choice(scale_kinds)]
            h_end = min(phrase_end, t + rng.uniform(0.5, 2.0))
            if use_pedal:  # pedal down just after the harmony changes, up just before the next change
                pedals.append((t + rng.uniform(0.02, 0.1), max(t + 0.15, h_end - rng.uniform(0.0, 0.06)), ch))
            tex = texture if texture != "mixed" else rng.choice(["run", "arpeggio", "chords", "octaves", "repeated"])
            # left hand: octave basses, broken chords or chords
            bass = rng.randint(24, 40)
            bass += (root - bass) % 12
            lh = rng.choice(["octave", "broken", "chord", "fast"]) if tex != "arpeggio" else "fast"
            lt = t
            if lh == "octave":
                while lt < h_end - 0.05:
                    d = step(lt, rng.choice([0.25, 0.5, 0.75]))
                    v = vel(lt)
                    for p in (bass, bass + 12):
                        w.note(ch, p, v, lt + rng.uniform(0, 0.008), lt + d * rng.uniform(0.5, 1.0))
                    lt += d
            elif lh == "chord":
                while lt < h_end - 0.05:
                    d = step(lt, rng.choice([0.3, 0.5, 1.0]))
                    v = vel(lt)
                    ps = [bass, bass + 12] + [p for p in range(bass + 13, bass + 26) if p % 12 in pcs][:rng.randint(1, 3)]
                    for p in ps:
                        w.note(ch, p, v + rng.randint(-5, 5), lt + rng.uniform(0, 0.015), lt + d * rng.uniform(0.6, 1.0))
                    lt += d
            else:
                span = [p for p in range(bass, bass + (24 if lh == "fast" else 19)) if p % 12 in pcs]
                pattern = span + span[-2:0:-1] if rng.random() < 0.5 else span
                i = 0
                while lt < h_end - 0.03:
                    d = step(lt, 1.0 / (rate if lh == "fast" else rng.uniform(4.0, 8.0)))
                    w.note(ch, pattern[i % len(pattern)], vel(lt), lt, lt + d * rng.uniform(0.8, 3.0))
                    i += 1
                    lt += d
            # right hand
            top = rng.randint(60, 96)
            rt = t
            if tex == "run":
                notes = [p for p in range(max(48, top - 30), min(108, top + 14)) if p % 12 in scale]
                i = rng.randrange(len(notes))
                direction = rng.choice([1, -1])
                while rt < h_end - 0.03:
                    d = step(rt, 1.0 / rate)
                    w.note(ch, notes[i], vel(rt), rt, rt + d * rng.uniform(0.9, 1.6))
                    i += direction
                    if i < 0 or i >= len(notes):
                        direction = -direction
                        i = min(len(notes) - 1, max(0, i + 2 * direction))
                    rt += d
            elif tex == "arpeggio":
                notes = [p for p in range(max(48, top - 36), min(108, top + 12)) if p % 12 in pcs]
                pattern = notes + notes[-2:0:-1]
                i = rng.randrange(len(pattern))
                while rt < h_end - 0.03:
                    d = step(rt, 1.0 / rate)
                    w.note(ch, pattern[i % len(pattern)], vel(rt), rt, rt + d * rng.uniform(1.0, 4.0))
                    i += 1
                    rt += d
            elif tex == "chords":
                while rt < h_end - 0.05:
                    d = step(rt, rng.choice([0.15, 0.25, 0.4, 0.6, 1.0]))
                    v = vel(rt)
                    n = rng.randint(4, 7)  # with the left hand's chord or octave, 6 to 10 notes
                    ps = [p for p in range(top - 14, top + 1) if p % 12 in pcs][-n:]
                    ps += [top - 12] if rng.random() < 0.5 and top % 12 in pcs else []
                    if rng.random() < 0.5:
                        ps.append(max(ps) + 12 if max(ps) + 12 <= 108 else min(ps) - 12)
                    for p in set(ps):
                        w.note(ch, p, v + rng.randint(-6, 6), rt + rng.uniform(0, 0.02), rt + d * rng.uniform(0.5, 1.0))
                    rt += d
                    top = min(100, max(62, top + rng.randint(-4, 4)))
            elif tex == "octaves":
                p = top
                while rt < h_end - 0.05:
                    d = step(rt, rng.choice([0.1, 0.125, 0.2, 0.25, 0.4]))
                    v = vel(rt)
                    for q in (p - 12, p) + ((p - 24,) if rng.random() < 0.2 else ()):
                        w.note(ch, q, v + rng.randint(-4, 4), rt + rng.uniform(0, 0.008), rt + d * rng.uniform(0.6, 1.0))
                    rt += d
                    p = min(104, max(60, p + rng.choice([-2, -1, 1, 2, 3, -3, 0])))
                    while p % 12 not in scale:
                        p += 1
            else:  # repeated notes or chords
                ps = [top] if rng.random() < 0.5 else [q for q in range(top - 9, top + 1) if q % 12 in pcs]
                while rt < h_end - 0.03:
                    d = step(rt, 1.0 / rng.uniform(8.0, 14.0))
                    v = vel(rt)
                    for q in ps:
                        w.note(ch, q, v + rng.randint(-4, 4), rt + rng.uniform(0, 0.01), rt + d * rng.uniform(0.5, 0.9))
                    rt += d
            t = h_end
        t = phrase_end + (rng.uniform(0.05, 0.6) if rng.random() < 0.3 else 0.0)


GUITAR_STYLES = {"melody": 3, "arpeggio": 2, "doublestop": 1, "power": 1, "chords": 1, "rest": 0.3}
KEYBOARD_STYLES = {"melody": 2, "scale": 1, "arpeggio": 2, "chords": 3, "dense": 1, "repeated": 1, "rest": 0.3}
LINE_STYLES = {"melody": 4, "scale": 2, "arpeggio": 1, "repeated": 1, "rest": 0.5, "chords": 0.5}
SYNTH_RANGES = {"additive": (36, 96), "organ": (36, 96), "pluck": (40, 88), "distpluck": (40, 84)}


def freepats_programs():
    """Melodic programs the freepats configuration maps (bank 0); the rest would render silent."""
    progs, in_bank = set(), False
    try:
        with open(FREEPATS_CFG) as f:
            for line in f:
                word = line.split()
                if not word or word[0].startswith("#"):
                    continue
                if word[0] in ("bank", "drumset"):
                    in_bank = word[0] == "bank" and word[1:2] == ["0"]
                elif in_bank and word[0].isdigit():
                    progs.add(int(word[0]))
    except OSError:
        pass
    return progs


FREEPATS_PROGRAMS = freepats_programs()


def gen_families(rng, w, fams, end, pedals, programs, allowed=None):
    """One channel per GM family, each with its own program, range, styles and volume."""
    for ch, fam in enumerate(fams):
        progs, lo, hi = FAMILIES[fam]
        prog = rng.choice([p for p in progs if allowed is None or p in allowed])
        w.program(ch, prog)
        programs.append(prog)
        if fam in ("distguitar", "guitar"):
            styles = GUITAR_STYLES
        elif fam in ("piano", "organ", "pad", "chromatic"):
            styles = KEYBOARD_STYLES
        else:
            styles = LINE_STYLES
        gen_part(rng, w, ch, lo, hi, 0.2 + rng.uniform(0, 1), end, styles,
                 poly_max=4 if len(fams) > 1 else 6)
        w.control(ch, 7, rng.randint(70, 127), 0.0)
        if fam == "piano" and rng.random() < 0.5:
            t = rng.uniform(0, 2)
            while t < end:
                a, b = t, min(end, t + rng.uniform(0.5, 4))
                w.control(ch, 64, 127, a)
                w.control(ch, 64, 0, b)
                pedals.append((a, b, ch))
                t = b + rng.uniform(0.05, 3)


def render(midi_path, wav_path, rate, fonts, rng):
    reverb = rng.random() < 0.6
    chorus = rng.random() < 0.4
    cmd = ["fluidsynth", "-ni", "-q", "-F", wav_path, "-r", str(rate), "-g", "0.5",
           "-o", "synth.reverb.active=%d" % int(reverb), "-o", "synth.chorus.active=%d" % int(chorus),
           "-o", "synth.cpu-cores=1"]
    if reverb:
        cmd += ["-o", "synth.reverb.room-size=%.2f" % rng.uniform(0.1, 0.9),
                "-o", "synth.reverb.level=%.2f" % rng.uniform(0.1, 0.9),
                "-o", "synth.reverb.damp=%.2f" % rng.uniform(0.0, 0.8)]
    if chorus:
        cmd += ["-o", "synth.chorus.depth=%.1f" % rng.uniform(2, 12),
                "-o", "synth.chorus.level=%.2f" % rng.uniform(0.5, 3)]
    if any(f.endswith(".sf3") for f in fonts):
        # loads only the samples the clip plays instead of decompressing the whole font: same audio, 4x faster
        cmd += ["-o", "synth.dynamic-sample-loading=1"]
    cmd += fonts + [midi_path]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def render_timidity(midi_path, wav_path, rate, rng):
    # --preserve-silence: timidity otherwise drops the lead-in before the first note
    cmd = ["timidity", "-c", FREEPATS_CFG, "-Ow", "--preserve-silence", "-s", str(rate), "-o", wav_path,
           "-EFreverb=%s" % rng.choice(["d", "f", "G"]), "-EFchorus=%s" % rng.choice(["d", "n"]), midi_path]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def augment(x, rate, rng):
    """Random EQ (two biquad shelves/peaks), gain and noise at the render rate."""
    if rng.random() < 0.7:
        for _ in range(rng.randint(1, 2)):
            f0 = math.exp(rng.uniform(math.log(80), math.log(min(8000, rate * 0.4))))
            gain_db = rng.uniform(-12, 12)
            q = rng.uniform(0.4, 2.0)
            a = 10 ** (gain_db / 40)
            w0 = 2 * math.pi * f0 / rate
            alpha = math.sin(w0) / (2 * q)
            b = [1 + alpha * a, -2 * math.cos(w0), 1 - alpha * a]
            aa = [1 + alpha / a, -2 * math.cos(w0), 1 - alpha / a]
            x = sps.lfilter(b, aa, x)
    peak = np.max(np.abs(x)) + 1e-9
    x = x / peak * 10 ** (rng.uniform(-30, -1) / 20)
    if rng.random() < 0.5:
        level = 10 ** (rng.uniform(-70, -35) / 20)
        noise = np.random.default_rng(rng.randint(0, 2 ** 31)).standard_normal(len(x))
        if rng.random() < 0.5:
            noise = sps.lfilter([1.0], [1.0, -0.95], noise) * 0.2
        x = x + noise * level
    return x.astype(np.float32)


def to_16k(x, rate):
    if rate == common.RATE:
        return x
    g = math.gcd(int(rate), common.RATE)
    return sps.resample_poly(x, common.RATE // g, int(rate) // g).astype(np.float32)


_front = None


def features(x16):
    """The front end's spectrogram [NUM_BINS, F] and the sharp spectrogram's low bins [SHARP_BINS, F]."""
    global _front
    import torch
    torch.set_num_threads(1)
    if _front is None:
        _front = common.FrontEnd(sharp=True)
    with torch.no_grad():
        spec = _front(torch.from_numpy(x16))
    return spec[0, 0].numpy(), spec[0, 1, :common.SHARP_BINS].numpy()


def save_sharp(stem, sharp):
    np.save(stem + ".sharp.tmp.npy", sharp.astype(np.float16))
    os.replace(stem + ".sharp.tmp.npy", stem + ".sharp.npy")


def add_sharp(net, seed):
    """Adds the sharp sidecar to a training clip made before it existed, from the clip's stored audio."""
    stem = os.path.join(common.WORK, "data", net, "train", str(seed))
    if not os.path.exists(stem + ".npz") or os.path.exists(stem + ".sharp.npy"):
        return
    x16 = np.load(stem + ".npz")["audio16"].astype(np.float32)
    save_sharp(stem, features(common.plugin_input(x16))[1])


def make_one(net, split, seed, sources=None):
    out_dir = os.path.join(common.WORK, "data", net, split)
    os.makedirs(out_dir, exist_ok=True)
    stem = os.path.join(out_dir, str(seed))
    done = stem + (".npz" if split == "train" else ".json")
    if os.path.exists(done):
        return
    rng, w, end, pedals, programs, (source, kinds) = gen_clip(net, seed, split)
    if sources and source not in sources:
        return False
    with tempfile.TemporaryDirectory(dir=common.WORK) as tmp:
        mid = os.path.join(tmp, "clip.mid")
        wav = os.path.join(tmp, "clip.wav")
        notes = w.finish(mid, end)
        notes = sustain_offsets(notes, pedals)
        rate = rng.choice(RENDER_RATES)
        if source == "synth":
            rate = rng.choice([32000, 44100, 48000])
            mono = synth.render(notes, kinds, rate, rng, end + 1.5).astype(np.float32)
            sr = rate
        else:
            amp = (kinds or {}).get("amp")
            if source == "freepats":
                render_timidity(mid, wav, rate, rng)
            else:
                fonts = OPL3_FONT if source == "opl3" else rng.choice(TRAIN_FONTS if split == "train" else VAL_FONTS)
                render(mid, wav, rate, fonts, rng)
            audio, sr = sf.read(wav, dtype="float32", always_2d=True)
            mono = audio.sum(axis=1)[:int(sr * (end + 1.5))]
            if amp is not None:
                mono = synth.amplifier(mono.astype(np.float64), amp, sr).astype(np.float32)
    mono = augment(mono, sr, rng)
    note_list = [(float(n[0]), float(n[1]), int(n[2]), int(n[3])) for n in notes]
    if split == "val":
        sf.write(stem + ".wav", mono, sr, subtype="FLOAT")
        with open(stem + ".json.tmp", "w") as f:
            json.dump({"seed": seed, "rate": sr, "programs": programs, "notes": note_list}, f)
        os.replace(stem + ".json.tmp", stem + ".json")
        return True
    x16 = to_16k(mono, sr)
    x = common.plugin_input(x16)
    spec, sharp = features(x)
    onset, frame, vel, vmask = common.make_labels(note_list, spec.shape[1])
    save_sharp(stem, sharp)
    np.savez(stem + ".tmp.npz", spec=spec.astype(np.float16), onset=onset.astype(np.float16),
             frame=frame.astype(np.uint8), vel=vel.astype(np.float16), vmask=vmask.astype(np.uint8),
             audio16=x16.astype(np.float16))
    os.replace(stem + ".tmp.npz", stem + ".npz")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=DATA_SETS, required=True, help="a network's data or an extra set")
    ap.add_argument("--split", choices=["train", "val"], required=True)
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--stride", type=int, default=1, help="make every stride-th clip (for parallel workers)")
    ap.add_argument("--offset", type=int, default=0)
    ap.add_argument("--add-sharp", action="store_true",
                    help="only add the sharp sidecar to training clips made without one")
    ap.add_argument("--sources", default="",
                    help="comma-separated sound sources to keep (fluid, opl3, freepats, synth); other seeds are skipped")
    args = ap.parse_args()
    if (args.net, args.split) not in SEED_BASE:
        ap.error("%s has no %s clips" % (args.net, args.split))
    base = SEED_BASE[(args.net, args.split)]
    for i in range(args.first + args.offset, args.first + args.count, args.stride):
        if args.add_sharp:
            add_sharp(args.net, base + i)
            continue
        sources = set(s for s in args.sources.split(",") if s)
        if make_one(args.net, args.split, base + i, sources) is False:
            continue
        print(args.net, args.split, base + i, flush=True)


if __name__ == "__main__":
    main()
