/*
 * Loads bitmap faces from files and keeps them either as single flat, focus and selected faces or
 * as arrays of normal/hover pairs. It paints whichever face m_face names. The style word decides
 * how presses, releases, hovering and enable changes move between faces. Each path either calls
 * showFace with an explicit face or calls redrawFromStyle, which takes the face StyleFace picks
 * from the style table. m_wImageIndex serves both as the pair index and as the state number of the
 * state styles. A disabled button paints a greyed copy that leaves the background around its
 * corners untouched.
 */
#include "controls/vtx_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygon>
#include <QRegion>
#include <algorithm>

#include "platform/paths.h"

CVtxButton::CVtxButton(QWidget* parent) : QAbstractButton(parent)
{
    setMouseTracking(true);  // hover starts with the first move inside the button
    setFocusPolicy(Qt::TabFocus);
}

CVtxButton::~CVtxButton() = default;

// ---------------------------------------------------------------- loading

bool CVtxButton::loadFace(const std::string& file, QImage& out)
{
    out = QImage();
    if (file.empty()) return false;
    std::string path = plat::ToNativePath(file);
    // A relative name is resolved against the program folder; a name starting with '/' is used as
    // it is.
    if (path.front() != '/') path = plat::ProgramFolder() + path;
    QImage img;
    // The "BMP" format is forced rather than guessed from the file.
    if (!img.load(QString::fromStdString(path), "BMP") || img.isNull()) return false;
    // Converted to RGB32 so that painting and the corner test read a single pixel format.
    out = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

void CVtxButton::releaseArrays()
{
    m_phImages.clear();
    m_phHoverImages.clear();
    m_fHaveImageArray = false;
    // The count always describes the arrays held, so no face is looked up
    // past their end.
    m_wImageCount = 0;
}

bool CVtxButton::LoadButtonBitmap(const std::string& file, uint16_t style)
{
    releaseArrays();
    // The single face goes in slot 0 of the image array, where StyleFace's {Image, 0} for
    // VBS_SINGLE finds it. The count stays 0, so NextImage and PrevImage keep the index at 0.
    m_phImages.resize(1);
    m_fHaveImageArray = true;
    // On failure the empty slot stays allocated and m_wStyle is left as it was.
    if (!loadFace(file, m_phImages[0])) {
        update();
        return false;
    }
    m_wStyle = style;
    m_wImageCount = 0;
    // Dropping hover here lets the next pointer move enter hover again against the new face.
    if (m_bHover && hasHoverStyle()) m_bHover = false;
    redrawFromStyle();
    return true;
}

bool CVtxButton::LoadButtonBitmap(int count, const FacePair* pairs, uint16_t style)
{
    // Checked before anything is released, so a rejected call keeps the old faces.
    if (count < 1 || count > 0xFFFF || !pairs) return false;
    releaseArrays();
    // On a failed load the arrays keep this full length, with empty images from the failing entry
    // on. m_wImageIndex is not clamped; an index past the new count shows nothing.
    m_wImageCount = uint16_t(count);
    m_phImages.resize(size_t(count));
    m_phHoverImages.resize(size_t(count));
    m_fHaveImageArray = true;
    for (int i = 0; i < count; ++i) {
        if (!loadFace(pairs[i].normal, m_phImages[size_t(i)]) || !loadFace(pairs[i].hover, m_phHoverImages[size_t(i)])) {
            update();
            return false;
        }
    }
    m_wStyle = style;
    // While the pointer is over the button, the hover image of the current index is shown at once.
    if (m_bHover && hasHoverStyle())
        showFace({Face::HoverImage, m_wImageIndex});
    else
        redrawFromStyle();
    return true;
}

bool CVtxButton::LoadButtonBitmap(const std::vector<FacePair>& pairs, uint16_t style)
{
    return LoadButtonBitmap(int(pairs.size()), pairs.data(), style);
}

bool CVtxButton::LoadButtonBitmap(std::string flat, std::string focus, std::string selected, uint16_t style)
{
    // All three faces are cleared first, so a failure leaves every face from the failing file on
    // empty.
    m_hFlatBitmap = QImage();
    m_hFocusBitmap = QImage();
    m_hSelectedBitmap = QImage();
    if (!loadFace(flat, m_hFlatBitmap) || !loadFace(focus, m_hFocusBitmap) || !loadFace(selected, m_hSelectedBitmap)) {
        update();
        return false;
    }
    m_wStyle = style;
    // For the three-file styles the focus face doubles as the hover face, but only while the
    // button is not held.
    if (m_bHover && hasHoverStyle() && m_bUp)
        showFace({Face::Focus, 0});
    else
        redrawFromStyle();
    return true;
}

// ---------------------------------------------------------------- faces

CVtxButton::FaceRef CVtxButton::StyleFace() const
{
    // Bits are tested in this order and the first match wins: VBS_SINGLE|VBS_PUSH (0x82) shows
    // image 0. VBS_STATE reads the index as 1..3, while VBS_CYCLESTATE reads it as 0..2.
    if (m_wStyle & VBS_SINGLE) return {Face::Image, 0};
    if (m_wStyle & VBS_STATE) {
        switch (m_wImageIndex) {
        case 1: return {Face::Flat, 0};
        case 2: return {Face::Focus, 0};
        case 3: return {Face::Selected, 0};
        default: return {Face::None, 0};
        }
    }
    if (m_wStyle & (VBS_PUSH | VBS_PUSHHOVER)) return {m_bUp ? Face::Flat : Face::Selected, 0};
    if (m_wStyle & VBS_CYCLESTATE) {
        switch (m_wImageIndex) {
        case 0: return {Face::Flat, 0};
        case 1: return {Face::Focus, 0};
        case 2: return {Face::Selected, 0};
        default: return {Face::None, 0};
        }
    }
    if (m_wStyle & (VBS_CYCLEIMAGES | VBS_IMAGES)) return {Face::Image, m_wImageIndex};
    // A style word with no recognised bit shows the flat face.
    return {Face::Flat, 0};
}

QImage CVtxButton::imageOf(const FaceRef& ref) const
{
    switch (ref.face) {
    case Face::None: return {};
    case Face::Flat: return m_hFlatBitmap;
    case Face::Focus: return m_hFocusBitmap;
    case Face::Selected: return m_hSelectedBitmap;
    case Face::Image:
        // An out-of-range index gives a null image, which paintEvent skips, so a stale index draws
        // nothing.
        if (m_fHaveImageArray && ref.index >= 0 && size_t(ref.index) < m_phImages.size()) return m_phImages[size_t(ref.index)];
        return {};
    case Face::HoverImage:
        if (m_fHaveImageArray && ref.index >= 0 && size_t(ref.index) < m_phHoverImages.size())
            return m_phHoverImages[size_t(ref.index)];
        return {};
    }
    return {};
}

void CVtxButton::showFace(FaceRef ref)
{
    // Only records the face and schedules a repaint; the drawing happens in paintEvent.
    m_face = ref;
    update();
}

void CVtxButton::redrawFromStyle()
{
    showFace(StyleFace());
}

bool CVtxButton::hasHoverStyle() const
{
    // VBS_PUSH, VBS_STATE, VBS_CYCLESTATE and VBS_SINGLE have no hover face.
    return (m_wStyle & (VBS_HOVER | VBS_CYCLEIMAGES | VBS_IMAGES | VBS_PUSHHOVER)) != 0;
}

// ---------------------------------------------------------------- owner operations

int CVtxButton::SetImageIndex(int index)
{
    // Only reports, wrapping around: index 0 of 4 gives 3. With no images it gives -1.
    if (index == -1) return m_wImageIndex == 0 ? int(m_wImageCount) - 1 : int(m_wImageIndex) - 1;
    // An out-of-range index is ignored, but the current face is still redrawn below.
    if (index >= 0 && index < int(m_wImageCount)) m_wImageIndex = uint16_t(index);
    if (!m_fHaveImageArray) return -1;
    showFace({Face::Image, m_wImageIndex});
    return 1;
}

int CVtxButton::SetState(int state)
{
    switch (state) {
    case 1: showFace({Face::Flat, 0}); break;
    case 2: showFace({Face::Focus, 0}); break;
    case 3: showFace({Face::Selected, 0}); break;
    // Any other state blanks the button but keeps m_wImageIndex, so a later redrawFromStyle brings
    // back the last valid state.
    default: showFace({Face::None, 0}); return 1;
    }
    // Stored so that StyleFace maps it back to the same face under VBS_STATE.
    m_wImageIndex = uint16_t(state);
    return 1;
}

int CVtxButton::AdvanceState()
{
    switch (m_wImageIndex) {
    case 0: m_wImageIndex = 1; showFace({Face::Focus, 0}); break;
    case 1: m_wImageIndex = 2; showFace({Face::Selected, 0}); break;
    // Any index above 1, including 3 stored by SetState, wraps to flat.
    default: m_wImageIndex = 0; showFace({Face::Flat, 0}); break;
    }
    return 1;
}

int CVtxButton::NextImage()
{
    // Wraps at the count: with 3 images, index 2 goes to 0. With a count of 0 it stays 0.
    m_wImageIndex = (int(m_wImageIndex) + 1 < int(m_wImageCount)) ? uint16_t(m_wImageIndex + 1) : uint16_t(0);
    showFace({Face::Image, m_wImageIndex});
    return 1;
}

int CVtxButton::PrevImage()
{
    // An index past the count jumps to the last entry: with 3 images, index 5 gives 2.
    if (m_wImageCount == 0)
        m_wImageIndex = 0;
    else if (m_wImageIndex == 0 || m_wImageIndex > m_wImageCount)
        m_wImageIndex = uint16_t(m_wImageCount - 1);
    else
        m_wImageIndex = uint16_t(m_wImageIndex - 1);
    showFace({Face::Image, m_wImageIndex});
    return 1;
}

int CVtxButton::TogglePush()
{
    m_bUp = !m_bUp;
    showFace({m_bUp ? Face::Flat : Face::Selected, 0});
    return 1;
}

// ---------------------------------------------------------------- shapes

void CVtxButton::SetShape(int shape)
{
    // The shape is built for the current size; a later resize does not rebuild it.
    m_Shape.Build({0, 0, width(), height()}, shape, 0);
    SetShapeFrom(m_Shape);
}

void CVtxButton::SetShapeFrom(const ctl::ButtonShape& shape)
{
    m_Shape.CopyFrom(shape);
    const auto points = m_Shape.MakeRegion(0);
    // Fewer than three points make no polygon, so the mask is removed and the whole rectangle
    // takes clicks.
    if (points.size() < 3) {
        clearMask();
        return;
    }
    QPolygon poly;
    poly.reserve(int(points.size()));
    for (const auto& p : points) poly << QPoint(p.x, p.y);
    setMask(QRegion(poly, Qt::OddEvenFill));
    update();
}

// ---------------------------------------------------------------- events

QSize CVtxButton::sizeHint() const
{
    // The flat face sets the size first, then the first image; 16x16 when neither is loaded.
    if (!m_hFlatBitmap.isNull()) return m_hFlatBitmap.size();
    if (!m_phImages.empty() && !m_phImages[0].isNull()) return m_phImages[0].size();
    return {16, 16};
}

void CVtxButton::paintEvent(QPaintEvent*)
{
    const QImage img = imageOf(m_face);
    if (img.isNull()) return;
    QPainter p(this);
    // Faces are cut, never scaled: a 40x20 face on a 30x30 button draws 30x20.
    const int w = std::min(width(), img.width());
    const int h = std::min(height(), img.height());
    if (isEnabled()) {
        p.drawImage(QPoint(0, 0), img, QRect(0, 0, w, h));
        return;
    }
    // A disabled button shows its face greyed and flattened towards mid-grey,
    // so it reads as out of use on light and dark faces alike. The window's
    // body colour around a round face (its corners) stays as it is.
    QImage grey = img.copy(0, 0, w, h).convertToFormat(QImage::Format_ARGB32);
    const std::vector<bool> around = cornerPixels(grey);
    for (int y = 0; y < grey.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            if (around[size_t(y) * size_t(grey.width()) + size_t(x)]) continue;
            // The grey level is pulled two thirds of the way towards 140: white gives (255+280)/3
            // = 178 and black gives 93.
            const int v = (qGray(row[x]) + 2 * 140) / 3;
            row[x] = qRgba(v, v, v, qAlpha(row[x]));
        }
    }
    p.drawImage(QPoint(0, 0), grey);
}

