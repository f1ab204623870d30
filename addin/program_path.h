#pragma once
// Where the program is that the add-in starts.

#include <string>

// $PALAVERO_PROGRAM when set; else a "palavero" beside the file holding this
// code (the add-in library or the palavero-contact command) when there is
// one; else the build tree's app/palavero when this code runs from the build
// tree; else the installed program.
std::string PalaveroProgramPath();
