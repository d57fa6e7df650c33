#include "viewer/core/frame_presenter.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "viewer/core/frame_renderer.h"

namespace render {

bool FramePresenter::PresentFullScreen(const uint8_t* picture, int w, int h, std::unique_ptr<uint8_t[]>& work,
                                       size_t workBytes, int W, int H, bool doubleLines)
{
    if (!work || W <= 0 || H <= 0) return false;
    const size_t stride = Rgb32RowBytes(W);
    uint8_t* target = work.get();
    // An empty band checks the sizes before any helper is woken.
    if (!ScaleNearestRgb32Rows(picture, w, h, doubleLines, target, W, H, stride, workBytes, 0, 0)) return false;
    if (!m_workers)
        m_workers = std::make_unique<BandWorkers>(std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, kHelpers));
    const int bands = m_workers->Bands();
    m_workers->Run([&](int band) {
        ScaleNearestRgb32Rows(picture, w, h, doubleLines, target, W, H, stride, workBytes, H * band / bands,
                              H * (band + 1) / bands);
    });
    QImage view(work.get(), W, H, qsizetype(stride), QImage::Format_RGB32);
    // The buffer handed back must be as large as the one taken.
    std::unique_ptr<uint8_t[]> fresh;
    if (m_fullShownBytes != workBytes) fresh.reset(new uint8_t[workBytes]);
    std::unique_ptr<uint8_t[]> old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_shown = std::move(view);
        if (!m_fullScreen) m_windowBack = QImage();  // drop the window pair's spare while switching
        m_fullScreen = true;
        std::swap(m_fullShown, work);
        m_fullShownBytes = workBytes;
        if (fresh) {
            old = std::move(work);
            work = std::move(fresh);
        }
    }
    return true;
}

bool FramePresenter::PresentWindowed(const uint8_t* picture, int w, int h, int maxW, int maxH, bool doubleLines,
                                     const Marker* marker)
{
    if (!picture || w <= 0 || h <= 0 || maxW <= 0 || maxH <= 0) return false;
    const int shownH = doubleLines ? h * 2 : h;
    const int outW = std::min(w, maxW), outH = std::min(shownH, maxH);
    if (m_windowBack.width() != outW || m_windowBack.height() != outH ||
        m_windowBack.format() != QImage::Format_RGB32)
        m_windowBack = QImage(outW, outH, QImage::Format_RGB32);
    if (m_windowBack.isNull()) return false;
    // Row order, line doubling and the 32-bit pixels in one pass.
    uint8_t* bits = m_windowBack.bits();
    const size_t stride = size_t(m_windowBack.bytesPerLine());
    if (!ComposeRgb32(picture, w, h, doubleLines, bits, outW, outH, stride, size_t(m_windowBack.sizeInBytes())))
        return false;
    if (marker) DrawReticleRgb32(bits, stride, outW, outH, w, shownH, *marker);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_shown, m_windowBack);
    // A full-screen view is not a window buffer: compose the next one afresh.
    if (m_fullScreen) m_windowBack = QImage();
    m_fullScreen = false;
    return true;
}

void FramePresenter::Clear()
{
    QImage old;  // freed after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(old, m_shown);
    m_fullScreen = false;
}

QSize FramePresenter::ShownSize(bool* fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (fullScreen) *fullScreen = m_fullScreen;
    return m_shown.size();
}

QImage FramePresenter::Copy(bool* fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (fullScreen) *fullScreen = m_fullScreen;
    return m_shown.copy();
}

}  // namespace render
