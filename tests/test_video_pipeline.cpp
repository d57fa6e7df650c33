// The live video pipeline end to end against the simulated device on
// loopback: receive, parse, decode, show, and the re-login cycle.
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <pthread.h>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "media/offscreen_renderer.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/rze_format.h"
#include "media/shown_picture.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/gui_heartbeat.h"
#include "support/scratch_dir.h"
#include "support/session_fixture.h"
#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/core/session_commands.h"

namespace {
using Clock = std::chrono::steady_clock;

// Every thread of a session ends within its bounds: none is given up.
class VideoPipeline : public SimulatedSessionTest {
protected:
    VideoPipeline() { checkAbandonedThreads = true; }
};
}  // namespace

TEST_F(VideoPipeline, PicturesArriveAndAreShownExactlyAsSentInBothHeaderFormats)
{
    for (const char* model : {"ZK40", "ZK60"}) {  // ZK40 (1007) asks for the tagged header, ZK60 never
        SCOPED_TRACE(model);
        std::set<QByteArray> shown;
        std::mutex mu;
        ui.SetFrameObserver([&](const QImage& img) {
            std::lock_guard<std::mutex> g(mu);
            shown.insert(PictureHash(img));
        });
        auto so = SmallStream();
        so.writeChunk = 97;  // frames reach the client in many small pieces
        StartDevice(model, so);
        StartSession();
        EXPECT_EQ(g_lpApp->dw_NewHeaderFormat.load(), std::string(model) == "ZK40" ? 1u : 0u);
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 15, 10000));
        EXPECT_EQ(g_lpApp->w_ImageWidth, 176);
        EXPECT_EQ(g_lpApp->w_ImageHeight, 120);
        EXPECT_EQ(g_lpApp->f_VideoStarted.load(), 1u);
        EXPECT_GT(g_lpApp->dw_ReceivedBytes.load(), 0u);
        Shutdown();
        std::set<QByteArray> sent;
        for (const auto& p : stream->SentPayloads()) sent.insert(PictureHash(DecodeToImage(p)));
        ui.SetFrameObserver(nullptr);  // before taking the test's lock: the observer takes it too
        std::lock_guard<std::mutex> g(mu);
        EXPECT_GE(shown.size(), 10u);
        for (const auto& h : shown) EXPECT_TRUE(sent.count(h)) << "a shown picture the device never sent";
        EXPECT_EQ(Logins(), 1u);
        device->Stop();
    }
}

// The picture job runs on the show thread: pictures go on being shown while
// the kernel dispatcher is busy with another command (here: its mailbox held
// for a second), and each carries the time its last byte was read and its
// interval after the picture before it by the device's time stamps (what the
// frame-rate figures after a stall go by).
TEST_F(VideoPipeline, PicturesAreShownWhileTheKernelDispatcherIsBusy)
{
    std::atomic<int> stamped{0}, unstamped{0}, timed{0};
    ui.SetFrameObserver([&](const QImage&) {
        const DWORD interval = g_lpApp->dw_CurrentImageInterval.load();
        if (interval >= 1 && interval < 1000) ++timed;
        const uint64_t arrived = CurrentPictureArrivalNs();
        const uint64_t now = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
        if (arrived > 0 && arrived <= now) ++stamped;
        else ++unstamped;
    });
    StartDevice("ZK60", SmallStream(50));
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    // The mailbox is taken: no command reaches the dispatcher meanwhile.
    auto ready = Grab(g_lpApp->h_KernelMessageReadySem);
    ASSERT_EQ(plat::WaitForSingleObject(ready.get(), 5000), plat::WAIT_OBJECT_0);
    const uint64_t before = ui.ShownFrames();
    const bool shown = ui.WaitForFrames(before + 20, 3000);
    const uint64_t during = ui.ShownFrames() - before;
    ready->Release(1);
    EXPECT_TRUE(shown) << "pictures shown while the dispatcher was busy: " << during;
    Shutdown();
    ui.SetFrameObserver(nullptr);
    EXPECT_GE(stamped.load(), 25);
    EXPECT_EQ(unstamped.load(), 0);
    // (A picture after a gap of a second or more in the device's own stamps,
    // as a starved device on a loaded machine leaves, carries none.)
    EXPECT_GE(timed.load(), 20) << "pictures shown with their interval by the device's time stamps";
}

