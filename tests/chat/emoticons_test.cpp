// The emoticon substitution: scan order, first occurrence per code, and
// that codes are found only in text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chat/emoticons.h"

namespace {

// Builds the exact picture tag that substitution writes for an image name, so the expected strings
// stay in step with EmoticonTag instead of repeating its format.
std::string img(const char* name) {
    return EmoticonTag(name);
}

// Each code is replaced only at its first occurrence: in ":) :)" the second ":)" stays text, while
// ":-) :)" gives two pictures because they are two different codes; "O:-)" becomes the good
// picture rather than "O" plus the happy one.
TEST(Emoticons, SubstitutesInScanOrder) {
    const struct {
        std::string text, html;
    } cases[] = {
        {":-)", img("IDB_EMOTICON_HAPPY")},
        {"O:-)", img("IDB_EMOTICON_GOOD")},
        {":) :)", img("IDB_EMOTICON_HAPPY") + " :)"},
        {":-) :)", img("IDB_EMOTICON_HAPPY") + " " + img("IDB_EMOTICON_HAPPY")},
        {":P", img("IDB_EMOTICON_TONGUE")},
        {":p", img("IDB_EMOTICON_TONGUE")},
        {":-P", ":-P"},
        {"(*)", "(" + img("IDB_EMOTICON_STAR") + ")"},
        {":\\>", img("IDB_EMOTICON_HAPPY")},
        {"<3 you", img("IDB_EMOTICON_LOVE") + " you"},
        {"@-}--", img("IDB_EMOTICON_FLOWER")},
        {"(&) & <b>", img("IDB_EMOTICON_DOG") + " &amp; &lt;b&gt;"},
        // An inserted picture is never matched again, not even across its end.
        {"O:):)", img("IDB_EMOTICON_GOOD") + img("IDB_EMOTICON_HAPPY")},
        {"no codes here", "no codes here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The input is plain text and the result is HTML, so characters outside codes come back
        // escaped, as in "&" to "&amp;" and "<b>" to "&lt;b&gt;".
        EXPECT_EQ(SubstituteEmoticons(c.text), c.html);
    }
}

// Placing each code between "x " and " y" checks that it is found mid-text, and the row's image
// name must resolve to a resource id of at least zero.
TEST(Emoticons, EveryCodeGivesAPictureOfTheImageTable) {
    for (const EmoticonCode& row : kEmoticonCodes) {
        SCOPED_TRACE(row.code);
        const std::string html = SubstituteEmoticons(std::string("x ") + row.code + " y");
        // Only checks that some picture appears, not which one.
        EXPECT_NE(html.find("<IMG SRC = \""), std::string::npos);
        EXPECT_GE(EmoticonResourceId(row.image), 0);
    }
}

// Names match exactly: another case, a trailing space or the empty name all give -1.
TEST(Emoticons, ImageNamesMapToResources) {
    EXPECT_EQ(EmoticonResourceId("IDB_EMOTICON_GOOD"), 122);
    EXPECT_EQ(EmoticonResourceId("IDB_EMOTICON_FIRE"), 152);
    EXPECT_EQ(EmoticonResourceId("IDB_EMOTICON_MOON"), 182);
    EXPECT_EQ(EmoticonResourceId("IDB_EMOTICON_WILTED"), 184);
    EXPECT_EQ(EmoticonResourceId("idb_emoticon_good"), -1);
    EXPECT_EQ(EmoticonResourceId("IDB_EMOTICON_GOOD "), -1);
    EXPECT_EQ(EmoticonResourceId(""), -1);
    // A set drops repeated ids, so 63 counts distinct resources, not table rows.
    std::set<int> ids;
    for (const EmoticonImage& image : kEmoticonImages)
        ids.insert(image.resourceId);
    EXPECT_EQ(ids.size(), 63u); // the moon is listed twice
}

// On Markup the substitution looks only at text pieces: ":)" inside the FONT attribute stays,
// while "*" in the text becomes the star.
TEST(Emoticons, CodesInMarkupAreLeftAlone) {
    Markup m;
    markup_add_tag(m, "<FONT FACE=\"a:)\">");
    markup_add_text(m, "x*");
    markup_add_tag(m, "</FONT>");
    EXPECT_EQ(markup_html(substitute_emoticons(m)),
              "<FONT FACE=\"a:)\">x" + img("IDB_EMOTICON_STAR") + "</FONT>");
}

// A link's text is its address: a code in it stays, the same code after
// the link becomes its picture.
TEST(Emoticons, CodesInALinksTextAreLeftAlone) {
    // The link's text piece keeps its ":-/", but the separate text piece after "</A>" is
    // substituted, so the skip ends with the link.
    Markup m;
    markup_add_tag(m, "<A HREF=\"https://e.org/:-/x\">");
    markup_add_text(m, "https://e.org/:-/x");
    markup_add_tag(m, "</A>");
    markup_add_text(m, " :-/");
    EXPECT_EQ(markup_html(substitute_emoticons(m)),
              "<A HREF=\"https://e.org/:-/x\">https://e.org/:-/x</A> " +
                  img("IDB_EMOTICON_CONFUSED"));
}

} // namespace
