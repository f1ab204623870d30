#pragma once
// The default registry of a fresh device, read from a small text file:
//
//   # comment
//   [HKEY_LOCAL_MACHINE\Software\Some Key]
//   dword NumberServices = 6
//   sz Service0 = ombrel
//
// Lines name a type (dword: four-byte number, sz: text), the value name
// (which may hold spaces) and, after " = ", the value. Values already in the
// registry are kept.

#include <string>

// False when the file cannot be read, a line is malformed or a write fails.
bool reg_import_defaults(const std::string& file);
