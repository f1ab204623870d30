// Draws the program's bitmaps and icons into resources/ui/bitmaps and
// resources/ui/icons. Run it again after changing a picture; the PNG files
// it writes are committed.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

QString g_out;

// Writes one picture as a PNG at <output>/<kind>/<id>.png, creating the folder first, so the first
// save into a kind needs no folder to exist. A failed write is only reported on stderr: drawing
// goes on and main still returns 0.
void save(const QImage& img, const char* kind, int id) {
    QDir().mkpath(g_out + "/" + kind);
    QString path = g_out + "/" + kind + "/" + QString::number(id) + ".png";
    if (!img.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// RGB32 has no alpha channel, so the fill colour is a solid background that every later stroke is
// blended onto: green for the list strips, grey for the buttons, white for banners and emoticons.
QImage canvas(int w, int h, QColor fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// A person: head and shoulders, with the service's letter on the body.
void person(QPainter& p, int x, QColor c, QChar letter) {
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c);
    p.drawEllipse(QRect(x + 6, 2, 8, 8));
    p.drawRoundedRect(QRect(x + 2, 11, 16, 12), 4, 4);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(x + 2, 12, 16, 11), Qt::AlignCenter, QString(letter));
}

// A folder in the slot at column x: a small tab at y 7..10 over a body at y 9..20. When open, a
// lighter lid is drawn on top as a parallelogram from (x+5,13)-(x+19,13) down to
// (x+16,20)-(x+2,20), so it leans to the right of the closed shape.
void folder(QPainter& p, int x, bool open) {
    p.setPen(QPen(QColor(120, 90, 20), 1));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(QRect(x + 2, 7, 7, 3));
    p.drawRect(QRect(x + 2, 9, 16, 11));
    if (open) {
        p.setBrush(QColor(255, 225, 130));
        QPolygon lid;
        lid << QPoint(x + 5, 13) << QPoint(x + 19, 13) << QPoint(x + 16, 20) << QPoint(x + 2, 20);
        p.drawPolygon(lid);
    }
}

void tree_images() {
    // 12 images of 20 x 25 on pure green, which the image list makes transparent.
    QImage img = canvas(245, 25, QColor(0, 255, 0));
    // The painter must be ended before save, which p.end() below does; antialiasing is on for
    // every shape drawn here.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor services[] = {QColor(230, 170, 0), QColor(40, 160, 40), QColor(30, 90, 200),
                               QColor(0, 150, 170), QColor(140, 40, 170)};
    const char letters[] = {'A', 'I', 'J', 'M', 'Y'};
    // Slot i holds the coloured person for service i, at x = 0, 20, 40, 60, 80. Slot i+5 holds the
    // same letter in grey, at x = 100 to 180. The two folders then take x = 200 and 220, giving
    // the twelve slots in that order.
    for (int i = 0; i < 5; ++i) {
        person(p, i * 20, services[i], QChar(letters[i]));
        person(p, (i + 5) * 20, QColor(150, 150, 150), QChar(letters[i]));
    }
    folder(p, 200, false);
    folder(p, 220, true);
    p.end();
    save(img, "bitmaps", 108);
}

// A badge at the person's lower right: a clock for away, a bar across a
// red disc for busy, so a glance tells who is free.
void away_badge(QPainter& p, int x) {
    // Drawn after the person, so it covers the lower right of the body. The disc spans
    // x+10.5..x+19.5 and y 14.5..23.5. The half-pixel origin puts the 1-pixel outline on pixel
    // centres.
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(255, 200, 40));
    p.drawEllipse(QRectF(x + 10.5, 14.5, 9, 9));
    p.setPen(QPen(QColor(60, 40, 0), 1.4));
    // Clock hands from the disc centre (x+15, 19): one 2.8 pixels up, one 2.4 pixels right.
    p.drawLine(QPointF(x + 15, 19), QPointF(x + 15, 16.2));
    p.drawLine(QPointF(x + 15, 19), QPointF(x + 17.4, 19));
}

// The same 9-pixel disc as the away badge, in red. Its white bar, 5 x 2 from (x+12.5, 18), is
// centred on the disc's middle point (x+15, 19).
void busy_badge(QPainter& p, int x) {
    p.setPen(QPen(QColor(110, 0, 0), 1));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(x + 10.5, 14.5, 9, 9));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x + 12.5, 18, 5, 2));
}

void presence_images() {
    // Ten images of 20 x 25 on pure green, placed after the tree's twelve:
    // away for the five services, then busy, in the tree's service order.
    QImage img = canvas(200, 25, QColor(0, 255, 0));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor services[] = {QColor(230, 170, 0), QColor(40, 160, 40), QColor(30, 90, 200),
                               QColor(0, 150, 170), QColor(140, 40, 170)};
    const char letters[] = {'A', 'I', 'J', 'M', 'Y'};
    for (int i = 0; i < 5; ++i) {
        // Away: the service's colour faded, as someone half there.
        person(p, i * 20, services[i].lighter(140), QChar(letters[i]));
        away_badge(p, i * 20);
        person(p, (i + 5) * 20, services[i], QChar(letters[i]));
        busy_badge(p, (i + 5) * 20);
    }
    p.end();
    save(img, "bitmaps", 217);
}

