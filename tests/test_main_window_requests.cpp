// The main window never waits on the device: its set-up's requests, the
// motion auto switch's channel request and the requests of its buttons (and
// of its sensor toolbar) run beside the window's own thread, which keeps
// handling events; one is out at a time, and closing the window or
// DISCONNECT ends it at once.
#include <QApplication>
#include <spawn.h>
#include <sys/wait.h>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "device/sim_sensor.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "kernel/device/ctrl_file.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/gui_heartbeat.h"
#include "support/main_window_fixture.h"
#include "support/qt_app.h"
#include "support/x_server.h"
#include "viewer/cmos_toolbar.h"
#include "viewer/colour_dialog.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/session_buttons.h"
#include "config/system_dialog.h"
#include <cstdio>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::kNoWaitOwnMs;

// The processor time the calling thread has used so far.
std::int64_t ThreadCpuNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class WindowRequests : public MainWindowDeviceTest {
protected:
    void SetUp() override
    {
        MainWindowDeviceTest::SetUp();
        app->str_ProgramVersion = "1.0.4.1";
        CMarvolenDlg::SetShutdownAction([this] { ++shutdowns; });
        app->h_CaptureReadySem = plat::CreateSemaphore(0, 1);
        app->p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
        app->p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);
    }
    // The login alone: the window's set-up asks for the device information.
    void LogInOnly(const simdevice::DeviceOptions& o)
    {
        ASSERT_NO_FATAL_FAILURE(StartDevice(o));
        ASSERT_TRUE(PerformLogin().Ok());
    }
    // A running session whose window is laid out (not its stream): keys bound
    // to the control file, a PTZ master current.
    void Session(const std::string& model, BYTE type)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        std::function<void(simdevice::Device&)> sensor;
        if (model == "ZK50") sensor = [](simdevice::Device& d) { simdevice::InstallSensorCommands(d); };
        ASSERT_NO_FATAL_FAILURE(LogIn(o, {}, sensor));
        app->f_VideoConnected = 1;
        app->f_VideoStarted = 1;
        app->C_ControlD.Clear();
        app->C_ControlD.AddDevice(0, 3, type, LINKED_MASTER);
        app->C_ControlD.MakeCurrent(LINKED_MASTER, 0);
        ASSERT_NO_FATAL_FAILURE(BindCtrlFile());
    }
    size_t RequestsTo(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : dev->Requests()) n += r.path == path;
        return n;
    }
    void Fault(const char* text)
    {
        simdevice::FaultPlan plan;
        std::string error;
        ASSERT_TRUE(simdevice::ParseFaultText(text, plan, error)) << error;
        dev->SetFault(plan);
    }

    // Counts the ticks of a 50-ms timer on the window's thread and the
    // longest gap between two of them, in the thread's own time (a loaded
    // machine's scheduling delays left out).
    struct Heartbeat : testsupport::GuiHeartbeat {
        Heartbeat() : testsupport::GuiHeartbeat(std::chrono::milliseconds(50)) {}
    };
    // The user gives up after `ms`, once the window's thread has had ten
    // ticks meanwhile (a thread held by the request has none; on a loaded
    // machine they may take longer to come), at most 20 s.
    static void CloseAfterTicks(QDialog& dlg, const Heartbeat& beat, int ms = 1500)
    {
        const auto limit = Clock::now() + 20s;
        auto close = std::make_shared<std::function<void()>>();
        *close = [&dlg, &beat, limit, close] {
            if (beat.Ticks() >= 10 || Clock::now() >= limit) {
                dlg.close();
                *close = nullptr;  // lets go of itself
            } else {
                QTimer::singleShot(50, &dlg, *close);
            }
        };
        QTimer::singleShot(ms, &dlg, *close);
    }

    int shutdowns = 0;
};

