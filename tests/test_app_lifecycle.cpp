#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "kernel/handles.h"
#include "kernel/player_launch.h"
#include "kernel/cgi_client.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/request_worker.h"
#include "kernel/session_threads.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/scratch_dir.h"

namespace {
class FakeWindows : public AppWindows {
public:
    int logins = 0;
    int mains = 0;
    bool acceptLogin = true;
    std::vector<WORD> results{30};  // w_LoginResult left by each login window
    LoginPrefill lastPrefill;
    std::function<void()> duringMain;
    int dpi = 96;

    bool RunLoginDialog(const LoginPrefill& prefill) override
    {
        lastPrefill = prefill;
        ++logins;
        if (!acceptLogin) return false;
        g_lpApp->w_LoginResult = results[std::min<size_t>(size_t(logins - 1), results.size() - 1)];
        return true;
    }
    void ScreenDpi(int* x, int* y) override { *x = *y = dpi; }
    void RunMainWindow() override
    {
        ++mains;
        if (duringMain) duringMain();
        MainWindowShutdown();
    }
};

class AppLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetProgramFolderOverride(dir.Path());
        plat::SetDesktopFolderOverride(std::optional<std::string>(dir.Path()));
        SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
        RegisterVideoThreads();  // as main() does
        previousSink = plat::SetMessageSink(sink);
        dir.Write("CtrlFile.ini", "[DEVICE NUMBER]\n0\n[EOF]\nEND\n");
    }
    void TearDown() override
    {
        plat::SetMessageSink(previousSink);
        plat::SetProgramFolderOverride("");
        plat::SetDesktopFolderOverride(std::nullopt);
        SetLocalAddressProvider(nullptr);
    }
    ScratchDir dir;
    std::shared_ptr<plat::RecordingMessageSink> sink = std::make_shared<plat::RecordingMessageSink>();
    std::shared_ptr<plat::MessageSink> previousSink;
    FakeWindows windows;
};
}  // namespace

TEST_F(AppLifecycle, WithoutCtrlFileShows4094AndEndsBeforeTheLoginWindow)
{
    std::remove(dir.File("CtrlFile.ini").c_str());
    CMarvolenApp app(windows);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(sink->Ids(), std::vector<int>{4094});
    EXPECT_EQ(windows.logins, 0);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(g_lpApp, nullptr);
    EXPECT_FALSE(plat::FileExists(dir.File("Setting.ini")));
}

TEST_F(AppLifecycle, CancelledLoginExitsWithoutThreadsOrSettingsWritten)
{
    windows.acceptLogin = false;
    CMarvolenApp app(windows);
    EXPECT_FALSE(app.InitInstance());
    ASSERT_NE(g_lpApp, nullptr);
    EXPECT_EQ(windows.lastPrefill.hidden, "1200");
    EXPECT_EQ(windows.lastPrefill.serverName, "192.168.1.10");
    EXPECT_EQ(windows.lastPrefill.webPort, "80");
    EXPECT_FALSE(g_lpApp->h_Process_KernelMessageThread);
    EXPECT_FALSE(g_lpApp->h_GetJpegImageThread);
    EXPECT_EQ(g_lpApp->str_ProgramVersion, "1.0.4.1");
    EXPECT_EQ(g_lpApp->i_LifeTime, -1);
    app.ExitInstance();
    EXPECT_FALSE(plat::FileExists(dir.File("Setting.ini")));
    EXPECT_TRUE(plat::FileExists(dir.File("DebugTrace.log")));
}

TEST_F(AppLifecycle, LoginResult100ShowsTheLoginWindowAgain)
{
    windows.results = {100, 100, 30};
    CMarvolenApp app(windows);
    app.InitInstance();
    EXPECT_EQ(windows.logins, 3);
    EXPECT_EQ(windows.mains, 1);
    app.ExitInstance();
}

TEST_F(AppLifecycle, TooManyUsersSkipsTheMainWindow)
{
    windows.results = {102};
    CMarvolenApp app(windows);
    app.InitInstance();
    EXPECT_EQ(windows.mains, 0);
    app.ExitInstance();
    EXPECT_EQ(g_lpApp, nullptr);
}

