#pragma once

#include <set>
#include <string>

/** Key names whose notes are spelled with flats. */
struct KeySignatureNames
{
    /** 1 when the key name is a flat key, else 0. */
    static int lookup (const std::string& keyName)
    {
        static const std::set<std::string> flatKeys { "F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb",
                                                      "Dm", "Gm", "Cm", "Fm", "Bbm", "Ebm", "Abm" };
        return flatKeys.count (keyName) > 0 ? 1 : 0;
    }
};