// The device information arrives one byte a second: the window stands and
// answers meanwhile, and closing it ends the set-up at once.
TEST_F(WindowRequests, TheWindowAnswersAndClosesWhileItsSetUpReplyTrickles)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    LogInOnly(o);
    Fault("split:1:1000@1/Getdeviceinfo.cgi");
    CMarvolenDlg dlg;
    dlg.show();
    Heartbeat beat;
    CloseAfterTicks(dlg, beat);  // the user gives up
    const auto t0 = Clock::now();
    EXPECT_EQ(dlg.OnInitDialog(), 0);
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, 10s);  // the reply would trickle for minutes (its deadline is 30 s)
    EXPECT_TRUE(dlg.Closing());
    EXPECT_GE(beat.Ticks(), 10);
    // Never held for the request, nor for a second anywhere from the set-up's
    // start on (in the window's thread's own time).
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print("set-up reply trickling");
    EXPECT_TRUE(messages->Ids().empty()) << "closing is no failure to tell";
    EXPECT_EQ(shutdowns, 1);
    // The device saw its request end with the client's leaving.
    EXPECT_TRUE(dev->WaitForRequests(2, 3000));
}

// The header parser asks for the channel of a motion alarm (a worker thread):
// the device holds the request, the window goes on answering.
TEST_F(WindowRequests, TheMotionAutoSwitchAsksTheDeviceBesideTheWindowsThread)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    for (int i = 1; i <= 16; ++i) o.masters.push_back({i, 14});
    LogInOnly(o);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    dlg.show();
    ASSERT_EQ(app->b_MultiCh, 1);
    Fault("stall@1/SetChannel.cgi");
    const size_t before = dev->Requests().size();
    Heartbeat beat;  // from before the request starts
    std::thread parser([&] { dlg.SelectChannel(3); });
    parser.join();
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Ten ticks while the device holds the request (none would come were the
    // window's thread held by it).
    EXPECT_TRUE(beat.WaitForTicks(10, 20000)) << beat.Ticks() << " ticks";
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);  // never held for the request, nor for a second
    beat.Print("motion auto switch");
    // Closing the window ends the held request.
    const auto t0 = Clock::now();
    dlg.close();
    EXPECT_LT(Clock::now() - t0, 10s);  // the request is held until the client leaves
    ASSERT_TRUE(dev->WaitForRequests(before + 1, 3000));
    EXPECT_EQ(dev->Requests().back().path, "/SetChannel.cgi");
}

// ---------------------------------------------------------------- the buttons
// A button of the window (or of its sensor toolbar) whose device request the
// device holds.
struct HeldButton {
    const char* name;
    const char* model;
    BYTE type;                                 // of the current linked device
    const char* path;                          // the request the device holds
    std::function<void(CMarvolenDlg&)> click;  // one click on the button
};

void PrintTo(const HeldButton& b, std::ostream* os) { *os << b.name; }

void Command(CMarvolenDlg& dlg, int id) { dlg.OnCommand(id); }

const HeldButton kHeldButtons[] = {
    {"Channel", "ZK40", 10, "/SetChannel.cgi", [](CMarvolenDlg& d) { Command(d, IDC_CHANNEL_FIRST + 2); }},
    {"Resolution", "ZK40", 10, "/Setresolution.cgi", [](CMarvolenDlg& d) { Command(d, IDC_RESOLUTION); }},
    {"ImageQuality", "ZK40", 10, "/Setquality.cgi", [](CMarvolenDlg& d) { Command(d, IDC_QUALITY); }},
    {"Colour", "ZK40", 10, "/GetColor.cgi", [](CMarvolenDlg& d) { Command(d, IDC_COLOUR); }},
    {"Retr", "ZK40", 10, "/SetRetr.cgi", [](CMarvolenDlg& d) { Command(d, IDC_RETR); }},
    {"PtzKey", "ZK40", 8, "/RS485Cmd.cgi",
     [](CMarvolenDlg& d) { Command(d, d.KeyButton(30)->property("controlId").toInt()); }},  // ZOOM Tele
    {"SystemConfig", "ZK40", 10, "/GetSysCfg.cgi", [](CMarvolenDlg& d) { Command(d, IDC_SYSTEM_CONFIG); }},
    {"ColourDialogOk", "ZK40", 10, "/SetColor.cgi",
     [](CMarvolenDlg& d) {
         auto* colour = d.findChild<CColorSettingDlg*>();
         if (!colour) {
             colour = new CColorSettingDlg(&d);
             colour->show();
         }
         colour->OnOK();
     }},
    {"SensorToolBar", "ZK50", 12, "/OV9653Zoom.cgi",
     [](CMarvolenDlg&) {
         CVtxButton* zoom = CmosToolBar() ? CmosToolBar()->Button(IDC_CMOS_QFRAME_LT) : nullptr;
         if (zoom) zoom->click();
         else ADD_FAILURE() << "no sensor toolbar";
     }},
};

