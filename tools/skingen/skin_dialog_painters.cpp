// Frames of the camera-sensor toolbar and of the colour dialog, in the same
// look as the login window: deep-blue title band, light body.
#include <QLinearGradient>
#include <QPainter>
#include <cstring>

#include "skin_painters.h"

namespace skingen {

namespace {

// Paints the whole colour dialog at its table size: a grey body, a 32-pixel title band with a
// 2-pixel accent at its foot, the caption, then 10-pixel side bands and a 13-pixel bottom band.
// The side bands start at y 32 and run H - 45 rows, so they end at H - 13, where the bottom band
// begins.
QImage PaintColourFrame()
{
    const int W = skin::kColourFrameWidth, H = skin::kColourFrameHeight;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(221, 221, 221));
    QPainter p(&img);
    QLinearGradient title(0, 0, 0, 32);
    title.setColorAt(0, QColor(0x24, 0x4a, 0x78));
    title.setColorAt(1, QColor(0x16, 0x30, 0x52));
    p.fillRect(QRect(0, 0, W, 32), title);
    p.fillRect(QRect(0, 30, W, 2), QColor(0x4d, 0xa3, 0xf0));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xff, 0xff, 0xff));
    p.drawText(QRect(40, 6, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Color Setting"));
    // Side and bottom bands.
    const QColor band(0x2b, 0x4f, 0x7c);
    p.fillRect(QRect(0, 32, 10, H - 45), band);
    p.fillRect(QRect(W - 10, 32, 10, H - 45), band);
    p.fillRect(QRect(0, H - 13, W, 13), band);
    p.setPen(QColor(0x12, 0x27, 0x42));
    p.setBrush(Qt::NoBrush);
    // With a 1-pixel pen, a W - 1 by H - 1 rectangle puts the outline on the outermost column and
    // row.
    p.drawRect(QRect(0, 0, W - 1, H - 1));
    p.end();
    return img;
}

QImage PaintCmosBar()
{
    const int W = skin::kCmosBarWidth, H = skin::kCmosBarHeight;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, W, 0);
    g.setColorAt(0, QColor(0x24, 0x4a, 0x78));
    g.setColorAt(1, QColor(0x16, 0x30, 0x52));
    // No fill first: the gradient covers every pixel.
    p.fillRect(img.rect(), g);
    p.setPen(QColor(0x4d, 0xa3, 0xf0));
    p.drawLine(W - 2, 6, W - 2, H - 7);
    p.end();
    return img;
}

}  // namespace

// Selects by exact name; a null image for any other name lets the caller reject the slice.
QImage PaintDialogFrame(const char* name)
{
    if (std::strcmp(name, "colour") == 0) return PaintColourFrame();
    if (std::strcmp(name, "cmosbar") == 0) return PaintCmosBar();
    return {};
}

}  // namespace skingen
