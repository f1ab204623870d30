#include "chat/markup.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>

#include "chat/emoticons.h"
#include "platform/core/utf8.h"

namespace {

// Deeper nesting than people send by hand; tags beyond it are dropped.
constexpr size_t kMaxOpen = 64;
constexpr size_t kMaxFaceLength = 64;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = upper(c);
    return u;
}

// Decodes the entity that starts at in[i] ('&') into `out` and returns the
// bytes it took, or 0 when it is no entity (the '&' is then text). Looks at
// most a few bytes ahead, so a text full of '&' costs linear time.
size_t decode_entity(std::string_view in, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < in.size() && in[j] == '#') {
        ++j;
        const bool hex = j < in.size() && (in[j] == 'x' || in[j] == 'X');
        if (hex)
            ++j;
        const size_t start = j;
        uint32_t cp = 0;
        while (j < in.size() && j - start < 8 && (hex ? is_hex(in[j]) : is_digit(in[j]))) {
            const char c = in[j];
            const uint32_t d = is_digit(c) ? uint32_t(c - '0') : uint32_t(upper(c) - 'A' + 10);
            cp = cp * (hex ? 16 : 10) + d;
            ++j;
        }
        if (j == start || j >= in.size() || in[j] != ';')
            return 0;
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            out += kReplacement;
        else
            utf8_append(out, cp);
        return j + 1 - i;
    }
    const size_t start = j;
    while (j < in.size() && j - start < 8 && is_alpha(in[j]))
        ++j;
    if (j >= in.size() || in[j] != ';')
        return 0;
    const std::string_view name = in.substr(start, j - start);
    static const struct {
        const char* name;
        const char* text;
    } kNamed[] = {{"lt", "<"},    {"gt", ">"},   {"amp", "&"},
                  {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    for (const auto& e : kNamed)
        if (name == e.name) {
            out += e.text;
            return j + 1 - i;
        }
    return 0;
}

// Text with its entities decoded.
std::string decode_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        if (in[i] == '&') {
            if (const size_t used = decode_entity(in, i, out)) {
                i += used;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

struct Attribute {
    std::string name; // upper case
    std::string value;
};

bool is_attr_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '_';
}

// The attributes of a tag's inside after its name, when they are well
// formed: each one after white space, a name, and optionally "=" and a
// value, quoted (the quote closed before the tag ends) or a plain run of
// characters. `selfClosed` says whether the tag ended with "/". False for
// anything else, which then is no tag at all but text.
bool parse_attributes(std::string_view s, std::vector<Attribute>& attrs, bool& selfClosed) {
    size_t i = 0;
    selfClosed = false;
    while (i < s.size()) {
        const size_t spaceStart = i;
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i == s.size())
            return true;
        if (s[i] == '/') {
            // Only at the very end, as in "<br/>" or "<br />".
            ++i;
            while (i < s.size() && is_space(s[i]))
                ++i;
            selfClosed = i == s.size();
            return selfClosed;
        }
        if (i == spaceStart || !is_alpha(s[i]))
            return false;
        const size_t nameStart = i;
        while (i < s.size() && is_attr_name_char(s[i]))
            ++i;
        Attribute a{upper(s.substr(nameStart, i - nameStart)), {}};
        size_t j = i;
        while (j < s.size() && is_space(s[j]))
            ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_space(s[j]))
                ++j;
            if (j == s.size())
                return false;
            if (s[j] == '"' || s[j] == '\'') {
                const char quote = s[j++];
                const size_t close = s.find(quote, j);
                if (close == std::string_view::npos)
                    return false;
                a.value = decode_text(s.substr(j, close - j));
                i = close + 1;
            } else {
                const size_t start = j;
                while (j < s.size() && !is_space(s[j]) && s[j] != '"' && s[j] != '\'' &&
                       s[j] != '=' && s[j] != '`')
                    ++j;
                if (j == start)
                    return false;
                a.value = decode_text(s.substr(start, j - start));
                i = j;
            }
        } else if (i < s.size() && !is_space(s[i]) && s[i] != '/') {
            return false; // a name running into something else
        }
        for (const Attribute& seen : attrs)
            if (seen.name == a.name)
                return false;
        attrs.push_back(std::move(a));
    }
    return true;
}

const std::string* find_attr(const std::vector<Attribute>& attrs, const char* name) {
    for (const Attribute& a : attrs)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

bool plain_colour(const std::string& v) {
    if (!v.empty() && v[0] == '#') {
        if (v.size() != 4 && v.size() != 7)
            return false;
        for (size_t i = 1; i < v.size(); ++i)
            if (!is_hex(v[i]))
                return false;
        return true;
    }
    if (v.empty() || v.size() > 20)
        return false;
    for (char c : v)
        if (!is_alpha(c))
            return false;
    return true;
}

bool plain_size(const std::string& v) {
    size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
    return v.size() == i + 1 && v[i] >= '1' && v[i] <= '7';
}

bool plain_face(const std::string& v) {
    if (v.empty() || v.size() > kMaxFaceLength)
        return false;
    for (char c : v)
        if (!is_alpha(c) && !is_digit(c) && c != ' ' && c != ',' && c != '-' && c != '_')
            return false;
    return true;
}

// Only web links: no script, file, data or other schemes, and nothing that
// a viewer or browser could read as more than one address.
bool web_link(const std::string& v) {
    const std::string u = upper(std::string_view(v).substr(0, 8));
    if (u.rfind("HTTP://", 0) != 0 && u.rfind("HTTPS://", 0) != 0)
        return false;
    for (unsigned char c : v)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
            c == '`')
            return false;
    // "http:///etc/passwd" names no host.
    const size_t host = v.find("://") + 3;
    if (host >= v.size() || v[host] == '/' || v[host] == '?' || v[host] == '#')
        return false;
    return clean_text(v) == v; // nothing a browser would read in another way
}

