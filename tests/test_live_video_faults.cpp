// Live video through bad pictures, size changes and stalls: the decoder
// recovers from any damaged picture, every picture keeps its own size through
// the renderer, snapshot, capture and recorder, and a stall or a trickle ends
// as a lost stream.
#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_format.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "media/jpeg_decoder.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/disk_stall.h"
#include "support/jpeg_damage.h"
#include "support/gui_heartbeat.h"
#include "support/scratch_dir.h"
#include "support/session_fixture.h"
#include "viewer/core/session_commands.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes decodeBottomUp(JpegDecoder& d, const Bytes& jpeg, uint16_t* w, uint16_t* h, bool* ok)
{
    Bytes out(kPictureBufferBytes, 0xCC);
    *ok = d.Decode(jpeg.data(), jpeg.size(), out.data(), out.size(), w, h);
    if (*ok) out.resize(size_t(*w) * *h * 3);
    return out;
}
}  // namespace

// Every kind of damage is refused as a whole (no size claimed) and the good
// pictures that follow decode exactly as a fresh decoder decodes them.
TEST(JpegDecoderRecovery, EveryKindOfDamageIsRefusedAndTheNextPictureDecodes)
{
    Bytes good1, good2;
    ASSERT_TRUE(simdevice::EncodeTestPicture(176, 120, 0, 1, 75, good1));
    ASSERT_TRUE(simdevice::EncodeTestPicture(352, 240, 1, 2, 75, good2));
    JpegDecoder fresh;
    uint16_t w = 0, h = 0;
    bool ok = false;
    const Bytes want1 = decodeBottomUp(fresh, good1, &w, &h, &ok);
    ASSERT_TRUE(ok);
    const Bytes want2 = decodeBottomUp(fresh, good2, &w, &h, &ok);
    ASSERT_TRUE(ok);

    for (const JpegDamage& damage : JpegDamageKinds()) {
        SCOPED_TRACE(damage.name);
        const Bytes bad = damage.make(good1);
        ASSERT_NE(bad, good1);
        ASSERT_TRUE(IsJpegFrame(bad.data(), bad.size()));
        ASSERT_EQ(bad[bad.size() - 2], 0xFF);
        ASSERT_EQ(bad.back(), 0xD9);

        JpegDecoder d;
        const uint64_t refusedBefore = d.Refused();
        w = h = 7;
        decodeBottomUp(d, bad, &w, &h, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(d.Refused(), refusedBefore + 1);
        EXPECT_EQ(w, 7) << "a refused picture claims no size";
        EXPECT_EQ(h, 7);
        // The same decoder goes on: both later pictures, of two sizes.
        EXPECT_EQ(decodeBottomUp(d, good2, &w, &h, &ok), want2);
        EXPECT_TRUE(ok);
        EXPECT_EQ(w, 352);
        EXPECT_EQ(decodeBottomUp(d, good1, &w, &h, &ok), want1);
        EXPECT_TRUE(ok);
        EXPECT_EQ(w, 176);
    }
}

namespace {
using Clock = std::chrono::steady_clock;

template <class F>
bool waitUntil(F f, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Records into the scratch folder; the video threads are registered before
// each test, as main() does, for the test that runs its own session against
// the device program.
class LiveVideo : public SimulatedSessionTest {
protected:
    void SetUp() override
    {
        RegisterVideoThreads();
        SimulatedSessionTest::SetUp();
    }
    void ConfigureLogin(AppGlobals& a) override { a.m_Setting.m_strRecordPath = dir.Path(); }
};

// The recorded frames of a finished file, decoded.
std::vector<QImage> recordedPictures(const std::string& path, RzeFileInfo* info)
{
    std::string error;
    std::vector<QImage> out;
    if (!ReadRzeFile(path, *info, &error)) return out;
    for (const auto& f : info->frames) {
        Bytes jpeg;
        if (ReadRzePicture(path, f, jpeg)) out.push_back(DecodeToImage(jpeg));
    }
    return out;
}
}  // namespace

// A correctly framed but damaged picture in the stream: dropped and counted,
// and the good pictures behind it are shown and recorded as sent.
TEST_F(LiveVideo, DamagedPicturesAreDroppedAndTheGoodOnesBehindThemAreShownAndRecorded)
{
    std::set<QByteArray> shown;
    std::mutex mu;
    ui.SetFrameObserver([&](const QImage& img) {
        std::lock_guard<std::mutex> g(mu);
        shown.insert(PictureHash(img));
    });
    StartDevice("ZK40", SmallStream());
    StartSession();
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
    const uint64_t refusedBefore = g_dwRefusedPictures.load();

    Bytes good;
    ASSERT_TRUE(simdevice::EncodeTestPicture(176, 120, 0, 99, 75, good));
    for (const JpegDamage& damage : JpegDamageKinds()) stream->InjectPicture(damage.make(good));
    const uint64_t sentBefore = stream->FramesSent();
    ASSERT_TRUE(stream->WaitForFrames(sentBefore + JpegDamageKinds().size() + 25, 15000));
    const uint64_t shownAfterDamage = ui.ShownFrames();
    ASSERT_TRUE(ui.WaitForFrames(shownAfterDamage + 20, 10000)) << "the pictures behind the damaged ones are shown";
    EXPECT_EQ(g_dwRefusedPictures.load() - refusedBefore, JpegDamageKinds().size());
    const std::string path = a.C_UserRecord.CurrentPath();
    ASSERT_TRUE(a.C_UserRecord.StopRecord());
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "the record file was never finished";
    Shutdown();
    EXPECT_EQ(Logins(), 1u);

    // Everything shown was a good picture the device sent.
    std::set<QByteArray> sent;
    for (const auto& p : stream->SentPayloads()) {
        const QImage img = DecodeToImage(p);
        if (!img.isNull()) sent.insert(PictureHash(img));
    }
    {
        std::lock_guard<std::mutex> g(mu);
        for (const auto& h : shown) EXPECT_TRUE(sent.count(h)) << "a shown picture the device never sent";
    }
    // The recording goes on through the damage: only good pictures, numbered on.
    RzeFileInfo info;
    const std::vector<QImage> recorded = recordedPictures(path, &info);
    ASSERT_GE(recorded.size(), 25u);
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_FALSE(recorded[i].isNull()) << "frame " << i;
        EXPECT_TRUE(sent.count(PictureHash(recorded[i]))) << "frame " << i;
        EXPECT_EQ(info.frames[i].number, info.frames[0].number + i);
    }
    ui.SetFrameObserver(nullptr);
}

// A stream alternating two picture sizes: every shown picture, every ring
// frame and every recorded frame carries its own picture's size.
TEST_F(LiveVideo, AlternatingPictureSizesEachTravelWithTheirOwnPicture)
{
    std::mutex mu;
    std::vector<std::pair<QSize, QByteArray>> shown;
    ui.SetFrameObserver([&](const QImage& img) {
        std::lock_guard<std::mutex> g(mu);
        shown.emplace_back(img.size(), PictureHash(img));
    });
    std::vector<Bytes> small(4), large(4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(simdevice::EncodeTestPicture(176, 120, 0, uint64_t(i), 75, small[size_t(i)]));
        ASSERT_TRUE(simdevice::EncodeTestPicture(704, 240, 0, uint64_t(i), 75, large[size_t(i)]));
    }
    StartDevice("ZK40", SmallStream(0));
    StartSession();
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(ui.WaitForFrames(2, 10000));
    ASSERT_TRUE(a.C_UserRecord.StartRecord(dir.Path()));
    // The two sizes in turn, many rounds, as fast as the client takes them.
    const uint64_t sentBefore = stream->FramesSent();
    for (int round = 0; round < 40; ++round)
        for (int i = 0; i < 4; ++i) {
            stream->InjectPicture(small[size_t(i)]);
            stream->InjectPicture(large[size_t(i)]);
        }
    const uint64_t shownBefore = ui.ShownFrames();
    ASSERT_TRUE(stream->WaitForFrames(sentBefore + 320, 20000));
    ASSERT_TRUE(ui.WaitForFrames(shownBefore + 320, 20000));
    const std::string path = a.C_UserRecord.CurrentPath();
    ASSERT_TRUE(a.C_UserRecord.StopRecord());
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "the record file was never finished";
    Shutdown();

    std::set<std::pair<int, QByteArray>> sent;  // (width, picture)
    for (const auto& p : stream->SentPayloads()) {
        const QImage img = DecodeToImage(p);
        sent.emplace(img.width(), PictureHash(img));
    }
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_GT(shown.size(), 100u);
        int wrong = 0;
        for (const auto& s : shown) wrong += !sent.count({s.first.width(), s.second});
        EXPECT_EQ(wrong, 0) << "pictures drawn with another picture's size";
    }
    RzeFileInfo info;
    const std::vector<QImage> recorded = recordedPictures(path, &info);
    ASSERT_GT(recorded.size(), 100u);
    int mismatched = 0;
    for (size_t i = 0; i < recorded.size(); ++i)
        mismatched += recorded[i].width() != info.frames[i].width || recorded[i].height() != info.frames[i].height;
    EXPECT_EQ(mismatched, 0) << "recorded frames carrying another picture's size";
    ui.SetFrameObserver(nullptr);
}

