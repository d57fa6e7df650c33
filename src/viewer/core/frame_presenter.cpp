#include "viewer/core/frame_presenter.h"

#include <QPaintEngine>
#include <QPainter>

#include <QtMath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/shown_picture.h"
#include "viewer/core/frame_renderer.h"

namespace render {

namespace {

// The rows of a doubled picture a shown height needs.
int SourceRows(int shownHeight, bool doubled) { return doubled ? (shownHeight + 1) / 2 : shownHeight; }

// The painter's device as a 32-bit image it may write directly (a window's
// backing store) under a plain translation (with `scale`: or under a scale
// by *scale, the same in both directions, and a translation by whole
// pixels); null for any other device.
QImage* DirectTarget(QPainter& p, QPoint* offset, qreal* scale = nullptr)
{
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    QImage* target = static_cast<QImage*>(device);
    const QImage::Format f = target->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    // Shared pixels would be copied by the write: only a device of its own.
    if (!target->isDetached() || p.opacity() != 1.0) return nullptr;
    const QTransform& t = p.deviceTransform();
    if (t.dx() != qRound(t.dx()) || t.dy() != qRound(t.dy())) return nullptr;
    if (scale) {
        if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) return nullptr;
        *scale = t.m11();
    } else if (target->devicePixelRatio() != 1.0 || t.type() > QTransform::TxTranslate) {
        return nullptr;
    }
    *offset = QPoint(qRound(t.dx()), qRound(t.dy()));
    return target;
}

// One row of the raster painter's nearest-pixel scaling: count pixels from
// 16.16 position `from` in steps of `step` over a row of `width` pixels
// (positions before or past the row take its first or last pixel).
void ScaledRow(const uint32_t* src, int width, int64_t from, int step, int count, uint32_t* out)
{
    int x = 0;
    int64_t at = from;
    const int64_t end = int64_t(width) << 16;
    for (; x < count && at < 0; ++x, at += step) out[x] = src[0];
    if (step == 0x8000) {
        // Twice as fine: every pixel twice, from the first whole pair on.
        if (x < count && (at & 0xFFFF) >= 0x8000 && at < end) {
            out[x++] = src[at >> 16];
            at += step;
        }
        int k = int(at >> 16);
        const int pairs = std::min((count - x) / 2, width - k);
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= pairs; i += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2 * i), _mm_unpacklo_epi32(four, four));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2 * i + 4), _mm_unpackhi_epi32(four, four));
        }
#endif
        for (; i < pairs; ++i) out[x + 2 * i] = out[x + 2 * i + 1] = src[k + i];
        x += 2 * pairs;
        at += int64_t(pairs) * 2 * step;
    }
    for (; x < count && at < end; ++x, at += step) out[x] = src[at >> 16];
    for (; x < count; ++x) out[x] = src[width - 1];
}

// Writes shown rows straight into the painter's device when that is a 32-bit
// image (a window's backing store) under a plain translation; false, nothing
// written, for any other device.
bool DrawDoubledInPlace(QPainter& p, const QImage& picture, QPoint at, QSize size, const QRegion& region)
{
    QPoint offset;
    QImage* target = DirectTarget(p, &offset);
    if (!target) return false;
    const uint8_t* src = picture.constBits();
    const size_t stride = size_t(picture.bytesPerLine());
    const int height = picture.height();
    const QRect bounds = target->rect().translated(-offset);
    uint8_t* bits = target->bits();
    const size_t targetStride = size_t(target->bytesPerLine());
    for (const QRect& r : region & QRect(at, size) & bounds) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            uint8_t* out = bits + targetStride * size_t(y + offset.y()) + size_t(r.left() + offset.x()) * 4;
            shown::DoubledRowStreamed(src, height, stride, y - at.y(), r.left() - at.x(), r.width(), out);
        }
    }
    // The backing store is read next by the window system, not by this
    // thread: it is written past the caches.
    shown::StreamFence();
    return true;
}

}  // namespace

bool FramePresenter::PresentFullScreenView(const uint8_t* picture, int w, int h, size_t stride, bool doubled, int W,
                                           int H)
{
    if (!picture || w <= 0 || h <= 0 || W <= 0 || H <= 0 || stride < Rgb32RowBytes(w) || stride % 4 != 0 ||
        reinterpret_cast<uintptr_t>(picture) % 4 != 0)
        return false;
    QImage next(picture, w, h, qsizetype(stride), QImage::Format_RGB32);
    QImage old;  // released after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    old = showLocked(std::move(next), doubled, true, QSize(W, H), picture, stride * size_t(h), true);
    return true;
}

