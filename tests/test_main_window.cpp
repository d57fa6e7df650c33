// The main window, headless (offscreen): set-up and layout for DVRs and video
// servers in both standards and picture sizes, the key panel, the renderer on
// a worker thread, snapshots, the orderly close road and the channel buttons
// against the simulated device.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QToolTip>
#include <QHelpEvent>
#include <QDialog>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/recording/frame_header.h"
#include "kernel/session/login_exchange.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/gui_heartbeat.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "support/x_server.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/core/stall_watch.h"
#include "viewer/cmos_toolbar.h"
#include "viewer/marvolen_dlg.h"

extern char** environ;

namespace {

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        app->str_ProgramVersion = "1.0.4.1";
        g_lpApp = app.get();
        g_strLocalIP = "127.0.0.1";
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        messages = std::make_shared<plat::RecordingMessageSink>();
        previousSink = plat::SetMessageSink(messages);
        plat::SetProgramFolderOverride(HV_BIN_DIR);
        shutdowns = 0;
        CMarvolenDlg::SetShutdownAction([this] { ++shutdowns; });
        app->h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
        app->h_CaptureReadySem = plat::CreateSemaphore(0, 1);
        app->p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
        app->p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);
    }
    void TearDown() override
    {
        CMarvolenDlg::SetShutdownAction(nullptr);
        plat::SetTickSource(nullptr);
        plat::SetProgramFolderOverride("");
        plat::SetMessageSink(previousSink);
        g_lpApp = nullptr;
        app.reset();
    }
    // A device as the login and the device information leave it.
    void Device(const char* model, BYTE multi, BYTE videoMode, DWORD resolution, WORD userLevel, BYTE type)
    {
        app->str_ProductID = model;
        app->str_FirmwareVersion = "1050";
        app->b_MultiCh = multi;
        app->b_VideoMode = videoMode;
        app->m_Setting.m_dwImageResolution = resolution;
        app->w_UserLevel = userLevel;
        app->m_Setting.m_strServerName = "192.168.1.20";
        app->C_ControlD.Clear();
        app->C_ControlD.AddDevice(0, 0, type, LINKED_MASTER);
        for (int i = 1; multi && i <= 16; ++i) app->C_ControlD.AddDevice(2400, BYTE(i), 11, LINKED_MASTER);
    }
    static bool Visible(QAbstractButton* b) { return b && b->isVisibleTo(b->parentWidget()); }
    // The simulated device as scripts/run starts it (DEVICE_MODEL, DEVICE_MULTICH,
    // DEVICE_VIDEO_STANDARD), logged in to with its account; null on failure.
    std::unique_ptr<simdevice::Device> StartRunScriptDevice(const char* model, bool multi, int videoMode)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.multiCh = multi;
        o.videoMode = videoMode;
        auto dev = std::make_unique<simdevice::Device>(o);
        if (!dev->Start()) return nullptr;
        app->m_Setting.m_strServerName = "127.0.0.1";
        app->m_Setting.m_wWebPort = dev->Port();
        app->m_Setting.m_strUsername = "admin";
        app->m_Setting.m_strPassword = "1234";
        if (!PerformLogin().Ok()) return nullptr;
        return dev;
    }

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
    int shutdowns = 0;
};

struct LayoutCase {
    const char* name;
    const char* model;
    BYTE multi, videoMode;
    DWORD resolution;
    BYTE type;
    WORD mode;
    int width, height, extendedHeight;
    int channelButtons;
};

TEST_F(MainWindowTest, SetsUpAndLaysOutForDvrsAndVideoServers)
{
    const LayoutCase cases[] = {
        {"16ch DVR NTSC VGA", "ZK10", 1, 0, 0, 19, 0, 722, 608, 680, 19},
        {"16ch DVR NTSC QVGA", "ZK10", 1, 0, 1, 19, 1, 370, 366, 461, 19},
        {"16ch DVR PAL VGA", "ZK10", 1, 1, 0, 19, 2, 722, 705, 776, 19},
        {"16ch DVR PAL QVGA", "ZK10", 1, 1, 1, 19, 3, 370, 414, 509, 19},
        {"video server NTSC VGA", "ZK40", 0, 0, 0, 10, 6, 722, 608, 680, 2},
        {"video server NTSC QVGA", "ZK40", 0, 0, 1, 10, 7, 370, 366, 461, 2},
        {"video server PAL VGA", "ZK40", 0, 1, 0, 10, 8, 722, 705, 776, 2},
        {"video server PAL QVGA", "ZK40", 0, 1, 1, 10, 9, 370, 414, 509, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device(c.model, c.multi, c.videoMode, c.resolution, 30, c.type);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(app->w_LayoutMode, c.mode);
        EXPECT_EQ(dlg.width(), c.width);
        EXPECT_EQ(dlg.height(), c.height);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Halvetra : 192.168.1.20");
        EXPECT_EQ(dlg.StatusText(), "Start to get image!!");
        const WindowLayoutRow& row = WindowLayoutTable[c.mode];
        EXPECT_EQ(dlg.Control(IDC_TITLE_CLOSE)->geometry(), QRect(row.TitleButtonRect(2).left, 8, 13, 13));
        EXPECT_EQ(dlg.Control(IDC_TITLE_CLOSE)->toolTip().toStdString(), "Close");
        EXPECT_TRUE(Visible(dlg.Control(IDC_PANEL_OPEN)));
        EXPECT_FALSE(Visible(dlg.Control(IDC_PANEL_CLOSE)));
        EXPECT_FALSE(Visible(dlg.Control(IDC_POWER)));
        // Seven function buttons, right-aligned at the panel rectangle.
        ASSERT_NE(dlg.Control(1006), nullptr);
        EXPECT_EQ(dlg.Control(1006)->geometry().right() + 1, c.width == 722 ? 714 : 362);
        EXPECT_TRUE(dlg.Control(1006)->isEnabled());
        // Channel bar.
        EXPECT_EQ(app->C_ChannelButtonBar.m_bButtonCount, c.channelButtons);
        EXPECT_NE(dlg.Control(IDC_CHANNEL_FIRST + 1), nullptr);
        // Skin: the background drew (the status band is not black).
        const QImage shot = dlg.grab().toImage();
        EXPECT_NE(shot.pixelColor(row.StatusRect().left + 100, row.StatusRect().top + 10), QColor(Qt::black));

        // Key panel open: the extended window and the type's keys.
        static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.height(), c.extendedHeight);
        EXPECT_TRUE(Visible(dlg.Control(IDC_PANEL_CLOSE)));
        const DeviceTypeRecord& type = DeviceTypeTable()[c.type];
        for (int k = 0; k < kKeyCount; ++k) {
            const DeviceButtonEntry& e = type.keys[k];
            const bool present = (e.wFlags & KEY_PRESENT) != 0;
            EXPECT_EQ(Visible(dlg.KeyButton(k)), present && !(c.multi && e.wControlId == IDC_PTZ_CONTROL)) << k;
            if (present) {
                const LayoutRect& r = e.rc[c.mode % 6];
                EXPECT_EQ(dlg.KeyButton(k)->geometry(), QRect(r.left, r.top, r.Width(), r.Height())) << k;
            }
        }
        static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_CLOSE))->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.height(), c.height);
        for (int k = 0; k < kKeyCount; ++k) EXPECT_FALSE(Visible(dlg.KeyButton(k))) << k;
    }
}

// Moved at a width other than its compact one, the window takes the layout's
// outline back (extended with the key panel open) and stays where it was moved.
TEST_F(MainWindowTest, MovingKeepsTheLayoutOutlineWhereTheWindowIsMoved)
{
    Device("ZK10", 1, 0, 0, 30, 19);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    QCoreApplication::processEvents();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QSize compact(row.CompactRect().Width(), row.CompactRect().Height());
    const QSize extended(row.ExtendedRect().Width(), row.ExtendedRect().Height());
    ASSERT_EQ(dlg.size(), compact);

    dlg.resize(compact.width() + 40, compact.height() - 30);  // e.g. by the window manager
    const QPoint to = dlg.pos() + QPoint(37, 21);
    dlg.move(to);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.size(), compact);
    EXPECT_EQ(dlg.pos(), to);

    static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.size(), extended);
    const QPoint again = dlg.pos() + QPoint(-15, 9);
    dlg.move(again);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.size(), extended);
    EXPECT_EQ(dlg.pos(), again);
}

TEST_F(MainWindowTest, GuestSeesNoPanelButtonsAndLimitedFunctions)
{
    Device("ZK40", 0, 0, 0, 0, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    EXPECT_FALSE(Visible(dlg.Control(IDC_PANEL_OPEN)));
    EXPECT_FALSE(Visible(dlg.Control(IDC_PANEL_CLOSE)));
    EXPECT_TRUE(dlg.Control(1002)->isEnabled());
    EXPECT_FALSE(dlg.Control(1006)->isEnabled());
    EXPECT_FALSE(dlg.Control(1004)->isEnabled());
}

TEST_F(MainWindowTest, UnknownOrCameraTypeHasNoKeyPanel)
{
    for (BYTE type : {BYTE(0), BYTE(77)}) {
        SCOPED_TRACE(int(type));
        Device("ZK60", 0, 0, 0, 30, type);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        EXPECT_FALSE(Visible(dlg.Control(IDC_PANEL_OPEN)));
        for (int k = 0; k < kKeyCount; ++k) EXPECT_FALSE(Visible(dlg.KeyButton(k)));
    }
}

TEST_F(MainWindowTest, FailedSetUpTellsTheUserAndCloses)
{
    Device("ZK10", 0, 0, 0, 30, 19);
    app->m_Setting.m_strServerName.clear();  // no device to ask
    CMarvolenDlg dlg;
    EXPECT_EQ(dlg.OnInitDialog(), 0);
    EXPECT_TRUE(WaitUntil([&] { return dlg.Closing(); }, 2000));
    EXPECT_EQ(messages->Ids(), (std::vector<int>{4034}));
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(MainWindowTest, EveryCloseRequestTakesTheOrderlyRoadOnce)
{
    Device("ZK10", 1, 0, 0, 30, 19);
    {
        CMarvolenDlg dlg;
        dlg.SetUpWindow();
        dlg.show();
        static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_CLOSE))->click();
        EXPECT_EQ(shutdowns, 1);
        dlg.close();  // a later close request changes nothing
        EXPECT_EQ(shutdowns, 1);
    }
    {
        CMarvolenDlg dlg;  // Alt+F4 / system menu close
        dlg.SetUpWindow();
        dlg.show();
        dlg.close();
        EXPECT_EQ(shutdowns, 2);
        EXPECT_TRUE(dlg.Closing());
    }
    {
        CMarvolenDlg dlg;  // life time up, from a worker thread
        dlg.SetUpWindow();
        dlg.show();
        std::thread([&] { dlg.PostLifeTimeUp(); }).join();
        EXPECT_TRUE(WaitUntil([&] { return shutdowns == 3; }, 2000));
    }
    {
        CMarvolenDlg dlg;  // Esc and Enter never close it
        dlg.SetUpWindow();
        dlg.show();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &esc);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &enter);
        QCoreApplication::processEvents();
        EXPECT_FALSE(dlg.Closing());
        EXPECT_EQ(shutdowns, 3);
    }
}

// A w x h bottom-up BGR picture whose memory row y has blue = y.
std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> pic(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pic[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t(y);
            p[1] = 0x80;
            p[2] = uint8_t(x);
        }
    return pic;
}

