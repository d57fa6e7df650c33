// What the user chose stays chosen: the device itself picked with the DVR
// button is asked for again after a restart, and a RESOLUTION or IMAGE
// QUALITY click the window refuses (another request is out) leaves the
// button showing the setting in effect. Against the simulated device.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "kernel/app_globals.h"
#include "kernel/device/ctrl_file.h"
#include "kernel/session/login_exchange.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "support/main_window_fixture.h"
#include "support/scratch_dir.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class KeptChoices : public MainWindowDeviceTest {
protected:
    void SetUp() override
    {
        MainWindowDeviceTest::SetUp();
        Prepare(*app);
    }
    void TearDown() override
    {
        plat::SetDesktopFolderOverride(std::nullopt);
        MainWindowDeviceTest::TearDown();
    }
    static void Prepare(AppGlobals& a)
    {
        a.str_ProgramVersion = "1.0.4.1";
        a.h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
        a.h_CaptureReadySem = plat::CreateSemaphore(0, 1);
        a.p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
        a.p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);
    }
    // "Setting.ini" of the scratch folder, read as the start-up reads it (the
    // skins still come from the build's folder).
    void LoadSettings(const ScratchDir& dir)
    {
        plat::SetProgramFolderOverride(dir.Path());
        plat::SetDesktopFolderOverride(std::optional<std::string>(dir.Path()));
        app->m_Setting.Load();
        plat::SetProgramFolderOverride(HV_BIN_DIR);
    }
    std::string LastValue(const std::string& path, const std::string& key) const
    {
        std::string value = "<none>";
        for (const auto& r : dev->Requests())
            if (r.path == path)
                for (const auto& p : r.params)
                    if (p.first == key) value = p.second;
        return value;
    }
    size_t RequestsTo(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : dev->Requests()) n += r.path == path;
        return n;
    }
};

// ZK10 with MULTICH: DVR pressed, the client closed and started again: the
// device itself (channel 0) is asked for and shown, not channel 1.
TEST_F(KeptChoices, TheDeviceChosenWithTheDvrButtonIsAskedForAfterARestart)
{
    ScratchDir dir;
    dir.Write("Setting.ini", "[Halvetra]\r\nSelected Channel=3\r\n");
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    for (int i = 1; i <= 16; ++i) o.masters.push_back({i, 14});
    LoadSettings(dir);
    ASSERT_NO_FATAL_FAILURE(StartDevice(o));
    ASSERT_TRUE(PerformLogin().Ok());
    {
        CMarvolenDlg dlg;
        ASSERT_EQ(dlg.OnInitDialog(), 1);
        dlg.show();
        EXPECT_EQ(LastValue("/Getdeviceinfo.cgi", "CH"), "3");
        ASSERT_NE(dlg.Control(IDC_CHANNEL_FIRST), nullptr);
        dlg.Control(IDC_CHANNEL_FIRST)->click();  // DVR
        ASSERT_TRUE(dev->WaitForRequests(RequestsTo("/Getdeviceinfo.cgi") + 1, 5000));
        const auto end = Clock::now() + 5s;
        while (LastValue("/SetChannel.cgi", "CH") == "<none>" && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(LastValue("/SetChannel.cgi", "CH"), "0");
        dlg.SetCurrentChannel(0);  // pictures of the device itself arrive
        QCoreApplication::processEvents();
        EXPECT_EQ(app->m_Setting.m_bSelectedChannel, 0);
        dlg.close();
    }
    app->m_Setting.Save();  // as closing the client does
    EXPECT_NE(dir.Read("Setting.ini").find("Selected Channel=0"), std::string::npos);

    // Start again.
    UnbindCtrlFileDevices();
    g_lpApp = nullptr;
    app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    Prepare(*app);
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    LoadSettings(dir);
    EXPECT_EQ(app->m_Setting.m_bSelectedChannel, 0);
    EXPECT_EQ(app->m_Setting.m_wWebPort, dev->Port());
    app->m_Setting.m_strPassword = "1234";  // typed on the login window
    ASSERT_TRUE(PerformLogin().Ok());
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    EXPECT_EQ(LastValue("/Getdeviceinfo.cgi", "CH"), "0");
    EXPECT_EQ(dev->Sessions().back().channel, 0);
    EXPECT_EQ(app->C_ChannelButtonBar.m_bCurrentChannel, 0);
    EXPECT_TRUE(messages->Ids().empty());
    dlg.close();
}

// A RESOLUTION or IMAGE QUALITY click while another request of the window
// is out sends nothing and leaves the face showing the setting.
class RefusedCycleClick : public KeptChoices, public testing::WithParamInterface<int> {};

void Send(QWidget* w, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton b = Qt::LeftButton;
    QMouseEvent e(type, at, at, b, type == QEvent::MouseButtonPress ? b : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST_P(RefusedCycleClick, LeavesTheFaceShowingTheSetting)
{
    const int id = GetParam();
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    ASSERT_NO_FATAL_FAILURE(LogIn(o));
    app->f_VideoConnected = 1;
    app->f_VideoStarted = 1;
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    auto* button = dynamic_cast<CVtxButton*>(dlg.Control(id));
    ASSERT_NE(button, nullptr);
    const DWORD& setting = id == IDC_RESOLUTION ? app->m_Setting.m_dwImageResolution
                                                : app->m_Setting.m_dwAlarmTriggerQuality;
    const DWORD before = setting;
    EXPECT_EQ(button->ImageIndex(), int(before));
    const char* path = id == IDC_RESOLUTION ? "/Setresolution.cgi" : "/Setquality.cgi";
    const size_t sentBefore = RequestsTo(path);
    simdevice::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(simdevice::ParseFaultText("stall@-1/SetChannel.cgi", plan, error)) << error;
    dev->SetFault(plan);
    int faceAfterClick = -1, faceAfterDragOff = -1;
    QTimer::singleShot(400, &dlg, [&] {
        EXPECT_TRUE(dlg.RequestOut());
        const QPointF in(3, 3), out(-50, -50);
        Send(button, QEvent::MouseButtonPress, in);
        Send(button, QEvent::MouseButtonRelease, in);  // a click, refused
        faceAfterClick = button->ImageIndex();
        Send(button, QEvent::MouseButtonPress, in);
        Send(button, QEvent::MouseButtonRelease, out);  // let go outside: no click
        faceAfterDragOff = button->ImageIndex();
    });
    QTimer::singleShot(1000, &dlg, [&] { dlg.close(); });
    dlg.OnCommand(IDC_CHANNEL_FIRST + 2);  // the request the device holds
    EXPECT_EQ(faceAfterClick, int(before));
    EXPECT_EQ(faceAfterDragOff, int(before));
    EXPECT_EQ(setting, before);
    EXPECT_EQ(button->ImageIndex(), int(before));
    EXPECT_EQ(RequestsTo(path), sentBefore) << "a refused click sends nothing";
}

INSTANTIATE_TEST_SUITE_P(Buttons, RefusedCycleClick, testing::Values(IDC_RESOLUTION, IDC_QUALITY),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(i.param == IDC_RESOLUTION ? "Resolution" : "ImageQuality");
                         });

}  // namespace