void status_buttons() {
    // A 32 x 16 strip of two 16-pixel halves: the connection picture in x 0..15 and the padlock in
    // x 16..31.
    QImage img = canvas(32, 16, QColor(192, 192, 192));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // connection: two plugs
    p.setPen(QPen(QColor(20, 110, 20), 2));
    // The two wires are drawn first, then the plug bodies over their inner ends: a 3 x 8 block at
    // x 5..8 and a 2 x 6 block at x 9..11.
    p.drawLine(1, 8, 6, 8);
    p.drawLine(10, 8, 15, 8);
    p.setBrush(QColor(40, 180, 40));
    p.drawRect(QRect(5, 4, 3, 8));
    p.drawRect(QRect(9, 5, 2, 6));
    // encryption: a padlock
    p.setPen(QPen(QColor(110, 80, 10), 2));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles count in sixteenths of a degree, counterclockwise from three o'clock. So 0
    // with a span of 180*16 is the upper half of the ellipse, the shackle. The body is drawn after
    // it and covers the shackle's lower ends.
    p.drawArc(QRect(20, 1, 8, 10), 0, 180 * 16);
    p.setBrush(QColor(220, 170, 40));
    p.drawRect(QRect(19, 7, 10, 8));
    p.end();
    save(img, "bitmaps", 216);
}

// Draws a w x h banner saved under the given id. The gradient runs horizontally from dark blue at
// x=0 to light blue at x=w.
void banner(int id, int w, int h) {
    QImage img = canvas(w, h, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(20, 60, 140));
    g.setColorAt(1, QColor(90, 160, 230));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(255, 210, 60));
    p.setBrush(QColor(255, 210, 60, 200));
    // The disc has diameter 2h/3 and is centred vertically, using integer division. For h=25 the
    // rect is (4, 4, 16, 16); for h=44 it is (4, 8, 29, 29). In both cases it ends before x=h,
    // where the text starts.
    p.drawEllipse(QRect(4, h / 2 - h / 3, 2 * h / 3, 2 * h / 3));
    QFont f;
    // Font height is about 55% of the banner height, by integer division: 13 pixels for h=25 and
    // 24 for h=44.
    f.setPixelSize(h * 11 / 20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(h, 0, w - h, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Palavero"));
    p.end();
    save(img, "bitmaps", id);
}

// The emoticons: 19 x 19 on white, one picture per name, so that a heart
// looks like a heart and a wink like a wink.
enum class Eyes { Dots, Wink, Closed, Crosses, Glasses, Hearts, Wide };
// Each face is composed from one Eyes value and one Mouth value; the emoticon cases pick the pair
// and add extra strokes where needed.
enum class Mouth { Smile, Frown, Flat, Wavy, Open, Grin, Tongue, Kiss, Oh };

// A 16-pixel disc offset by 1.5 inside the 19-pixel canvas, so the darker 1-pixel outline falls on
// pixel centres.
void face(QPainter& p, QColor c) {
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(1.5, 1.5, 16, 16));
}

// Leaves the painter's pen and brush as the last case set them. Callers drawing afterwards set
// their own pen and brush first.
void eyes(QPainter& p, Eyes e) {
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    switch (e) {
    case Eyes::Dots:
        p.drawEllipse(QRectF(5.5, 6, 2.2, 2.6));
        p.drawEllipse(QRectF(11.3, 6, 2.2, 2.6));
        break;
    case Eyes::Wink:
        p.drawEllipse(QRectF(11.3, 6, 2.2, 2.6));
        p.setPen(QPen(Qt::black, 1.2));
        p.drawLine(QPointF(5, 7.5), QPointF(8, 7.5));
        break;
    // Start 180*16 with a positive span of 180*16 runs from nine o'clock counterclockwise through
    // six o'clock. That is the lower half of each 4 x 3 ellipse.
    case Eyes::Closed:
        p.setPen(QPen(Qt::black, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.5, 5.5, 4, 3), 180 * 16, 180 * 16);
        p.drawArc(QRectF(10.5, 5.5, 4, 3), 180 * 16, 180 * 16);
        break;
    case Eyes::Crosses:
        p.setPen(QPen(Qt::black, 1.2));
        for (double x : {5.0, 11.0}) {
            p.drawLine(QPointF(x, 5.5), QPointF(x + 3, 8.5));
            p.drawLine(QPointF(x + 3, 5.5), QPointF(x, 8.5));
        }
        break;
    case Eyes::Glasses:
        // Each lens is a filled black rounded rectangle, 5 x 3.5. The bridge line joins the inner
        // edges at x 8.5 and 10.5.
        p.drawRoundedRect(QRectF(3.5, 5.5, 5, 3.5), 1, 1);
        p.drawRoundedRect(QRectF(10.5, 5.5, 5, 3.5), 1, 1);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(8.5, 6.5), QPointF(10.5, 6.5));
        break;
    case Eyes::Hearts:
        p.setBrush(QColor(220, 20, 40));
        for (double x : {4.0, 10.5}) {
            // Each heart starts at its bottom point (x+2.25, 9.5) and returns there through two
            // curves that bulge out to the left and to the right.
            QPainterPath h;
            h.moveTo(x + 2.25, 9.5);
            h.cubicTo(x - 1, 7, x + 0.5, 4, x + 2.25, 6);
            h.cubicTo(x + 4, 4, x + 5.5, 7, x + 2.25, 9.5);
            p.drawPath(h);
        }
        break;
    case Eyes::Wide:
        p.setBrush(Qt::white);
        p.setPen(QPen(Qt::black, 0.8));
        // White eyeballs are drawn first, then black pupils over them. The pupils sit low and
        // inward in each eyeball.
        p.drawEllipse(QRectF(4, 4.5, 4.5, 5));
        p.drawEllipse(QRectF(10.5, 4.5, 4.5, 5));
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(5.5, 6.5, 2, 2));
        p.drawEllipse(QRectF(12, 6.5, 2, 2));
        break;
    }
}