std::string quoted_attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + escape_html_text(value) + "\"";
}

// The HREF of a link, its scheme in lower case as every reader expects it.
std::string link_attr(std::string_view address) {
    std::string link(address);
    for (size_t k = 0; k < link.size() && link[k] != ':'; ++k)
        link[k] = char(std::tolower(static_cast<unsigned char>(link[k])));
    return quoted_attr("HREF", link);
}

// Where a well-formed web address starts in the text at or after `from`
// (at the start of the text or after a character that is no letter or
// digit), or npos.
size_t web_address_length(std::string_view text);
size_t find_web_address(std::string_view text, size_t from) {
    for (size_t at = text.find("://", from); at != std::string_view::npos;
         at = text.find("://", at + 3)) {
        for (size_t schemeLength : {size_t(5), size_t(4)}) {
            if (at < schemeLength)
                continue;
            const size_t start = at - schemeLength;
            const std::string scheme = upper(text.substr(start, schemeLength));
            if (scheme != "HTTPS" && scheme != "HTTP")
                continue;
            if (start > 0 && (is_alpha(text[start - 1]) || is_digit(text[start - 1])))
                continue;
            if (start >= from && web_address_length(text.substr(start)) > 0)
                return start;
        }
    }
    return std::string_view::npos;
}

// The length of the web address at the start of the text: up to white
// space or a character no address carries unescaped, without the closing
// punctuation of the sentence around it; 0 when it names no host.
size_t web_address_length(std::string_view text) {
    // The host is looked at first, so that a text of many "http:///" costs
    // no scan to its end each.
    const size_t hostStart = text.find("://") + 3;
    if (hostStart >= text.size() || text[hostStart] == '/' || text[hostStart] == '?' ||
        text[hostStart] == '#')
        return 0;
    size_t end = 0;
    while (end < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
            c == '`')
            break;
        ++end;
    }
    while (end > 0 && std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos)
        --end;
    return hostStart < end ? end : 0;
}

class Sanitizer {
  public:
    explicit Sanitizer(std::string_view in) : in_(in) {}

    Markup run() {
        size_t i = 0;
        size_t textStart = 0;
        bool tagsPossible = true;
        while (i < in_.size()) {
            if (in_[i] != '<' || !tagsPossible) {
                // Runs of text are taken whole up to the next '<'.
                const size_t next = tagsPossible ? in_.find('<', i) : std::string_view::npos;
                i = next == std::string_view::npos ? in_.size() : next;
                continue;
            }
            const size_t end = in_.find_first_of("<>", i + 1);
            if (end == std::string_view::npos) {
                tagsPossible = false; // no '>' anywhere after: the rest is text
                continue;
            }
            if (in_[end] == '<' || !tag(in_.substr(i + 1, end - i - 1), textStart, i)) {
                ++i; // this '<' is text
                continue;
            }
            i = end + 1;
            textStart = i;
        }
        flush_text(textStart, in_.size());
        while (!open_.empty())
            close_top();
        return std::move(out_);
    }

