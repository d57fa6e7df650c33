/*
 * Draws a button that can act as a push button or a check box, painting a picture and a caption in
 * six configurable colours. Setters store the pictures, colours, alignment and pressed style, and
 * paintEvent combines them through LayoutPictureAndText and PressedOffset. A click toggles the
 * check, runs the first sub-menu of the attached menu, or opens the stored link, in that order of
 * precedence. Two process-wide hooks, menuRunner and linkOpener, can replace menu execution and
 * link opening for every button. Hover state is tracked only for flat buttons, and leaving, losing
 * focus, deactivation, disabling and Escape all clear it.
 */
#include "controls/image_button.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>
#include <QUrl>
#include <algorithm>
#include <cctype>

#include "platform/paths.h"

namespace ctl {

QImage GreyCopy(const QImage& source, QRgb transparent)
{
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    // Pixels whose RGB equals the key keep their colour, so a later keying pass can still find
    // them. Alpha is ignored in the comparison.
    const QRgb key = transparent & 0xFFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            if ((p & 0xFFFFFF) == key) continue;
            // Weighted average of the channels, with green counting most. For example, pure red
            // (255,0,0) gives int(76.245) = 76.
            const int g = int(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return out;
}

QImage DarkCopy(const QImage& source, QRgb transparent)
{
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent & 0xFFFFFF;
    // Removes a quarter of each channel, rounded down in the subtraction. For example, 200 becomes
    // 150 and 255 becomes 255 - 63 = 192.
    auto dark = [](int c) { return c - int(c * 0.25); };
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            if ((p & 0xFFFFFF) == key) continue;
            line[x] = qRgba(dark(qRed(p)), dark(qGreen(p)), dark(qBlue(p)), qAlpha(p));
        }
    }
    return out;
}

QColor ShiftedColour(const QColor& colour, int shift)
{
    // Each channel is clamped to 0..255, and alpha is not kept. For example, (250,10,128) shifted
    // by 20 gives (255,30,148).
    auto c = [shift](int v) { return std::clamp(v + shift, 0, 255); };
    return QColor(c(colour.red()), c(colour.green()), c(colour.blue()));
}

ButtonLayout LayoutPictureAndText(const QRect& client, QSize picture, bool hasText, int align)
{
    ButtonLayout l;
    const int pw = picture.width(), ph = picture.height();
    // Without a picture, the text takes the whole client rectangle.
    if (pw <= 0 || ph <= 0) {
        l.text = client;
        return l;
    }
    // The top-left corner that centres the picture. In a 100x40 client with a 16x16 picture, this
    // is (42,12).
    const QPoint centre(client.left() + (client.width() - pw) / 2, client.top() + (client.height() - ph) / 2);
    // The overlap alignment, or no text at all, centres the picture under a full-size text area.
    if (!hasText || align == kAlignOverlap) {
        l.picture = QRect(centre, picture);
        l.text = client;
        return l;
    }
    switch (align) {
    case kAlignAbove:
        l.picture = QRect(QPoint(centre.x(), client.top() + kImageButtonMargin), picture);
        // The text area runs from just below the picture to the bottom edge.
        l.text = QRect(client.left(), l.picture.bottom() + 1, client.width(), client.bottom() - l.picture.bottom());
        break;
    case kAlignRight:
        // The picture's right edge sits kImageButtonMargin inside the client, and the text fills
        // the space to its left.
        l.picture = QRect(QPoint(client.right() - kImageButtonMargin - pw + 1, centre.y()), picture);
        l.text = QRect(client.left(), client.top(), l.picture.left() - client.left(), client.height());
        break;
    default:
        // Any other alignment places the picture at the left margin, with the text to its right.
        // In the 100x40 example with margin M, the text is 84 - M pixels wide.
        l.picture = QRect(QPoint(client.left() + kImageButtonMargin, centre.y()), picture);
        l.text = QRect(l.picture.right() + 1, client.top(), client.right() - l.picture.right(), client.height());
        break;
    }
    return l;
}

QPoint PressedOffset(int pressedStyle)
{
    // Style 1 moves the content straight down by 2 pixels. Any other style shifts it diagonally by
    // 1 pixel.
    return pressedStyle == 1 ? QPoint(0, 2) : QPoint(1, 1);
}