void mouth(QPainter& p, Mouth m) {
    p.setPen(QPen(Qt::black, 1.3));
    p.setBrush(Qt::NoBrush);
    switch (m) {
    case Mouth::Smile:
        // A 140-degree span from 200 to 340 degrees, the lower part of the ellipse. That makes an
        // upturned curve. Frown uses 20 to 160 degrees of an ellipse placed lower, so its curve
        // bows upward instead.
        p.drawArc(QRectF(5, 7, 9, 7), 200 * 16, 140 * 16);
        break;
    case Mouth::Frown:
        p.drawArc(QRectF(5, 12, 9, 5), 20 * 16, 140 * 16);
        break;
    case Mouth::Flat:
        p.drawLine(QPointF(6, 13), QPointF(13, 13));
        break;
    case Mouth::Wavy: {
        QPainterPath w;
        w.moveTo(5.5, 13);
        w.cubicTo(7, 11.5, 8, 14.5, 9.5, 13);
        w.cubicTo(11, 11.5, 12, 14.5, 13.5, 13);
        p.drawPath(w);
        break;
    }
    case Mouth::Open:
        p.setBrush(QColor(120, 20, 20));
        p.drawEllipse(QRectF(6, 10.5, 7, 5));
        break;
    case Mouth::Grin: {
        p.setBrush(Qt::white);
        QPainterPath g;
        // The line runs to (14, 10.5). That is the 0-degree point of the 9 x 9 rect centred at
        // (9.5, 10.5), so arcTo adds no connecting segment. A sweep of -180 goes clockwise through
        // the bottom, and the closed half-disc is filled white.
        g.moveTo(5, 10.5);
        g.lineTo(14, 10.5);
        g.arcTo(QRectF(5, 6, 9, 9), 0, -180);
        p.drawPath(g);
        break;
    }
    case Mouth::Tongue:
        // The same arc as Smile, with a pink disc below it. The pen is cleared first, so the
        // tongue has no outline.
        p.drawArc(QRectF(5, 7, 9, 7), 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 80, 110));
        p.drawEllipse(QRectF(8.5, 12.5, 4, 4));
        break;
    case Mouth::Kiss:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 20, 60));
        p.drawEllipse(QRectF(7.5, 11, 4, 3.5));
        break;
    case Mouth::Oh:
        p.setBrush(QColor(120, 20, 20));
        p.drawEllipse(QRectF(7.5, 10.5, 4, 5));
        break;
    }
}

void draw_face(QPainter& p, QColor c, Eyes e, Mouth m) {
    face(p, c);
    eyes(p, e);
    mouth(p, m);
}

// Fits a heart to r, with the point at the bottom centre and the dip a quarter of the height down.
// The control points reach 10% of the width beyond each side. For the rect (2, 3, 15, 14) used
// below, they span x 0.5..18.5 and from y 1.6 down, which stays inside the 19-pixel canvas.
QPainterPath heart_path(QRectF r) {
    QPainterPath h;
    const double x = r.x(), y = r.y(), w = r.width(), hh = r.height();
    h.moveTo(x + w / 2, y + hh);
    h.cubicTo(x - w * 0.1, y + hh * 0.55, x + w * 0.05, y - hh * 0.1, x + w / 2, y + hh * 0.25);
    h.cubicTo(x + w * 0.95, y - hh * 0.1, x + w * 1.1, y + hh * 0.55, x + w / 2, y + hh);
    return h;
}

void heart(QPainter& p, QColor c, bool broken) {
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c);
    p.drawPath(heart_path(QRectF(2, 3, 15, 14)));
    // The crack is a white zigzag from the top dip down to near the point, drawn over the filled
    // heart.
    if (broken) {
        p.setPen(QPen(Qt::white, 1.6));
        p.drawPolyline(QPolygonF()
                       << QPointF(9.5, 5) << QPointF(8, 8.5) << QPointF(11, 11) << QPointF(9, 16));
    }
}

void star(QPainter& p, QColor c, double cx, double cy, double r) {
    QPolygonF s;
    // Ten vertices, 36 degrees apart, starting straight up, since y grows downward. Even indices
    // sit on radius r and odd ones on 0.45r. For r = 8.5, the inner points lie about 3.8 from the
    // centre.
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double rr = i % 2 ? r * 0.45 : r;
        s << QPointF(cx + rr * std::cos(a), cy + rr * std::sin(a));
    }
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawPolygon(s);
}

