#include "platform/htmlview/html_document_writer.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace {

bool is_space(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

bool is_heading(const QString& name) {
    return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6';
}

bool is_block_element(const QString& name) {
    return name == u"p" || name == u"center" || name == u"left" || name == u"div" ||
           is_heading(name);
}

bool is_inline_element(const QString& name) {
    return name == u"b" || name == u"strong" || name == u"i" || name == u"em" || name == u"u" ||
           name == u"font" || name == u"a";
}

// Text size of the HTML sizes 1 to 7, relative to the normal size 3.
constexpr double kFontScale[8] = {1.0, 0.63, 0.82, 1.0, 1.13, 1.5, 2.0, 3.0};
// Cookies are unique in the whole process and never reused: an answer sent
// to the wrong viewer, or after a clear, finds no picture to replace.
std::atomic<uint32_t> g_next_cookie{1};

// Headings h1..h6 as font sizes.
constexpr int kHeadingSize[7] = {3, 6, 5, 4, 3, 2, 1};

double base_point_size(const QTextDocument* document) {
    const double size = document->defaultFont().pointSizeF();
    return size > 0 ? size : 9.0;
}

Qt::Alignment parse_align(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (v == u"center" || v == u"middle")
        return Qt::AlignHCenter;
    if (v == u"right")
        return Qt::AlignRight;
    if (v == u"left")
        return Qt::AlignLeft;
    if (v == u"justify")
        return Qt::AlignJustify;
    return {};
}

} // namespace

HtmlDocumentWriter::HtmlDocumentWriter(QTextDocument* document)
    : document_(document), cursor_(document), tokenizer_(*this) {
    cursor_.movePosition(QTextCursor::End);
}

QString HtmlDocumentWriter::image_name(const QPixmap& picture) {
    return QStringLiteral("inline-image:%1").arg(picture.cacheKey());
}

QString HtmlDocumentWriter::placeholder_name() {
    return QStringLiteral("inline-image:waiting");
}

void HtmlDocumentWriter::add_text(std::string_view html) {
    // One edit for the whole piece: outside an edit every insertion lays out
    // its block again at once, so a piece of many small tokens or pictures
    // in one block would cost time that grows with the square of its size.
    cursor_.beginEditBlock();
    ++editing_;
    tokenizer_.feed(html);
    --editing_;
    cursor_.endEditBlock();
}

void HtmlDocumentWriter::end_of_source() {
    // In an edit too: a cursor that moves outside one gives its block a
    // line layout of its own, which the document would keep for good.
    cursor_.beginEditBlock();
    ++editing_;
    tokenizer_.flush();
    --editing_;
    cursor_.endEditBlock();
}

void HtmlDocumentWriter::clear() {
    // Asked for from inside a piece (by whoever answers a picture request):
    // the open edit ends before the document goes and starts again after.
    if (editing_)
        cursor_.endEditBlock();
    document_->clear();
    cursor_ = QTextCursor(document_);
    if (editing_)
        cursor_.beginEditBlock();
    tokenizer_.reset();
    char_format_ = QTextCharFormat();
    block_format_ = QTextBlockFormat();
    open_.clear();
    block_pending_ = false;
    after_space_ = true;
    placeholders_.clear();
}

void HtmlDocumentWriter::begin_content() {
    if (!block_pending_)
        return;
    block_pending_ = false;
    if (cursor_.block().length() > 1) {
        cursor_.insertBlock(block_format_, char_format_);
        after_space_ = true;
    } else {
        cursor_.setBlockFormat(block_format_);
    }
}

void HtmlDocumentWriter::start_block_element() {
    block_pending_ = false;
    if (cursor_.block().length() > 1)
        cursor_.insertBlock(block_format_, char_format_);
    else
        cursor_.setBlockFormat(block_format_);
    after_space_ = true;
}

void HtmlDocumentWriter::html_text(const QString& text) {
    begin_content();
    // White space runs show as one blank, and none at the start of a line.
    QString shown;
    shown.reserve(text.size());
    for (QChar c : text) {
        if (is_space(c)) {
            if (!after_space_)
                shown += u' ';
            after_space_ = true;
        } else {
            shown += c;
            after_space_ = false;
        }
    }
    QStringView rest(shown);
    while (!rest.isEmpty()) {
        qsizetype room = kMaxBlockLength - (cursor_.block().length() - 1);
        if (room <= 0) {
            cursor_.insertBlock(block_format_, char_format_);
            continue;
        }
        if (room < rest.size() && room > 1 && rest[room - 1].isHighSurrogate())
            --room;
        const QStringView part = rest.left(room);
        cursor_.insertText(part.toString(), char_format_);
        rest = rest.mid(part.size());
    }
}

void HtmlDocumentWriter::open_element(const QString& name) {
    open_.push_back(OpenElement{name, char_format_, block_format_});
}

void HtmlDocumentWriter::close_element(const QString& name) {
    for (size_t i = open_.size(); i-- > 0;) {
        if (open_[i].name == name) {
            char_format_ = open_[i].charFormat;
            block_format_ = open_[i].blockFormat;
            open_.erase(open_.begin() + std::ptrdiff_t(i), open_.end());
            return;
        }
    }
}