// Hands the window a decoded picture as the decoder does: the bottom-up BGR
// picture in the window's format (32-bit, top row first), published with its
// size and whether it is shown line-doubled. The result holds the pixels.
std::vector<uint32_t> PublishPicture(AppGlobals& a, const std::vector<uint8_t>& pic, int w, int h)
{
    const bool doubled = shown::DoublesLines(w, h, IsZK50() != 0);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    EXPECT_TRUE(render::ComposeRgb32(pic.data(), w, h, false, reinterpret_cast<uint8_t*>(pixels.data()), w, h,
                                     shown::RowBytes(w), pixels.size() * 4));
    a.w_CurrentImageWidth = WORD(w);
    a.w_CurrentImageHeight = WORD(h);
    a.f_CurrentImageDoubled = doubled ? 1 : 0;
    a.p_CurrentImage = reinterpret_cast<uint8_t*>(pixels.data());
    return pixels;
}

// A live stream as the window last saw it: 25 pictures a second at 2,000
// kbps, the latest one shown at tick 10,000. The result holds the pixels.
// Runs the window's events for `ms` milliseconds.
void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct LiveStream {
    std::vector<uint8_t> pic;
    std::vector<uint32_t> shown;
};
LiveStream ShowLiveStream(AppGlobals& a, CMarvolenDlg& dlg)
{
    LiveStream s;
    s.pic = Picture(352, 240);
    s.shown = PublishPicture(a, s.pic, 352, 240);
    a.f_VideoStarted = 1;
    a.f_VideoConnected = 1;
    a.dw_StatStartTick = 8000;
    a.dw_LastShownFrames = 0;
    a.dw_ShownFrames = 50;
    a.dw_ReceivedBytes = 512000;
    std::thread([&] { dlg.ShowImageJob(); }).join();
    return s;
}

TEST_F(MainWindowTest, RendererOnAWorkerThread)
{
    struct Case {
        const char* model;
        int w, h, shownH;
    };
    const Case cases[] = {{"ZK10", 640, 240, 480}, {"ZK50", 640, 240, 240}, {"ZK10", 320, 240, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Device(c.model, 0, 0, 0, 30, 19);
        uint32_t now = 5000;
        plat::SetTickSource([&] { return now; });
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        // The window lays itself out for the picture, as the receive thread has it do.
        dlg.OnImageSize(WORD(c.w), WORD(c.h));
        QCoreApplication::processEvents();
        std::vector<uint8_t> pic = Picture(c.w, c.h);
        const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, c.w, c.h);

        // Not started: nothing drawn, nothing signalled.
        app->f_VideoStarted = 0;
        std::thread([&] { dlg.ShowImageJob(); }).join();
        EXPECT_TRUE(dlg.CurrentFrame().isNull());
        EXPECT_EQ(plat::WaitForSingleObject(app->h_FinishShowImageJobEvent, 0), plat::WAIT_TIMEOUT);

        app->f_VideoStarted = 1;
        app->dw_StatStartTick = 5000;
        app->dw_LastShownFrames = 0;
        app->dw_ShownFrames = 50;
        app->dw_ReceivedBytes = 512000;
        app->m_wAlarmData = 0x0006;
        app->f_CaptureRequest = 1;
        now = 7000;
        std::thread([&] { dlg.ShowImageJob(); }).join();
        EXPECT_EQ(plat::WaitForSingleObject(app->h_FinishShowImageJobEvent, 0), plat::WAIT_OBJECT_0);
        const QImage frame = dlg.CurrentFrame();
        EXPECT_EQ(frame.width(), c.w);
        EXPECT_EQ(frame.height(), c.shownH);
        // Top row of the shown picture is the last memory row.
        EXPECT_EQ(frame.pixelColor(0, 0).blue(), (c.h - 1) & 0xFF);
        EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:2000 kbps ");
        EXPECT_EQ(dlg.AlarmChannelText(), "2");
        EXPECT_EQ(app->w_CaptureWidth, c.w);
        EXPECT_EQ(app->w_CaptureHeight, c.shownH);
        EXPECT_EQ(app->f_CaptureRequest.load(), 0u);
        EXPECT_EQ(plat::WaitForSingleObject(app->h_CaptureReadySem, 0), plat::WAIT_OBJECT_0);
        // The GUI thread paints the picture at the video rectangle.
        QCoreApplication::processEvents();
        const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
        const QImage shot = dlg.grab().toImage();
        EXPECT_EQ(shot.pixelColor(row.VideoRect().left, row.VideoRect().top), frame.pixelColor(0, 0));
        plat::SetTickSource(nullptr);
    }
}

TEST_F(MainWindowTest, VideoLossAndFullScreen)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 1000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    std::vector<uint8_t> pic = Picture(352, 240);
    const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, 352, 240);
    app->f_VideoStarted = 1;
    app->f_VideoLoss = 1;
    app->dw_StatStartTick = 1000;
    now = 3500;
    dlg.ShowImageJob();
    EXPECT_EQ(dlg.StatusText(), "Video Loss!");

    static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
    EXPECT_EQ(dlg.m_bFullScreen.load(), 1);
    std::thread([&] { dlg.ShowImageJob(); }).join();
    QCoreApplication::processEvents();
    bool full = false;
    const QImage frame = dlg.CurrentFrame(&full);
    EXPECT_TRUE(full);
    EXPECT_EQ(frame.size(), dlg.m_rcWorkArea.size());
    EXPECT_FALSE(Visible(dlg.Control(IDC_TITLE_CLOSE)));
    EXPECT_FALSE(Visible(dlg.Control(1002)));
    EXPECT_EQ(dlg.geometry(), dlg.m_rcWorkArea);
    dlg.SetStatusText("dropped");
    EXPECT_EQ(dlg.StatusText(), "Video Loss!");

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &esc);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.m_bFullScreen.load(), 0);
    EXPECT_TRUE(Visible(dlg.Control(IDC_TITLE_CLOSE)));
    EXPECT_TRUE(Visible(dlg.Control(1002)));
    EXPECT_EQ(dlg.size(), QSize(370, 366));
    EXPECT_FALSE(dlg.Closing());
}

// Records the regions of the paint events a widget receives.
class PaintRegions : public QObject {
public:
    std::vector<QRegion> regions;
    // Runs the GUI thread's events until a paint came (when one is expected;
    // at most 10 s, which only a fault runs out) and then until none came for
    // 100 ms, so that a second paint would be seen too.
    void Pump(bool expectPaint)
    {
        QElapsedTimer t, quiet;
        t.start();
        const size_t before = regions.size();
        while (expectPaint && regions.size() == before && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        quiet.start();
        for (size_t seen = regions.size(); quiet.elapsed() < 100 && t.elapsed() < 12000;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (regions.size() != seen) {
                seen = regions.size();
                quiet.restart();
            }
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

// A new picture repaints its own rectangle and nothing else (the status band
// has its own rhythm); pictures that come before the GUI thread gets to them
// make one repaint; no picture, no repaint. A picture larger than the video
// rectangle is shown cut to it (it never covers the bevel around it).
TEST_F(MainWindowTest, NewPictureRepaintsOnlyItsRectangle)
{
    struct Case {
        const char* model;
        BYTE type;
        int w, h, shownW, shownH;
    };
    const Case cases[] = {
        {"ZK40", 10, 704, 240, 704, 480}, {"ZK40", 10, 352, 240, 352, 240}, {"ZK10", 19, 704, 240, 640, 456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Device(c.model, 0, 0, 0, 30, c.type);
        uint32_t now = 5000;
        plat::SetTickSource([&] { return now; });
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        dlg.OnImageSize(WORD(c.w), WORD(c.h));
        QCoreApplication::processEvents();
        PaintRegions paints;
        dlg.installEventFilter(&paints);

        std::vector<uint8_t> pic = Picture(c.w, c.h);
        const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, c.w, c.h);
        app->f_VideoStarted = 1;
        app->dw_StatStartTick = 5000;
        const LayoutRect v = WindowLayoutTable[app->w_LayoutMode].VideoRect();
        const QRect video(v.left, v.top, v.Width(), v.Height());
        const QRegion picture = QRegion(QRect(video.topLeft(), QSize(c.shownW, c.shownH))) & dlg.rect();

        // The first picture also clears the rest of the video rectangle.
        paints.Pump(false);
        paints.regions.clear();
        std::thread([&] { dlg.ShowImageJob(); }).join();
        paints.Pump(true);
        ASSERT_EQ(paints.regions.size(), 1u);
        EXPECT_EQ(paints.regions[0], picture + video);

        paints.regions.clear();
        std::thread([&] {
            for (int i = 0; i < 3; ++i) dlg.ShowImageJob();
        }).join();
        paints.Pump(true);
        ASSERT_EQ(paints.regions.size(), 1u);
        EXPECT_EQ(paints.regions[0], picture);
        EXPECT_EQ(dlg.grab().toImage().pixelColor(video.topLeft()), dlg.CurrentFrame().pixelColor(0, 0));

        paints.regions.clear();
        app->p_CurrentImage = nullptr;
        std::thread([&] { dlg.ShowImageJob(); }).join();
        paints.Pump(false);
        EXPECT_TRUE(paints.regions.empty());
        app->f_VideoStarted = 0;
        plat::SetTickSource(nullptr);
    }
}

// With the PTZ marker on, the window shows it and the motion-area editor's
// copy (the bottom-up BGR picture as shown, doubled or not) carries it too;
// the decoder's picture itself is left as it was.
TEST_F(MainWindowTest, MarkerReachesTheWindowAndTheEditorsCopyButNotTheDecodersPicture)
{
    struct Case {
        const char* model;
        BYTE type;
        int w, h;
        bool doubled;
    };
    const Case cases[] = {{"ZK10", 19, 640, 240, true}, {"ZK40", 10, 352, 240, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Device(c.model, 0, 0, 0, 30, c.type);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        std::vector<uint8_t> pic = Picture(c.w, c.h);
        const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, c.w, c.h);
        const std::vector<uint32_t> decoded = shownPic;
        app->f_VideoStarted = 1;
        app->b_HotPointMode = 2;
        app->w_MarkRect[0] = 100;
        app->w_MarkRect[1] = 50;
        app->w_MarkFrames = 1;
        app->f_CaptureRequest = 1;
        std::thread([&] { dlg.ShowImageJob(); }).join();

        const int shownH = c.doubled ? 2 * c.h : c.h;
        std::vector<uint8_t> expect(size_t(c.w) * size_t(shownH) * 3);
        if (c.doubled) ASSERT_TRUE(render::DoubleLines(pic.data(), c.w, c.h, expect.data(), expect.size()));
        else expect = pic;
        render::DrawReticle(expect.data(), c.w, shownH, 0xFF0000, 2, 100, 50, 0, 0);
        ASSERT_EQ(app->w_CaptureWidth, c.w);
        ASSERT_EQ(app->w_CaptureHeight, shownH);
        EXPECT_EQ(0, std::memcmp(app->p_CaptureBuffer.get(), expect.data(), expect.size()));
        EXPECT_EQ(shownPic, decoded);
        const QImage frame = dlg.CurrentFrame();
        EXPECT_EQ(frame.pixelColor(100, 50), QColor(255, 0, 0));
        EXPECT_EQ(frame.pixelColor(100 - 8, 50 - 8), QColor(255, 0, 0));
        EXPECT_EQ(app->w_MarkFrames, 0);

        // The marker's frames are used up: the next picture is clean.
        std::thread([&] { dlg.ShowImageJob(); }).join();
        EXPECT_NE(dlg.CurrentFrame().pixelColor(100, 50), QColor(255, 0, 0));
        app->b_HotPointMode = 0;
        app->f_VideoStarted = 0;
        plat::WaitForSingleObject(app->h_CaptureReadySem, 0);
    }
}

TEST_F(MainWindowTest, SnapshotFileAppearsAndDecodes)
{
    ScratchDir dir;
    Device("ZK10", 0, 0, 0, 30, 19);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    std::vector<uint8_t> pic = Picture(640, 240);
    const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, 640, 240);
    app->f_VideoStarted = 1;
    app->m_Setting.m_strSnapshotPath = dir.Path();
    app->f_SnapshotRequest = 1;
    dlg.ShowImageJob();
    EXPECT_EQ(app->f_SnapshotRequest.load(), 0u);
    QDir d(QString::fromStdString(dir.Path()));
    const QStringList files = d.entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{6}T\\d{6}\\.jpg$").match(files[0]).hasMatch());
    QImage img(d.filePath(files[0]));
    EXPECT_EQ(img.size(), QSize(640, 480));  // saved after line doubling
    EXPECT_TRUE(messages->Ids().empty());

    // A folder that cannot be written: message 4116 once, request cleared.
    app->m_Setting.m_strSnapshotPath = "/nonexistent-hv-folder/sub";
    app->f_SnapshotRequest = 1;
    std::thread([&] { dlg.ShowImageJob(); }).join();
    EXPECT_TRUE(WaitUntil([&] { return !messages->Ids().empty(); }, 2000));
    EXPECT_EQ(messages->Ids(), (std::vector<int>{4116}));
    EXPECT_EQ(app->f_SnapshotRequest.load(), 0u);
}

TEST_F(MainWindowTest, StatusTextFromWorkerThreads)
{
    Device("ZK40", 0, 1, 0, 20, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) dlg.SetStatusText("thread " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.StatusText().rfind("thread ", 0), 0u);
    dlg.ClearInfoTexts();
    EXPECT_EQ(dlg.AlarmChannelText(), "");
}

TEST_F(MainWindowTest, PictureSizeChangeFromTheComposeThreadReLaysOut)
{
    Device("ZK10", 1, 0, 0, 30, 19);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    EXPECT_EQ(dlg.size(), QSize(722, 608));
    std::thread([&] { app->C_ViewSizeSelector.OnImageSize(320, 228); }).join();
    EXPECT_TRUE(WaitUntil([&] { return dlg.size() == QSize(370, 366); }, 2000));
    EXPECT_EQ(app->w_LayoutMode, 1);
    // QVGA: the channel bar pages by four.
    EXPECT_TRUE(Visible(dlg.Control(IDC_CHANNEL_FIRST + 3)));
    EXPECT_FALSE(Visible(dlg.Control(IDC_CHANNEL_FIRST + 4)));
}

TEST(IpInfoText, OnlyWellFormedAddresses)
{
    EXPECT_EQ(render::IpInfoText("192.168.1.20"), "IP:192.168.1.20");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.", "1234.1.1.1",
                            "1.2.3.4.5.6.7.8.9.10.11.12", "9999999999999999999.1.1.1", "host.example"})
        EXPECT_EQ(render::IpInfoText(bad), "") << bad;
}

TEST_F(MainWindowTest, ChannelButtonsSendSetChannelToTheDevice)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    for (int i = 1; i <= 16; ++i) o.masters.push_back({i, 14});
    simdevice::Device dev(o);
    simdevice::SerialSideOptions so;
    for (int i = 1; i <= 16; ++i) so.slaves.push_back({i, 8, 0});
    auto serial = simdevice::InstallSerialSide(dev, so);
    ASSERT_TRUE(dev.Start());
    app->m_Setting.m_strServerName = "127.0.0.1";
    app->m_Setting.m_wWebPort = dev.Port();
    app->m_Setting.m_strUsername = "admin";
    app->m_Setting.m_strPassword = "1234";
    ASSERT_TRUE(PerformLogin().Ok());
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);  // the whole set-up against the device
    dlg.show();
    EXPECT_EQ(app->b_MultiCh, 1);
    ASSERT_TRUE(Visible(dlg.Control(IDC_CHANNEL_FIRST + 3)));
    dev.ClearRequests();
    static_cast<QAbstractButton*>(dlg.Control(IDC_CHANNEL_FIRST + 3))->click();
    ASSERT_TRUE(dev.WaitForRequests(2, 5000));
    const auto reqs = dev.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // A multi-channel device's camera list is read again first (the log is in reply order).
    const auto& reset = reqs[0].path == "/PTZReset.cgi" ? reqs[0] : reqs[1];
    const auto& set = reqs[0].path == "/PTZReset.cgi" ? reqs[1] : reqs[0];
    EXPECT_EQ(reset.path, "/PTZReset.cgi");
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(app->C_ControlD.Count(), 17);
    EXPECT_EQ(set.path, "/SetChannel.cgi");
    EXPECT_EQ(set.status, 200);
    bool hasCh = false;
    for (const auto& p : set.params)
        if (p.first == "CH") hasCh = p.second == "3";
    EXPECT_TRUE(hasCh) << set.query;
    EXPECT_TRUE(messages->Ids().empty());
    dev.Stop();
}

}  // namespace

