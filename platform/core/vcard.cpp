/*
 * Turns vCard text into a list of cards, each a list of properties, or reports the first problem
 * and the line it was found on. Parser::run refuses text with a NUL byte and drops a UTF-8 byte
 * order mark. It then cuts the text into physical lines and joins folded lines and
 * quoted-printable soft breaks into logical lines. take_logical tracks BEGIN/END depth, enforces
 * the line, card and property limits, and decodes parameters, quoted-printable and Latin-1 values.
 * Names, parameters and values pass through vcard_valid_utf8 before they are kept, and the
 * accessors compare names without regard to ASCII case.
 */
#include "platform/core/vcard.h"
#include "platform/core/ascii_text.h"
#include "platform/core/utf8.h"

#include <cstdint>

namespace {

// Only ASCII letters change, so the bytes of multi-byte UTF-8 sequences compare exactly as
// written.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Case-insensitive for ASCII only: "vcard" matches "VCARD", and words of different lengths never
// match.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

std::string upper_text(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = upper(c);
    return out;
}

// Each "=" followed by two hex digits becomes one byte, so "a=3Db" gives "a=b". An "=" with fewer
// than two hex digits after it, as at the end of the text, is copied unchanged.
std::string quoted_printable_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size() + 0 && hex_digit_value(s[i + 1]) >= 0 &&
            hex_digit_value(s[i + 2]) >= 0) {
            out += char(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i]; // a stray "=" is kept as written
        }
    }
    return out;
}

// Each byte is handed to utf8_append as a code point of the same value, so a single high byte
// grows into a multi-byte sequence.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s)
        utf8_append(out, c);
    return out;
}

// RFC 6868: ^n is a line break, ^' a double quote, ^^ a caret.
std::string param_value_decode(std::string_view s) {
    // A caret before any other character, or at the very end, is kept as written: "^x" stays "^x".
    // The result is checked again because the decoded bytes come straight from the file.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '^' && i + 1 < s.size()) {
            char next = s[i + 1];
            if (next == 'n' || next == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == '\'') {
                out += '"';
                ++i;
                continue;
            }
            if (next == '^') {
                out += '^';
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return vcard_valid_utf8(out);
}

// Splits at a separator that is not inside double quotes.
std::vector<std::string_view> split_unquoted(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    // Every quote flips the state, so "a;\"b;c\";d" splits into three parts. The quotes stay in
    // the parts. An input ending in the separator yields a trailing empty part.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == separator && !quoted) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

// Removes every double quote, not only those at the ends.
std::string unquote(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '"')
            out += c;
    return out;
}

// Without "=" the parameter is a bare 2.1 word: encoding names are filed under ENCODING and
// anything else under TYPE, with the word kept in its own case. Otherwise the name is upper-cased,
// and each comma-separated value is unquoted and caret-decoded.
vcard_param parse_param(std::string_view text) {
    vcard_param param;
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        // 2.1 writes bare words: TEL;HOME;VOICE and EMAIL;QUOTED-PRINTABLE.
        std::string word = upper_text(trim_blanks(text));
        bool encoding = word == "QUOTED-PRINTABLE" || word == "BASE64" || word == "8BIT" ||
                        word == "7BIT" || word == "B";
        param.name = encoding ? "ENCODING" : "TYPE";
        param.values.push_back(vcard_valid_utf8(trim_blanks(text)));
        return param;
    }
    param.name = vcard_valid_utf8(upper_text(trim_blanks(text.substr(0, eq))));
    for (std::string_view v : split_unquoted(text.substr(eq + 1), ','))
        param.values.push_back(param_value_decode(unquote(v)));
    return param;
}

// Where the value begins: the first colon outside a quoted parameter value.
std::size_t value_colon(std::string_view line) {
    // Quotes count only after the first semicolon. In NOTE;X="a:b":c the colon inside the quotes
    // is passed over, and the colon before "c" is returned.
    bool quoted = false;
    bool inParams = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ':' && !quoted)
            return i;
        if (c == ';')
            inParams = true;
        else if (c == '"' && inParams)
            quoted = !quoted;
    }
    return std::string_view::npos;
}