// The ZK50 counts its tagged header in the payload length; its pictures come
// through end to end, none lost to framing.
TEST_F(LiveVideo, ZK50VideoIsFramedAndShownEndToEnd)
{
    std::set<QByteArray> shown;
    std::mutex mu;
    ui.SetFrameObserver([&](const QImage& img) {
        std::lock_guard<std::mutex> g(mu);
        shown.insert(PictureHash(img));
    });
    auto so = SmallStream();
    so.writeChunk = 101;
    StartDevice("ZK50", so);
    StartSession();
    EXPECT_EQ(g_lpApp->dw_NewHeaderFormat.load(), 1u);
    ASSERT_TRUE(ui.WaitForFrames(20, 10000));
    EXPECT_EQ(g_lpApp->w_CurrentImageWidth.load(), 176);
    Shutdown();
    std::set<QByteArray> sent;
    for (const auto& p : stream->SentPayloads()) sent.insert(PictureHash(DecodeToImage(p)));
    std::lock_guard<std::mutex> g(mu);
    EXPECT_GE(shown.size(), 15u);
    for (const auto& h : shown) EXPECT_TRUE(sent.count(h));
    EXPECT_EQ(Logins(), 1u);
    ui.SetFrameObserver(nullptr);
}

namespace {
// The simulated device program as the run script starts it: nothing but the
// model and a port.
class DeviceProgram {
public:
    explicit DeviceProgram(const std::string& model)
    {
        m_process.start(QString(HV_BIN_DIR) + "/SimDevice",
                        {"--port", "0", "--model", QString::fromStdString(model), "--quiet"});
        if (!m_process.waitForStarted(5000)) return;
        const auto end = Clock::now() + std::chrono::seconds(10);
        QByteArray out;
        while (Clock::now() < end && !out.contains('\n')) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        const int colon = out.lastIndexOf(':');
        if (out.startsWith("listening on ") && colon > 0) m_port = WORD(out.mid(colon + 1).trimmed().toUInt());
    }
    ~DeviceProgram()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(2000);
    }
    WORD Port() const { return m_port; }

private:
    QProcess m_process;
    WORD m_port = 0;
};

