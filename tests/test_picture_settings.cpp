// RESOLUTION and IMAGE QUALITY change the picture the client shows, and
// CONNECT/DISCONNECT cycles with the real re-login thread and live stream
// leave no thread or socket behind; against the simulated device on loopback.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <chrono>
#include <dirent.h>
#include <mutex>
#include <set>
#include <thread>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/login_exchange.h"
#include "kernel/relogin_thread.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"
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

class PictureSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetProgramFolderOverride(dir.Path());
        SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
        previousSink = plat::SetMessageSink(sink);
        dir.Write("CtrlFile.ini", "[DEVICE NUMBER]\n0\n[EOF]\nEND\n");
        ReLoginTiming t;
        t.refusedWaitMs = 200;
        t.failedPauseMs = 50;
        t.backoffUnitMs = 50;
        t.retryPauseMs = 50;
        t.startDelayMs = 50;
        SetReLoginTiming(t);
    }
    void TearDown() override
    {
        Shutdown();
        if (device) device->Stop();
        SetReLoginTiming(ReLoginTiming());
        plat::SetMessageSink(previousSink);
        plat::SetProgramFolderOverride("");
        SetLocalAddressProvider(nullptr);
    }
    void StartDevice(const std::string& model)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        device = std::make_unique<simdevice::Device>(o);
        simdevice::StreamOptions so;
        so.followSession = true;
        so.model = model;
        so.fps = 30;
        so.keepSent = 400;
        stream = std::make_unique<simdevice::VideoStream>(so);
        stream->Install(*device);
        ASSERT_TRUE(device->Start());
    }
    void StartSession()
    {
        RegisterVideoThreads();
        ASSERT_EQ(InitLocalAddress(), 1);
        ASSERT_EQ(InitKernelObject(), 1);
        ASSERT_EQ(AllocateSystemBuffer(), 1);
        ASSERT_EQ(InitialSemaphore(), 1);
        AppGlobals& a = *g_lpApp;
        a.m_Setting.m_strServerName = "127.0.0.1";
        a.m_Setting.m_wWebPort = device->Port();
        a.m_Setting.m_strUsername = "admin";
        a.m_Setting.m_strPassword = "1234";
        a.m_Setting.m_dwImageResolution = 0;
        a.m_Setting.m_dwAlarmTriggerQuality = 0;
        LoginOptions lo;
        lo.fShowAddressError = false;
        ASSERT_TRUE(PerformLogin(lo).Ok());
        ASSERT_TRUE(RequestDeviceInformation());
        ASSERT_EQ(InitProcessResource(), 1);
        ASSERT_EQ(InitLoginResource(), 1);
        a.f_VideoConnected = 1;
        Grab(a.h_StartToGetJpegImageEvent)->Set();
    }
    void Shutdown()
    {
        if (!g_lpApp) return;
        ExitLoginResource();
        ExitProcessResource();
        FreeSystemBuffer();
        ReleaseSystemSemaphore();
        delete g_lpApp;
        g_lpApp = nullptr;
    }

    ScratchDir dir;
    std::shared_ptr<plat::RecordingMessageSink> sink = std::make_shared<plat::RecordingMessageSink>();
    std::shared_ptr<plat::MessageSink> previousSink;
    OffscreenRenderer ui;
    std::unique_ptr<simdevice::Device> device;
    std::unique_ptr<simdevice::VideoStream> stream;
};

QByteArray HashOf(const QImage& img)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (int y = 0; y < img.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 3));
    return h.result();
}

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
        shownHashes.insert(HashOf(img));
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
