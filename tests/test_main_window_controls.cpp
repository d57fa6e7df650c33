// The main window's controls show their true state and clicks land where the
// user points, headless (offscreen) against the simulated device: the R.E.T.R
// face at set-up and after a re-login, the colour button's checked fetch, the
// alarm sound stopped by a press on any button, the full-screen hot point with
// a work area away from the screen's corner, PTZ_CONTROL on a multi-channel
// device across full screen.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "controls/message_box.h"
#include "controls/vtx_button.h"
#include "device/sim_color.h"
#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"
#include "platform/sync.h"
#include "support/main_window_fixture.h"
#include "support/qt_app.h"
#include "login/login_dialog.h"
#include "viewer/cmos_toolbar.h"
#include "kernel/device/ctrl_file.h"
#include "kernel/device/layout_tables.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/session_buttons.h"

namespace {

class MainWindowControlsTest : public MainWindowDeviceTest {
protected:
    // Logs in to a simulated device and reads its information, as the
    // main window's set-up finds it.
    void Login(const simdevice::DeviceOptions& o)
    {
        ASSERT_NO_FATAL_FAILURE(LogIn(o));
        app->f_VideoConnected = 1;
        app->f_VideoStarted = 1;
        ASSERT_NO_FATAL_FAILURE(BindCtrlFile());
    }
    static bool Visible(QWidget* w) { return w && w->isVisibleTo(w->parentWidget()); }
};

// The R.E.T.R key shows image 1 ("on" face, tooltip "R.E.T.R.(Enable)")
// while the device reports RETR on and image 0 while off: the same at set-up
// and after the re-login reads the device information again.
TEST_F(MainWindowControlsTest, RetrFaceAtSetUpAndAfterReLogin)
{
    const struct {
        int retr;
        int image;
        const char* tip;
    } cases[] = {{1, 1, "R.E.T.R.(Enable)"}, {0, 0, "R.E.T.R.(Disable)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retr);
        simdevice::DeviceOptions o;
        o.model = "ZK10";
        o.retrState = c.retr;
        Login(o);
        ASSERT_TRUE(app->C_ControlD.HasDvrDevice());
        ASSERT_EQ(app->C_ControlD.GetRetrState(), c.retr);
        {
            CMarvolenDlg dlg;
            ASSERT_EQ(dlg.SetUpWindow(), 1);
            CVtxButton* retr = dlg.KeyButton(61);
            ASSERT_NE(retr, nullptr);
            EXPECT_EQ(retr->ImageIndex(), c.image) << "at set-up";
            EXPECT_EQ(retr->toolTip().toStdString(), c.tip) << "at set-up";
            // The re-login thread reads the device information again.
            std::thread([] { ASSERT_TRUE(RequestDeviceInformation()); }).join();
            QCoreApplication::processEvents();
            EXPECT_EQ(retr->ImageIndex(), c.image) << "after a re-login";
            EXPECT_EQ(retr->toolTip().toStdString(), c.tip) << "after a re-login";
            // A refresh of the key panel keeps the tooltip.
            dlg.ChangeItemPositionForDeviceModified();
            EXPECT_EQ(retr->toolTip().toStdString(), c.tip) << "after a refresh";
        }
        dev->Stop();
        UnbindCtrlFileDevices();
    }
}

// The colour button takes the checked road: a reply whose values are not
// numbers in 0..255 shows 4059 and opens no dialog; a good reply opens it
// with the device's values.
TEST_F(MainWindowControlsTest, ColourButtonRefusesOutOfRangeReplies)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    Login(o);
    auto colours = simdevice::InstallColourCommands(*dev, {72, 90, 30});
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    int opened = 0;
    ColourValues got{-1, -1, -1};
    SetColourDialogRunner([&](QWidget*, const ColourValues& v) {
        ++opened;
        got = v;
    });
    for (const char* bad : {"CON=300;BRI=abc;HUE=-4;", "CON=300;BRI=1;HUE=1;", "CON=1;BRI=abc;HUE=1;",
                            "CON=1;BRI=1;HUE=-4;", "CON=1;BRI=256;HUE=1;"}) {
        SCOPED_TRACE(bad);
        messages->Clear();
        colours->SetReplyOverride(std::string(bad));
        dlg.OnCommand(IDC_COLOUR);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(messages->Ids(), std::vector<int>{4059});
    }
    colours->SetReplyOverride(std::nullopt);
    messages->Clear();
    dlg.OnCommand(IDC_COLOUR);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(messages->Ids().empty());
    EXPECT_EQ(got.contrast, 90);
    EXPECT_EQ(got.brightness, 72);
    EXPECT_EQ(got.hue, 30);
}

// A press on any of the window's buttons (title bar, panel, function
// buttons, channel bar, keys) stops the alarm sound, as a press on the
// window's surface does.
TEST_F(MainWindowControlsTest, PressOnAnyButtonStopsTheAlarmSound)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    Login(o);
    app->b_MultiCh = 1;
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
    QCoreApplication::processEvents();
    app->h_StopAudioWavEvent = plat::CreateEvent(true, false);
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>())
        if (Visible(b)) buttons.push_back(b);
    ASSERT_GT(buttons.size(), 20u);
    for (QAbstractButton* b : buttons) {
        SCOPED_TRACE(b->property("controlId").toInt());
        app->f_AlarmAudioPlaying = 1;
        const QPoint in(b->width() / 2, b->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, in, b->mapToGlobal(in), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(b, &press);
        // Released away from the button: no command runs.
        const QPoint out(-50, -50);
        QMouseEvent release(QEvent::MouseButtonRelease, out, b->mapToGlobal(out), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(b, &release);
        EXPECT_EQ(app->f_AlarmAudioPlaying.load(), 0u);
        EXPECT_TRUE(app->h_StopAudioWavEvent->IsSet());
        app->h_StopAudioWavEvent->Reset();
    }
    // The surface itself still stops it.
    app->f_AlarmAudioPlaying = 1;
    const QPoint at(5, 40);
    QMouseEvent press(QEvent::MouseButtonPress, at, dlg.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, dlg.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&dlg, &release);
    EXPECT_EQ(app->f_AlarmAudioPlaying.load(), 0u);
}

// In full screen the picture covers the window, which covers the work area.
// With a work area that starts below a 32-pixel top panel, a click in window
// coordinates names the cell under the pointer.
TEST_F(MainWindowControlsTest, FullScreenHotPointWithWorkAreaAwayFromTheCorner)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    Login(o);
    app->C_ControlD.Clear();
    app->C_ControlD.AddDevice(0, 3, 8, LINKED_MASTER);
    app->C_ControlD.AddDevice(2400, 2, 11, LINKED_SLAVE);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    app->C_ControlD.MakeCurrent(LINKED_SLAVE, 0);  // a "PTZ SLAVE" camera takes hot points
    app->b_HotPointMode = 2;
    dlg.m_rcWorkArea = QRect(0, 32, 1280, 992);  // cells of 80 x 82 pixels in window coordinates
    dlg.OnFitScreen();
    ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
    // Until a picture makes the switch the window is the normal one: a click
    // goes by the window's video rectangle (this one lies outside it).
    {
        const size_t before = serial->Bodies().size();
        app->w_HotPointX = 900;
        app->w_HotPointY = 30;
        HandleHotPointClick(dlg);
        EXPECT_EQ(serial->Bodies().size(), before);
    }
    // The next picture makes it.
    std::vector<uint32_t> picture(size_t(352) * 240, 0xFF808080u);
    app->w_CurrentImageWidth = 352;
    app->w_CurrentImageHeight = 240;
    app->f_CurrentImageDoubled = 0;
    app->p_CurrentImage = reinterpret_cast<uint8_t*>(picture.data());
    app->f_VideoStarted = 1;
    dlg.ShowImageJob();
    QCoreApplication::processEvents();
    app->f_VideoStarted = 0;
    ASSERT_TRUE(dlg.FullScreenShown());
    const struct {
        int x, y;
        int cell;  // -1: refused (inside the 8-pixel margin)
    } clicks[] = {
        {9, 9, 0x00},       {40, 40, 0x00},     {85, 30, 0x01},      {1210, 9, 0x0F},   {9, 83, 0x10},
        {9, 900, 0xA0},     {9, 912, 0xB0},     {1270, 982, 0xBF},   {641, 500, 0x68},  {7, 500, -1},
        {500, 7, -1},       {500, 984, -1},     {1273, 500, -1},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const size_t before = serial->Bodies().size();
        app->w_HotPointX = WORD(c.x);
        app->w_HotPointY = WORD(c.y);
        HandleHotPointClick(dlg);
        if (c.cell < 0) {
            EXPECT_EQ(serial->Bodies().size(), before);
            continue;
        }
        ASSERT_EQ(serial->Bodies().size(), before + 1);
        const Body b = LastBody();
        ASSERT_EQ(b.size(), 10u);
        EXPECT_EQ(b[5], c.cell);
    }
    EXPECT_TRUE(messages->Ids().empty());
}