void flower(QPainter& p, QColor petals, bool wilted) {
    p.setPen(QPen(QColor(30, 130, 30), 1.5));
    // The wilted stem is the quarter arc from three o'clock to twelve o'clock. The translate then
    // moves the head 3 left and 4 down, so it droops off the stem's end.
    if (wilted) {
        p.drawArc(QRectF(4, 6, 10, 14), 0, 90 * 16);
        p.translate(-3, 4);
    } else {
        p.drawLine(QPointF(9.5, 10), QPointF(9.5, 18));
    }
    p.setPen(QPen(petals.darker(150), 0.8));
    p.setBrush(petals);
    // Five petals of radius 2.6, centred 3.5 from (9.5, 6.5) at 0, 72, 144, 216 and 288 degrees.
    // The yellow centre is drawn over their inner edges.
    for (int i = 0; i < 5; ++i) {
        const double a = i * 2 * M_PI / 5;
        p.drawEllipse(QPointF(9.5 + 3.5 * std::cos(a), 6.5 + 3.5 * std::sin(a)), 2.6, 2.6);
    }
    p.setBrush(QColor(250, 210, 40));
    p.drawEllipse(QPointF(9.5, 6.5), 2, 2);
    // Undoes the wilted shift. This also clears any transform the caller had set, so flower must
    // be drawn without one.
    p.resetTransform();
}

void rose(QPainter& p, QColor c) {
    p.setPen(QPen(QColor(30, 130, 30), 1.5));
    p.drawLine(QPointF(9.5, 10), QPointF(9.5, 18));
    p.drawLine(QPointF(9.5, 14), QPointF(13, 12));
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    // The bloom is drawn after the stem and covers its top. The unfilled 270-degree arc inside it
    // suggests the rolled petals.
    p.drawEllipse(QRectF(5, 2, 9, 9));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(7, 4, 5, 5), 0, 270 * 16);
}

void gift(QPainter& p, bool bow) {
    p.setPen(QPen(QColor(30, 60, 140), 1));
    p.setBrush(QColor(60, 120, 220));
    p.drawRect(QRectF(3, 7, 13, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 40, 50));
    // The two ribbon bars cross at the box's middle. The bow loops sit above the lid, so they do
    // not cover the box.
    p.drawRect(QRectF(8.5, 7, 2, 10));
    p.drawRect(QRectF(3, 10.5, 13, 2));
    if (bow) {
        p.drawEllipse(QRectF(4.5, 2.5, 5, 4.5));
        p.drawEllipse(QRectF(9.5, 2.5, 5, 4.5));
    }
}

void cake(QPainter& p, bool candles) {
    p.setPen(QPen(QColor(120, 70, 30), 1));
    p.setBrush(QColor(240, 190, 130));
    p.drawRect(QRectF(3, 9, 13, 8));
    p.setBrush(QColor(255, 240, 245));
    p.drawRect(QRectF(3, 9, 13, 2.5));
    if (candles) {
        // Each candle is a 1.5-pixel line from y 5 to the icing at y 9, topped by a 2 x 3 flame.
        // The pen is reset on every pass because the flame clears it.
        for (double x : {5.5, 9.0, 12.5}) {
            p.setPen(QPen(QColor(60, 120, 220), 1.5));
            p.drawLine(QPointF(x, 5), QPointF(x, 9));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 160, 0));
            p.drawEllipse(QRectF(x - 1, 2, 2, 3));
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 30, 50));
        p.drawEllipse(QRectF(8, 5.5, 3.5, 3.5));
    }
}

void animal(QPainter& p, QColor c, bool cat, bool faceOnly) {
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    if (!faceOnly)
        p.drawEllipse(QRectF(2, 10, 12, 7));
    // The face-only form is a large head filling most of the canvas. The full-body form has a
    // small head at the upper right, overlapping an oval body.
    const QRectF head = faceOnly ? QRectF(2.5, 4, 14, 13) : QRectF(10, 5, 7.5, 7);
    if (cat) {
        const double l = head.left(), t = head.top(), w = head.width();
        // Each cat ear is a triangle from the head's side near the top, up to 3 pixels above it,
        // and in towards the middle. The ears are drawn before the head, so the head covers their
        // bases.
        p.drawPolygon(QPolygonF() << QPointF(l, t + 3) << QPointF(l + w * 0.1, t - 3)
                                  << QPointF(l + w * 0.45, t + 1));
        p.drawPolygon(QPolygonF() << QPointF(l + w, t + 3) << QPointF(l + w * 0.9, t - 3)
                                  << QPointF(l + w * 0.55, t + 1));
    } else {
        // Dog ears are tall ellipses as high as the head, one reaching 1.5 pixels out past the
        // left edge and one past the right edge. The head drawn next covers their inner parts,
        // leaving floppy ears at the sides.
        p.drawEllipse(QRectF(head.left() - 1.5, head.top(), head.width() * 0.35, head.height()));
        p.drawEllipse(QRectF(head.right() - head.width() * 0.2, head.top(), head.width() * 0.35,
                             head.height()));
    }
    p.drawEllipse(head);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Eyes sit at 35% of the head's height, at 32% and 68% of its width. The nose is at 62% of the
    // height, so the features scale with either head size.
    const double ey = head.top() + head.height() * 0.35;
    p.drawEllipse(QPointF(head.left() + head.width() * 0.32, ey), 1, 1);
    p.drawEllipse(QPointF(head.left() + head.width() * 0.68, ey), 1, 1);
    p.drawEllipse(QPointF(head.center().x(), head.top() + head.height() * 0.62), 1.2, 0.9);
}

