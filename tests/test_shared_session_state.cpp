// The session state that several threads share: the session value a login
// rewrites while window requests add it to their request lines, the picture
// settings the request worker changes while a re-login reads them, the
// password the sheet sets while a re-login sends it, the device's address and
// port a connect rewrites while a re-login reads them, the selected channel a
// channel click changes while a re-login asks for it, the snapshot and record
// folders the sheet stores while the receive thread saves or records into
// them, the alarm sound file the sheet stores while the command thread loads
// it, the last device's MAC a login stores while the window reads it, the
// alarm sound thread that the window starts while the exit ends it, the
// alarm sound a released session leaves behind, the device's MAC text a login
// rewrites while the windows read it, and the linked-device list with its
// R.E.T.R state that the stream's header parser and a re-login write while
// the window reads them. Every read sees a whole value (the ThreadSanitizer
// run of these tests reports no race). And a thread that a bounded end gave
// up touches nothing afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/alarm_sound.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "kernel/device/viewer_controls.h"
#include "kernel/device/linked_devices.h"
#include "login/core/login_worker.h"
#include "media/snapshot.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/cgi_test_env.h"
#include "support/scratch_dir.h"
#include "support/test_frames.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/frame_header.h"
#include "viewer/core/session_commands.h"

namespace {
using Clock = std::chrono::steady_clock;

// The device's MAC text as a login stored it (all 12 characters).
std::string MacTextOf(const AppGlobals& a) { return a.sz_MacAddress.Text(); }
using namespace std::chrono_literals;

// The cookie a request line carries ("" when it carries none).
std::string CookieOf(const CgiRequest& r)
{
    const std::string& url = r.Url();
    const size_t p = url.find("Cookie=");
    return p == std::string::npos ? std::string() : url.substr(p + 7);
}

TEST(SharedSessionState, ARequestCarriesAWholeSessionValueWhileALoginRewritesIt)
{
    testsupport::CgiTestEnv env;
    const std::string longValue(40, 'L');
    const std::string shortValue = "s1";
    LoginOptions options;
    ASSERT_EQ(ApplyLoginReply("Session-ID=" + longValue + ";", options), LoginStatus::Success);
    std::atomic<bool> done{false};
    std::thread login([&] {
        for (int i = 0; i < 20000; ++i)
            ApplyLoginReply("Session-ID=" + (i % 2 ? shortValue : longValue) + ";", options);
        done = true;
    });
    int requests = 0, torn = 0;
    while (!done.load()) {
        CgiRequest r(CGI_GETCOLOR);
        r.AddCookie();
        const std::string cookie = CookieOf(r);
        torn += cookie != longValue && cookie != shortValue;
        ++requests;
    }
    login.join();
    RecordProperty("requests", requests);
    EXPECT_EQ(torn, 0) << "of " << requests << " requests";
}

// The resolution and quality buttons run on the window's request worker; a
// re-login builds its device-information request meanwhile.
TEST(SharedSessionState, PictureSettingsAreReadWholeWhileTheButtonsChangeThem)
{
    testsupport::CgiTestEnv env;  // nothing listens on the port: each change is refused and undone
    env.app->m_Setting.m_dwImageResolution = 0;
    env.app->m_Setting.m_dwAlarmTriggerQuality = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            ToggleResolution();
            CycleQuality();
        }
        done = true;
    });
    int bad = 0;
    while (!done.load()) {
        const std::string url = BuildDeviceInfoUrl(nullptr);
        bad += url.find("RES=0&QUA=0") == std::string::npos && url.find("RES=1&QUA=") == std::string::npos &&
               url.find("RES=0&QUA=") == std::string::npos;
    }
    worker.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(env.app->m_Setting.m_dwImageResolution, 0u) << "every refused change was undone";
    EXPECT_EQ(env.app->m_Setting.m_dwAlarmTriggerQuality, 0u);
}

