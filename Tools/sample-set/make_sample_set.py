#!/usr/bin/python3
"""Renders the sampler's four piano recordings (F#2, F#3, F#4, F#5) into Resources/Samples.

Each file is one piano note from Debian's fluid-soundfont-gm (FluidR3_GM.sf2, MIT licence, Frank Wen),
rendered by fluidsynth without reverb or chorus, then trimmed of its leading silence, cut to its length
with a short fade-out and written as 16-bit stereo 44.1 kHz WAV.

Each zone plays its recording up to about an octave below its root, so where two zones meet, the lower
zone's recording at its root stands next to the upper zone's recording pitched down 11 semitones. Each
channel of each recording gets its own gain, so that at every boundary the two neighbours have the same
RMS over their first BOUNDARY_SECONDS, played as the sampler plays them (linear interpolation), channel by
channel: a MIDI track plays the left channel alone, the audition both. Then one common gain brings the
loudest file to a peak of -3 dBFS.

Needs the Debian packages fluidsynth, fluid-soundfont-gm, python3-numpy and python3-mido.
Usage: make_sample_set.py [output folder]   (default: Resources/Samples of this checkout)
"""

import os
import subprocess
import sys
import tempfile
import wave

import mido
import numpy as np

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
VELOCITY = 100
FADE_SECONDS = 0.25
PEAK = 10 ** (-3 / 20)
BOUNDARY_SECONDS = 0.5

# name, MIDI note (the zone's root and its highest note, except for the top zone), length in seconds
# (shorter for higher notes, as a piano's decay is); from the bottom zone up.
ZONES = [
    ("F#2", 42, 7.9),
    ("F#3", 54, 6.7),
    ("F#4", 66, 5.5),
    ("F#5", 78, 4.4),
]


def write_midi(path, note, hold_seconds):
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))  # 120 bpm: 960 ticks a second
    track.append(mido.Message("program_change", program=0, time=0))  # Acoustic Grand Piano
    track.append(mido.Message("note_on", note=note, velocity=VELOCITY, time=0))
    track.append(mido.Message("note_off", note=note, velocity=0, time=int(hold_seconds * 960)))
    track.append(mido.MetaMessage("end_of_track", time=960))
    mid.save(path)


def render(note, seconds, folder):
    midi_path = os.path.join(folder, f"{note}.mid")
    wav_path = os.path.join(folder, f"{note}.wav")
    # Key held to just before the cut, so the fade-out shapes the end rather than the damper.
    write_midi(midi_path, note, seconds)
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE),
                    "-T", "wav", "-O", "float", "-F", wav_path, SOUNDFONT, midi_path], check=True)
    return read_float_wav(wav_path)


def read_float_wav(path):
    # Python's wave module reads PCM only; fluidsynth's float WAV is parsed by hand (fmt tag 3).
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    channels = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            channels = int.from_bytes(body[2:4], "little")
            assert int.from_bytes(body[0:2], "little") == 3, "fluidsynth did not write float samples"
        elif cid == b"data":
            samples = np.frombuffer(body, dtype="<f4")
            return samples.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise RuntimeError("no data chunk in " + path)


def shape(samples, seconds):
    loud = np.nonzero(np.max(np.abs(samples), axis=1) > 1e-4)[0]
    start = int(loud[0]) if len(loud) else 0
    n = int(round(seconds * RATE))
    out = np.zeros((n, 2), dtype=np.float64)
    piece = samples[start:start + n]
    out[:len(piece)] = piece
    fade = int(FADE_SECONDS * RATE)
    out[n - fade:] *= np.linspace(1.0, 0.0, fade)[:, None]
    return out


def played_rms(samples, semitones, seconds):
    """RMS per channel of the first seconds of a recording played shifted, as the sampler reads it."""
    step = 2.0 ** (semitones / 12.0)
    n = int(round(seconds * RATE))
    pos = np.arange(n) * step
    pos = pos[pos < len(samples) - 1]
    i = pos.astype(np.int64)
    frac = (pos - i)[:, None]
    played = samples[i] * (1.0 - frac) + samples[i + 1] * frac
    return np.sqrt(np.mean(played ** 2, axis=0))


def boundary_gains(shaped):
    """Per-channel gains that make every zone meet its lower neighbour at the same level, bottom zone 1."""
    gains = {ZONES[0][0]: np.ones(2)}
    for (low, low_root, _), (high, high_root, _) in zip(ZONES, ZONES[1:]):
        below = played_rms(shaped[low], 0, BOUNDARY_SECONDS)
        above = played_rms(shaped[high], low_root + 1 - high_root, BOUNDARY_SECONDS)
        gains[high] = gains[low] * below / above
    return gains


def write_pcm16(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "Resources", "Samples")
    os.makedirs(out_folder, exist_ok=True)

    shaped = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, note, seconds in ZONES:
            shaped[name] = shape(render(note, seconds, tmp), seconds)

    gains = boundary_gains(shaped)
    levelled = {name: shaped[name] * gains[name] for name in shaped}
    gain = PEAK / max(np.max(np.abs(s)) for s in levelled.values())
    for name, _, seconds in ZONES:
        path = os.path.join(out_folder, f"piano_{name.replace('#', 's')}.wav")
        write_pcm16(path, levelled[name] * gain)
        print(f"{path}: {seconds} s")


if __name__ == "__main__":
    main()
