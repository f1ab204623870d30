/*
 * Picks a chat address out of a contact card: the third EMAIL wins when it is not blank, otherwise
 * each IMPP value is run through XmppUriAddress and ranked by preference. Lower rank wins and ties
 * keep the earlier entry, so with no marked entry the first xmpp one is taken. Entries of other
 * schemes decode to "" and are skipped.
 */
#include "addin/contact_address.h"

#include <climits>
#include <cstdlib>

#include "platform/core/ascii_text.h"

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    // Only s is folded to lower case, so prefix must be given in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// How strongly an entry is preferred: 3.0 marks it TYPE=pref, 4.0 gives
// PREF=1 (most) to 100. Unmarked entries come after every marked one.
int preference(const vcard_property& p) {
    std::string pref = p.param("PREF");
    if (!pref.empty()) {
        char* end = nullptr;
        // A PREF of "5" gives 5; "5x", "0" or "101" is not taken, and the entry falls back to its
        // TYPE.
        long value = std::strtol(pref.c_str(), &end, 10);
        if (end && *end == '\0' && value >= 1 && value <= 100)
            return int(value);
    }
    if (p.has_param("TYPE", "pref"))
        return 1;
    return INT_MAX;
}

} // namespace

std::string XmppUriAddress(std::string_view uri) {
    uri = trim_blanks(uri);
    if (!starts_with_nocase(uri, "xmpp:"))
        return {};
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        // An authority names the account to chat from; the path is the peer.
        std::size_t slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string address;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both hex digits must lie inside rest: "%40" becomes '@', while a trailing "%4" is copied
        // as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_digit_value(rest[i + 1]) >= 0 &&
            hex_digit_value(rest[i + 2]) >= 0) {
            address += char(hex_digit_value(rest[i + 1]) * 16 + hex_digit_value(rest[i + 2]));
            i += 2;
        } else {
            address += rest[i];
        }
    }
    return address;
}

std::string ContactChatAddress(const vcard& card) {
    std::vector<const vcard_property*> emails = card.all("EMAIL");
    if (emails.size() >= 3) {
        // A third EMAIL of only blanks counts as none and falls through to IMPP.
        std::string third(trim_blanks(emails[2]->text()));
        if (!third.empty())
            return third;
    }
    const vcard_property* best = nullptr;
    int bestRank = INT_MAX;
    std::string bestAddress;
    for (const vcard_property* impp : card.all("IMPP")) {
        std::string address = XmppUriAddress(impp->text());
        if (address.empty())
            continue;
        int rank = preference(*impp);
        if (!best || rank < bestRank) {
            best = impp;
            bestRank = rank;
            bestAddress = address;
        }
    }
    return bestAddress;
}
