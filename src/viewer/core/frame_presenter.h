#pragma once
// The picture the main window shows. The renderer hands each frame over on
// the dispatcher thread under a short lock; the GUI thread draws the shown one
// under the same lock, so it never sees a half-written frame, and a frame
// never allocates pixel memory once the sizes are settled.
//
// The window picture is the decoder's own: the decoder writes each picture in
// the window system's format (QImage::Format_RGB32), and the window shows it
// where it lies, without a copy, until the next one replaces it
// (MainWindowHooks::LetGoOfPicture before its memory is written again). A
// line-doubled picture is doubled on its way into the window's backing store,
// so the one copy of each picture is the one into the window. Only a picture
// with the PTZ marker is copied first, so the marker never reaches the
// decoder's picture. Full screen holds the decoder's picture too and scales it
// where it is drawn, straight into the backing store or the buffer the X
// server reads (WriteShown); the older PresentFullScreen scales into a screen
// buffer first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QRegion>

#include "viewer/core/frame_renderer.h"

class QPainter;

namespace render {

// The fractional device rectangle a picture drawn at the logical rectangle
// `r` covers on a device `scale` times finer (a window's device pixel
// ratio); its pixels are DeviceTarget(r, scale).toRect(), as the raster
// painter rounds them.
inline QRectF DeviceTarget(const QRect& r, qreal scale)
{
    return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
}

class FramePresenter {
public:
    // Full screen: scales the w x h picture (32-bit, top row first, row step
    // stride; line-doubled on the way when doubled) to W x H into `work`
    // (rows of Rgb32RowBytes(W)) and shows it; `work` gets the previously
    // shown buffer back (of the same size). Refused, with nothing shown
    // changed, when `work` cannot hold W x H or a size is not positive.
    bool PresentFullScreen(const uint8_t* picture, int w, int h, size_t stride, bool doubled,
                           std::unique_ptr<uint8_t[]>& work, size_t workBytes, int W, int H);

    // Full screen, scaled where it is drawn: shows the w x h picture (as
    // PresentWindowed takes it, and under the same rule: unchanged until it
    // is replaced or let go of) scaled to W x H. The presenter keeps the
    // picture itself, not a scaled copy, so the one pass over the screen's
    // pixels is the one into the window (Draw, WriteShown). Refused, with
    // nothing shown changed, when a size is not positive or the row step too short.
    bool PresentFullScreenView(const uint8_t* picture, int w, int h, size_t stride, bool doubled, int W, int H);

    // Window: shows the w x h picture (32-bit, top row first, row step stride;
    // w x 2h line-doubled when doubled) one to one, cut to at most maxW x maxH,
    // where it lies; with the PTZ marker (placed on the shown picture) on a
    // copy when one is given. The picture must stay unchanged until it is
    // replaced or let go of.
    bool PresentWindowed(const uint8_t* picture, int w, int h, size_t stride, bool doubled, int maxW, int maxH,
                         const Marker* marker = nullptr);

    // The memory [begin, begin + bytes) is about to change: a window picture
    // shown from there is copied first.
    void LetGoOf(const uint8_t* begin, size_t bytes);

    // Nothing is shown. May be called from any thread; the two Present calls
    // belong to one thread (the renderer's).
    void Clear();

    // Back from full screen: the picture shown there by PresentFullScreenView
    // is shown as PresentWindowed shows it (one to one, cut to at most
    // maxW x maxH; under the same rule), so the window keeps the last picture;
    // one scaled into a screen buffer (PresentFullScreen) is let go of and
    // nothing is shown. A window picture stays as it is. Any thread.
    void ShowInWindow(int maxW, int maxH);

    // A copy of what is shown, as shown (null when nothing), and whether it is
    // the full-screen picture.
    QImage Copy(bool* fullScreen = nullptr) const;

    // Size of the shown picture (empty when nothing is shown).
    QSize ShownSize(bool* fullScreen = nullptr) const;

    // Draws the shown picture one to one with its top-left corner at `at`
    // (painter coordinates), where `region` is (what the painter may paint),
    // when it is the full-screen picture or the window's as `fullScreen` says.
    // Returns the rectangle it covers, empty when nothing was drawn. Into a
    // 32-bit image under a plain translation (a window's backing store) a
    // doubled picture is written directly, doubling on the way; elsewhere it
    // is doubled aside and drawn.
    QRect Draw(QPainter& p, QPoint at, const QRegion& region, bool fullScreen) const;

    // Writes the shown picture, as Draw shows it, into `out` (32-bit rows of
    // `outStride` bytes) when it is the full-screen picture or the window's as
    // `fullScreen` says and of the size `size`; false, nothing written, when not.
    bool WriteShown(bool fullScreen, QSize size, uint8_t* out, size_t outStride) const;

    // The same on a device `scale` times finer than the window's coordinates
    // (a window at a device pixel ratio above 1, integer or not): the shown
    // picture of logical size `size` drawn at `at` lies on the fractional
    // device rectangle DeviceTarget(QRect(at, size), scale) and covers its
    // pixels DeviceTarget(...).toRect(), exactly where and as the window's
    // painter draws it (nearest pixel: Qt's raster scaling of a picture
    // drawn at that scale; in full screen of the picture scaled to the
    // screen's size). Writes the device pixels `pixels` (within those) into
    // `out` (the pixel of pixels.topLeft(), rows of `outStride` bytes);
    // false, nothing written, when not shown as asked.
    bool WriteShown(bool fullScreen, QSize size, QPoint at, qreal scale, const QRect& pixels, uint8_t* out,
                    size_t outStride) const;

    // Runs paint(image, fullScreen) on the picture held under the lock (of a
    // doubled one, its own rows; see Draw).
    template <typename F>
    void Paint(F&& paint) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        paint(static_cast<const QImage&>(m_shown), m_fullScreen);
    }

private:
    QImage doubledLocked() const;  // the doubled picture as shown, made aside
    // The device pixels `pixels` of the shown picture drawn on the fractional
    // device rectangle `target` (see WriteShown) into `out`.
    bool scaledLocked(const QRectF& target, const QRect& pixels, uint8_t* out, size_t outStride) const;
    // The shown picture scaled to m_size into `out` (rows of outStride
    // bytes, outBytes in all); false, nothing written, when it cannot be.
    bool scaleLocked(uint8_t* out, size_t outStride, size_t outBytes) const;
    // Makes `next` the shown picture (under m_lock) and returns the one it
    // replaces, to be released after the lock is let go.
    QImage showLocked(QImage next, bool doubled, bool scaled, QSize size, const uint8_t* viewBegin, size_t viewBytes,
                      bool fullScreen);

    mutable std::mutex m_lock;
    // Full screen: a view of m_fullShown. Window: a view of the decoder's
    // picture (the rows the shown part needs), its copy, or a marked picture.
    QImage m_shown;
    bool m_doubled = false;                // m_shown is shown line-doubled
    bool m_scaled = false;                 // m_shown is shown scaled to m_size (full screen)
    QSize m_size;                          // the size shown
    const uint8_t* m_viewBegin = nullptr;  // the decoder's picture m_shown shows, if any
    size_t m_viewBytes = 0;
    bool m_fullScreen = false;
    std::unique_ptr<uint8_t[]> m_fullShown;
    size_t m_fullShownBytes = 0;
    QImage m_windowBack;  // a marked window frame is made here
    // Full screen on a finer device: the picture scaled to the screen's size
    // (in the window's coordinates), made aside under m_lock.
    mutable QImage m_scaledAside;
};

}  // namespace render
