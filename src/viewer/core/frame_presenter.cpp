#include "viewer/core/frame_presenter.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "viewer/core/frame_renderer.h"

namespace render {

bool FramePresenter::PresentFullScreen(const uint8_t* picture, int w, int h, std::unique_ptr<uint8_t[]>& work,
                                       size_t workBytes, int W, int H)
{
    if (!work || W <= 0 || H <= 0) return false;
    const size_t stride = PaddedRowBytes(W);
    uint8_t* target = work.get();
    // An empty band checks the sizes before any helper is woken.
    if (!ScaleNearestRows(picture, w, h, size_t(w) * 3, target, W, H, stride, workBytes, true, 0, 0)) return false;
    if (!m_workers)
        m_workers = std::make_unique<BandWorkers>(std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, kHelpers));
    const int bands = m_workers->Bands();
    m_workers->Run([&](int band) {
        ScaleNearestRows(picture, w, h, size_t(w) * 3, target, W, H, stride, workBytes, true, H * band / bands,
                         H * (band + 1) / bands);
    });
    QImage view(work.get(), W, H, qsizetype(stride), QImage::Format_BGR888);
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

bool FramePresenter::PresentWindowed(const uint8_t* picture, int w, int h, int maxW, int maxH)
{
    if (!picture || w <= 0 || h <= 0 || maxW <= 0 || maxH <= 0) return false;
    const int outW = std::min(w, maxW), outH = std::min(h, maxH);
    if (m_windowBack.width() != outW || m_windowBack.height() != outH ||
        m_windowBack.format() != QImage::Format_BGR888)
        m_windowBack = QImage(outW, outH, QImage::Format_BGR888);
    if (m_windowBack.isNull()) return false;
    const size_t row = size_t(w) * 3, copy = size_t(outW) * 3;
    for (int y = 0; y < outH; ++y) std::memcpy(m_windowBack.scanLine(y), picture + row * size_t(h - 1 - y), copy);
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

QImage FramePresenter::Copy(bool* fullScreen) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (fullScreen) *fullScreen = m_fullScreen;
    return m_shown.copy();
}

}  // namespace render
