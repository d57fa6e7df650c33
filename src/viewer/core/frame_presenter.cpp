#include "viewer/core/frame_presenter.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "viewer/core/frame_renderer.h"

namespace render {

bool FramePresenter::PresentFullScreen(const uint8_t* picture, int w, int rows, size_t srcStride,
                                       std::unique_ptr<uint8_t[]>& work, size_t workBytes, int W, int H)
{
    if (!work || W <= 0 || H <= 0) return false;
    const size_t stride = Rgb32RowBytes(W);
    uint8_t* target = work.get();
    // An empty band checks the sizes before any helper is woken.
    if (!ScaleRgb32Rows(picture, w, rows, srcStride, target, W, H, stride, workBytes, 0, 0)) return false;
    if (!m_workers)
        m_workers = std::make_unique<BandWorkers>(std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, kHelpers));
    const int bands = m_workers->Bands();
    m_workers->Run([&](int band) {
        ScaleRgb32Rows(picture, w, rows, srcStride, target, W, H, stride, workBytes, H * band / bands,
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
        m_viewBegin = nullptr;
        m_viewBytes = 0;
        if (!m_fullScreen) m_windowBack = QImage();  // drop the window's spare while switching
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

bool FramePresenter::PresentWindowed(const uint8_t* picture, int w, int rows, size_t stride, int maxW, int maxH,
                                     const Marker* marker)
{
    if (!picture || w <= 0 || rows <= 0 || maxW <= 0 || maxH <= 0 || stride < Rgb32RowBytes(w) ||
        stride % 4 != 0 || reinterpret_cast<uintptr_t>(picture) % 4 != 0)
        return false;
    const int outW = std::min(w, maxW), outH = std::min(rows, maxH);
    QImage next;
    if (marker) {
        // The marker goes on a copy: the decoder's picture stays as decoded.
        if (m_windowBack.width() != outW || m_windowBack.height() != outH ||
            m_windowBack.format() != QImage::Format_RGB32)
            m_windowBack = QImage(outW, outH, QImage::Format_RGB32);
        if (m_windowBack.isNull()) return false;
        uint8_t* bits = m_windowBack.bits();
        const size_t backStride = size_t(m_windowBack.bytesPerLine());
        for (int y = 0; y < outH; ++y)
            std::memcpy(bits + backStride * size_t(y), picture + stride * size_t(y), Rgb32RowBytes(outW));
        DrawReticleRgb32(bits, backStride, outW, outH, w, rows, *marker);
        next = m_windowBack;  // shares the pixels; m_windowBack is detached before the next marked frame
    } else {
        next = QImage(picture, outW, outH, qsizetype(stride), QImage::Format_RGB32);
    }
    QImage old;  // released after the lock is let go
    std::lock_guard<std::mutex> g(m_lock);
    old = std::move(m_shown);
    m_shown = std::move(next);
    m_viewBegin = marker ? nullptr : picture;
    m_viewBytes = marker ? 0 : stride * size_t(outH);
    m_fullScreen = false;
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
    std::swap(old, m_shown);
    m_viewBegin = nullptr;
    m_viewBytes = 0;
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
