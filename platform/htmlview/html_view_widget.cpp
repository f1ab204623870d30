/*
 * Shows an HtmlDocument in a scroll area: HTML pieces go through the writer into the document, and
 * HtmlTextLayout wraps them at the viewport's width. Each change reaches the screen through
 * refresh, called at once or folded into one zero-delay timer call, which updates the scroll range
 * and repaints from the layout's reported changed height downwards. Painting shifts the layout by
 * the scroll value and draws the selection, which is kept as two document positions. Mouse drags
 * and Select All set the selection, and clear resets it. A link fires the hotspot handler only
 * when press and release land on the same anchor.
 */
#include "platform/htmlview/html_view_widget.h"

#include "platform/htmlview/html_document.h"
#include "platform/htmlview/html_document_writer.h"
#include "platform/htmlview/html_text_layout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cmath>

HtmlViewWidget::HtmlViewWidget(QWidget* parent)
    : QAbstractScrollArea(parent), document_(std::make_unique<HtmlDocument>()) {
    // A conversation only grows; an undo history would keep a second copy.
    document_->setUndoRedoEnabled(false);
    document_->setDefaultFont(font());
    layout_ = new HtmlTextLayout(document_.get());
    document_->setDocumentLayout(layout_);
    writer_ = std::make_unique<HtmlDocumentWriter>(document_.get());

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setMouseTracking(true);
    // Every resize sets the width again; this gives the layout a width before the first resize
    // arrives.
    layout_->set_text_width(viewport()->width());
}

HtmlViewWidget::~HtmlViewWidget() = default;

QTextDocument* HtmlViewWidget::document() const {
    return document_.get();
}

void HtmlViewWidget::set_image_request_handler(ImageRequestHandler handler) {
    writer_->set_image_request(std::move(handler));
}

void HtmlViewWidget::add_text(std::string_view html) {
    writer_->add_text(html);
    schedule_refresh();
}

void HtmlViewWidget::clear() {
    writer_->clear();
    // The old positions would point past the emptied document.
    selection_anchor_ = selection_position_ = 0;
    selecting_ = false;
    // Zero makes refresh repaint the whole viewport, not just a strip.
    repaint_from_ = 0;
    // Refreshing here also clears refresh_scheduled_, so a timer call already pending does
    // nothing.
    refresh();
}

void HtmlViewWidget::end_of_source() {
    writer_->end_of_source();
    refresh();
}

bool HtmlViewWidget::set_image(uint32_t cookie, const QPixmap& picture, QSize size) {
    // The writer knows which cookies still wait. For an unknown cookie nothing is scheduled.
    if (!writer_->set_image(cookie, picture, size))
        return false;
    schedule_refresh();
    return true;
}

void HtmlViewWidget::scroll_to_bottom() {
    // The range is recomputed first, so the maximum covers text appended since the last refresh.
    update_scroll_range();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

qreal HtmlViewWidget::document_height() const {
    return layout_->total_height();
}

QRect HtmlViewWidget::character_rect(int position) const {
    const QTextBlock block = document_->findBlock(position);
    const QTextLayout* lines = layout_->block_lines(block);
    if (!lines)
        return QRect();
    // A position inside the block, because lines are indexed per block.
    const int at = position - block.position();
    const QTextLine line = lines->lineForTextPosition(at);
    if (!line.isValid())
        return QRect();
    const qreal top = layout_->blockBoundingRect(block).top() + line.y();
    const qreal left = line.cursorToX(at);
    // The right edge is the next cursor position. At the block's last position (its separator)
    // there is none, and the rect has no width. Example: a block at 10 of length 5, position 14,
    // gives at 4, and 5 is not below 5.
    const qreal right = at + 1 < block.length() ? line.cursorToX(at + 1) : left;
    // min and abs keep the width positive when right-to-left text puts the next position further
    // left. Subtracting the scroll value turns document y into viewport y.
    return QRectF(QPointF(std::min(left, right), top - verticalScrollBar()->value()),
                  QSizeF(std::abs(right - left), line.height()))
        .toRect();
}

QString HtmlViewWidget::anchor_at(const QPoint& viewportPoint) const {
    // Viewport y plus the scroll value is the document y the layout works in.
    const QPointF at(viewportPoint.x(), viewportPoint.y() + verticalScrollBar()->value());
    return layout_->anchorAt(at);
}

void HtmlViewWidget::schedule_refresh() {
    // Text appended without an end of source still shows, once the event
    // loop comes round.
    if (refresh_scheduled_)
        return;
    refresh_scheduled_ = true;
    // With this as context, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // A refresh that ran in between cleared the flag, so the work is not done twice.
        if (refresh_scheduled_)
            refresh();
    });
}

void HtmlViewWidget::refresh() {
    refresh_scheduled_ = false;
    update_scroll_range();
    update_changed_area();
}