namespace {

// A test scene in place of a camera picture (bottom-up BGR).
std::vector<uint8_t> Scene(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x6f, 0xa8, 0xdc));
    sky.setColorAt(0.6, QColor(0xc9, 0xe3, 0xf5));
    sky.setColorAt(0.61, QColor(0x5d, 0x7a, 0x4a));
    sky.setColorAt(1, QColor(0x3b, 0x52, 0x2e));
    p.fillRect(img.rect(), sky);
    p.setBrush(QColor(0x8a, 0x8f, 0x96));
    p.setPen(Qt::NoPen);
    p.drawRect(int(w * 0.15), int(h * 0.3), int(w * 0.25), int(h * 0.32));
    p.drawRect(int(w * 0.55), int(h * 0.22), int(w * 0.3), int(h * 0.4));
    p.setPen(Qt::white);
    p.drawText(QRect(8, 8, w - 16, 20), Qt::AlignLeft, QStringLiteral("CAM 01  2026-12-14 18:00:00"));
    p.end();
    std::vector<uint8_t> pic(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        const uchar* src = img.constScanLine(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint8_t* d = &pic[(size_t(y) * size_t(w) + size_t(x)) * 3];
            d[0] = src[x * 3 + 2];
            d[1] = src[x * 3 + 1];
            d[2] = src[x * 3 + 0];
        }
    }
    return pic;
}

// Writes pictures of the main window's layouts with a drawn scene and set
// figures when HV_SCREENSHOT_DIR names a folder (run under xvfb-run); skipped
// otherwise. They are not the README's pictures, which come from real runs
// (tools/docs/take_pictures.sh), and are named apart from them.
TEST_F(MainWindowTest, DocumentationScreenshots)
{
    const QByteArray dir = qgetenv("HV_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "HV_SCREENSHOT_DIR not set";
    struct Shot {
        const char* file;
        const char* model;
        BYTE multi, videoMode;
        DWORD resolution;
        BYTE type;
        int w, h;
        bool panelOpen, recording;
        bool simulated;  // logged in to the simulated device as scripts/run starts it (multi, videoMode)
    };
    const Shot shots[] = {
        {"scene-main-window-dvr.png", "ZK10", 1, 0, 0, 19, 640, 228, true, true, false},
        // DEVICE_MODEL=ZK40 DEVICE_VIDEO_STANDARD=PAL scripts/run
        {"scene-main-window-video-server.png", "ZK40", 0, 1, 1, 0, 352, 288, false, false, true},
        {"scene-main-window-zk50.png", "ZK50", 0, 0, 0, 0, 640, 480, false, false, false},
    };
    for (const auto& s : shots) {
        std::unique_ptr<simdevice::Device> dev;
        if (s.simulated) {
            dev = StartRunScriptDevice(s.model, s.multi, s.videoMode);
            ASSERT_NE(dev, nullptr);
            app->m_Setting.m_dwImageResolution = s.resolution;
        } else {
            Device(s.model, s.multi, s.videoMode, s.resolution, 30, s.type);
        }
        uint32_t now = 1000;
        plat::SetTickSource([&] { return now; });
        CMarvolenDlg dlg;
        ASSERT_EQ(s.simulated ? dlg.OnInitDialog() : dlg.SetUpWindow(), 1);
        dlg.show();
        if (s.simulated) {
            EXPECT_EQ(app->C_ControlD.GetCurrentType(), s.type);
        }
        if (s.panelOpen) static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
        if (s.recording) dlg.ShowRecording(true);
        std::vector<uint8_t> pic = Scene(s.w, s.h);
        const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, s.w, s.h);
        app->f_VideoStarted = 1;
        app->dw_StatStartTick = 1000;
        app->dw_LastShownFrames = 0;
        app->dw_ShownFrames = 60;
        app->dw_ReceivedBytes = 400000;
        app->C_StreamHeaderParser.m_RTPH_Struct.bOnlineUsers = 2;
        app->f_MouseOutsideInfoArea = 0;
        now = 3000;
        dlg.ShowImageJob();
        WaitUntil([] { return false; }, 300);
        const QString path = QString::fromLocal8Bit(dir) + "/" + s.file;
        QImage shot = dlg.grab().toImage();
        if (CCmosToolBarDialog* bar = CmosToolBar()) {
            // The sensor toolbar stands at the window's left side.
            const QRect b = bar->geometry(), m = dlg.geometry();
            const QRect all = b.united(m);
            QImage both(all.size(), QImage::Format_RGB32);
            both.fill(QColor(0x20, 0x24, 0x2a));
            QPainter p(&both);
            p.drawImage(b.topLeft() - all.topLeft(), bar->grab().toImage());
            p.drawImage(m.topLeft() - all.topLeft(), shot);
            p.end();
            shot = both;
        }
        EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
        plat::SetTickSource(nullptr);
        if (dev) dev->Stop();
    }
}

// The video server that `DEVICE_MODEL=ZK40 DEVICE_VIDEO_STANDARD=PAL
// scripts/run` starts (as its documentation picture shows it): its cameras
// are plain cameras (type 0), so the main window has no key panel: it opens
// with the panel closed, no key shown and no panel-open button.
TEST_F(MainWindowTest, TheRunScriptsVideoServerHasNoKeyPanel)
{
    std::unique_ptr<simdevice::Device> dev = StartRunScriptDevice("ZK40", 0, 1);
    ASSERT_NE(dev, nullptr);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);  // the whole set-up against the device
    dlg.show();
    EXPECT_EQ(app->b_VideoMode, 1);
    EXPECT_EQ(app->C_ControlD.GetCurrentType(), 0);
    auto keysShown = [&] {
        int shown = 0;
        for (int k = 0; k < 68; ++k) shown += Visible(dlg.KeyButton(k)) ? 1 : 0;
        return shown;
    };
    EXPECT_FALSE(Visible(dlg.Control(IDC_PANEL_OPEN)));
    EXPECT_FALSE(dlg.m_bPanelOpen);
    EXPECT_EQ(keysShown(), 0);
    EXPECT_TRUE(messages->Ids().empty());
    dev->Stop();
}

}  // namespace

// A stream that stops: within 3 s of the last picture the status line shows a
// frame rate of 0 and the picture on screen is marked as no longer live; the
// next picture takes the marking away. After DISCONNECT (no stream) the
// picture is marked too, while the status line keeps the session's text.
TEST_F(MainWindowTest, AStalledPictureIsMarkedAndTheStatusSaysSoWithinThreeSeconds)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const LiveStream stream = ShowLiveStream(*app, dlg);
    EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:2000 kbps ");
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QPoint corner(row.VideoRect().left + 2, row.VideoRect().top + 2);
    auto pump = [] { PumpFor(600); };
    pump();
    const QColor live = dlg.grab().toImage().pixelColor(corner);
    EXPECT_FALSE(dlg.PictureIsStale());

    // 1.5 s without a picture: still live.
    now += 1500;
    pump();
    EXPECT_FALSE(dlg.PictureIsStale());
    EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:2000 kbps ");
    // 2.5 s: marked, and the status line tells the frame rate 0 (no data came either).
    // (The watch's timer runs on the real clock, set for the moment the
    // picture would turn 2 s old: at most 2 s away.)
    now += 1000;
    EXPECT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 3000));
    pump();
    EXPECT_EQ(dlg.StatusText(), "FR:0.00 fps DR:0 kbps ");
    const QColor dimmed = dlg.grab().toImage().pixelColor(corner);
    EXPECT_LT(dimmed.value(), live.value() / 2 + 1) << "the old picture is shown dimmed";

    // A new picture: live again.
    std::thread([&] { dlg.ShowImageJob(); }).join();
    pump();
    EXPECT_FALSE(dlg.PictureIsStale());
    EXPECT_EQ(dlg.grab().toImage().pixelColor(corner), live);

    // DISCONNECT: the picture stays, marked; the status keeps the session's text.
    app->f_VideoConnected = 0;
    dlg.SetStatusText("Disconnect");
    now += 3000;
    EXPECT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 3000));
    pump();
    EXPECT_EQ(dlg.StatusText(), "Disconnect");
    plat::SetTickSource(nullptr);
}

