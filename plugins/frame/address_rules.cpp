/*
 * Turns a typed address into UTF-8 of at most 255 bytes and tests it with the description's rule.
 * CheckAddress measures the terminated UTF-16 text, narrows it, and treats an empty result as
 * valid. For anything else it calls kThisService.addressRule, then writes either empty text or the
 * refusal into the caller's buffer. The byte rules scan the narrow text directly, while
 * AllAlphanumeric decodes it into code points and asks Qt's Unicode tables. ShapeMsnAddress
 * narrows the address the same way before replacing its at sign.
 */
#include "plugins/frame/address_rules.h"

#include <QChar>
#include <QString>

#include "plugins/frame/service_buffers.h"
#include "plugins/jabber_service.h"

namespace {

constexpr std::size_t kNarrowMaxBytes = 255;

// Calls fn for each code point of well-formed UTF-8; a stray byte counts as
// a character of its own that is neither letter nor digit.
template <typename Fn> bool every_code_point(std::string_view s, Fn fn) {
    // Qt decodes each malformed byte as U+FFFD, which is how a stray byte becomes a character of
    // its own.
    QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t cp = it->unicode();
        // A valid pair is joined into one code point. A lone surrogate is passed on unchanged.
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        if (!fn(cp))
            return false;
    }
    return true;
}

} // namespace

std::string NarrowAddress(std::u16string_view address) {
    std::string narrow =
        QString::fromUtf16(address.data(), static_cast<qsizetype>(address.size())).toStdString();
    if (narrow.size() <= kNarrowMaxBytes)
        return narrow;
    // Cut at a character boundary: back off continuation bytes.
    std::size_t n = kNarrowMaxBytes;
    // narrow[n] is the first byte that gets cut. If it is a continuation byte, the character it
    // belongs to would be split, so n moves back to that character's lead byte. Example: a 3-byte
    // character at bytes 254 to 256 gives n = 254, and the whole character is dropped.
    while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80)
        --n;
    narrow.resize(n);
    return narrow;
}

std::u16string RefusalMessage(std::u16string_view form) {
    return std::u16string(u"Please enter a valid address. Addresses must be in the form ") +
           std::u16string(form);
}

bool AllAlphanumeric(std::string_view address) {
    return every_code_point(
        address, [](char32_t cp) { return cp != 0xFFFD && QChar::isLetterOrNumber(cp); });
}

bool AllDigits(std::string_view address) {
    // The check is bytewise, so any non-ASCII byte fails it.
    for (char c : address)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool AcceptsAlphanumericOrWithAt(std::string_view address) {
    // An at sign anywhere accepts the whole address, whatever else it contains: "a b@c" passes.
    return address.find('@') != std::string_view::npos || AllAlphanumeric(address);
}
bool AcceptsDigits(std::string_view address) {
    return AllDigits(address);
}
bool AcceptsWithPercent(std::string_view address) {
    return address.find('%') != std::string_view::npos;
}
bool AcceptsWithoutAt(std::string_view address) {
    return address.find('@') == std::string_view::npos;
}
bool AcceptsAnything(std::string_view) {
    return true;
}

std::u16string ShapeMsnAddress(std::u16string_view typed) {
    std::string narrow = NarrowAddress(typed);
    // Only the first at sign changes. The search runs on the text after narrowing, which may
    // already have been cut.
    if (std::size_t at = narrow.find('@'); at != std::string::npos)
        narrow[at] = '%';
    QString wide = QString::fromStdString(narrow);
    return std::u16string(reinterpret_cast<const char16_t*>(wide.utf16()),
                          static_cast<std::size_t>(wide.size()));
}

bool CheckAddress(const char16_t* address, char16_t* message) {
    std::u16string_view typed;
    if (address) {
        std::size_t n = 0;
        while (address[n])
            ++n;
        typed = {address, n};
    }
    std::string narrow = NarrowAddress(typed);
    // A null address gives empty text, so it is valid and no rule is called.
    bool valid = narrow.empty() || kThisService.addressRule(narrow);
    if (message) {
        std::u16string text = valid ? std::u16string() : RefusalMessage(kThisService.refusalForm);
        // The message buffer holds kServiceMessageChars units, and the cut leaves one of them for
        // the terminator.
        std::u16string_view cut = CutText(text, kServiceMessageChars - 1);
        std::copy(cut.begin(), cut.end(), message);
        message[cut.size()] = u'\0';
    }
    return valid;
}