// A multi-channel DVR has no PTZ_CONTROL key: it stays hidden with the panel
// open, across full screen and back (title button and Esc), and after a
// re-layout.
TEST_F(MainWindowControlsTest, PtzControlStaysHiddenAcrossFullScreenOnMultiChannel)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    Login(o);
    app->b_MultiCh = 1;
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    const DeviceTypeRecord* type = FindDeviceType(app->C_ControlD.GetCurrentType());
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(type->keys[60].wFlags & KEY_PRESENT);  // the type itself has the key
    static_cast<QAbstractButton*>(dlg.Control(IDC_PANEL_OPEN))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Visible(dlg.KeyButton(60)));
    EXPECT_TRUE(Visible(dlg.KeyButton(54)));
    for (bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape);
        static_cast<QAbstractButton*>(dlg.Control(IDC_TITLE_FULLSCREEN))->click();
        ASSERT_EQ(dlg.m_bFullScreen.load(), 1);
        if (byEscape) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&dlg, &esc);
        } else {
            dlg.OnCommand(ID_FULL_SCREEN);
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(dlg.m_bFullScreen.load(), 0);
        EXPECT_TRUE(Visible(dlg.KeyButton(54)));
        EXPECT_FALSE(Visible(dlg.KeyButton(60)));
    }
    dlg.ApplyLayout();
    EXPECT_FALSE(Visible(dlg.KeyButton(60)));
    dlg.ChangeItemPositionForDeviceModified();
    EXPECT_FALSE(Visible(dlg.KeyButton(60)));
}

