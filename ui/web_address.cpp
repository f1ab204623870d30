/*
 * Accepts only plain http or https addresses and starts an outside program on those alone.
 * IsWebAddress checks the scheme, the start of the host and every byte; OpenWebAddress repeats
 * that check before calling the opener.
 */
#include "ui/web_address.h"

#include <cstdlib>

#include "platform/core/process.h"

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // Only the text is lowered, so the prefix must be given in lower case.
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool harmless_character(unsigned char c) {
    if (c <= 0x20 || c == 0x7f)
        return false; // white space and control characters
    switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '`':
        return false;
    default:
        return true; // includes UTF-8 bytes of international addresses
    }
}

} // namespace

bool IsWebAddress(std::string_view url) {
    std::string_view rest;
    if (starts_with_ignoring_case(url, "https://"))
        rest = url.substr(8);
    else if (starts_with_ignoring_case(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    // The host part must not be empty ("http:///etc/passwd" names no host).
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    for (unsigned char c : url)
        if (!harmless_character(c))
            return false;
    return true;
}

std::string WebOpenerProgram() {
    const char* opener = std::getenv("PALAVERO_URL_OPENER");
    // An empty variable counts as unset.
    if (opener && *opener)
        return opener;
    return "xdg-open";
}

bool OpenWebAddress(const std::string& url) {
    if (!IsWebAddress(url))
        return false;
    return process_start(WebOpenerProgram(), {url});
}