class WindowButtonRequests : public WindowRequests, public testing::WithParamInterface<HeldButton> {};

// The window answers while the request is out; a second click sends nothing;
// closing the window ends the request at once and tells nothing.
TEST_P(WindowButtonRequests, TheWindowAnswersRefusesASecondClickAndClosesWhileTheDeviceHoldsTheRequest)
{
    const HeldButton& b = GetParam();
    Session(b.model, b.type);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    SetColourDialogRunner([](QWidget*, const ColourValues&) { ADD_FAILURE() << "no colour values came"; });
    Fault((std::string("stall@-1") + b.path).c_str());
    const size_t before = RequestsTo(b.path);
    Heartbeat beat;
    bool secondClickDone = false;
    QTimer::singleShot(400, &dlg, [&] {
        EXPECT_TRUE(dlg.RequestOut());
        b.click(dlg);  // refused: returns at once
        secondClickDone = true;
    });
    CloseAfterTicks(dlg, beat);  // the user gives up
    const auto t0 = Clock::now();
    b.click(dlg);
    const auto took = Clock::now() - t0;
    EXPECT_TRUE(secondClickDone);
    EXPECT_TRUE(dlg.Closing());
    EXPECT_FALSE(dlg.RequestOut());
    EXPECT_LT(took, 10s);  // the request is held for good
    EXPECT_GE(beat.Ticks(), 10);
    // Never held for the request, nor for a second anywhere from the click on
    // (in the window's thread's own time).
    EXPECT_LT(beat.LateMs(), kNoWaitOwnMs);
    beat.Print(b.name);
    EXPECT_TRUE(messages->Ids().empty()) << "closing is no failure to tell";
    EXPECT_EQ(shutdowns, 1);
    // The device saw the one request, ended by the client's leaving.
    const auto end = Clock::now() + 3s;
    while (RequestsTo(b.path) < before + 1 && Clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(RequestsTo(b.path), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Buttons, WindowButtonRequests, testing::ValuesIn(kHeldButtons),
                         [](const testing::TestParamInfo<HeldButton>& i) { return std::string(i.param.name); });

// DISCONNECT while a request is out ends it at once, without a message, and
// then disconnects.
TEST_F(WindowRequests, DisconnectEndsTheRequestOutAndThenDisconnects)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
    Fault("stall@-1/Setresolution.cgi");
    const DWORD resolution = app->m_Setting.m_dwImageResolution;
    QTimer::singleShot(500, &dlg, [&] { dlg.OnCommand(IDC_CONNECT); });  // DISCONNECT
    const auto t0 = Clock::now();
    dlg.OnCommand(IDC_RESOLUTION);
    EXPECT_LT(Clock::now() - t0, 10s);  // the request is held for good
    EXPECT_EQ(app->m_Setting.m_dwImageResolution, resolution) << "a request that did not end keeps the setting";
    // The DISCONNECT follows the request's end.
    const auto end = Clock::now() + 5s;
    while (app->f_VideoConnected.load() != 0 && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(app->f_VideoConnected.load(), 0u);
    EXPECT_TRUE(messages->Ids().empty()) << "a cancelled request is no failure to tell";
    EXPECT_FALSE(dlg.Closing());
    // The next request runs as usual.
    dev->SetFault({});
    dlg.OnCommand(IDC_QUALITY);
    EXPECT_EQ(app->m_Setting.m_dwAlarmTriggerQuality, 1u);
    EXPECT_TRUE(messages->Ids().empty());
}

// While one of the window's requests is out the window shows it waits (the
// busy cursor, also over its buttons), so a click dropped meanwhile has its
// answer; the sign goes with the request however it ends.
TEST_F(WindowRequests, TheWindowShowsItWaitsWhileItsRequestIsOut)
{
    enum class End { Answered, Disconnect, DeviceGone, Closed };
    const struct {
        const char* name;
        const char* fault;  // on "/Setresolution.cgi"
        End end;
    } cases[] = {
        {"answered slowly", "split:8:150@1/Setresolution.cgi", End::Answered},
        {"DISCONNECT", "stall@-1/Setresolution.cgi", End::Disconnect},
        {"device gone", "stall@-1/Setresolution.cgi", End::DeviceGone},
        {"window closed", "stall@-1/Setresolution.cgi", End::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages->Clear();
        Session("ZK40", 10);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
        Fault(c.fault);
        QAbstractButton* quality = dlg.Control(IDC_QUALITY);
        ASSERT_NE(quality, nullptr);
        EXPECT_EQ(dlg.cursor().shape(), Qt::ArrowCursor);
        // Once the request is out: a second click (dropped), what the window
        // shows then, and the request's end.
        bool seen = false;
        Qt::CursorShape windowCursor = Qt::ArrowCursor, buttonCursor = Qt::ArrowCursor;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &dlg, [&] {
            if (seen || !dlg.RequestOut()) return;
            seen = true;
            dlg.OnCommand(IDC_QUALITY);  // dropped: one request at a time
            windowCursor = dlg.cursor().shape();
            buttonCursor = quality->cursor().shape();
            switch (c.end) {
            case End::Answered: break;
            case End::Disconnect: dlg.OnCommand(IDC_CONNECT); break;
            case End::DeviceGone: dev->Stop(); break;
            case End::Closed: dlg.close(); break;
            }
        });
        watch.start();
        dlg.OnCommand(IDC_RESOLUTION);
        watch.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(windowCursor, Qt::BusyCursor);
        EXPECT_EQ(buttonCursor, Qt::BusyCursor);
        EXPECT_FALSE(dlg.RequestOut());
        EXPECT_EQ(dlg.cursor().shape(), Qt::ArrowCursor) << "the busy sign stays after the request";
        EXPECT_EQ(quality->cursor().shape(), Qt::ArrowCursor);
        std::printf("[ figure ] %s: cursor while out %d (busy %d), after %d\n", c.name, int(windowCursor),
                    int(Qt::BusyCursor), int(dlg.cursor().shape()));
        if (c.end == End::Answered) EXPECT_TRUE(messages->Ids().empty());
        if (c.end == End::DeviceGone) EXPECT_FALSE(messages->Ids().empty()) << "the failure is told";
        const auto end = Clock::now() + 5s;
        while (app->f_VideoConnected.load() != 0 && c.end == End::Disconnect && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        dev->Stop();
    }
}

// A dialog whose device requests run on the main window's runner (the colour
// dialog's APPLY, the sensor toolbar's buttons) shows that it waits while a
// request is out: its own, or one of the main window's that drops its press
// meanwhile; the main window shows it too. The sign goes with the request.
// The device holds the request until the test lets it go (far past any bound).
TEST_F(WindowRequests, TheAskingDialogShowsItWaitsWhileARequestIsOut)
{
    const auto colourDialog = [](CMarvolenDlg& d) -> QWidget* {
        auto* colour = new CColorSettingDlg(&d);
        colour->show();
        return colour;
    };
    const auto apply = [](QWidget* w) { static_cast<CColorSettingDlg*>(w)->OnOK(); };
    const auto zoom = [](QWidget*) {
        CVtxButton* b = CmosToolBar() ? CmosToolBar()->Button(IDC_CMOS_QFRAME_LT) : nullptr;
        if (b) b->click();
        else ADD_FAILURE() << "no sensor toolbar";
    };
    const struct {
        const char* name;
        const char* model;
        BYTE type;
        bool dialogStarts;  // the dialog's press, or the main window's resolution button
        const char* path;   // the request the device holds
        std::function<QWidget*(CMarvolenDlg&)> dialog;
        std::function<void(QWidget*)> press;
    } cases[] = {
        {"colour dialog: APPLY held", "ZK40", 10, true, "/SetColor.cgi", colourDialog, apply},
        {"colour dialog: a button's request held", "ZK40", 10, false, "/Setresolution.cgi", colourDialog, apply},
        {"sensor toolbar: zoom held", "ZK50", 12, true, "/OV9653Zoom.cgi", [](CMarvolenDlg&) -> QWidget* {
             return CmosToolBar();
         }, zoom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages->Clear();
        Session(c.model, c.type);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        QWidget* dialog = c.dialog(dlg);
        ASSERT_NE(dialog, nullptr);
        auto released = std::make_shared<std::atomic<bool>>(false);
        simdevice::CommandEntry held = dev->Command(c.path);
        ASSERT_TRUE(held.handler) << c.path;
        held.handler = [inner = held.handler, released](simdevice::CommandContext& ctx) {
            while (!released->load() && !ctx.Stopping()) ctx.Sleep(20);
            return inner(ctx);
        };
        dev->SetCommand(held);
        EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
        bool seen = false;
        Qt::CursorShape dialogWhileOut = Qt::ArrowCursor, dialogAfterPress = Qt::ArrowCursor,
                        windowWhileOut = Qt::ArrowCursor;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &dlg, [&] {
            if (seen || !dlg.RequestOut()) return;
            seen = true;
            dialogWhileOut = dialog->cursor().shape();
            windowWhileOut = dlg.cursor().shape();
            c.press(dialog);  // dropped: one request at a time
            dialogAfterPress = dialog->cursor().shape();
            released->store(true);
        });
        watch.start();
        if (c.dialogStarts) c.press(dialog);
        else dlg.OnCommand(IDC_RESOLUTION);
        watch.stop();
        std::printf("[ figure ] %s: dialog cursor while out %d, after a dropped press %d (busy %d), after %d\n",
                    c.name, int(dialogWhileOut), int(dialogAfterPress), int(Qt::BusyCursor),
                    int(dialog->cursor().shape()));
        EXPECT_TRUE(seen);
        if (c.dialogStarts) {
            EXPECT_EQ(dialogWhileOut, Qt::BusyCursor);
        }
        EXPECT_EQ(dialogAfterPress, Qt::BusyCursor);
        EXPECT_EQ(windowWhileOut, Qt::BusyCursor);
        EXPECT_FALSE(dlg.RequestOut());
        EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor) << "the busy sign stays after the request";
        EXPECT_EQ(dlg.cursor().shape(), Qt::ArrowCursor);
        EXPECT_TRUE(messages->Ids().empty());
        // The next press runs as usual.
        const size_t before = dev->Requests().size();
        c.press(dialog);
        EXPECT_GT(dev->Requests().size(), before);
        EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
        dev->Stop();
    }
}

// The colour dialog's APPLY, held by the device, as the colour button runs
// it: the window's own request first ("/GetColor.cgi"), then the dialog in its
// own loop, its APPLY pressed. `whileOut` runs on the window's thread once
// the device has the APPLY and the window's request is out; the button's
// road returns when the dialog's loop has returned.
class HeldColourApply : public WindowRequests {
protected:
    void HoldApply()
    {
        simdevice::CommandEntry held = dev->Command("/SetColor.cgi");
        ASSERT_TRUE(held.handler);
        held.handler = [inner = held.handler, released = released, arrived = arrived](simdevice::CommandContext& ctx) {
            arrived->store(true);
            while (!released->load() && !ctx.Stopping()) ctx.Sleep(20);
            return inner(ctx);
        };
        dev->SetCommand(held);
    }
    void RunColourButton(CMarvolenDlg& dlg, const std::function<void(CColorSettingDlg&)>& whileOut)
    {
        bool pressed = false, seen = false;
        QTimer driver;
        driver.setInterval(20);
        const auto limit = Clock::now() + 20s;
        QObject::connect(&driver, &QTimer::timeout, &dlg, [&] {
            auto* colour = dlg.findChild<CColorSettingDlg*>();
            if (!pressed && colour && colour->isVisible()) {
                pressed = true;
                QTimer::singleShot(0, colour, [colour] { colour->OnOK(); });  // APPLY
                return;
            }
            if (pressed && !seen && colour && dlg.RequestOut() && arrived->load()) {
                seen = true;
                whileOut(*colour);
                return;
            }
            if (!seen && Clock::now() > limit) {  // fails the case rather than hangs it
                driver.stop();
                ADD_FAILURE() << "the APPLY never went out";
                released->store(true);
                if (colour) colour->reject();
            }
        });
        driver.start();
        dlg.OnCommand(IDC_COLOUR);
        driver.stop();
        EXPECT_TRUE(seen) << "the APPLY was not out";
    }
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> arrived = std::make_shared<std::atomic<bool>>(false);  // the device has the APPLY
};

// The session's end while the device holds the APPLY: the window's request is
// cut first, the dialog closes, and the close waits for the dialog's loop
// without spinning: the window's thread does little, and the session ends
// at once rather than at the request's own 15-s limit.
TEST_F(HeldColourApply, TheSessionsEndCutsTheApplyAndWaitsWithoutSpinning)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    ASSERT_NO_FATAL_FAILURE(HoldApply());
    std::int64_t cpuAtEnd = 0, cpuAtShutdown = -1;
    long ownMsToShutdown = -1;
    std::unique_ptr<testsupport::OwnStopwatch> sinceEnd;
    CMarvolenDlg::SetShutdownAction([&] {
        ++shutdowns;
        cpuAtShutdown = ThreadCpuNs();
        if (sinceEnd) ownMsToShutdown = sinceEnd->ElapsedMs();
    });
    RunColourButton(dlg, [&](CColorSettingDlg&) {
        // As the life-time thread ends the session.
        sinceEnd = std::make_unique<testsupport::OwnStopwatch>();
        cpuAtEnd = ThreadCpuNs();
        std::thread([&dlg] { dlg.PostLifeTimeUp(); }).join();
    });
    EXPECT_TRUE(WaitUntil([&] { return shutdowns == 1; }, 30000)) << "the session did not end";
    released->store(true);
    const long cpuMs = cpuAtShutdown < 0 ? -1 : long((cpuAtShutdown - cpuAtEnd) / 1000000);
    std::printf("[ figure ] the session's end over a held APPLY: the window's thread %ld ms of processor time, "
                "%ld ms of its own time until the shut-down began\n",
                cpuMs, ownMsToShutdown);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_GE(cpuMs, 0);
    EXPECT_LT(cpuMs, 500) << "the window's thread spun while the close waited";
    EXPECT_GE(ownMsToShutdown, 0);
    EXPECT_LT(ownMsToShutdown, 1000) << "the close waited for the held request";
    EXPECT_FALSE(dlg.RequestOut());
    EXPECT_TRUE(dlg.Closing());
    EXPECT_TRUE(messages->Ids().empty()) << "a request cut by the close tells nothing";
    dev->Stop();
}

// The session's end while a loop above the window's own runs (as a dialog's
// would): the shut-down waits until that loop has returned, and the window's
// thread sleeps meanwhile (a close that kept re-queuing itself would use the
// processor all the while).
TEST_F(WindowRequests, TheCloseWaitsForALoopAboveTheWindowsOwnWithoutSpinning)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    std::int64_t cpuAtEnd = 0, cpuAtQuit = 0;
    long ownMs = 0;
    int shutdownsInside = -1;
    std::unique_ptr<testsupport::OwnStopwatch> own;
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (!own) {  // the session ends, as the life-time thread ends it
            own = std::make_unique<testsupport::OwnStopwatch>();
            cpuAtEnd = ThreadCpuNs();
            std::thread([&dlg] { dlg.PostLifeTimeUp(); }).join();
            return;
        }
        if (own->ElapsedMs() < 500) return;
        cpuAtQuit = ThreadCpuNs();
        ownMs = own->ElapsedMs();
        shutdownsInside = shutdowns;
        watch.stop();
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // bounds the case
    watch.start();
    loop.exec();
    const long cpuMs = long((cpuAtQuit - cpuAtEnd) / 1000000);
    std::printf("[ figure ] a close waiting under a loop: %ld ms of processor time in %ld ms of the thread's own time\n",
                cpuMs, ownMs);
    EXPECT_EQ(shutdownsInside, 0) << "the shut-down ran under a loop above the window's own";
    EXPECT_GE(ownMs, 500);
    EXPECT_LT(cpuMs * 4, ownMs) << "the window's thread spun while the close waited";
    EXPECT_TRUE(WaitUntil([&] { return shutdowns == 1; }, 5000)) << "the close did not come back once the loop ended";
    EXPECT_TRUE(dlg.Closing());
    dev->Stop();
}