// The window opens centred in the work area; a ZK50's sensor toolbar, glued
// to its left side, lies inside the screen from the start.
TEST_F(MainWindowControlsTest, WindowsOpenCentredAndTheSensorToolbarInsideTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* model;
        DWORD resolution;
        QSize size;
    } cases[] = {{"ZK50", 0, {722, 608}}, {"ZK50", 1, {370, 366}}, {"ZK40", 0, {722, 608}}, {"ZK10", 1, {370, 366}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " resolution " + std::to_string(c.resolution));
        app->m_Setting.m_dwImageResolution = c.resolution;
        simdevice::DeviceOptions o;
        o.model = c.model;
        Login(o);
        {
            CMarvolenDlg dlg;
            ASSERT_EQ(dlg.SetUpWindow(), 1);
            dlg.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(dlg.size(), c.size);
            EXPECT_TRUE(screen.contains(dlg.geometry())) << dlg.geometry().x() << "," << dlg.geometry().y();
            if (std::string(c.model) == "ZK50") {
                CCmosToolBarDialog* bar = CmosToolBar();
                ASSERT_NE(bar, nullptr);
                EXPECT_TRUE(screen.contains(bar->geometry()))
                    << bar->geometry().x() << "," << bar->geometry().y() << " " << bar->width() << "x" << bar->height();
                EXPECT_EQ(bar->geometry().left(), dlg.geometry().left() - 43);
                EXPECT_EQ(bar->geometry().top(), dlg.geometry().top());
                // Toolbar and window are centred together.
                EXPECT_LE(std::abs((bar->geometry().left() - screen.left()) - (screen.right() - dlg.geometry().right())), 1);
            } else {
                EXPECT_LE(std::abs(dlg.geometry().center().x() - screen.center().x()), 1);
            }
            EXPECT_LE(std::abs(dlg.geometry().center().y() - screen.center().y()), 1);
        }
        dev->Stop();
        UnbindCtrlFileDevices();
    }
    // A work area below a top panel and narrower than window and toolbar; one
    // lower than the window with its key panel open (PAL VGA, 776 pixels).
    const struct {
        QRect workArea;
        int w, h;
        bool toolbar, keepBottom;
        QPoint at;
    } places[] = {
        {QRect(0, 32, 1280, 992), 722, 608, true, false, QPoint(43 + (1280 - 765) / 2, 32 + (992 - 608) / 2)},
        {QRect(0, 32, 1280, 992), 722, 608, false, false, QPoint((1280 - 722) / 2, 32 + (992 - 608) / 2)},
        {QRect(100, 0, 740, 600), 722, 608, true, false, QPoint(143, 0)},
        {QRect(0, 0, 1366, 736), 722, 776, false, false, QPoint(322, 0)},
        {QRect(0, 0, 1366, 736), 722, 776, false, true, QPoint(322, -40)},
        {QRect(0, 0, 1366, 736), 722, 705, false, true, QPoint(322, 15)},
    };
    for (const auto& p : places)
        EXPECT_EQ(CMarvolenDlg::StartPosition(p.workArea, p.w, p.h, p.toolbar, p.keepBottom), p.at);

    LoginDialog login("127.0.0.1", "admin", "80", "1200");
    EXPECT_LE(std::abs(login.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(login.geometry().center().y() - screen.center().y()), 1);
}