// Searches the whole upper-cased head, so both ENCODING=QUOTED-PRINTABLE and the bare 2.1 word
// match.
bool is_quoted_printable_line(std::string_view line) {
    std::size_t colon = value_colon(line);
    if (colon == std::string_view::npos)
        return false;
    return upper_text(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

// Meant for one use: run moves result_ out, so each parse builds a fresh Parser.
class Parser {
  public:
    vcard_result run(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The whole text is scanned for NUL before any parsing. The reported line is one more
            // than the number of LF bytes before the NUL.
            if (text[i] == '\0') {
                result_.status = vcard_status::binary;
                result_.line = 1 + count_lines(text.substr(0, i));
                return std::move(result_);
            }
        }
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);

        std::size_t pos = 0;
        std::size_t physical = 0;
        // CR, LF and CRLF each end one physical line, but LF followed by CR counts as two lines.
        // Parsing stops at the first failure.
        while (pos < text.size() && !failed()) {
            std::size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view piece = text.substr(pos, end - pos);
            pos = end;
            if (pos < text.size() && text[pos] == '\r')
                ++pos;
            if (pos < text.size() && text[pos] == '\n')
                ++pos;
            ++physical;
            take_physical_line(piece, physical);
        }
        // The last logical line has no following line to end it, so it is flushed here.
        if (!failed())
            finish_logical();
        if (failed())
            return std::move(result_);
        // A card still open at the end of the text is reported at the last physical line.
        if (depth_ > 0) {
            result_.status = vcard_status::no_end;
            result_.line = physical;
        } else if (result_.cards.empty()) {
            result_.status = vcard_status::empty;
        } else {
            result_.status = vcard_status::ok;
        }
        return std::move(result_);
    }

  private:
    static std::size_t count_lines(std::string_view s) {
        std::size_t n = 0;
        for (char c : s)
            n += c == '\n';
        return n;
    }

    bool failed() const { return failure_; }
    void fail(vcard_status status, std::size_t line) {
        failure_ = true;
        result_.status = status;
        result_.line = line;
    }

    void take_physical_line(std::string_view piece, std::size_t physical) {
        // A folded line loses exactly one leading space or tab. With no logical line open, an
        // indented line instead starts a new one, leading blank included.
        bool folded = !piece.empty() && (piece.front() == ' ' || piece.front() == '\t');
        if (haveLogical_ && folded) {
            append_logical(piece.substr(1), physical);
            return;
        }
        // The soft break applies only while the line ends in "=" and its head names
        // QUOTED-PRINTABLE. The "=" is dropped and the next line is appended whole, without
        // removing a blank.
        if (haveLogical_ && !logical_.empty() && logical_.back() == '=' && quotedPrintable()) {
            logical_.pop_back(); // the soft line break of quoted-printable
            append_logical(piece, physical);
            return;
        }
        finish_logical();
        // A blank line ends the current logical line and is otherwise ignored.
        if (failed() || trim_blanks(piece).empty())
            return;
        haveLogical_ = true;
        qpKnown_ = false;
        logicalLine_ = physical;
        logical_.clear();
        append_logical(piece, physical);
    }

    // Computed once per logical line, from whatever has been joined so far when first asked.
    bool quotedPrintable() {
        if (!qpKnown_) {
            qp_ = is_quoted_printable_line(logical_);
            qpKnown_ = true;
        }
        return qp_;
    }

    void append_logical(std::string_view piece, std::size_t physical) {
        // The limit covers the joined logical line. The failure is reported at the line where that
        // logical line began.
        if (logical_.size() + piece.size() > VCARD_MAX_LINE_BYTES) {
            fail(vcard_status::line_too_long, logicalLine_);
            (void)physical;
            return;
        }
        logical_.append(piece);
    }

    void finish_logical() {
        if (!haveLogical_)
            return;
        haveLogical_ = false;
        take_logical(logical_, logicalLine_);
        logical_.clear();
    }

    void take_logical(std::string_view line, std::size_t lineNumber) {
        std::size_t colon = value_colon(line);
        if (colon == std::string_view::npos) {
            fail(depth_ == 0 ? vcard_status::no_begin : vcard_status::malformed, lineNumber);
            return;
        }
        std::string_view head = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        std::size_t semi = head.find(';');
        std::string_view fullName = trim_blanks(head.substr(0, semi));
        std::string_view group;
        // The group is the text before the last dot: "item1.TEL" gives group "item1" and name
        // "TEL".
        if (std::size_t dot = fullName.rfind('.'); dot != std::string_view::npos) {
            group = fullName.substr(0, dot);
            fullName = fullName.substr(dot + 1);
        }
        if (fullName.empty()) {
            fail(depth_ == 0 ? vcard_status::no_begin : vcard_status::malformed, lineNumber);
            return;
        }
        // The value is trimmed before comparing, so "begin: vcard " still opens a card.
        bool isBegin = same_word(fullName, "BEGIN") && same_word(trim_blanks(value), "VCARD");
        bool isEnd = same_word(fullName, "END") && same_word(trim_blanks(value), "VCARD");
        // Outside a card only BEGIN:VCARD is accepted. The card's byte count starts with that line
        // and counts logical lines without their line breaks.
        if (depth_ == 0) {
            if (!isBegin) {
                fail(vcard_status::no_begin, lineNumber);
                return;
            }
            depth_ = 1;
            card_ = vcard{};
            cardBytes_ = line.size();
            return;
        }
        cardBytes_ += line.size();
        if (cardBytes_ > VCARD_MAX_CARD_BYTES) {
            fail(vcard_status::card_too_large, lineNumber);
            return;
        }
        // A card nested inside another (2.1's AGENT) belongs to the property
        // before it; it is passed over, not taken for a contact.
        if (isBegin) {
            ++depth_;
            return;
        }
        if (isEnd) {
            if (--depth_ == 0)
                result_.cards.push_back(std::move(card_));
            return;
        }
        // Lines of a nested card are skipped here, but they have already been added to cardBytes_.
        if (depth_ > 1)
            return;
        // Checked before adding, so a card never holds more than VCARD_MAX_PROPERTIES.
        if (card_.properties.size() >= VCARD_MAX_PROPERTIES) {
            fail(vcard_status::too_many_properties, lineNumber);
            return;
        }

        vcard_property prop;
        prop.group = vcard_valid_utf8(group);
        prop.name = vcard_valid_utf8(upper_text(fullName));
        if (semi != std::string_view::npos) {
            for (std::string_view p : split_unquoted(head.substr(semi + 1), ';'))
                if (!trim_blanks(p).empty())
                    prop.params.push_back(parse_param(p));
        }
        // Order matters: quoted-printable is undone first, then a Latin-1 charset is converted,
        // and only then is the result checked as UTF-8. Validating earlier would replace the
        // Latin-1 bytes before they could be converted.
        std::string decoded(value);
        if (same_word(prop.param("ENCODING"), "QUOTED-PRINTABLE"))
            decoded = quoted_printable_decode(decoded);
        std::string charset = upper_text(prop.param("CHARSET"));
        if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "ISO_8859-1")
            decoded = latin1_to_utf8(decoded);
        prop.raw = vcard_valid_utf8(decoded);
        if (prop.name == "VERSION")
            card_.version = std::string(trim_blanks(prop.raw));
        card_.properties.push_back(std::move(prop));
    }

    vcard_result result_;
    bool failure_ = false;
    int depth_ = 0;
    vcard card_;
    std::size_t cardBytes_ = 0;
    std::string logical_;
    std::size_t logicalLine_ = 0;
    bool haveLogical_ = false;
    bool qpKnown_ = false;
    bool qp_ = false;
};

} // namespace

