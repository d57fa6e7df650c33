#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "app_windows.h"
#include "config/download_file_page.h"
#include "config/event_page.h"
#include "config/page_alarm.h"
#include "config/page_camera.h"
#include "config/page_detection.h"
#include "config/page_device.h"
#include "config/page_general.h"
#include "config/page_mail.h"
#include "config/page_record.h"
#include "config/report_list.h"
#include "config/server_log_dialogs.h"
#include "config/system_dialog.h"
#include "controls/dlg_get_path.h"
#include "controls/message_box.h"
#include "device/sim_archive.h"
#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "device/sim_stream.h"
#include "kernel/handles.h"
#include "kernel/main_window_hooks.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_format.h"
#include "kernel/session/login_exchange.h"
#include "kernel/player_launch.h"
#include "kernel/cgi_client.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/request_worker.h"
#include "kernel/session_threads.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/disk_stall.h"
#include "support/gui_heartbeat.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "support/test_frames.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"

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
    long shutdownOwnMs = -1;  // the window's shut-down, in the calling thread's own time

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
        testsupport::OwnStopwatch own;
        MainWindowShutdown();
        shutdownOwnMs = own.ElapsedMs();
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

// The record folder's disk stops answering while a manual recording is on at
// the program's end: the window's shut-down and the exit wait for it only a
// bounded time, the trace names the file left unfinished, and its writer
// finishes it whole once the disk answers.
TEST_F(AppLifecycle, ARecordFileOnADiskThatDoesNotAnswerHoldsTheExitOnlyABoundedTime)
{
    DiskStall disk;
    const std::vector<uint8_t> jpeg = MakeTestJpeg(64, 48, 1);
    ASSERT_FALSE(jpeg.empty());
    std::string path;
    bool writerHeld = false;
    std::thread feeder;
    auto feed = [&jpeg](int i) {
        RTPH_Struct h;
        h.dwTimeStamp = 1000u + uint32_t(i);
        OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h, 64, 48);
    };
    windows.duringMain = [&] {
        AppGlobals& a = *g_lpApp;
        ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
        // The recording's writer makes the file behind the start.
        for (int i = 0; i < 10000 && (path = a.C_UserRecord.CurrentPath()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(path.empty());
        for (int i = 0; i < 10; ++i) feed(i);
        // The disk freezes in the write of frame 8, 9 or 10. The decoding
        // step's hand-off (here a thread of the test) may wait meanwhile for
        // the recorder's slot; the stop or the session's end lets it go.
        disk.Freeze(std::chrono::seconds(10));
        feeder = std::thread([&feed] { feed(10); });
        writerHeld = disk.WaitHeld(10000);
    };
    CMarvolenApp app(windows);
    const uint32_t abandonedBefore = plat::AbandonedThreadCount();
    EXPECT_FALSE(app.InitInstance());
    if (feeder.joinable()) feeder.join();
    ASSERT_TRUE(writerHeld) << "the recording thread never wrote";
    std::printf("the window's shut-down: %ld ms own time\n", windows.shutdownOwnMs);
    // The stop waits its bounded 500 ms for the writer, the session's end
    // gives the stuck thread up after its bound (kMinimumEndWaitMs); the
    // threads it waits for meanwhile may stand in the run queue
    // (kShutdownOwnMs). A further wait of a second exceeds this.
    EXPECT_LT(windows.shutdownOwnMs, 500 + long(plat::kMinimumEndWaitMs) + testsupport::kShutdownOwnMs)
        << "the window's shut-down waited on the disk";
    AppGlobals* left = g_lpApp;
    testsupport::OwnStopwatch own;
    EXPECT_EQ(app.ExitInstance(), 0);
    const long exitMs = own.ElapsedMs();
    std::printf("the exit: %ld ms own time\n", exitMs);
    // The exit waits its 2,000 ms for the file and no more; it also ends the
    // process's threads, whose own wait for a processor counts in a bounded
    // end on a loaded machine (3,131 ms seen beside the sanitizer build's
    // suite). A further wait of a second and a half exceeds this.
    EXPECT_LT(exitMs, 2000 + 2 * testsupport::kNoWaitOwnMs) << "the exit waited on the disk";
    const bool stillHeld = disk.Held() > 0;  // the exit left the thread and the shared state alone
    const std::string trace = dir.Read("trace.log");
    ASSERT_FALSE(path.empty());
    EXPECT_NE(trace.find(std::filesystem::path(path).filename().string()), std::string::npos)
        << "the trace does not tell of the unfinished file:\n" << trace;
    EXPECT_NE(trace.find("left cut off: it keeps the frames written before the disk stopped answering, with a "
                         "frame count of 0 and no index"),
              std::string::npos)
        << "the trace does not tell what the program's end leaves of the file:\n" << trace;

    disk.LetGo();
    bool finished = false;
    for (int i = 0; i < 2000 && !finished; ++i) {
        RzeFileInfo info;
        finished = ReadRzeFile(path, info) && info.indexed;
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(finished) << "the file was never finished";
    RzeFileInfo info;
    std::string error;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
    EXPECT_TRUE(info.indexed);
    ASSERT_GE(info.frames.size(), 9u);
    EXPECT_EQ(info.header.dwFrameCount, info.frames.size());
    for (size_t i = 0; i < info.frames.size(); ++i) EXPECT_EQ(info.frames[i].timeStamp, 1000u + i);
    // What the exit left to the recording thread goes once it has ended.
    // (The recording's writer holds nothing of it: only a thread given up keeps it.)
    if (stillHeld && left && plat::AbandonedThreadCount() != abandonedBefore && plat::WaitForGivenUpThreads(10000))
        delete left;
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

// ---------------------------------------------------------------- the session's end under an open dialog
// The client as it runs: the start-up, a login to the simulated device, the
// main window's own loop, its message boxes, the configuration sheet opened
// with SYSTEM CONFIG, a manual recording going, and the real shut-down. The
// session's end (the life-time thread's call) arrives while one of the
// sheet's dialogs or a message box over it runs its own loop.
namespace {

struct OpenDialog {
    const char* name;
    // Opens the dialog over the sheet (returns when it has ended, or at once
    // when the dialog follows a device request).
    std::function<void(MySystemDialog&, simdevice::RecordArchive&)> open;
    // The dialog the case waits for is up.
    std::function<bool(QWidget*)> up;
};

void PrintTo(const OpenDialog& c, std::ostream* os) { *os << c.name; }

template <class Dialog>
std::function<bool(QWidget*)> Is()
{
    return [](QWidget* w) { return dynamic_cast<Dialog*>(w) != nullptr; };
}

template <class Page>
Page& ShowPage(MySystemDialog& sheet, Page MySystemDialog::*member)
{
    Page& page = sheet.*member;
    EXPECT_TRUE(sheet.SetActivePage(&page));
    WaitForWindowRequests(30000);  // what the page asks the device when shown
    return page;
}

void SelectFirstRow(CPropertyPage& page, int listId)
{
    auto* list = static_cast<ReportList*>(page.Control(listId));
    ASSERT_NE(list, nullptr);
    list->SelectRow(0);
}

const OpenDialog kOpenDialogs[] = {
    {"CameraEdit",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         CameraPage& p = ShowPage(s, &MySystemDialog::m_CameraPage);
         SelectFirstRow(p, IDC_CAMERA_LIST);
         p.OnEdit();
     },
     Is<CameraEditDialog>()},
    {"DetectionEdit",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         DetectionPage& p = ShowPage(s, &MySystemDialog::m_DetectionPage);
         SelectFirstRow(p, IDC_DETECTION_LIST);
         p.OnEdit();
     },
     Is<DetectionEditDialog>()},
    {"DeviceEdit",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         DevicePage& p = ShowPage(s, &MySystemDialog::m_DevicePage);
         SelectFirstRow(p, IDC_DEVICE_LIST);
         p.OnEdit();
     },
     Is<DeviceEditDialog>()},
    {"MailAdd", [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_MailPage).OnAdd(); },
     Is<CMailAccountEditDlg>()},
    {"RecordFolder",
     [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_RecordPage).OnModifyRecord(); },
     Is<CDlgGetPath>()},
    {"TriggerSoundFile",
     [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_RecordPage).OnModifySound(); },
     Is<QFileDialog>()},
    {"FirmwareFile",
     [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_GeneralPage).OnFind(); },
     Is<QFileDialog>()},
    {"AlarmSoundFile",
     [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_AlarmPage).OnLoad(); },
     Is<QFileDialog>()},
    {"ServerLog",
     [](MySystemDialog& s, simdevice::RecordArchive&) { ShowPage(s, &MySystemDialog::m_GeneralPage).OnServerLog(); },
     Is<LogDialogBase>()},
    {"NetworkBackupFolder",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         DownloadFilePage& p = ShowPage(s, &MySystemDialog::m_DownloadPage);
         p.pickFolder(p.m_strFolder);
     },
     Is<CDlgGetPath>()},
    {"DownloadRunning",
     [](MySystemDialog& s, simdevice::RecordArchive& archive) {
         archive.SetBackupFault(simdevice::BackupFault::StallAfter, 64 * 1024);
         ShowPage(s, &MySystemDialog::m_DownloadPage).OnButtonStart();
     },
     Is<CDownloadProgressDialog>()},  // the device holds the rest of the file
    {"DownloadSuccess",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         ShowPage(s, &MySystemDialog::m_DownloadPage).OnButtonStart();
     },
     [](QWidget* w) {
         auto* d = dynamic_cast<CDownloadProgressDialog*>(w);
         return d && d->LastStatus() == DownloadSuccess;
     }},
    {"FullRecordList",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         CEventPage& p = ShowPage(s, &MySystemDialog::m_SearchListPage);
         p.m_nMaxNumber = 100;
         p.LoadControls();
         EXPECT_EQ(p.OnDownloadHddList(), 0);
     },
     Is<CFullListDialog>()},
    {"MessageBoxOverTheSheet",
     [](MySystemDialog& s, simdevice::RecordArchive&) {
         ShowPage(s, &MySystemDialog::m_DevicePage).OnEdit();  // no row chosen: the user is told
     },
     Is<QMessageBox>()},
};

