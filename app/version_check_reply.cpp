/*
 * Reads the version server's reply in two stages. MVersionReplyScanner::Feed takes received
 * pieces, finds the opening marker even when it is split between pieces, and collects the block up
 * to the closing marker within a size cap. version_parse_block then reads two numbers and one or
 * two words from that block, and version_safe_link turns the address into a percent-escaped web
 * link. version_is_newer compares against kOwnBuildNumber, and version_notice_html wraps the link
 * in HTML with only '&' left to escape.
 */
#include "app/version_check_reply.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_blank(text[at]))
        ++at;
}

// A decimal number in the range of an int, as the server's script writes it.
bool read_number(std::string_view text, std::size_t& at, long& value) {
    skip_blanks(text, at);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const std::size_t digits = at;
    long n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        n = n * 10 + (text[at++] - '0');
        // The limit is INT_MAX + 1 so that INT_MIN can still be read; checking inside the loop
        // stops a long run of digits before the long itself overflows. "2147483648" passes only
        // with a minus sign.
        if (n > static_cast<long>(INT_MAX) + 1)
            return false;
    }
    // A sign with no digits after it, or no digits at all, fails.
    if (at == digits || (!negative && n > INT_MAX))
        return false;
    value = negative ? -n : n;
    return true;
}

bool read_word(std::string_view text, std::size_t& at, std::string& word) {
    skip_blanks(text, at);
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at]))
        ++at;
    // Fails at the end of the text (empty word) or on a word longer than kVersionWordMax.
    if (at == start || at - start > kVersionWordMax)
        return false;
    word.assign(text.substr(start, at - start));
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    // Only the text is lowered, so the prefix must be given in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        // Only '&' needs escaping here, because version_safe_link has already percent-escaped
        // quotes and angle brackets.
        if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
}

} // namespace

bool MVersionReplyScanner::Feed(std::string_view piece) {
    if (closed_)
        return true;
    if (!opened_) {
        std::string text = tail_;
        text.append(piece.substr(0, piece.size()));
        const std::size_t mark = text.find(kVersionOpenMarker);
        if (mark == std::string::npos) {
            // Only what could still be the start of a split marker is kept.
            const std::size_t keep = kVersionOpenMarker.size() - 1;
            // The marker is 25 characters, so at most 24 trailing characters could be its
            // incomplete start; keeping those bounds memory however long the text before it is.
            tail_ = text.size() > keep ? text.substr(text.size() - keep) : text;
            return false;
        }
        opened_ = true;
        tail_.clear();
        const std::size_t after = mark + kVersionOpenMarker.size();
        // What followed the marker in this piece is read as the block.
        return Feed(std::string_view(text).substr(after));
    }
    // The block may grow to the limit plus the closing marker's length, so a marker that begins
    // just inside the limit is still found whole.
    const std::size_t room = kVersionBlockMax + kVersionCloseMarker.size() - block_.size();
    block_.append(piece.substr(0, std::min(room, piece.size())));
    const std::size_t end = block_.find(kVersionCloseMarker);
    if (end != std::string::npos) {
        // Drops the closing marker and anything after it.
        block_.resize(end);
        closed_ = true;
        return true;
    }
    if (block_.size() >= kVersionBlockMax + kVersionCloseMarker.size()) {
        // Hit the cap with no closing marker: the block is cut to the limit and closed_ stays
        // false, so Complete() reports false.
        block_.resize(kVersionBlockMax);
        return true;
    }
    return false;
}

std::optional<version_announcement> version_parse_block(std::string_view block) {
    // The marker is followed by its line break, which is not part of the
    // first number.
    std::size_t at = block.empty() ? 0 : 1;
    version_announcement a;
    std::string address;
    if (!read_number(block, at, a.first) || !read_number(block, at, a.build) ||
        !read_word(block, at, address))
        return std::nullopt;
    // The fourth word is not used; when present it must still be a bounded word.
    skip_blanks(block, at);
    // Anything after the fourth word is ignored.
    if (at < block.size() && !read_word(block, at, a.fourth))
        return std::nullopt;
    a.address = version_safe_link(address);
    if (a.address.empty())
        return std::nullopt;
    return a;
}

std::string version_safe_link(std::string_view address) {
    std::size_t scheme = 0;
    if (starts_with_nocase(address, "http://"))
        scheme = 7;
    else if (starts_with_nocase(address, "https://"))
        scheme = 8;
    else
        return {};
    if (address.size() > kVersionWordMax || scheme == address.size() || address[scheme] == '/' ||
        address[scheme] == '?' || address[scheme] == '#')
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    // The scheme is written in lower case, so every reader sees a web link.
    std::string out = scheme == 7 ? "http://" : "https://";
    for (char ch : address.substr(scheme)) {
        const auto c = static_cast<unsigned char>(ch);
        // Each such byte becomes '%' and two upper-case hex digits: a space gives "%20" and '"'
        // gives "%22".
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
            c == '`') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool version_is_newer(const version_announcement& announcement) {
    // A parsed announcement always has an address, so the build comparison decides in practice.
    return announcement.build > kOwnBuildNumber && !announcement.address.empty();
}

std::string version_notice_html(const version_announcement& announcement) {
    std::string link;
    append_html_escaped(link, announcement.address);
    return "<p>There is a newer version of Palavero available<br>at <A HREF = \"" + link + "\">" +
           link + "</A>.<br> Please upgrade to the new version.</p>";
}
