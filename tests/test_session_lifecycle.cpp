// The life of a session's threads against the simulated device on loopback:
// shut-down and DISCONNECT while a re-login is inside a request the device
// never answers, DISCONNECT/CONNECT in every phase of a session, many lost
// streams with pictures in flight, the re-login's trace lines, and requests
// whose reply trickles in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_format.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "kernel/trace_log.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/cgi_test_env.h"
#include "support/disk_stall.h"
#include "support/fake_cgi_peer.h"
#include "support/gui_heartbeat.h"
#include "support/scratch_dir.h"
#include "support/session_fixture.h"
#include "viewer/core/session_commands.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int CountEntries(const char* dir)
{
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
int ProcessThreads() { return CountEntries("/proc/self/task"); }
int OpenDescriptors() { return CountEntries("/proc/self/fd"); }

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class NoWindows : public AppWindows {
public:
    bool RunLoginDialog(const LoginPrefill&) override { return false; }
    void RunMainWindow() override {}
};

// The connection thread runs too, the shut-down is the client's own, no
// thread may be given up, and the re-login's trace is closed after each test.
class SessionLifecycle : public SimulatedSessionTest {
protected:
    SessionLifecycle() { checkAbandonedThreads = true; }
    void TearDown() override
    {
        SimulatedSessionTest::TearDown();
        TraceLogClose();
    }

    void StartDevice(const std::string& model, unsigned fps = 50)
    {
        simdevice::StreamOptions so;
        so.width = 176;
        so.height = 120;
        so.fps = fps;
        SimulatedSessionTest::StartDevice(model, so);
    }
    void StartStream(AppGlobals& a) override
    {
        a.f_VideoConnected = 1;
        SimulatedSessionTest::StartStream(a);
        Grab(a.h_StartConnectionThreadEvent)->Set();
    }

    // The shut-down as the client runs it: the main window's half, then the exit sequence.
    void Shutdown() override
    {
        if (!g_lpApp) return;
        const auto t0 = Clock::now();
        testsupport::OwnStopwatch own;
        MainWindowShutdown();
        NoWindows windows;
        CMarvolenApp app(windows);
        app.ExitInstance();
        shutdownTime = Clock::now() - t0;
        shutdownOwnMs = own.ElapsedMs();
    }
    long shutdownOwnMs = 0;  // the shut-down in the calling thread's own time

    void Fault(const char* text)
    {
        simdevice::FaultPlan plan;
        std::string error;
        ASSERT_TRUE(simdevice::ParseFaultText(text, plan, error)) << error;
        device->SetFault(plan);
    }
    // The re-login has begun its login request (the device holds it).
    bool InsideLoginRequest(int startsBefore)
    {
        if (!WaitUntil([&] { return StatusCount(RELOGIN_STATUS_START) > startsBefore; }, 10s)) return false;
        std::this_thread::sleep_for(300ms);
        return true;
    }
};

// ---------------------------------------------------------------- a stop that reaches a request

// The stream is cut and the device then holds every login request without
// an answer: the re-login thread sits inside its request.
TEST_F(SessionLifecycle, ExitWhileTheReLoginIsInsideAStalledRequestEndsItAndFreesNothingUnderIt)
{
    StartDevice("ZK40");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    Fault("stall@-1/Login.cgi");
    const int starts = StatusCount(RELOGIN_STATUS_START);
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(InsideLoginRequest(starts));
    // A thread an earlier test gave up that still runs is waited for by the
    // exit, up to 2 s, before the buffers it may use are freed.
    const long givenUpWaitMs = plat::WaitForGivenUpThreads(0) ? 0 : 2000;

    Shutdown();
    RecordProperty("shutdown_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(shutdownTime).count()));
    RecordProperty("shutdown_own_ms", int(shutdownOwnMs));
    EXPECT_EQ(g_lpApp, nullptr);
    // The login is held for good (the client's own read waits 15 s): the
    // shut-down waits only for threads that end at once on its stop.
    EXPECT_LT(shutdownOwnMs, testsupport::kShutdownOwnMs + givenUpWaitMs)
        << std::chrono::duration_cast<std::chrono::milliseconds>(shutdownTime).count() << " ms by the wall clock";
    std::printf("[ figure ] the shut-down: %ld ms own time (%lld ms by the wall clock)\n", shutdownOwnMs,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shutdownTime).count()));
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore) << "the re-login thread was given up";
    // The device lets go of the held request: nothing of the client may still use the freed state.
    device->Stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(StatusCount(RELOGIN_STATUS_CONNECTED), 0);
}