// Message boxes open over the window that raised them, with the icon their
// wording calls for: error for failures, warning for a request to correct
// something, question for yes/no, information otherwise.
TEST_F(MainWindowControlsTest, MessageBoxesOpenOverTheRaisingWindowWithTheirIcon)
{
    const struct {
        int id;
        int buttons;
        QMessageBox::Icon icon;
    } kinds[] = {
        {4064, plat::MB_OK, QMessageBox::Critical},    {4065, plat::MB_OK, QMessageBox::Critical},
        {4059, plat::MB_OK, QMessageBox::Critical},    {4034, plat::MB_OK, QMessageBox::Critical},
        {4095, plat::MB_OK, QMessageBox::Critical},    {4081, plat::MB_OK, QMessageBox::Critical},
        {4116, plat::MB_OK, QMessageBox::Critical},    {4085, plat::MB_OK, QMessageBox::Warning},
        {4050, plat::MB_OK, QMessageBox::Warning},     {4005, plat::MB_OK, QMessageBox::Information},
        {4062, plat::MB_OK, QMessageBox::Information}, {4117, plat::MB_YESNO, QMessageBox::Question},
    };
    for (const auto& k : kinds) {
        plat::MessageRecord m;
        m.text = res::LoadString(k.id);
        m.buttons = k.buttons;
        m.kind = plat::MessageKindOf(m.text);
        EXPECT_EQ(MessageBoxIcon(m), k.icon) << k.id << " " << m.text;
    }

    simdevice::DeviceOptions o;
    o.model = "ZK40";
    Login(o);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    QWidget other;  // another window, active while the main window raises its message
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    plat::SetMessageSink(std::make_shared<GuiMessageSink>());
    struct Seen {
        bool shown = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        std::string text;
    };
    auto capture = [](const std::function<void()>& raise) {
        Seen seen;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = {true, box->icon(), box->parentWidget(), box->text().toStdString()};
                box->done(QMessageBox::Ok);
            }
        });
        poll.start();
        raise();
        WaitUntil([&] { return seen.shown; }, 3000);
        return seen;
    };
    // A button of the main window: no stream data yet.
    app->f_VideoStarted = 0;
    Seen s = capture([&] { dlg.OnCommand(IDC_SNAPSHOT); });
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(s.text, "You should connect the video server first");
    EXPECT_EQ(s.icon, QMessageBox::Warning);
    EXPECT_EQ(s.parent, &dlg);
    // A failed request of the colour button.
    app->f_VideoStarted = 1;
    dev->Stop();
    s = capture([&] { dlg.OnCommand(IDC_COLOUR); });
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(s.text, "Send command timeout");
    EXPECT_EQ(s.icon, QMessageBox::Critical);
    EXPECT_EQ(s.parent, &dlg);
    // The renderer's message (a worker thread) opens over the main window too.
    s = capture([&] { std::thread([&] { dlg.ShowMessage(4116); }).join(); });
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(s.icon, QMessageBox::Critical);
    EXPECT_EQ(s.parent, &dlg);
    plat::SetMessageSink(messages);
}

// The channel on screen and RECORD while recording show a lit face (green
// for the channel, red for recording); the other channels and an idle RECORD do not.
TEST_F(MainWindowControlsTest, ChannelOnScreenAndRecordingShowALitFace)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    Login(o);
    app->b_MultiCh = 1;
    app->m_Setting.m_bSelectedChannel = 0;
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    QCoreApplication::processEvents();
    // Share of a button's pixels in the lit colour.
    auto lit = [](QAbstractButton* b, bool red) {
        if (!b) return 0.0;
        const QImage img = b->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += red ? (c.red() > c.green() + 60 && c.red() > c.blue() + 60)
                         : (c.green() > c.red() + 40 && c.green() > c.blue() + 20);
            }
        return double(n) / std::max(1, img.width() * img.height());
    };
    auto channel = [&](int i) { return dlg.Control(IDC_CHANNEL_FIRST + i); };
    EXPECT_GT(lit(channel(0), false), 0.4);
    EXPECT_LT(lit(channel(1), false), 0.05);
    dlg.SetCurrentChannel(3);  // pictures of channel 3 arrive
    QCoreApplication::processEvents();
    EXPECT_GT(lit(channel(3), false), 0.4);
    EXPECT_LT(lit(channel(0), false), 0.05);

    QAbstractButton* record = dlg.Control(IDC_RECORD);
    ASSERT_NE(record, nullptr);
    EXPECT_LT(lit(record, true), 0.05);
    dlg.ShowRecording(true);
    QCoreApplication::processEvents();
    EXPECT_GT(lit(record, true), 0.4);
    dlg.ShowRecording(false);
    QCoreApplication::processEvents();
    EXPECT_LT(lit(record, true), 0.05);
}

}  // namespace