// What the shut-down found when it began, and what it left.
struct ShutdownSeen {
    bool ran = false;
    int dialogsRunning = -1;  // dialogs (but the main window) still in their own loop
    int loopsRunning = -1;    // event loops running on the window's thread (the main window's own: 1)
    bool sheetLeft = true;
    bool recordingBefore = false;
    bool recordingAfter = true;
    std::string recordFolder;
};

int DialogsRunning(const QWidget* mainWindow)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != mainWindow && qobject_cast<QDialog*>(w) && w->testAttribute(Qt::WA_ShowModal) && w->isVisible()) ++n;
    return n;
}

// How the session's end meets the dialog.
enum class Meeting {
    DialogUp,         // it arrives while the dialog is up
    DialogEnding,     // the dialog's own end (done(0)) and the session's end are posted back to back
    ExitPressed,      // the progress dialog's Exit: the session's end arrives as the dialog ends itself
};

class ClientWindows : public GuiAppWindows {
public:
    ClientWindows(const OpenDialog& c, uint16_t port, simdevice::RecordArchive& archive, const std::string& folder,
                  Meeting meeting = Meeting::DialogUp)
        : m_case(c), m_port(port), m_archive(archive), m_folder(folder), m_meeting(meeting)
    {
    }
    bool RunLoginDialog(const LoginPrefill&) override
    {
        // The login window's work, as a user who logs in at once.
        CSettingINI& s = g_lpApp->m_Setting;
        s.m_strServerName = "127.0.0.1";
        s.m_wWebPort = m_port;
        s.m_strUsername = "admin";
        s.m_strPassword = "1234";
        s.m_strRecordPath = m_folder + "rec";
        s.m_strNetworkFileDirectory = m_folder + "backup";
        std::filesystem::create_directories(s.m_strRecordPath.Get());
        std::filesystem::create_directories(std::string(s.m_strNetworkFileDirectory));
        return PerformLogin().Ok();
    }
    void RunMainWindow() override
    {
        QTimer driver, watch;
        driver.setInterval(20);
        watch.setInterval(20);
        int waited = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* main = static_cast<CMarvolenDlg*>(g_lpApp->p_MainDialog);
            if (!main || !g_lpApp->f_VideoStarted) {  // the set-up and the first picture first
                if (++waited > 3000 && !m_ended) {  // about 60 s: the case fails rather than hangs
                    driver.stop();
                    ADD_FAILURE() << "the first picture never came";
                    EndSession();
                }
                return;
            }
            driver.stop();
            m_mainWindow = main;
            // Watched from here: a box that holds up the way to the sheet fails the case, not hangs it.
            watch.start();
            main->OnCommand(IDC_RECORD);
            main->OnCommand(IDC_SYSTEM_CONFIG);
            auto* sheet = static_cast<MySystemDialog*>(g_lpApp->p_SystemDialog);
            if (!sheet) {
                if (!m_ended) {
                    ADD_FAILURE() << "the sheet did not open";
                    EndSession();
                }
                return;
            }
            m_case.open(*sheet, m_archive);
        });
        int ticks = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (m_ended) return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (g_lpApp->p_SystemDialog && w != m_mainWindow && w != g_lpApp->p_SystemDialog && w->isVisible() &&
                    w->testAttribute(Qt::WA_ShowModal) && m_case.up(w)) {
                    dialogUp = true;
                    auto* dialog = static_cast<QDialog*>(w);
                    QObject::connect(dialog, &QDialog::finished, [this] { events.push_back("dialog closed"); });
                    QObject::connect(dialog, &QObject::destroyed, [this] { events.push_back("dialog gone"); });
                    switch (m_meeting) {
                    case Meeting::DialogUp: EndSession(); break;
                    case Meeting::DialogEnding:
                        // The dialog's loop is told to end, and before it has
                        // returned the session's end comes.
                        QMetaObject::invokeMethod(dialog, [dialog] { dialog->done(0); }, Qt::QueuedConnection);
                        EndSession();
                        break;
                    case Meeting::ExitPressed:
                        m_ended = true;
                        if (auto* progress = dynamic_cast<CDownloadProgressDialog*>(dialog)) {
                            // It ends once the device has answered its cancel
                            // (the answer's end queued to this thread); the
                            // session's end comes right behind it.
                            QObject::connect(dialog, &QDialog::finished, [this] { endedBeforeSessionEnd = !m_endPosted; });
                            progress->OnCancel();
                            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                            while (!m_cancelSeen() && std::chrono::steady_clock::now() < limit)
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            PostSessionEnd();
                            m_endPosted = true;
                        } else {
                            ADD_FAILURE() << "no progress dialog";
                            EndSession();
                        }
                        break;
                    }
                    return;
                }
            if (++ticks > 1500) {  // about 30 s: the dialog never came
                std::string open;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w != m_mainWindow) {
                        open += std::string(" [") + w->metaObject()->className() + " \"" +
                                w->windowTitle().toStdString() + "\"";
                        if (auto* box = qobject_cast<QMessageBox*>(w)) open += " " + box->text().toStdString();
                        open += "]";
                    }
                ADD_FAILURE() << "the dialog did not open; open windows:" << open;
                EndSession();
            }
        });
        driver.start();
        GuiAppWindows::RunMainWindow();
    }
    bool dialogUp = false;
    bool endedBeforeSessionEnd = false;  // Exit: the dialog's own end came before the session's end was posted
    std::vector<std::string> events;  // in order: the dialog closed, gone, the shut-down
    std::function<bool()> m_cancelSeen = [] { return true; };  // the device has the cancel