// On an X server of the test's own (the platform window's cursor is what the
// user sees; without an X server no platform cursor is kept): the test runs
// again in a program of its own that starts the server.
constexpr char kOnXVariable[] = "HV_TEST_WINDOW_REQUESTS_ON_X";

class HeldColourApplyOnX : public HeldColourApply {
protected:
    void SetUp() override
    {
        if (!std::getenv(kOnXVariable)) return;  // only starts the program that runs on X
        server = std::make_unique<XServer>(1024, 768);
        if (!server->Up()) GTEST_SKIP() << "no X server (Xvfb) here";
        HeldColourApply::SetUp();
    }
    void TearDown() override
    {
        if (!std::getenv(kOnXVariable) || !server || !server->Up()) return;
        HeldColourApply::TearDown();
    }
    // In the first program: runs the current test in a program of its own on X.
    static void RunOnX()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind(kOnXVariable, 0) != 0) env.push_back(v);
        }
        env.push_back(std::string(kOnXVariable) + "=1");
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

// The colour dialog closed with its close box while its APPLY is out: the
// request runs on to its end (answered, or the client's 15-s limit and
// "Send command timeout"); the busy sign ends with it over the main window
// and the dialog alike, on the screen too (the main window's platform window
// shows the arrow again).
TEST_F(HeldColourApplyOnX, TheBusySignEndsWithAnApplyWhoseDialogWasClosed)
{
    if (!std::getenv(kOnXVariable)) return RunOnX();
    enum class End { Answered, TimeOut };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"answered", End::Answered}, {"the request's time-out", End::TimeOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages->Clear();
        released->store(false);
        arrived->store(false);
        Session("ZK40", 10);
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.SetUpWindow(), 1);
        dlg.show();
        ASSERT_TRUE(WaitUntil([&] { return dlg.windowHandle() && dlg.windowHandle()->isExposed(); }, 30000));
        ASSERT_NO_FATAL_FAILURE(HoldApply());
        Qt::CursorShape windowWhileOut = Qt::ArrowCursor, dialogWhileOut = Qt::ArrowCursor,
                        platformWhileOut = Qt::ArrowCursor;
        RunColourButton(dlg, [&](CColorSettingDlg& colour) {
            windowWhileOut = dlg.cursor().shape();
            dialogWhileOut = colour.cursor().shape();
            platformWhileOut = dlg.windowHandle()->cursor().shape();
            auto* closeBox = qobject_cast<QAbstractButton*>(colour.Control(IDC_COLOUR_CLOSE));
            ASSERT_NE(closeBox, nullptr);
            closeBox->click();  // the close box
            // The device answers after a while, or holds the request past the client's 15-s limit.
            if (c.end == End::Answered) QTimer::singleShot(300, [r = released] { r->store(true); });
        });
        const Qt::CursorShape platformAfter = dlg.windowHandle()->cursor().shape();
        std::printf("[ figure ] %s: the main window's cursor while out %d, after %d; its platform window's %d, "
                    "after %d (busy %d, arrow %d)\n",
                    c.name, int(windowWhileOut), int(dlg.cursor().shape()), int(platformWhileOut),
                    int(platformAfter), int(Qt::BusyCursor), int(Qt::ArrowCursor));
        EXPECT_EQ(windowWhileOut, Qt::BusyCursor);
        EXPECT_EQ(dialogWhileOut, Qt::BusyCursor);
        EXPECT_EQ(platformWhileOut, Qt::BusyCursor);
        EXPECT_FALSE(dlg.RequestOut());
        if (c.end == End::TimeOut) EXPECT_EQ(messages->Ids(), std::vector<int>{4064});
        else EXPECT_TRUE(messages->Ids().empty());
        EXPECT_EQ(dlg.cursor().shape(), Qt::ArrowCursor) << "the busy sign stays after the request";
        EXPECT_EQ(platformAfter, Qt::ArrowCursor) << "the busy sign stays on the screen after the request";
        released->store(true);
        dev->Stop();
    }
}