QImage FramePresenter::showLocked(QImage next, bool doubled, bool scaled, QSize size, const uint8_t* viewBegin,
                                  size_t viewBytes, bool fullScreen)
{
    QImage old = std::move(m_shown);
    m_shown = std::move(next);
    m_doubled = doubled;
    m_scaled = scaled;
    m_size = size;
    m_viewBegin = viewBegin;
    m_viewBytes = viewBytes;
    if (fullScreen && !m_fullScreen) m_windowBack = QImage();  // drop the window's spare while switching
    m_fullScreen = fullScreen;
    return old;
}

bool FramePresenter::scaleLocked(uint8_t* out, size_t outStride, size_t outBytes) const
{
    return ScaleRgb32Rows(m_shown.constBits(), m_shown.width(), m_shown.height(), size_t(m_shown.bytesPerLine()),
                          m_doubled, out, m_size.width(), m_size.height(), outStride, outBytes, 0, m_size.height());
}

bool FramePresenter::PresentFullScreen(const uint8_t* picture, int w, int h, size_t srcStride, bool doubled,
                                       std::unique_ptr<uint8_t[]>& work, size_t workBytes, int W, int H)
{
    if (!work || W <= 0 || H <= 0) return false;
    const size_t stride = Rgb32RowBytes(W);
    if (!ScaleRgb32Rows(picture, w, h, srcStride, doubled, work.get(), W, H, stride, workBytes, 0, H)) return false;
    QImage view(work.get(), W, H, qsizetype(stride), QImage::Format_RGB32);
    // The buffer handed back must be as large as the one taken.
    std::unique_ptr<uint8_t[]> fresh;
    if (m_fullShownBytes != workBytes) fresh.reset(new uint8_t[workBytes]);
    std::unique_ptr<uint8_t[]> old;
    QImage oldShown;  // released after the lock is let go
    {
        std::lock_guard<std::mutex> g(m_lock);
        oldShown = showLocked(std::move(view), false, false, QSize(W, H), nullptr, 0, true);
        std::swap(m_fullShown, work);
        m_fullShownBytes = workBytes;
        if (fresh) {
            old = std::move(work);
            work = std::move(fresh);
        }
    }
    return true;
}

bool FramePresenter::PresentWindowed(const uint8_t* picture, int w, int h, size_t stride, bool doubled, int maxW,
                                     int maxH, const Marker* marker)
{
    if (!picture || w <= 0 || h <= 0 || maxW <= 0 || maxH <= 0 || stride < Rgb32RowBytes(w) || stride % 4 != 0 ||
        reinterpret_cast<uintptr_t>(picture) % 4 != 0)
        return false;
    const int rows = doubled ? 2 * h : h;
    const int outW = std::min(w, maxW), outH = std::min(rows, maxH);
    const int sourceRows = SourceRows(outH, doubled);
    QImage next(picture, outW, sourceRows, qsizetype(stride), QImage::Format_RGB32);
    bool nextDoubled = doubled;
    if (marker) {
        // The marker goes on a copy of the picture as shown: the decoder's
        // picture stays as decoded.
        if (m_windowBack.size() != QSize(outW, outH) || m_windowBack.format() != QImage::Format_RGB32 ||
            !m_windowBack.isDetached())
            m_windowBack = QImage(outW, outH, QImage::Format_RGB32);
        if (m_windowBack.isNull()) return false;
        uint8_t* bits = m_windowBack.bits();
        const size_t backStride = size_t(m_windowBack.bytesPerLine());
        for (int y = 0; y < outH; ++y) {
            uint8_t* out = bits + backStride * size_t(y);
            if (doubled) shown::DoubledRow(picture, sourceRows, stride, y, 0, outW, out);
            else std::memcpy(out, picture + stride * size_t(y), Rgb32RowBytes(outW));
        }
        DrawReticleRgb32(bits, backStride, outW, outH, w, rows, *marker);
        next = m_windowBack;  // shares the pixels; a later marked frame makes its own
        nextDoubled = false;
    }
    QImage old;  // released after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    old = showLocked(std::move(next), nextDoubled, false, QSize(outW, outH), marker ? nullptr : picture,
                     marker ? 0 : stride * size_t(sourceRows), false);
    return true;
}