// While pictures come the stall watch looks only when the picture could turn
// 2 s old (about once in 2 s, not on a steady short rhythm that wakes the
// window's thread all the time); once they stop it sees the stall when the
// last one is 2 s old, and the first picture after it ends the marking at
// once. On the real clock.
TEST_F(MainWindowTest, TheStallWatchLooksWhenThePictureCanGrowOld)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const LiveStream stream = ShowLiveStream(*app, dlg);
    // Each look sets the next for the moment the newest picture turns 2 s old,
    // so two looks are at least 2 s less the longest gap between pictures
    // apart (less the 5 % a coarse timer may come early). On a busy machine
    // the 4 s of pictures take longer and the gaps grow: the looks are
    // bounded by the time the pictures actually took and their longest gap.
    // A run in which the pictures stood still for 1 s is made again.
    using Clock = std::chrono::steady_clock;
    const auto stale = std::chrono::milliseconds(render::StallWatch::kStaleMs);
    unsigned looks = 0, lookBound = 0;
    Clock::duration gap{}, took{};
    Clock::time_point prev{};  // the start of the latest picture's job
    testsupport::OwnStopwatch sinceLast;  // restarted with it
    for (int run = 0; run < 5; ++run) {
        // A gap counts from the start of one picture's job to the end of the next one's.
        prev = Clock::now();
        sinceLast.Restart();
        std::thread([&] { dlg.ShowImageJob(); }).join();
        const unsigned before = dlg.StallChecks();  // the looks after the run's first picture
        const auto first = Clock::now();
        gap = {};
        for (int i = 1; i < 100; ++i) {  // 4 s at 25 pictures a second
            PumpFor(40);
            const auto start = Clock::now();
            sinceLast.Restart();
            std::thread([&] { dlg.ShowImageJob(); }).join();
            gap = std::max(gap, Clock::now() - prev);
            prev = start;
        }
        PumpFor(40);
        looks = dlg.StallChecks() - before;
        took = Clock::now() - first;
        gap = std::max(gap, Clock::now() - prev);
        lookBound = 1 + unsigned(took / ((stale - gap) * 95 / 100));
        if (gap < stale / 2) break;
    }
    std::printf("[ figure ] %u looks in %ld ms of pictures (longest gap %ld ms), at most %u\n", looks,
                long(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                long(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()), lookBound);
    ASSERT_LT(gap, stale / 2) << "the pictures stood still in every run";
    EXPECT_LE(looks, lookBound) << "looks in 4 s of pictures";
    EXPECT_FALSE(dlg.PictureIsStale());

    // Seen when the last picture is 2 s old: never sooner by the wall clock
    // (counted from the start of its job), nor much later in the window's
    // thread's own time (a busy machine's delays in handing it a processor
    // left out).
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 10000));
    const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - prev);
    EXPECT_GE(seen.count(), 1900);
    EXPECT_LE(sinceLast.ElapsedMs(), 2600) << seen.count() << " ms by the wall clock";

    std::thread([&] { dlg.ShowImageJob(); }).join();
    EXPECT_TRUE(WaitUntil([&] { return !dlg.PictureIsStale(); }, 200)) << "the first picture after the stall";

    // Stalled with no stream to tell of (after DISCONNECT): no status line is
    // due, and the watch does not look again and again.
    app->f_VideoConnected = 0;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 4000));
    const unsigned stalled = dlg.StallChecks();
    const auto stallFrom = Clock::now();
    PumpFor(1000);
    // At most one look in 2 s (less a coarse timer's 5 %), however long the 1 s took.
    const unsigned stallBound = 1 + unsigned((Clock::now() - stallFrom) / (stale * 95 / 100));
    EXPECT_LE(dlg.StallChecks() - stalled, stallBound) << "looks in 1 s of a stall without a stream";
}

// With pacing the decoder may already have decoded the next picture, of another
// size, while the renderer draws this one: the window, the snapshot and the
// motion-editor copy all take the size published with this picture.
TEST_F(MainWindowTest, TheRendererSnapshotAndCaptureTakeThePicturesOwnSize)
{
    ScratchDir dir;
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    std::vector<uint8_t> pic = Picture(352, 240);
    const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, 352, 240);
    app->w_ImageWidth = 176;  // the next picture's, decoded meanwhile
    app->w_ImageHeight = 112;
    app->f_VideoStarted = 1;
    app->m_Setting.m_strSnapshotPath = dir.Path();
    app->f_SnapshotRequest = 1;
    app->f_CaptureRequest = 1;
    std::thread([&] { dlg.ShowImageJob(); }).join();
    EXPECT_EQ(dlg.CurrentFrame().size(), QSize(352, 240));
    EXPECT_EQ(app->w_CaptureWidth, 352);
    EXPECT_EQ(app->w_CaptureHeight, 240);
    const QStringList files = QDir(QString::fromStdString(dir.Path())).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QImage(QDir(QString::fromStdString(dir.Path())).filePath(files[0])).size(), QSize(352, 240));
}

// On a 1366x768 screen with a 32-pixel panel at the bottom, the window stays
// inside the work area on every layout change: a larger or smaller picture,
// the key panel opened and closed, full screen and back. A window taller
// than the work area (PAL VGA with the key panel open, 776 pixels) keeps its
// bottom inside it, so every key and the panel-close button stay in reach;
// closed again, the panel's window is whole in the work area.
TEST_F(MainWindowTest, StaysInsideTheWorkAreaOnEveryLayoutChange)
{
    const QRect work(0, 0, 1366, 736);
    CMarvolenDlg::SetWorkAreaSource([work] { return work; });
    // The pictures handed to the window live on as the decoder's do: the
    // window keeps showing the last one after full screen.
    std::vector<std::vector<uint32_t>> published;
    enum Step { Vga, Qvga, PanelOpen, PanelClose, FullScreen, Back };
    static const char* const stepNames[] = {"VGA picture", "QVGA picture", "panel open",
                                            "panel closed", "full screen", "back"};
    const struct {
        const char* name;
        const char* model;
        BYTE multi, videoMode;
        DWORD resolution;
        BYTE type;
        QSize vga, qvga;
        std::vector<Step> steps;
        int taller;  // steps after which the window is taller than the work area
    } cases[] = {
        {"video server NTSC", "ZK40", 0, 0, 1, 10, {704, 240}, {352, 240},
         {Vga, PanelOpen, PanelClose, Qvga, PanelOpen, Vga, FullScreen, Back, PanelClose}, 0},
        {"video server PAL", "ZK40", 0, 1, 1, 10, {704, 288}, {352, 288},
         {Vga, PanelOpen, Qvga, PanelClose, FullScreen, Back, Vga, PanelOpen, PanelClose}, 2},
        {"16ch DVR NTSC", "ZK10", 1, 0, 1, 19, {640, 228}, {320, 228},
         {PanelOpen, Vga, PanelClose, FullScreen, Back, PanelOpen, Qvga, PanelClose}, 0},
        {"16ch DVR PAL", "ZK10", 1, 1, 1, 19, {640, 288}, {320, 288},
         {Vga, PanelOpen, FullScreen, Back, PanelClose, Qvga}, 2},
        {"sensor camera", "ZK50", 0, 0, 1, 0, {640, 480}, {320, 240},
         {Vga, FullScreen, Back, Qvga, Vga}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device(c.model, c.multi, c.videoMode, c.resolution, 30, c.type);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        QCoreApplication::processEvents();
        const bool toolbar = std::string(c.model) == "ZK50";
        int taller = 0;
        auto check = [&](const char* after) {
            const QRect g = dlg.geometry();
            const std::string at = std::string(after) + ": " + std::to_string(g.width()) + "x" +
                                   std::to_string(g.height()) + "+" + std::to_string(g.x()) + "+" +
                                   std::to_string(g.y());
            if (dlg.m_bFullScreen) {
                EXPECT_EQ(g, work) << at;
                return;
            }
            const int lead = toolbar ? 43 : 0;
            EXPECT_GE(g.left() - lead, work.left()) << at;
            EXPECT_LE(g.right(), work.right()) << at;
            if (g.height() <= work.height()) {
                EXPECT_GE(g.top(), work.top()) << at;
                EXPECT_LE(g.bottom(), work.bottom()) << at;
                return;
            }
            ++taller;
            EXPECT_TRUE(dlg.m_bPanelOpen) << at;
            EXPECT_EQ(g.bottom(), work.bottom()) << at;
            // What the panel shows is in reach: the keys and the panel-close button.
            int keys = 0, outside = 0;
            for (auto* b : dlg.findChildren<QAbstractButton*>()) {
                if (!b->isVisible()) continue;
                const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
                if (r.top() - g.top() < LayoutRow(app->w_LayoutMode).VideoRect().bottom) continue;
                ++keys;
                if (!work.contains(r)) {
                    ++outside;
                    ADD_FAILURE() << at << ": control " << b->property("controlId").toInt() << " at "
                                  << r.x() << "," << r.y() << " lies outside the work area";
                }
            }
            EXPECT_GT(keys, 0) << at;
            EXPECT_TRUE(Visible(dlg.Control(IDC_PANEL_CLOSE))) << at;
            std::printf("[ figure ] %s, %s: %dx%d window at y %d, %d controls below the picture, %d outside\n",
                        c.name, after, g.width(), g.height(), g.y(), keys, outside);
        };
        check("set-up");
        for (Step s : c.steps) {
            switch (s) {
            case Vga: app->C_ViewSizeSelector.OnImageSize(WORD(c.vga.width()), WORD(c.vga.height())); break;
            case Qvga: app->C_ViewSizeSelector.OnImageSize(WORD(c.qvga.width()), WORD(c.qvga.height())); break;
            case PanelOpen:
                if (!Visible(dlg.Control(IDC_PANEL_OPEN))) continue;
                static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
                break;
            case PanelClose:
                if (!Visible(dlg.Control(IDC_PANEL_CLOSE))) continue;
                static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_CLOSE))->click();
                break;
            case FullScreen: {
                static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
                std::vector<uint8_t> pic = Picture(c.qvga.width(), c.qvga.height());
                published.push_back(PublishPicture(*app, pic, c.qvga.width(), c.qvga.height()));
                app->f_VideoStarted = 1;
                dlg.ShowImageJob();
                QCoreApplication::processEvents();
                app->f_VideoStarted = 0;
                app->p_CurrentImage = nullptr;
                break;
            }
            case Back: {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&dlg, &esc);
                break;
            }
            }
            QCoreApplication::processEvents();
            check(stepNames[s]);
        }
        EXPECT_EQ(taller, c.taller) << "steps with a window taller than the work area";
    }
    CMarvolenDlg::SetWorkAreaSource(nullptr);
}