// The sheet stores the account's new password while a re-login sends the old one.
TEST(SharedSessionState, ThePasswordIsReadWholeWhileTheSheetChangesIt)
{
    testsupport::CgiTestEnv env;
    const std::string first(30, 'p'), second = "q";
    env.app->m_Setting.m_strPassword = first;
    std::atomic<bool> done{false};
    std::thread relogin([&] {
        LoginOptions o;
        o.fShowAddressError = false;
        for (int i = 0; i < 300; ++i) PerformLogin(o);  // refused at once: nothing listens
        done = true;
    });
    int writes = 0;
    while (!done.load()) env.app->m_Setting.m_strPassword = (++writes % 2) ? second : first;
    relogin.join();
    const std::string now = env.app->m_Setting.m_strPassword;
    EXPECT_TRUE(now == first || now == second);
}

// The firmware tool's connect worker sets the device's address and port (and
// its login to a host name remembers the name) while a re-login reads them
// for its attempts.
TEST(SharedSessionState, TheAddressIsReadWholeWhileAConnectRewritesIt)
{
    testsupport::CgiTestEnv env;
    const ReLoginTiming kept = GetReLoginTiming();
    ReLoginTiming fast;
    fast.refusedWaitMs = fast.failedPauseMs = fast.backoffUnitMs = fast.retryPauseMs = fast.startDelayMs = 1;
    SetReLoginTiming(fast);
    env.app->m_Setting.m_strServerName = "localhost";
    env.app->m_Setting.m_wWebPort = 1;  // nothing listens there: every attempt is refused at once
    EnableReLogin();
    uint32_t id = 0;
    plat::ThreadHandle relogin = StartReLoginThread(&id);
    ASSERT_TRUE(relogin);
    std::thread connect([] {
        for (int i = 0; i < 500; ++i)
            Login_Worker_Thread(LoginWorkerRequest{i % 2 ? "localhost" : "127.0.0.1", "admin", "1234", "1", nullptr, 1});
    });
    connect.join();
    EXPECT_TRUE(EndReLoginThreads(5000, false));
    SetReLoginTiming(kept);
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, 1);
    const std::string cause = ReLoginFailureCause();
    // The attempts went to the port the settings hold, by address or by name.
    EXPECT_TRUE(cause.empty() || cause == "127.0.0.1:1 refused the connection" ||
                cause == "localhost:1 refused the connection")
        << cause;
}

// A channel click in the main window changes the selected channel while a
// re-login's device-information request reads it.
TEST(SharedSessionState, TheSelectedChannelIsReadWholeWhileAChannelClickChangesIt)
{
    testsupport::CgiTestEnv env;  // nothing listens on the port: each request is refused at once
    AppGlobals& a = *env.app;
    a.str_ProductID = "ZK40";
    a.m_Setting.m_bSelectedChannel = 1;
    a.C_ControlD.AddDevice(0, 0, 10, LINKED_MASTER);
    a.C_ControlD.AddDevice(0, 1, 11, LINKED_MASTER);
    ChannelButtonBar& bar = a.C_ChannelButtonBar;
    bar.Create();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread relogin([&] {
        for (int i = 0; i < 300; ++i) {
            RequestDeviceInformation();
            const std::string url = BuildDeviceInfoUrl(nullptr);
            bad += url.find("&CH=1") == std::string::npos && url.find("&CH=2") == std::string::npos;
        }
        done = true;
    });
    int clicks = 0;
    while (!done.load()) bar.SetCurrentChannel(BYTE(++clicks % 2 + 1));
    relogin.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(a.m_Setting.m_bSelectedChannel, bar.m_bCurrentChannel.load());
}

// The sheet's APPLY stores the snapshot folder while the receive thread
// saves a snapshot into it.
TEST(SharedSessionState, TheSnapshotFolderIsReadWholeWhileTheSheetStoresIt)
{
    testsupport::CgiTestEnv env;
    ScratchDir dir;
    const std::string first = dir.Path() + "a", second = dir.Path() + "snapshots";
    ASSERT_TRUE(plat::CreateDirectory(first));
    ASSERT_TRUE(plat::CreateDirectory(second));
    env.app->m_Setting.m_strSnapshotPath = first;
    const std::vector<uint8_t> picture(16 * 16 * 3, 0x80);
    std::atomic<bool> done{false};
    std::atomic<int> saved{0};
    std::thread receive([&] {
        for (int i = 0; i < 40; ++i) saved += SaveSnapshot(env.app->m_Setting.m_strSnapshotPath, picture.data(), 16, 16, 1);
        done = true;
    });
    int writes = 0;
    while (!done.load()) env.app->m_Setting.m_strSnapshotPath = (++writes % 2) ? second : first;
    receive.join();
    EXPECT_EQ(saved.load(), 40);
}