private:
    void EndSession()
    {
        m_ended = true;
        PostSessionEnd();
    }
    static void PostSessionEnd()
    {
        // As the life-time thread ends the session.
        std::thread([] {
            if (MainWindowHooks* ui = GetMainWindowHooks()) ui->PostLifeTimeUp();
        }).join();
    }
    const OpenDialog& m_case;
    uint16_t m_port;
    simdevice::RecordArchive& m_archive;
    std::string m_folder;
    Meeting m_meeting;
    QWidget* m_mainWindow = nullptr;
    bool m_ended = false;
    bool m_endPosted = false;
};

class SessionEndFixture : public AppLifecycle {
protected:
    void SetUp() override
    {
        EnsureApp();
        AppLifecycle::SetUp();
        plat::SetMessageSink(std::make_shared<GuiMessageSink>());  // real boxes, as main() installs
        std::filesystem::copy_file(std::string(HV_SOURCE_DIR) + "/tools/data/CtrlFile.ini", dir.File("CtrlFile.ini"),
                                   std::filesystem::copy_options::overwrite_existing);
        // The skins beside the program.
        for (const char* folder : {"BMP", "res"})
            if (std::filesystem::exists(std::string(HV_BIN_DIR) + "/" + folder))
                std::filesystem::create_directory_symlink(std::string(HV_BIN_DIR) + "/" + folder, dir.File(folder));
    }
};