bool IsAcceptableWebLink(const std::string& link)
{
    if (link.empty() || link.size() > size_t(kMaxWebLink)) return false;
    // Rejects spaces, control characters and DEL anywhere in the link, before QUrl parses it.
    for (unsigned char ch : link)
        if (ch < 0x21 || ch == 0x7F) return false;
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // The scheme is compared in lower case. mailto needs a non-empty address path, while http and
    // https need a host.
    if (scheme == "mailto") return !url.path().isEmpty();
    return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace ctl

namespace {
std::function<int(QMenu*, QPoint)>& menuRunner()
{
    // Function-local statics are shared by every ImageButton and stay empty until a test installs
    // a hook.
    static std::function<int(QMenu*, QPoint)> runner;
    return runner;
}
std::function<bool(const std::string&)>& linkOpener()
{
    static std::function<bool(const std::string&)> opener;
    return opener;
}
}  // namespace

void ImageButton::SetMenuRunner(std::function<int(QMenu*, QPoint)> runner) { menuRunner() = std::move(runner); }
void ImageButton::SetLinkOpener(std::function<bool(const std::string&)> opener) { linkOpener() = std::move(opener); }

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Colours come from the palette at construction, so a later palette change needs another
    // SetDefaultColors.
    SetDefaultColors(false);
    // The click handler is connected to the base class's clicked signal, so mouse and keyboard
    // activation both reach it.
    connect(this, &QAbstractButton::clicked, this, &ImageButton::OnClicked);
}

ImageButton::~ImageButton() = default;

void ImageButton::SetType(Type type)
{
    // Any type other than CheckBox and DefPushButton makes a plain push button.
    m_bIsCheckBox = type == Type::CheckBox;
    m_bIsDefault = type == Type::DefPushButton;
    update();
}

void ImageButton::SetCheck(int check)
{
    if (!m_bIsCheckBox) return;
    // Values 1 and 2 both store checked, and anything else stores unchecked. Calls are ignored
    // unless the button is a check box.
    m_nCheck = (check == 1 || check == 2) ? 1 : 0;
    update();
}

int ImageButton::GetCheck() const
{
    return m_bIsCheckBox ? m_nCheck : 0;
}

int ImageButton::setPictures(QImage in, bool haveIn, const std::string& fileOut, int derived, bool bitmap,
                             QRgb transparent)
{
    // A missing input picture leaves the current pictures unchanged.
    if (!haveIn) return ctl::kIbNoPicture;
    QImage out;
    if (derived == ctl::kGreyCopy) {
        out = ctl::GreyCopy(in, transparent);
    } else if (derived == ctl::kDarkCopy) {
        out = ctl::DarkCopy(in, transparent);
    } else if (!fileOut.empty()) {
        const std::string path = plat::ToNativePath(fileOut);
        if (!plat::FileExists(path) || !out.load(QString::fromStdString(path))) return ctl::kIbNoPicture;
    }
    auto prepare = [&](const QImage& src) {
        if (src.isNull()) return QImage();
        QImage img = src.convertToFormat(QImage::Format_ARGB32);
        // For bitmaps, pixels of the key colour become fully transparent. Grey and dark copies
        // kept the key unchanged, so they are keyed the same way.
        if (bitmap) {
            const QRgb key = transparent & 0xFFFFFF;
            for (int y = 0; y < img.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
            }
        }
        return img;
    };
    m_pictureIn = prepare(in);
    m_pictureOut = prepare(out);
    m_bitmapPictures = bitmap;
    // The key is stored even for icons, which pass 0.
    m_crTransparent = transparent;
    update();
    return ctl::kIbOk;
}

namespace {
bool loadFile(const std::string& file, QImage& img)
{
    const std::string path = plat::ToNativePath(file);
    // Fails if the file is missing, cannot be loaded, or yields a null image.
    return plat::FileExists(path) && img.load(QString::fromStdString(path)) && !img.isNull();
}
}  // namespace

int ImageButton::SetIcon(const std::string& fileIn, const std::string& fileOut)
{
    QImage in;
    const bool ok = loadFile(fileIn, in);
    return setPictures(in, ok, fileOut, 0, false, 0);
}

int ImageButton::SetIcon(const std::string& fileIn, int derived)
{
    QImage in;
    const bool ok = loadFile(fileIn, in);
    return setPictures(in, ok, {}, derived, false, 0);
}

int ImageButton::SetBitmaps(const std::string& fileIn, QRgb transparent, const std::string& fileOut)
{
    QImage in;
    const bool ok = loadFile(fileIn, in);
    return setPictures(in, ok, fileOut, 0, true, transparent);
}

int ImageButton::SetBitmaps(const std::string& fileIn, QRgb transparent, int derived)
{
    QImage in;
    const bool ok = loadFile(fileIn, in);
    return setPictures(in, ok, {}, derived, true, transparent);
}

int ImageButton::SetColor(int index, const QColor& colour, bool repaint)
{
    // Indexes 0..5 pair background (even) and text (odd) colours for the three states that
    // paintEvent chooses from.
    if (index < 0 || index > 5) return ctl::kIbBadColour;
    m_crColors[index] = colour;
    if (repaint) update();
    return ctl::kIbOk;
}

