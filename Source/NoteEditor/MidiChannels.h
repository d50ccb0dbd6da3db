#pragma once

/** The MIDI channels (1 to 16) notes sound and export on: drums on the General MIDI percussion channel. */
namespace MidiChannels
{
constexpr int pitched = 1;
constexpr int drums = 10;

constexpr int forTrack (bool isDrumTrack) { return isDrumTrack ? drums : pitched; }
} // namespace MidiChannels