// Each picture is decoded and drawn on the thread that read it (no hand-off
// to wake another thread for); with the pacing timer turned on (no model does it)
// during the session, the show thread takes the pictures over where the
// slots stand and takes its paced path: every picture shown is one the device
// sent, and the thread still ends at once with the session.
TEST_F(VideoPipeline, PacedShowingShowsTheSentPicturesAndEnds)
{
    std::set<QByteArray> shown;
    std::vector<std::string> drawnOn;  // the thread each picture was drawn on
    std::mutex mu;
    ui.SetFrameObserver([&](const QImage& img) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> g(mu);
        shown.insert(PictureHash(img));
        drawnOn.emplace_back(name);
    });
    StartDevice("ZK60", SmallStream(50));
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    g_lpApp->C_FramePacingTimer.m_dwEnabled = 1;
    g_lpApp->C_FramePacingTimer.Start("ZK60");
    ASSERT_NE(g_lpApp->C_FramePacingTimer.m_dwTimerId, 0u);
    const uint64_t before = ui.ShownFrames();
    ASSERT_TRUE(ui.WaitForFrames(before + 15, 10000));
    EXPECT_LT(OwnShutdown(), testsupport::kShutdownOwnMs);  // the stream's receive time-out is 20 s
    std::set<QByteArray> sent;
    for (const auto& p : stream->SentPayloads()) sent.insert(PictureHash(DecodeToImage(p)));
    ui.SetFrameObserver(nullptr);  // before taking the test's lock: the observer takes it too
    std::lock_guard<std::mutex> g(mu);
    EXPECT_GE(shown.size(), 10u);
    for (const auto& h : shown) EXPECT_TRUE(sent.count(h)) << "a shown picture the device never sent";
    // The receive thread first, the show thread from the hand-over on, never back.
    ASSERT_GE(drawnOn.size(), 20u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(drawnOn[i], "hv-receive") << "picture " << i;
    const auto handOver = std::find(drawnOn.begin(), drawnOn.end(), "hv-show");
    ASSERT_NE(handOver, drawnOn.end());
    EXPECT_LE(std::count(handOver, drawnOn.end(), "hv-receive"), 0);
    EXPECT_GE(std::count(handOver, drawnOn.end(), "hv-show"), 10);
}

TEST_F(VideoPipeline, ACutStreamStartsExactlyOneReLoginThatResumesThePicture)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    const std::string firstSession = g_szSessionID;
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    const uint64_t before = ui.ShownFrames();
    ASSERT_TRUE(ui.WaitForFrames(before + 10, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Logins(), 2u);
    EXPECT_EQ(stream->StreamsStarted(), 2u);
    EXPECT_EQ(StatusCount(RELOGIN_STATUS_START), 1);
    EXPECT_EQ(StatusCount(RELOGIN_STATUS_CONNECTED), 1);
    EXPECT_EQ(StatusCount(RELOGIN_STATUS_FAILED), 0);
    // The new stream runs on the new login's session value.
    EXPECT_NE(firstSession, std::string(g_szSessionID));
    bool found = false;
    for (const auto& s : device->Sessions()) found |= s.id == g_szSessionID;
    EXPECT_TRUE(found);
}

TEST_F(VideoPipeline, ManualRecordingGoesOnInTheSameFileAcrossACutStream)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 10, 10000));
    const std::string path = a.C_UserRecord.CurrentPath();
    ASSERT_FALSE(path.empty());

    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 15, 10000));
    EXPECT_TRUE(a.C_UserRecord.IsRecording());
    EXPECT_EQ(a.C_UserRecord.CurrentPath(), path);  // resumed, not a new file
    ASSERT_TRUE(a.C_UserRecord.StopRecord());
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "the record file was never finished";

    RzeFileInfo info;
    std::string error;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
    EXPECT_TRUE(info.indexed);
    ASSERT_GE(info.frames.size(), 20u);
    for (size_t i = 0; i < info.frames.size(); ++i) {
        EXPECT_EQ(info.frames[i].number, info.frames[0].number + i) << "frame numbers run on across the re-login";
        std::vector<uint8_t> picture;
        ASSERT_TRUE(ReadRzePicture(path, info.frames[i], picture));
        EXPECT_FALSE(DecodeToImage(picture).isNull()) << "frame " << i << " decodes";
    }
    // Only one recording exists in the folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.path().extension() == ".rze";
    EXPECT_EQ(files, 1);
}

