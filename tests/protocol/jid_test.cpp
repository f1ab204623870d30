/*
 * Checks jid parsing, validation and text splitting through tables of cases: each case gives a
 * text, the ssl flag and the expected parts, and each parse runs in its own pool, dropped
 * afterwards.
 */
#include "protocol/jid.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Parts default to null and port to 0, so invalid cases list only the text, the ssl flag and
// false.
struct JidCase {
    const char* text;
    int use_ssl;
    bool valid;
    const char* user = nullptr;
    const char* server = nullptr;
    const char* resource = nullptr;
    int port = 0;
};

// Maps null to "(null)" so that missing and present parts compare as strings and a failure prints
// something readable.
std::string show(const char* s) {
    return s ? s : "(null)";
}

// The server is lowercased while the resource keeps its bytes; the default port is 5222, or 5223
// with ssl, an explicit port wins either way and a non-numeric one gives 0. A 65-byte user is cut
// to 64 bytes, and a 255-byte server passes while 256 bytes fail.
TEST(Jid, ParsesAndValidates) {
    const std::string long_user(65, 'u');
    const std::string user64(64, 'u');
    const std::string server255(255, 'h');
    const std::string server256(256, 'h');
    const std::string user_long_text = long_user + "@host";
    const std::string server255_text = "a@" + server255;
    const std::string server256_text = "a@" + server256;
    const JidCase cases[] = {
        {"a@Jabber.Example.ORG/Desk", 0, true, "a", "jabber.example.org", "Desk", 5222},
        {"a@Jabber.Example.ORG/Desk", 1, true, "a", "jabber.example.org", "Desk", 5223},
        {"icq.example.org", 0, true, nullptr, "icq.example.org", nullptr, 5222},
        {"a@host:5299/r", 1, true, "a", "host", "r", 5299},
        {"a@host:5299/r", 0, true, "a", "host", "r", 5299},
        {"a@host:x/r", 0, true, "a", "host", "r", 0},
        {"a:5222@host", 0, true, nullptr, "a", nullptr, 5222},
        {"a@host/", 0, true, "a", "host", nullptr, 5222},
        {"@host", 0, true, nullptr, "host", nullptr, 5222},
        {"a@host/any bytes <&> \xc3\xa9/x", 0, true, "a", "host", "any bytes <&> \xc3\xa9/x", 5222},
        {"a@10.0.0.1", 0, true, "a", "10.0.0.1", nullptr, 5222},
        {"a@host_name", 0, false},
        {"a@host name", 0, false},
        {"a&b@host", 0, false},
        {"a b@host", 0, false},
        {"\xc3\xa9@host", 0, false},
        {"a'b@host", 0, false},
        {"a@", 0, false},
        {"a@/r", 0, false},
        {"", 0, false},
        {user_long_text.c_str(), 0, true, user64.c_str(), "host", nullptr, 5222},
        {server255_text.c_str(), 0, true, "a", server255.c_str(), nullptr, 5222},
        {server256_text.c_str(), 0, false},
    };
    for (const JidCase& c : cases) {
        SCOPED_TRACE(std::string("jid '") + c.text + "' ssl " + std::to_string(c.use_ssl));
        pool p = pool_make_sized(1024);
        jid id = jid_parse(p, c.text, c.use_ssl);
        ASSERT_EQ(id != nullptr, c.valid);
        if (id) {
            EXPECT_EQ(show(id->user), show(c.user));
            EXPECT_EQ(show(id->server), show(c.server));
            EXPECT_EQ(show(id->resource), show(c.resource));
            EXPECT_EQ(id->port, c.port);
        }
        pool_drop(p);
    }
}

// A null text, or a null pool to allocate from, gives null instead of a jid.
TEST(Jid, NullArgumentsGiveNull) {
    pool p = pool_make();
    EXPECT_EQ(jid_parse(p, nullptr, 0), nullptr);
    EXPECT_EQ(jid_parse(nullptr, "a@b", 0), nullptr);
    EXPECT_EQ(jid_validate(nullptr), nullptr);
    pool_drop(p);
}

// The parse lowercases and splits its own copy; the caller's buffer keeps its case and separators.
TEST(Jid, TheCallersTextIsNotTouched) {
    pool p = pool_make();
    char text[] = "A@HOST:5222/R";
    ASSERT_NE(jid_parse(p, text, 0), nullptr);
    EXPECT_STREQ(text, "A@HOST:5222/R");
    pool_drop(p);
}

} // namespace

// Splitting happens at the first slash only, so later slashes stay in the resource; with no slash,
// or nothing after it, the resource is empty.
TEST(Jid, TextSplitsAtTheFirstSlash) {
    struct Case {
        const char* text;
        const char* bare;
        const char* resource;
    };
    const Case cases[] = {
        {"alice@example.org/Home", "alice@example.org", "Home"},
        {"alice@example.org", "alice@example.org", ""},
        {"alice@example.org/a/b", "alice@example.org", "a/b"},
        {"alice@example.org/", "alice@example.org", ""},
        {"/only", "", "only"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const jid_text_parts parts = jid_split_text(c.text);
        EXPECT_EQ(parts.bare, c.bare) << c.text;
        EXPECT_EQ(parts.resource, c.resource) << c.text;
    }
}