  private:
    // Text, with each line break (CR LF, LF or CR) shown as one: the viewer
    // and a browser reading the log would otherwise run the lines together.
    void flush_text(size_t from, size_t to) {
        if (to <= from)
            return;
        const std::string text = clean_text(decode_text(in_.substr(from, to - from)));
        size_t start = 0;
        while (start <= text.size()) {
            const size_t stop = text.find_first_of("\r\n", start);
            if (stop == std::string::npos) {
                add_text(std::string_view(text).substr(start));
                break;
            }
            add_text(std::string_view(text).substr(start, stop - start));
            markup_add_tag(out_, "<BR>");
            start = stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
    // Text, with each web address in it (outside a link already) made a
    // link to itself; its text stays text.
    void add_text(std::string_view text) {
        if (is_open("A")) {
            markup_add_text(out_, text);
            return;
        }
        size_t from = 0;
        for (size_t at = find_web_address(text, from); at != std::string_view::npos;
             at = find_web_address(text, from)) {
            const std::string_view address = text.substr(at, web_address_length(text.substr(at)));
            markup_add_text(out_, text.substr(from, at - from));
            markup_add_tag(out_, "<A" + link_attr(address) + ">");
            markup_add_text(out_, address);
            markup_add_tag(out_, "</A>");
            from = at + address.size();
        }
        markup_add_text(out_, text.substr(from));
    }
    void emit(size_t textStart, size_t tagStart, const std::string& tag) {
        flush_text(textStart, tagStart);
        markup_add_tag(out_, tag);
    }
    void close_top() {
        markup_add_tag(out_, "</" + open_.back() + ">");
        open_.pop_back();
    }

    // The tag inside "<" and ">". False when it is to be shown as text:
    // a tag counts only when it is well formed, its element and each of its
    // attributes are on the kept list, and every value is a plain one. So
    // "if (a<b && c>d)" stays the text it is.
    bool tag(std::string_view inside, size_t textStart, size_t tagStart) {
        const bool closing = !inside.empty() && inside[0] == '/';
        size_t i = closing ? 1 : 0;
        const size_t nameStart = i;
        if (i >= inside.size() || !is_alpha(inside[i]))
            return false;
        while (i < inside.size() && (is_alpha(inside[i]) || is_digit(inside[i])))
            ++i;
        const std::string name = upper(inside.substr(nameStart, i - nameStart));
        const bool kept = name == "B" || name == "I" || name == "U" || name == "P" ||
                          name == "FONT" || name == "A" || name == "BR" || name == "IMG";
        if (!kept)
            return false;
        if (closing) {
            while (i < inside.size() && is_space(inside[i]))
                ++i;
            return i == inside.size() && close(name, textStart, tagStart);
        }
        std::vector<Attribute> attrs;
        bool selfClosed = false;
        if (!parse_attributes(inside.substr(i), attrs, selfClosed))
            return false;
        const bool empty = name == "BR" || name == "IMG";
        if (selfClosed && !empty)
            return false;
        for (const Attribute& a : attrs)
            if (!allowed_attribute(name, a))
                return false;
        if (name == "BR") {
            emit(textStart, tagStart, "<BR>");
            return true;
        }
        if (name == "IMG") {
            if (!find_attr(attrs, "SRC"))
                return false; // a picture of nothing
            emit(textStart, tagStart, EmoticonTag(*find_attr(attrs, "SRC")));
            return true;
        }
        // Beyond the nesting limit, and a link inside a link, it is text.
        if (open_.size() >= kMaxOpen ||
            (name == "A" && (!find_attr(attrs, "HREF") || is_open("A"))))
            return false;
        std::string tag = "<" + name;
        if (name == "FONT") {
            for (const char* attr : {"COLOR", "SIZE", "FACE"})
                if (const std::string* value = find_attr(attrs, attr))
                    tag += quoted_attr(attr, *value);
        } else if (name == "A") {
            tag += link_attr(*find_attr(attrs, "HREF"));
        }
        tag += ">";
        emit(textStart, tagStart, tag);
        open_.push_back(name);
        return true;
    }

    // The attributes each kept element may carry, each with a plain value:
    // links only to the web, pictures only of the emoticons.
    static bool allowed_attribute(const std::string& element, const Attribute& a) {
        if (element == "FONT")
            return (a.name == "COLOR" && plain_colour(a.value)) ||
                   (a.name == "SIZE" && plain_size(a.value)) ||
                   (a.name == "FACE" && plain_face(a.value));
        if (element == "A")
            return a.name == "HREF" && web_link(a.value);
        if (element == "IMG")
            return a.name == "SRC" && EmoticonResourceId(a.value) >= 0;
        return false;
    }

    bool is_open(const std::string& name) const {
        for (const std::string& o : open_)
            if (o == name)
                return true;
        return false;
    }

    // Closes the innermost open element of that name and what is open inside
    // it. The end of an empty element is taken and has no effect; the end
    // of something not open is no tag but text.
    bool close(const std::string& name, size_t textStart, size_t tagStart) {
        const bool empty = name == "BR" || name == "IMG";
        if (!empty && !is_open(name))
            return false;
        flush_text(textStart, tagStart);
        if (empty)
            return true;
        while (open_.back() != name)
            close_top();
        close_top();
        return true;
    }

    std::string_view in_;
    Markup out_;
    std::vector<std::string> open_;
};

} // namespace

void markup_add_text(Markup& m, std::string_view text) {
    if (text.empty())
        return;
    if (!m.empty() && m.back().kind == MarkupToken::Text)
        m.back().value += text;
    else
        m.push_back({MarkupToken::Text, std::string(text)});
}

void markup_add_tag(Markup& m, std::string_view tag) {
    if (!tag.empty())
        m.push_back({MarkupToken::Tag, std::string(tag)});
}

std::string escape_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string markup_html(const Markup& m) {
    std::string out;
    for (const MarkupToken& t : m)
        out += t.kind == MarkupToken::Text ? escape_html_text(t.value) : t.value;
    return out;
}

std::string clean_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (c >= 0x20 ? c != 0x7F : (c == '\t' || c == '\n' || c == '\r'))
                out += char(c);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07, min = 0x10000;
        bool ok = len != 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (!(cp >= 0x80 && cp <= 0x9F)) // C1 controls are dropped like C0 ones
            out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

Markup sanitize_network_html(std::string_view html) {
    return Sanitizer(html).run();
}
