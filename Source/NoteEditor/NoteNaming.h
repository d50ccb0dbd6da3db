#pragma once

#include <string>

/** "C4" for 60, "C#4" or "Db4" for 61 (sharps or flats), "" outside 0..127. */
std::string NoteNameOf (int pitch, bool flat);
