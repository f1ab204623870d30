#pragma once
// The account texts of this library. One set per library: the library
// serves one object, and the pointers handed to the program stay valid for
// the life of the process.

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kServiceBufferChars = 256;
// What a dialog edit gives at most: 255 characters of text request room,
// one of them the terminator.
inline constexpr int kEditMaxChars = 254;

struct MServiceBuffers {
    char16_t userName[kServiceBufferChars] = {};
    char16_t password[kServiceBufferChars] = {};
    char16_t server[kServiceBufferChars] = {};
    char16_t address[kServiceBufferChars] = {};
    char16_t shapedAddress[kServiceBufferChars] = {};
};

MServiceBuffers& ServiceBuffers();

// Copies text into a buffer, cut so that it fits with its terminator and
// never in the middle of a surrogate pair. Leaves the buffer untouched when
// it already holds that text, so a getter racing a reload on another
// thread never sees an unchanged value blink.
void StoreText(char16_t (&buffer)[kServiceBufferChars], std::u16string_view text);
std::u16string_view TextOf(const char16_t (&buffer)[kServiceBufferChars]);
// Cuts text to at most maxUnits code units without splitting a pair.
std::u16string_view CutText(std::u16string_view text, std::size_t maxUnits);