// The sheet's APPLY stores the record folder while the receive thread starts
// alarm recordings in it (the header parser's record mark).
TEST(SharedSessionState, TheRecordFolderIsReadWholeWhileTheSheetStoresIt)
{
    ScratchDir dir;
    // Longer than a string keeps in place: each store frees the text a reader copies.
    const std::string first = dir.Path() + "alarm-records-first", second = dir.Path() + "alarm-records-second";
    ASSERT_TRUE(plat::CreateDirectory(first));
    ASSERT_TRUE(plat::CreateDirectory(second));
    auto messages = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(messages);
    CreateRecordingApp(dir.Path());
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_strRecordPath = first;
    const std::vector<uint8_t> jpeg = MakeTestJpeg(64, 48, 1);
    ASSERT_FALSE(jpeg.empty());
    std::atomic<bool> done{false};
    std::atomic<int> unfinished{0};
    std::thread receive([&] {
        for (int i = 0; i < 10; ++i) {
            StartAlarmRecording();
            for (uint32_t f = 0; f < 3; ++f) {
                RTPH_Struct h;
                h.dwTimeStamp = 1000u + uint32_t(i) * 10u + f;
                OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h);
            }
            StopAlarmRecording();
            // The next alarm comes once this recording is finished.
            const auto end = Clock::now() + 30s;
            while (a.C_AlarmRecord.IsRecordActive() && Clock::now() < end) std::this_thread::sleep_for(1ms);
            unfinished += a.C_AlarmRecord.IsRecordActive() ? 1 : 0;
        }
        done = true;
    });
    int writes = 0;
    while (!done.load()) a.m_Setting.m_strRecordPath = (++writes % 2) ? second : first;
    receive.join();
    DestroyRecordingApp();
    plat::SetMessageSink(previous);
    EXPECT_EQ(unfinished.load(), 0);
    // Every alarm made its file, in one of the two folders.
    size_t files = 0;
    for (const std::string& folder : {first, second})
        for (const auto& e : std::filesystem::directory_iterator(folder))
            files += e.path().filename().string().rfind("ALARM_MJPEG_", 0) == 0;
    EXPECT_EQ(files, 10u);
    EXPECT_TRUE(messages->Ids().empty());
}

// The sheet's APPLY stores the alarm sound file while the command thread
// loads it again (command 4).
TEST(SharedSessionState, TheAlarmSoundFileIsReadWholeWhileTheSheetStoresIt)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    ScratchDir dir;
    const std::string wave = std::string(HV_BIN_DIR) + "/alarm.wav";
    const std::string copy = dir.File("alarm-sound-of-the-sheet.wav");
    ASSERT_TRUE(std::filesystem::copy_file(wave, copy));
    a.m_Setting.m_strTriggerWavPath = wave;
    Put(a.h_KernelMessagePostSem, plat::CreateSemaphore(0, 1));
    Put(a.h_KernelMessageReadySem, plat::CreateSemaphore(1, 1));
    Put(a.h_ProcessQuitEvent, plat::CreateEvent(true, false));
    uint32_t id = 0;
    plat::ThreadHandle commands = StartKernelMessageThread(&id);
    ASSERT_TRUE(commands);
    std::atomic<bool> done{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
        for (int i = 0; i < 40; ++i) posted += PostKernelMessage(Reload_Alarm_Audio_Message, 0, 0, 30000) ? 1 : 0;
        // The last command is done once the slot is free again.
        if (auto ready = Grab(a.h_KernelMessageReadySem)) {
            plat::WaitForSingleObject(ready, 30000);
            ready->Release(1);
        }
        done = true;
    });
    int writes = 0;
    while (!done.load()) a.m_Setting.m_strTriggerWavPath = (++writes % 2) ? copy : wave;
    poster.join();
    if (auto quit = Grab(a.h_ProcessQuitEvent)) quit->Set();
    EXPECT_TRUE(plat::EndThreadBounded(commands, 30000));
    EXPECT_EQ(posted.load(), 40);
    EXPECT_TRUE(env.messages->Ids().empty()) << "a load failed";
}