const char* vcard_status_text(vcard_status status) {
    switch (status) {
    case vcard_status::ok:
        return "read";
    case vcard_status::empty:
        return "no contact card in it";
    case vcard_status::binary:
        return "not a text file";
    case vcard_status::no_begin:
        return "no BEGIN:VCARD";
    case vcard_status::no_end:
        return "no END:VCARD";
    case vcard_status::malformed:
        return "a line that is not a property";
    case vcard_status::line_too_long:
        return "a line longer than 4 MiB";
    case vcard_status::card_too_large:
        return "a card larger than 8 MiB";
    case vcard_status::too_many_properties:
        return "more than 10000 properties in one card";
    }
    return "unknown";
}

// Undoes backslash escapes: "a\,b\nc" becomes "a,b", a line break, then "c". An unknown escape
// such as "\t" keeps both characters.
std::string vcard_property::text() const {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            if (next == 'n' || next == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == '\\' || next == ',' || next == ';' || next == ':') {
                out += next;
                ++i;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

bool vcard_property::has_param(std::string_view paramName, std::string_view value) const {
    for (const vcard_param& p : params) {
        if (!same_word(p.name, paramName))
            continue;
        for (const std::string& v : p.values)
            if (same_word(v, value))
                return true;
    }
    return false;
}

// Returns the first value of the first matching parameter that has values, or an empty string if
// there is none.
std::string vcard_property::param(std::string_view paramName) const {
    for (const vcard_param& p : params)
        if (same_word(p.name, paramName) && !p.values.empty())
            return p.values.front();
    return {};
}

// The pointers point into properties and stay valid only while that vector is not changed.
std::vector<const vcard_property*> vcard::all(std::string_view name) const {
    std::vector<const vcard_property*> found;
    for (const vcard_property& p : properties)
        if (same_word(p.name, name))
            found.push_back(&p);
    return found;
}

vcard_result vcard_parse(std::string_view text) {
    return Parser().run(text);
}

// Lead bytes C0, C1 and F5 and above are never accepted. Decoded values below the minimum for
// their length, surrogates and values above 10FFFF are refused. For example, E0 80 80 decodes to
// 0, below 0x800, so it becomes three replacement characters: one for E0, then one for each stray
// 80.
std::string vcard_valid_utf8(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        int length = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
            minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
            minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
            minimum = 0x10000;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + length <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // One replacement per bad lead byte; its continuation bytes that
            // follow are each replaced in turn.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}
