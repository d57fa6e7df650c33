// The main window never waits on the device: its set-up's requests and the
// motion auto switch's channel request run beside the window's own thread,
// which keeps handling events, and closing the window ends them at once.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "device/sim_device.h"
#include "kernel/app_globals.h"
#include "kernel/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "viewer/marvolen_dlg.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class WindowRequests : public testing::Test {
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
        CMarvolenDlg::SetShutdownAction([this] { ++shutdowns; });
        app->h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
        app->h_CaptureReadySem = plat::CreateSemaphore(0, 1);
        app->p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
        app->p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);
    }
    void TearDown() override
    {
        if (device) device->Stop();
        CMarvolenDlg::SetShutdownAction(nullptr);
        plat::SetProgramFolderOverride("");
        plat::SetMessageSink(previousSink);
        g_lpApp = nullptr;
        app.reset();
    }
    void LogIn(simdevice::DeviceOptions o)
    {
        device = std::make_unique<simdevice::Device>(std::move(o));
        ASSERT_TRUE(device->Start());
        app->m_Setting.m_strServerName = "127.0.0.1";
        app->m_Setting.m_wWebPort = device->Port();
        app->m_Setting.m_strUsername = "admin";
        app->m_Setting.m_strPassword = "1234";
        ASSERT_TRUE(PerformLogin().Ok());
    }
    void Fault(const char* text)
    {
        simdevice::FaultPlan plan;
        std::string error;
        ASSERT_TRUE(simdevice::ParseFaultText(text, plan, error)) << error;
        device->SetFault(plan);
    }

    // Counts the ticks of a 50-ms timer on the window's thread and the
    // longest gap between two of them.
    struct Heartbeat {
        QTimer timer;
        int ticks = 0;
        Clock::time_point last = Clock::now();
        Clock::duration longest{};
        Heartbeat()
        {
            timer.setInterval(50);
            QObject::connect(&timer, &QTimer::timeout, [this] {
                const auto now = Clock::now();
                longest = std::max(longest, now - last);
                last = now;
                ++ticks;
            });
            timer.start();
        }
    };

    std::unique_ptr<AppGlobals> app;
    std::unique_ptr<simdevice::Device> device;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
    int shutdowns = 0;
};

// The device information arrives one byte a second: the window stands and
// answers meanwhile, and closing it ends the set-up at once.
TEST_F(WindowRequests, TheWindowAnswersAndClosesWhileItsSetUpReplyTrickles)
{
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    LogIn(o);
    Fault("split:1:1000@1/Getdeviceinfo.cgi");
    CMarvolenDlg dlg;
    dlg.show();
    Heartbeat beat;
    QTimer::singleShot(1500, &dlg, [&] { dlg.close(); });  // the user gives up
    const auto t0 = Clock::now();
    EXPECT_EQ(dlg.OnInitDialog(), 0);
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(dlg.Closing());
    EXPECT_GE(beat.ticks, 10);
    EXPECT_LT(beat.longest, 2s);  // never held for the request
    EXPECT_TRUE(messages->Ids().empty()) << "closing is no failure to tell";
    EXPECT_EQ(shutdowns, 1);
    // The device saw its request end with the client's leaving.
    EXPECT_TRUE(device->WaitForRequests(2, 3000));
}

// The header parser asks for the channel of a motion alarm (a worker thread):
// the device holds the request, the window goes on answering.
TEST_F(WindowRequests, TheMotionAutoSwitchAsksTheDeviceBesideTheWindowsThread)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    for (int i = 1; i <= 16; ++i) o.masters.push_back({i, 14});
    LogIn(o);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    dlg.show();
    ASSERT_EQ(app->b_MultiCh, 1);
    Fault("stall@1/SetChannel.cgi");
    const size_t before = device->Requests().size();
    std::thread parser([&] { dlg.SelectChannel(3); });
    parser.join();
    Heartbeat beat;
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(beat.ticks, 10);
    EXPECT_LT(beat.longest, 2s);  // never held for the request
    // Closing the window ends the held request.
    const auto t0 = Clock::now();
    dlg.close();
    EXPECT_LT(Clock::now() - t0, 1500ms);
    ASSERT_TRUE(device->WaitForRequests(before + 1, 3000));
    EXPECT_EQ(device->Requests().back().path, "/SetChannel.cgi");
}

}  // namespace
