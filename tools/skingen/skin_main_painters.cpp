// Painters of the main window's surfaces: window backgrounds, status bands and
// the two indicator icons.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "skin_painters.h"

namespace skingen {

namespace {
const QColor kTitleTop(0x24, 0x4a, 0x78);
const QColor kTitleBottom(0x16, 0x30, 0x52);
const QColor kAccent(0x4d, 0xa3, 0xf0);
const QColor kBodyTop(0x3a, 0x46, 0x56);
const QColor kBodyBottom(0x26, 0x2f, 0x3b);
const QColor kPanelTop(0x4a, 0x57, 0x69);
const QColor kPanelBottom(0x33, 0x3e, 0x4c);

// Paints a main-window background. When the entry's y lies strictly inside the image, it is where
// the key panel begins; otherwise panelTop is the full height and the dark body runs from the
// 30-pixel title band to the bottom.
QImage paintWindow(const skin::SkinEntry& e)
{
    QImage img(e.width, e.height, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int title = 30;
    const int panelTop = e.y > 0 && e.y < e.height ? e.y : e.height;
    QLinearGradient body(0, title, 0, panelTop);
    body.setColorAt(0, kBodyTop);
    body.setColorAt(1, kBodyBottom);
    p.fillRect(QRect(0, title, e.width, panelTop - title), body);
    QLinearGradient band(0, 0, 0, title);
    band.setColorAt(0, kTitleTop);
    band.setColorAt(1, kTitleBottom);
    p.fillRect(QRect(0, 0, e.width, title), band);
    p.fillRect(QRect(0, title - 2, e.width, 2), kAccent);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xff, 0xff, 0xff));
    p.drawText(QRect(16, 4, 200, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halvetra"));
    if (panelTop < e.height) {
        // The key panel: a raised plate with a groove along its top.
        QLinearGradient plate(0, panelTop, 0, e.height);
        plate.setColorAt(0, kPanelTop);
        plate.setColorAt(1, kPanelBottom);
        // The plate starts 40 pixels above panelTop, over the end of the body, with two 1-pixel
        // groove lines at its top; above panelTop the gradient keeps its first colour. With height
        // 600 and y 520, the plate covers rows 480 to 599 and the grooves sit on rows 479 and 480.
        p.fillRect(QRect(0, panelTop - 40, e.width, e.height - panelTop + 40), plate);
        p.fillRect(QRect(6, panelTop - 41, e.width - 12, 1), QColor(0x1a, 0x20, 0x28));
        p.fillRect(QRect(6, panelTop - 40, e.width - 12, 1), QColor(0x6a, 0x78, 0x8c));
    }
    p.setPen(QPen(QColor(0x10, 0x18, 0x22), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset centres the antialiased 1-pixel outline on the edge pixels; RGB32 has
    // no alpha, so the corners outside it keep the band and body colours.
    p.drawRoundedRect(QRectF(0.5, 0.5, e.width - 1, e.height - 1), 9.5, 9.5);
    p.end();
    return img;
}

QImage paintStatus(const skin::SkinEntry& e)
{
    QImage img(e.width, e.height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, e.height);
    g.setColorAt(0, QColor(0xe9, 0xee, 0xf4));
    g.setColorAt(1, QColor(0xc9, 0xd3, 0xdf));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(0x8a, 0x98, 0xab));
    p.drawRect(0, 0, e.width - 1, e.height - 1);
    p.end();
    return img;
}

// Draws a head and shoulders for "user" and a bell for any other glyph; every shape is placed by
// fractions of width and height, so it scales with the entry.
QImage paintIcon(const skin::SkinEntry& e)
{
    QImage img(e.width, e.height, QImage::Format_RGB32);
    img.fill(QColor(0xd9, 0xe1, 0xeb));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = e.width, h = e.height;
    if (std::strcmp(e.glyph, "user") == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1d, 0x4f, 0x8a));
        p.drawEllipse(QRectF(w * 0.3, h * 0.12, w * 0.4, h * 0.32));
        p.drawRoundedRect(QRectF(w * 0.12, h * 0.5, w * 0.76, h * 0.42), 3, 3);
    } else {
        // A bell.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0x2a, 0x2a));
        QPainterPath bell;
        bell.moveTo(w * 0.5, h * 0.1);
        bell.cubicTo(w * 0.9, h * 0.15, w * 0.8, h * 0.6, w * 0.95, h * 0.75);
        bell.lineTo(w * 0.05, h * 0.75);
        bell.cubicTo(w * 0.2, h * 0.6, w * 0.1, h * 0.15, w * 0.5, h * 0.1);
        p.drawPath(bell);
        p.drawEllipse(QRectF(w * 0.38, h * 0.76, w * 0.24, h * 0.18));
    }
    p.end();
    return img;
}
}  // namespace

// Chooses by glyph; any other glyph returns a null image, which PaintEntry reports as a failed
// entry.
QImage PaintBackdrop(const skin::SkinEntry& e)
{
    if (std::strcmp(e.glyph, "window") == 0) return paintWindow(e);
    if (std::strcmp(e.glyph, "status") == 0) return paintStatus(e);
    if (std::strcmp(e.glyph, "user") == 0 || std::strcmp(e.glyph, "alarm") == 0) return paintIcon(e);
    return {};
}

}  // namespace skingen
