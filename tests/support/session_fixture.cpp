/*
 * Helpers and the SimulatedSessionTest fixture, which runs a full client session against a
 * simulated device. SetUp points the folders, the local address and the message sink at the
 * scratch folder and shortens the re-login waits. StartDevice must come before StartSession,
 * because StartSession reads the device's port. StartSession runs the start-up steps in order,
 * asserting each one, then calls the virtual StartStream hook. Shutdown does nothing once g_lpApp
 * is null, so a test may shut down early and TearDown's call still holds; TearDown then undoes
 * every global SetUp changed.
 */
#include "support/session_fixture.h"

#include <cstdio>

#include <QByteArrayView>
#include <QCryptographicHash>

#include <cstring>
#include <optional>

#include "kernel/handles.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/session/app.h"
#include "kernel/session/login_exchange.h"
#include "media/jpeg_decoder.h"
#include "support/gui_heartbeat.h"
#include "media/video_threads.h"
#include "platform/paths.h"
#include "platform/thread.h"

QByteArray PictureHash(const QImage& img)
{
    // Hashes only width*3 bytes of each row, so the padding Qt adds to a 24-bit scanline does not
    // count; for example, width 175 hashes 525 bytes of a 528-byte scanline.
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (int y = 0; y < img.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 3));
    return h.result();
}

QImage DecodeToImage(const std::vector<uint8_t>& jpeg)
{
    // One decoder and picture buffer per thread, kept: tests decode thousands
    // of sent pictures, and a fresh 1.5-MB buffer each time took most of
    // their time in a sanitizer build.
    thread_local JpegDecoder d;
    thread_local std::vector<uint8_t> pic(kPictureBufferBytes);
    uint16_t w = 0, h = 0;
    if (!d.Decode(jpeg.data(), jpeg.size(), pic.data(), pic.size(), &w, &h)) return {};
    QImage img(w, h, QImage::Format_BGR888);
    // The decoder's buffer holds rows bottom-up, so picture row y is copied from buffer row h-1-y;
    // with h=120, row 0 comes from buffer row 119.
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), pic.data() + size_t(h - 1 - y) * w * 3, size_t(w) * 3);
    return img;
}

simdevice::StreamOptions SmallStream(unsigned fps)
{
    simdevice::StreamOptions so;
    so.width = 176;
    so.height = 120;
    so.fps = fps;
    so.keepSent = 5000;
    return so;
}

void SimulatedSessionTest::SetUp()
{
    plat::SetProgramFolderOverride(dir.Path());
    plat::SetDesktopFolderOverride(std::optional<std::string>(dir.Path()));
    SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
    previousSink = plat::SetMessageSink(sink);
    dir.Write("CtrlFile.ini", "[DEVICE NUMBER]\n0\n[EOF]\nEND\n");
    SetReLoginTiming(FastReLogin());
    // Recorded so that TearDown counts only threads given up during this test, not those given up
    // by earlier tests in the same program.
    abandonedBefore = plat::AbandonedThreadCount();
}

void SimulatedSessionTest::TearDown()
{
    // The session is shut down before the device stops. This call does nothing if the test already
    // shut the session down.
    Shutdown();
    if (device) device->Stop();
    SetReLoginTiming(ReLoginTiming());
    SetVideoReceiveTimeoutSeconds(20);
    plat::SetMessageSink(previousSink);
    plat::SetProgramFolderOverride("");
    plat::SetDesktopFolderOverride(std::nullopt);
    SetLocalAddressProvider(nullptr);
    g_SystemConfig.SetFolder("");
    if (checkAbandonedThreads) {
        EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore) << "a thread was given up";
    }
}

ReLoginTiming SimulatedSessionTest::FastReLogin()
{
    ReLoginTiming t;
    t.refusedWaitMs = 200;
    t.failedPauseMs = 50;
    t.backoffUnitMs = 50;
    t.retryPauseMs = 50;
    t.startDelayMs = 50;
    return t;
}

void SimulatedSessionTest::StartDevice(const std::string& model, const simdevice::StreamOptions& so)
{
    simdevice::DeviceOptions o;
    o.model = model;
    device = std::make_unique<simdevice::Device>(o);
    stream = std::make_unique<simdevice::VideoStream>(so);
    stream->Install(*device);
    std::string error;
    ASSERT_TRUE(device->Start(&error)) << error;
}

void SimulatedSessionTest::StartSession()
{
    RegisterVideoThreads();  // as main() does
    // Each start-up step reports success as 1. A failed assertion returns from StartSession at
    // once, so the later steps do not run.
    ASSERT_EQ(InitLocalAddress(), 1);
    ASSERT_EQ(InitKernelObject(), 1);
    ASSERT_EQ(AllocateSystemBuffer(), 1);
    ASSERT_EQ(InitialSemaphore(), 1);
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_strServerName = "127.0.0.1";
    // The login goes to the simulated device on loopback, at the port it started on.
    a.m_Setting.m_wWebPort = device->Port();
    a.m_Setting.m_strUsername = "admin";
    a.m_Setting.m_strPassword = "1234";
    ConfigureLogin(a);
    LoginOptions lo;
    lo.fShowAddressError = false;
    ASSERT_TRUE(PerformLogin(lo).Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    ASSERT_EQ(InitProcessResource(), 1);
    ASSERT_EQ(InitLoginResource(), 1);
    StartStream(a);
}

void SimulatedSessionTest::StartStream(AppGlobals& a) { Grab(a.h_StartToGetJpegImageEvent)->Set(); }

long SimulatedSessionTest::OwnShutdown()
{
    testsupport::OwnStopwatch own;
    Shutdown();
    const long ms = own.ElapsedMs();
    std::printf("[ figure ] the shut-down: %ld ms own time (%lld ms by the wall clock)\n", ms,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shutdownTime).count()));
    return ms;
}

void SimulatedSessionTest::Shutdown()
{
    if (!g_lpApp) return;
    // Only the exit of the login and process resources is timed; freeing the buffers and the
    // semaphore comes after it and is not part of shutdownTime.
    const auto t0 = Clock::now();
    ExitLoginResource();
    ExitProcessResource();
    shutdownTime = Clock::now() - t0;
    FreeSystemBuffer();
    ReleaseSystemSemaphore();
    delete g_lpApp;
    // Nulling g_lpApp makes a second Shutdown, such as TearDown's after OwnShutdown, return at
    // once.
    g_lpApp = nullptr;
}

size_t SimulatedSessionTest::Requests(const std::string& path) const
{
    size_t n = 0;
    // Counts each request the device recorded with exactly this path, whatever its parameters.
    for (const auto& r : device->Requests()) n += r.path == path;
    return n;
}

int SimulatedSessionTest::StatusCount(int code) const
{
    int n = 0;
    // Counts the status posts whose first element equals code.
    for (auto& s : ui.StatusPosts()) n += s.first == code;
    return n;
}
