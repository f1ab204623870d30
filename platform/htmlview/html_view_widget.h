#pragma once
// The HTML viewer: a read-only, scrolling view of a document that the program
// writes in narrow (UTF-8) HTML pieces. Pieces since the last clear form one
// document. Pictures are asked for with a cookie and shown when the answer
// with that cookie comes; links report their target and open nothing.
//
// Appending costs the same whether the document holds ten messages or ten
// thousand: only the new blocks are laid out, only the blocks in view are
// painted, and there is no undo history.

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class HtmlDocument;
class HtmlDocumentWriter;
class HtmlTextLayout;
class QTextDocument;

class HtmlViewWidget final : public QAbstractScrollArea {
  public:
    // source: the IMG's SRC text; data: extra text of the request (empty);
    // cookie: to be given back with the picture.
    using ImageRequestHandler =
        std::function<void(const QString& source, const QString& data, uint32_t cookie)>;
    using HotspotHandler = std::function<void(const QString& href)>;

    explicit HtmlViewWidget(QWidget* parent = nullptr);
    ~HtmlViewWidget() override;

    void add_text(std::string_view html);
    void clear();
    // What has been appended is complete for now: lay it out and show it.
    void end_of_source();
    // Answers an inline-image request; `size` is the size to draw it at
    // (the picture's own when empty). False when no IMG waits for that cookie.
    bool set_image(uint32_t cookie, const QPixmap& picture, QSize size = QSize());
    void scroll_to_bottom();

    void set_image_request_handler(ImageRequestHandler handler);
    void set_hotspot_handler(HotspotHandler handler) { hotspot_ = std::move(handler); }

    QTextDocument* document() const;
    // The link target under a point of the viewport, or an empty string.
    QString anchor_at(const QPoint& viewportPoint) const;
    // Height of the laid-out document, in pixels.
    qreal document_height() const;
    // Where the character at a document position is shown, in viewport
    // coordinates; empty for a position outside the document.
    QRect character_rect(int position) const;
    // What the user selected (by dragging, or all with Ctrl+A), as plain text;
    // Ctrl+C copies it.
    QString selected_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void schedule_refresh();
    void update_scroll_range();
    void update_changed_area();
    int position_at(const QPoint& viewportPoint) const;
    void set_selection(int anchor, int position);

    std::unique_ptr<HtmlDocument> document_;
    HtmlTextLayout* layout_; // owned by the document
    std::unique_ptr<HtmlDocumentWriter> writer_;
    HotspotHandler hotspot_;
    QString pressed_anchor_;
    int selection_anchor_ = 0; // document positions; equal: nothing selected
    int selection_position_ = 0;
    bool selecting_ = false;
    bool refresh_scheduled_ = false;
    qreal repaint_from_ = -1; // document height from which the view needs painting
};