// The login window's login thread stores the device's MAC bytes while the
// window's thread reads them (the LAN search marks the device used last).
TEST(SharedSessionState, TheLastDevicesMacIsReadWholeWhileALoginStoresIt)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    std::atomic<bool> done{false};
    std::thread login([&] {
        LoginOptions options;
        options.fStoreLastConnectionMac = true;
        for (int i = 0; i < 200; ++i)
            ApplyLoginReply(i % 2 ? "Session-ID=s1;MAC-Address=00112233AB01;" : "Session-ID=s2;MAC-Address=00112233CD02;",
                            options);
        done = true;
    });
    int bad = 0;
    while (!done.load()) {
        const WORD first = a.m_Setting.m_wLastConnectionMAC1;
        bad += first != 0xAB && first != 0xCD && first != 0xFF && first != 0;
    }
    login.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(a.m_Setting.m_wLastConnectionMAC1, 0xAB);
    EXPECT_EQ(a.m_Setting.m_wLastConnectionMAC2, 0x01);
}

// The device's MAC text that a login (the re-login thread, the connect
// worker) rewrites while the windows read it (the general page shows it).
TEST(SharedSessionState, TheDevicesMacTextIsReadWholeWhileALoginRewritesIt)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    const std::string first = "00112233AB01", second = "00a0b1c2d3e4";
    std::atomic<bool> done{false};
    std::thread login([&] {
        LoginOptions options;
        for (int i = 0; i < 2000; ++i)
            ApplyLoginReply("Session-ID=s1;MAC-Address=" + (i % 2 ? first : second) + ";", options);
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done.load()) {
        const std::string mac = MacTextOf(a);
        torn += mac != first && mac != second && mac != std::string(12, '\0');
        ++reads;
    }
    login.join();
    EXPECT_EQ(torn, 0) << reads << " reads";
    EXPECT_EQ(MacTextOf(a), first);
}

// The linked-device list and its R.E.T.R state: the stream's header parser
// (the receive thread) sets the state from the frames and asks for a DVR
// device, a re-login rebuilds the list from the device information, and the
// window reads the current entry and the state (its R.E.T.R button and
// request). Every read sees whole values.
TEST(SharedSessionState, TheLinkedDevicesAndRetrStateAreReadWholeWhileTheStreamAndAReLoginWriteThem)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    a.str_ProductID = "ZK40";
    a.m_Setting.m_bAlarmTriggerRecord = 1;
    std::atomic<bool> done{false};
    std::thread receive([&] {
        StreamHeaderParser parser;
        parser.dw_NewHeaderFormat = 1;
        for (int i = 0; i < 2000 || !done.load(); ++i) {
            // A frame with the extension that carries the R.E.T.R state.
            const uint8_t frame[] = {1, 0, 10, 0, 0, 0, 0x00, 0x20, 0x32, 0, 0x02, 0, uint8_t(i % 2)};
            int h = 0;
            RTPH_Struct out;
            parser.Parse(frame, sizeof frame, &h, &out);
        }
    });
    std::thread relogin([&] {
        for (int i = 0; i < 2000; ++i) {
            a.C_ControlD.Clear();
            ApplyDeviceInformation(i % 2 ? "MASTERNUM=2;MID=6;MTYPE=9;MID=7;MTYPE=8;" : "LINKDEVICE=14;RETR=1;");
            a.C_ControlD.MakeCurrent(LINKED_MASTER, BYTE(i % 2));
        }
    });
    int reads = 0, torn = 0;
    auto window = [&] {
        const BYTE type = a.C_ControlD.GetCurrentType();
        torn += type != 0 && type != 9 && type != 8 && type != 14 && type != 19;
        torn += a.C_ControlD.GetRetrState() > 1;
        const BYTE ordinal = a.C_ControlD.GetCurrentOrdinal();
        torn += ordinal > 1;
        torn += a.C_ControlD.IsCurrentMaster() > 1;
        const LinkedDeviceEntry e = a.C_ControlD.Entry(0);
        torn += e.bType != 0 && e.bType != 9 && e.bType != 14 && e.bType != 19;
        ++reads;
    };
    for (int i = 0; i < 20000; ++i) window();
    relogin.join();
    done = true;
    receive.join();
    EXPECT_EQ(torn, 0) << reads << " reads";
}

