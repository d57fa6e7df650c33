/*
 * Gives each main-window test a fresh set of globals and a simulated device with its serial side
 * to talk to. SetUp installs a new AppGlobals as g_lpApp and swaps in a recording message sink;
 * TearDown clears the runners and hooks, unbinds the devices and stops the device before restoring
 * the sink and dropping the globals. Tests call StartDevice or LogIn before anything that talks to
 * the device.
 */
#include "support/main_window_fixture.h"

#include <cstring>
#include <string>

#include "kernel/device/ctrl_file.h"
#include "kernel/session/login_exchange.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "support/qt_app.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/session_buttons.h"

void MainWindowDeviceTest::SetUp()
{
    EnsureApp();
    app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    g_strLocalIP = "127.0.0.1";
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    messages = std::make_shared<plat::RecordingMessageSink>();
    // The earlier sink is kept so TearDown can restore it.
    previousSink = plat::SetMessageSink(messages);
    plat::SetProgramFolderOverride(HV_BIN_DIR);
    CMarvolenDlg::SetShutdownAction([] {});
    app->h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
}

void MainWindowDeviceTest::TearDown()
{
    SetPtzDialogRunner(nullptr);
    SetColourDialogRunner(nullptr);
    SetReLoginHooks({});
    UnbindCtrlFileDevices();
    if (dev) dev->Stop();
    CMarvolenDlg::SetShutdownAction(nullptr);
    plat::SetProgramFolderOverride("");
    plat::SetMessageSink(previousSink);
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    // Cleared before the reset, so the global does not point at a destroyed AppGlobals.
    g_lpApp = nullptr;
    app.reset();
}

void MainWindowDeviceTest::StartDevice(const simdevice::DeviceOptions& o, const simdevice::SerialSideOptions& so,
                                       const std::function<void(simdevice::Device&)>& install)
{
    dev = std::make_unique<simdevice::Device>(o);
    serial = simdevice::InstallSerialSide(*dev, so);
    // Runs before Start, so what it adds is in place by the time the device starts.
    if (install) install(*dev);
    ASSERT_TRUE(dev->Start());
    auto& s = app->m_Setting;
    s.m_strServerName = "127.0.0.1";
    // The port the started device reports.
    s.m_wWebPort = dev->Port();
    s.m_strUsername = "admin";
    s.m_strPassword = "1234";
}

void MainWindowDeviceTest::LogIn(const simdevice::DeviceOptions& o, const simdevice::SerialSideOptions& so,
                                 const std::function<void(simdevice::Device&)>& install)
{
    // A failed ASSERT inside StartDevice returns only from StartDevice; this stops LogIn there
    // too.
    ASSERT_NO_FATAL_FAILURE(StartDevice(o, so, install));
    LoginOptions lo;
    lo.fStoreLastConnectionMac = false;
    ASSERT_TRUE(PerformLogin(lo).Ok());
    ASSERT_TRUE(RequestDeviceInformation());
}

void MainWindowDeviceTest::BindCtrlFile()
{
    // The loader's result must be 1, or the test stops here without binding.
    ASSERT_EQ(LoadCtrlFileFrom(std::string(HV_SOURCE_DIR) + "/tools/data/CtrlFile.ini"), 1);
    BindCtrlFileDevices();
}

MainWindowDeviceTest::Body MainWindowDeviceTest::LastBody()
{
    auto all = serial->Bodies();
    return all.empty() ? Body{} : all.back().body;
}
