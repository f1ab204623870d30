#pragma once
// Lays the viewer's document out block by block, as a long conversation
// needs: appending lays out only the new blocks, painting walks only the
// blocks in view, and finding a block by its height is a binary search.
// Every block is one paragraph of wrapped lines with its own alignment and
// margins; there are no tables or floating frames in what the viewer shows.
//
// A conversation keeps only each block's height. The lines themselves are
// made again when a block is drawn or hit, and only the few most recently
// used blocks keep theirs, so memory does not grow with lines nobody sees.

#include <QAbstractTextDocumentLayout>

#include <QTextLayout>

#include <memory>
#include <vector>

class HtmlTextLayout final : public QAbstractTextDocumentLayout {
  public:
    explicit HtmlTextLayout(QTextDocument* document);

    // The width lines wrap at; a change lays every block out again (lazily).
    void set_text_width(qreal width);
    // Lays every block out again (lazily), after a change of the default font.
    void invalidate();
    qreal text_width() const { return width_; }
    // Lays out the blocks changed since the last call.
    void ensure_layout() const;
    qreal total_height() const;
    // Number of the block at that height (clamped to the document).
    int block_at(qreal y) const;
    qreal block_top(int blockNumber) const;
    // Top of the highest block laid out since the last call (what lies below
    // it may have changed or moved), or a negative number when none was.
    qreal take_changed_top() const;

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // The laid-out lines of a block, made when needed; valid until the next
    // change of the document or of the width.
    const QTextLayout* block_lines(const QTextBlock& block) const;

    // Size an unanswered picture takes.
    static constexpr int kPlaceholderSide = 16;
    // Blocks whose lines are kept: more than a screen shows at once.
    static constexpr size_t kKeptLayouts = 128;

  protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void resizeInlineObject(QTextInlineObject item, int posInDocument,
                            const QTextFormat& format) override;
    void positionInlineObject(QTextInlineObject, int, const QTextFormat&) override {}
    void drawInlineObject(QPainter* painter, const QRectF& rect, QTextInlineObject object,
                          int posInDocument, const QTextFormat& format) override;

  private:
    struct KeptLayout {
        int blockNumber;
        std::unique_ptr<QTextLayout> lines;
    };

    qreal layout_block(QTextLayout& layout, const QTextBlock& block) const;
    QTextLayout* keep(int blockNumber, std::unique_ptr<QTextLayout> lines) const;
    void forget_layouts_from(int blockNumber) const;
    QSizeF image_size(const QTextFormat& format) const;

    qreal width_ = 400;
    // Per block: its height (negative while it needs laying out) and its top.
    mutable std::vector<qreal> heights_;
    mutable std::vector<qreal> tops_;
    mutable size_t first_dirty_ = 0;
    mutable qreal changed_top_ = -1;
    mutable std::vector<KeptLayout> kept_; // least recently used first
};
