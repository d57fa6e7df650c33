/*
 * Draws each skin table entry into an image of exactly the entry's size and returns it as 24-bit
 * RGB, or a null image when it cannot. PaintEntry picks a painter by the entry's painter kind.
 * Frame slices are cut from whole window frames, buttons, labels and radios are rounded tiles or
 * circles whose look follows the entry's state, and backdrops go to PaintBackdrop. Tiles show a
 * line icon for known glyph names and a fitted text caption for any other name. Tile, radio and
 * bar images are first filled with the surface they sit on, so antialiased edges blend in before
 * the alpha is dropped.
 */
#include "skin_painters.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstring>

namespace skingen {

namespace {

// The palette.
const QColor kTitleTop(0x24, 0x4a, 0x78);
const QColor kTitleBottom(0x16, 0x30, 0x52);
const QColor kTitleAccent(0x4d, 0xa3, 0xf0);
// Also the fill behind labels, radios and buttons that are not on the main window, so their
// rounded corners match the light body.
const QColor kBodyTop(0xf7, 0xf9, 0xfc);
// Between the main window's body and its key panel.
const QColor kMainSurface(0x3a, 0x46, 0x56);
const QColor kBodyBottom(0xe4, 0xeb, 0xf3);
const QColor kFooterTop(0xdb, 0xe3, 0xed);
const QColor kFooterBottom(0xcc, 0xd7, 0xe4);
const QColor kFrameLine(0x12, 0x27, 0x42);
const QColor kInk(0x1d, 0x4f, 0x8a);
const QColor kInkHover(0x12, 0x6e, 0xd0);
const QColor kInkDisabled(0xa7, 0xb2, 0xbf);
const QColor kTileBorder(0xc3, 0xcf, 0xdd);

// Premultiplied ARGB, filled with the colour beneath the shape, which antialiased edges mix with
// before PaintEntry drops the alpha.
QImage newImage(int w, int h, QColor fill)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

void drawTitleText(QPainter& p)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xff, 0xff, 0xff));
    p.drawText(QRect(20, 6, 150, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Login"));
}

}  // namespace

// Paints the whole login window at its table size. Login slices are copied from it at the table's
// coordinates, and digit backgrounds at fixed ones, so any layout change here shows up in those
// pieces. The body between T and F is drawn first; the title band, footer, separator and outline
// are drawn on top.
QImage PaintLoginFrame()
{
    const int W = skin::kLoginFrameWidth, H = skin::kLoginFrameHeight;
    const int T = skin::kLoginTitleHeight, F = skin::kLoginFooterTop;
    QImage img = newImage(W, H, kFrameLine);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);

    // Body.
    QLinearGradient body(0, T, 0, F);
    body.setColorAt(0, kBodyTop);
    body.setColorAt(1, kBodyBottom);
    p.fillRect(QRect(0, T, W, F - T), body);

    // Title band with a thin accent line under it.
    QLinearGradient title(0, 0, 0, T);
    title.setColorAt(0, kTitleTop);
    title.setColorAt(1, kTitleBottom);
    p.fillRect(QRect(0, 0, W, T), title);
    p.fillRect(QRect(0, T - 2, W, 2), kTitleAccent);
    drawTitleText(p);

    // Footer band.
    QLinearGradient foot(0, F, 0, H);
    foot.setColorAt(0, kFooterTop);
    foot.setColorAt(1, kFooterBottom);
    p.fillRect(QRect(0, F, W, H - F), foot);
    p.fillRect(QRect(0, F, W, 1), QColor(0xbd, 0xc9, 0xd8));

    // Separator between the tool row and the form.
    p.fillRect(QRect(30, 92, W - 60, 1), QColor(0xd0, 0xd9, 0xe4));

    // Outline of the rounded window (the window mask cuts the corners).
    p.setPen(QPen(kFrameLine, 1));
    p.setBrush(Qt::NoBrush);
    // The 0.5 offset and the 7.5 radius centre the antialiased 1-pixel pen on the edge pixels.
    p.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 7.5, 7.5);
    p.end();
    return img;
}