TEST_F(SessionLifecycle, DisconnectWhileTheReLoginIsInsideAStalledRequestReturnsAtOnceAndStaysDisconnected)
{
    StartDevice("ZK40");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    Fault("stall@1/Login.cgi");  // the next login is held; a later one would be answered
    const int starts = StatusCount(RELOGIN_STATUS_START);
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(InsideLoginRequest(starts));

    testsupport::OwnStopwatch own;
    DisconnectSession();
    const long took = own.ElapsedMs();
    RecordProperty("disconnect_ms", int(own.WallMs()));
    RecordProperty("disconnect_own_ms", int(took));
    // The login is held until the client leaves (its own read waits 15 s):
    // DISCONNECT waits only for threads that end at once on its stop.
    EXPECT_LT(took, testsupport::kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore) << "the re-login thread was given up";
    EXPECT_FALSE(Grab(g_lpApp->h_ReLoginThread));
    EXPECT_EQ(g_lpApp->f_VideoConnected.load(), 0u);
    // Nothing brings the session back behind the user's back.
    const size_t logins = Requests("/Login.cgi");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(Requests("/Login.cgi"), logins);
    EXPECT_EQ(StatusCount(RELOGIN_STATUS_CONNECTED), 0);
    EXPECT_EQ(stream->StreamsStarted(), 1u);
    EXPECT_FALSE(Grab(g_lpApp->h_GetJpegImageThread));
    // CONNECT then brings it up again.
    ASSERT_TRUE(StartConnect());
    ASSERT_TRUE(stream->WaitForStreams(2, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
}

// ---------------------------------------------------------------- DISCONNECT / CONNECT in every phase

TEST_F(SessionLifecycle, DisconnectInEveryPhaseThenConnectTenTimesLeavesNoThreadOrDescriptor)
{
    StartDevice("ZK60");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    DisconnectSession();
    ASSERT_FALSE(Grab(g_lpApp->h_GetJpegImageThread));
    std::this_thread::sleep_for(300ms);
    // The stopwatch keeps this thread's scheduler statistics file open from
    // its first use: opened before the count, it is not taken for a leak.
    testsupport::OwnStopwatch().ElapsedMs();
    const int threads = ProcessThreads();
    const int descriptors = OpenDescriptors();

    enum Phase { Streaming, BeforeTheStreamStarts, ReLoginBackOff, InsideTheLoginRequest };
    const char* names[] = {"streaming", "before the stream starts", "re-login back-off", "inside the login request"};
    for (int cycle = 0; cycle < 10; ++cycle) {
        const Phase phase = Phase(cycle % 4);
        SCOPED_TRACE(names[phase]);
        ReLoginTiming t = FastReLogin();
        if (phase == BeforeTheStreamStarts) t.startDelayMs = 60000;
        if (phase == ReLoginBackOff) t.failedPauseMs = 60000;
        SetReLoginTiming(t);
        if (phase == ReLoginBackOff) Fault("status:503@-1/Login.cgi");
        if (phase == InsideTheLoginRequest) Fault("stall@-1/Login.cgi");
        const int starts = StatusCount(RELOGIN_STATUS_START);
        const size_t logins = Requests("/Login.cgi");
        const unsigned streams = stream->StreamsStarted();

        ASSERT_TRUE(StartConnect());
        switch (phase) {
        case Streaming:
            ASSERT_TRUE(stream->WaitForStreams(streams + 1, 15000));
            ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
            break;
        case BeforeTheStreamStarts:
            // Rebuilt, but the stream is not asked for yet.
            ASSERT_TRUE(WaitUntil([&] { return Grab(g_lpApp->h_GetJpegImageThread) != nullptr; }, 10s));
            std::this_thread::sleep_for(100ms);
            break;
        case ReLoginBackOff:
            ASSERT_TRUE(WaitUntil([&] { return Requests("/Login.cgi") > logins; }, 10s));
            std::this_thread::sleep_for(100ms);
            break;
        case InsideTheLoginRequest: ASSERT_TRUE(InsideLoginRequest(starts)); break;
        }
        testsupport::OwnStopwatch own;
        DisconnectSession();
        // The login is held for good, the back-off and the stream's start
        // are a minute away: DISCONNECT waits for none of them.
        EXPECT_LT(own.ElapsedMs(), testsupport::kNoWaitOwnMs) << own.WallMs() << " ms by the wall clock";
        std::printf("[ figure ] DISCONNECT %s: %ld ms own time (%ld ms by the wall clock)\n", names[phase],
                    own.ElapsedMs(), own.WallMs());
        EXPECT_FALSE(Grab(g_lpApp->h_ReLoginThread));
        EXPECT_FALSE(Grab(g_lpApp->h_GetJpegImageThread));
        EXPECT_FALSE(Grab(g_lpApp->h_ShowImageDataThread));
        EXPECT_EQ(g_lpApp->f_VideoConnected.load(), 0u);
        device->ClearFault();
    }
    SetReLoginTiming(FastReLogin());
    RecordProperty("threads_at_start", threads);
    RecordProperty("descriptors_at_start", descriptors);
    // The device's own connection threads end a moment after the client's.
    EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() == threads; }, 5s))
        << ProcessThreads() << " threads, " << threads << " at the start";
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == descriptors; }, 5s))
        << OpenDescriptors() << " descriptors, " << descriptors << " at the start";
    RecordProperty("threads_after", ProcessThreads());
    RecordProperty("descriptors_after", OpenDescriptors());
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
    // And the client still works.
    const unsigned streams = stream->StreamsStarted();
    ASSERT_TRUE(StartConnect());
    ASSERT_TRUE(stream->WaitForStreams(streams + 1, 15000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
}

// ---------------------------------------------------------------- DISCONNECT right after a lost stream

// Whatever the session is doing after a lost stream (its threads ending, the
// re-login starting, the stream asked for again), DISCONNECT waits only for
// what is there and returns at once.
TEST_F(SessionLifecycle, DisconnectSoonAfterALostStreamReturnsAtOnce)
{
    StartDevice("ZK40");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    const int delaysMs[] = {0, 30, 60, 100, 150, 800};
    std::string figures;
    for (int delay : delaysMs) {
        SCOPED_TRACE(delay);
        const unsigned streams = stream->StreamsStarted();
        stream->InjectFault(simdevice::StreamFault::CutMidFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto t0 = Clock::now();
        DisconnectSession();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        figures += std::to_string(delay) + ":" + std::to_string(took.count()) + " ";
        // What could hold DISCONNECT here is a wait left to its own bound:
        // the receive thread's answer (5 s), a thread's bounded end (3 s; a
        // thread given up fails the test at its end), the stream's receive
        // time-out (20 s). Scheduling on a busy machine stays far below 2 s.
        EXPECT_LT(took, 2s) << "DISCONNECT " << delay << " ms after the cut";
        EXPECT_FALSE(Grab(g_lpApp->h_GetJpegImageThread));
        EXPECT_EQ(g_lpApp->f_VideoReceiving.load(), 0u);
        ASSERT_TRUE(StartConnect());
        ASSERT_TRUE(stream->WaitForStreams(streams + 1, 15000));
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));
    }
    RecordProperty("disconnect_ms_by_delay", figures);
    std::fprintf(stderr, "DISCONNECT after a lost stream (delay:ms) %s\n", figures.c_str());
}