bool sendChannel(int channel)
{
    CgiRequest req(CGI_SETCHANNEL);
    req.AddCookie();
    req.AddIntParam("CH", channel);
    return OrvixSendCommand(CGI_SETCHANNEL, req.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15);
}

// Mean payload length of the next `frames` pictures.
double meanPayload(OffscreenRenderer& ui, int frames)
{
    double sum = 0;
    for (int i = 0; i < frames; ++i) {
        ui.WaitForFrames(ui.ShownFrames() + 1, 5000);
        sum += g_lpApp->C_StreamHeaderParser.m_RTPH_Struct.dwDataLength;
    }
    return sum / frames;
}
}  // namespace

// What a new user sees: the device program's normal run, for every model,
// streams moving pictures that RESOLUTION, IMAGE QUALITY and the channel change.
TEST_F(LiveVideo, TheDeviceProgramFollowsResolutionQualityAndChannelForEveryModel)
{
    for (const char* model : {"ZK10", "ZK20", "ZK30", "ZK40", "ZK50", "ZK60", "ZK70", "ZK80"}) {
        SCOPED_TRACE(model);
        DeviceProgram program(model);
        ASSERT_NE(program.Port(), 0);
        ASSERT_EQ(InitLocalAddress(), 1);
        ASSERT_EQ(InitKernelObject(), 1);
        ASSERT_EQ(AllocateSystemBuffer(), 1);
        ASSERT_EQ(InitialSemaphore(), 1);
        AppGlobals& a = *g_lpApp;
        a.m_Setting.m_strServerName = "127.0.0.1";
        a.m_Setting.m_wWebPort = program.Port();
        a.m_Setting.m_strUsername = "admin";
        a.m_Setting.m_strPassword = "1234";
        a.m_Setting.m_dwImageResolution = 0;
        a.m_Setting.m_dwAlarmTriggerQuality = 0;
        LoginOptions lo;
        lo.fShowAddressError = false;
        ASSERT_TRUE(PerformLogin(lo).Ok());
        ASSERT_TRUE(RequestDeviceInformation());
        ASSERT_EQ(InitProcessResource(), 1);
        ASSERT_EQ(InitLoginResource(), 1);
        a.f_VideoConnected = 1;
        Grab(a.h_StartToGetJpegImageEvent)->Set();

        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
        const QImage first = ui.LastImage();
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
        EXPECT_NE(PictureHash(first), PictureHash(ui.LastImage())) << "moving pictures";
        const int width = a.w_CurrentImageWidth;

        EXPECT_EQ(ToggleResolution(), 1u);
        EXPECT_TRUE(waitUntil([&] { return a.w_CurrentImageWidth == width / 2; }, 5000)) << a.w_CurrentImageWidth;
        EXPECT_EQ(ToggleResolution(), 0u);
        EXPECT_TRUE(waitUntil([&] { return a.w_CurrentImageWidth == width; }, 5000));

        const double best = meanPayload(ui, 5);
        CycleQuality();
        CycleQuality();  // the lowest quality
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 5000));
        EXPECT_LT(meanPayload(ui, 5), best * 0.8) << "IMAGE QUALITY changes the pictures";

        ASSERT_TRUE(sendChannel(2));
        EXPECT_TRUE(waitUntil([&] { return a.C_StreamHeaderParser.m_RTPH_Struct.bChannel == 2; }, 5000));
        Shutdown();
    }
}

