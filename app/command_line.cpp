#include "app/command_line.h"

#include <cctype>

#include "platform/core/ascii_text.h"
#include "protocol/jid.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The first double quote at or after a position. Options are read left to
// right, so the positions asked for never go back: a quote found for one
// option is still the answer for the next one until that one starts past
// it, and every byte is searched at most once, whatever the text holds.
class QuoteFinder {
  public:
    explicit QuoteFinder(std::string_view text) : text_(text) {}
    size_t AtOrAfter(size_t from) {
        const bool known =
            searchedFrom_ != npos && searchedFrom_ <= from && (found_ == npos || found_ >= from);
        if (!known) {
            found_ = text_.find('"', from);
            searchedFrom_ = from;
        }
        return found_;
    }

  private:
    std::string_view text_;
    size_t searchedFrom_ = npos;
    size_t found_ = npos;
};

constexpr std::string_view kScheme = "xmpp:";
// Bigger than any address of a Jabber ID we accept, even with every byte
// escaped and a long query; the rest is never looked at.
constexpr size_t kMaxAddressBytes = 8192;

bool IsXmppAddress(std::string_view text) {
    if (text.size() < kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) != kScheme[i])
            return false;
    return true;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = c < 0x80         ? 0
                       : (c >> 5) == 6  ? 1
                       : (c >> 4) == 14 ? 2
                       : (c >> 3) == 30 ? 3
                                        : 9;
        if (extra == 9 || (extra == 1 && c < 0xc2) || i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Control characters and the double quote never belong in an address we
// pass on: the quote would end the Jabber ID inside the command line.
bool HasForbiddenByte(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '"')
            return true;
    return false;
}

bool IsValidLocalPart(std::string_view local) {
    if (local.empty())
        return false;
    for (unsigned char c : local)
        if (c == ' ' || c == '&' || c == '\'' || c == '/' || c == ':' || c == '<' || c == '>' ||
            c == '@')
            return false;
    return true;
}

bool IsValidDomain(std::string_view domain) {
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos)
        return false;
    for (char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

std::optional<std::string> JidFromXmppAddress(std::string_view address) {
    if (!IsXmppAddress(address) || address.size() > kMaxAddressBytes)
        return std::nullopt;
    std::string_view rest = address.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        // The account to act as; we always act as the one logged in.
        const size_t slash = rest.find('/', 2);
        if (slash == npos)
            return std::nullopt;
        rest = rest.substr(slash + 1);
    }
    std::optional<std::string> jid = PercentDecoded(rest);
    if (!jid || jid->empty() || jid->size() > kMaxLinkJidBytes || HasForbiddenByte(*jid) ||
        !IsValidUtf8(*jid))
        return std::nullopt;
    const jid_text_parts parts = jid_split_text(*jid);
    const std::string_view bare = parts.bare;
    if (bare.size() < jid->size() && parts.resource.empty())
        return std::nullopt; // an empty resource
    const size_t at = bare.find('@');
    const std::string_view domain = at == npos ? bare : bare.substr(at + 1);
    if ((at != npos && !IsValidLocalPart(bare.substr(0, at))) || !IsValidDomain(domain))
        return std::nullopt;
    // Domains compare without case; the rest is kept as written.
    const size_t domainStart = at == npos ? 0 : at + 1;
    for (size_t i = domainStart; i < domainStart + domain.size(); ++i)
        (*jid)[i] = static_cast<char>(std::tolower(static_cast<unsigned char>((*jid)[i])));
    return jid;
}

std::vector<std::string> ChatJidsInCommandLine(std::string_view text) {
    std::vector<std::string> jids;
    QuoteFinder opening(text), closing(text);
    size_t pos = 0;
    while (true) {
        // Quoted text is one value: a "-" inside it starts no option, so an
        // address holding " -cw " names nobody else.
        const size_t next = text.find_first_of("-\"", pos);
        if (next == npos)
            break;
        if (text[next] == '"') {
            const size_t close = text.find('"', next + 1);
            if (close == npos)
                break;
            pos = close + 1;
            continue;
        }
        const size_t dash = next;
        const size_t blank = text.find(' ', dash);
        const size_t nameEnd = blank == npos ? text.size() : blank;
        if (text.substr(dash + 1, nameEnd - dash - 1) == "cw" && blank != npos) {
            const size_t open = opening.AtOrAfter(blank);
            const size_t close = open == npos ? npos : closing.AtOrAfter(open + 1);
            if (close != npos && close > open + 1)
                jids.emplace_back(text.substr(open + 1, close - open - 1));
        }
        if (blank == npos)
            break;
        pos = blank;
    }
    return jids;
}

namespace {

// An argument that is an option name alone: written as it is. Anything
// with a blank or a quote would read as more than one thing.
bool IsOptionToken(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-' && arg.find_first_of(" \"") == npos;
}

// Any other argument is one value in double quotes. A quote cannot stand
// inside them; it travels as DEL, which no Jabber ID holds, so an address
// with a quote is refused like any other that is no Jabber ID.
std::string QuotedValue(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg)
        out += c == '"' ? kQuoteStandIn : c;
    return out + '"';
}

} // namespace

std::string CommandLineFromArguments(int argc, const char* const* argv) {
    std::string line;
    // The argument after `-cw` is its address, whatever it looks like.
    bool addressExpected = false;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string> linked;
        if (IsXmppAddress(arg)) {
            linked = JidFromXmppAddress(arg);
            if (!linked && !addressExpected)
                continue;
        }
        if (!line.empty())
            line += ' ';
        if (addressExpected)
            line += QuotedValue(linked ? *linked : arg);
        else if (linked)
            line += "-cw " + QuotedValue(*linked);
        else if (IsOptionToken(arg))
            line += arg;
        else
            line += QuotedValue(arg);
        addressExpected = !addressExpected && arg == "-cw";
    }
    return line;
}