// The motion auto switch's channel request is the window's too: DISCONNECT
// ends it at once, with or without a button's request queued behind it.
struct AutoSwitchDisconnect {
    const char* name;
    bool buttonBehind;  // a button's request waits behind the held one
};
class AutoSwitchRequests : public WindowRequests, public testing::WithParamInterface<AutoSwitchDisconnect> {};

TEST_P(AutoSwitchRequests, DisconnectEndsTheHeldChannelRequestAtOnce)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
    Fault("stall@-1/SetChannel.cgi");
    const size_t before = RequestsTo("/SetChannel.cgi");
    // The window's first painting is no wait for the device.
    for (const auto settle = Clock::now() + 300ms; Clock::now() < settle;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Heartbeat beat;  // from before the request starts
    std::thread parser([&] { dlg.SelectChannel(3); });
    parser.join();
    for (const auto settle = Clock::now() + 300ms; Clock::now() < settle;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Clock::time_point clicked{};
    bool heldSeen = false;
    long heldLateMs = 0;
    QTimer::singleShot(500, &dlg, [&] {
        heldSeen = true;
        heldLateMs = beat.LateMs();  // while the device held the request
        clicked = Clock::now();
        dlg.OnCommand(IDC_CONNECT);  // DISCONNECT
    });
    if (GetParam().buttonBehind) {
        dlg.OnCommand(IDC_RESOLUTION);  // waits behind the held request until DISCONNECT
    } else {
        const auto end = Clock::now() + 700ms;
        while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const auto end = Clock::now() + 15s;
    while ((app->f_VideoConnected.load() != 0 || RequestsTo("/SetChannel.cgi") < before + 1) && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
    std::printf("[ figure ] DISCONNECT with the auto switch's request held: %ld ms\n", long(took.count()));
    EXPECT_EQ(app->f_VideoConnected.load(), 0u);
    EXPECT_EQ(RequestsTo("/SetChannel.cgi"), before + 1) << "the held request ended";
    EXPECT_LT(took, 10s);  // the request is held for good
    // Held for good, the request would hold a waiting thread 15 s; a wait of a
    // second would show too (in the window's thread's own time).
    EXPECT_TRUE(heldSeen);
    EXPECT_LT(heldLateMs, kNoWaitOwnMs);
    beat.Print(GetParam().name);
    EXPECT_TRUE(messages->Ids().empty());
    EXPECT_EQ(RequestsTo("/Setresolution.cgi"), 0u) << "the button's request behind it was dropped";
}

INSTANTIATE_TEST_SUITE_P(Disconnect, AutoSwitchRequests,
                         testing::Values(AutoSwitchDisconnect{"Alone", false}, AutoSwitchDisconnect{"ButtonBehind", true}),
                         [](const testing::TestParamInfo<AutoSwitchDisconnect>& i) { return std::string(i.param.name); });

// SYSTEM CONFIG asks the device only to open the sheet: while a request is
// out its press still closes an open sheet.
TEST_F(WindowRequests, SystemConfigClosesAnOpenSheetWhileARequestIsOut)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    OpenSystemDialog(&dlg);
    ASSERT_EQ(app->f_SystemDialogOpen.load(), 1);
    Fault("stall@-1/Setresolution.cgi");
    bool out = false;
    int openAfterPress = -1;
    QTimer::singleShot(400, &dlg, [&] {
        out = dlg.RequestOut();
        dlg.OnCommand(IDC_SYSTEM_CONFIG);
        openAfterPress = int(app->f_SystemDialogOpen.load());
    });
    QTimer::singleShot(800, &dlg, [&] { dlg.close(); });
    dlg.OnCommand(IDC_RESOLUTION);
    EXPECT_TRUE(out);
    EXPECT_EQ(openAfterPress, 0) << "the press was dropped";
    EXPECT_EQ(app->p_SystemDialog, nullptr);
    // While a request is out SYSTEM CONFIG opens nothing (the sheet's own
    // request would be a second one).
    EXPECT_FALSE(CMarvolenDlg::IsDeviceRequestCommand(IDC_SYSTEM_CONFIG));
}

}  // namespace