TEST_F(AppLifecycle, RunningSessionShutsDownInOrderAndSavesSettings)
{
    windows.duringMain = [] {
        AppGlobals& a = *g_lpApp;
        EXPECT_TRUE(a.h_Process_KernelMessageThread);
        EXPECT_TRUE(a.h_GetJpegImageThread);
        EXPECT_TRUE(a.h_ShowImageDataThread);
        EXPECT_TRUE(a.h_ConnectionThread);
        // N socket buffers, one of them always being decoded; M decode slots.
        EXPECT_EQ(a.h_SocketBufferSem->Maximum(), long(a.w_SocketBufferCount) - 1);
        EXPECT_EQ(a.h_ImageSocketBufferSem->Maximum(), long(a.w_SocketBufferCount) - 1);
        EXPECT_EQ(a.h_JPEGImageBufferSem->Count(), long(a.w_DecodeSlotCount));
        EXPECT_EQ(a.JPEGImageBufferRelSem->Maximum(), long(a.w_DecodeSlotCount));
        // A picture posted without a main window is finished at once.
        auto done = Grab(a.h_FinishShowImageJobEvent);
        ASSERT_TRUE(PostKernelMessage(Show_Jpeg_Image_Message, 0, 0, 2000));
        EXPECT_EQ(plat::WaitForSingleObject(done, 2000), plat::WAIT_OBJECT_0);
        a.m_Setting.m_wWebPort = 8080;
    };
    CMarvolenApp app(windows);
    uint32_t abandonedBefore = plat::AbandonedThreadCount();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.InitInstance());
    // Every thread waits for its stop without end: one not told would be given
    // up at its bounded end (counted below) or hold the exit for good.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(windows.mains, 1);
    EXPECT_NE(dir.Read("Setting.ini").find("ServerPort=8080\r\n"), std::string::npos);
    EXPECT_FALSE(g_lpApp->h_Process_KernelMessageThread);
    EXPECT_FALSE(g_lpApp->h_KernelMessagePostSem);
    // The release steps run again in the exit sequence and find nothing to do.
    EXPECT_EQ(ExitLoginResource(), 1);
    EXPECT_EQ(ExitProcessResource(), 1);
    app.ExitInstance();
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
}

// A window's request still out when the main window goes is cancelled by the
// exit sequence: it ends at once instead of holding the exit up.
TEST_F(AppLifecycle, TheExitCancelsAWindowsRequestStillOut)
{
    using Clock = std::chrono::steady_clock;
    auto requests = std::make_unique<WindowRequests>();
    std::atomic<bool> running{false}, cancelled{false};
    Clock::time_point shutdownAt{}, endedAt{};
    windows.duringMain = [&] {
        ASSERT_TRUE(requests->Start([&] {
            running = true;
            // Stands for a request the device holds: it ends only on its stop.
            const auto give_up = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < give_up) {
                if (auto token = CurrentCgiCancelToken(); token && token->Cancelled()) {
                    cancelled = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            endedAt = Clock::now();
        }));
        while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shutdownAt = Clock::now();
    };
    CMarvolenApp app(windows);
    EXPECT_FALSE(app.InitInstance());
    ASSERT_TRUE(requests->Worker().WaitIdle(20000));
    EXPECT_TRUE(cancelled) << "the request was not stopped by the exit";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - shutdownAt).count(), 10000);
    requests.reset();
    app.ExitInstance();
}

TEST_F(AppLifecycle, TeardownThreadAndGuiThreadMayBothRelease)
{
    windows.duringMain = [] {
        ASSERT_TRUE(RequestSessionTeardown(5000));
        EXPECT_FALSE(g_lpApp->h_GetJpegImageThread);
        EXPECT_FALSE(g_lpApp->h_SocketBufferSem);
        ASSERT_TRUE(RequestSessionRebuild(5000));
        EXPECT_TRUE(g_lpApp->h_GetJpegImageThread);
        // Teardown requested while the GUI thread releases the same objects.
        std::thread racer([] { RequestSessionTeardown(5000); });
        ExitLoginResource();
        racer.join();
    };
    CMarvolenApp app(windows);
    uint32_t abandonedBefore = plat::AbandonedThreadCount();
    app.InitInstance();
    app.ExitInstance();
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
}

