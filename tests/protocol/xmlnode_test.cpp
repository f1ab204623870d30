/*
 * Tests the xmlnode tree API. They cover how text merges, how attributes keep their order or are
 * removed, escaping and serializing, path lookup with xmlnode_find, nodes created in a given pool,
 * calls with null, and joining a strbuf. Each test builds its own tree with xmlnode_make or a pool
 * and frees it at the end with xmlnode_drop or pool_drop. fixture() builds the one tree the find
 * tests walk. For serialized output that must be well formed, the test also parses it with expat.
 */
#include "protocol/xmlnode.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Turns a null result into "(null)", so results that may be null can be compared as std::string.
// Building a std::string from nullptr is not allowed.
std::string text_of(const char* s) {
    return s ? s : "(null)";
}

// A text added right after a text child joins that child and returns the same node. A length of 2
// takes only "cd" from "cdef", and -1 takes the whole string. Once an element sits in between, "g"
// becomes a second text node. That gives two text children, and xmlnode_text on the element gives
// only the first run, "abcd" (4 bytes).
TEST(XmlNode, TextMergesOnlyWithATextRightBefore) {
    xmlnode e = xmlnode_make("body");
    xmlnode first = xmlnode_add_text(e, "ab", -1);
    EXPECT_EQ(xmlnode_add_text(e, "cdef", 2), first); // merged, only 2 bytes taken
    xmlnode_add_element(e, "x");
    xmlnode third = xmlnode_add_text(e, "g", -1);
    EXPECT_NE(third, first);

    int texts = 0;
    for (xmlnode c = xmlnode_first_child(e); c; c = xmlnode_next_sibling(c))
        texts += xmlnode_kind(c) == XMLNODE_TEXT;
    EXPECT_EQ(texts, 2);
    EXPECT_STREQ(xmlnode_text(e), "abcd");
    EXPECT_EQ(xmlnode_data_length(first), 4);
    EXPECT_EQ(xmlnode_parent(third), e);
    xmlnode_drop(e);
}

// The pointer taken before the merge still reads "ab", so a merge writes the joined text to new
// storage instead of growing the old buffer.
TEST(XmlNode, AMergeLeavesAnEarlierCopyOfTheTextAlone) {
    xmlnode e = xmlnode_make("body");
    xmlnode_add_text(e, "ab", -1);
    const char* before = xmlnode_text(e);
    xmlnode_add_text(e, "cd", -1);
    EXPECT_STREQ(before, "ab");
    EXPECT_STREQ(xmlnode_text(e), "abcd");
    xmlnode_drop(e);
}

// Setting an existing name replaces its value but keeps its place: "type" stays ahead of "id".
// Setting a null value returns null and adds no attribute.
TEST(XmlNode, AttributesKeepTheirFirstPositionAndCanBeRemoved) {
    xmlnode e = xmlnode_make("iq");
    xmlnode_set_attr(e, "type", "get");
    xmlnode_set_attr(e, "id", "1");
    EXPECT_STREQ(xmlnode_set_attr(e, "type", "set"), "set");
    EXPECT_EQ(xmlnode_set_attr(e, "to", nullptr), nullptr);
    EXPECT_STREQ(xmlnode_serialize(e), "<iq type='set' id='1'/>");

    xmlnode_remove_attr(e, "type");
    EXPECT_STREQ(xmlnode_serialize(e), "<iq id='1'/>");
    xmlnode_set_attr(e, "a", "x");
    xmlnode_remove_attr(e, "a"); // the last one: the tail link must follow
    xmlnode_set_attr(e, "b", "y");
    EXPECT_STREQ(xmlnode_serialize(e), "<iq id='1' b='y'/>");
    EXPECT_EQ(xmlnode_attr(e, "type"), nullptr);
    EXPECT_EQ(xmlnode_attr(e, nullptr), nullptr);

    // The list is name/value pairs ended by nullptr. The existing "id" is updated in place and the
    // new "c" is added at the end.
    const char* pairs[] = {"c", "1", "id", "2", nullptr};
    xmlnode_set_attrs(e, pairs);
    EXPECT_STREQ(xmlnode_serialize(e), "<iq id='2' b='y' c='1'/>");
    xmlnode_drop(e);
}

// Attribute values are written in single quotes, so the apostrophe in the value becomes &apos;. In
// text, <, &, " and > are escaped. An element with no children is written as <x/>.
TEST(XmlNode, SerializesWithSingleQuotesAndEscapes) {
    xmlnode m = xmlnode_make("message");
    xmlnode_set_attr(m, "to", "o'neil@example.org");
    xmlnode_add_text(xmlnode_add_element(m, "body"), "a<b & \"c\" > d", -1);
    xmlnode_add_element(m, "x");
    EXPECT_STREQ(xmlnode_serialize(m),
                 "<message to='o&apos;neil@example.org'><body>a&lt;b &amp; &quot;c&quot; &gt; d"
                 "</body><x/></message>");
    xmlnode_drop(m);
}