// ---------------------------------------------------------------- a record folder that stops answering

// The record folder's file system stops answering (the disk hook, or a real
// file system frozen with fsfreeze when HV_FSFREEZE_DIR names its mount
// point) while a manual and an alarm recording are on. RECORD, STOP and
// DISCONNECT never wait for it; DISCONNECT and CONNECT during the stall,
// and once the disk answers again the manual recording goes on in its file,
// the alarm recorder records again, and every file is whole.
class RecordFolderStall {
public:
    explicit RecordFolderStall(const std::string& scratch)
    {
        if (const char* mount = std::getenv("HV_FSFREEZE_DIR"); mount && *mount) {
            m_mount = mount;
            m_folder = m_mount + "/rec-" + std::to_string(::getpid());
            std::filesystem::create_directories(m_folder);
        } else {
            m_folder = scratch + "rec";
            std::filesystem::create_directories(m_folder);
        }
    }
    ~RecordFolderStall() { Thaw(); }
    const std::string& Folder() const { return m_folder; }
    bool Real() const { return !m_mount.empty(); }
    void Freeze()
    {
        if (Real()) {
            ASSERT_EQ(std::system(("fsfreeze -f " + m_mount).c_str()), 0);
            m_frozen = true;
        } else {
            m_hook.reset();  // (its end takes the hook away)
            m_hook = std::make_unique<DiskStall>();
            m_hook->Freeze(std::chrono::seconds(60));
        }
    }
    void Thaw()
    {
        if (m_frozen) std::system(("fsfreeze -u " + m_mount).c_str());
        m_frozen = false;
        if (m_hook) m_hook->LetGo();
    }

private:
    std::string m_mount, m_folder;
    bool m_frozen = false;
    std::unique_ptr<DiskStall> m_hook;
};

