#pragma once
// The two files of the device folder without which the stored settings mean
// nothing: the settings store (registry.db) and the key that locks the
// stored passwords (.palavero/protect.key). When either has been damaged,
// overwritten or replaced, the user is told once at start-up which file it
// is and what to do, instead of meeting an empty account or the setup
// wizard without a word.

#include <optional>
#include <string>

struct MStoredFilesProblem {
    std::u16string text; // names the file and what to do
    bool fatal = false;  // nothing can be read or stored: the program ends
};

// None when both files are usable (or the store cannot be reached at all,
// which is no damage of a file).
std::optional<MStoredFilesProblem> FindStoredFilesProblem();

// Tells the problem in a box titled "Palavero", if there is one. False when
// the program must end.
bool TellStoredFilesProblem();