void FramePresenter::LetGoOf(const uint8_t* begin, size_t bytes)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_viewBegin || !begin) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(m_viewBegin), b = reinterpret_cast<uintptr_t>(begin);
    if (a + m_viewBytes <= b || b + bytes <= a) return;
    m_shown = m_shown.copy();
    m_viewBegin = nullptr;
    m_viewBytes = 0;
}

void FramePresenter::Clear()
{
    QImage old;  // freed after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    old = showLocked(QImage(), false, false, QSize(), nullptr, 0, false);
}

void FramePresenter::ShowInWindow(int maxW, int maxH)
{
    QImage old;  // freed after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_fullScreen) return;
    if (!m_scaled || m_shown.isNull() || maxW <= 0 || maxH <= 0) {
        old = showLocked(QImage(), false, false, QSize(), nullptr, 0, false);
        return;
    }
    // The same picture (still a view of the decoder's, when it is one), one
    // to one.
    const int rows = m_doubled ? 2 * m_shown.height() : m_shown.height();
    m_size = QSize(std::min(m_shown.width(), maxW), std::min(rows, maxH));
    m_scaled = false;
    m_fullScreen = false;
}

QSize FramePresenter::ShownSize(bool* fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (fullScreen) *fullScreen = m_fullScreen;
    return m_shown.isNull() ? QSize() : m_size;
}

QImage FramePresenter::doubledLocked() const
{
    QImage out(m_size, QImage::Format_RGB32);
    if (out.isNull()) return out;
    for (int y = 0; y < m_size.height(); ++y)
        shown::DoubledRow(m_shown.constBits(), m_shown.height(), size_t(m_shown.bytesPerLine()), y, 0,
                          m_size.width(), out.scanLine(y));
    return out;
}

QImage FramePresenter::Copy(bool* fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (fullScreen) *fullScreen = m_fullScreen;
    if (m_shown.isNull()) return QImage();
    if (m_scaled) {
        QImage out(m_size, QImage::Format_RGB32);
        if (!out.isNull() && !scaleLocked(out.bits(), size_t(out.bytesPerLine()), size_t(out.sizeInBytes())))
            return QImage();
        return out;
    }
    return m_doubled ? doubledLocked() : m_shown.copy(QRect(QPoint(0, 0), m_size));
}

bool FramePresenter::scaledLocked(const QRectF& target, const QRect& pixels, uint8_t* out, size_t outStride) const
{
    const QRect all = target.toRect();
    if (!out || m_shown.isNull() || m_size.isEmpty() || pixels.isEmpty() || !all.contains(pixels) ||
        outStride < Rgb32RowBytes(pixels.width()) || outStride % 4 != 0)
        return false;
    // The picture as shown at the window's scale: the decoder's picture (its
    // rows doubled on the way when doubled), or in full screen the picture
    // scaled to the screen's size, made aside.
    const uint8_t* bits = m_shown.constBits();
    size_t stride = size_t(m_shown.bytesPerLine());
    int rows = m_shown.height();
    bool doubled = m_doubled;
    if (m_scaled) {
        if (m_scaledAside.size() != m_size) m_scaledAside = QImage(m_size, QImage::Format_RGB32);
        if (m_scaledAside.isNull() || !scaleLocked(m_scaledAside.bits(), size_t(m_scaledAside.bytesPerLine()),
                                                  size_t(m_scaledAside.sizeInBytes())))
            return false;
        bits = m_scaledAside.constBits();
        stride = size_t(m_scaledAside.bytesPerLine());
        rows = m_size.height();
        doubled = false;
    }
    // As the raster painter scales a picture (nearest pixel): 16.16 steps of
    // source pixels per device pixel, from the centre of the first device
    // pixel. A position that floating-point rounding takes past the picture
    // takes its last pixel.
    const int srcW = m_size.width(), srcH = m_size.height();
    const int ix = int(0x00010000 * (srcW / target.width()));
    const int iy = int(0x00010000 * (srcH / target.height()));
    if (ix <= 0 || iy <= 0) return false;
    const int64_t fromX = qCeil((pixels.left() + 0.5 - target.left()) * ix) - 1;
    const int64_t fromY = qCeil((pixels.top() + 0.5 - target.top()) * iy) - 1;
    std::unique_ptr<uint8_t[]> scratch(doubled ? new uint8_t[Rgb32RowBytes(srcW)] : nullptr);
    const size_t bytes = Rgb32RowBytes(pixels.width());
    int lastRow = -1;
    const uint8_t* last = nullptr;
    for (int k = 0; k < pixels.height(); ++k) {
        const int row = int(std::clamp<int64_t>((fromY + int64_t(k) * iy) >> 16, 0, srcH - 1));
        uint8_t* dst = out + outStride * size_t(k);
        if (row == lastRow) {
            std::memcpy(dst, last, bytes);
            continue;
        }
        const uint8_t* src = shown::ShownRow(bits, srcW, rows, stride, doubled, row, scratch.get());
        ScaledRow(reinterpret_cast<const uint32_t*>(src), srcW, fromX, ix, pixels.width(), reinterpret_cast<uint32_t*>(dst));
        lastRow = row;
        last = dst;
    }
    return true;
}

