/*
 * Converts between UTF-8 and UTF-16 with caps on output length, and folds case so names compare
 * case-insensitively. Both converters pass through whole code points, so a cap never splits a
 * character, and malformed input becomes U+FFFD in either direction. Folding looks code points up
 * in a sorted table of runs after an ASCII shortcut. The legacy fold maps single UTF-16 units
 * through fixed ranges.
 */
#include "platform/core/wide_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/core/utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed sequences give
// U+FFFD and consume one byte.
char32_t next_utf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Leads 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4 take 1, 2 and 3 continuation bytes; continuation
    // bytes, 0xC0–0xC1 and leads above 0xF4 fail. Only the lead is consumed on failure, so each
    // stray continuation byte after it yields its own U+FFFD.
    int extra = lead > 0xF4 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    // A sequence cut off by the end of the text fails here: for E2 82 ending the text, i + 2
    // equals the size.
    if (extra < 0 || i + extra >= text.size()) {
        ++i;
        return kReplacement;
    }
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogate values.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

} // namespace

std::u16string wide_from_utf8(std::string_view text, std::size_t max_units) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = next_utf8(text, i);
        if (cp >= 0x10000) {
            // The cap is checked before appending, so a pair is never split. With max_units 2, "a"
            // followed by an emoji gives just "a", and the loop stops instead of fitting in later,
            // smaller characters.
            if (out.size() + 2 > max_units)
                break;
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (out.size() + 1 > max_units)
                break;
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf8_from_wide(std::u16string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < max_chars; ++chars) {
        char32_t cp = text[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 &&
            text[i] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        utf8_append(out, cp);
    }
    return out;
}

std::u16string_view wide_until_nul(const char16_t* text, std::size_t max_units) {
    if (!text)
        return {};
    std::size_t n = 0;
    while (n < max_units && text[n] != 0)
        ++n;
    return {text, n};
}

namespace {

// A run of count code points starting at first and spaced stride apart, each folding by adding
// delta. A run with first F, stride 2 and count 3 covers F, F+2 and F+4.
struct FoldRun {
    char32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

constexpr FoldRun kFoldRuns[] = {
#include "platform/core/case_fold_table.inc"
};

char16_t legacy_fold_char(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c + 0x20;
    if (c < 0xC0)
        return c;
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 0x20; // Latin-1 capitals
    if (c >= 0x100 && c <= 0x137)
        return c | 1; // pairs, capital even
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c + 1 : c; // pairs, capital odd
    if (c >= 0x14A && c <= 0x177)
        return c | 1;
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 0x20; // Greek
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20; // Cyrillic
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

} // namespace

char32_t wide_fold_code_point(char32_t c) {
    if (c < 0x80)
        return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
    // Earlier builds folded it so; simple folding leaves it alone.
    if (c == 0x130)
        return 0x131;
    // Needs kFoldRuns sorted by first. The run before the first one starting after c is the last
    // run starting at or before c, and a c below every run stays unchanged.
    auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                  [](char32_t v, const FoldRun& r) { return v < r.first; });
    if (after == std::begin(kFoldRuns))
        return c;
    const FoldRun& run = *(after - 1);
    char32_t offset = c - run.first;
    // Code points that fall between a run's members, or past its last member, stay unchanged.
    if (offset % run.stride != 0 || offset / run.stride >= run.count)
        return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

std::u16string wide_fold(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                    text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (!pair) {
            if (unit >= 0xD800 && unit <= 0xDFFF)
                out += unit; // a lone surrogate is no character to fold
            else
                out += static_cast<char16_t>(wide_fold_code_point(unit));
            continue;
        }
        // Joins the pair, folds the code point, and splits the result into a pair again.
        char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
        cp = wide_fold_code_point(cp) - 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    return out;
}

std::u16string wide_fold_legacy(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        c = legacy_fold_char(c);
    return out;
}