std::vector<bool> CVtxButton::cornerPixels(const QImage& face)
{
    // The pixels of the top-left corner's colour that reach a corner of the
    // face through pixels of that colour: the body the button is drawn on.
    // A face of that one colour throughout has no corners of its own.
    const int w = face.width(), h = face.height();
    std::vector<bool> around(size_t(w) * size_t(h), false);
    if (w < 1 || h < 1) return around;
    // The body colour is the top-left pixel; a corner of any other colour starts no fill.
    const QRgb body = face.pixel(0, 0);
    std::vector<QPoint> todo;
    for (const QPoint c : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
        if (face.pixel(c) == body) todo.push_back(c);
    size_t count = 0;
    // An iterative four-neighbour flood fill with an explicit stack; a point is bounds-checked
    // only when it is popped.
    while (!todo.empty()) {
        const QPoint q = todo.back();
        todo.pop_back();
        if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
        const size_t i = size_t(q.y()) * size_t(w) + size_t(q.x());
        if (around[i] || face.pixel(q) != body) continue;
        around[i] = true;
        ++count;
        todo.insert(todo.end(), {QPoint(q.x() + 1, q.y()), QPoint(q.x() - 1, q.y()), QPoint(q.x(), q.y() + 1),
                                 QPoint(q.x(), q.y() - 1)});
    }
    // A face of one colour would otherwise be all background and never greyed, so in that case no
    // pixel is excluded.
    if (count == around.size()) std::fill(around.begin(), around.end(), false);
    return around;
}

void CVtxButton::hoverAt(const QPoint& pos)
{
    // Hover is entered once; later moves inside the button change nothing until leaveEvent.
    if (m_bHover) return;
    if (!hasHoverStyle()) return;
    // Points outside the widget are ignored, such as an enter position on or past the edge.
    if (pos.x() < 0 || pos.y() < 0 || pos.x() > width() - 1 || pos.y() > height() - 1) return;
    m_bHover = true;
    if (m_wStyle & (VBS_CYCLEIMAGES | VBS_IMAGES))
        showFace({Face::HoverImage, m_wImageIndex});
    else
        showFace({Face::Focus, 0});
}

void CVtxButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // A disabled button never starts hovering.
    if (isEnabled()) hoverAt(event->position().toPoint());
}

void CVtxButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    if (isEnabled()) hoverAt(event->position().toPoint());
}

void CVtxButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Leaving shows the normal face of the same pair, or the flat face for the other hover styles.
    if (!m_bHover || !hasHoverStyle()) return;
    m_bHover = false;
    if (m_wStyle & (VBS_CYCLEIMAGES | VBS_IMAGES))
        showFace({Face::Image, m_wImageIndex});
    else
        showFace({Face::Flat, 0});
}

void CVtxButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        if (m_wStyle & (VBS_PUSH | VBS_PUSHHOVER)) {
            // A button already held is not toggled again.
            if (m_bUp) TogglePush();
        } else if (m_wStyle & VBS_CYCLESTATE) {
            AdvanceState();
        } else if (m_wStyle & VBS_CYCLEIMAGES) {
            NextImage();
        }
        // Runs after each action: under VBS_CYCLEIMAGES it replaces the hover image with the
        // normal face of the new index, even though m_bHover stays set.
        redrawFromStyle();
    }
    QAbstractButton::mousePressEvent(event);
}

void CVtxButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The push is released wherever the button is let go.
        if ((m_wStyle & (VBS_PUSH | VBS_PUSHHOVER)) && !m_bUp) TogglePush();
        // Let go outside: no click follows, so the press's next face goes back.
        if ((m_wStyle & VBS_CYCLEIMAGES) && isEnabled() && !hitButton(event->position().toPoint())) PrevImage();
        redrawFromStyle();
    }
    // The click reaches the owner here; it may close or even delete the button.
    QAbstractButton::mouseReleaseEvent(event);
}

void CVtxButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange) return;
    if (!isEnabled()) {
        // A disabled button neither hovers nor stays held.
        m_bHover = false;
        m_bUp = true;
    }
    // Repainted on both disabling and enabling, so the face matches the cleared hover and held
    // flags.
    redrawFromStyle();
}

bool CVtxButton::hitButton(const QPoint& pos) const
{
    if (!rect().contains(pos)) return false;
    // With no mask the whole rectangle counts. With a shape mask only points inside the polygon
    // count, so presses in the cut-away corners do not click.
    return mask().isEmpty() || mask().contains(pos);
}