void bulb(QPainter& p, QColor c) {
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(4, 1.5, 11, 11));
    p.setBrush(QColor(150, 150, 150));
    // The grey base overlaps the bottom of the 11-pixel globe, which ends at y 12.5. The line
    // across it marks the thread.
    p.drawRect(QRectF(7, 12, 5, 4.5));
    p.setPen(QPen(QColor(90, 90, 90), 0.8));
    p.drawLine(QPointF(7, 14), QPointF(12, 14));
}

void phone(QPainter& p, bool desk) {
    p.setPen(QPen(Qt::black, 1));
    if (desk) {
        p.setBrush(QColor(200, 40, 40));
        p.drawRoundedRect(QRectF(3, 9, 13, 8), 2, 2);
        p.drawRoundedRect(QRectF(2, 4, 15, 4), 2, 2);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7, 10.5, 5, 5));
    } else {
        p.setBrush(QColor(40, 40, 40));
        p.drawRoundedRect(QRectF(6, 1.5, 7, 16), 2, 2);
        p.setBrush(QColor(150, 210, 255));
        p.drawRect(QRectF(7.5, 3.5, 4, 5));
    }
}

// The emoticon figure, picked by overload for a QColor argument. The hug arm is the left half of
// an ellipse, from 90 to 270 degrees, in a thicker and darker pen.
void person(QPainter& p, QColor c, bool hug) {
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(7, 1.5, 6, 6));
    p.drawRoundedRect(QRectF(6, 8, 8, 9), 3, 3);
    if (hug) {
        p.setPen(QPen(c.darker(130), 2));
        p.drawArc(QRectF(1, 7, 10, 8), 90 * 16, 180 * 16);
    }
}