TEST_F(SessionLifecycle, DisconnectAndConnectWhileTheRecordFolderDoesNotAnswerLoseNoRecording)
{
    simdevice::StreamOptions so = SmallStream(25);
    so.motionEvery = 1;  // every frame carries motion: the alarm recording runs all along
    SimulatedSessionTest::StartDevice("ZK40", so);
    StartSession();
    AppGlobals& a = *g_lpApp;
    RecordFolderStall disk(dir.Path());
    a.m_Setting.m_strRecordPath = disk.Folder();
    a.m_Setting.m_bAlarmTriggerRecord = 1;
    g_SystemConfig.SetFolder(dir.Path());
    struct ListBack {
        ~ListBack() { g_SystemConfig.SetFolder(""); }
    } listBack;
    ASSERT_TRUE(ui.WaitForFrames(10, 10000));
    auto own = [](const char* what, const std::function<void()>& act) {
        testsupport::OwnStopwatch w;
        act();
        std::printf("[ figure ] %s: %ld ms own time (%ld ms by the wall clock)\n", what, w.ElapsedMs(), w.WallMs());
        return w.ElapsedMs();
    };

    // RECORD, and the disk stops answering while it records.
    EXPECT_LT(own("RECORD", [] { EXPECT_EQ(ToggleRecord(), RecordOutcome::Started); }), 500);
    ASSERT_TRUE(WaitUntil([&] { return !a.C_UserRecord.CurrentPath().empty(); }, 10s));
    const std::string path = a.C_UserRecord.CurrentPath();
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 25, 10000));
    disk.Freeze();
    std::this_thread::sleep_for(1s);

    // DISCONNECT and CONNECT during the stall.
    EXPECT_LT(own("DISCONNECT with the record folder frozen", [] { DisconnectSession(); }), 500);
    EXPECT_TRUE(a.C_UserRecord.IsRecording());
    const unsigned streams = stream->StreamsStarted();
    ASSERT_TRUE(StartConnect());
    ASSERT_TRUE(stream->WaitForStreams(streams + 1, 15000));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(a.C_UserRecord.IsRecording());

    // The disk answers: the picture and both recordings go on.
    disk.Thaw();
    const uint64_t shownAtThaw = ui.ShownFrames();
    ASSERT_TRUE(ui.WaitForFrames(shownAtThaw + 10, 15000)) << "the picture did not come back";
    const char* seconds = std::getenv("HV_RECORD_AFTER_THAW_S");
    std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 3));
    const uint64_t shownAfterThaw = ui.ShownFrames() - shownAtThaw;
    EXPECT_LT(own("STOP", [] { EXPECT_EQ(ToggleRecord(), RecordOutcome::Stopped); }), 500);
    EXPECT_FALSE(a.C_UserRecord.IsRecording());
    // RECORD and STOP on the frozen folder: the file is made and finished once it answers.
    disk.Freeze();
    EXPECT_LT(own("RECORD with the record folder frozen", [] { EXPECT_EQ(ToggleRecord(), RecordOutcome::Started); }),
              500);
    EXPECT_TRUE(a.C_UserRecord.IsRecording());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(own("STOP with the record folder frozen", [] { EXPECT_EQ(ToggleRecord(), RecordOutcome::Stopped); }),
              500);
    disk.Thaw();
    Shutdown();
    ASSERT_TRUE(WaitForRecordFilesFinished(20000)) << "a record file was never finished";

    std::string error;
    RzeFileInfo info;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
    EXPECT_TRUE(info.indexed);
    EXPECT_EQ(info.header.dwFrameCount, info.frames.size());
    // Each stream's time stamps go up from its start; the reconnect starts them again.
    std::string stampsText;
    for (const auto& f : info.frames) stampsText += std::to_string(f.timeStamp) + " ";
    int restarts = 0;
    for (size_t i = 1; i < info.frames.size(); ++i) {
        if (info.frames[i].timeStamp < info.frames[i - 1].timeStamp && info.frames[i].timeStamp < 200) {
            ++restarts;
            continue;
        }
        EXPECT_GE(info.frames[i].timeStamp, info.frames[i - 1].timeStamp)
            << "frame " << i << " out of order: " << stampsText;
        if (info.frames[i].timeStamp == info.frames[i - 1].timeStamp) {
            // The device may stamp two pictures of a burst alike: they still differ.
            std::vector<uint8_t> p1, p2;
            ASSERT_TRUE(ReadRzePicture(path, info.frames[i - 1], p1));
            ASSERT_TRUE(ReadRzePicture(path, info.frames[i], p2));
            EXPECT_NE(p1, p2) << "frame " << i << " recorded twice";
        }
    }
    EXPECT_LE(restarts, 1) << stampsText;
    std::printf("[ figure ] manual file: %zu frames; %llu pictures shown after the thaw\n", info.frames.size(),
                static_cast<unsigned long long>(shownAfterThaw));
    EXPECT_GE(info.frames.size(), 25 + shownAfterThaw) << "the recording did not go on after the disk answered";
    size_t userFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(disk.Folder())) {
        if (e.path().filename().string().rfind("USER_MJPEG_", 0) != 0) continue;
        ++userFiles;
        RzeFileInfo ui2;
        ASSERT_TRUE(ReadRzeFile(e.path().string(), ui2, &error)) << error;
        EXPECT_TRUE(ui2.indexed) << e.path();
        EXPECT_EQ(ui2.header.dwFrameCount, ui2.frames.size()) << e.path();
        EXPECT_GT(ui2.frames.size(), 0u) << e.path();
    }
    EXPECT_EQ(userFiles, 2u);

    // Every alarm file is whole and listed; one was made after the reconnect.
    std::vector<AlarmDBItem> items;
    bool exists = false;
    ASSERT_TRUE(SystemConfig::ReadList(g_SystemConfig.AlarmDbPath(), items, exists));
    size_t alarmFiles = 0, framesAfterThaw = 0;
    for (const auto& e : std::filesystem::directory_iterator(disk.Folder())) {
        const std::string f = e.path().string();
        if (e.path().filename().string().rfind("ALARM_MJPEG_", 0) != 0) continue;
        ++alarmFiles;
        RzeFileInfo ai;
        ASSERT_TRUE(ReadRzeFile(f, ai, &error)) << f << ": " << error;
        EXPECT_TRUE(ai.indexed) << f;
        EXPECT_EQ(ai.header.dwFrameCount, ai.frames.size()) << f;
        framesAfterThaw = std::max(framesAfterThaw, ai.frames.size());
    }
    std::printf("[ figure ] %zu alarm files, %zu listed, the longest %zu frames\n", alarmFiles, items.size(),
                framesAfterThaw);
    EXPECT_GE(alarmFiles, 2u) << "no alarm was recorded after the reconnect";
    EXPECT_EQ(items.size(), alarmFiles);
    EXPECT_GE(framesAfterThaw, shownAfterThaw) << "the alarm recorder did not record after the disk answered";
    if (disk.Real()) std::filesystem::remove_all(disk.Folder());
}