TEST_F(VideoPipeline, MotionFromTheDeviceRecordsOneAlarmFileAndListsIt)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_bAlarmTriggerRecord = 1;
    a.m_Setting.m_strRecordPath = dir.Path();
    g_SystemConfig.SetFolder(dir.Path());

    ASSERT_TRUE(stream->WaitForFrames(40, 10000));
    simdevice::FrameEvents motion;
    motion.motionPresent = true;
    motion.motion = 0x0001;  // channel 1
    stream->SetNextEvents(motion, 10);
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 30, 10000));
    // The recording ends with the event; give the recorder its moment to close the file.
    std::vector<AlarmDBItem> items;
    bool exists = false;
    for (int i = 0; i < 200; ++i) {
        items.clear();
        if (SystemConfig::ReadList(g_SystemConfig.AlarmDbPath(), items, exists) && !items.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(items.size(), 1u) << "one alarm recording listed";
    const std::string path = items[0].szFilePath;
    RzeFileInfo info;
    std::string error;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << path << ": " << error;
    EXPECT_TRUE(info.indexed);
    EXPECT_EQ(items[0].dwFrameCount, info.frames.size());
    // Pre-alarm pictures first, then the ten alarm frames, numbered in order.
    EXPECT_GE(info.frames.size(), 20u);
    for (size_t i = 1; i < info.frames.size(); ++i)
        EXPECT_EQ(info.frames[i].number, info.frames[i - 1].number + 1);
    for (const auto& f : info.frames) {
        std::vector<uint8_t> picture;
        ASSERT_TRUE(ReadRzePicture(path, f, picture));
        EXPECT_FALSE(DecodeToImage(picture).isNull());
    }
    g_SystemConfig.SetFolder("");
}

TEST_F(VideoPipeline, AStalledDeviceIsDetectedAndTheSessionComesBack)
{
    SetVideoReceiveTimeoutSeconds(1);
    StartDevice("ZK60", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    stream->InjectFault(simdevice::StreamFault::Stall);
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    EXPECT_EQ(Logins(), 2u);
}

TEST_F(VideoPipeline, ReLoginRetriesWithBackOffWhileTheDeviceRefuses)
{
    StartDevice("ZK60", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.status = 503;
    plan.count = 2;
    plan.path = "/Login.cgi";
    device->SetFault(plan);
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
    EXPECT_EQ(Logins(), 4u);  // the first login, two refused, one accepted
    std::vector<int> codes;
    for (auto& s : ui.StatusPosts()) codes.push_back(s.first);
    EXPECT_EQ(codes, (std::vector<int>{1, 3, 0, 6, 1, 3, 0, 6, 1, 5}));
}

TEST_F(VideoPipeline, AFailedReLoginShowsItsCauseAfterTheFailureText)
{
    struct Case {
        const char* what;
        const char* fault;  // simulated device fault on the login, "" for none; "off" for no device
        const char* password;
        const char* cause;  // "%s" stands for "127.0.0.1:<port>"
    };
    const Case cases[] = {
        {"wrong account", "", "9999", "%s: wrong user name or password"},
        {"too many users", "status:202@-1/Login.cgi", "1234", "%s: too many users are logged in (status 202)"},
        {"nothing listening", "off", "1234", "%s refused the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartDevice("ZK60", SmallStream());
        StartSession();
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
        const int failedBefore = StatusCount(RELOGIN_STATUS_FAILED);
        const uint16_t port = device->Port();
        g_lpApp->m_Setting.m_strPassword = c.password;
        if (std::string(c.fault) == "off") {
            device->Stop();  // the stream is lost with it
        } else {
            if (*c.fault) {
                simdevice::FaultPlan plan;
                std::string error;
                ASSERT_TRUE(simdevice::ParseFaultText(c.fault, plan, error)) << error;
                device->SetFault(plan);
            }
            stream->InjectFault(simdevice::StreamFault::CutMidFrame);
        }
        for (int i = 0; i < 1000 && StatusCount(RELOGIN_STATUS_FAILED) == failedBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(StatusCount(RELOGIN_STATUS_FAILED), failedBefore);
        std::string cause = c.cause;
        if (const size_t at = cause.find("%s"); at != std::string::npos)
            cause.replace(at, 2, "127.0.0.1:" + std::to_string(port));
        // A re-login that reached the device while it was still closing down
        // fails with another (true) cause; the next attempt finds it gone.
        for (int i = 0; i < 1500 && ReLoginFailureCause() != cause; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ReLoginFailureCause(), cause);
        // What the main window's status line shows for the failure.
        std::string text;
        EXPECT_EQ(ShowStatusAction(RELOGIN_STATUS_FAILED, 0, &text), StatusAction::Text);
        EXPECT_EQ(text, "Login process is failed,wait a moment !!  " + cause);
        Shutdown();
        device->Stop();
        EXPECT_EQ(ReLoginFailureCause(), cause);  // kept until a re-login starts again
    }
}

TEST_F(VideoPipeline, GarbageAndOversizedFramesAreDroppedAndTheNextOneIsShown)
{
    for (auto fault : {simdevice::StreamFault::GarbageFrame, simdevice::StreamFault::OversizedLength,
                       simdevice::StreamFault::ZeroLength, simdevice::StreamFault::NotPicture}) {
        SCOPED_TRACE(int(fault));
        std::set<QByteArray> shown;
        std::mutex mu;
        ui.SetFrameObserver([&](const QImage& img) {
            std::lock_guard<std::mutex> g(mu);
            shown.insert(PictureHash(img));
        });
        StartDevice("ZK60", SmallStream(0));  // flag-word header: lengths up to 4 GB can be declared
        StartSession();
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
        const uint64_t sentBefore = stream->FramesSent();
        stream->InjectFault(fault);
        ASSERT_TRUE(stream->WaitForFrames(sentBefore + 20, 10000));
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 10, 10000));
        Shutdown();
        EXPECT_EQ(Logins(), 1u);  // no lost stream
        EXPECT_EQ(stream->StreamsStarted(), 1u);
        std::set<QByteArray> sent;
        for (const auto& p : stream->SentPayloads()) sent.insert(PictureHash(DecodeToImage(p)));
        ui.SetFrameObserver(nullptr);  // before taking the test's lock: the observer takes it too
        std::lock_guard<std::mutex> g(mu);
        for (const auto& h : shown) EXPECT_TRUE(sent.count(h));
        device->Stop();
    }
}

TEST_F(VideoPipeline, NoPictureFramesShowABlackPictureOfTheStandardsSize)
{
    StartDevice("ZK60", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    simdevice::FrameEvents e;
    e.noPicture = true;
    e.imageSize = 1;
    stream->SetNextEvents(e, 1000);
    for (int i = 0; i < 200 && !(g_lpApp->f_VideoLoss.load() && ui.LastImage().width() == 320); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QImage img = ui.LastImage();
    EXPECT_EQ(g_lpApp->f_VideoLoss.load(), 1u);
    ASSERT_EQ(img.width(), 320);
    EXPECT_EQ(img.height(), 228);  // NTSC
    EXPECT_EQ(img.pixel(100, 100) & 0xFFFFFF, 0u);
}

TEST_F(VideoPipeline, DisconnectAnswersTheStopHandshakeAndStartsNoReLogin)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    AppGlobals& a = *g_lpApp;
    auto t0 = Clock::now();
    Grab(a.h_NotifyGetJPEGImageThreadResetEvent)->Set();
    EXPECT_EQ(plat::WaitForSingleObject(Grab(a.h_FeedBackForNotifyResetEvent), 5000), plat::WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));  // the stream's receive time-out is 20 s
    ASSERT_TRUE(RequestSessionTeardown(10000));
    EXPECT_FALSE(a.h_GetJpegImageThread);
    EXPECT_FALSE(a.h_ComposeImageDataThread);
    EXPECT_FALSE(a.h_ShowImageDataThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Logins(), 1u);
    EXPECT_EQ(stream->StreamsStarted(), 1u);
    EXPECT_FALSE(a.h_ReLoginThread);
    EXPECT_EQ(a.f_VideoConnected.load(), 0u);
}

// The receive thread decodes each frame it reads; when every decode slot is
// taken (paced showing, the show thread still drawing) it waits for one, and a
// DISCONNECT reaches it there: the stop is answered at once.
TEST_F(VideoPipeline, DisconnectReachesTheReceiveThreadWaitingForADecodeSlot)
{
    std::atomic<bool> hold{false}, held{false};
    ui.SetFrameObserver([&](const QImage&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "hv-show") return;
        while (hold.load()) {  // the show thread stays in its picture job
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    StartDevice("ZK60", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    AppGlobals& a = *g_lpApp;
    hold = true;
    a.C_FramePacingTimer.m_dwEnabled = 1;
    a.C_FramePacingTimer.Start("ZK60");
    for (int i = 0; i < 500 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held.load());
    // A few more frames fill the slots; then the receive thread waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(a.h_JPEGImageBufferSem->Count(), 0);
    const auto t0 = Clock::now();
    Grab(a.h_NotifyGetJPEGImageThreadResetEvent)->Set();
    // The show thread holds the slots until the answer has come (or 20 s).
    EXPECT_EQ(plat::WaitForSingleObject(Grab(a.h_FeedBackForNotifyResetEvent), 20000), plat::WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    hold = false;
    EXPECT_LT(OwnShutdown(), testsupport::kShutdownOwnMs);
    ui.SetFrameObserver(nullptr);
}

TEST_F(VideoPipeline, ShutDownEndsEveryThreadWithinItsBoundsWithoutReLogin)
{
    for (bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "while the device stalls" : "while streaming");
        StartDevice("ZK40", SmallStream());
        StartSession();
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
        if (stalled) {
            stream->InjectFault(simdevice::StreamFault::Stall);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_LT(OwnShutdown(), testsupport::kShutdownOwnMs);  // a stall is held for good, the receive time-out is 20 s
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Logins(), 1u);
        EXPECT_EQ(StatusCount(RELOGIN_STATUS_START), 0);
        device->Stop();
    }
}

TEST_F(VideoPipeline, ShutDownDuringAReLoginBackOffEndsIt)
{
    StartDevice("ZK60", SmallStream());
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    ReLoginTiming t = GetReLoginTiming();
    t.failedPauseMs = 60000;  // the re-login waits long after its failed attempt
    SetReLoginTiming(t);
    simdevice::FaultPlan plan;
    plan.kind = simdevice::FaultKind::Status;
    plan.status = 503;
    plan.count = -1;
    plan.path = "/Login.cgi";
    device->SetFault(plan);
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    for (int i = 0; i < 500 && Logins() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Logins(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(OwnShutdown(), testsupport::kShutdownOwnMs);  // the back-off is 60 s
}

TEST(ReLoginBackoff, GrowsEvery2000AttemptsAndNeverExceeds30Seconds)
{
    EXPECT_EQ(ReLoginBackoffMs(0), 3000u);
    EXPECT_EQ(ReLoginBackoffMs(1999), 3000u);
    EXPECT_EQ(ReLoginBackoffMs(2000), 6000u);
    EXPECT_EQ(ReLoginBackoffMs(19999), 30000u);
    EXPECT_EQ(ReLoginBackoffMs(4000000000u), 30000u);
}

namespace {

// The main window's way of showing pictures, without its widgets: each
// picture is shown where the decoder wrote it (doubled when drawn), and a
// slot the decoder is about to write is let go of first. Counts how often the
// decoder came for the slot still on screen (the window then had to copy it).
class WindowLikeRenderer : public OffscreenRenderer {
public:
    render::FramePresenter presenter;
    std::atomic<int> shownSlotWanted{0};

    void ShowImageJob() override
    {
        AppGlobals* a = g_lpApp;
        const uint8_t* picture = a ? a->p_CurrentImage.load() : nullptr;
        if (picture) {
            const int w = a->w_CurrentImageWidth, h = a->w_CurrentImageHeight;
            presenter.PresentWindowed(picture, w, h, shown::RowBytes(w), a->f_CurrentImageDoubled != 0, 720, 576);
            // A slow window: the decoder fills every free slot meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        OffscreenRenderer::ShowImageJob();
    }
    void LetGoOfPicture(const uint8_t* begin, size_t bytes) override
    {
        presenter.Paint([&](const QImage& img, bool) {
            if (!img.isNull() && img.constBits() >= begin && img.constBits() < begin + bytes) ++shownSlotWanted;
        });
        presenter.LetGoOf(begin, bytes);
    }
};

}  // namespace

// The window shows each picture in the decoder's own slot, without a copy:
// while pictures stream in as fast as the client takes them, a painter that
// draws all the time only ever sees whole pictures the device sent (line
// doubled exactly as the old path doubled them), and the decoder never has to
// take back the slot on screen.
TEST_F(VideoPipeline, TheWindowShowsEachPictureInTheDecodersSlotAndNeverATornOne)
{
    WindowLikeRenderer window;
    SetMainWindowHooks(&window);
    auto so = SmallStream(0);  // unpaced
    so.width = 704;
    so.height = 240;
    // Every picture sent is kept: unpaced, the device runs a few hundred
    // pictures ahead of the window (the socket buffers hold them), and a
    // picture seen early must still be among those compared.
    so.keepSent = 1u << 20;
    StartDevice("ZK40", so);
    StartSession();
    std::atomic<bool> painting{true};
    std::vector<QImage> seen;
    int drawn = 0;
    std::thread painter([&] {
        while (painting) {
            // As the GUI thread draws it, into a 32-bit image.
            QImage target(704, 480, QImage::Format_RGB32);
            QPainter p(&target);
            if (!window.presenter.Draw(p, QPoint(0, 0), QRegion(target.rect()), false).isEmpty()) {
                ++drawn;
                if (seen.size() < 200 && drawn % 3 == 0) seen.push_back(target);
            }
        }
    });
    ASSERT_TRUE(window.WaitForFrames(200, 20000));
    painting = false;
    painter.join();
    const int shownSlotWanted = window.shownSlotWanted;  // (freeing the buffers at the end lets go of all)
    Shutdown();
    SetMainWindowHooks(&ui);
    EXPECT_FALSE(window.presenter.Copy().isNull());  // still shown, from a copy

    // Every picture drawn is one the device sent, doubled as the old path did.
    ASSERT_LT(stream->SentPayloads().size(), so.keepSent);  // none dropped
    std::set<QByteArray> sent;
    // The buffers are made once: hundreds of pictures are compared, and
    // fresh megabytes for each took most of the time of a sanitizer build.
    std::vector<uint8_t> bottomUp(size_t(704) * 240 * 3), doubled(bottomUp.size() * 2);
    QImage expect(704, 480, QImage::Format_BGR888);
    for (const auto& jpeg : stream->SentPayloads()) {
        const QImage upright = DecodeToImage(jpeg);
        ASSERT_EQ(upright.size(), QSize(704, 240));
        for (int y = 0; y < 240; ++y)
            std::memcpy(bottomUp.data() + size_t(239 - y) * 704 * 3, upright.constScanLine(y), 704 * 3);
        ASSERT_TRUE(render::DoubleLines(bottomUp.data(), 704, 240, doubled.data(), doubled.size()));
        for (int y = 0; y < 480; ++y)
            std::memcpy(expect.scanLine(y), doubled.data() + size_t(479 - y) * 704 * 3, 704 * 3);
        sent.insert(PictureHash(expect));
    }
    EXPECT_GT(drawn, 0);
    ASSERT_FALSE(seen.empty());
    for (const QImage& img : seen)
        EXPECT_TRUE(sent.count(PictureHash(img.convertToFormat(QImage::Format_BGR888))))
            << "a drawn picture the device never sent (torn or wrongly doubled)";
    EXPECT_EQ(shownSlotWanted, 0);
}

// A no-picture frame's record holds the last picture's bytes, or none: never
// bytes of another picture, and every picture in the file decodes.
TEST_F(VideoPipeline, NoPictureRecordsHoldTheLastPictureOrNothing)
{
    auto so = SmallStream(50);
    so.noPictureEvery = 3;
    StartDevice("ZK40", so);
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    ASSERT_TRUE(stream->WaitForFrames(stream->FramesSent() + 45, 10000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    const std::string path = a.C_UserRecord.CurrentPath();
    ASSERT_TRUE(a.C_UserRecord.StopRecord());
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "the record file was never finished";

    RzeFileInfo info;
    std::string error;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
    std::vector<uint8_t> last;  // the last picture's bytes before a record
    int noPicture = 0, matching = 0, empty = 0;
    for (size_t i = 0; i < info.frames.size(); ++i) {
        std::vector<uint8_t> picture;
        ASSERT_TRUE(ReadRzePicture(path, info.frames[i], picture));
        if (!picture.empty()) {
            EXPECT_FALSE(DecodeToImage(picture).isNull()) << "record " << i << " decodes";
        }
        if (!info.frames[i].noPicture) {
            last = picture;
            continue;
        }
        ++noPicture;
        if (picture.empty()) {
            ++empty;
        } else if (!last.empty()) {
            EXPECT_EQ(picture, last) << "record " << i << " holds bytes of another picture";
            matching += picture == last;
        }
    }
    EXPECT_GE(noPicture, 10);
    EXPECT_GE(matching + empty, noPicture - 1);  // the first may follow a picture before the file
}
