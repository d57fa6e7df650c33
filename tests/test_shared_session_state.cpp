// The session state that several threads share: the session value a login
// rewrites while window requests add it to their request lines, the picture
// settings the request worker changes while a re-login reads them, the
// password the sheet sets while a re-login sends it, and the alarm sound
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

#include "kernel/alarm_sound.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "platform/thread.h"
#include "support/cgi_test_env.h"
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