// ---------------------------------------------------------------- lost streams with pictures in flight

TEST_F(SessionLifecycle, AHundredCutStreamsWithPicturesInFlightGiveUpNoThread)
{
    StartDevice("ZK60", 0);  // unpaced: the show thread always has a picture to post
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    const int threads = ProcessThreads();
    for (unsigned cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        stream->InjectFault(simdevice::StreamFault::CutMidFrame);
        ASSERT_TRUE(stream->WaitForStreams(cycle + 2, 15000));
        ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 2, 10000));
        ASSERT_EQ(plat::AbandonedThreadCount(), abandonedBefore) << "a thread was given up";
    }
    EXPECT_TRUE(WaitUntil([&] { return ProcessThreads() <= threads; }, 5s)) << ProcessThreads() << " vs " << threads;
}

// ---------------------------------------------------------------- trace lines

TEST_F(SessionLifecycle, TheReLoginWritesItsTraceLines)
{
    TraceLog(300, dir.Path());
    ReLoginTiming t = FastReLogin();
    t.failedPauseMs = 400;  // room to change the device's fault between attempts
    SetReLoginTiming(t);
    StartDevice("ZK40");
    StartSession();
    ASSERT_TRUE(ui.WaitForFrames(3, 10000));
    // The first attempt's login is refused, the second one's device information fails.
    Fault("status:503@1/Login.cgi");
    stream->InjectFault(simdevice::StreamFault::CutMidFrame);
    ASSERT_TRUE(WaitUntil([&] { return Requests("/Login.cgi") >= 2; }, 10s));
    Fault("close-body@1/Getdeviceinfo.cgi");
    ASSERT_TRUE(stream->WaitForStreams(2, 20000));
    ASSERT_TRUE(ui.WaitForFrames(ui.ShownFrames() + 3, 10000));

    const std::vector<std::string> kept = {"Start send login command",
                                           "login failed",
                                           "login success",
                                           "start to send get device info command",
                                           "Command failed",
                                           "Command success",
                                           "Send start event"};
    std::ifstream in(dir.Path() + "trace.log", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const auto& k : kept)
            if (line == k) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Start send login command", "login failed",
                                               "Start send login command", "login success",
                                               "start to send get device info command", "Command failed",
                                               "Start send login command", "login success",
                                               "start to send get device info command", "Command success",
                                               "Send start event"}));
}

