#pragma once
// Emoticon codes and the program's emoticon pictures. Codes are matched in
// the text of a piece only: never inside markup, and never inside an image
// tag inserted for an earlier code.

#include <string>
#include <string_view>

#include "chat/markup.h"

struct EmoticonCode {
    const char* code;
    const char* image;
};
struct EmoticonImage {
    const char* name;
    int resourceId;
};

// The scan order of the codes, and the pictures in lookup order.
extern const EmoticonCode kEmoticonCodes[79];
extern const EmoticonImage kEmoticonImages[64];

// "<IMG SRC = "name"></IMG>"
std::string EmoticonTag(std::string_view imageName);
// The bitmap resource of an image name (exact, case-sensitive), or -1.
int EmoticonResourceId(std::string_view imageName);

// For each code in scan order, its first occurrence in the text of the
// pieces (as changed by the codes before it) becomes the code's picture;
// the text of a link keeps its codes.
Markup substitute_emoticons(const Markup& m);
// The same on plain text, written as HTML.
std::string SubstituteEmoticons(std::string_view text);
