#include "NoteEditor/NoteNaming.h"

std::string NoteNameOf (int pitch, bool flat)
{
    static const char* const sharpNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flatNames[] { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    if (pitch < 0 || pitch > 127)
        return {};
    return std::string ((flat ? flatNames : sharpNames)[pitch % 12]) + std::to_string (pitch / 12 - 1);
}