// Draws one 19 x 19 emoticon for id and saves it under that id. A fresh painter per call means
// transforms and pen settings from one case never reach another.
void emoticon(int id) {
    QImage img = canvas(19, 19, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor yellow(250, 215, 60);
    switch (id) {
    case 122: // good: a halo
        p.setPen(QPen(QColor(230, 180, 0), 1.2));
        p.drawEllipse(QRectF(4, 0.5, 11, 3));
        // The halo was drawn untransformed at y 0.5..3.5. The shift and squash map the face's y
        // span 1.5..17.5 to about 2.9..17.6, so the face sits partly under the halo and still fits
        // the canvas.
        p.translate(0, 1.5);
        p.scale(1, 0.92);
        draw_face(p, yellow, Eyes::Dots, Mouth::Smile);
        break;
    case 123:
        draw_face(p, yellow, Eyes::Dots, Mouth::Smile);
        break;
    case 125: // angry
        draw_face(p, QColor(240, 90, 60), Eyes::Dots, Mouth::Frown);
        // The slanted brows go over the face, falling towards the nose.
        p.setPen(QPen(Qt::black, 1.3));
        p.drawLine(QPointF(4.5, 4), QPointF(8, 5.5));
        p.drawLine(QPointF(14.5, 4), QPointF(11, 5.5));
        break;
    case 126:
        draw_face(p, yellow, Eyes::Dots, Mouth::Tongue);
        break;
    case 127: // cry
        draw_face(p, yellow, Eyes::Closed, Mouth::Frown);
        // The blue tears are drawn after the face, below the closed eyes.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 140, 240));
        p.drawEllipse(QRectF(4.5, 9, 2.5, 4));
        p.drawEllipse(QRectF(12, 9, 2.5, 4));
        break;
    case 128:
        heart(p, QColor(230, 30, 60), false);
        break;
    case 129:
        draw_face(p, yellow, Eyes::Dots, Mouth::Wavy);
        break;
    case 130:
        draw_face(p, QColor(250, 170, 60), Eyes::Dots, Mouth::Flat);
        break;
    case 131:
        draw_face(p, yellow, Eyes::Dots, Mouth::Frown);
        break;
    case 132: // serious
        draw_face(p, yellow, Eyes::Dots, Mouth::Flat);
        p.setPen(QPen(Qt::black, 1.2));
        p.drawLine(QPointF(4.5, 4.5), QPointF(8.5, 4.5));
        p.drawLine(QPointF(10.5, 4.5), QPointF(14.5, 4.5));
        break;
    case 133: // bad: horns
        // The horns are drawn before the face, so the face disc covers their bases and only the
        // tips show.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 40, 160));
        p.drawPolygon(QPolygonF() << QPointF(3, 5) << QPointF(2, 0) << QPointF(7, 3));
        p.drawPolygon(QPolygonF() << QPointF(16, 5) << QPointF(17, 0) << QPointF(12, 3));
        draw_face(p, QColor(170, 70, 190), Eyes::Dots, Mouth::Grin);
        break;
    case 134:
        cake(p, true);
        break;
    case 135:
        heart(p, QColor(200, 30, 60), true);
        break;
    case 136:
        cake(p, false);
        break;
    case 137: // camera
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(70, 70, 80));
        p.drawRoundedRect(QRectF(1.5, 5, 16, 11), 2, 2);
        p.drawRect(QRectF(6, 3, 6, 2));
        p.setBrush(QColor(120, 180, 240));
        p.drawEllipse(QRectF(6, 7, 7, 7));
        break;
    case 138:
        animal(p, QColor(120, 120, 120), true, false);
        break;
    case 139:
        animal(p, QColor(240, 160, 60), true, true);
        break;
    case 140: // clock
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.5, 1.5, 16, 16));
        p.setPen(QPen(Qt::black, 1.5));
        p.drawLine(QPointF(9.5, 9.5), QPointF(9.5, 4));
        p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 11));
        break;
    case 141:
    case 142: // coffee: a cup, with steam on the first
        p.setPen(QPen(QColor(90, 50, 20), 1));
        // Ids 141 and 142 share the cup. 141 gets a white cup with two grey steam arcs above it.
        // The coffee bar at y 8.5 and the ring handle are drawn for both.
        p.setBrush(id == 141 ? QColor(255, 255, 255) : QColor(200, 80, 40));
        p.drawRoundedRect(QRectF(3, 8, 10, 9), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(12, 10, 4, 4));
        p.setBrush(QColor(110, 60, 20));
        p.drawRect(QRectF(4, 8.5, 8, 2));
        if (id == 141) {
            p.setPen(QPen(QColor(150, 150, 150), 1));
            p.drawArc(QRectF(5, 2, 3, 5), 90 * 16, 180 * 16);
            p.drawArc(QRectF(8, 2, 3, 5), 270 * 16, 180 * 16);
        }
        break;
    case 143:
        draw_face(p, yellow, Eyes::Glasses, Mouth::Smile);
        break;
    case 144:
        draw_face(p, QColor(180, 190, 180), Eyes::Crosses, Mouth::Flat);
        break;
    case 145:
        animal(p, QColor(170, 110, 60), false, false);
        break;
    case 146:
        animal(p, QColor(200, 150, 90), false, true);
        break;
    case 147: // e-mail
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 4.5, 16, 11));
        // The flap is a V from the top corners to (9.5, 11), drawn as an open polyline over the
        // white envelope.
        p.drawPolyline(QPolygonF() << QPointF(1.5, 4.5) << QPointF(9.5, 11) << QPointF(17.5, 4.5));
        break;
    case 148: // embarrassed: red cheeks
        draw_face(p, yellow, Eyes::Dots, Mouth::Flat);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 100, 100, 200));
        p.drawEllipse(QRectF(2.5, 9, 4, 3));
        p.drawEllipse(QRectF(12.5, 9, 4, 3));
        break;
    case 149:
        draw_face(p, QColor(250, 140, 40), Eyes::Wide, Mouth::Open);
        break;
    case 150: // film strip
    case 151: // clapperboard
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        if (id == 150) {
            p.drawRect(QRectF(4, 1, 11, 17));
            p.setBrush(Qt::white);
            // Sprocket holes at y 2, 6, 10 and 14 on both edges. The two light frames are drawn
            // between the columns.
            for (int y = 2; y < 18; y += 4) {
                p.drawRect(QRectF(5, y, 1.5, 2));
                p.drawRect(QRectF(12.5, y, 1.5, 2));
            }
            p.setBrush(QColor(120, 180, 240));
            p.drawRect(QRectF(7.5, 3, 4, 5));
            p.drawRect(QRectF(7.5, 10, 4, 5));
        } else {
            p.drawRect(QRectF(2, 7, 15, 10));
            p.setPen(QPen(Qt::white, 1.2));
            // The stripes go along the clapper band above the board. The dark bar is drawn after
            // them, slanting from (2, 5) up to (17, 3).
            for (double x : {4.0, 8.0, 12.0})
                p.drawLine(QPointF(x, 3.5), QPointF(x + 2, 6.5));
            p.setPen(QPen(QColor(40, 40, 40), 2));
            p.drawLine(QPointF(2, 5), QPointF(17, 3));
        }
        break;
    case 152: { // fire
        QPainterPath f;
        // One closed outline from the tip at (9.5, 1), round the right side and the bottom. It
        // comes up the left and curls inward at (9, 10) before returning to the tip. The yellow
        // core is drawn inside it.
        f.moveTo(9.5, 1);
        f.cubicTo(15, 6, 17, 12, 14, 16);
        f.cubicTo(12, 18.5, 7, 18.5, 5, 16);
        f.cubicTo(2, 12, 5, 8, 7, 6);
        f.cubicTo(7, 9, 8, 10, 9, 10);
        f.cubicTo(8, 7, 8, 4, 9.5, 1);
        p.setPen(QPen(QColor(200, 60, 0), 1));
        p.setBrush(QColor(250, 120, 20));
        p.drawPath(f);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 220, 60));
        p.drawEllipse(QRectF(7, 11, 5, 6));
        break;
    }
    case 153:
        flower(p, QColor(240, 120, 200), false);
        break;
    case 154:
        gift(p, false);
        break;
    case 155:
        gift(p, true);
        break;
    case 156: // ice
        p.setPen(QPen(QColor(80, 150, 200), 1));
        p.setBrush(QColor(200, 235, 255));
        p.drawRoundedRect(QRectF(3, 4, 13, 12), 2, 2);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(QPointF(5.5, 6.5), QPointF(9, 6.5));
        break;
    case 157:
        bulb(p, QColor(255, 230, 60));
        break;
    case 158:
        draw_face(p, yellow, Eyes::Hearts, Mouth::Smile);
        break;
    case 159:
        draw_face(p, yellow, Eyes::Wink, Mouth::Kiss);
        break;
    case 160:
        person(p, QColor(60, 150, 220), true);
        break;
    case 161:
        bulb(p, QColor(255, 250, 200));
        break;
    case 162: { // lips
        p.setPen(QPen(QColor(140, 0, 20), 1));
        p.setBrush(QColor(220, 20, 50));
        QPainterPath l;
        l.moveTo(2, 9.5);
        l.cubicTo(5, 4, 8, 6, 9.5, 7);
        l.cubicTo(11, 6, 14, 4, 17, 9.5);
        l.cubicTo(13, 16, 6, 16, 2, 9.5);
        p.drawPath(l);
        p.drawLine(QPointF(3, 9.5), QPointF(16, 9.5));
        break;
    }
    case 163:
        person(p, QColor(50, 170, 80), false);
        break;
    case 164: // money
        p.setPen(QPen(QColor(150, 110, 0), 1));
        p.setBrush(QColor(250, 200, 40));
        p.drawEllipse(QRectF(1.5, 1.5, 16, 16));
        p.setPen(QColor(120, 80, 0));
        {
            QFont f;
            f.setPixelSize(12);
            f.setBold(true);
            p.setFont(f);
        }
        p.drawText(QRectF(1.5, 1.5, 16, 16), Qt::AlignCenter, QStringLiteral("$"));
        break;
    case 166: // note
        p.setPen(QPen(Qt::black, 1.5));
        p.drawLine(QPointF(12, 3), QPointF(12, 14));
        p.drawLine(QPointF(12, 3), QPointF(16, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(6.5, 12, 6, 4.5));
        break;
    case 167: // peace
        p.setPen(QPen(QColor(40, 110, 200), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 2, 15, 15));
        p.drawLine(QPointF(9.5, 2), QPointF(9.5, 17));
        p.drawLine(QPointF(9.5, 10), QPointF(4.5, 15));
        p.drawLine(QPointF(9.5, 10), QPointF(14.5, 15));
        break;
    case 168:
        phone(p, false);
        break;
    case 169:
        heart(p, QColor(190, 0, 30), false);
        break;
    case 170:
        rose(p, QColor(210, 0, 30));
        break;
    case 171: // robot
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(QColor(170, 180, 195));
        p.drawRect(QRectF(3, 5, 13, 12));
        p.drawLine(QPointF(9.5, 5), QPointF(9.5, 1.5));
        p.setBrush(QColor(230, 40, 40));
        p.drawEllipse(QRectF(8.3, 0.5, 2.4, 2.4));
        p.setBrush(QColor(40, 200, 250));
        p.drawRect(QRectF(5, 8, 3, 3));
        p.drawRect(QRectF(11, 8, 3, 3));
        p.drawLine(QPointF(6, 14), QPointF(13, 14));
        break;
    case 172:
        rose(p, QColor(245, 110, 160));
        break;
    case 173:
        draw_face(p, yellow, Eyes::Wide, Mouth::Oh);
        break;
    case 174:
        draw_face(p, yellow, Eyes::Dots, Mouth::Grin);
        break;
    case 175: { // sleep
        draw_face(p, yellow, Eyes::Closed, Mouth::Flat);
        // The text pen colour is set before the font, and the "z" goes in the canvas's top right
        // corner, beside the face.
        p.setPen(QColor(40, 80, 200));
        QFont f;
        f.setPixelSize(7);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(12, 0, 7, 7), Qt::AlignCenter, QStringLiteral("z"));
        break;
    }
    case 176:
        // Centred just below the canvas middle, with outer radius 8.5, so the points stay within 1
        // pixel of the edges.
        star(p, QColor(250, 200, 20), 9.5, 10, 8.5);
        break;
    case 177:
        phone(p, true);
        break;
    case 178: // thunder
        p.setPen(QPen(QColor(160, 110, 0), 1));
        p.setBrush(QColor(255, 210, 0));
        p.drawPolygon(QPolygonF() << QPointF(11, 1) << QPointF(4, 11) << QPointF(9, 11)
                                  << QPointF(7, 18) << QPointF(15, 7) << QPointF(10, 7)
                                  << QPointF(13, 1));
        break;
    case 179: { // tooth
        QPainterPath t;
        t.moveTo(4, 4);
        t.cubicTo(6, 1, 8, 3, 9.5, 3);
        t.cubicTo(11, 3, 13, 1, 15, 4);
        t.cubicTo(16, 8, 14, 10, 13.5, 17);
        t.lineTo(11, 12);
        t.lineTo(8, 12);
        t.lineTo(5.5, 17);
        t.cubicTo(5, 10, 3, 8, 4, 4);
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(QColor(250, 250, 245));
        p.drawPath(t);
        break;
    }
    case 180: { // warning
        p.setPen(QPen(QColor(120, 80, 0), 1));
        p.setBrush(QColor(255, 200, 0));
        // The triangle is drawn first. The exclamation bar and dot are drawn over it with a
        // 2-pixel black pen.
        p.drawPolygon(QPolygonF() << QPointF(9.5, 1.5) << QPointF(18, 17) << QPointF(1, 17));
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 11.5));
        p.drawPoint(QPointF(9.5, 14.5));
        break;
    }
    case 181:
        person(p, QColor(30, 90, 200), false);
        // A small star of radius 4 at the upper right, drawn over the figure.
        star(p, QColor(250, 200, 20), 14.5, 4.5, 4);
        break;
    case 182: { // moon
        QPainterPath m;
        m.addEllipse(QRectF(2, 2, 15, 15));
        QPainterPath cut;
        cut.addEllipse(QRectF(6.5, 0, 13, 13));
        p.setPen(QPen(QColor(150, 130, 0), 1));
        p.setBrush(QColor(250, 230, 120));
        // The crescent is the disc minus an offset disc up and to the right. Only the left and
        // lower rim is left, and it is outlined as one path.
        p.drawPath(m.subtracted(cut));
        break;
    }
    case 183:
        draw_face(p, yellow, Eyes::Wink, Mouth::Smile);
        break;
    case 184:
        flower(p, QColor(160, 120, 170), true);
        break;
    case 185: // eyes, larger than on a face
        // The transforms compose so that a point (x, y) lands at (9.5 + 1.6(x - 9.5), 9.5 + 1.6(y
        // - 7)). The Wide eyes, centred at y 7 and spanning x 4..15, end up centred in the canvas
        // at about x 0.7..18.3.
        p.translate(9.5, 9.5);
        p.scale(1.6, 1.6);
        p.translate(-9.5, -7);
        eyes(p, Eyes::Wide);
        break;
    case 186: // alien
        p.setPen(QPen(QColor(30, 110, 30), 1));
        p.setBrush(QColor(120, 220, 100));
        p.drawEllipse(QRectF(3, 1, 13, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(4.5, 6, 4, 5));
        p.drawEllipse(QRectF(10.5, 6, 4, 5));
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(8, 14.5), QPointF(11, 14.5));
        break;
    default:
        draw_face(p, yellow, Eyes::Dots, Mouth::Flat);
        break;
    }
    p.end();
    save(img, "bitmaps", id);
}