void HtmlDocumentWriter::apply_font(const HtmlTag& tag) {
    const QString face = tag.attribute(u"face");
    if (!face.isNull()) {
        QStringList families;
        for (const QString& f : face.split(u',')) {
            const QString family = f.trimmed();
            if (!family.isEmpty())
                families << family;
        }
        if (!families.isEmpty())
            char_format_.setFontFamilies(families);
    }

    const QString size = tag.attribute(u"size").trimmed();
    if (!size.isEmpty()) {
        bool ok = false;
        const bool relative = size.startsWith(u'+') || size.startsWith(u'-');
        // Clamped before the sum, so that a huge relative size cannot overflow.
        const int value = std::clamp(size.toInt(&ok), -7, 7);
        if (ok) {
            const int html = std::clamp(relative ? 3 + value : value, 1, 7);
            char_format_.setFontPointSize(base_point_size(document_) * kFontScale[html]);
        }
    }

    QString color = tag.attribute(u"color").trimmed();
    if (!color.isEmpty()) {
        QColor c = QColor::fromString(color);
        if (!c.isValid() && !color.startsWith(u'#'))
            c = QColor::fromString(u'#' + color);
        if (c.isValid())
            char_format_.setForeground(c);
    }
}

void HtmlDocumentWriter::html_tag(const HtmlTag& tag) {
    const QString& name = tag.name;

    if (name == u"br") { // also "</br>", which writers use for a break too
        begin_content();
        cursor_.insertBlock(block_format_, char_format_);
        after_space_ = true;
        return;
    }

    if (tag.closing) {
        if (is_block_element(name)) {
            close_element(name);
            block_pending_ = true;
        } else if (is_inline_element(name)) {
            close_element(name);
        }
        return;
    }

    if (name == u"img") {
        insert_image(tag.attribute(u"src"));
        return;
    }

    const bool block = is_block_element(name);
    if (!block && !is_inline_element(name))
        return; // html, body and the unknown
    if (open_.size() >= kMaxNesting)
        return;
    open_element(name);

    if (name == u"b" || name == u"strong") {
        char_format_.setFontWeight(QFont::Bold);
    } else if (name == u"i" || name == u"em") {
        char_format_.setFontItalic(true);
    } else if (name == u"u") {
        char_format_.setFontUnderline(true);
    } else if (name == u"font") {
        apply_font(tag);
    } else if (name == u"a") {
        const QString href = tag.attribute(u"href");
        if (!href.isNull()) {
            char_format_.setAnchor(true);
            char_format_.setAnchorHref(href);
            char_format_.setFontUnderline(true);
            char_format_.setForeground(QColor(Qt::blue));
        }
    }

    if (!block)
        return;
    if (name == u"center") {
        block_format_.setAlignment(Qt::AlignHCenter);
    } else if (name == u"left") {
        block_format_.setAlignment(Qt::AlignLeft);
    } else if (name == u"p") {
        block_format_.setTopMargin(4);
        block_format_.setBottomMargin(4);
    } else if (is_heading(name)) {
        const int level = name[1].unicode() - u'0';
        char_format_.setFontWeight(QFont::Bold);
        char_format_.setFontPointSize(base_point_size(document_) * kFontScale[kHeadingSize[level]]);
        block_format_.setTopMargin(6);
        block_format_.setBottomMargin(6);
    }
    const Qt::Alignment align = parse_align(tag.attribute(u"align"));
    if (align)
        block_format_.setAlignment(align);
    start_block_element();
}

void HtmlDocumentWriter::insert_image(const QString& source) {
    begin_content();
    uint32_t cookie = g_next_cookie.fetch_add(1);
    if (cookie == 0)
        cookie = g_next_cookie.fetch_add(1);

    QTextImageFormat format;
    format.merge(char_format_); // an image inside a link is part of the link
    format.setName(placeholder_name());
    placeholders_.insert(cookie, cursor_.position());
    cursor_.insertImage(format);
    after_space_ = false;

    // The answer may come back at once, from inside this call: the
    // placeholder is in place before the request goes out.
    if (image_request_)
        image_request_(source, QString(), cookie);
}

bool HtmlDocumentWriter::set_image(uint32_t cookie, const QPixmap& picture, QSize size) {
    const auto it = placeholders_.constFind(cookie);
    if (it == placeholders_.constEnd())
        return false;
    const int position = it.value();

    QTextCursor at(document_);
    at.beginEditBlock(); // no layout while the cursor moves
    at.setPosition(position);
    at.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat current = at.charFormat();
    if (!current.isImageFormat() || current.toImageFormat().name() != placeholder_name()) {
        at.endEditBlock();
        return false;
    }
    placeholders_.erase(it);
    QTextImageFormat format = current.toImageFormat();

    if (size.width() <= 0 || size.height() <= 0)
        size = picture.size();
    size = size.boundedTo(QSize(kMaxImageSide, kMaxImageSide)).expandedTo(QSize(1, 1));
    format.setName(image_name(picture));
    const QUrl name(format.name());
    if (document_->resource(QTextDocument::ImageResource, name).isNull())
        document_->addResource(QTextDocument::ImageResource, name, picture);
    format.setWidth(size.width());
    format.setHeight(size.height());
    at.setCharFormat(format);
    at.endEditBlock();
    return true;
}
