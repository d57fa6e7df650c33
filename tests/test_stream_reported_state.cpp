// What the device reports in every frame header reaches the client while the
// video runs: the camera sensor's state (ZK50) after a zoom or rotate
// request, and the R.E.T.R state after "/SetRetr.cgi", in both header formats.
// The device is the simulated one, the client side is the real session with
// its receive thread and header parser.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <optional>
#include <thread>

#include "device/sim_sensor.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/recording/frame_header.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "support/session_fixture.h"
#include "viewer/cmos_toolbar.h"
#include "viewer/core/cmos_sensor.h"
#include "viewer/core/session_commands.h"

namespace {

// The session's window side, relaying the sensor state to the toolbar as the
// main window does, and counting what arrived.
class RelayingRenderer : public OffscreenRenderer {
public:
    void PostCmosState(uint8_t state) override
    {
        last = state;
        ++posts;
        ::PostCmosState(state);
    }
    std::atomic<int> last{-1};
    std::atomic<int> posts{0};
};

template <class Done>
bool WaitProcessing(Done done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return done();
}

class StreamReportedState : public SimulatedSessionTest {
protected:
    void SetUp() override
    {
        EnsureApp();
        SimulatedSessionTest::SetUp();
    }
    void StartDevice(const char* model, const char* firmware = "")
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        device = std::make_unique<simdevice::Device>(o);
        stream = std::make_unique<simdevice::VideoStream>(SmallStream(25));
        stream->Install(*device);
        sensor = simdevice::InstallSensorCommands(*device);
        std::string error;
        ASSERT_TRUE(device->Start(&error)) << error;
    }
    // A request as the client's buttons send it, on a worker thread.
    static bool Send(BYTE cgiId, const std::string& url)
    {
        bool ok = false;
        std::thread([&] { ok = OrvixSendCommand(cgiId, url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15); })
            .join();
        return ok;
    }
    static bool ToggleRetr()
    {
        bool ok = false;
        std::thread([&] { ok = SendRetrToggle(); }).join();
        return ok;
    }

    RelayingRenderer relay;  // takes over from the fixture's renderer
    std::shared_ptr<simdevice::SensorStore> sensor;
};

// ZK50: MODE=1 from the toolbar, then a rotation: the toolbar follows the
// device's report within a few frames.
TEST_F(StreamReportedState, SensorStateReachesTheToolbar)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice("ZK50"));
    CCmosToolBarDialog bar;
    plat::SetProgramFolderOverride(HV_BIN_DIR);  // the toolbar's pictures
    const bool created = bar.Create(nullptr);
    plat::SetProgramFolderOverride(dir.Path());
    ASSERT_TRUE(created);
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(relay.WaitForFrames(5, 10000));
    EXPECT_TRUE(WaitProcessing([&] { return relay.posts.load() > 0; }, 3000)) << "every header carries the state";
    EXPECT_EQ(relay.last.load(), 0);

    ASSERT_TRUE(Send(CGI_CMOSZOOM, BuildCmosZoomUrl(1)));
    EXPECT_TRUE(WaitProcessing([&] { return bar.m_bZoomMode == 1; }, 3000)) << "last state " << relay.last.load();
    EXPECT_EQ(bar.m_bHRotate, 0);

    ASSERT_TRUE(Send(CGI_CMOSROTATE, BuildCmosRotateUrl(true, {1, 0, 0})));
    EXPECT_TRUE(WaitProcessing([&] { return bar.m_bHRotate == 1; }, 3000)) << "last state " << relay.last.load();
    EXPECT_EQ(bar.m_bZoomMode, 1);
    EXPECT_EQ(relay.last.load(), 0x81);
    Shutdown();  // the session ends before the toolbar goes
}

// R.E.T.R follows SET in the frame headers, without a new login, in the
// tagged header (firmware 1052) and in the flag-word header (firmware 1040).
TEST_F(StreamReportedState, RetrFollowsSetWithoutANewLogin)
{
    for (const char* firmware : {"1052", "1040"}) {
        SCOPED_TRACE(firmware);
        ASSERT_NO_FATAL_FAILURE(StartDevice("ZK10", firmware));
        ASSERT_NO_FATAL_FAILURE(StartSession());
        EXPECT_EQ(g_lpApp->dw_NewHeaderFormat.load(), std::string(firmware) == "1052" ? 1u : 0u);
        ASSERT_TRUE(relay.WaitForFrames(3, 10000));
        ASSERT_EQ(g_lpApp->C_ControlD.GetRetrState(), 0);
        const size_t logins = Logins();

        ASSERT_TRUE(ToggleRetr());
        EXPECT_TRUE(WaitProcessing([] { return g_lpApp->C_ControlD.GetRetrState() == 1; }, 3000));
        ASSERT_TRUE(ToggleRetr());
        EXPECT_TRUE(WaitProcessing([] { return g_lpApp->C_ControlD.GetRetrState() == 0; }, 3000));
        EXPECT_EQ(Logins(), logins) << "no new login was needed";
        EXPECT_EQ(Requests("/SetRetr.cgi"), 2u);
        Shutdown();
        device->Stop();
    }
}

// The header bytes: the sensor byte and the R.E.T.R byte, read back by the
// client's parser in each format that carries them.
TEST(StreamHeaderFields, SensorAndRetrBytesParse)
{
    struct Case {
        bool tagged;
        std::optional<uint8_t> retr, sensor;
        uint8_t imageSize;
        bool noPicture;
    };
    const Case cases[] = {
        {true, std::nullopt, uint8_t(0x85), 0, false}, {true, uint8_t(1), std::nullopt, 0, false},
        {true, uint8_t(1), uint8_t(0x43), 1, true},    {true, uint8_t(0), uint8_t(0), 0, false},
        {false, uint8_t(1), std::nullopt, 1, false},   {false, uint8_t(0), std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tagged) + " " + std::to_string(c.retr.value_or(9)) + " " +
                     std::to_string(c.sensor.value_or(9)));
        simdevice::HeaderFields f;
        f.length = 1234;
        f.timeStamp5ms = 77;
        f.statusText = "REC";
        f.events.imageSize = c.imageSize;
        f.events.noPicture = c.noPicture;
        f.retrState = c.retr;
        f.sensorState = c.sensor;
        const std::vector<uint8_t> bytes = simdevice::BuildFrameHeader(f, c.tagged, false);
        RTPH_Struct r;
        HeaderExtras x;
        ASSERT_EQ(ParseFrameHeader(bytes.data(), bytes.size(), c.tagged, false, &r, &x), HeaderParse::Complete);
        EXPECT_EQ(r.dwHeaderLength, bytes.size());
        EXPECT_EQ(r.dwDataLength, 1234u);
        EXPECT_EQ(r.bImageSize, c.imageSize);
        EXPECT_EQ(r.bNoPicture, c.noPicture ? 1 : 0);
        EXPECT_EQ(x.hasRetr, c.retr.has_value());
        if (c.retr) {
            EXPECT_EQ(x.retrState, *c.retr);
        }
        EXPECT_EQ(x.hasCmosState, c.sensor.has_value());
        if (c.sensor) {
            EXPECT_EQ(x.cmosState, *c.sensor);
        }
    }
}

}  // namespace
