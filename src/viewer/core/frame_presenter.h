#pragma once
// The picture the main window shows. The renderer composes each frame into a
// back buffer on the dispatcher thread and swaps it with the shown one under a
// short lock; the GUI thread paints the shown one under the same lock. A frame
// never allocates pixel memory once the sizes are settled, and the painter
// never sees a half-written frame. Full-screen scaling is shared out in row
// bands to a few helper threads.
//
// The shown picture is 32-bit (QImage::Format_RGB32, the window system's own
// format), made from the decoder's bottom-up BGR picture in one pass (row
// order, line doubling and, in full screen, scaling together), so painting it
// one to one is a plain copy.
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
    // Full screen: scales the bottom-up w x h picture (rows of w x 3 bytes;
    // line-doubled to w x 2h on the way when doubleLines) to W x H into `work`
    // (rows of Rgb32RowBytes(W), top row first) and shows it; `work` gets the
    // previously shown buffer back (of the same size). Refused, with nothing
    // shown changed, when `work` cannot hold W x H or a size is not positive.
    bool PresentFullScreen(const uint8_t* picture, int w, int h, std::unique_ptr<uint8_t[]>& work,
                           size_t workBytes, int W, int H, bool doubleLines = false);

    // Window: shows the bottom-up w x h picture (rows of w x 3 bytes; w x 2h
    // line-doubled when doubleLines) one to one, top row first, cut to at most
    // maxW x maxH, with the PTZ marker when one is given.
    bool PresentWindowed(const uint8_t* picture, int w, int h, int maxW, int maxH, bool doubleLines = false,
                         const Marker* marker = nullptr);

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
    QImage m_shown;  // full screen: a view of m_fullShown; window: owns its pixels
    bool m_fullScreen = false;
    std::unique_ptr<uint8_t[]> m_fullShown;
    size_t m_fullShownBytes = 0;
    QImage m_windowBack;  // the next window frame is composed here
};

}  // namespace render
