/*
 * Registers the HTML viewer and its hidden inner window as window classes, and turns the messages
 * sent to a viewer into calls on its HtmlViewWidget. The widget's image-request and link callbacks
 * go back to the parent as WM_NOTIFY, carrying the target and a cookie. Creating a viewer creates
 * the inner child, which forwards WM_VSCROLL to the viewer, so a scroll request sent to either one
 * reaches scroll_to_bottom.
 */
#include "platform/htmlview/html_control.h"

#include "platform/htmlview/html_view_widget.h"
#include "platform/window/window_internal.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>

#include <string>

namespace {

// One pixmap per picture: the same bitmap answered for many images (an
// emoticon all through a conversation) keeps one copy of its pixels.
QPixmap shared_pixmap(const QImage& image) {
    // Keyed by the image's cache key, which changes when the image is modified. An entry the cache
    // has evicted is simply converted again.
    const QString key = QStringLiteral("palavero-html-%1").arg(image.cacheKey());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap::fromImage(image);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// The viewer's inner window: an invisible child that takes the scroll
// requests, as the program sends them to the viewer's first child.
constexpr const char16_t* kInnerClass = u"DISPLAYCLASS.INNER";

HtmlViewWidget* view_of(WindowRec* rec) {
    return rec ? dynamic_cast<HtmlViewWidget*>(rec->widget.data()) : nullptr;
}

void notify(WindowRec* rec, uint32_t code, const QString& target, uint32_t cookie) {
    // The notification points into narrow, which lives only until wnd_notify returns, so a
    // receiver must copy the target while handling it.
    const std::string narrow = target.toStdString();
    HtmlViewNotify n;
    n.target = narrow.c_str();
    n.data = "";
    n.cookie = cookie;
    wnd_notify(rec, &n.hdr, code);
}

QString plain_as_html(const char* text) {
    return QString::fromUtf8(text).toHtmlEscaped();
}

intptr_t view_proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    HtmlViewWidget* view = view_of(rec);
    if (!view)
        return wnd_default_proc(h, message, wParam, lParam);

    switch (message) {
    // The inner window is created with id 0, the id that html_view_inner looks up.
    case WM_CREATE:
        // The first child of the viewer, before anything else can add one.
        wnd_create(0, kInnerClass, nullptr, WS_CHILD, 0, 0, 0, 0, h, 0, rec->module);
        return 0;
    case DTM_ADDTEXT:
        if (lParam) {
            const char* text = reinterpret_cast<const char*>(lParam);
            // Plain text goes through toHtmlEscaped, so its < and & show as written.
            if (wParam == 0)
                view->add_text(text);
            else
                view->add_text(plain_as_html(text).toStdString());
        }
        return 0;
    case DTM_SETIMAGE: {
        const auto* answer = reinterpret_cast<const InlineImage*>(lParam);
        if (!answer)
            return 0;
        const QImage* image = bitmap_image(answer->bitmap);
        const QPixmap picture = image ? shared_pixmap(*image) : QPixmap();
        // Each side is capped at 2^20 so that the conversion to int cannot turn a huge value
        // negative.
        view->set_image(answer->cookie, picture,
                        QSize(int(std::min<uint32_t>(answer->width, 1u << 20)),
                              int(std::min<uint32_t>(answer->height, 1u << 20))));
        // set_image has already been given the pixmap, so an owned bitmap is deleted after it; a
        // bitmap that is not owned stays with the sender.
        if (answer->owned && answer->bitmap)
            bitmap_delete(answer->bitmap);
        return 0;
    }
    case DTM_ENDOFSOURCE:
        view->end_of_source();
        return 0;
    case DTM_CLEAR:
        view->clear();
        return 0;
    case WM_SETTEXT:
        // Setting no text empties the viewer; a text given at creation is the
        // window's name, not content.
        if (!lParam)
            view->clear();
        break;
    case WM_VSCROLL:
        // Only SB_BOTTOM acts; any other scroll request is consumed without effect.
        if (LOWORD(wParam) == SB_BOTTOM)
            view->scroll_to_bottom();
        return 0;
    default:
        break;
    }
    return wnd_default_proc(h, message, wParam, lParam);
}

intptr_t inner_proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_VSCROLL)
        return wnd_send(wnd_parent(h), message, wParam, lParam);
    return wnd_default_proc(h, message, wParam, lParam);
}

QWidget* make_view(WindowRec* rec, QWidget* parent) {
    auto* view = new HtmlViewWidget(parent);
    view->set_image_request_handler([rec](const QString& source, const QString&, uint32_t cookie) {
        notify(rec, NM_INLINE_IMAGE, source, cookie);
    });
    view->set_hotspot_handler([rec](const QString& href) { notify(rec, NM_HOTSPOT, href, 0); });
    return view;
}

QWidget* make_inner(WindowRec*, QWidget* parent) {
    auto* inner = new QWidget(parent);
    inner->hide();
    return inner;
}

} // namespace

bool InitHTMLControl(ModuleHandle) {
    if (!QCoreApplication::instance())
        return false;
    // The inner class is registered first because a viewer's WM_CREATE creates an inner window. If
    // that registration fails, && leaves the viewer class unregistered.
    return wnd_register_control_class(kInnerClass, make_inner, inner_proc) &&
           wnd_register_control_class(kDisplayClass, make_view, view_proc);
}

HtmlViewWidget* html_view_of(WindowHandle viewer) {
    return view_of(wnd_rec(viewer));
}

WindowHandle html_view_inner(WindowHandle viewer) {
    return html_view_of(viewer) ? wnd_child_by_id(viewer, 0) : nullptr;
}
