#pragma once
// The renderer without a main window: draws each shown picture into an
// off-screen image and finishes the picture job, and keeps what the video and
// re-login threads told the window (status codes, alarm-sound posts, channel
// and size). The main window takes its place once it stands; tests and the
// benchmark install it to see the shown pictures.
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel/session/app.h"

class OffscreenRenderer : public MainWindowHooks {
public:
    // Installs itself as the main-window hooks; the destructor removes it.
    OffscreenRenderer();
    ~OffscreenRenderer() override;

    // Called on the dispatcher thread after each picture is drawn.
    void SetFrameObserver(std::function<void(const QImage&)> observer);

    uint64_t ShownFrames() const { return m_shown.load(); }
    // Waits until at least n pictures were drawn; false after timeoutMs.
    bool WaitForFrames(uint64_t n, uint32_t timeoutMs) const;
    QImage LastImage() const;  // a deep copy
    std::vector<std::pair<int, uintptr_t>> StatusPosts() const;
    std::vector<int> AlarmAudioPosts() const;
    std::vector<int> SelectedChannels() const;
    std::vector<std::string> StatusTexts() const;
    int LastChannel() const { return m_channel.load(); }
    uint32_t UpdateInfoAreaPosts() const { return m_infoPosts.load(); }

    void ShowImageJob() override;
    void SetStatusText(const std::string& text) override;
    void ClearInfoTexts() override {}
    void PostLifeTimeUp() override {}
    void ShowDisconnected() override {}
    void PostAlarmAudio(int lParam) override;
    void SelectChannel(int channel) override;
    void PostUpdateInfoArea() override { ++m_infoPosts; }
    void OnImageSize(uint16_t, uint16_t) override {}
    void SetCurrentChannel(int channel) override { m_channel = channel; }
    void PostShowStatus(int code, uintptr_t wParam) override;

private:
    mutable std::mutex m_mu;
    mutable std::condition_variable m_cv;
    QImage m_image;
    std::function<void(const QImage&)> m_observer;
    std::atomic<uint64_t> m_shown{0};
    std::atomic<int> m_channel{-1};
    std::atomic<uint32_t> m_infoPosts{0};
    std::vector<std::pair<int, uintptr_t>> m_status;
    std::vector<int> m_alarm, m_selected;
    std::vector<std::string> m_texts;
};