int ImageButton::GetColor(int index, QColor* colour) const
{
    if (index < 0 || index > 5) return ctl::kIbBadColour;
    if (colour) *colour = m_crColors[index];
    return ctl::kIbOk;
}

int ImageButton::OffsetColor(int index, int shift, bool repaint)
{
    if (index < 0 || index > 5) return ctl::kIbBadColour;
    // Shifts outside -255..255 are rejected. Inside that range, ShiftedColour clamps each channel.
    if (shift < -255 || shift > 255) return ctl::kIbBadShift;
    m_crColors[index] = ctl::ShiftedColour(m_crColors[index], shift);
    if (repaint) update();
    return ctl::kIbOk;
}

int ImageButton::SetDefaultColors(bool repaint)
{
    const QColor face = palette().color(QPalette::Button);
    const QColor text = palette().color(QPalette::ButtonText);
    // Every background slot gets the palette's button face, and every text slot gets the button
    // text colour.
    for (int i = 0; i < 6; i += 2) {
        m_crColors[i] = face;
        m_crColors[i + 1] = text;
    }
    if (repaint) update();
    return ctl::kIbOk;
}

int ImageButton::SetAlign(int align, bool repaint)
{
    // Only alignments 0 to 3 are accepted.
    if (align < 0 || align > 3) return ctl::kIbBadAlign;
    m_byAlign = align;
    if (repaint) update();
    return ctl::kIbOk;
}

int ImageButton::SetPressedStyle(int style, bool repaint)
{
    if (style != 0 && style != 1) return ctl::kIbBadPressStyle;
    m_byPressedStyle = style;
    if (repaint) update();
    return ctl::kIbOk;
}

void ImageButton::SetFlat(bool flat, bool repaint)
{
    m_bIsFlat = flat;
    // A button that is no longer flat drops any hover look straight away.
    if (!flat) m_bMouseOnButton = false;
    if (repaint) update();
}

void ImageButton::DrawTransparent(bool transparent)
{
    m_bDrawTransparent = transparent;
    // The system background attribute is set together with the flag, so with a transparent button
    // nothing paints behind it and paintEvent skips its fill.
    setAttribute(Qt::WA_NoSystemBackground, transparent);
    update();
}

void ImageButton::SetTooltipText(const QString& text)
{
    setToolTip(text);
}

void ImageButton::SetMenu(QMenu* menu, std::function<void(int)> post)
{
    m_menu = menu;
    m_menuPost = std::move(post);
}

bool ImageButton::SetURL(const std::string& link)
{
    // An empty link clears the stored link and always succeeds. A rejected link leaves the
    // previous one in place.
    if (link.empty()) {
        m_szURL.clear();
        return true;
    }
    if (!ctl::IsAcceptableWebLink(link)) return false;
    m_szURL = link;
    return true;
}

void ImageButton::SizeToContent()
{
    // Only the input picture and the margins count. The caption is ignored.
    const QImage& p = m_pictureIn;
    if (p.isNull()) return;
    resize(p.width() + 2 * ctl::kImageButtonMargin, p.height() + 2 * ctl::kImageButtonMargin);
}

QSize ImageButton::sizeHint() const
{
    const QSize pic = m_pictureIn.isNull() ? QSize(0, 0) : m_pictureIn.size();
    const QSize txt = fontMetrics().size(Qt::TextShowMnemonic, text());
    // The width allows four margins, to fit the picture and the text side by side.
    return QSize(pic.width() + txt.width() + 4 * ctl::kImageButtonMargin,
                 std::max(pic.height(), txt.height()) + 2 * ctl::kImageButtonMargin);
}

void ImageButton::OnClicked()
{
    setFocus(Qt::MouseFocusReason);
    if (m_bIsCheckBox) {
        // The check box toggles between 0 and 1 here, not through QAbstractButton's own checkable
        // state.
        m_nCheck = m_nCheck ? 0 : 1;
        update();
    } else if (m_menu) {
        QMenu* sub = nullptr;
        // Only the first action that owns a sub-menu is used. The top menu itself is never shown.
        for (QAction* a : m_menu->actions())
            if (a->menu()) { sub = a->menu(); break; }
        if (sub) {
            const QPoint at = mapToGlobal(QPoint(0, height()));
            int cmd = 0;
            // The hook returns a command id directly. Otherwise the chosen action's data is read
            // as an int, and 0 means nothing was picked.
            if (menuRunner()) {
                cmd = menuRunner()(sub, at);
            } else if (QAction* chosen = sub->exec(at)) {
                cmd = chosen->data().toInt();
            }
            if (cmd != 0 && m_menuPost) {
                auto post = m_menuPost;
                // The callback is copied and queued, so it runs after the click handling returns,
                // even if it changes the menu or the callback.
                QMetaObject::invokeMethod(this, [post, cmd] { post(cmd); }, Qt::QueuedConnection);
            }
        }
    } else if (!m_szURL.empty()) {
        // The link hook takes precedence; without it, the desktop's default handler opens the URL.
        if (linkOpener())
            linkOpener()(m_szURL);
        else
            QDesktopServices::openUrl(QUrl(QString::fromStdString(m_szURL)));
    }
}

