#pragma once
// The picture the main window shows. The renderer composes each frame into a
// back buffer on the dispatcher thread and swaps it with the shown one under a
// short lock; the GUI thread paints the shown one under the same lock. A frame
// never allocates pixel memory once the sizes are settled, and the painter
// never sees a half-written frame. Full-screen scaling is shared out in row
// bands to a few helper threads.
//
// The window picture is the decoder's own: the decoder writes each picture in
// the window system's format (QImage::Format_RGB32, line-doubled where
// needed), and the window shows it where it lies, without a copy, until the
// next one replaces it (MainWindowHooks::LetGoOfPicture before its memory is
// written again). Only a picture with the PTZ marker is copied, so the marker
// never reaches the decoder's picture. Full screen scales it into the screen
// buffer, so painting either one to one is a plain copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QImage>

#include "viewer/core/band_workers.h"
#include "viewer/core/frame_renderer.h"

namespace render {

class FramePresenter {
public:
    // Full screen: scales the shown w x rows picture (32-bit, top row first,
    // row step stride) to W x H into `work` (rows of Rgb32RowBytes(W)) and
    // shows it; `work` gets the previously shown buffer back (of the same
    // size). Refused, with nothing shown changed, when `work` cannot hold
    // W x H or a size is not positive.
    bool PresentFullScreen(const uint8_t* picture, int w, int rows, size_t stride, std::unique_ptr<uint8_t[]>& work,
                           size_t workBytes, int W, int H);

    // Window: shows the w x rows picture (32-bit, top row first, row step
    // stride) one to one, cut to at most maxW x maxH, where it lies; with the
    // PTZ marker (drawn for a picture of w x rows) on a copy when one is given.
    // The picture must stay unchanged until it is replaced or let go of.
    bool PresentWindowed(const uint8_t* picture, int w, int rows, size_t stride, int maxW, int maxH,
                         const Marker* marker = nullptr);

    // The memory [begin, begin + bytes) is about to change: a window picture
    // shown from there is copied first.
    void LetGoOf(const uint8_t* begin, size_t bytes);

    // Nothing is shown. May be called from any thread; the two Present calls
    // belong to one thread (the renderer's).
    void Clear();

    // A copy of what is shown (null when nothing), and whether it is the
    // full-screen picture.
    QImage Copy(bool* fullScreen = nullptr) const;

    // Size of the shown picture (empty when nothing is shown).
    QSize ShownSize(bool* fullScreen = nullptr) const;

    // Runs paint(image, fullScreen) on the shown picture under the lock.
    template <typename F>
    void Paint(F&& paint) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        paint(static_cast<const QImage&>(m_shown), m_fullScreen);
    }

private:
    // Full-screen scaling runs in bands on the renderer's thread and up to
    // this many helpers (fewer on small machines).
    static constexpr int kHelpers = 3;

    std::unique_ptr<BandWorkers> m_workers;  // started with the first full-screen frame
    mutable std::mutex m_lock;
    QImage m_shown;  // full screen: a view of m_fullShown; window: a view of the decoder's picture, or m_windowBack's pixels
    const uint8_t* m_viewBegin = nullptr;  // the decoder's picture m_shown shows, if any
    size_t m_viewBytes = 0;
    bool m_fullScreen = false;
    std::unique_ptr<uint8_t[]> m_fullShown;
    size_t m_fullShownBytes = 0;
    QImage m_windowBack;  // the next marked window frame is composed here
};

}  // namespace render
