#pragma once
// Reading contact cards (vCard 2.1, 3.0 and 4.0) from their text, as the
// address-book tools of a desktop write them: one card or several per
// file. Window-free and allocation-bounded, so it can be fed anything.
//
// Lines are unfolded (CRLF or LF followed by a blank or tab continues the
// line; a quoted-printable value ending in "=" continues on the next line
// as well). Parameters are split, with quoted values, RFC 6868 "^"
// escapes and the bare TYPE words of 2.1 (TEL;HOME:...). Quoted-printable
// values are decoded, ISO-8859-1 ones converted; values keep their
// backslash escapes in `raw`, and `text()` resolves them. Every string
// handed out is valid UTF-8: invalid sequences become U+FFFD.
//
// Damaged input gives a status, never a guess: NUL bytes (a binary file),
// no BEGIN:VCARD, a card without END:VCARD, a property line without a
// colon, a logical line, a card or a count of properties beyond the caps.
// Cards completed before the fault are kept.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t VCARD_MAX_LINE_BYTES = 4u << 20;  // one unfolded line
inline constexpr std::size_t VCARD_MAX_CARD_BYTES = 8u << 20;  // one card, all its lines
inline constexpr std::size_t VCARD_MAX_PROPERTIES = 10000;     // per card
inline constexpr std::size_t VCARD_MAX_FILE_BYTES = 16u << 20; // what the readers load

enum class vcard_status {
    ok,
    empty,          // nothing but blank lines
    binary,         // NUL bytes: not a text file
    no_begin,       // text before the first BEGIN:VCARD that is not a card
    no_end,         // the text ends inside a card
    malformed,      // a property line without a colon, or an empty name
    line_too_long,  // an unfolded line beyond VCARD_MAX_LINE_BYTES
    card_too_large, // a card beyond VCARD_MAX_CARD_BYTES
    too_many_properties,
};

// A short English phrase for messages: "no END:VCARD", ...
const char* vcard_status_text(vcard_status status);

struct vcard_param {
    std::string name;                // upper case; "TYPE" for 2.1's bare words
    std::vector<std::string> values; // split at unquoted commas
};

struct vcard_property {
    std::string group; // "item1" of item1.EMAIL, as written
    std::string name;  // upper case
    std::vector<vcard_param> params;
    std::string raw; // the value after quoted-printable and charset decoding

    // The value with its backslash escapes resolved (\n, \, \; \\).
    std::string text() const;
    // Whether a parameter (any case) holds the value (any case); TYPE
    // values are also matched inside 3.0's "TYPE=home,pref".
    bool has_param(std::string_view name, std::string_view value) const;
    // The first value of a parameter, "" when absent.
    std::string param(std::string_view name) const;
};

struct vcard {
    std::string version; // the VERSION property, "" when absent
    std::vector<vcard_property> properties;

    // Properties of one name (any case), in the order of the card.
    std::vector<const vcard_property*> all(std::string_view name) const;
};

struct vcard_result {
    vcard_status status = vcard_status::empty;
    std::size_t line = 0; // physical line (from 1) where a fault was found
    std::vector<vcard> cards;
};

vcard_result vcard_parse(std::string_view text);

// Replaces every invalid UTF-8 sequence (overlong forms, surrogates, stray
// continuation bytes, a cut sequence at the end) with U+FFFD.
std::string vcard_valid_utf8(std::string_view bytes);