// The list is rewritten whole (a re-login's copy of a new list, the
// compaction that keeps only the masters) and its slaves are set (the PTZ
// dialog) while the window and the stream read it. Every read sees the list
// in one of its whole states, never half of one and half of the other: the
// n-th master, the current entry, its ordinal and the DVR check are the same
// in both; a slave is the full list's or none; a copy is one list or the
// other, entry for entry.
TEST(SharedSessionState, EachReadOfTheLinkedDeviceListSeesAWholeList)
{
    constexpr int kEntries = LinkedDeviceList::kMaxEntries;
    constexpr int kMasters = kEntries / 2;
    constexpr BYTE kCurrentMaster = 10;
    auto masterType = [](int n) { return BYTE(n == kMasters - 1 ? 19 : 100 + n); };  // the last one a DVR
    auto slaveType = [](int n) { return BYTE(200 + n); };
    // Masters and slaves by turns, the 11th master current.
    LinkedDeviceList full;
    for (int i = 0; i < kEntries; ++i) {
        if (i % 2 == 0) full.AddDevice(DWORD(i), BYTE(i), masterType(i / 2), LINKED_MASTER);
        else full.AddDevice(DWORD(i), BYTE(i), slaveType(i / 2), LINKED_SLAVE);
    }
    ASSERT_EQ(full.MakeCurrent(LINKED_MASTER, kCurrentMaster), 0);
    LinkedDeviceList compacted = full;
    compacted.Compact();
    ASSERT_EQ(compacted.Count(), kMasters);
    ASSERT_EQ(compacted.GetCurrentType(), masterType(kCurrentMaster));
    auto same = [](const LinkedDeviceList& a, const LinkedDeviceList& b) {
        if (a.Count() != b.Count() || a.m_bCurrent.load() != b.m_bCurrent.load()) return false;
        for (int i = 0; i < kEntries; ++i) {
            const LinkedDeviceEntry x = a.Entry(i), y = b.Entry(i);
            if (x.dwBaudRate != y.dwBaudRate || x.bId != y.bId || x.bType != y.bType || x.wKind != y.wKind) return false;
        }
        return true;
    };

    LinkedDeviceList list = full;
    constexpr long kRounds = 20000;
    std::atomic<long> rounds{0}, readSets{0};
    std::atomic<bool> done{false};
    std::thread relogin([&] {
        // Until both sides have run for a while side by side.
        while (rounds.load() < kRounds || readSets.load() < kRounds) {
            list = full;
            list.Compact();
            rounds.fetch_add(1);
        }
        done = true;
    });
    std::thread ptz([&] {
        // Sets each slave to what it is: nothing changes while the list stays whole.
        for (int n = 0; !done.load(); n = (n + 1) % kMasters) list.SetSlaveAt(BYTE(n), slaveType(n), BYTE(2 * n + 1));
    });
    long torn = 0;
    std::string first;
    auto bad = [&](bool wrong, const std::string& what) {
        if (!wrong) return;
        if (first.empty()) first = what;
        ++torn;
    };
    while (!done.load()) {
        for (int n = 0; n < kMasters; ++n) {
            const BYTE m = list.GetMasterTypeAt(BYTE(n));
            bad(m != masterType(n), "master " + std::to_string(n) + " of type " + std::to_string(m));
            const BYTE sl = list.GetSlaveTypeAt(BYTE(n));
            bad(sl != 0 && sl != slaveType(n), "slave " + std::to_string(n) + " of type " + std::to_string(sl));
        }
        const LinkedDeviceEntry current = list.GetCurrentEntry();
        bad(current.bType != masterType(kCurrentMaster) || !(current.wKind & LINKED_MASTER),
            "current entry of type " + std::to_string(current.bType));
        const BYTE ordinal = list.GetCurrentOrdinal();
        bad(ordinal != kCurrentMaster, "current ordinal " + std::to_string(ordinal));
        bad(list.HasDvrDevice() != 1, "no DVR device");
        const LinkedDeviceList copy = list;
        bad(!same(copy, full) && !same(copy, compacted), "a copy of neither list");
        readSets.fetch_add(1);
    }
    relogin.join();
    ptz.join();
    std::printf("[ figure ] linked-device list: %ld torn reads in %ld read sets beside %ld rewrites\n", torn,
                readSets.load(), rounds.load());
    EXPECT_EQ(torn, 0) << "first: " << first;
    EXPECT_TRUE(same(list, compacted));
}