namespace {

// Cuts the entry's x, y, width and height out of the frame its glyph names. The login frame is
// painted once and kept in a function-local static that every login slice shares; dialog frames
// are painted again for each slice. A rectangle that reaches past the frame, such as x 500 with
// width 200 on a 640-wide frame, gives a null image instead of a padded copy.
QImage paintFrameSlice(const skin::SkinEntry& e)
{
    QImage frame;
    if (std::strcmp(e.glyph, "login") == 0) {
        static const QImage login = PaintLoginFrame();
        frame = login;
    } else {
        frame = PaintDialogFrame(e.glyph);
    }
    if (frame.isNull()) return {};
    if (e.x < 0 || e.y < 0 || e.x + e.width > frame.width() || e.y + e.height > frame.height()) return {};
    return frame.copy(e.x, e.y, e.width, e.height);
}

// Line icons, drawn in a square box.
bool drawIcon(QPainter& p, const QRectF& box, const char* name, QColor ink, bool filledInk)
{
    // Points are fractions of the box width s on both axes, so the box is taken as square: P(0.5,
    // 0.5) in a 20-pixel box at (4, 4) is (14, 14). Returns false for an unknown name, and the
    // callers then draw the name as text.
    const double s = box.width();
    const double x = box.left(), y = box.top();
    auto P = [&](double fx, double fy) { return QPointF(x + fx * s, y + fy * s); };
    // The stroke width is 9% of the side but at least 1.6 pixels: a 20-pixel box gives 1.8, and a
    // 12-pixel box gives 1.6.
    QPen pen(ink, std::max(1.6, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const std::string n = name;
    if (n == "search") {
        p.drawEllipse(QRectF(P(0.12, 0.12), P(0.66, 0.66)));
        p.drawLine(P(0.60, 0.60), P(0.88, 0.88));
    } else if (n == "player") {
        QPainterPath tri;
        tri.moveTo(P(0.28, 0.16));
        tri.lineTo(P(0.84, 0.50));
        tri.lineTo(P(0.28, 0.84));
        tri.closeSubpath();
        p.setBrush(ink);
        p.drawPath(tri);
    } else if (n == "download") {
        p.drawLine(P(0.50, 0.10), P(0.50, 0.62));
        p.drawPolyline(QPolygonF({P(0.28, 0.42), P(0.50, 0.64), P(0.72, 0.42)}));
        p.drawPolyline(QPolygonF({P(0.14, 0.66), P(0.14, 0.86), P(0.86, 0.86), P(0.86, 0.66)}));
    } else if (n == "copy") {
        p.drawRoundedRect(QRectF(P(0.14, 0.12), P(0.62, 0.68)), s * 0.06, s * 0.06);
        // The front sheet is filled so it hides the back sheet's lines: white on light tiles, and
        // a darker shade of the ink on filled tiles.
        p.setBrush(filledInk ? ink.darker(150) : QColor(255, 255, 255));
        p.drawRoundedRect(QRectF(P(0.38, 0.32), P(0.86, 0.88)), s * 0.06, s * 0.06);
    } else if (n == "address") {
        p.drawRoundedRect(QRectF(P(0.14, 0.16), P(0.86, 0.84)), s * 0.08, s * 0.08);
        p.drawEllipse(QRectF(P(0.24, 0.30), P(0.44, 0.50)));
        // Arc angles are in sixteenths of a degree; 0 to 180 * 16 is the upper half, drawn here as
        // the shoulders.
        p.drawArc(QRectF(P(0.20, 0.54), P(0.48, 0.80)), 0, 180 * 16);
        p.drawLine(P(0.56, 0.38), P(0.76, 0.38));
        p.drawLine(P(0.56, 0.52), P(0.76, 0.52));
        p.drawLine(P(0.56, 0.66), P(0.70, 0.66));
    } else if (n == "enter") {
        p.drawPolyline(QPolygonF({P(0.52, 0.14), P(0.84, 0.14), P(0.84, 0.86), P(0.52, 0.86)}));
        p.drawLine(P(0.14, 0.50), P(0.64, 0.50));
        p.drawPolyline(QPolygonF({P(0.44, 0.30), P(0.64, 0.50), P(0.44, 0.70)}));
    } else if (n == "cancel") {
        p.drawLine(P(0.24, 0.24), P(0.76, 0.76));
        p.drawLine(P(0.76, 0.24), P(0.24, 0.76));
    } else if (n == "user") {
        p.drawEllipse(QRectF(P(0.34, 0.12), P(0.66, 0.44)));
        QPainterPath body;
        body.moveTo(P(0.16, 0.88));
        body.cubicTo(P(0.16, 0.56), P(0.84, 0.56), P(0.84, 0.88));
        p.drawPath(body);
    } else if (n == "password") {
        p.drawArc(QRectF(P(0.30, 0.10), P(0.70, 0.56)), 0, 180 * 16);
        p.drawLine(P(0.30, 0.33), P(0.30, 0.44));
        p.drawLine(P(0.70, 0.33), P(0.70, 0.44));
        p.drawRoundedRect(QRectF(P(0.20, 0.44), P(0.80, 0.88)), s * 0.06, s * 0.06);
        p.drawLine(P(0.50, 0.60), P(0.50, 0.72));
    } else if (n == "ip") {
        p.drawEllipse(QRectF(P(0.12, 0.12), P(0.88, 0.88)));
        p.drawEllipse(QRectF(P(0.34, 0.12), P(0.66, 0.88)));
        p.drawLine(P(0.12, 0.50), P(0.88, 0.50));
    } else if (n == "port") {
        p.drawRoundedRect(QRectF(P(0.26, 0.34), P(0.74, 0.64)), s * 0.05, s * 0.05);
        p.drawLine(P(0.38, 0.14), P(0.38, 0.34));
        p.drawLine(P(0.62, 0.14), P(0.62, 0.34));
        p.drawLine(P(0.50, 0.64), P(0.50, 0.88));
    } else {
        return false;
    }
    return true;
}

// A text label in a box, used for names that have no icon.
void drawLabel(QPainter& p, const QRectF& box, const char* text, QColor ink)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // The size starts at 45% of the box height and is at least 7 pixels: a 20-pixel box starts at
    // 9.
    int px = int(box.height() * 0.45);
    f.setPixelSize(std::max(7, px));
    p.setFont(f);
    // Shrink until the text fits, then narrow the letters: a caption is never cut.
    const QString caption = QString::fromUtf8(text);
    // Shrinks one pixel at a time and stops at 6 pixels, even if the caption is still too wide.
    while (f.pixelSize() > 6 && p.fontMetrics().horizontalAdvance(caption) > box.width()) {
        f.setPixelSize(f.pixelSize() - 1);
        p.setFont(f);
    }
    // Then narrows the letters from 95% down to 40% stretch in 5% steps; a caption that is still
    // too wide overflows the box, because TextDontClip draws it whole.
    for (int stretch = 95; stretch >= 40 && p.fontMetrics().horizontalAdvance(caption) > box.width(); stretch -= 5) {
        f.setStretch(stretch);
        p.setFont(f);
    }
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter | Qt::TextDontClip, caption);
}

// The main window's faces sit on its dark body and key panel, the other
// windows' on their light body.
bool OnMainWindow(const skin::SkinEntry& e)
{
    const skin::SkinSet& main = skin::MainWindowSkinSet();
    // Compares path strings, not pointers, so the match holds even when e is a copy of the table
    // row.
    for (size_t i = 0; i < main.count; ++i)
        if (std::strcmp(main.entries[i].path, e.path) == 0) return true;
    return false;
}

// Draws one button face: the surface fill, then a rounded tile whose gradient, border pen and ink
// follow e.state, an indicator dot on two-state faces, and last the glyph as an icon or, failing
// that, as text.
QImage paintButton(const skin::SkinEntry& e)
{
    // The button sits on a window's body: fill with that colour first so the
    // rounded tile's corners blend in.
    QImage img = newImage(e.width, e.height, OnMainWindow(e) ? kMainSurface : kBodyTop);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF tile(0.5, 0.5, e.width - 1.0, e.height - 1.0);
    // The corner radius is 22% of the shorter side: a 40 x 30 tile gets 6.6 pixels.
    const double radius = std::min(e.width, e.height) * 0.22;
    QColor ink = kInk;
    bool filled = false;
    QLinearGradient g(0, 0, 0, e.height);
    switch (e.state) {
    case skin::FaceState::Hover:
        g.setColorAt(0, QColor(0xff, 0xff, 0xff));
        g.setColorAt(1, QColor(0xdc, 0xeb, 0xfb));
        p.setPen(QPen(QColor(0x4a, 0x90, 0xd9), 1.2));
        ink = kInkHover;
        break;
    case skin::FaceState::Pressed:
    case skin::FaceState::Checked:
        g.setColorAt(0, QColor(0x1b, 0x4a, 0x80));
        g.setColorAt(1, QColor(0x25, 0x5f, 0xa3));
        p.setPen(QPen(QColor(0x12, 0x33, 0x5a), 1.2));
        ink = QColor(0xff, 0xff, 0xff);
        filled = true;
        break;
    case skin::FaceState::Disabled:
        g.setColorAt(0, QColor(0xf2, 0xf4, 0xf6));
        g.setColorAt(1, QColor(0xe8, 0xeb, 0xee));
        p.setPen(QPen(QColor(0xd5, 0xda, 0xe0), 1.0));
        ink = kInkDisabled;
        break;
    case skin::FaceState::Normal:
    case skin::FaceState::Off:
        g.setColorAt(0, QColor(0xff, 0xff, 0xff));
        g.setColorAt(1, QColor(0xee, 0xf2, 0xf7));
        p.setPen(QPen(kTileBorder, 1.0));
        break;
    // Same look as Hover; only the grey indicator drawn below tells the two apart.
    case skin::FaceState::OffHover:
        g.setColorAt(0, QColor(0xff, 0xff, 0xff));
        g.setColorAt(1, QColor(0xdc, 0xeb, 0xfb));
        p.setPen(QPen(QColor(0x4a, 0x90, 0xd9), 1.2));
        ink = kInkHover;
        break;
    case skin::FaceState::On:
    case skin::FaceState::OnHover: {
        // Lit: green, or red for the record dot (recording).
        const bool record = std::strcmp(e.glyph, "\u25CF") == 0;
        const bool hover = e.state == skin::FaceState::OnHover;
        const QColor top = record ? QColor(0xe5, 0x3e, 0x3e) : QColor(0x2f, 0xb3, 0x5a);
        const QColor bottom = record ? QColor(0xa8, 0x1c, 0x1c) : QColor(0x1c, 0x7d, 0x3c);
        g.setColorAt(0, hover ? top.lighter(115) : top);
        g.setColorAt(1, hover ? bottom.lighter(115) : bottom);
        p.setPen(QPen(record ? QColor(0x6e, 0x10, 0x10) : QColor(0x0f, 0x4d, 0x24), 1.2));
        ink = QColor(0xff, 0xff, 0xff);
        filled = true;
        break;
    }
    }
    p.setBrush(g);
    p.drawRoundedRect(tile, radius, radius);
    // Two-state faces carry an indicator in the top-right corner: unlit grey
    // while off, bright while on.
    const bool twoState = e.state == skin::FaceState::Off || e.state == skin::FaceState::OffHover ||
                          e.state == skin::FaceState::On || e.state == skin::FaceState::OnHover;
    // Faces under 10 pixels on a side get no dot. The radius is 11% of the shorter side, at least
    // 1.5, and the centre sits r + 2 in from the top and right edges: on a 30 x 30 face, r is 3.3
    // and the centre is (24.7, 5.3).
    if (twoState && std::min(e.width, e.height) >= 10) {
        const double r = std::max(1.5, std::min(e.width, e.height) * 0.11);
        const QPointF c(e.width - r - 2.0, r + 2.0);
        const bool on = e.state == skin::FaceState::On || e.state == skin::FaceState::OnHover;
        p.save();
        p.setPen(QPen(on ? QColor(0xff, 0xff, 0xff) : QColor(0x8a, 0x94, 0xa0), 0.8));
        p.setBrush(on ? QColor(0xd8, 0xff, 0x5a) : QColor(0xb8, 0xc0, 0xca));
        p.drawEllipse(c, r, r);
        p.restore();
    }

    // Action colours: connect is green, cancel red, in every state but pressed and disabled.
    if (!filled && e.state != skin::FaceState::Disabled) {
        if (std::strcmp(e.glyph, "enter") == 0) ink = e.state == skin::FaceState::Hover ? QColor(0x1f, 0x9d, 0x55) : QColor(0x25, 0x85, 0x4c);
        if (std::strcmp(e.glyph, "cancel") == 0) ink = e.state == skin::FaceState::Hover ? QColor(0xe0, 0x3e, 0x3e) : QColor(0xc0, 0x39, 0x39);
    }
    // Filled faces move the glyph one pixel right and down, so it looks pressed in.
    const double shift = filled ? 1.0 : 0.0;
    // The icon box is a centred square of 58% of the shorter side: on a 40 x 30 face it is 17.4
    // pixels wide at (11.3, 6.3).
    const double side = std::min(e.width, e.height) * 0.58;
    const QRectF box((e.width - side) / 2 + shift, (e.height - side) / 2 + shift, side, side);
    if (!drawIcon(p, box, e.glyph, ink, filled)) drawLabel(p, QRectF(2 + shift, 2 + shift, e.width - 4, e.height - 4), e.glyph, ink);
    p.end();
    return img;
}

// A stateless blue tile on the light body, with a white icon of 62% of the shorter side or a white
// caption 1 pixel in from the edges.
QImage paintLabel(const skin::SkinEntry& e)
{
    QImage img = newImage(e.width, e.height, kBodyTop);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, e.height);
    g.setColorAt(0, QColor(0x2b, 0x5c, 0x96));
    g.setColorAt(1, QColor(0x1d, 0x44, 0x74));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    const double radius = std::min(e.width, e.height) * 0.22;
    p.drawRoundedRect(QRectF(0.5, 0.5, e.width - 1.0, e.height - 1.0), radius, radius);
    const double side = std::min(e.width, e.height) * 0.62;
    const QRectF box((e.width - side) / 2, (e.height - side) / 2, side, side);
    if (!drawIcon(p, box, e.glyph, QColor(0xff, 0xff, 0xff), true))
        drawLabel(p, QRectF(1, 1, e.width - 2, e.height - 2), e.glyph, QColor(0xff, 0xff, 0xff));
    p.end();
    return img;
}

