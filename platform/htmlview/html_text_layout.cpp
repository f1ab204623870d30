/*
 * Keeps one height and one top per block, fills them lazily in ensure_layout from the first dirty
 * block on, and answers painting, hit tests and bounding rects from these two arrays.
 * documentChanged marks changed blocks with a negative height and moves the heights of the
 * untouched tail, so an append lays out only the new blocks. Lines are rebuilt per block on demand
 * through block_lines and held in kept_, a short least-recently-used list that a change from a
 * block onward, or of the width, empties. The queries call ensure_layout first, so the arrays
 * match the document when read.
 */
#include "platform/htmlview/html_text_layout.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

HtmlTextLayout::HtmlTextLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

// A width below 1 is raised to 1; an unchanged width keeps every height and line.
void HtmlTextLayout::set_text_width(qreal width) {
    width = std::max<qreal>(width, 1);
    if (width == width_)
        return;
    width_ = width;
    invalidate();
}

// tops_ is left as it is: with first_dirty_ at 0 the next ensure_layout recomputes it from block 0
// and reports the first block's top as changed.
void HtmlTextLayout::invalidate() {
    std::fill(heights_.begin(), heights_.end(), qreal(-1));
    first_dirty_ = 0;
    kept_.clear();
}

// Drops the kept lines of that block and of every later one.
void HtmlTextLayout::forget_layouts_from(int blockNumber) const {
    std::erase_if(kept_,
                  [blockNumber](const KeptLayout& k) { return k.blockNumber >= blockNumber; });
}

// When full, the front entry, the least recently used, is dropped first; the pointer returned is
// owned by kept_.
QTextLayout* HtmlTextLayout::keep(int blockNumber, std::unique_ptr<QTextLayout> lines) const {
    if (kept_.size() >= kKeptLayouts)
        kept_.erase(kept_.begin());
    kept_.push_back({blockNumber, std::move(lines)});
    return kept_.back().lines.get();
}

const QTextLayout* HtmlTextLayout::block_lines(const QTextBlock& block) const {
    if (!block.isValid())
        return nullptr;
    // Laid out before the search, because ensure_layout adds to kept_ and may drop the entry that
    // would otherwise be found.
    ensure_layout();
    const int number = block.blockNumber();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->blockNumber != number)
            continue;
        // Used again: to the back, last to be dropped.
        std::rotate(it, it + 1, kept_.end());
        return kept_.back().lines.get();
    }
    // Not kept: built now and kept at the back, which may drop the oldest entry.
    auto lines = std::make_unique<QTextLayout>(block);
    layout_block(*lines, block);
    return keep(number, std::move(lines));
}

// from and from + charsAdded locate the first and last changed blocks of the new document;
// charsRemoved is not needed, as the unchanged tail is counted from the end. Example: 10 blocks,
// an append into block 9 that adds 2 blocks gives b0 = 9, b1 = 11, newCount 12 and tail 0, so
// heights from 9 on are reset.
void HtmlTextLayout::documentChanged(int from, int /*charsRemoved*/, int charsAdded) {
    const QTextDocument* doc = document();
    const size_t newCount = size_t(doc->blockCount());
    const size_t oldCount = heights_.size();

    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(from + charsAdded);
    // A position past the end finds no valid block; the last block stands in.
    const size_t b0 = first.isValid() ? size_t(first.blockNumber()) : newCount - 1;
    size_t b1 = last.isValid() ? size_t(last.blockNumber()) : newCount - 1;
    // Keeps b1 within b0 and the last block.
    b1 = std::max(b0, std::min(b1, newCount - 1));

    // The blocks after the changed range are the old document's last ones,
    // moved but not changed; those before it are untouched.
    const size_t tail = std::min(newCount - 1 - b1, oldCount > b0 ? oldCount - b0 : 0);
    // tail is at most the blocks after b1 and at most the old blocks from b0 on. With none,
    // heights from b0 on are reset and the vector takes the new count.
    if (tail == 0) {
        heights_.resize(newCount);
        std::fill(heights_.begin() + std::ptrdiff_t(std::min(b0, newCount)), heights_.end(),
                  qreal(-1));
    } else if (newCount == oldCount) {
        // Same count: only b0 to b1 changed. Example: 10 blocks, an edit inside block 4 gives b0 =
        // b1 = 4 and tail 5, and only height 4 is reset.
        std::fill(heights_.begin() + std::ptrdiff_t(b0), heights_.begin() + std::ptrdiff_t(b1 + 1),
                  qreal(-1));
    } else {
        // Count changed: the heights before b0 and the last tail heights are copied to their new
        // places. Example: block 4 of 10 split in two gives b0 = 4, b1 = 5, tail 5: heights 0 to 3
        // stay, old 5 to 9 move to 6 to 10, and 4 and 5 are reset.
        std::vector<qreal> heights(newCount, qreal(-1));
        std::copy(heights_.begin(), heights_.begin() + std::ptrdiff_t(std::min(b0, oldCount)),
                  heights.begin());
        std::copy(heights_.end() - std::ptrdiff_t(tail), heights_.end(),
                  heights.end() - std::ptrdiff_t(tail));
        heights_.swap(heights);
    }
    // Lowered only, so ensure_layout resumes no later than the earliest change since its last run.
    first_dirty_ = std::min(first_dirty_, b0);
    // Blocks from the change on may hold other text now, or be gone.
    forget_layouts_from(int(b0));
    if (tops_.size() > newCount)
        tops_.resize(newCount);
}

