#pragma once
// Chat text as a list of pieces of two kinds: plain text (valid UTF-8, shown
// as it is) and markup that is written out unchanged. Text from the network
// only ever becomes markup through the sanitiser, which keeps the simple
// formatting people send and turns everything else into text.
//
// Window-free: the fuzzer builds these files on their own.

#include <string>
#include <string_view>
#include <vector>

struct MarkupToken {
    enum Kind { Text, Tag };
    Kind kind = Text;
    std::string value; // Text: the characters; Tag: the markup as written
};
using Markup = std::vector<MarkupToken>;

/* building */
void markup_add_text(Markup& m, std::string_view text); // joins a text before it
void markup_add_tag(Markup& m, std::string_view tag);

/* writing */
// HTML of the pieces: text escaped (& < > "), markup as it is.
std::string markup_html(const Markup& m);
std::string escape_html_text(std::string_view text);

/* text from outside */
// Valid UTF-8 without NUL bytes or control characters other than tab, line
// feed and carriage return: invalid sequences become U+FFFD, the others are
// dropped.
std::string clean_text(std::string_view text);

// A message body from the network, or the user's own line, which is shown
// as the peer's program will show it. Kept as markup: B, I, U, BR, P; FONT
// with COLOR, SIZE and FACE of plain values; A with an http or https HREF;
// IMG naming one of the program's emoticon pictures. A tag counts only when
// it is well formed, on that list with every attribute it carries, and ends
// something open when it is an end tag; anything else (another tag or
// attribute, a comment, a stray "<", an unclosed quote) is shown as the text
// it is. A tag ends at the first ">", so a quote cannot swallow what follows.
// A web address in the text (http or https, with a host, outside a link)
// becomes a link to itself, its text still text. Each line break (CR LF,
// LF or CR) becomes a BR. Entities are decoded and written again. What the
// body opens is closed at its end (nesting is capped at 64), so nothing in
// it reaches the next message. Linear in the length.
Markup sanitize_network_html(std::string_view html);