// Bytes that trickle in (each read well within its time-out) without ever
// completing a picture: the picture's deadline ends the stream, and the
// re-login brings the pictures back.
TEST_F(LiveVideo, ATrickledStreamEndsInAReLogin)
{
    SetVideoReceiveTimeoutSeconds(2);
    auto so = SmallStream();
    so.trickleIntervalMs = 300;
    StartDevice("ZK60", so);
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    const auto t0 = Clock::now();
    stream->InjectFault(simdevice::StreamFault::Trickle);
    // The trickle goes on for good: without the picture's 2-s deadline no
    // re-login would come.
    ASSERT_TRUE(stream->WaitForStreams(2, 30000)) << "no re-login";
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(15));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    EXPECT_EQ(Logins(), 2u);
}

// After a stall the simulated device goes on at its frame rate from the
// moment it is released: it does not send the frames it missed in a burst.
TEST_F(LiveVideo, TheDeviceKeepsItsPaceAfterAStall)
{
    StartDevice("ZK40", SmallStream(25));
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(5, 10000));
    stream->InjectFault(simdevice::StreamFault::Stall);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const uint64_t before = stream->FramesSent();
    const auto released = Clock::now();
    stream->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uint64_t burst = stream->FramesSent() - before;
    // 400 ms at 25 frames a second: about 10 (the frame held by the stall
    // included); the 40 missed during the stall are not made up. On a busy
    // machine the 400 ms may take longer: one frame per 40 ms they took.
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
    EXPECT_LE(burst, 6u + uint64_t(tookMs / 40)) << "frames in the first " << tookMs << " ms after the stall";
    EXPECT_TRUE(stream->WaitForFrames(before + 3, 10000)) << "the device goes on after the stall";
}