// Only element nodes serialize. Null and a text node both give null, and a child element
// serializes on its own without its parent.
TEST(XmlNode, SerializeRefusesWhatIsNotAnElement) {
    EXPECT_EQ(xmlnode_serialize(nullptr), nullptr);
    xmlnode e = xmlnode_make("a");
    xmlnode t = xmlnode_add_text(e, "x", -1);
    EXPECT_EQ(xmlnode_serialize(t), nullptr);
    EXPECT_STREQ(xmlnode_serialize(xmlnode_add_element(e, "b")), "<b/>");
    xmlnode_drop(e);
}

TEST(XmlNode, AVeryDeepTreeSerializesWithoutExhaustingTheStack) {
    const int depth = 200000;
    xmlnode root = xmlnode_make("a");
    xmlnode n = root;
    for (int i = 0; i < depth; ++i)
        n = xmlnode_add_element(n, "a");
    xmlnode_add_text(n, "x", -1);
    std::string out = xmlnode_serialize(root);
    // There are 200001 elements, and each adds "<a>" and "</a>" (7 bytes), plus 1 byte for "x":
    // 200001 × 7 + 1.
    EXPECT_EQ(out.size(), size_t(depth + 1) * 7 + 1);
    // The innermost element comes after 200000 opening tags of 3 bytes each, so its "<a>x</a>" and
    // its parent's "</a>" start at offset 600000.
    EXPECT_EQ(out.find("<a>x</a></a>"), size_t(depth) * 3);
    xmlnode_drop(root);
}

// xml_escape returns the same input pointer when nothing needs escaping, and otherwise a copy from
// the pool. It escapes an existing entity again ("&amp;" becomes "&amp;amp;"). A null pool or null
// input gives null.
TEST(XmlNode, EscapeGivesTheSamePointerWhenNothingNeedsIt) {
    pool p = pool_make_sized(1024);
    const char* plain = "nothing to do here";
    EXPECT_EQ(xml_escape(p, plain), plain);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"", "&quot;"}, {"'", "&apos;"},          {"&", "&amp;"},         {"<", "&lt;"},
        {">", "&gt;"},    {"a&&b", "a&amp;&amp;b"}, {"&amp;", "&amp;amp;"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(xml_escape(p, c.in), c.out) << c.in;
    EXPECT_EQ(xml_escape(nullptr, "a"), nullptr);
    EXPECT_EQ(xml_escape(p, nullptr), nullptr);
    pool_drop(p);
}

// A control character pasted into a message cannot be written in XML at all,
// not even as a character reference; sent as it is, the server ends the
// stream and the message is lost with it.
TEST(XmlNode, SerializedTextIsAlwaysWellFormed) {
    // C0 control characters are dropped from both the attribute and the text, except tab, newline
    // and carriage return, which are written as they are. Escaping still applies to what remains.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"bell\x07 and form feed\x0c", "bell and form feed"},
        {"\x01\x02\x03", ""},
        {"tab\tline\nend\r", "tab\tline\nend\r"},
        {"esc\x1b[0m & <b>", "esc[0m &amp; &lt;b&gt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        xmlnode m = xmlnode_make("message");
        xmlnode_set_attr(m, "to", c.text);
        xmlnode_add_text(xmlnode_add_element(m, "body"), c.text, -1);
        std::string xml = xmlnode_serialize(m);
        EXPECT_EQ(xml, std::string("<message to='") + c.written + "'><body>" + c.written +
                           "</body></message>");
        // Parsing the whole output as the final chunk (XML_TRUE) checks that it is well formed. On
        // failure, expat's error text is printed with the result.
        XML_Parser parser = XML_ParserCreate(nullptr);
        EXPECT_EQ(XML_Parse(parser, xml.data(), int(xml.size()), XML_TRUE), XML_STATUS_OK)
            << XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        xmlnode_drop(m);
    }
}

// <r><x a='1'/><query xmlns='q1'/><item jid='j1'><g/></item><item jid='j2'><g>two</g></item>t</r>
xmlnode fixture() {
    xmlnode r = xmlnode_make("r");
    xmlnode_set_attr(xmlnode_add_element(r, "x"), "a", "1");
    xmlnode_set_attr(xmlnode_add_element(r, "query"), "xmlns", "q1");
    xmlnode i1 = xmlnode_add_element(r, "item");
    xmlnode_set_attr(i1, "jid", "j1");
    xmlnode_add_element(i1, "g");
    xmlnode i2 = xmlnode_add_element(r, "item");
    xmlnode_set_attr(i2, "jid", "j2");
    xmlnode_add_text(xmlnode_add_element(i2, "g"), "two", -1);
    // The text "t" is the last child, so the "t" path checks that text nodes are never matched by
    // name.
    xmlnode_add_text(r, "t", -1);
    return r;
}

