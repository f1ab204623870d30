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
    EXPECT_EQ(utf8_from_wide(u"a\U0001F600b", 2), "a\xF0\x9F\x98\x80") << "a pair is one character";
    EXPECT_EQ(utf8_from_wide(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz") << "lone surrogate";
    EXPECT_EQ(utf8_from_wide(std::u16string(300, u'x')).size(), 255u);
}

TEST(WideText, FoldingMatchesCaseVariants) {
    EXPECT_EQ(wide_fold(u"SOUND Support"), wide_fold(u"sound support"));
    EXPECT_EQ(wide_fold(u"ÄÖÜ ŁŽ ΣΩ ЖЁ"), u"äöü łž σω жё");
    EXPECT_NE(wide_fold(u"ß"), wide_fold(u"ss"));
    EXPECT_EQ(wide_fold(u"×"), u"×") << "the multiplication sign is no letter";
}

} // namespace
