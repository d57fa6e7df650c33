// RESOLUTION and IMAGE QUALITY change the picture the client shows, and
// CONNECT/DISCONNECT cycles with the real re-login thread and live stream
// leave no thread or socket behind; against the simulated device on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <mutex>
#include <set>
#include <thread>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/session/app.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"
#include "support/session_fixture.h"
#include "viewer/core/session_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

int CountEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}
int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
// Threads of this process as the system counts them (a thread given up by a
// bounded end but still running counts too).
int RunningThreads() { return CountEntries("/proc/self/task"); }

template <typename F>
bool WaitFor(F done, int ms = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A stream that follows the session's RESOLUTION and IMAGE QUALITY, and a
// session that starts at the full size and the best quality.
class PictureSettings : public SimulatedSessionTest {
protected:
    void StartDevice(const std::string& model)
    {
        simdevice::StreamOptions so;
        so.followSession = true;
        so.model = model;
        so.fps = 30;
        so.keepSent = 400;
        SimulatedSessionTest::StartDevice(model, so);
    }
    void ConfigureLogin(AppGlobals& a) override
    {
        a.m_Setting.m_dwImageResolution = 0;
        a.m_Setting.m_dwAlarmTriggerQuality = 0;
    }
    void StartStream(AppGlobals& a) override
    {
        a.f_VideoConnected = 1;
        SimulatedSessionTest::StartStream(a);
    }
};

}  // namespace

TEST_F(PictureSettings, ResolutionAndQualityChangeTheShownPicture)
{
    StartDevice("ZK40");
    std::mutex mu;
    QSize lastSize;
    ui.SetFrameObserver([&](const QImage& img) {
        std::lock_guard<std::mutex> g(mu);
        lastSize = img.size();
    });
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    EXPECT_TRUE(WaitFor([] { return g_lpApp->w_ImageWidth == 704 && g_lpApp->w_ImageHeight == 240; }));
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(lastSize, QSize(704, 240));
    }

    // RESOLUTION: the device sends the small picture and the client shows it.
    EXPECT_EQ(ToggleResolution(), 1u);
    EXPECT_TRUE(WaitFor([] { return g_lpApp->w_ImageWidth == 352 && g_lpApp->w_ImageHeight == 240; }));
    const uint64_t shown = ui.ShownFrames();
    ASSERT_TRUE(ui.WaitForFrames(shown + 3, 10000));
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(lastSize, QSize(352, 240));
    }
    EXPECT_EQ(ToggleResolution(), 0u);
    EXPECT_TRUE(WaitFor([] { return g_lpApp->w_ImageWidth == 704; }));

    // IMAGE QUALITY: HIGH -> MIDDLE -> LOW gives ever smaller pictures on the wire.
    auto averageBytes = [&] {
        stream->SentPayloads();  // settle
        const auto sent = stream->SentPayloads();
        size_t total = 0, n = 0;
        for (size_t i = sent.size() > 10 ? sent.size() - 10 : 0; i < sent.size(); ++i, ++n) total += sent[i].size();
        return n ? total / n : 0;
    };
    auto settle = [&] {
        const uint64_t f = stream->FramesSent();
        ASSERT_TRUE(stream->WaitForFrames(f + 12, 10000));
    };
    settle();
    const size_t high = averageBytes();
    EXPECT_EQ(CycleQuality(), 1u);
    settle();
    const size_t middle = averageBytes();
    EXPECT_EQ(CycleQuality(), 2u);
    settle();
    const size_t low = averageBytes();
    EXPECT_GT(high, middle);
    EXPECT_GT(middle, low);
    EXPECT_EQ(device->Sessions()[0].quality, 2);
    // The client shows what the device now sends.
    std::set<QByteArray> shownHashes;
    ui.SetFrameObserver([&](const QImage& img) {
        std::lock_guard<std::mutex> g(mu);
        shownHashes.insert(PictureHash(img));
    });
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    ui.SetFrameObserver(nullptr);
    EXPECT_FALSE(shownHashes.empty());
    EXPECT_TRUE(sink->Ids().empty());
}

