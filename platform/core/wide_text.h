#pragma once
// Conversions between the program's narrow UTF-8 text and the wide UTF-16
// text of windows, the registry and the plug-in interface. Malformed input
// becomes U+FFFD; a cut never splits a character.

#include <cstddef>
#include <string>
#include <string_view>

// At most max_units UTF-16 code units (without terminator).
std::u16string wide_from_utf8(std::string_view text, std::size_t max_units = 255);
// At most max_chars characters (code points).
std::string utf8_from_wide(std::u16string_view text, std::size_t max_chars = 255);
// Text up to its first terminator, or the whole buffer when it has none.
std::u16string_view wide_until_nul(const char16_t* text, std::size_t max_units);

// Folds letters to one case so that names compare case-insensitively
// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic).
char16_t wide_fold_char(char16_t c);
std::u16string wide_fold(std::u16string_view text);