// The background is copied from the once-painted login frame at (182, 13), so the glyph matches
// the band it is drawn on.
QImage paintDigit(const skin::SkinEntry& e)
{
    // The glyph stands on the title band, where the version is drawn (y 13).
    static const QImage frame = PaintLoginFrame();
    QImage img = frame.copy(182, 13, e.width, e.height).scaled(e.width, e.height);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont f(QStringLiteral("DejaVu Sans"));
    // The font is 65% of the entry height and at least 8 pixels: a 20-pixel digit gets 13.
    f.setPixelSize(std::max(8, e.height * 13 / 20));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0xe8, 0xf2, 0xff));
    p.drawText(QRect(0, 0, e.width, e.height), Qt::AlignCenter, QString::fromUtf8(e.glyph));
    p.end();
    return img;
}

// The fill goes behind, then one rounded gradient bar covers the whole image; the corner radius is
// a third of the height, so a 12-pixel bar has 4-pixel corners.
QImage paintProgress(const skin::SkinEntry& e)
{
    QImage img = newImage(e.width, e.height, QColor(157, 216, 244));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, e.height);
    g.setColorAt(0, QColor(0x4d, 0xa3, 0xf0));
    g.setColorAt(1, QColor(0x15, 0x65, 0xc0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, e.width - 1.0, e.height - 1.0), e.height / 3.0, e.height / 3.0);
    p.end();
    return img;
}

