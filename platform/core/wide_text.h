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

// Folds letters to one case so that names compare case-insensitively:
// Unicode's simple case folding (one character to one character, so "ß"
// stays apart from "ss"), for every script and beyond the 16-bit range.
// One addition: the dotted capital "İ" folds to the dotless "ı", as earlier
// builds folded it, so names they stored are still found; neither matches
// "i". Unpaired surrogates stay as they are.
char32_t wide_fold_code_point(char32_t c);
std::u16string wide_fold(std::u16string_view text);

// The folding of earlier builds (ASCII, Latin-1, Latin Extended-A, Greek
// without accents, Cyrillic), kept to recognise names they stored. Folding
// its result with wide_fold gives exactly wide_fold of the original.
std::u16string wide_fold_legacy(std::u16string_view text);