class SilentSink : public AudioSink {
public:
    bool Open(const WaveFormat&) override { return true; }
    bool Write(const uint8_t*, size_t, plat::Waitable* stop) override
    {
        return !(stop && plat::WaitForSingleObject(stop, 5) == plat::WAIT_OBJECT_0);
    }
    void Close() override {}
};

// The window starts and stops the alarm sound while the exit releases the
// session's objects on another thread.
TEST(SharedSessionState, TheAlarmSoundThreadIsStartedAndEndedWhileTheExitTakesIt)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    a.m_Setting.m_strTriggerWavPath = std::string(HV_BIN_DIR) + "/alarm.wav";
    SetAlarmSinkFactory([] { return std::make_unique<SilentSink>(); });
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; i < 100; ++i) {
            OnAlarmAudio(1);
            OnAlarmAudio(2);
        }
        done = true;
    });
    const uint32_t givenUp = plat::AbandonedThreadCount();
    while (!done.load()) ExitLoginResource();
    window.join();
    ExitLoginResource();
    SetAlarmSinkFactory(nullptr);
    EXPECT_FALSE(Grab(a.h_PlayAudioWavThread));
    EXPECT_EQ(plat::AbandonedThreadCount(), givenUp);
}

// ---------------------------------------------------------------- a thread given up

// A thread posting a kernel command waits while the dispatcher has not taken
// the last one. When a bounded end gives it up meanwhile, it must leave the
// command slot alone once it may go on: it returns without posting, and the
// place it waited for goes back to the dispatcher.
TEST(GivenUpThread, TouchesNothingAfterItWasGivenUp)
{
    testsupport::CgiTestEnv env;
    AppGlobals& a = *env.app;
    // The command slot's objects, as the process's start-up makes them.
    Put(a.h_KernelMessagePostSem, plat::CreateSemaphore(0, 1));
    Put(a.h_KernelMessageReadySem, plat::CreateSemaphore(1, 1));
    Put(a.h_ProcessQuitEvent, plat::CreateEvent(true, false));
    auto ready = Grab(a.h_KernelMessageReadySem);
    auto posted = Grab(a.h_KernelMessagePostSem);
    ASSERT_TRUE(ready && posted);
    // The dispatcher is busy: the slot is not free.
    ASSERT_EQ(plat::WaitForSingleObject(ready.get(), 0), plat::WAIT_OBJECT_0);
    a.dw_KernelMessage = 77;

    std::atomic<bool> returned{false}, posting{false}, result{true};
    std::atomic<bool> givenUpSeen{false};
    plat::ThreadHandle poster = plat::CreateThread([&]() -> uint32_t {
        posting = true;
        result = PostKernelMessage(1, 5, 6);
        givenUpSeen = plat::ThisThreadGivenUp();
        returned = true;
        return 0;
    });
    ASSERT_TRUE(poster);
    plat::ThreadHandle keep = poster;
    while (!posting.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);

    const uint32_t givenUp = plat::AbandonedThreadCount();
    EXPECT_FALSE(plat::EndThreadBounded(poster, 0));
    EXPECT_EQ(plat::AbandonedThreadCount(), givenUp + 1);
    EXPECT_EQ(keep->ExitCode(), plat::TERMINATED_EXIT_CODE);
    EXPECT_FALSE(plat::WaitForGivenUpThreads(100)) << "it still waits for the slot";

    // The slot comes free: the given-up thread goes on and must not use it.
    ready->Release(1);
    EXPECT_TRUE(plat::WaitForGivenUpThreads(5000));
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(givenUpSeen.load());
    EXPECT_FALSE(result.load());
    EXPECT_EQ(a.dw_KernelMessage, 77u) << "the command slot was written";
    EXPECT_EQ(plat::WaitForSingleObject(posted.get(), 0), plat::WAIT_TIMEOUT) << "a command was posted";
    EXPECT_EQ(plat::WaitForSingleObject(ready.get(), 0), plat::WAIT_OBJECT_0) << "the slot was not given back";
}

}  // namespace