void app_icon() {
    // The icon is drawn for two sizes, with every coordinate a fraction of size. That gives a pen
    // of 1 or 2 pixels and a letter of 10 or 20 pixels. The 32-pixel one is saved as 101 and the
    // 16-pixel one as 102.
    for (int size : {16, 32}) {
        // Unlike canvas, this image has an alpha channel and starts fully transparent. Only the
        // bubble and its tail are opaque.
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 90, 200));
        p.setPen(QPen(QColor(10, 40, 110), size / 16.0));
        p.drawRoundedRect(QRectF(size * 0.06, size * 0.1, size * 0.88, size * 0.65), size * 0.2,
                          size * 0.2);
        // The tail's top edge lies inside the bubble's lower part (the bubble ends at 0.75 size),
        // so the two read as one shape.
        QPolygonF tail;
        tail << QPointF(size * 0.25, size * 0.7) << QPointF(size * 0.2, size * 0.95)
             << QPointF(size * 0.5, size * 0.72);
        p.drawPolygon(tail);
        p.setPen(Qt::white);
        QFont f;
        f.setPixelSize(size * 5 / 8);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, size * 0.08, size, size * 0.65), Qt::AlignCenter, QStringLiteral("P"));
        p.end();
        save(img, "icons", size == 32 ? 101 : 102);
    }
}

} // namespace

int main(int argc, char** argv) {
    // QPainter text needs a QGuiApplication for its fonts, so it is built before any drawing, even
    // though no window opens.
    QGuiApplication app(argc, argv);
    // The single argument is the resources/ui folder; output goes into its bitmaps and icons
    // subfolders. With no argument it exits with status 2 and writes nothing.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources/ui folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    tree_images();
    presence_images();
    status_buttons();
    banner(107, 160, 25);
    banner(113, 186, 44);
    // Every id here has its own case in emoticon. The list skips 124 and 165, so no files are
    // written for those ids.
    const int emoticons[] = {122, 123, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
                             136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148,
                             149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161,
                             162, 163, 164, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
                             176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186};
    for (int id : emoticons)
        emoticon(id);
    app_icon();
    return 0;
}