// The status line around a stall: while only a trickle comes the data rate is
// the trickle's, not the one from before the stall; once pictures come again
// the figures are the resumed stream's within half a second, not an average
// over the stall.
TEST_F(MainWindowTest, TheStatusLineAfterAStallAndDuringATrickle)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    std::vector<uint8_t> pic = Picture(352, 240);
    const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, 352, 240);
    app->f_VideoStarted = 1;
    app->f_VideoConnected = 1;
    app->dw_StatStartTick = now;
    // 25 pictures a second of 1,750 bytes each (341 kbps).
    auto pictures = [&](int count) {
        for (int i = 0; i < count; ++i) {
            now += 40;
            ++app->dw_ShownFrames;
            app->dw_ReceivedBytes += 1750;
            std::thread([&] { dlg.ShowImageJob(); }).join();
        }
    };
    pictures(75);
    EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:341 kbps ");

    // The stream stops; then 1,000 bytes a second trickle in, no picture.
    now += 2500;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 3000));
    EXPECT_EQ(dlg.StatusText().compare(0, 12, "FR:0.00 fps "), 0) << dlg.StatusText();
    for (int s = 0; s < 5; ++s) {
        now += 1000;
        app->dw_ReceivedBytes += 1000;
        PumpFor(300);
    }
    EXPECT_TRUE(WaitUntil([&] { return dlg.StatusText() == "FR:0.00 fps DR:7 kbps "; }, 3000)) << dlg.StatusText();
    EXPECT_TRUE(dlg.PictureIsStale());

    // Pictures again: within half a second the figures are the new stream's.
    pictures(14);
    // (the window's stall check runs on its own timer: a busy machine may take a moment)
    EXPECT_TRUE(WaitUntil([&] { return !dlg.PictureIsStale(); }, 3000));
    EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:341 kbps ");
    pictures(50);
    EXPECT_EQ(dlg.StatusText(), "FR:25.00 fps DR:341 kbps ");
    plat::SetTickSource(nullptr);
}

// While the picture is stale the stall watch's rate line stands in for the
// renderer's, never for another message: a re-login failure or the network
// backup notice set before or during the stall stays on the status line.
TEST_F(MainWindowTest, TheStallWatchNeverReplacesAnotherStatusMessage)
{
    const struct {
        const char* text;
        bool duringStall;  // set once the picture is stale, else just before
    } cases[] = {
        {"Login process is failed,wait a moment !!  no answer from 127.0.0.1:8080 within 15 s", true},
        {"Login process is failed,wait a moment !!  no answer from 127.0.0.1:8080 within 15 s", false},
        {"Network backup,stop video!!", true},
        {"Network backup,stop video!!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.duringStall ? " (during the stall)" : " (before the stall)"));
        Device("ZK40", 0, 0, 1, 30, 10);
        uint32_t now = 10000;
        plat::SetTickSource([&] { return now; });
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        const LiveStream stream = ShowLiveStream(*app, dlg);
        ASSERT_EQ(dlg.StatusText(), "FR:25.00 fps DR:2000 kbps ");
        // Set from another thread, as the status handler and the header parser do.
        auto tell = [&] { std::thread([&] { dlg.SetStatusText(c.text); }).join(); };
        if (!c.duringStall) tell();
        now += 2500;
        ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 3000));
        if (c.duringStall) tell();
        // Two of the stall watch's looks, each past the time of its next
        // status line (its timer is set for that moment: at most 2 s away).
        for (int round = 0; round < 2; ++round) {
            now += 2100;
            app->dw_ReceivedBytes += 1000;
            const unsigned checks = dlg.StallChecks();
            ASSERT_TRUE(WaitUntil([&] { return dlg.StallChecks() > checks; }, 3000)) << "round " << round;
            QCoreApplication::processEvents();
            EXPECT_EQ(dlg.StatusText(), c.text) << "round " << round;
        }
        EXPECT_TRUE(dlg.PictureIsStale());
        plat::SetTickSource(nullptr);
    }
}

// The status text, however long, never runs into the device's "HU:" text.
TEST_F(MainWindowTest, TheStatusTextDoesNotOverlapTheHuText)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    std::vector<uint8_t> pic = Picture(352, 240);
    const std::vector<uint32_t> shownPic = PublishPicture(*app, pic, 352, 240);
    app->f_VideoStarted = 1;
    app->dw_StatStartTick = now;
    now += 2000;
    app->dw_ShownFrames = 341;
    app->dw_ReceivedBytes = 3500000;
    std::strcpy(app->C_StreamHeaderParser.m_RTPH_Struct.szStatusText, "REC");
    std::thread([&] { dlg.ShowImageJob(); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.HuText(), "HU: REC");
    ASSERT_EQ(dlg.StatusText(), "FR:170.50 fps DR:13671 kbps ");
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QRect band(row.StatusRect().left, row.StatusRect().top, row.StatusRect().Width(), 18);
    const QImage withHu = dlg.grab(band).toImage();
    // The same window without the "HU:" text.
    app->C_StreamHeaderParser.m_RTPH_Struct.szStatusText[0] = 0;
    now += 1000;  // pictures keep coming: no stall in between
    std::thread([&] { dlg.ShowImageJob(); }).join();
    now += 1000;
    app->dw_ShownFrames = 682;
    app->dw_ReceivedBytes = 3500000;
    std::thread([&] { dlg.ShowImageJob(); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.HuText(), "");
    ASSERT_EQ(dlg.StatusText(), "FR:170.50 fps DR:13671 kbps ");
    const QImage without = dlg.grab(band).toImage();
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    const int textEnd = 5 + QFontMetrics(f).horizontalAdvance(QString::fromStdString(dlg.StatusText()));
    int changedUnderText = 0, changedAfter = 0;
    for (int y = 0; y < withHu.height(); ++y)
        for (int x = 0; x < withHu.width(); ++x) {
            if (withHu.pixel(x, y) == without.pixel(x, y)) continue;
            (x < textEnd ? changedUnderText : changedAfter) += 1;
        }
    EXPECT_EQ(changedUnderText, 0) << "the HU text is drawn into the status text";
    EXPECT_GT(changedAfter, 0) << "the HU text is drawn";
    plat::SetTickSource(nullptr);
}

// A re-login failure with its cause is longer than a QVGA window's status
// band: what is shown ends inside the band, keeps the system's own text and
// draws nothing past the band; the status line itself keeps the whole text.
TEST_F(MainWindowTest, ALongStatusTextFitsTheQvgaBand)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    ASSERT_EQ(row.StatusRect().Width(), 356);
    const QRect band(row.StatusRect().left, row.StatusRect().top, row.StatusRect().Width(), row.StatusRect().Height());
    // The window's surface right of the band, along the text's line.
    const QRect after(band.right() + 1, band.top(), dlg.width() - band.right() - 1, 18);
    dlg.SetStatusText("Start login");
    QCoreApplication::processEvents();
    const QImage plain = dlg.grab(after).toImage();
    const std::string system = "Login process is failed,wait a moment !!";
    const std::string text = system + "  no answer from 127.0.0.1:8080 within 15 s";
    dlg.SetStatusText(text);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.StatusText(), text);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    const QFontMetrics fm(f);
    const QString shown = dlg.ShownStatusText();
    const int width = fm.horizontalAdvance(shown);
    std::printf("[ figure ] QVGA status band %d px: the whole text %d px, shown \"%s\" %d px\n", band.width(),
                fm.horizontalAdvance(QString::fromStdString(text)), shown.toStdString().c_str(), width);
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(system))) << shown.toStdString();
    EXPECT_LE(5 + width, band.width() - 5);
    const QImage withLong = dlg.grab(after).toImage();
    int drawnPast = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) drawnPast += plain.pixel(x, y) != withLong.pixel(x, y);
    EXPECT_EQ(drawnPast, 0) << "pixels drawn past the band";
}

// The status band cuts a long status line (a re-login failure with its
// cause, in a QVGA window): the band's tooltip holds the whole line. A line
// that fits keeps the window's own tooltip, and so does the rest of the window.
TEST_F(MainWindowTest, TheBandsTooltipHoldsTheWholeStatusLineWhereItIsCut)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    ASSERT_EQ(row.StatusRect().Width(), 356);
    const QPoint onBand(row.StatusRect().left + 60, row.StatusRect().top + 8);
    const QPoint offBand(row.VideoRect().left + 20, row.VideoRect().top + 20);
    auto tipAt = [&](QPoint local) {
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, local, dlg.mapToGlobal(local));
        QCoreApplication::sendEvent(&dlg, &e);
        return QToolTip::text().toStdString();
    };
    const std::string windowTip = dlg.toolTip().toStdString();
    ASSERT_FALSE(windowTip.empty());
    const std::string text = "Login process is failed,wait a moment !!  no answer from 127.0.0.1:8080 within 15 s";
    dlg.SetStatusText(text);
    QCoreApplication::processEvents();
    ASSERT_NE(dlg.ShownStatusText().toStdString(), text) << "the band cuts the line";
    const std::string tip = tipAt(onBand);
    std::printf("[ figure ] band shows \"%s\", its tooltip \"%s\"\n", dlg.ShownStatusText().toStdString().c_str(),
                tip.c_str());
    EXPECT_EQ(tip, text);
    EXPECT_EQ(tipAt(offBand), windowTip);
    dlg.SetStatusText("Start login");
    QCoreApplication::processEvents();
    EXPECT_EQ(tipAt(onBand), windowTip);
    QToolTip::hideText();
}

// The band's tooltip, shown while the status line is cut, follows the line
// as it changes (set from another thread, as the status handler and the
// renderer set it): the new whole line while it is still cut, gone once the
// band shows it whole.
TEST_F(MainWindowTest, TheBandsTooltipFollowsTheStatusLine)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QPoint onBand(row.StatusRect().left + 60, row.StatusRect().top + 8);
    auto tell = [&](const std::string& text) {
        std::thread([&] { dlg.SetStatusText(text); }).join();
        PumpFor(100);
    };
    const std::string first = "Login process is failed,wait a moment !!  no answer from 127.0.0.1:8080 within 15 s";
    const std::string second = "Login process is failed,wait a moment !!  connection refused by 127.0.0.1:8080 (port)";
    tell(first);
    QToolTip::hideText();
    QHelpEvent e(QEvent::ToolTip, onBand, dlg.mapToGlobal(onBand));
    QCoreApplication::sendEvent(&dlg, &e);
    ASSERT_TRUE(QToolTip::isVisible());
    ASSERT_EQ(QToolTip::text().toStdString(), first);
    tell(second);
    ASSERT_NE(dlg.ShownStatusText().toStdString(), second) << "the band cuts the new line too";
    std::printf("[ figure ] band shows \"%s\", its tooltip \"%s\" (visible %d)\n",
                dlg.ShownStatusText().toStdString().c_str(), QToolTip::text().toStdString().c_str(),
                int(QToolTip::isVisible()));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), second);
    // A line the band shows whole: no tooltip of an older one stays.
    tell("Start login");
    WaitUntil([&] { return !QToolTip::isVisible() || QToolTip::text() == dlg.toolTip(); }, 2000);
    std::printf("[ figure ] band shows \"%s\", tooltip visible %d \"%s\"\n", dlg.ShownStatusText().toStdString().c_str(),
                int(QToolTip::isVisible()), QToolTip::text().toStdString().c_str());
    EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text() != dlg.toolTip()) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// Leaving full screen with Esc while the stream stalls keeps the last
