/*
 * Checks conversion between UTF-8 and UTF-16 and the case folding of UTF-16 text. wide_from_utf8
 * takes a cap in UTF-16 units. utf8_from_wide takes an optional count of characters, where a
 * surrogate pair is one character. wide_fold is compared with Unicode simple case folding, and
 * with wide_fold_legacy so that names folded by the older rule still match.
 */
#include "platform/core/wide_text.h"

#include <gtest/gtest.h>

namespace {

TEST(WideText, Utf8ToWide) {
    struct Case {
        const char* label;
        std::string in;
        std::size_t cap;
        std::u16string out;
    };
    // Cap 4 keeps "abcd". In "a pair is never split", cap 3 would end halfway through the two-unit
    // emoji, so the whole pair is dropped, leaving "ab". Each bad input byte becomes one U+FFFD.
    const Case cases[] = {
        {"ascii", "abc", 255, u"abc"},
        {"two and three bytes", "Zürich ✓", 255, u"Zürich ✓"},
        {"outside the BMP", "a\xF0\x9F\x98\x80", 255, u"a\U0001F600"},
        {"cut at the cap", "abcdef", 4, u"abcd"},
        {"a pair is never split", "ab\xF0\x9F\x98\x80", 3, u"ab"},
        {"stray continuation", "a\x80z", 255, u"a\uFFFDz"},
        {"truncated sequence", "a\xE2\x9C", 255, u"a\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", 255, u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", 255, u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF5\x80\x80\x80", 255, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wide_from_utf8(c.in, c.cap), c.out) << c.label;
}

TEST(WideText, WideToUtf8) {
    EXPECT_EQ(utf8_from_wide(u"Zürich ✓"), "Zürich ✓");
    EXPECT_EQ(utf8_from_wide(u"a\U0001F600b"), "a\xF0\x9F\x98\x80"
                                               "b");
    // A count of 2 keeps "a" and the whole emoji, because the pair counts as one character.
    EXPECT_EQ(utf8_from_wide(u"a\U0001F600b", 2), "a\xF0\x9F\x98\x80") << "a pair is one character";
    // A lone high surrogate has no code point, so it becomes U+FFFD in the output.
    EXPECT_EQ(utf8_from_wide(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz") << "lone surrogate";
    // With no count given, 300 ASCII characters come back as 255 bytes.
    EXPECT_EQ(utf8_from_wide(std::u16string(300, u'x')).size(), 255u);
}

TEST(WideText, FoldingMatchesCaseVariants) {
    EXPECT_EQ(wide_fold(u"SOUND Support"), wide_fold(u"sound support"));
    EXPECT_EQ(wide_fold(u"ÄÖÜ ŁŽ ΣΩ ЖЁ"), u"äöü łž σω жё");
    // Simple folding leaves ß as one letter, so it never equals "ss".
    EXPECT_NE(wide_fold(u"ß"), wide_fold(u"ss"));
    EXPECT_EQ(wide_fold(u"×"), u"×") << "the multiplication sign is no letter";
}

// Pairs that must fold alike, and pairs that must stay apart, across the
// scripts that the earlier folding missed.
TEST(WideText, FoldingIsUnicodeSimpleCaseFolding) {
    struct Case {
        const char* label;
        std::u16string a;
        std::u16string b;
        bool alike;
    };
    // The cases that must stay apart show that İ and ı fold to one letter that is neither i nor I.
    // They also show that σ never equals ς followed by a combining accent, since that is two
    // characters.
    const Case cases[] = {
        {"Greek alpha with tonos", u"Ά", u"ά", true},
        {"Greek epsilon with tonos", u"Έ", u"έ", true},
        {"Greek omicron with tonos", u"Ό", u"ό", true},
        {"Greek omega with tonos", u"Ώ", u"ώ", true},
        {"Greek iota with dialytika", u"Ϊ", u"ϊ", true},
        {"final sigma and sigma", u"ς", u"σ", true},
        {"final sigma and capital", u"ς", u"Σ", true},
        {"long s", u"ſ", u"s", true},
        {"long s and capital S", u"ſ", u"S", true},
        {"micro sign and mu", u"µ", u"μ", true},
        {"kelvin sign", u"\u212A", u"k", true},
        {"Armenian", u"Ա", u"ա", true},
        {"Georgian Mtavruli", u"\u1C90", u"\u10D0", true},
        {"Latin Extended-B", u"Ǆ", u"ǆ", true},
        {"Cherokee folds to its capitals", u"\uAB70", u"\u13A0", true},
        {"fullwidth", u"Ａ", u"ａ", true},
        {"Deseret, beyond 16 bits", u"\U00010400", u"\U00010428", true},
        {"Adlam, beyond 16 bits", u"\U0001E900", u"\U0001E922", true},
        {"dotted capital I and dotless i: one letter, as earlier builds had it", u"İ", u"ı", true},
        {"dotted capital I is no i", u"İ", u"i", false},
        {"dotless i is no i", u"ı", u"I", false},
        {"sharp s is not ss (that needs full folding)", u"ß", u"ss", false},
        {"no folding across letters", u"σ", u"ς\u0301", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wide_fold(c.a) == wide_fold(c.b), c.alike) << c.label;

    EXPECT_EQ(wide_fold(u"ΆΈΌΏ ΣΑΣ ſ"), u"άέόώ σασ s");
    // The unpaired surrogate is copied as it is, and the Z after it still folds.
    EXPECT_EQ(wide_fold(std::u16string(u"a\xD801Z")), std::u16string(u"a\xD801z"))
        << "a lone surrogate stays, the rest folds";
    EXPECT_EQ(wide_fold(u"\U00010400x"), u"\U00010428x") << "a pair folds as one character";
}

// Names stored by earlier builds were folded by the old rule; folding that
// result again must give what folding the original gives, for every
// character of the 16-bit range, or stored names would be lost.
TEST(WideText, FoldingTheLegacyFoldingChangesNothing) {
    // Covers every 16-bit code point except the surrogate block, which holds no characters alone.
    // ASSERT stops at the first mismatch and prints it in hex, and +c turns the char32_t into a
    // number for the stream.
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::u16string one(1, static_cast<char16_t>(c));
        ASSERT_EQ(wide_fold(wide_fold_legacy(one)), wide_fold(one)) << std::hex << +c;
    }
}

} // namespace