void ImageButton::cancelHover()
{
    if (m_bMouseOnButton) {
        m_bMouseOnButton = false;
        update();
    }
}

void ImageButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // Hover is tracked only on enabled flat buttons, and it does not begin while the left button
    // is held.
    if (!m_bIsFlat || !isEnabled()) return;
    const bool inside = rect().contains(event->position().toPoint());
    if (inside && !(event->buttons() & Qt::LeftButton) && !m_bMouseOnButton) {
        m_bMouseOnButton = true;
        update();
    } else if (!inside) {
        cancelHover();
    }
}

void ImageButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click counts as one more click.
    mousePressEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    cancelHover();
    QAbstractButton::leaveEvent(event);
}

void ImageButton::focusOutEvent(QFocusEvent* event)
{
    cancelHover();
    QAbstractButton::focusOutEvent(event);
}

void ImageButton::changeEvent(QEvent* event)
{
    // A button disabled while focused passes focus to the next enabled widget that takes tab
    // focus. Stopping at this button ends the search after one full loop, and the parent takes
    // focus if no such widget is found.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        cancelHover();
        if (hasFocus()) {
            QWidget* next = nextInFocusChain();
            while (next && next != this && !(next->isEnabled() && next->focusPolicy() & Qt::TabFocus))
                next = next->nextInFocusChain();
            if (next && next != this)
                next->setFocus(Qt::TabFocusReason);
            else if (parentWidget())
                parentWidget()->setFocus(Qt::OtherFocusReason);
        }
    } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        cancelHover();
    }
    QAbstractButton::changeEvent(event);
}

void ImageButton::keyPressEvent(QKeyEvent* event)
{
    // Escape clears the hover look before the base class handles the key.
    if (event->key() == Qt::Key_Escape) cancelHover();
    QAbstractButton::keyPressEvent(event);
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const bool pressed = isDown() || (m_bIsCheckBox && m_nCheck);
    const bool focused = hasFocus();
    int bk = ctl::kColourBkOut, fg = ctl::kColourFgOut;
    // The pressed or hover colours take precedence over the focus colours.
    if (pressed || m_bMouseOnButton) {
        bk = ctl::kColourBkIn;
        fg = ctl::kColourFgIn;
    } else if (focused) {
        bk = ctl::kColourBkFocus;
        fg = ctl::kColourFgFocus;
    }
    // A transparent button leaves its background unpainted.
    if (!m_bDrawTransparent) p.fillRect(r, m_crColors[bk]);
    if (!m_bIsFlat) {
        // Non-flat buttons get a black frame when focused or default, and a shaded panel that is
        // sunk while pressed.
        if (focused || m_bIsDefault) {
            p.setPen(Qt::black);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
        qDrawShadePanel(&p, r.adjusted(1, 1, -1, -1), palette(), pressed, 1);
    }

    // The input picture shows while hovered or pressed, or whenever there is no hover picture.
    const QImage& picture = (m_bMouseOnButton || pressed || m_pictureOut.isNull()) ? m_pictureIn : m_pictureOut;
    const QString caption = text();
    ctl::ButtonLayout layout = ctl::LayoutPictureAndText(r, picture.size(), !caption.isEmpty(), m_byAlign);
    // The offset moves both the picture and the caption, so the content appears to sink when
    // pressed.
    const QPoint shift = pressed ? ctl::PressedOffset(m_byPressedStyle) : QPoint(0, 0);
    if (!picture.isNull()) {
        if (isEnabled()) {
            p.drawImage(layout.picture.topLeft() + shift, picture);
        } else {
            // A disabled button shows the style's disabled form of the picture, without the press
            // offset.
            p.drawPixmap(layout.picture.topLeft(),
                         style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(picture), nullptr));
        }
    }
    if (!caption.isEmpty()) {
        const QRect tr = layout.text.translated(shift);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        // Disabled text is etched: a light copy offset by one pixel, then the dark text on top.
        if (!isEnabled()) {
            p.setPen(palette().color(QPalette::Light));
            p.drawText(tr.translated(1, 1), flags, caption);
            p.setPen(palette().color(QPalette::Dark));
            p.drawText(tr, flags, caption);
        } else {
            p.setPen(m_crColors[fg]);
            p.drawText(tr, flags, caption);
        }
    }
    // Flat buttons draw the focus rectangle only when m_bDrawFlatFocus is set. The rectangle is
    // inset 3 pixels, to clear the frame and panel.
    if (focused && (!m_bIsFlat || m_bDrawFlatFocus)) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