// A white circle outlined in ink, inset 0.8 so the 1.2-pixel pen stays inside; Checked adds a
// centred dot of a quarter of the shorter side, which is radius 5 on a 20 x 20 radio.
QImage paintRadio(const skin::SkinEntry& e)
{
    QImage img = newImage(e.width, e.height, kBodyTop);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.drawEllipse(QRectF(0.8, 0.8, e.width - 1.6, e.height - 1.6));
    if (e.state == skin::FaceState::Checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        const double r = std::min(e.width, e.height) * 0.25;
        p.drawEllipse(QPointF(e.width / 2.0, e.height / 2.0), r, r);
    }
    p.end();
    return img;
}

}  // namespace

QImage PaintEntry(const skin::SkinEntry& e)
{
    // Entries without area are rejected before any painter runs.
    if (e.width <= 0 || e.height <= 0) return {};
    QImage img;
    switch (e.painter) {
    case skin::Painter::FrameSlice: img = paintFrameSlice(e); break;
    case skin::Painter::Button: img = paintButton(e); break;
    case skin::Painter::Label: img = paintLabel(e); break;
    case skin::Painter::Digit: img = paintDigit(e); break;
    case skin::Painter::Progress: img = paintProgress(e); break;
    case skin::Painter::Radio: img = paintRadio(e); break;
    case skin::Painter::Backdrop: img = PaintBackdrop(e); break;
    }
    // Every result must have exactly the table size; otherwise the entry fails and main writes no
    // file for it.
    if (img.isNull() || img.width() != e.width || img.height() != e.height) return {};
    // 24-bit pictures, as the client's skin files are.
    return img.convertToFormat(QImage::Format_RGB888);
}

}  // namespace skingen