// A path is element names joined by "/". "?attr" matches the first child that has that attribute,
// and "?attr=value" also compares the value. Either form may follow a name. Names compare
// case-sensitively ("Query" finds nothing), and an empty path finds nothing.
TEST(XmlNode, FindFollowsPaths) {
    xmlnode r = fixture();
    const struct {
        const char* path;
        const char* found; // serialized, or null
    } cases[] = {
        {"query", "<query xmlns='q1'/>"},
        {"item", "<item jid='j1'><g/></item>"},
        {"?xmlns", "<query xmlns='q1'/>"},
        {"?a", "<x a='1'/>"},
        {"item?jid=j2", "<item jid='j2'><g>two</g></item>"},
        {"item?jid=j3", nullptr},
        {"?jid=j2", "<item jid='j2'><g>two</g></item>"},
        {"query?xmlns", "<query xmlns='q1'/>"},
        {"x?xmlns", nullptr},
        // Every item is tried until one holds the rest of the path.
        {"item/g", "<g/>"},
        {"item/g/none", nullptr},
        {"item?jid=j2/g", nullptr}, // after "?" all is attribute value
        {"t", nullptr},             // text is not an element
        {"Query", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        xmlnode found = xmlnode_find(r, c.path);
        EXPECT_EQ(text_of(xmlnode_serialize(found)), text_of(c.found));
    }
    // xmlnode_find_text returns the text of the first match only. The first "g" (under j1) is
    // empty, so the result is null even though the second "g" holds "two".
    EXPECT_STREQ(xmlnode_find_text(r, "item/g"), nullptr); // first g found is the empty one
    EXPECT_EQ(xmlnode_find(r, nullptr), nullptr);
    EXPECT_EQ(xmlnode_find(nullptr, "x"), nullptr);
    xmlnode_drop(r);
}

// The first "a" has no "b", so the search goes on into the next child with the same name and finds
// the text there.
TEST(XmlNode, FindDescendsIntoEverySameNamedChild) {
    xmlnode r = xmlnode_make("r");
    xmlnode_add_element(r, "a");
    xmlnode_add_text(xmlnode_add_element(xmlnode_add_element(r, "a"), "b"), "found", -1);
    EXPECT_STREQ(xmlnode_find_text(r, "a/b"), "found");
    xmlnode_drop(r);
}

// xmlnode_make_in returns null for a kind value it does not accept, and for an element or
// attribute with no name. A text node ignores the name, has a null name, and lives in the given
// pool, so pool_drop frees it. A null pool makes the node create its own, which xmlnode_drop
// frees.
TEST(XmlNode, MakeInChecksKindAndName) {
    pool p = pool_make_sized(1024);
    EXPECT_EQ(xmlnode_make_in(p, "a", 3), nullptr);
    EXPECT_EQ(xmlnode_make_in(p, nullptr, XMLNODE_ELEMENT), nullptr);
    EXPECT_EQ(xmlnode_make_in(p, nullptr, XMLNODE_ATTR), nullptr);
    xmlnode t = xmlnode_make_in(p, "ignored", XMLNODE_TEXT);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(xmlnode_name(t), nullptr);
    EXPECT_EQ(xmlnode_pool(t), p);
    pool_drop(p);
    xmlnode own = xmlnode_make_in(nullptr, "own", XMLNODE_ELEMENT); // gets a pool of its own
    EXPECT_STREQ(xmlnode_name(own), "own");
    xmlnode_drop(own);
}

// Each call given a null node returns null, 0 or false, or does nothing, and does not fail.
TEST(XmlNode, NullNodesAreTolerated) {
    EXPECT_EQ(xmlnode_make(nullptr), nullptr);
    EXPECT_EQ(xmlnode_add_element(nullptr, "a"), nullptr);
    EXPECT_EQ(xmlnode_add_text(nullptr, "a", -1), nullptr);
    EXPECT_EQ(xmlnode_set_attr(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(xmlnode_text(nullptr), nullptr);
    EXPECT_EQ(xmlnode_kind(nullptr), 0u);
    EXPECT_FALSE(xmlnode_has_children(nullptr));
    xmlnode_remove_attr(nullptr, "a");
    xmlnode_set_attrs(nullptr, nullptr);
    xmlnode_drop(nullptr);
}

// Joining an empty strbuf gives null. Empty and null pieces add nothing. In strbuf_add_list a null
// entry is skipped ("e" still follows), and the buffer pointer itself ends the list.
TEST(StrBuf, JoinsPiecesInOrder) {
    pool p = pool_make_sized(1024);
    strbuf sb = strbuf_make(p);
    EXPECT_EQ(strbuf_join(sb), nullptr);
    strbuf_add(sb, "a");
    strbuf_add(sb, "");
    strbuf_add(sb, nullptr);
    strbuf_add_list(sb, "b", "cd", nullptr, "e", sb);
    EXPECT_STREQ(strbuf_join(sb), "abcde");
    EXPECT_EQ(strbuf_join(nullptr), nullptr);
    EXPECT_EQ(strbuf_make(nullptr), nullptr);
    pool_drop(p);
}

} // namespace
