/*
 * Turns pieces of UTF-8 into text and tags for an HtmlTokenSink through a state machine whose
 * state, with text_ and pending_, carries over from one feed to the next. Text gathers in text_
 * and is handed over before each tag and at the end of every feed; tags and entities gather in
 * pending_ and are parsed only when complete. html_parse_tag splits a finished tag into a name and
 * attributes, decoding their values with html_decode_entities; html_decode_entity decodes for both
 * the values and the streamed text.
 */
#include "platform/htmlview/html_tokenizer.h"

#include <QByteArrayView>

namespace {

// ASCII letters and digits only; other Unicode letters end a tag or entity name.
bool is_ascii_alnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// Only these five count as white space in a tag; other spaces belong to a name or value.
bool is_tag_space(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

// Longest entity name worth waiting for; anything longer is plain text.
constexpr qsizetype kMaxEntityLength = 12;

} // namespace

// First match wins; names compare exactly, which is why they are stored in lower case.
QString HtmlTag::attribute(QStringView attributeName) const {
    for (const HtmlAttribute& a : attributes)
        if (a.name == attributeName)
            return a.value;
    return QString();
}

bool html_decode_entity(QStringView name, QString& out) {
    if (name.size() >= 2 && name[0] == u'#') {
        const bool hex = name[1] == u'x' || name[1] == u'X';
        const QStringView digits = name.mid(hex ? 2 : 1);
        // At most 8 digits keeps code within 32 bits: 8 hex digits reach 0xFFFFFFFF and 8 decimal
        // digits stay below 10^8.
        if (digits.isEmpty() || digits.size() > 8)
            return false;
        uint code = 0;
        for (QChar c : digits) {
            const char16_t u = c.unicode();
            uint d;
            if (u >= '0' && u <= '9')
                d = u - '0';
            else if (hex && u >= 'a' && u <= 'f')
                d = u - 'a' + 10;
            else if (hex && u >= 'A' && u <= 'F')
                d = u - 'A' + 10;
            else
                return false;
            code = code * (hex ? 16 : 10) + d;
        }
        // A NUL, a surrogate or a number beyond Unicode shows as the
        // replacement character rather than as broken text.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        const char32_t c32 = code;
        // A code above 0xFFFF becomes a surrogate pair here.
        out = QString::fromUcs4(&c32, 1);
        return true;
    }
    static const struct {
        const char16_t* name;
        char16_t value;
    } kNamed[] = {
        {u"lt", u'<'},   {u"gt", u'>'},    {u"amp", u'&'},
        {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u'\u00A0'},
    };
    for (const auto& e : kNamed) {
        // Names match regardless of case, so "AMP" decodes too.
        if (name.compare(QStringView(e.name), Qt::CaseInsensitive) == 0) {
            out = QString(QChar(e.value));
            return true;
        }
    }
    return false;
}

QString html_decode_entities(QStringView text) {
    // Text without '&' is returned as it is.
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'&') {
            // Look for the ';' only as far as an entity can reach: searching
            // the whole rest for every '&' costs quadratic time on a value
            // full of them.
            const qsizetype semi = text.mid(i + 1, kMaxEntityLength + 1).indexOf(u';');
            QString decoded;
            // An unknown or unterminated entity leaves its '&' as text, and scanning goes on from
            // the next character, so "&foo;" stays as written.
            if (semi >= 0 && html_decode_entity(text.mid(i + 1, semi), decoded)) {
                out += decoded;
                // Skips the '&', the name and the ';'.
                i += semi + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// A leading '/' marks a closing tag; the name is the leading run of ASCII letters and digits,
// lowered. Example: "font color='red' size=3" gives font with color red and size 3.
HtmlTag html_parse_tag(QStringView inside) {
    HtmlTag tag;
    const qsizetype n = inside.size();
    qsizetype i = 0;
    if (i < n && inside[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    while (i < n && is_ascii_alnum(inside[i]))
        tag.name += inside[i++].toLower();

    while (i < n) {
        // Slashes between attributes are skipped like white space, so "br/" has no attributes.
        while (i < n && (is_tag_space(inside[i]) || inside[i] == u'/'))
            ++i;
        if (i >= n)
            break;
        const qsizetype nameStart = i;
        while (i < n && !is_tag_space(inside[i]) && inside[i] != u'=' && inside[i] != u'/')
            ++i;
        if (i == nameStart) { // a stray '=': skip it
            ++i;
            continue;
        }
        HtmlAttribute attribute;
        attribute.name = inside.mid(nameStart, i - nameStart).toString().toLower();
        qsizetype j = i;
        while (j < n && is_tag_space(inside[j]))
            ++j;
        // An attribute with no '=' is kept with an empty value.
        if (j < n && inside[j] == u'=') {
            ++j;
            while (j < n && is_tag_space(inside[j]))
                ++j;
            if (j < n && (inside[j] == u'"' || inside[j] == u'\'')) {
                const QChar quote = inside[j];
                // A quote that never closes takes the value to the end of the tag.
                const qsizetype end = inside.indexOf(quote, j + 1);
                const qsizetype stop = end < 0 ? n : end;
                attribute.value = html_decode_entities(inside.mid(j + 1, stop - j - 1));
                i = end < 0 ? n : end + 1;
            } else {
                const qsizetype start = j;
                // An unquoted value runs to the next white space, slashes and quotes included.
                while (j < n && !is_tag_space(inside[j]))
                    ++j;
                attribute.value = html_decode_entities(inside.mid(start, j - start));
                i = j;
            }
        }
        tag.attributes.push_back(std::move(attribute));
    }
    return tag;
}

HtmlTokenizer::HtmlTokenizer(HtmlTokenSink& sink) : sink_(sink) {}

void HtmlTokenizer::reset() {
    // The decoder is reset too, so half a UTF-8 sequence from before cannot join the new text.
    decoder_.resetState();
    state_ = State::Text;
    text_.clear();
    pending_.clear();
    quote_ = QChar();
    after_equals_ = false;
}

void HtmlTokenizer::emit_text() {
    if (text_.isEmpty())
        return;
    // text_ is emptied before the sink is called.
    const QString text = std::move(text_);
    text_.clear();
    sink_.html_text(text);
}

void HtmlTokenizer::finish_tag() {
    const QString inside = std::move(pending_);
    pending_.clear();
    // Declarations and processing instructions carry nothing to show.
    if (inside.startsWith(u'!') || inside.startsWith(u'?'))
        return;
    const HtmlTag tag = html_parse_tag(inside);
    // A tag with no name, such as "</ >", is dropped.
    if (!tag.name.isEmpty())
        sink_.html_tag(tag);
}

// A known name decodes even without ';', so "&amp " gives "& "; an unknown one is restored as
// written, with its ';' only if one ended it.
void HtmlTokenizer::finish_entity(bool terminated) {
    QString decoded;
    if (html_decode_entity(pending_, decoded)) {
        text_ += decoded;
    } else {
        text_ += u'&';
        text_ += pending_;
        if (terminated)
            text_ += u';';
    }
    pending_.clear();
}

void HtmlTokenizer::feed(std::string_view bytes) {
    // The decoder keeps its state, so a UTF-8 sequence split across pieces decodes once complete.
    QString input = decoder_.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    input.remove(QChar(0));

    qsizetype i = 0;
    while (i < input.size()) {
        const QChar c = input[i];
        switch (state_) {
        case State::Text:
            if (c == u'<') {
                state_ = State::TagStart;
            } else if (c == u'&') {
                state_ = State::Entity;
                pending_.clear();
            } else {
                text_ += c;
            }
            break;
        case State::TagStart:
            // Text is handed over only once a tag really starts, so a lone '<' stays in the same
            // run of text.
            if (c.isLetter() || c == u'/' || c == u'!' || c == u'?') {
                emit_text();
                pending_ = QString(c);
                quote_ = QChar();
                after_equals_ = false;
                state_ = State::Tag;
            } else {
                // "a < b" or "<3": a lone '<' is text.
                text_ += u'<';
                state_ = State::Text;
                continue; // look at this character again as text
            }
            break;
        case State::Tag:
            // Inside quotes a '>' does not end the tag.
            if (!quote_.isNull()) {
                if (c == quote_)
                    quote_ = QChar();
                pending_ += c;
            } else if (c == u'>') {
                state_ = State::Text;
                finish_tag();
                break;
            } else {
                // Quotes open only where a value starts, so that an apostrophe
                // in an unquoted word cannot swallow the rest of the document.
                if (after_equals_ && (c == u'"' || c == u'\''))
                    quote_ = c;
                if (c == u'=')
                    after_equals_ = true;
                else if (!is_tag_space(c))
                    after_equals_ = false;
                pending_ += c;
                // Only "!--" right at the tag start opens a comment.
                if (pending_ == u"!--") {
                    pending_.clear();
                    state_ = State::Comment;
                    break;
                }
            }
            // An overlong tag is dropped up to the next '>', even one inside quotes.
            if (pending_.size() > kMaxTagLength) {
                pending_.clear();
                state_ = State::SkipTag;
            }
            break;
        case State::Comment:
            // pending_ keeps only the last two characters, to spot "-->".
            if (c == u'>' && pending_ == u"--") {
                pending_.clear();
                state_ = State::Text;
            } else {
                pending_ += c;
                if (pending_.size() > 2)
                    pending_.remove(0, pending_.size() - 2);
            }
            break;
        case State::SkipTag:
            if (c == u'>')
                state_ = State::Text;
            break;
        case State::Entity:
            if (c == u';') {
                finish_entity(true);
                state_ = State::Text;
            } else if ((is_ascii_alnum(c) || (c == u'#' && pending_.isEmpty())) &&
                       pending_.size() < kMaxEntityLength) {
                pending_ += c;
            } else {
                finish_entity(false);
                state_ = State::Text;
                continue; // this character was not part of the entity
            }
            break;
        }
        ++i;
    }
    // Text goes to the sink at the end of each piece; an unfinished tag or entity waits for the
    // next.
    emit_text();
}

void HtmlTokenizer::flush() {
    // An unfinished entity is resolved as if the next character were not part of it.
    if (state_ == State::Entity) {
        finish_entity(false);
        state_ = State::Text;
    }
    emit_text();
}