// picture, dimmed and marked as a stall in the window shows it, not a black
// picture area.
TEST_F(MainWindowTest, LeavingFullScreenDuringAStallKeepsTheLastPictureDimmed)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const LiveStream stream = ShowLiveStream(*app, dlg);
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QRect video(row.VideoRect().left, row.VideoRect().top, row.VideoRect().Width(), row.VideoRect().Height());
    const QPoint corner(2, 2);  // in `video`
    PumpFor(200);
    const QImage live = dlg.grab(video).toImage();
    // A stall in the window: what it shows.
    now += 2500;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 30000));
    PumpFor(200);
    const QImage stalledInWindow = dlg.grab(video).toImage();
    ASSERT_LT(stalledInWindow.pixelColor(corner).value(), live.pixelColor(corner).value());
    ASSERT_GT(stalledInWindow.pixelColor(corner).value(), 0);
    // Live again, then full screen.
    std::thread([&] { dlg.ShowImageJob(); }).join();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.PictureIsStale(); }, 30000));
    static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
    ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
    std::thread([&] { dlg.ShowImageJob(); }).join();
    PumpFor(200);
    // The stream stalls in full screen; Esc.
    now += 2500;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 30000));
    PumpFor(200);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &esc);
    PumpFor(200);
    ASSERT_EQ(dlg.m_bFullScreen.load(), 0);
    EXPECT_TRUE(dlg.PictureIsStale());
    const QImage after = dlg.grab(video).toImage();
    std::printf("[ figure ] corner after Esc %s (live %s, stalled in the window %s)\n",
                after.pixelColor(corner).name().toStdString().c_str(),
                live.pixelColor(corner).name().toStdString().c_str(),
                stalledInWindow.pixelColor(corner).name().toStdString().c_str());
    EXPECT_EQ(after.pixelColor(corner), stalledInWindow.pixelColor(corner));
    EXPECT_TRUE(after == stalledInWindow) << "the picture area as a stall in the window shows it";
    bool full = true;
    EXPECT_FALSE(dlg.CurrentFrame(&full).isNull());
    EXPECT_FALSE(full);
    plat::SetTickSource(nullptr);
}

// Full screen asked while the stream stalls: the switch comes with the next
// picture, and until then the window stays as it is, its skin, band and
// dimmed last picture painted at once (not a black window). The next picture
// makes the switch.
TEST_F(MainWindowTest, FullScreenAskedDuringAStallKeepsTheWindowPaintedUntilThePicturesCome)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const LiveStream stream = ShowLiveStream(*app, dlg);
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QRect band(row.StatusRect().left, row.StatusRect().top, row.StatusRect().Width(), row.StatusRect().Height());
    now += 2500;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 30000));
    PumpFor(200);
    const QImage stalled = dlg.grab().toImage();
    const QSize size = dlg.size();
    static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
    ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
    dlg.update();  // whatever repaints the window meanwhile
    PumpFor(200);
    const QImage asked = dlg.grab().toImage();
    ASSERT_EQ(asked.size(), stalled.size());
    int changed = 0, black = 0, bandChanged = 0;
    for (int y = 0; y < asked.height(); ++y)
        for (int x = 0; x < asked.width(); ++x) {
            const bool differs = asked.pixel(x, y) != stalled.pixel(x, y);
            changed += differs;
            bandChanged += differs && band.contains(x, y);
            black += (asked.pixel(x, y) & 0xFFFFFFu) == 0;
        }
    std::printf("[ figure ] full screen asked during a stall: %d of %d pixels changed (%d in the band), %d black\n",
                changed, asked.width() * asked.height(), bandChanged, black);
    EXPECT_EQ(bandChanged, 0) << "the band is painted with its skin";
    EXPECT_EQ(changed, 0) << "the window as it was";
    EXPECT_EQ(dlg.size(), size);
    EXPECT_TRUE(Visible(dlg.Control(IDC_TITLE_CLOSE)));
    // The next picture switches to full screen.
    std::thread([&] { dlg.ShowImageJob(); }).join();
    PumpFor(200);
    bool full = false;
    EXPECT_FALSE(dlg.CurrentFrame(&full).isNull());
    EXPECT_TRUE(full);
    EXPECT_EQ(dlg.geometry(), dlg.m_rcWorkArea);
    EXPECT_FALSE(Visible(dlg.Control(IDC_TITLE_CLOSE)));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &esc);
    PumpFor(100);
    EXPECT_EQ(dlg.m_bFullScreen.load(), 0);
    plat::SetTickSource(nullptr);
}

// Full screen asked while the stream stalls: until a picture makes the
// switch, the screen shows the normal window, and the window behaves as the
// normal one in every way: the stall's status line follows what still comes
// every 2 s, the info area follows the pointer, a drag moves the window, and
// Esc takes the request back, leaving the window where and as it is (the
// next picture is shown in the window).
TEST_F(MainWindowTest, FullScreenAskedDuringAStallLeavesTheWindowNormalInEveryWay)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    uint32_t now = 10000;
    plat::SetTickSource([&] { return now; });
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const LiveStream stream = ShowLiveStream(*app, dlg);
    dlg.move(100, 100);
    PumpFor(100);
    const QSize size = dlg.size();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    now += 2500;
    ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 30000));
    PumpFor(100);
    ASSERT_EQ(dlg.StatusText(), "FR:0.00 fps DR:0 kbps ");
    static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
    ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
    EXPECT_FALSE(dlg.FullScreenShown());

    // A trickle: the stall's status line follows it 2 s on.
    app->dw_ReceivedBytes = 230000;
    const DWORD periodStart = app->dw_StatStartTick.load();
    now += 2000;
    char expected[64];
    std::snprintf(expected, sizeof expected, "FR:0.00 fps DR:%u kbps ",
                  unsigned(230000ull * 1000u / (now - periodStart) * 8u / 1024u));
    WaitUntil([&] { return dlg.StatusText() == expected; }, 10000);
    const std::string trickle = dlg.StatusText();
    // The pointer over the info area, then away from it.
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(local), QPointF(dlg.mapToGlobal(local)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &e);
    };
    const QPoint info(row.InfoX() + 10, row.InfoY() + 5);
    const QPoint band(row.StatusRect().left + 120, row.StatusRect().top + 8);
    send(QEvent::MouseMove, info, Qt::NoButton, Qt::NoButton);
    const unsigned over = app->f_MouseOutsideInfoArea;
    send(QEvent::MouseMove, band, Qt::NoButton, Qt::NoButton);
    const unsigned away = app->f_MouseOutsideInfoArea;
    // A drag on the band.
    const QPoint before = dlg.pos();
    send(QEvent::MouseButtonPress, band, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, band + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, band + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    const QPoint dragged = dlg.pos();
    // Esc.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &esc);
    PumpFor(100);
    const QPoint afterEsc = dlg.pos();
    std::printf("[ figure ] full screen asked in a stall: status 2 s on \"%s\" (expected \"%s\"); info area flag over "
                "%u, away %u; drag moves %d, (%d,%d) -> (%d,%d); Esc (%d,%d) %dx%d -> (%d,%d) %dx%d\n",
                trickle.c_str(), expected, unsigned(over), unsigned(away), dlg.MovesStarted(), before.x(), before.y(),
                dragged.x(), dragged.y(), dragged.x(), dragged.y(), size.width(), size.height(), afterEsc.x(),
                afterEsc.y(), dlg.width(), dlg.height());
    EXPECT_EQ(trickle, expected);
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(away, 1u);
    EXPECT_EQ(dlg.MovesStarted(), 1);
    EXPECT_EQ(dragged, before + QPoint(30, 0));
    EXPECT_EQ(dlg.m_bFullScreen.load(), 0);
    EXPECT_EQ(afterEsc, dragged);
    EXPECT_EQ(dlg.size(), size);
    EXPECT_TRUE(Visible(dlg.Control(IDC_TITLE_CLOSE)));
    // The request is taken back: the next picture is the window's.
    std::thread([&] { dlg.ShowImageJob(); }).join();
    PumpFor(100);
    bool full = true;
    EXPECT_FALSE(dlg.CurrentFrame(&full).isNull());
    EXPECT_FALSE(full);
    EXPECT_FALSE(dlg.FullScreenShown());
    EXPECT_EQ(dlg.pos(), dragged);
    EXPECT_EQ(dlg.size(), size);
    plat::SetTickSource(nullptr);
}

// The window's own tooltip, raised over the band while the status line fits
// it, gives way to the whole status line at once when a line comes that the
// band cuts (set from another thread, as the status handler sets it).
TEST_F(MainWindowTest, TheWindowsTooltipOverTheBandGivesWayToALineTheBandCuts)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QPoint onBand(row.StatusRect().left + 60, row.StatusRect().top + 8);
    std::thread([&] { dlg.SetStatusText("Start login"); }).join();
    PumpFor(50);
    ASSERT_EQ(dlg.ShownStatusText().toStdString(), "Start login");
    QToolTip::hideText();
    QHelpEvent e(QEvent::ToolTip, onBand, dlg.mapToGlobal(onBand));
    QCoreApplication::sendEvent(&dlg, &e);
    ASSERT_TRUE(QToolTip::isVisible());
    ASSERT_EQ(QToolTip::text(), dlg.toolTip());
    const std::string cut = "Login process is failed,wait a moment !!  no answer from 127.0.0.1:8080 within 15 s";
    QElapsedTimer t;
    t.start();
    std::thread([&] { dlg.SetStatusText(cut); }).join();
    ASSERT_NE(dlg.ShownStatusText().toStdString(), cut) << "the band cuts the line";
    // The status line's repaint, queued by the other thread, has run.
    QCoreApplication::processEvents();
    const bool visible = QToolTip::isVisible();
    const std::string tip = QToolTip::text().toStdString();
    // (How long the window's tooltip stands there otherwise.)
    WaitUntil([&] { return !QToolTip::isVisible() || QToolTip::text() != dlg.toolTip(); }, 2500);
    const qint64 stayed = t.elapsed();
    std::printf("[ figure ] band shows \"%s\"; tooltip at the line's repaint: visible %d \"%s\"; the window's "
                "tooltip stood %lld ms\n",
                dlg.ShownStatusText().toStdString().c_str(), int(visible), tip.c_str(), static_cast<long long>(stayed));
    EXPECT_TRUE(visible);
    EXPECT_EQ(tip, cut) << "the window's tooltip stands over a line the band cuts";
    QToolTip::hideText();
}

// A picture the renderer drew just before the stall watch's look marked the
// picture stale (its tick read before the look, handed over after it) ends
// the marking at once: the watch looks again at once, not 2 s later.
TEST_F(MainWindowTest, APictureCaughtByTheStallMarkEndsItAtOnce)
{
    render::StallWatch watch;
    app->f_VideoStarted = 1;
    app->f_VideoConnected = 1;
    std::string status;
    EXPECT_FALSE(watch.OnPicture(10000));
    EXPECT_FALSE(watch.Check(*app, 11000, &status));
    // The renderer reads its tick (11,999); the watch looks at 12,000 and
    // marks the picture stale; then the renderer hands its picture over.
    const DWORD rendererTick = 11999;
    EXPECT_TRUE(watch.Check(*app, 12000, &status));
    ASSERT_TRUE(watch.IsStale());
    const bool resumed = watch.OnPicture(rendererTick);
    std::printf("[ figure ] picture handed over after the mark: resumed %d, next look in %u ms\n", int(resumed),
                unsigned(watch.NextCheckMs(12000)));
    EXPECT_TRUE(resumed) << "the window's look must come at once";
    EXPECT_FALSE(watch.OnPicture(12010)) << "the look is asked for once";
    // That look ends the marking.
    EXPECT_TRUE(watch.Check(*app, 12001, &status));
    EXPECT_FALSE(watch.IsStale());
    // A picture after a real stall still counts as resumed once; one in a
    // live stream does not.
    EXPECT_FALSE(watch.OnPicture(12040));
    EXPECT_TRUE(watch.Check(*app, 14100, &status));
    EXPECT_TRUE(watch.IsStale());
    EXPECT_TRUE(watch.OnPicture(14200));
}

