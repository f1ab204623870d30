// Feeds arbitrary bytes to the contact-card reader and checks what comes
// out: a status that agrees with the cards kept, every string valid UTF-8,
// names in upper case, the caps held; then picks each card's chat address
// and checks that one judged usable can travel on the program's command line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "addin/chat_address_check.h"
#include "addin/contact_address.h"
#include "platform/core/vcard.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "contact card reader: %s\n", what);
        std::abort();
    }
}

bool valid_utf8(const std::string& s) {
    return vcard_valid_utf8(s) == s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vcard_result r = vcard_parse(text);
    require(r.status != vcard_status::ok || !r.cards.empty(), "read, yet no card");
    require(r.status == vcard_status::ok || r.status == vcard_status::empty || r.line > 0,
            "a fault without its line");
    for (const vcard& card : r.cards) {
        require(card.properties.size() <= VCARD_MAX_PROPERTIES, "too many properties kept");
        require(valid_utf8(card.version), "version is no UTF-8");
        for (const vcard_property& p : card.properties) {
            require(!p.name.empty(), "a property without a name");
            for (char c : p.name)
                require(!(c >= 'a' && c <= 'z'), "a name not in upper case");
            require(valid_utf8(p.group) && valid_utf8(p.name) && valid_utf8(p.raw) &&
                        valid_utf8(p.text()),
                    "a property that is no UTF-8");
            for (const vcard_param& param : p.params) {
                require(valid_utf8(param.name), "a parameter name that is no UTF-8");
                for (const std::string& v : param.values)
                    require(valid_utf8(v), "a parameter value that is no UTF-8");
            }
        }
        const std::string address = ContactChatAddress(card);
        if (ChatAddressUsable(address)) {
            require(address.find('"') == std::string::npos, "a usable address with a quote");
            require(address.front() != '-', "a usable address that reads as an option");
            require(address.size() <= kMaxChatAddressBytes, "a usable address too long");
            for (unsigned char c : address)
                require(c >= 0x20 && c != 0x7f, "a usable address with a control character");
        }
    }
    return 0;
}
