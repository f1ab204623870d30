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
#include <cstdio>

namespace {

QString g_out;

void save(const QImage& img, const char* kind, int id) {
    QDir().mkpath(g_out + "/" + kind);
    QString path = g_out + "/" + kind + "/" + QString::number(id) + ".png";
    if (!img.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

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
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor services[] = {QColor(230, 170, 0), QColor(40, 160, 40), QColor(30, 90, 200),
                               QColor(0, 150, 170), QColor(140, 40, 170)};
    const char letters[] = {'A', 'I', 'J', 'M', 'Y'};
    for (int i = 0; i < 5; ++i) {
        person(p, i * 20, services[i], QChar(letters[i]));
        person(p, (i + 5) * 20, QColor(150, 150, 150), QChar(letters[i]));
    }
    folder(p, 200, false);
    folder(p, 220, true);
    p.end();
    save(img, "bitmaps", 108);
}

void status_buttons() {
    QImage img = canvas(32, 16, QColor(192, 192, 192));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // connection: two plugs
    p.setPen(QPen(QColor(20, 110, 20), 2));
    p.drawLine(1, 8, 6, 8);
    p.drawLine(10, 8, 15, 8);
    p.setBrush(QColor(40, 180, 40));
    p.drawRect(QRect(5, 4, 3, 8));
    p.drawRect(QRect(9, 5, 2, 6));
    // encryption: a padlock
    p.setPen(QPen(QColor(110, 80, 10), 2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRect(20, 1, 8, 10), 0, 180 * 16);
    p.setBrush(QColor(220, 170, 40));
    p.drawRect(QRect(19, 7, 10, 8));
    p.end();
    save(img, "bitmaps", 216);
}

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
    p.drawEllipse(QRect(4, h / 2 - h / 3, 2 * h / 3, 2 * h / 3));
    QFont f;
    f.setPixelSize(h * 11 / 20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(h, 0, w - h, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Palavero"));
    p.end();
    save(img, "bitmaps", id);
}

// One small face per emoticon; the number decides colour and expression so
// that each picture differs from the others.
void emoticon(int id) {
    QImage img = canvas(19, 19, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = QColor::fromHsv((id * 47) % 360, 200, 240);
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(1.5, 1.5, 16, 16));
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(5.5, 6, 2.2, 2.6));
    p.drawEllipse(QRectF(11.3, 6, 2.2, 2.6));
    p.setPen(QPen(Qt::black, 1.3));
    p.setBrush(Qt::NoBrush);
    switch (id % 3) {
    case 0:
        p.drawArc(QRectF(5, 7, 9, 7), 200 * 16, 140 * 16);
        break; // smile
    case 1:
        p.drawArc(QRectF(5, 12, 9, 5), 20 * 16, 140 * 16);
        break; // frown
    default:
        p.drawLine(QPointF(6, 13), QPointF(13, 13));
        break; // straight
    }
    p.end();
    save(img, "bitmaps", id);
}

void app_icon() {
    for (int size : {16, 32}) {
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 90, 200));
        p.setPen(QPen(QColor(10, 40, 110), size / 16.0));
        p.drawRoundedRect(QRectF(size * 0.06, size * 0.1, size * 0.88, size * 0.65), size * 0.2,
                          size * 0.2);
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
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources/ui folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    tree_images();
    status_buttons();
    banner(107, 160, 25);
    banner(113, 186, 44);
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