// A picture the renderer notes while the stall watch's look marks the
// picture stale (after the look read the picture's age, before it set the
// mark; the renderer then sees no mark and asks for no look): the look
// itself takes the mark back, or the picture just drawn would stay marked
// until the next look, 2 s on.
TEST_F(MainWindowTest, APictureNotedWhileTheWatchMarksTakesTheMarkBack)
{
    render::StallWatch watch;
    app->f_VideoStarted = 1;
    app->f_VideoConnected = 1;
    std::string status;
    EXPECT_FALSE(watch.OnPicture(10000));
    bool lookAsked = false, noted = false;
    watch.SetMarkingHookForTest([&] {
        lookAsked = watch.OnPicture(11999);  // its tick read before the look's
        noted = true;
    });
    const bool changed = watch.Check(*app, 12001, &status);
    watch.SetMarkingHookForTest(nullptr);
    ASSERT_TRUE(noted) << "the look marked the picture stale";
    std::printf("[ figure ] picture noted while the look marked: stale %d, look asked %d, next look in %u ms\n",
                int(watch.IsStale()), int(lookAsked), unsigned(watch.NextCheckMs(12001)));
    EXPECT_TRUE(!watch.IsStale() || lookAsked) << "the mark stands over a picture drawn at 11,999";
    EXPECT_TRUE(changed || lookAsked);
    // The stream goes on live; it is marked only when it really stalls.
    EXPECT_FALSE(watch.OnPicture(12039));
    EXPECT_FALSE(watch.Check(*app, 12040, &status) && watch.IsStale());
    EXPECT_FALSE(watch.IsStale());
    EXPECT_TRUE(watch.Check(*app, 14100, &status));
    EXPECT_TRUE(watch.IsStale());
}

// A press on the window's empty band starts no move: a click, or a press
// with a small jitter, leaves the window where it is; a drag moves it.
TEST_F(MainWindowTest, ABandPressWithoutADragStartsNoMove)
{
    Device("ZK40", 0, 0, 1, 30, 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    QCoreApplication::processEvents();
    const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
    const QPoint band(row.StatusRect().left + 120, row.StatusRect().top + 8);
    ASSERT_EQ(dlg.childAt(band), nullptr) << "the point is on a control";
    const QPoint start = dlg.pos();
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(local), QPointF(dlg.mapToGlobal(local)), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &e);
    };
    // A quick click, and a press with a one-pixel jitter.
    send(QEvent::MouseButtonPress, band, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, band, Qt::NoButton);
    send(QEvent::MouseMove, band + QPoint(40, 20), Qt::NoButton);
    send(QEvent::MouseButtonPress, band, Qt::LeftButton);
    send(QEvent::MouseMove, band + QPoint(1, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, band + QPoint(1, 0), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.MovesStarted(), 0);
    EXPECT_EQ(dlg.pos(), start);
    // A drag moves the window.
    send(QEvent::MouseButtonPress, band, Qt::LeftButton);
    send(QEvent::MouseMove, band + QPoint(30, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, band + QPoint(30, 0), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.MovesStarted(), 1);
}

// ============================================================ on an X server
namespace {

// The main window on an X server of the test's own (Xvfb; skipped where there
// is none). The other tests run offscreen with one application per program,
// so this one runs in a program of its own: the test starts itself.
constexpr char kOnXVariable[] = "HV_TEST_MAIN_WINDOW_ON_X";
constexpr char kScreenVariable[] = "HV_TEST_X_SCREEN";

// Tells which thread put each picture straight into the X window:
// 'G' the window's, 'R' the one that shows the pictures.
class PutRecordingDlg : public CMarvolenDlg {
public:
    using CMarvolenDlg::PictureOutputForTest;
    std::string Puts() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_puts;
    }
    int PutsFromReceiver() const
    {
        const std::string p = Puts();
        return int(std::count(p.begin(), p.end(), 'R'));
    }

protected:
    void PicturePut() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_puts += QThread::currentThread() == qApp->thread() ? 'G' : 'R';
    }

private:
    mutable std::mutex m_lock;
    std::string m_puts;
};

class MainWindowOnX : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (!std::getenv(kOnXVariable)) return;  // only starts the program that runs on X
        // The screen's size in device pixels (HV_TEST_X_SCREEN=WxH; 1024 x 768).
        int width = 1024, height = 768;
        if (const char* screen = std::getenv(kScreenVariable)) std::sscanf(screen, "%dx%d", &width, &height);
        server = std::make_unique<XServer>(width, height);
        if (!server->Up()) GTEST_SKIP() << "no X server (Xvfb) here";
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        if (!std::getenv(kOnXVariable) || !server || !server->Up()) return;
        app->f_VideoStarted = 0;
        MainWindowTest::TearDown();
    }
    // The window shown, a live picture of kW x kH coming: two pictures in
    // turn (their pixels differ), every one a fresh one (the clock stands).
    void StartLive(CMarvolenDlg& dlg)
    {
        Device("ZK40", 0, 0, 1, 30, 10);
        plat::SetTickSource([] { return DWORD(5000); });
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        ASSERT_TRUE(WaitUntil([&] { return dlg.windowHandle() && dlg.windowHandle()->isExposed(); }, 30000));
        dlg.OnImageSize(WORD(kW), WORD(kH));
        pics[0] = pics[1] = Picture(kW, kH);
        for (size_t i = 1; i < pics[1].size(); i += 3) pics[1][i] = 0x40;
        for (int i = 0; i < 2; ++i) shown[i] = PublishPicture(*app, pics[i], kW, kH);
        app->f_VideoStarted = 1;
        app->dw_StatStartTick = 5000;
    }
    // The next picture, shown on a thread of its own as the receive thread
    // shows it.
    void NextPicture() { app->p_CurrentImage = reinterpret_cast<uint8_t*>(shown[next++ % 2].data()); }
    void FromReceiveThread(CMarvolenDlg& dlg)
    {
        NextPicture();
        std::thread([&] { dlg.ShowImageJob(); }).join();
    }
    // Pictures one after another, the window's events run between them,
    // until one goes straight into the window from the thread that shows them.
    bool UntilTheReceiverPuts(PutRecordingDlg& dlg)
    {
        for (int i = 0; i < 100; ++i) {
            const int before = dlg.PutsFromReceiver();
            FromReceiveThread(dlg);
            if (dlg.PutsFromReceiver() > before) return true;
            PumpFor(20);
        }
        return false;
    }
    static constexpr int kW = 352, kH = 240;
    std::vector<uint8_t> pics[2];
    std::vector<uint32_t> shown[2];
    size_t next = 0;
    // In the first program: runs the current test in a program of its own on
    // X (at device pixel ratio `scale` when given, QT_SCALE_FACTOR; on a
    // screen of `screen` ("WxH") device pixels when given).
    static void RunOnX(const char* scale = nullptr, const char* screen = nullptr)
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("QT_SCALE_FACTOR=", 0) != 0 &&
                v.rfind(kOnXVariable, 0) != 0 && v.rfind(kScreenVariable, 0) != 0)
                env.push_back(v);
        }
        env.push_back(std::string(kOnXVariable) + "=1");
        if (scale) env.push_back(std::string("QT_SCALE_FACTOR=") + scale);
        if (screen) env.push_back(std::string(kScreenVariable) + "=" + screen);
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=" + name;
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test on X failed (output above)";
    }
    std::unique_ptr<XServer> server;
};

class ExposeCounter : public QObject {
public:
    int exposes = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Expose) ++exposes;
        return false;
    }
};

