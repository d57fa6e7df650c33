/*
 * Each shown picture is read from the application globals, converted to 24 bits into one reused
 * image under m_mu, and handed to the observer. The frame count and condition variable let a
 * waiting thread see it. All other hooks append what they are told to vectors, and the getters
 * return copies of those vectors under the same lock.
 */
#include "media/offscreen_renderer.h"

#include <chrono>
#include <cstring>

#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "media/shown_picture.h"

OffscreenRenderer::OffscreenRenderer() { SetMainWindowHooks(this); }

OffscreenRenderer::~OffscreenRenderer()
{
    // The hooks are cleared only while they still point here, so a main window installed after
    // this renderer keeps its hooks.
    if (GetMainWindowHooks() == this) SetMainWindowHooks(nullptr);
}

void OffscreenRenderer::SetFrameObserver(std::function<void(const QImage&)> observer)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_observer = std::move(observer);
}

void OffscreenRenderer::ShowImageJob()
{
    AppGlobals* a = g_lpApp;
    if (!a) return;
    const uint8_t* picture = a->p_CurrentImage.load();
    const int w = a->w_CurrentImageWidth, h = a->w_CurrentImageHeight;
    const size_t stride = shown::RowBytes(w);
    // A picture is drawn only when its rows fit the shown-picture buffer; otherwise nothing is
    // drawn, but waiters are still woken and the finish event is still set, so the job never
    // hangs.
    if (picture && w > 0 && h > 0 && stride * size_t(h) <= kShownPictureBytes) {
        std::lock_guard<std::mutex> g(m_mu);
        // The image is reallocated only when the size changes; otherwise every row is overwritten
        // in place.
        if (m_image.width() != w || m_image.height() != h) m_image = QImage(w, h, QImage::Format_BGR888);
        // The picture as decoded (32-bit, top row first), in 24 bits.
        for (int y = 0; y < h; ++y) shown::RowToBgr(picture + stride * size_t(y), w, m_image.scanLine(y));
        // The observer runs while m_mu is held, so it must not call the locked getters of this
        // renderer, because std::mutex is not recursive.
        if (m_observer) m_observer(m_image);
        // The count rises under the lock, before notify_all, so the predicate in WaitForFrames
        // sees the new count when it wakes.
        ++m_shown;
    }
    m_cv.notify_all();
    if (auto done = Grab(a->h_FinishShowImageJobEvent)) done->Set();
}

bool OffscreenRenderer::WaitForFrames(uint64_t n, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_mu);
    // On timeout, wait_for returns the predicate's value, so a count reached just at the deadline
    // still yields true.
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_shown.load() >= n; });
}

QImage OffscreenRenderer::LastImage() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_image.copy();
}

void OffscreenRenderer::SetStatusText(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_texts.push_back(text);
}

void OffscreenRenderer::PostAlarmAudio(int lParam)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_alarm.push_back(lParam);
}

void OffscreenRenderer::SelectChannel(int channel)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_selected.push_back(channel);
}

void OffscreenRenderer::PostShowStatus(int code, uintptr_t wParam)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_status.emplace_back(code, wParam);
    // This wakes WaitForFrames too, but that wait only re-checks the shown count and sleeps again.
    m_cv.notify_all();
}

std::vector<std::pair<int, uintptr_t>> OffscreenRenderer::StatusPosts() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_status;
}
std::vector<int> OffscreenRenderer::AlarmAudioPosts() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_alarm;
}
std::vector<int> OffscreenRenderer::SelectedChannels() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_selected;
}
std::vector<std::string> OffscreenRenderer::StatusTexts() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_texts;
}
