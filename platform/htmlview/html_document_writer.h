#pragma once
// Writes the tokens of the viewer's HTML into a QTextDocument, always at its
// end. Formats opened by a tag stay in force until the matching closing tag,
// however many pieces later it comes. A line break starts a new block, so
// that no block grows with the conversation and each can be laid out alone.
//
// Pictures are never loaded from what the HTML names: every IMG becomes a
// placeholder and a request carrying a cookie (unique in the process, never
// reused, not even after a clear); only the picture handed back with that
// cookie replaces the placeholder.
//
// A document keeps every format it ever used, so formats are shared: all
// waiting placeholders of one style have one format, and every shown picture
// one format per picture, size and style, however often it appears.

#include "platform/htmlview/html_tokenizer.h"

#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <vector>

class QTextDocument;

class HtmlDocumentWriter final : public HtmlTokenSink {
  public:
    using ImageRequest =
        std::function<void(const QString& source, const QString& data, uint32_t cookie)>;

    explicit HtmlDocumentWriter(QTextDocument* document);

    void set_image_request(ImageRequest request) { image_request_ = std::move(request); }

    void add_text(std::string_view html);
    void end_of_source();
    // Empties the document and forgets every open tag and waiting picture.
    void clear();
    // Puts the picture where the IMG of that cookie stood, drawn at `size`
    // (the picture's own size when empty). False for a cookie this document
    // never asked for (or asked for before the last clear).
    bool set_image(uint32_t cookie, const QPixmap& picture, QSize size);

    // Resource name under which a picture is kept, one per picture.
    static QString image_name(const QPixmap& picture);
    // Name of the waiting placeholders; no resource carries it.
    static QString placeholder_name();

    // Opened formats beyond this depth are ignored (and so are their ends).
    static constexpr size_t kMaxNesting = 256;
    // Laying out one unbroken run of text costs more than its length; a
    // block longer than this is continued in a new block.
    static constexpr qsizetype kMaxBlockLength = 4096;
    // A declared picture size is kept within this many pixels each way.
    static constexpr int kMaxImageSide = 4096;

    void html_text(const QString& text) override;
    void html_tag(const HtmlTag& tag) override;

  private:
    struct OpenElement {
        QString name;
        QTextCharFormat charFormat;   // in force before the element opened
        QTextBlockFormat blockFormat; // likewise
    };

    void open_element(const QString& name);
    void close_element(const QString& name);
    void start_block_element();
    void begin_content();
    void insert_image(const QString& source);
    void apply_font(const HtmlTag& tag);

    QTextDocument* document_;
    QTextCursor cursor_;
    HtmlTokenizer tokenizer_;
    ImageRequest image_request_;

    QTextCharFormat char_format_;
    QTextBlockFormat block_format_;
    std::vector<OpenElement> open_;
    bool block_pending_ = false;        // a block element ended: what follows starts a new block
    bool after_space_ = true;           // collapses runs of white space, across pieces
    int editing_ = 0;                   // inside add_text, within one edit of the document
    QHash<uint32_t, int> placeholders_; // unanswered cookie -> document position of its IMG
};