// Motion while the pictures do not decode: no recording gets a frame, so no
// file is kept and nothing is listed; a later alarm with pictures is listed.
TEST_F(LiveVideo, MotionWithUndecodablePicturesListsNoEmptyRecording)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_bAlarmTriggerRecord = 1;
    g_SystemConfig.SetFolder(dir.Path());
    ASSERT_TRUE(ui.WaitForFrames(25, 10000));

    Bytes good;
    ASSERT_TRUE(simdevice::EncodeTestPicture(176, 120, 0, 5, 75, good));
    const Bytes bad = JpegDamageKinds()[0].make(good);
    simdevice::FrameEvents motion;
    motion.motionPresent = true;
    motion.motion = 0x0001;
    for (int round = 0; round < 5; ++round) {
        // Motion frames whose pictures all fail to decode, then a picture without motion.
        for (int i = 0; i < 4; ++i) stream->InjectPicture(bad);
        stream->SetNextEvents(motion, 4);
        const uint64_t sent = stream->FramesSent();
        ASSERT_TRUE(stream->WaitForFrames(sent + 10, 10000));
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
        ASSERT_TRUE(waitUntil([&] { return !a.C_AlarmRecord.IsRecordActive(); }, 3000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shutdown();
    std::vector<AlarmDBItem> items;
    bool exists = false;
    SystemConfig::ReadList(g_SystemConfig.AlarmDbPath(), items, exists);
    for (const auto& item : items) {
        EXPECT_GT(item.dwFrameCount, 0u) << item.szFilePath;
        EXPECT_NE(item.stAlarmTime.wYear, 0) << item.szFilePath;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        if (e.path().extension() != ".rze") continue;
        RzeFileInfo info;
        std::string error;
        ASSERT_TRUE(ReadRzeFile(e.path().string(), info, &error)) << error;
        EXPECT_GT(info.frames.size(), 0u) << e.path();
    }
}

// An alarm recording whose write is held up (a slow disk; here its file
// lock is held) keeps the ring slot the next frame needs, so the receive
// thread waits for that slot after decoding it. A DISCONNECT reaches it
// there: the stop is answered at once, not when the recorder lets go.
TEST_F(LiveVideo, DisconnectReachesTheReceiveThreadWaitingForARecordersSlot)
{
    auto so = SmallStream();
    so.motionEvery = 1;  // every frame carries motion: the alarm recording goes on
    StartDevice("ZK40", so);
    StartSession();
    AppGlobals& a = *g_lpApp;
    g_SystemConfig.SetFolder(dir.Path());
    a.m_Setting.m_bAlarmTriggerRecord = 1;
    ASSERT_TRUE(waitUntil([&] { return a.C_AlarmRecord.IsRecordActive(); }, 10000));
    std::shared_ptr<RecorderCore> core = a.C_AlarmRecord.Core();
    ASSERT_TRUE(waitUntil([&] { return !a.C_AlarmRecord.CurrentPath().empty(); }, 10000));
    // The record folder's disk stops answering: the recording's writer is
    // held, its buffers fill, and the recorder then holds the newest slot.
    DiskStall disk;
    disk.Freeze(std::chrono::seconds(20));
    ASSERT_TRUE(disk.WaitHeld(10000));
    // The recorder takes the next frame and waits for a buffer; the frame
    // after it waits for the recorder's slot.
    ASSERT_TRUE(waitUntil([&] { return core->m_hFreeSlotSem->Count() == 0 && core->m_hFrameReadySem->Count() == 0; },
                          5000));
    const uint64_t sent = stream->FramesSent();
    ASSERT_TRUE(stream->WaitForFrames(sent + 3, 5000));
    const auto t0 = Clock::now();
    Grab(a.h_NotifyGetJPEGImageThreadResetEvent)->Set();
    // The disk stays frozen until the answer has come (or 20 s).
    EXPECT_EQ(plat::WaitForSingleObject(Grab(a.h_FeedBackForNotifyResetEvent), 20000), plat::WAIT_OBJECT_0);
    const auto answered = Clock::now() - t0;
    disk.LetGo();
    EXPECT_LT(answered, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count() << " ms";
    EXPECT_LT(OwnShutdown(), testsupport::kShutdownOwnMs);  // the stream's receive time-out is 20 s
}

// The alarm channel of the last session does not survive a reconnect.
TEST_F(LiveVideo, AReconnectStartsWithoutTheLastSessionsAlarmChannel)
{
    StartDevice("ZK40", SmallStream());
    StartSession();
    AppGlobals& a = *g_lpApp;
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    simdevice::FrameEvents motion;
    motion.motionPresent = true;
    motion.motion = 0x0004;
    stream->SetNextEvents(motion, 1);
    ASSERT_TRUE(waitUntil([&] { return a.m_wAlarmData.load() == 0x0004; }, 5000));
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 5, 10000));
    EXPECT_EQ(a.m_wAlarmData.load(), 0);
    EXPECT_EQ(a.C_StreamHeaderParser.m_wAlarmData, 0);
}