// Pictures from the thread that shows them go straight into the X window
// once the window's thread has put one: exactly where, and as, the window
// paints them, in the window and in full screen. Whatever of the window
// changes (a dialog over it closed again, a new size, full screen) sends the
// next picture through the window's thread, and the thread that shows the
// pictures puts none straight in until the window's thread has put one again.
TEST_F(MainWindowOnX, PicturesFromTheReceiveThreadLieWhereTheWindowPaintsThemUntilTheWindowChanges)
{
    if (!std::getenv(kOnXVariable)) return RunOnX();
    PutRecordingDlg dlg;
    StartLive(dlg);
    if (HasFatalFailure()) return;
    // What the server shows of the window is what a paint of it shows, and
    // the picture at `at` is the last one.
    auto liesWhereTheWindowPaintsIt = [&](QPoint at) {
        const QRect all(QPoint(0, 0), dlg.size());
        const std::vector<uint32_t> put = ReadWindowPixels(uintptr_t(dlg.winId()), all);
        const QImage frame = dlg.CurrentFrame();
        dlg.repaint();
        PumpFor(50);
        const std::vector<uint32_t> painted = ReadWindowPixels(uintptr_t(dlg.winId()), all);
        ASSERT_FALSE(put.empty());
        ASSERT_EQ(put.size(), painted.size());
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < put.size(); ++i)
            if (put[i] != painted[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << "pixels differ between the picture put and the window painted, the first at ("
                             << first % size_t(all.width()) << ", " << first / size_t(all.width()) << ")";
        EXPECT_EQ(put[size_t(at.y()) * size_t(all.width()) + size_t(at.x())], frame.pixel(0, 0) & 0xFFFFFFu);
    };
    const LayoutRect v = WindowLayoutTable[app->w_LayoutMode].VideoRect();
    const QPoint video(v.left, v.top);

    ASSERT_TRUE(UntilTheReceiverPuts(dlg));
    EXPECT_NE(dlg.Puts().find("GR"), std::string::npos) << "the window's thread put first: " << dlg.Puts();
    liesWhereTheWindowPaintsIt(video);

    QDialog over(&dlg);
    ExposeCounter exposes;
    dlg.windowHandle()->installEventFilter(&exposes);
    const QSize size = dlg.size();
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a dialog over the picture, closed again",
         [&] {
             over.setGeometry(QRect(dlg.mapToGlobal(video + QPoint(40, 30)), QSize(120, 80)));
             over.show();
             ASSERT_TRUE(WaitUntil([&] { return over.windowHandle() && over.windowHandle()->isExposed(); }, 30000));
             const int before = exposes.exposes;
             over.hide();
             ASSERT_TRUE(WaitUntil([&] { return exposes.exposes > before; }, 30000));
         }},
        {"a new size (the key panel opened)",
         [&] {
             ASSERT_TRUE(Visible(dlg.Control(IDC_PANEL_OPEN)));
             dlg.Control(IDC_PANEL_OPEN)->click();
             ASSERT_TRUE(WaitUntil([&] { return dlg.size() != size; }, 30000));
         }},
        {"full screen",
         [&] {
             static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
             ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(UntilTheReceiverPuts(dlg));
        const size_t before = dlg.Puts().size();
        c.make();
        if (HasFatalFailure()) return;
        FromReceiveThread(dlg);
        EXPECT_EQ(dlg.Puts().size(), before) << "nothing goes straight in after the change: " << dlg.Puts().substr(before);
        ASSERT_TRUE(UntilTheReceiverPuts(dlg));
        const std::string since = dlg.Puts().substr(before);
        EXPECT_LT(since.find('G'), since.find('R')) << "the window's thread puts first: " << since;
        liesWhereTheWindowPaintsIt(dlg.m_bFullScreen ? QPoint(0, 0) : video);
    }
    dlg.windowHandle()->removeEventFilter(&exposes);
}

// The receive thread (which also hands the pictures to the recorders) goes
// on while the X server reads nothing: the window's thread meanwhile waits
// for the server with the pictures the receive thread handed it, the
// receive thread never waits for the window or the server. The server is
// held stopped far longer than the pictures counted need (one every 5 ms
// or so; at most 30 s).
TEST_F(MainWindowOnX, TheReceiveThreadGoesOnWhileTheServerIsStopped)
{
    if (!std::getenv(kOnXVariable)) return RunOnX();
    PutRecordingDlg dlg;
    StartLive(dlg);
    if (HasFatalFailure()) return;
    // The window's thread has put pictures into every buffer: it waits
    // only for the server to read them.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(UntilTheReceiverPuts(dlg));

    constexpr uint64_t kPictures = 200;
    XServerPause pause(*server);
    ASSERT_TRUE(pause.Pause());
    std::atomic<bool> stop{false}, resumed{false}, wentOn{false};
    std::atomic<uint64_t> shownPictures{0};
    std::thread receive([&] {
        while (!stop) {
            NextPicture();
            dlg.ShowImageJob();
            ++shownPictures;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread watch([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(wentOn = shownPictures >= kPictures) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pause.Resume();
        resumed = true;
    });
    // The window's thread runs its events (it shows the pictures handed to
    // it, and waits for the server there).
    while (!resumed) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    watch.join();
    stop = true;
    receive.join();
    EXPECT_TRUE(wentOn) << shownPictures << " pictures shown by the receive thread with the server stopped";
    PumpFor(50);
}

// The stream's last picture reaches the screen when it comes while the
// window's thread holds the put (it is putting the picture before, or
// waiting for the server there): the thread that shows the pictures hands it
// to the window's thread, which puts it once it is free, although no picture
// comes after it. Read from the server's frame buffer.
TEST_F(MainWindowOnX, TheLastPictureReachesTheScreenWhenItComesWhileTheWindowPuts)
{
    if (!std::getenv(kOnXVariable)) return RunOnX();
    PutRecordingDlg dlg;
    StartLive(dlg);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(UntilTheReceiverPuts(dlg));
    // A paint of the window: the next picture goes through its thread.
    dlg.repaint();
    PumpFor(50);
    int lastComes = 0;
    dlg.PictureOutputForTest().SetHeldPutHookForTest([&] {
        if (lastComes++) return;
        FromReceiveThread(dlg);  // the last picture, while the window's thread holds the put
    });
    const std::string before = dlg.Puts();
    FromReceiveThread(dlg);
    ASSERT_TRUE(WaitUntil([&] { return lastComes > 0; }, 10000)) << "the window's thread put no picture";
    PumpFor(200);
    dlg.PictureOutputForTest().SetHeldPutHookForTest(nullptr);
    const LayoutRect v = WindowLayoutTable[app->w_LayoutMode].VideoRect();
    const QRect picture(v.left, v.top, kW, kH);
    const std::vector<uint32_t> screen = server->WindowOnScreen(uintptr_t(dlg.winId()), picture);
    ASSERT_EQ(screen.size(), size_t(kW) * size_t(kH));
    const QImage last = dlg.CurrentFrame();
    ASSERT_EQ(last.size(), QSize(kW, kH));
    ASSERT_EQ(last.pixel(0, 0) & 0xFFFFFFu, shown[(next - 1) % 2][0] & 0xFFFFFFu);
    size_t wrong = 0, older = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t got = screen[size_t(y) * size_t(kW) + size_t(x)];
            wrong += got != (last.pixel(x, y) & 0xFFFFFFu);
            older += got == (shown[next % 2][size_t(y) * size_t(kW) + size_t(x)] & 0xFFFFFFu);
        }
    std::printf("[ figure ] puts %s; on screen %zu of %d pixels differ from the last picture, %zu are the one "
                "before's\n",
                dlg.Puts().substr(before.size()).c_str(), wrong, kW * kH, older);
    EXPECT_EQ(wrong, 0u) << "the stream's last picture is not on the screen";
}

// At 100 %, 150 %, 200 % and 300 % (device pixel ratios 1, 1.5, 2 and 3) the
// pictures the receive thread puts straight into the X window are exactly
// what a paint of the window shows: the picture and the bevel the paint draws
// around it share no pixel, so neither covers the other. So at the NTSC size
// and at the PAL sizes of the video servers, whose 288-row (576 doubled)
// pictures are 2 rows taller than the layout's video rectangle: the picture
// lies within the rectangle, the bevel's bottom lines below it stay the
// bevel's, and the stall mark dims every pixel of the picture on the screen.
// Read from the server's frame buffer (a screen large enough for the PAL VGA
// window at 300 %).
TEST_F(MainWindowOnX, PutAndPaintAgreeAroundThePictureAtEveryRatio)
{
    if (!std::getenv(kOnXVariable)) {
        for (const char* scale : {"1", "1.5", "2", "3"}) {
            SCOPED_TRACE(std::string("device pixel ratio ") + scale);
            RunOnX(scale, "2400x2400");
        }
        return;
    }
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    ASSERT_NE(scale, nullptr);
    const double ratio = std::atof(scale);
    struct Case {
        const char* name;
        BYTE videoMode;
        DWORD resolution;
        int w, h;  // the picture as the device sends it
    };
    const Case cases[] = {{"NTSC 352x240", 0, 1, 352, 240},
                          {"PAL 352x288", 1, 1, 352, 288},
                          {"PAL 704x288 (576 doubled)", 1, 0, 704, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device("ZK40", 0, c.videoMode, c.resolution, 30, 10);
        DWORD tick = 5000;
        plat::SetTickSource([&] { return tick; });
        std::vector<uint8_t> pictures[2] = {Picture(c.w, c.h), Picture(c.w, c.h)};
        for (size_t i = 1; i < pictures[1].size(); i += 3) pictures[1][i] = 0x40;
        std::vector<uint32_t> shownPictures[2];
        PutRecordingDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        ASSERT_TRUE(WaitUntil([&] { return dlg.windowHandle() && dlg.windowHandle()->isExposed(); }, 30000));
        // The window lays itself out for the picture, as the receive thread has it do.
        dlg.OnImageSize(WORD(c.w), WORD(c.h));
        PumpFor(100);
        for (int i = 0; i < 2; ++i) shownPictures[i] = PublishPicture(*app, pictures[i], c.w, c.h);
        app->f_VideoStarted = 1;
        app->f_VideoConnected = 1;
        app->dw_StatStartTick = 5000;
        size_t n = 0;
        auto untilTheReceiverPuts = [&] {
            for (int i = 0; i < 100; ++i) {
                const int before = dlg.PutsFromReceiver();
                app->p_CurrentImage = reinterpret_cast<uint8_t*>(shownPictures[n++ % 2].data());
                std::thread([&] { dlg.ShowImageJob(); }).join();
                if (dlg.PutsFromReceiver() > before) return true;
                PumpFor(20);
            }
            return false;
        };
        ASSERT_DOUBLE_EQ(dlg.devicePixelRatio(), ratio);
        const QRect all(QPoint(0, 0), (QSizeF(dlg.size()) * ratio).toSize());
        ASSERT_TRUE(untilTheReceiverPuts());
        ASSERT_TRUE(untilTheReceiverPuts());
        const std::vector<uint32_t> put = server->WindowOnScreen(uintptr_t(dlg.winId()), all);
        dlg.repaint();
        PumpFor(100);
        const std::vector<uint32_t> painted = server->WindowOnScreen(uintptr_t(dlg.winId()), all);
        ASSERT_FALSE(put.empty());
        ASSERT_EQ(put.size(), painted.size());
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < put.size(); ++i)
            if (put[i] != painted[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << "the first at (" << first % size_t(all.width()) << ", "
                             << first / size_t(all.width()) << ") in device pixels: put " << std::hex
                             << (put.empty() ? 0 : put[first]) << ", painted " << (painted.empty() ? 0 : painted[first]);
        auto at = [&](const std::vector<uint32_t>& px, int x, int y) {
            return px[size_t(y) * size_t(all.width()) + size_t(x)];
        };
        // The picture at its place, within the video rectangle, in the painted window.
        const LayoutRect v = WindowLayoutTable[app->w_LayoutMode].VideoRect();
        const QRect video(v.left, v.top, v.Width(), v.Height());
        const int rows = app->f_CurrentImageDoubled ? 2 * c.h : c.h;
        const QRect picture = QRect(video.topLeft(), QSize(c.w, rows)) & video;
        const QRect device = QRectF(picture.x() * ratio, picture.y() * ratio, picture.width() * ratio,
                                    picture.height() * ratio)
                                 .toRect();
        const QImage frame = dlg.CurrentFrame();
        EXPECT_EQ(at(painted, device.left(), device.top()), frame.pixel(0, 0) & 0xFFFFFFu);
        EXPECT_EQ(at(painted, device.right(), device.bottom()),
                  frame.pixel(picture.width() - 1, picture.height() - 1) & 0xFFFFFFu);
        // The bevel's inner lines right beside it: dark grey above and left of
        // the picture, grey right of and below it.
        EXPECT_EQ(at(painted, device.left() - 1, device.top() + 3), 0x333333u);
        EXPECT_EQ(at(painted, device.left() + 3, device.top() - 1), 0x333333u);
        EXPECT_EQ(at(painted, device.right() + 1, device.top() + 3), 0x666666u);
        EXPECT_EQ(at(painted, device.left() + 3, device.bottom() + 1), 0x666666u);
        // Below the video rectangle, where the rows of a taller picture would
        // go (2 rows here), only the bevel's grey and white lines: none of
        // the picture's pixels (its green is 0x80 or 0x40, dimmed or not).
        const QRect below = QRectF(video.left() * ratio, (video.bottom() + 1) * ratio, video.width() * ratio,
                                   2 * ratio)
                                .toRect()
                                .adjusted(int(2 * ratio), 0, -int(2 * ratio), 0);
        auto pictureBelow = [&](const std::vector<uint32_t>& px) {
            size_t count = 0;
            for (int y = below.top(); y <= below.bottom(); ++y)
                for (int x = below.left(); x <= below.right(); ++x) {
                    const uint32_t p = at(px, x, y);
                    count += p != 0x666666u && p != 0xFFFFFFu;
                }
            return count;
        };
        // The stream stalls while the screen holds pictures put straight in:
        // the picture is marked; every pixel of it on the screen is dimmed
        // (none is the live picture's pixel any more).
        ASSERT_TRUE(untilTheReceiverPuts());
        ASSERT_TRUE(untilTheReceiverPuts());
        const std::vector<uint32_t> live = server->WindowOnScreen(uintptr_t(dlg.winId()), all);
        ASSERT_EQ(live.size(), painted.size());
        tick = 9000;
        ASSERT_TRUE(WaitUntil([&] { return dlg.PictureIsStale(); }, 30000));
        PumpFor(200);
        const std::vector<uint32_t> stale = server->WindowOnScreen(uintptr_t(dlg.winId()), all);
        ASSERT_EQ(stale.size(), painted.size());
        size_t undimmed = 0;
        const QRect whole = QRectF(video.left() * ratio, video.top() * ratio, c.w * ratio, rows * ratio).toRect();
        for (int y = whole.top(); y <= whole.bottom() && y < all.height(); ++y)
            for (int x = whole.left(); x <= whole.right() && x < all.width(); ++x) {
                // A pixel of the picture as it was live, unchanged.
                const uint32_t was = at(live, x, y), g = (was >> 8) & 0xFF;
                undimmed += (g == 0x80 || g == 0x40) && at(stale, x, y) == was;
            }
        std::printf("[ figure ] %s, ratio %s: %zu pixels differ between put and paint; below the video rectangle "
                    "%zu picture pixels put, %zu painted, %zu stalled; %zu picture pixels undimmed in the stall\n",
                    c.name, scale, wrong, pictureBelow(put), pictureBelow(painted), pictureBelow(stale), undimmed);
        EXPECT_EQ(pictureBelow(put), 0u) << "the picture put covers the bevel";
        EXPECT_EQ(pictureBelow(painted), 0u);
        EXPECT_EQ(pictureBelow(stale), 0u);
        EXPECT_EQ(undimmed, 0u) << "an undimmed strip of the old picture";
        app->f_VideoStarted = 0;
        plat::SetTickSource(nullptr);
    }
}

}  // namespace