class SessionEndUnderADialog : public SessionEndFixture, public ::testing::WithParamInterface<OpenDialog> {};

// The client's run with the session's end meeting the dialog `c` as `meeting` says.
void RunSessionEnd(const OpenDialog& c, Meeting meeting, ScratchDir& dir)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    simdevice::Device device(o);
    auto serial = simdevice::InstallSerialSide(device);  // the serial commands of the pages
    simdevice::RecordArchive archive;
    archive.Install(device);
    simdevice::VideoStream stream;  // live pictures, so the session stays up as a real one
    stream.Install(device);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    ShutdownSeen seen;
    ClientWindows client(c, device.Port(), archive, dir.Path(), meeting);
    client.m_cancelSeen = [&device] {
        for (const auto& r : device.Requests())
            if (r.path == "/CancelNB.cgi") return true;
        return false;
    };
    CMarvolenDlg::SetShutdownAction([&seen, &client] {
        client.events.push_back("shut-down");
        seen.ran = true;
        seen.dialogsRunning = DialogsRunning(static_cast<QWidget*>(g_lpApp->p_MainDialog));
        seen.loopsRunning = QThread::currentThread()->loopLevel();
        seen.sheetLeft = g_lpApp->p_SystemDialog != nullptr;
        seen.recordingBefore = g_lpApp->C_UserRecord.IsRecording();
        MainWindowShutdown();  // the recorders stop, the threads end, the settings are saved
        seen.recordingAfter = g_lpApp->C_UserRecord.IsRecording();
        seen.recordFolder = g_lpApp->m_Setting.m_strRecordPath.Get();
    });
    CMarvolenApp app(client);
    EXPECT_FALSE(app.InitInstance());
    CMarvolenDlg::SetShutdownAction(nullptr);
    EXPECT_TRUE(client.dialogUp) << "the dialog was not up when the session ended";
    EXPECT_TRUE(seen.ran) << "the shut-down did not run";
    // The dialog ended its own loop (closed, not deleted under it) before the shut-down began.
    EXPECT_EQ(client.events, (std::vector<std::string>{"dialog closed", "dialog gone", "shut-down"}));
    EXPECT_EQ(seen.dialogsRunning, 0) << "a dialog was still open when the shut-down began";
    EXPECT_EQ(seen.loopsRunning, 1) << "a dialog's own loop was still running when the shut-down began";
    std::printf("[ figure ] %s: event loops when the shut-down began %d (the main window's own: 1)%s\n", c.name,
                seen.loopsRunning,
                meeting == Meeting::ExitPressed
                    ? (client.endedBeforeSessionEnd ? "; the dialog ended before the session's end came"
                                                    : "; the session's end and the dialog's end queued together")
                    : "");
    EXPECT_FALSE(seen.sheetLeft) << "the sheet outlived the session";
    EXPECT_TRUE(seen.recordingBefore) << "the recording was not going when the shut-down began";
    // The recording ended with the shut-down: its file is finished whole (one
    // that got no frame is not kept).
    EXPECT_FALSE(seen.recordingAfter) << "the recording outlived the shut-down";
    EXPECT_TRUE(WaitForRecordFilesFinished(20000)) << "a record file was never finished";
    if (!seen.recordFolder.empty() && std::filesystem::exists(seen.recordFolder))
        for (const auto& e : std::filesystem::directory_iterator(seen.recordFolder)) {
            if (e.path().filename().string().rfind("USER_MJPEG_", 0) != 0) continue;
            RzeFileInfo info;
            std::string error;
            EXPECT_TRUE(ReadRzeFile(e.path().string(), info, &error)) << e.path() << ": " << error;
            EXPECT_TRUE(info.indexed) << e.path() << " was left unfinished";
            EXPECT_EQ(info.header.dwFrameCount, info.frames.size()) << e.path();
        }
    EXPECT_NE(dir.Read("Setting.ini").find("ServerPort=" + std::to_string(device.Port())), std::string::npos)
        << "the settings were not saved";
    EXPECT_EQ(app.ExitInstance(), 0);
    device.Stop();
}

