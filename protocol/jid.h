#pragma once
// Jabber IDs parsed into user, server, resource and port.

#include <string_view>

#include "protocol/pool.h"

struct jid_rec {
    pool p;
    char* resource; // null when absent or empty
    char* user;     // null when absent or empty
    char* server;   // lower case, 1..255 bytes of a-z 0-9 - .
    int port;
};
typedef jid_rec* jid;

// Null for a null pool, a null or empty text, or a text that fails validation.
jid jid_parse(pool p, const char* text, int use_ssl);
jid jid_validate(jid id); // changes in place; null when invalid

// A Jabber ID as text, split where the rest of the program splits it: the
// bare address before the first "/", the resource after it ("" when none).
// Views into `text`; no validation. Inline, so that window-free code that
// links nothing of the protocol (the chat model, the add-in) can use it.
struct jid_text_parts {
    std::string_view bare;
    std::string_view resource;
};
inline jid_text_parts jid_split_text(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}