bool FramePresenter::WriteShown(bool fullScreen, QSize size, QPoint at, qreal scale, const QRect& pixels,
                                uint8_t* out, size_t outStride) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_shown.isNull() || m_fullScreen != fullScreen || m_size != size || scale <= 0) return false;
    return scaledLocked(DeviceTarget(QRect(at, size), scale), pixels, out, outStride);
}

bool FramePresenter::WriteShown(bool fullScreen, QSize size, uint8_t* out, size_t outStride) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!out || m_shown.isNull() || m_fullScreen != fullScreen || m_size != size ||
        outStride < Rgb32RowBytes(size.width()))
        return false;
    if (m_scaled) return scaleLocked(out, outStride, outStride * size_t(size.height()));
    const uint8_t* src = m_shown.constBits();
    const size_t stride = size_t(m_shown.bytesPerLine());
    const size_t bytes = Rgb32RowBytes(size.width());
    // A doubled picture is written past the caches (DoubledRows): the X
    // server reads these buffers, this thread never does.
    if (m_doubled) {
        shown::DoubledRows(src, size.width(), m_shown.height(), stride, size.height(), out, outStride);
        return true;
    }
    for (int y = 0; y < size.height(); ++y) std::memcpy(out + outStride * size_t(y), src + stride * size_t(y), bytes);
    return true;
}

QRect FramePresenter::Draw(QPainter& p, QPoint at, const QRegion& region, bool fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_shown.isNull() || m_fullScreen != fullScreen) return QRect();
    const QRect area(at, m_size);
    if (!p.hasClipping()) {
        // On a finer device (a window at a device pixel ratio other than 1):
        // written straight into the backing store where the painter would
        // draw it, within the paint's own clip.
        QPoint offset;
        qreal scale = 1;
        QImage* target = DirectTarget(p, &offset, &scale);
        if (target && scale != 1) {
            const QRectF device = DeviceTarget(area, scale).translated(offset);
            QRegion clip = p.paintEngine()->systemClip();
            if (clip.isEmpty()) clip = target->rect();
            const QRegion pixels = clip & device.toRect() & target->rect();
            uint8_t* bits = target->bits();
            const size_t stride = size_t(target->bytesPerLine());
            for (const QRect& r : pixels)
                scaledLocked(device, r, bits + stride * size_t(r.y()) + size_t(r.x()) * 4, stride);
            return area;
        }
    }
    if (m_scaled) {
        // Scaled straight into the backing store where it can be (the paint
        // covers the whole picture), else aside.
        QPoint offset;
        QImage* target = (QRegion(area) - region).isEmpty() ? DirectTarget(p, &offset) : nullptr;
        const QRect inTarget = target ? area.translated(offset) : QRect();
        if (target && target->rect().contains(inTarget)) {
            uint8_t* bits = target->bits() + size_t(target->bytesPerLine()) * size_t(inTarget.y()) +
                            size_t(inTarget.x()) * 4;
            const size_t bytes = size_t(target->sizeInBytes()) - size_t(bits - target->bits());
            if (scaleLocked(bits, size_t(target->bytesPerLine()), bytes)) return area;
        }
        QImage scaled(m_size, QImage::Format_RGB32);
        if (scaled.isNull() || !scaleLocked(scaled.bits(), size_t(scaled.bytesPerLine()), size_t(scaled.sizeInBytes())))
            return QRect();
        const QPainter::CompositionMode mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(at, scaled);
        p.setCompositionMode(mode);
        return area;
    }
    if (m_doubled && DrawDoubledInPlace(p, m_shown, at, m_size, region)) return area;
    // In the window's own pixel format: a plain copy.
    const QPainter::CompositionMode mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (m_doubled) p.drawImage(at, doubledLocked());
    else p.drawImage(at, m_shown, QRect(QPoint(0, 0), m_size));
    p.setCompositionMode(mode);
    return area;
}

}  // namespace render