TEST_P(SessionEndUnderADialog, TheDialogsCloseFirstThenTheSessionEndsInOrder)
{
    RunSessionEnd(GetParam(), Meeting::DialogUp, dir);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SessionEndUnderADialog, ::testing::ValuesIn(kOpenDialogs),
                         [](const ::testing::TestParamInfo<OpenDialog>& i) { return std::string(i.param.name); });

// The session's end comes just as a dialog ends its own loop: the dialog is
// hidden, its loop has not returned yet. The shut-down waits for the loop, so
// nothing is deleted under it.
struct DialogEnding {
    const char* name;
    const char* dialog;  // a case of kOpenDialogs
    Meeting meeting;
};

void PrintTo(const DialogEnding& c, std::ostream* os) { *os << c.name; }

const DialogEnding kDialogEndings[] = {
    {"FullListEnds", "FullRecordList", Meeting::DialogEnding},
    {"CameraEditEnds", "CameraEdit", Meeting::DialogEnding},
    {"MessageBoxEnds", "MessageBoxOverTheSheet", Meeting::DialogEnding},
    {"DownloadExitPressed", "DownloadRunning", Meeting::ExitPressed},
};

class SessionEndAsADialogEnds : public SessionEndFixture, public ::testing::WithParamInterface<DialogEnding> {};

