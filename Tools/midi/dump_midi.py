#!/usr/bin/python3
"""Prints a MIDI file's content, read with mido, one event per line with absolute ticks.

Used by the tests as a reader independent of JUCE. Lines:
  header <type> <ticks per beat> <tracks>
  <track> <tick> tempo <microseconds per beat>
  <track> <tick> time_signature <numerator> <denominator>
  <track> <tick> key_signature <key name>
  <track> <tick> note_on|note_off <channel> <note> <velocity>
"""
import sys

import mido


def main(path):
    mid = mido.MidiFile(path)
    print("header", mid.type, mid.ticks_per_beat, len(mid.tracks))
    for index, track in enumerate(mid.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "set_tempo":
                print(index, tick, "tempo", msg.tempo)
            elif msg.type == "time_signature":
                print(index, tick, "time_signature", msg.numerator, msg.denominator)
            elif msg.type == "key_signature":
                print(index, tick, "key_signature", msg.key)
            elif msg.type in ("note_on", "note_off"):
                print(index, tick, msg.type, msg.channel, msg.note, msg.velocity)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
