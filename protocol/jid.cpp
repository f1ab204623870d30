// Jabber IDs: user@server:port/resource, cut in place in a pool copy.

#include "protocol/jid.h"

#include <cstring>

namespace {

// Longer user parts are cut to 64 bytes in place by jid_validate; longer server parts are refused.
constexpr size_t max_user = 64;
constexpr size_t max_server = 255;

// Leading decimal digits, 0 when there are none. Saturates instead of
// overflowing, so an absurd port is simply refused by connect.
int leading_number(const char* text) {
    long value = 0;
    for (const char* s = text; *s >= '0' && *s <= '9'; ++s) {
        value = value * 10 + (*s - '0');
        // Stops once past 655350, so "99999999" gives 0x7fffffff while "70000" comes through as
        // 70000; text after the digits is ignored, so "5222x" gives 5222.
        if (value > 65535 * 10L)
            return 0x7fffffff;
    }
    return int(value);
}

bool server_byte_ok(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Allows bytes 0x21 through 0x7f except the seven listed; space, control bytes and bytes above
// 0x7f fail.
bool user_byte_ok(unsigned char c) {
    if (c < 0x21 || c > 0x7f)
        return false;
    return !std::strchr(":@<>'\"&", c);
}

} // namespace

jid jid_parse(pool p, const char* text, int use_ssl) {
    if (!p || !text || !*text)
        return nullptr;
    auto* id = static_cast<jid>(pmalloc_fill(p, sizeof(jid_rec), 0));
    id->p = p;
    char* copy = pool_strcopy(p, text);

    if (char* slash = std::strchr(copy, '/')) {
        *slash = '\0';
        if (slash[1])
            id->resource = slash + 1;
    }
    if (char* colon = std::strrchr(copy, ':')) {
        *colon = '\0';
        id->port = leading_number(colon + 1);
    } else {
        id->port = use_ssl ? 5223 : 5222;
    }
    if (char* at = std::strchr(copy, '@')) {
        *at = '\0';
        id->server = at + 1;
        // "@b.org" leaves the user null rather than empty.
        if (*copy)
            id->user = copy;
    } else {
        id->server = copy;
    }
    return jid_validate(id);
}

jid jid_validate(jid id) {
    if (!id || !id->server)
        return nullptr;
    size_t server_length = std::strlen(id->server);
    if (server_length < 1 || server_length > max_server)
        return nullptr;
    // Upper case is lowered in the pool copy before each byte is checked.
    for (char* s = id->server; *s; ++s) {
        if (*s >= 'A' && *s <= 'Z')
            *s = char(*s - 'A' + 'a');
        if (!server_byte_ok(*s))
            return nullptr;
    }
    if (id->user) {
        if (std::strlen(id->user) > max_user)
            id->user[max_user] = '\0';
        for (const char* u = id->user; *u; ++u)
            if (!user_byte_ok(static_cast<unsigned char>(*u)))
                return nullptr;
    }
    return id;
}