TEST_P(SessionEndAsADialogEnds, TheShutDownWaitsForTheDialogsLoop)
{
    const DialogEnding& e = GetParam();
    const OpenDialog* c = nullptr;
    for (const OpenDialog& d : kOpenDialogs)
        if (std::string(d.name) == e.dialog) c = &d;
    ASSERT_NE(c, nullptr) << e.dialog;
    RunSessionEnd(*c, e.meeting, dir);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SessionEndAsADialogEnds, ::testing::ValuesIn(kDialogEndings),
                         [](const ::testing::TestParamInfo<DialogEnding>& i) { return std::string(i.param.name); });


// SIGINT (Ctrl+C in the terminal that started the client) and SIGTERM end
// the client as a close does, with the handlers main() installs: under the
// main window its close road runs (the shut-down saves "Setting.ini", here
// with the device's port the login put into the settings); under the login
// window it ends as its Cancel. Each case runs in a child process of its
// own (a signal with its default action would end the test program), which
// exits with 42 only when the client ended as a close ends it (an exit of
// its own on the signal gives another status).
struct StopCase {
    const char* name;
    int signal;
    bool mainWindow;  // else under the login window
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignalWindows : public GuiAppWindows {
public:
    StopSignalWindows(const StopCase& c, uint16_t port, const std::string& folder) : m_case(c), m_port(port), m_folder(folder) {}
    bool RunLoginDialog(const LoginPrefill& prefill) override
    {
        ++logins;
        if (!m_case.mainWindow) {
            // The signal comes while the login window runs.
            QTimer::singleShot(300, [this] { ::kill(::getpid(), m_case.signal); });
            return GuiAppWindows::RunLoginDialog(prefill);
        }
        // The login window's work, as a user who logs in at once.
        CSettingINI& s = g_lpApp->m_Setting;
        s.m_strServerName = "127.0.0.1";
        s.m_wWebPort = m_port;
        s.m_strUsername = "admin";
        s.m_strPassword = "1234";
        s.m_strRecordPath = m_folder + "rec";
        std::filesystem::create_directories(s.m_strRecordPath.Get());
        return PerformLogin().Ok();
    }
    void RunMainWindow() override
    {
        ++mains;
        QTimer driver;
        driver.setInterval(20);
        int waited = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* main = static_cast<CMarvolenDlg*>(g_lpApp->p_MainDialog);
            if ((!main || !g_lpApp->f_VideoStarted) && ++waited < 3000) return;  // the first picture first
            driver.stop();
            sawPicture = main && g_lpApp->f_VideoStarted;
            ::kill(::getpid(), m_case.signal);
        });
        driver.start();
        GuiAppWindows::RunMainWindow();
    }
    int logins = 0, mains = 0;
    bool sawPicture = false;

