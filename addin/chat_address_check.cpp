/*
 * Rejects a text by cheap byte checks first, then for a port in its bare part, and only then asks
 * the Jabber ID parser, in a scratch pool freed before returning.
 */
#include "addin/chat_address_check.h"

#include <string>

#include "protocol/jid.h"
#include "protocol/pool.h"

bool ChatAddressUsable(std::string_view address) {
    if (address.empty() || address.size() > kMaxChatAddressBytes || address.front() == '-')
        return false;
    for (char c : address) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || c == '"')
            return false;
    }
    const std::string_view bare = jid_split_text(address).bare;
    if (bare.find(':') != std::string_view::npos)
        return false;
    // jid_parse needs a NUL-terminated string, and a string_view may not end in one.
    std::string text(address);
    pool p = pool_make();
    bool parsed = jid_parse(p, text.c_str(), 0) != nullptr;
    pool_drop(p);
    return parsed;
}