// ---------------------------------------------------------------- shared texts

// A login (as the re-login thread makes it) rewrites the device identity
// while the window reads it: every read sees a whole text.
TEST_F(SessionLifecycle, TheDeviceIdentityIsReadWholeWhileALoginRewritesIt)
{
    StartDevice("ZK40");
    ASSERT_EQ(InitLocalAddress(), 1);
    ASSERT_EQ(InitKernelObject(), 1);
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_strServerName = "127.0.0.1";
    a.m_Setting.m_wWebPort = device->Port();
    a.m_Setting.m_strUsername = "admin";
    a.m_Setting.m_strPassword = "1234";
    LoginOptions lo;
    lo.fShowAddressError = false;
    ASSERT_TRUE(PerformLogin(lo).Ok());
    const std::string firmware = a.str_FirmwareVersion;
    std::atomic<int> logins{0};
    std::thread relogin([&] {
        for (int i = 0; i < 20; ++i) logins += PerformLogin(lo).Ok() ? 1 : 0;
    });
    int reads = 0, torn = 0;
    while (logins.load() < 20 && reads < 200000) {
        torn += !IsZK40() || std::string(a.str_ProductID) != "ZK40" || std::string(a.str_FirmwareVersion) != firmware;
        ++reads;
    }
    relogin.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(logins.load(), 20);
}