void HtmlViewWidget::update_changed_area() {
    // Only what changed is painted again; with appends that is a strip at
    // the bottom, however long the conversation.
    const qreal changed = layout_->take_changed_top();
    // A negative value from the layout means nothing changed. Otherwise the topmost change since
    // the last paint is kept.
    if (changed >= 0 && (repaint_from_ < 0 || changed < repaint_from_))
        repaint_from_ = changed;
    if (repaint_from_ < 0)
        return;
    // Document height to viewport row, clamped at the top. Example: repaint_from_ 1200.4 and
    // scroll 1000 give row 200, so rows 200 to the bottom are repainted.
    const int top = std::max(0, int(std::floor(repaint_from_)) - verticalScrollBar()->value());
    // A change below the view repaints nothing, but repaint_from_ stays set until the next paint.
    if (top < viewport()->height())
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
}

void HtmlViewWidget::update_scroll_range() {
    const int height = int(std::ceil(layout_->total_height()));
    const int page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    // The maximum is the part that does not fit. Height 3000 with page 800 gives 0..2200; a short
    // document gives 0..0.
    bar->setRange(0, std::max(0, height - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
}

void HtmlViewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int offset = verticalScrollBar()->value();
    // The layout draws in document coordinates, and the clip is shifted the same way.
    painter.translate(0, -offset);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.clip = QRectF(event->rect().translated(0, offset));
    if (selection_anchor_ != selection_position_) {
        QAbstractTextDocumentLayout::Selection selection;
        // The cursor accepts an anchor after the position, so a drag upwards needs no reordering.
        selection.cursor = QTextCursor(document_.get());
        selection.cursor.setPosition(selection_anchor_);
        selection.cursor.setPosition(selection_position_, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    layout_->draw(&painter, context);
    // Everything changed so far has now been painted.
    repaint_from_ = -1;
}

void HtmlViewWidget::resizeEvent(QResizeEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    // Read before the base class changes the viewport, so a view that was at the bottom stays
    // there after re-wrapping.
    const bool atBottom = bar->value() >= bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    layout_->set_text_width(viewport()->width());
    update_scroll_range();
    if (atBottom)
        bar->setValue(bar->maximum());
    // A new width re-wraps every block, so all of it is painted again.
    repaint_from_ = 0;
    viewport()->update();
}

void HtmlViewWidget::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        document_->setDefaultFont(font());
        // A new default font changes every line's metrics, so the whole layout is discarded.
        layout_->invalidate();
        repaint_from_ = 0;
        refresh();
    }
}

void HtmlViewWidget::scrollContentsBy(int dx, int dy) {
    // Moves what is already painted; only the uncovered strip and whatever
    // changed since the last paint are painted again.
    viewport()->scroll(dx, dy);
    // A pending repaint_from_ now maps to a different viewport row, so the changed area is updated
    // again.
    update_changed_area();
}

int HtmlViewWidget::position_at(const QPoint& viewportPoint) const {
    const QPointF at(viewportPoint.x(), viewportPoint.y() + verticalScrollBar()->value());
    // characterCount()-1 is the last cursor position. The clamp keeps any hit-test result inside
    // 0..that.
    return std::clamp(layout_->hitTest(at, Qt::FuzzyHit), 0, document_->characterCount() - 1);
}

void HtmlViewWidget::set_selection(int anchor, int position) {
    // An unchanged selection costs no repaint; any other change repaints the whole viewport.
    if (anchor == selection_anchor_ && position == selection_position_)
        return;
    selection_anchor_ = anchor;
    selection_position_ = position;
    viewport()->update();
}

QString HtmlViewWidget::selected_text() const {
    if (selection_anchor_ == selection_position_)
        return QString();
    QTextCursor cursor(document_.get());
    // Ordered so the cursor always runs forward, whichever way the drag went.
    cursor.setPosition(std::min(selection_anchor_, selection_position_));
    cursor.setPosition(std::max(selection_anchor_, selection_position_), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    // selectedText separates blocks with U+2029 and shows each image as U+FFFC. Plain text gets
    // newlines, no images and ordinary spaces.
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::Nbsp, u' ');
    return text;
}

void HtmlViewWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Kept until release, where the two anchors are compared.
        pressed_anchor_ = anchor_at(event->position().toPoint());
        const int at = position_at(event->position().toPoint());
        set_selection(at, at);
        selecting_ = true;
    }
    event->accept();
}

void HtmlViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Taken and cleared, so each press is compared with one release at most.
    const QString pressed = std::move(pressed_anchor_);
    pressed_anchor_.clear();
    // A link counts when the button goes down and up on the same one.
    selecting_ = false;
    const QString released = anchor_at(event->position().toPoint());
    // A drag that selected text is not a click on a link.
    if (selection_anchor_ != selection_position_)
        return;
    // An empty released anchor is refused, so a press and release on plain text call nothing.
    if (!released.isEmpty() && released == pressed && hotspot_)
        hotspot_(released);
}

void HtmlViewWidget::mouseMoveEvent(QMouseEvent* event) {
    // The anchor stays where the press was, and the position follows the pointer.
    if (selecting_)
        set_selection(selection_anchor_, position_at(event->position().toPoint()));
    // Mouse tracking is on, so this runs without a button held and keeps the pointer shape matched
    // to links.
    if (anchor_at(event->position().toPoint()).isEmpty())
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::PointingHandCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void HtmlViewWidget::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selected_text();
        // An empty selection leaves the clipboard as it was.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // From the first position to the last one, characterCount()-1.
        set_selection(0, document_->characterCount() - 1);
        event->accept();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    default:
        // Other keys go to the base class unaccepted here.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}