TEST_F(PictureSettings, ConnectDisconnectTenTimesLeavesNoThreadOrSocket)
{
    StartDevice("ZK40");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    SetReLoginHooks({});  // the kernel's own re-login thread
    // Settle: the descriptors of a running session.
    DisconnectSession();
    ASSERT_TRUE(WaitFor([&] { return stream->StreamsRunning() == 0; }));
    const int fdsDisconnected = OpenDescriptors();
    const int threadsDisconnected = RunningThreads();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(StartConnect());
        const uint64_t before = ui.ShownFrames();
        ASSERT_TRUE(ui.WaitForFrames(before + 3, 15000)) << "no picture after CONNECT";
        EXPECT_EQ(g_lpApp->f_VideoConnected.load(), 1u);
        DisconnectSession();
        EXPECT_EQ(g_lpApp->f_VideoConnected.load(), 0u);
        EXPECT_FALSE(g_lpApp->h_ReLoginThread);
        EXPECT_TRUE(WaitFor([&] { return stream->StreamsRunning() == 0; })) << "the stream is still open";
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= fdsDisconnected; })) << OpenDescriptors() << " > "
                                                                               << fdsDisconnected;
    // The session's recorder threads get a short bound in the teardown and may
    // be given up under load; they must still have ended by now.
    EXPECT_TRUE(WaitFor([&] { return RunningThreads() <= threadsDisconnected; }))
        << RunningThreads() << " > " << threadsDisconnected;
}

namespace {
// The off-screen renderer that also keeps the size the window would lay
// itself out for.
class LayoutRecordingRenderer : public OffscreenRenderer {
public:
    void OnImageSize(uint16_t width, uint16_t height) override
    {
        m_layout.store(uint32_t(width) << 16 | height);
        std::lock_guard<std::mutex> g(m_mu);
        if (m_sizes.empty() || m_sizes.back() != m_layout.load()) m_sizes.push_back(m_layout.load());
    }
    uint32_t Layout() const { return m_layout.load(); }
    std::vector<uint32_t> Sizes() const
    {
        std::lock_guard<std::mutex> g(m_mu);
        return m_sizes;
    }

private:
    std::atomic<uint32_t> m_layout{0};
    mutable std::mutex m_mu;
    std::vector<uint32_t> m_sizes;
};
}  // namespace

// The window's layout follows the picture it shows, not the one the decoder
// has just made: on a stream whose size changes while the window is slow to
// draw (the decoder runs ahead), every picture is drawn in the layout of its
// own size.
TEST_F(PictureSettings, TheLayoutFollowsTheShownPictureOnASizeChangingStream)
{
    StartDevice("ZK40");
    LayoutRecordingRenderer window;  // takes the window's place
    std::atomic<int> drawn{0}, mismatched{0};
    window.SetFrameObserver([&](const QImage&) {
        const uint32_t shown = uint32_t(g_lpApp->w_CurrentImageWidth) << 16 | g_lpApp->w_CurrentImageHeight;
        if (window.Layout() != shown) ++mismatched;
        ++drawn;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a slow window
    });
    StartSession();
    ASSERT_TRUE(window.WaitForFrames(3, 10000));
    for (int i = 0; i < 4; ++i) {
        const DWORD resolution = ToggleResolution();  // 704 x 240 <-> 352 x 240
        const WORD width = resolution == 0 ? 704 : 352;
        ASSERT_TRUE(WaitFor([&] { return g_lpApp->w_CurrentImageWidth == width; }, 15000)) << i;
        const uint64_t shown = window.ShownFrames();
        ASSERT_TRUE(window.WaitForFrames(shown + 3, 15000));
    }
    window.SetFrameObserver(nullptr);
    Shutdown();
    SetMainWindowHooks(&ui);
    EXPECT_GT(drawn.load(), 20);
    EXPECT_EQ(mismatched.load(), 0) << "pictures drawn in the layout of another size";
    const auto sizes = window.Sizes();
    EXPECT_EQ(sizes.size(), 5u) << "the layout changed with each size shown, and only then";
}
