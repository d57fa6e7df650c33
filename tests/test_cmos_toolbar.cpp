// The camera-sensor toolbar, headless: the state byte, the two requests
// byte-exact at the simulated device (which checks and keeps the state), the
// buttons following only the device's reports, and the toolbar's place beside
// the main window.
#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "device/sim_sensor.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "kernel/handles.h"
#include "viewer/cmos_toolbar.h"
#include "viewer/marvolen_dlg.h"

namespace {

// Checks the camera-sensor toolbar against a simulated device: the state byte's decoding and
// encoding, the zoom and rotate request URLs, and the toolbar dialog, whose buttons change only
// when a state byte is posted and never on a click alone. The fixture installs a fresh AppGlobals
// as g_lpApp, a recording message sink and a program-folder override, and TearDown undoes them.
// StartDevice runs a simulated device with the sensor commands installed and logs in, so
// g_szSessionID holds the cookie that each request carries. Failures are seen as message ids in
// the sink, and the device side through its recorded requests and the sensor store.
TEST(CmosSensor, StateByte)
{
    struct Case {
        unsigned wParam;
        CmosSensorState state;
    };
    // Each case pairs a raw value with its decoded state. Read from the cases, the low nibble is
    // the zoom mode, bit 7 the horizontal flag and bit 6 the vertical flag: 0x83 gives {3, 1, 0}
    // and 0x45 gives {5, 0, 1}. 0x1FF shows that bits above 7 are ignored.
    const Case cases[] = {{0x00, {0, 0, 0}}, {0x83, {3, 1, 0}}, {0x45, {5, 0, 1}},
                          {0xC1, {1, 1, 1}}, {0x0F, {15, 0, 0}}, {0x1FF, {15, 1, 1}}};
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeCmosState(c.wParam), c.state) << c.wParam;
        // Encoding gives back only the bits that decoding reads, hence the 0xCF mask: 0x1FF
        // encodes to 0xCF because bits 4 and 5 and everything above bit 7 are dropped.
        EXPECT_EQ(EncodeCmosState(c.state), BYTE(c.wParam & 0xCF)) << c.wParam;
    }
    // The simulated sensor builds the same byte from its own state, so the device's report and the
    // client's decoding agree: zoom 3 with horizontal set is 0x83.
    simdevice::SensorState s{3, true, false};
    EXPECT_EQ(s.HeaderByte(), 0x83);
}

