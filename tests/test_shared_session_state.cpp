// The session state that several threads share: the session value a login
// rewrites while window requests add it to their request lines, the picture
// settings the request worker changes while a re-login reads them, the
// password the sheet sets while a re-login sends it, the device's address and
// port a connect rewrites while a re-login reads them, the selected channel a
// channel click changes while a re-login asks for it, the snapshot folder the
// sheet stores while the receive thread saves into it, and the alarm sound
// thread that the window starts while the exit ends it. Every read sees a
// whole value (the ThreadSanitizer run of these tests reports no race). And a
// thread that a bounded end gave up touches nothing afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
#include "viewer/core/session_commands.h"

namespace {
using Clock = std::chrono::steady_clock;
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