// Stacks the block's lines from its top margin, each as wide as the text width less both document
// margins, the block's side margins and its indent, and returns the height with both vertical
// margins. Example: width 400, document margin 4, indent 1 at indentWidth 40: left 44, line width
// 352.
qreal HtmlTextLayout::layout_block(QTextLayout& layout, const QTextBlock& block) const {
    const QTextBlockFormat format = block.blockFormat();

    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A block with no alignment set is laid out left-aligned.
    option.setAlignment(format.alignment() ? format.alignment() : Qt::AlignLeft);
    option.setTextDirection(block.textDirection());
    layout.setTextOption(option);

    const qreal margin = document()->documentMargin();
    const qreal left = margin + format.leftMargin() + format.indent() * document()->indentWidth();
    const qreal lineWidth = std::max<qreal>(1, width_ - left - margin - format.rightMargin());
    qreal y = format.topMargin();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(left, y));
        y += line.height();
    }
    layout.endLayout();
    return y + format.bottomMargin();
}

// Nothing to do when no height is dirty and tops_ has one entry per block.
void HtmlTextLayout::ensure_layout() const {
    const size_t count = heights_.size();
    if (first_dirty_ >= count && tops_.size() == count)
        return;
    // Starting no later than the end of tops_ also fills the tops of blocks that are new since it
    // was last sized.
    const size_t start = std::min(first_dirty_, tops_.size());

    // Each new block's lines are kept: the newest blocks are the ones drawn
    // next.
    QTextBlock block = document()->findBlockByNumber(int(start));
    for (size_t i = start; i < count && block.isValid(); ++i, block = block.next()) {
        // Blocks whose height survived a change are not laid out again.
        if (heights_[i] >= 0)
            continue;
        auto lines = std::make_unique<QTextLayout>(block);
        heights_[i] = layout_block(*lines, block);
        keep(int(i), std::move(lines));
    }

    tops_.resize(count);
    const qreal top = document()->documentMargin();
    for (size_t i = start; i < count; ++i)
        tops_[i] = i == 0 ? top : tops_[i - 1] + std::max<qreal>(heights_[i - 1], 0);
    // Keeps the smallest top reported since the last take_changed_top.
    if (start < count && (changed_top_ < 0 || tops_[start] < changed_top_))
        changed_top_ = tops_[start];
    first_dirty_ = count;
}

qreal HtmlTextLayout::take_changed_top() const {
    ensure_layout();
    const qreal top = changed_top_;
    changed_top_ = -1;
    return top;
}

qreal HtmlTextLayout::total_height() const {
    ensure_layout();
    if (tops_.empty())
        return 0;
    return tops_.back() + std::max<qreal>(heights_.back(), 0) + document()->documentMargin();
}

int HtmlTextLayout::block_at(qreal y) const {
    ensure_layout();
    if (tops_.empty())
        return 0;
    // upper_bound finds the first block starting below y; the one before it holds y. Example: tops
    // 4, 30, 60 and y 35 give block 1; y above 4 gives 0, y past 60 the last block.
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    return it == tops_.begin() ? 0 : int(it - tops_.begin()) - 1;
}

qreal HtmlTextLayout::block_top(int blockNumber) const {
    ensure_layout();
    if (blockNumber < 0 || size_t(blockNumber) >= tops_.size())
        return 0;
    return tops_[size_t(blockNumber)];
}