// ---------------------------------------------------------------- a reply that trickles in

struct TrickleCase {
    const char* name;
    bool body;  // the head arrives whole, the body trickles
    CgiFailure failure;
};

class TrickledReply : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(TrickledReply, EndsAtTheRequestsOverallDeadline)
{
    const TrickleCase& c = GetParam();
    const std::string body(40, 'x');
    const std::string reply = testsupport::FakeCgiPeer::Reply(200, body);
    testsupport::CannedReply r;
    if (c.body) {
        r.segments = testsupport::FakeCgiPeer::Split(body, 1);
        r.segments.insert(r.segments.begin(), reply.substr(0, reply.size() - body.size()));
    } else {
        r.segments = testsupport::FakeCgiPeer::Split(reply, 1);
    }
    r.pauseMs = 1000;  // one byte a second
    testsupport::FakeCgiPeer peer({r});
    testsupport::CgiTestEnv env;
    env.PointAt(peer.Port());
    std::vector<char> out(64);
    UINT length = 0;
    CgiReplyStatus status;
    const int receiveSeconds = 2;
    const auto t0 = Clock::now();
    const testsupport::OwnStopwatch own;  // the trickle would last 40 s and more
    EXPECT_FALSE(OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, &status, out.data(), &length,
                                  UINT(out.size()), 15, WORD(receiveSeconds)));
    const auto took = Clock::now() - t0;
    const auto tookOwn = own.Elapsed();
    EXPECT_EQ(status.failure, c.failure);
    EXPECT_EQ(status.dwHttpStatus, 0u);
    const auto deadline = std::chrono::seconds(receiveSeconds * kCgiReplyDeadlineFactor);
    EXPECT_GE(took, deadline - 200ms);
    EXPECT_LT(tookOwn, deadline + 1500ms);
    peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, TrickledReply,
                         ::testing::Values(TrickleCase{"Head", false, CgiFailure::ReplyHead},
                                           TrickleCase{"Body", true, CgiFailure::BodyShort}),
                         [](const ::testing::TestParamInfo<TrickleCase>& i) { return std::string(i.param.name); });

// A thread's requests end at once when its cancel is used, also one not yet begun.
TEST(CgiCancel, WakesTheRequestInProgressAndRefusesLaterOnes)
{
    testsupport::CannedReply held;
    held.segments = {"HTTP/1.1 200 OK\r\n"};
    held.holdMs = 20000;
    testsupport::FakeCgiPeer peer({held, held});
    testsupport::CgiTestEnv env;
    env.PointAt(peer.Port());
    auto token = std::make_shared<CgiCancelToken>();
    std::atomic<bool> first{true}, second{true};
    std::thread worker([&] {
        CgiCancelScope scope(token);
        first = OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15);
        second = OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15);
    });
    ASSERT_TRUE(peer.WaitForRequests(1, 5000));
    const auto t0 = Clock::now();
    token->Cancel();
    worker.join();
    EXPECT_LT(Clock::now() - t0, 10s);  // the reply is held 20 s
    EXPECT_FALSE(first.load());
    EXPECT_FALSE(second.load());
    EXPECT_EQ(peer.Connections(), 1);
    peer.Stop();
}

}  // namespace