TEST(CmosSensor, RequestTexts)
{
    // With an empty session the zoom URL carries no Cookie parameter at all.
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    EXPECT_EQ(BuildCmosZoomUrl(4), "/OV9653Zoom.cgi?MODE=4");
    std::strcpy(g_szSessionID, "S1");
    struct Case {
        bool horizontal;
        CmosSensorState state;
        const char* url;
    };
    // A rotate request puts the pressed axis first and flips it, and repeats the other axis as it
    // stands: horizontal on {0,1,1} sends HR=0 and keeps VR=1, and vertical on {0,0,1} sends VR=0
    // and keeps HR=0.
    const Case cases[] = {
        {true, {0, 1, 1}, "/OV9653Rotate.cgi?Cookie=S1&HR=0&VR=1"},
        {true, {0, 0, 0}, "/OV9653Rotate.cgi?Cookie=S1&HR=1&VR=0"},
        {false, {0, 1, 0}, "/OV9653Rotate.cgi?Cookie=S1&VR=1&HR=1"},
        {false, {0, 0, 1}, "/OV9653Rotate.cgi?Cookie=S1&VR=0&HR=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildCmosRotateUrl(c.horizontal, c.state), c.url);
    EXPECT_EQ(BuildCmosZoomUrl(0), "/OV9653Zoom.cgi?Cookie=S1&MODE=0");
    // Clears the global session again so later tests start without a cookie.
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
}

class CmosToolBarTest : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        g_lpApp = app.get();
        g_strLocalIP = "127.0.0.1";
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        messages = std::make_shared<plat::RecordingMessageSink>();
        previousSink = plat::SetMessageSink(messages);
        // Lets the toolbar find its files under the build's binary folder;
        // MissingBackgroundLeavesNoButtons points it at a folder that does not exist.
        plat::SetProgramFolderOverride(HV_BIN_DIR);
    }
    void TearDown() override
    {
        // dev is null in tests that never call StartDevice.
        if (dev) dev->Stop();
        plat::SetProgramFolderOverride("");
        plat::SetMessageSink(previousSink);
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        g_lpApp = nullptr;
    }
    void StartDevice(const char* model = "ZK50")
    {
        simdevice::DeviceOptions o;
        o.model = model;
        dev = std::make_unique<simdevice::Device>(o);
        // Installed before Start; the returned store holds the state the device keeps, and the
        // tests compare against it.
        sensor = simdevice::InstallSensorCommands(*dev);
        ASSERT_TRUE(dev->Start());
        app->m_Setting.m_strServerName = "127.0.0.1";
        app->m_Setting.m_wWebPort = dev->Port();
        app->m_Setting.m_strUsername = "admin";
        app->m_Setting.m_strPassword = "1234";
        // Logging in fills g_szSessionID, which later requests carry as their Cookie. The login's
        // own requests are cleared afterwards so LastRequest sees only the toolbar's.
        ASSERT_TRUE(PerformLogin().Ok());
        dev->ClearRequests();
    }
    // The zoom button showing its DOWN pair, or -1.
    static int SelectedZoom(const CCmosToolBarDialog& bar)
    {
        // Zoom button i has id 8600 + i, and image index 1 is its selected face. Finding two
        // selected faces fails the test, and the later one is returned.
        int selected = -1;
        for (int i = 0; i < kCmosZoomButtonCount; ++i)
            if (bar.Button(8600 + i)->ImageIndex() == 1) {
                EXPECT_EQ(selected, -1) << "two zoom buttons selected";
                selected = i;
            }
        return selected;
    }
    std::string Session() const { return g_szSessionID; }
    simdevice::RequestRecord LastRequest() const
    {
        auto r = dev->Requests();
        // An empty record stands for no request, so a check on its path or status fails instead of
        // reading past the end.
        return r.empty() ? simdevice::RequestRecord{} : r.back();
    }
    // The state the frame header would now report, delivered as the header parser does.
    void ReportDeviceState()
    {
        // Posts the byte the sensor store would put in a frame header, then runs the event loop so
        // the toolbar has handled it before the next check.
        ASSERT_TRUE(PostCmosState(sensor->Get().HeaderByte()));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
    std::unique_ptr<simdevice::Device> dev;
    std::shared_ptr<simdevice::SensorStore> sensor;
};

TEST_F(CmosToolBarTest, ButtonsFromTheTable)
{
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    for (const auto& row : CmosToolButtonTable) {
        SCOPED_TRACE(row.id);
        CVtxButton* b = bar.Button(row.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), QRect(row.x, row.y, row.width, row.height));
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(row.tooltip));
        EXPECT_EQ(b->Style(), row.style);
    }
    EXPECT_EQ(bar.Button(8600)->toolTip(), "View Full Frame");
    EXPECT_EQ(bar.Button(8607)->toolTip(), "Vertical rotate");
    // A fresh toolbar starts with zoom 0 selected and is 45 by 300 pixels.
    EXPECT_EQ(SelectedZoom(bar), 0);
    EXPECT_EQ(bar.size(), QSize(45, 300));
}

TEST_F(CmosToolBarTest, ReportedStateSelectsButtonsAndRepeatsChangeNothing)
{
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    ASSERT_TRUE(PostCmosState(0x83));
    // The posted value is awaited for up to 2000 ms, not read at once.
    ASSERT_TRUE(WaitUntil([&] { return bar.m_bZoomMode == 3; }, 2000));
    EXPECT_EQ(bar.m_bHRotate, 1);
    EXPECT_EQ(bar.m_bVRotate, 0);
    EXPECT_EQ(SelectedZoom(bar), 3);
    // A repeat of the same value redraws nothing: a face set by hand stays.
    bar.Button(8603)->SetImageIndex(0);
    bar.OnCmosState(0x83);
    EXPECT_EQ(bar.Button(8603)->ImageIndex(), 0);
    // 0x40 decodes to zoom 0 with only the vertical flag set.
    bar.OnCmosState(0x40);
    EXPECT_EQ(SelectedZoom(bar), 0);
    EXPECT_EQ(bar.m_bHRotate, 0);
    EXPECT_EQ(bar.m_bVRotate, 1);
    // A mode without a button selects none.
    bar.OnCmosState(0x0E);
    EXPECT_EQ(SelectedZoom(bar), -1);
}

