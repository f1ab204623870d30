#pragma once
// An incremental tokenizer for the small HTML subset the program writes into
// its viewers. Pieces arrive one by one and may end anywhere: inside a tag
// ("<fo" then "nt color=red>"), inside an entity or inside a UTF-8 sequence.
// Whatever is unfinished is held until the next piece. Every input, however
// malformed, ends in text and tags: nothing throws, nothing loops, and the
// memory held for an unfinished tag is bounded.

#include <QString>
#include <QStringDecoder>

#include <string_view>
#include <vector>

struct HtmlAttribute {
    QString name;  // lower case
    QString value; // entities decoded
};

struct HtmlTag {
    QString name; // lower case; empty for a tag without a name
    bool closing = false;
    std::vector<HtmlAttribute> attributes;

    // The value of the first attribute of that (lower-case) name, or a null
    // string when the tag has none.
    QString attribute(QStringView attributeName) const;
};

class HtmlTokenSink {
  public:
    virtual ~HtmlTokenSink() = default;
    virtual void html_text(const QString& text) = 0; // entities decoded, never empty
    virtual void html_tag(const HtmlTag& tag) = 0;
};

class HtmlTokenizer {
  public:
    explicit HtmlTokenizer(HtmlTokenSink& sink);

    // Bytes of UTF-8 text; NUL bytes are dropped, invalid sequences become
    // U+FFFD.
    void feed(std::string_view bytes);
    // The source is complete for now: an unfinished entity is shown as the
    // text it is. An unfinished tag stays pending, since the next piece may
    // still close it.
    void flush();
    // Forgets everything pending, for a new document.
    void reset();

    // A tag that grows beyond this many characters is dropped up to its '>'.
    static constexpr qsizetype kMaxTagLength = 64 * 1024;

  private:
    enum class State { Text, TagStart, Tag, Comment, SkipTag, Entity };

    void emit_text();
    void finish_tag();
    void finish_entity(bool terminated);

    HtmlTokenSink& sink_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    State state_ = State::Text;
    QString text_;    // text not yet handed to the sink
    QString pending_; // the tag or entity being read, without '<' or '&'
    QChar quote_;     // the quote an attribute value is open in, or null
    bool after_equals_ = false;
};

// Parses the inside of a tag (what stood between '<' and '>').
HtmlTag html_parse_tag(QStringView inside);

// Decodes an entity name such as "amp", "#60" or "#x3C" (without '&' and
// ';'). Returns false when the name is not one this viewer knows.
bool html_decode_entity(QStringView name, QString& out);
// Replaces every known entity of a text (used for attribute values).
QString html_decode_entities(QStringView text);