private:
    const StopCase& m_case;
    uint16_t m_port;
    std::string m_folder;
};

const StopCase kStopCases[] = {
    {"InterruptUnderTheMainWindow", SIGINT, true},
    {"TerminateUnderTheMainWindow", SIGTERM, true},
    {"InterruptUnderTheLoginWindow", SIGINT, false},
};

class StopSignalEnd : public SessionEndFixture, public ::testing::WithParamInterface<StopCase> {};

// The client's run in the child: 42 when it ended as a close ends it.
int RunUntilStopSignal(const StopCase& c, ScratchDir& dir)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    simdevice::Device device(o);
    simdevice::VideoStream stream;
    stream.Install(device);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "device: %s\n", error.c_str());
        return 2;
    }
    StopSignals stop;  // as main() installs it
    StopSignalWindows client(c, device.Port(), dir.Path());
    CMarvolenApp app(client);
    app.InitInstance();
    const std::string settings = plat::FileExists(dir.File("Setting.ini")) ? dir.Read("Setting.ini") : std::string();
    app.ExitInstance();
    device.Stop();
    std::fprintf(stderr, "logins %d, main windows %d, picture %d, Setting.ini %zu bytes\n", client.logins,
                 client.mains, int(client.sawPicture), settings.size());
    if (!c.mainWindow) return client.logins == 1 && client.mains == 0 ? 42 : 3;
    if (client.mains != 1 || !client.sawPicture) return 4;
    return settings.find("ServerPort=" + std::to_string(device.Port()) + "\r\n") != std::string::npos ? 42 : 5;
}

TEST_P(StopSignalEnd, TheClientEndsAsACloseEndsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunUntilStopSignal(GetParam(), dir)), ::testing::ExitedWithCode(42), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalEnd, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