TEST_F(AppLifecycle, ReloadingTheAlarmSoundReportsABadFileAndRenewsTheEventsForAGoodOne)
{
    windows.duringMain = [this] {
        AppGlobals& a = *g_lpApp;
        // A file that is no wave file (and no "alarm.wav" beside the program to fall back to).
        dir.Write("bad.wav", "RIFF0000WAVEjunk");
        a.m_Setting.m_strTriggerWavPath = dir.File("bad.wav");
        ASSERT_TRUE(PostKernelMessage(Reload_Alarm_Audio_Message, 0, 0, 2000));
        ASSERT_TRUE(PostKernelMessage(Reserved_Message, 0, 0, 2000));  // the slot frees after command 4
        EXPECT_EQ(sink->Ids(), std::vector<int>{4096});

        const std::string wav = std::string(HV_BIN_DIR) + "/alarm.wav";
        a.m_Setting.m_strTriggerWavPath = wav;
        auto oldStop = Grab(a.h_StopAudioWavEvent);
        ASSERT_TRUE(PostKernelMessage(Reload_Alarm_Audio_Message, 0, 0, 2000));
        ASSERT_TRUE(PostKernelMessage(Reserved_Message, 0, 0, 2000));
        EXPECT_EQ(sink->Ids().size(), 1u);
        EXPECT_TRUE(Grab(a.h_StopAudioWavEvent));
        EXPECT_NE(Grab(a.h_StopAudioWavEvent), oldStop);
        EXPECT_TRUE(Grab(a.h_PlayAudioWavDoneEvent));
        EXPECT_GT(a.C_AlarmSound.SampleBytes(), 0u);
    };
    CMarvolenApp app(windows);
    app.InitInstance();
    app.ExitInstance();
}

TEST_F(AppLifecycle, DisplayScaleFollowsPixelsPerInch)
{
    ASSERT_EQ(InitKernelObject(), 1);
    InitDisplayScale(96, 96);
    EXPECT_FLOAT_EQ(g_lpApp->fl_UIScale, 1.0f);
    InitDisplayScale(120, 120);
    EXPECT_FLOAT_EQ(g_lpApp->fl_UIScale, 1.25f);
    CMarvolenApp(windows).ExitInstance();
}

// Start-up measures the display: the scale follows the dots per inch the
// screen reports, not a fixed 96.
TEST_F(AppLifecycle, StartUpTakesTheDisplayScaleFromTheScreen)
{
    const struct {
        int dpi;
        float scale;
    } cases[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.5f}, {192, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        windows.dpi = c.dpi;
        windows.acceptLogin = false;
        CMarvolenApp app(windows);
        EXPECT_FALSE(app.InitInstance());
        ASSERT_NE(g_lpApp, nullptr);
        EXPECT_FLOAT_EQ(g_lpApp->fl_UIScale, c.scale);
        EXPECT_EQ(g_lpApp->w_LogPixelsX, c.dpi);
        app.ExitInstance();
    }
}

// The kernel starts the video threads only through what the media layer
// registered: without it a session starts no thread at all and fails.
TEST_F(AppLifecycle, WithoutRegisteredVideoThreadsNoSessionThreadStarts)
{
    SetVideoThreadStarters({});
    ASSERT_EQ(InitKernelObject(), 1);
    ASSERT_EQ(AllocateSystemBuffer(), 1);
    ASSERT_EQ(InitialSemaphore(), 1);
    EXPECT_EQ(InitLoginResource(), 0);
    EXPECT_FALSE(g_lpApp->h_ConnectionThread);
    EXPECT_FALSE(g_lpApp->h_GetJpegImageThread);
    ExitLoginResource();
    RegisterVideoThreads();
    EXPECT_EQ(GetVideoThreadStarters().receive, &StartReceiveThread);
    CMarvolenApp(windows).ExitInstance();
}

TEST(PlayerLaunch, RefusesACommandLineLongerThanThePlayerTakes)
{
    ScratchDir dir;
    plat::SetProgramFolderOverride(dir.Path());
    // No player beside the program: reported as a failure, nothing run.
    EXPECT_EQ(StartPlayer(PlayerForm::Convert, "/tmp/a.dvr"), -1);
    dir.Write("Sarnex", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n");
    ::chmod(dir.File("Sarnex").c_str(), 0755);
    EXPECT_EQ(StartPlayer(PlayerForm::Convert, std::string(502, 'a')), -1);
    pid_t pid = StartPlayer(PlayerForm::Convert, "C:\\a.dvr");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 200 && dir.Read("args").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.Read("args"), "C:/a.dvr CONVERT=0\n");
    plat::SetProgramFolderOverride("");
}