void HtmlTextLayout::draw(QPainter* painter, const PaintContext& context) {
    ensure_layout();
    if (tops_.empty())
        return;
    // Without a valid clip the whole document is drawn.
    const QRectF clip =
        context.clip.isValid() ? context.clip : QRectF(0, 0, width_, total_height());
    painter->setPen(context.palette.color(QPalette::Text));

    int number = block_at(clip.top());
    for (QTextBlock block = document()->findBlockByNumber(number); block.isValid();
         block = block.next(), ++number) {
        const qreal top = tops_[size_t(number)];
        if (top > clip.bottom())
            break;
        // The parts of the selections that fall into this block.
        QList<QTextLayout::FormatRange> ranges;
        const int start = block.position();
        const int end = start + block.length();
        // Each selection is cut to this block's span, whose length includes the block separator,
        // and made relative to the block start.
        for (const Selection& selection : context.selections) {
            const int from = std::max(selection.cursor.selectionStart(), start);
            const int to = std::min(selection.cursor.selectionEnd(), end);
            if (from >= to)
                continue;
            QTextLayout::FormatRange range;
            range.start = from - start;
            range.length = to - from;
            range.format = selection.format;
            ranges.append(range);
        }
        // Drawn at x 0, since each line carries its own left offset from layout_block.
        block_lines(block)->draw(painter, QPointF(0, top), ranges);
    }
}

int HtmlTextLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    ensure_layout();
    if (tops_.empty())
        return -1;
    const int number = block_at(point.y());
    const QTextBlock block = document()->findBlockByNumber(number);
    if (!block.isValid())
        return -1;
    const QTextLayout* layout = block_lines(block);
    const QPointF local = point - QPointF(0, tops_[size_t(number)]);

    // The line whose vertical span holds the point gives the position.
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF box = line.rect();
        if (local.y() < box.top() || local.y() >= box.bottom())
            continue;
        // An exact hit needs x within the text of the line; min and max allow right-to-left lines.
        if (accuracy == Qt::ExactHit) {
            const qreal start = line.x() + line.cursorToX(line.textStart());
            const qreal end = line.x() + line.cursorToX(line.textStart() + line.textLength());
            if (local.x() < std::min(start, end) || local.x() >= std::max(start, end))
                return -1;
        }
        return block.position() + line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    }
    if (accuracy == Qt::ExactHit)
        return -1;
    // A point between lines or outside them maps to the block start when above it, else to the
    // position before the block separator.
    return local.y() < 0 ? block.position() : block.position() + block.length() - 1;
}

QSizeF HtmlTextLayout::documentSize() const {
    return QSizeF(width_, total_height());
}

QRectF HtmlTextLayout::frameBoundingRect(QTextFrame*) const {
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF HtmlTextLayout::blockBoundingRect(const QTextBlock& block) const {
    ensure_layout();
    if (!block.isValid())
        return QRectF();
    const size_t number = size_t(block.blockNumber());
    if (number >= tops_.size())
        return QRectF();
    // A block still negative in height reports 0.
    return QRectF(0, tops_[number], width_, std::max<qreal>(heights_[number], 0));
}

QSizeF HtmlTextLayout::image_size(const QTextFormat& format) const {
    const QTextImageFormat image = format.toImageFormat();
    // Both declared dimensions must be positive; otherwise the placeholder square is used.
    if (image.width() > 0 && image.height() > 0)
        return QSizeF(image.width(), image.height());
    return QSizeF(kPlaceholderSide, kPlaceholderSide);
}

void HtmlTextLayout::resizeInlineObject(QTextInlineObject item, int, const QTextFormat& format) {
    const QSizeF size = image_size(format);
    item.setWidth(size.width());
    // The whole height goes to the ascent, so a picture stands on the baseline.
    item.setAscent(size.height());
    item.setDescent(0);
}

void HtmlTextLayout::drawInlineObject(QPainter* painter, const QRectF& rect, QTextInlineObject, int,
                                      const QTextFormat& format) {
    const QTextImageFormat image = format.toImageFormat();
    // The picture is the pixmap resource named in the format; a name with no pixmap resource
    // yields a null pixmap.
    const QVariant resource =
        document()->resource(QTextDocument::ImageResource, QUrl(image.name()));
    const QPixmap picture = resource.value<QPixmap>();
    if (!picture.isNull()) {
        painter->drawPixmap(rect, picture, QRectF(picture.rect()));
        return;
    }
    // Still waiting for its picture: a faint frame keeps the place.
    painter->save();
    painter->setPen(QColor(0xC0, 0xC0, 0xC0));
    // The half-pixel inset keeps the one-pixel frame inside rect.
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}
