// Fonts, bitmaps, icons, image lists and the screen's metrics.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "platform/window/window_internal.h"

// Keeps the LogFont a font was made from beside the QFont built from it, so font_get_logfont
// returns the caller's values exactly rather than reading them back from Qt.
struct FontTag {
    LogFont lf;
    QFont font;
};
struct BitmapTag {
    QImage image;
};
struct IconTag {
    QIcon icon;
};
// A fixed cell size and a growing list of pictures; the index into images is what
// imagelist_add_masked hands back.
struct ImageListTag {
    int width = 0;
    int height = 0;
    std::vector<QImage> images;
};

// Starts from the application font, so any field left at zero or empty keeps Qt's default; a
// height of -12 and one of 12 both give a 12-pixel font.
QFont logfont_to_qfont(const LogFont& lf) {
    QFont f = QApplication::font();
    QString face = qstr(lf.faceName);
    if (!face.isEmpty())
        f.setFamilies({face});
    if (lf.height != 0)
        f.setPixelSize(std::abs(lf.height));
    if (lf.weight > 0)
        f.setWeight(QFont::Weight(std::clamp<int>(lf.weight, 1, 1000)));
    f.setItalic(lf.italic != 0);
    f.setUnderline(lf.underline != 0);
    f.setStrikeOut(lf.strikeOut != 0);
    return f;
}

FontHandle font_create(const LogFont& lf) {
    auto* f = new FontTag;
    f->lf = lf;
    f->font = logfont_to_qfont(lf);
    return f;
}

void font_delete(FontHandle f) {
    delete f;
}

bool font_get_logfont(FontHandle f, LogFont* out) {
    if (!f || !out)
        return false;
    *out = f->lf;
    return true;
}

QFont font_to_qfont(FontHandle f) {
    // A null handle stands for the application's default font.
    return f ? f->font : QApplication::font();
}

std::vector<std::u16string> font_families() {
    std::vector<std::u16string> out;
    for (const QString& fam : QFontDatabase::families())
        out.push_back(wstr(fam));
    return out;
}

std::vector<std::u16string> font_faces(const std::u16string& family) {
    // A face here is what a logical font names: the family itself.
    if (QFontDatabase::families().contains(qstr(family), Qt::CaseInsensitive))
        return {family};
    return {};
}

int screen_dpi_y() {
    QScreen* s = QGuiApplication::primaryScreen();
    // Rounds to the nearest whole dot, so 96.4 gives 96 and 143.6 gives 144; 0 when there is no
    // screen.
    return s ? int(s->logicalDotsPerInchY() + 0.5) : 0;
}

BitmapHandle bitmap_load(ModuleHandle m, int id) {
    QImage img = resource_image(m, "bitmaps", id);
    if (img.isNull())
        return nullptr;
    auto* b = new BitmapTag;
    b->image = img;
    return b;
}

void bitmap_delete(BitmapHandle b) {
    delete b;
}

bool bitmap_size(BitmapHandle b, int* width, int* height) {
    if (!b)
        return false;
    if (width)
        *width = b->image.width();
    if (height)
        *height = b->image.height();
    return true;
}

const QImage* bitmap_image(BitmapHandle b) {
    return b ? &b->image : nullptr;
}

IconHandle icon_load(ModuleHandle m, int id, int width, int height) {
    QImage img = resource_image(m, "icons", id);
    if (img.isNull())
        return nullptr;
    if (width > 0 && height > 0 && img.size() != QSize(width, height))
        img = img.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto* i = new IconTag;
    // The QPixmap is built on the UI thread; from another thread the work is handed over, and
    // since the call returns the lambda's value it has run before the references to i and img go
    // out of scope.
    if (wnd_is_ui_thread()) {
        i->icon = QIcon(QPixmap::fromImage(img));
    } else {
        wnd_call_on_ui([&]() -> intptr_t {
            i->icon = QIcon(QPixmap::fromImage(img));
            return 0;
        });
    }
    return i;
}

QIcon* icon_qicon(IconHandle i) {
    return i ? &i->icon : nullptr;
}

// Without a running application every index gives 0.
int system_metric(int index) {
    if (!QApplication::instance())
        return 0;
    QFontMetrics fm(QApplication::font());
    QScreen* s = QGuiApplication::primaryScreen();
    switch (index) {
    case SM_CXSCREEN:
        return s ? s->geometry().width() : 0;
    case SM_CYSCREEN:
        return s ? s->geometry().height() : 0;
    case SM_CYMENU:
        // The command bar is made exactly this high (commandbar.cpp).
        return fm.height() + 10;
    case SM_CYCAPTION:
        return fm.height() + 8;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    default:
        return 0;
    }
}

Rect work_area() {
    QScreen* s = QApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!s)
        return Rect{0, 0, 640, 480};
    QRect g = s->availableGeometry();
    // Right and bottom are one past the last pixel: a 1920x1040 area at 0,0 gives 0,0,1920,1040.
    return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

ImageListHandle imagelist_create(int width, int height, int initial) {
    if (width <= 0 || height <= 0)
        return nullptr;
    auto* il = new ImageListTag;
    il->width = width;
    il->height = height;
    // initial only reserves room; the list starts empty and a negative value reserves nothing.
    il->images.reserve(size_t(std::max(0, initial)));
    return il;
}

int imagelist_add_masked(ImageListHandle il, BitmapHandle bmp, uint32_t maskColor) {
    if (!il || !bmp || bmp->image.isNull())
        return -1;
    QImage src = bmp->image.convertToFormat(QImage::Format_ARGB32);
    // maskColor holds red in bits 16-23, green in 8-15 and blue in 0-7, so 0xFF00FF is magenta.
    const QRgb mask =
        qRgb(int(maskColor >> 16) & 0xFF, int(maskColor >> 8) & 0xFF, int(maskColor) & 0xFF);
    for (int y = 0; y < src.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(src.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            if ((line[x] | 0xFF000000u) == mask)
                line[x] = 0;
    }
    // The bitmap is a strip of cells side by side: an 80x16 bitmap in a 16x16 list adds five
    // images, and leftover columns narrower than a cell are dropped.
    int count = src.width() / il->width;
    if (count == 0 || src.height() < il->height)
        return -1;
    int first = int(il->images.size());
    for (int i = 0; i < count; ++i)
        il->images.push_back(src.copy(i * il->width, 0, il->width, il->height));
    // Index of the first picture added; the others follow it in order.
    return first;
}

int imagelist_count(ImageListHandle il) {
    return il ? int(il->images.size()) : 0;
}
void imagelist_destroy(ImageListHandle il) {
    delete il;
}
const std::vector<QImage>* imagelist_images(ImageListHandle il) {
    return il ? &il->images : nullptr;
}
QSize imagelist_size(ImageListHandle il) {
    return il ? QSize(il->width, il->height) : QSize();
}