TEST_F(CmosToolBarTest, ZoomAndRotateReachTheDeviceByteExact)
{
    StartDevice();
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    bar.show();
    struct Step {
        int id;
        std::string path, query;
        simdevice::SensorState after;
    };
    // Each expected query is built from the live session cookie. The after state is what the
    // device holds once it takes the request, and the next rotate query follows from it.
    const std::string c = "Cookie=" + Session();
    const Step steps[] = {
        {8602, "/OV9653Zoom.cgi", c + "&MODE=2", {2, false, false}},
        {8606, "/OV9653Rotate.cgi", c + "&HR=1&VR=0", {2, true, false}},
        {8607, "/OV9653Rotate.cgi", c + "&VR=1&HR=1", {2, true, true}},
        {8606, "/OV9653Rotate.cgi", c + "&HR=0&VR=1", {2, false, true}},
        {8605, "/OV9653Zoom.cgi", c + "&MODE=5", {5, false, true}},
        {8600, "/OV9653Zoom.cgi", c + "&MODE=0", {0, false, true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.id);
        // Recorded before the click to show that the click alone leaves the selection as it was.
        const int before = SelectedZoom(bar);
        bar.Button(s.id)->click();
        const auto r = LastRequest();
        EXPECT_EQ(r.path, s.path);
        EXPECT_EQ(r.query, s.query);
        EXPECT_EQ(r.status, 200) << r.note;
        EXPECT_EQ(sensor->Get(), s.after);
        // The buttons wait for the device's report.
        EXPECT_EQ(SelectedZoom(bar), before);
        // Only after the device's state is reported do the zoom buttons and both rotate flags take
        // the new values.
        ReportDeviceState();
        EXPECT_EQ(SelectedZoom(bar), s.after.zoomMode);
        EXPECT_EQ(bar.m_bHRotate, s.after.hRotate ? 1 : 0);
        EXPECT_EQ(bar.m_bVRotate, s.after.vRotate ? 1 : 0);
    }
    // No message was shown for any of the successful requests.
    EXPECT_TRUE(messages->Ids().empty());
}

TEST_F(CmosToolBarTest, ZoomPressKeepsTheOldSelectionUntilTheReport)
{
    StartDevice();
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    bar.show();
    // Sets zoom 1 as the device-reported selection before zoom 4 is pressed.
    bar.OnCmosState(0x01);
    ASSERT_EQ(SelectedZoom(bar), 1);
    // A real press (the button's own cycling runs before the click).
    CVtxButton* b = bar.Button(8604);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(b, &release);
    // The mode-4 request went out, yet the button faces and m_bZoomMode still show 1, so pressing
    // leaves no second selection.
    EXPECT_EQ(LastRequest().query, "Cookie=" + Session() + "&MODE=4");
    EXPECT_EQ(SelectedZoom(bar), 1);
    EXPECT_EQ(bar.m_bZoomMode, 1);
}

TEST_F(CmosToolBarTest, FailedRequestShows4064AndKeepsTheButtons)
{
    StartDevice();
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    bar.OnCmosState(0x82);
    // With the device stopped, both requests fail. Each shows message 4064 once, and the zoom and
    // rotate state stay as reported.
    dev->Stop();
    bar.Button(8601)->click();
    bar.Button(8607)->click();
    EXPECT_EQ(messages->Ids(), (std::vector<int>{4064, 4064}));
    EXPECT_EQ(SelectedZoom(bar), 2);
    EXPECT_EQ(bar.m_bHRotate, 1);
    EXPECT_EQ(bar.m_bVRotate, 0);
}

TEST_F(CmosToolBarTest, DeviceRefusesWhatTheClientNeverSends)
{
    StartDevice();
    // These URLs go straight through OrvixSendCommand, bypassing the toolbar, to exercise the
    // device's checks. Modes 6 and -1, Cookie not first, a missing parameter, an out-of-range HR
    // and an extra parameter each get 400.
    const std::string c = "?Cookie=" + Session();
    struct Case {
        std::string url;
        int status;
    };
    const Case cases[] = {
        {"/OV9653Zoom.cgi" + c + "&MODE=6", 400},       {"/OV9653Zoom.cgi" + c + "&MODE=-1", 400},
        {"/OV9653Zoom.cgi?MODE=1&Cookie=" + Session(), 400}, {"/OV9653Zoom.cgi" + c, 400},
        {"/OV9653Rotate.cgi" + c + "&HR=2&VR=0", 400},  {"/OV9653Rotate.cgi" + c + "&HR=1", 400},
        {"/OV9653Rotate.cgi" + c + "&HR=1&VR=0&X=1", 400}, {"/OV9653Zoom.cgi" + c + "&MODE=3", 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        // OrvixSendCommand returns true only when the device answered 200.
        ASSERT_TRUE(OrvixSendCommand(CGI_CMOSZOOM, k.url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 5, 5,
                                     true) == (k.status == 200));
        EXPECT_EQ(LastRequest().status, k.status);
    }
    EXPECT_EQ(sensor->Get(), (simdevice::SensorState{3, false, false})) << "refused requests change nothing";
}

TEST_F(CmosToolBarTest, OtherModelsHaveNoSensor)
{
    // On model ZK40 the sensor CGIs answer 404, and the toolbar turns that into message 4064.
    StartDevice("ZK40");
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    bar.Button(8600)->click();
    EXPECT_EQ(LastRequest().status, 404);
    EXPECT_EQ(messages->Ids(), std::vector<int>{4064});
}

TEST_F(CmosToolBarTest, MissingBackgroundLeavesNoButtons)
{
    // Without its background image Create fails before any button exists.
    plat::SetProgramFolderOverride("/nonexistent-folder/");
    CCmosToolBarDialog bar;
    EXPECT_FALSE(bar.Create(nullptr));
    EXPECT_EQ(bar.Button(8600), nullptr);
    // The state still arrives and nothing breaks.
    EXPECT_EQ(bar.OnCmosState(0x83), 0);
    EXPECT_EQ(bar.m_bZoomMode, 3);
}

TEST_F(CmosToolBarTest, EnterAndEscNeverCloseIt)
{
    CCmosToolBarDialog bar;
    ASSERT_TRUE(bar.Create(nullptr));
    bar.show();
    // Each key goes straight to the dialog, and none of them hides it.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&bar, &e);
        EXPECT_TRUE(bar.isVisible()) << key;
    }
    // The usual dialog closing calls, reject and accept, also leave it shown.
    bar.reject();
    bar.accept();
    EXPECT_TRUE(bar.isVisible());
}

TEST_F(CmosToolBarTest, RelayEndsWithTheToolBar)
{
    {
        CCmosToolBarDialog bar;
        ASSERT_TRUE(bar.Create(nullptr));
        // While the toolbar exists, the relay accepts a posted byte.
        EXPECT_TRUE(PostCmosState(0x01));
    }
    // Runs pending events after the toolbar is destroyed, then checks that the relay refuses the
    // next byte.
    QCoreApplication::processEvents();
    EXPECT_FALSE(PostCmosState(0x01)) << "no toolbar listens any more";
}

TEST_F(CmosToolBarTest, PlacedBesideTheMainWindowAndGluedToIt)
{
    QWidget main;
    main.setGeometry(100, 80, 400, 300);
    main.show();
    // The work area and the compact main-window size are passed to CreateCmosToolBar explicitly.
    const QRect work(0, 0, 1280, 1024), compact(0, 0, 400, 300);
    CCmosToolBarDialog* bar = CreateCmosToolBar(&main, work, compact);
    ASSERT_NE(bar, nullptr);
    // CmosToolBar returns the toolbar just created.
    EXPECT_EQ(CmosToolBar(), bar);
    EXPECT_TRUE(bar->isVisible());
    // The toolbar sits left of the centred compact window and overlaps it by 2 pixels: x = ((1280
    // - 400) >> 1) - 43 = 397, y = (1024 - 300) >> 1 = 362, size 45 by 300.
    EXPECT_EQ(bar->geometry(), QRect(((1280 + 0 - 0 - 400) >> 1) - 43, (1024 + 0 - 0 - 300) >> 1, 45, 300));
    main.move(300, 200);
    // After the main window moves, gluing places the toolbar 43 pixels left of the window's frame,
    // aligned to its top.
    GlueCmosToolBar(&main);
    EXPECT_EQ(bar->pos(), QPoint(main.frameGeometry().left() - 45 + 2, main.frameGeometry().top()));
    // Deleting the toolbar clears what CmosToolBar returns.
    delete bar;
    EXPECT_EQ(CmosToolBar(), nullptr);
}

// The main window shows the toolbar for ZK50 only, and takes it along when it goes.
TEST_F(CmosToolBarTest, MainWindowShowsTheToolBarForZK50Only)
{
    // Sets up the events, semaphore and picture buffers on the app globals before any main window
    // is built.
    app->h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
    app->h_CaptureReadySem = plat::CreateSemaphore(0, 1);
    app->p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
    app->p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);
    // Replaces the shutdown action with one that does nothing for this test; it is reset to
    // nullptr at the end.
    CMarvolenDlg::SetShutdownAction([] {});
    for (const char* model : {"ZK50", "ZK40"}) {
        SCOPED_TRACE(model);
        app->str_ProductID = model;
        app->str_FirmwareVersion = "1050";
        app->w_UserLevel = 30;
        app->m_Setting.m_strServerName = "192.168.1.20";
        app->C_ControlD.Clear();
        // Registers one linked master device whose third argument depends on the model: 12 for
        // ZK50, 10 otherwise.
        app->C_ControlD.AddDevice(0, 0, std::string(model) == "ZK50" ? 12 : 10, LINKED_MASTER);
        {
            CMarvolenDlg dlg;
            ASSERT_EQ(dlg.SetUpWindow(), 1);
            dlg.show();
            CCmosToolBarDialog* bar = CmosToolBar();
            if (std::string(model) == "ZK50") {
                ASSERT_NE(bar, nullptr);
                EXPECT_EQ(bar->parentWidget(), &dlg);
                EXPECT_TRUE(bar->isVisible());
                EXPECT_EQ(bar->size(), QSize(45, 300));
                EXPECT_NE(bar->Button(IDC_CMOS_FULLFRAME), nullptr);
                // The header parser's road: the main window's hook relays the byte.
                static_cast<MainWindowHooks&>(dlg).PostCmosState(0x85);
                ASSERT_TRUE(WaitUntil([&] { return bar->m_bZoomMode == 5; }, 2000));
                EXPECT_EQ(bar->m_bHRotate, 1);
                dlg.move(dlg.pos() + QPoint(200, 100));
                // Moving the main window, with no explicit glue call, brings the toolbar to 43
                // pixels left of the window's frame.
                ASSERT_TRUE(WaitUntil([&] { return bar->pos().x() == dlg.frameGeometry().left() - 43; }, 2000));
                EXPECT_EQ(bar->pos().y(), dlg.frameGeometry().top());
            } else {
                EXPECT_EQ(bar, nullptr);
            }
            dlg.DestroyWindow();
        }
        // Destroying the main window takes the toolbar with it: afterwards CmosToolBar is null and
        // the relay refuses bytes.
        EXPECT_EQ(CmosToolBar(), nullptr);
        EXPECT_FALSE(PostCmosState(0x01));
    }
    CMarvolenDlg::SetShutdownAction(nullptr);
}

}  // namespace
