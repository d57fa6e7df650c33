/*
 * Runs the re-login loop: each attempt performs the login and then the device-information request,
 * and on failure goes through fixed pauses and a growing back-off while posting status codes to
 * the main window, until both succeed. It then picks the current device, rebuilds the session,
 * resumes manual recording and sets the two start events. Each running thread is listed with its
 * stop event and cancel token under g_runLock, so a new start, a stop signal or EndReLoginThreads
 * reaches all of them, and g_enabled gates new starts. Timing and the latest failure text sit
 * under the separate g_lock.
 */
#include "kernel/session/relogin_thread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/trace_log.h"

namespace {
// Guards only g_timing and g_failureCause; the shown code never holds it together with g_runLock.
std::mutex g_lock;
ReLoginTiming g_timing;
std::string g_failureCause;  // of the latest failed attempt; g_lock

void setFailureCause(std::string cause)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_failureCause = std::move(cause);
}

// The re-login threads started and not yet seen to end, each with its stop:
// an event for its pauses and a cancel for the request it may be inside.
struct Running {
    plat::ThreadHandle thread;
    plat::EventHandle stop;
    std::shared_ptr<CgiCancelToken> cancel;
};
std::mutex g_runLock;
std::vector<Running> g_running;
bool g_enabled = true;  // false after DISCONNECT and at shut-down

// Its address goes out as a queued message's wParam and is read later, so it must be static
// storage like this array, not a temporary.
const char kStartLogin[] = "Start login";

// Caller holds g_runLock. Entries are signalled but not removed here; they leave through
// startLocked's pruning, ReLogin_Thread's own exit or EndReLoginThreads.
void stopLocked()
{
    for (auto& r : g_running) {
        r.stop->Set();
        r.cancel->Cancel();
    }
}
void post(int code, uintptr_t wParam = 0)
{
    if (MainWindowHooks* ui = GetMainWindowHooks()) ui->PostShowStatus(code, wParam);
}

// A pause that ends early on a stop; false when stopped.
bool pause(const plat::EventHandle& stop, uint32_t ms)
{
    // Only WAIT_TIMEOUT counts as a finished pause; a set stop, or any other wait result, reads as
    // stopped.
    return plat::WaitForSingleObject(stop, ms) == plat::WAIT_TIMEOUT;
}

// ZK10 with multi-channel uses the selected channel; other ZK10, ZK60 and ZK50 use channel 0; ZK40
// maps channel 1 to 0 and any other to 1; other models get no MakeCurrent call.
void chooseCurrentDevice(AppGlobals& a)
{
    const std::string& model = a.str_ProductID;
    const BYTE channel = a.m_Setting.m_bSelectedChannel;
    if (IsZK10Family(model) && a.b_MultiCh)
        a.C_ControlD.MakeCurrent(LINKED_MASTER, channel);
    else if (IsZK10Family(model) || IsZK60Family(model) || IsZK50(model))
        a.C_ControlD.MakeCurrent(LINKED_MASTER, 0);
    else if (IsZK40(model))
        a.C_ControlD.MakeCurrent(LINKED_MASTER, channel == 1 ? 0 : 1);
}

uint32_t run(const plat::EventHandle& stop, const std::shared_ptr<CgiCancelToken>& cancel)
{
    // Every request of this thread ends at once when it is told to stop.
    CgiCancelScope requests(cancel);
    // A stopped thread (or one a bounded end gave up) touches nothing shared.
    auto stopped = [&] { return stop->IsSet() || plat::ThisThreadGivenUp(); };
    // stopped() is checked after every blocking step, so a thread told to stop returns before
    // writing g_lpApp again.
    AppGlobals* a = g_lpApp;
    if (!a || stopped()) return 0;
    // Copied once: SetReLoginTiming during a run does not change this run's pauses.
    const ReLoginTiming t = GetReLoginTiming();
    const uint32_t started = plat::GetTickCount();
    a->f_VideoReceiving = 0;
    a->f_VideoConnected = 1;
    a->b_HotPointMode = 1;
    MainWindowHooks* ui = GetMainWindowHooks();
    if (ui) ui->ClearAlarmChannelText();
    setFailureCause({});
    post(RELOGIN_STATUS_START, reinterpret_cast<uintptr_t>(kStartLogin));
    // The PTZ button is reset only when a linked device, not the master, was current, and before
    // Clear drops that state.
    if (!a->C_ControlD.IsCurrentMaster() && (ui = GetMainWindowHooks())) ui->ResetPtzControlButton();
    a->C_ControlD.Clear();

    LoginOptions options;
    options.fRefuseUnknownModel = false;
    options.fShowAddressError = false;  // this thread shows no message box
    uint32_t failed = 0;
    for (;;) {
        if (stopped()) return 0;
        CSettingINI& s = a->m_Setting;
        // PerformLogin leaves a resolved address in m_strServerName, so the host name is put back
        // to be resolved afresh on each attempt.
        if (const std::string hostName = s.m_szServerHostName; !hostName.empty()) s.m_strServerName = hostName;
        TraceLogWrite("Start send login command");
        LoginResult r = PerformLogin(options);
        if (stopped()) return 0;
        std::string cause;
        if (r.Ok()) {
            TraceLogWrite("login success");
            TraceLogWrite("start to send get device info command");
            const bool info = RequestDeviceInformation();
            if (stopped()) return 0;
            TraceLogWrite(info ? "Command success" : "Command failed");
            if (info) break;
            cause = "no device information from " + s.m_strServerName + ":" + std::to_string(s.m_wWebPort);
        } else {
            TraceLogWrite("login failed");
            cause = LoginFailureDetail(r, s.m_strServerName, s.m_wWebPort);
        }
        // 102 comes from a 202 refusal; the refused wait is added before the usual failure pause.
        if (a->w_LoginResult == 102) {
            post(RELOGIN_STATUS_TOO_MANY);
            if (!pause(stop, t.refusedWaitMs)) return 0;
        }
        if (!pause(stop, t.failedPauseMs)) return 0;
        // Elapsed time is taken before the back-off but posted after it: a failure 5 s in plus a 3
        // s pause reports 8.
        const uint32_t seconds = (plat::GetTickCount() - started) / 1000u;
        setFailureCause(cause);
        post(RELOGIN_STATUS_FAILED);
        // The count before the increment is used, so the first failure passes 0.
        if (!pause(stop, ReLoginBackoffMs(failed, t.backoffUnitMs))) return 0;
        ++failed;
        post(RELOGIN_STATUS_ELAPSED, seconds);
        post(RELOGIN_STATUS_RETRY);
        if (!pause(stop, t.retryPauseMs)) return 0;
        post(RELOGIN_STATUS_START, reinterpret_cast<uintptr_t>(kStartLogin));
    }

    if (stopped()) return 0;
    setFailureCause({});
    chooseCurrentDevice(*a);
    post(RELOGIN_STATUS_CONNECTED);
    if ((ui = GetMainWindowHooks())) ui->ApplyDeviceLayout();
    if (stopped()) return 0;
    RequestSessionRebuild(5000, stop.get());
    if (stopped()) return 0;
    {
        // The button shows whether the recording goes on (it ends when its
        // recorder cannot take frames this session).
        const bool wasRecording = a->C_UserRecord.IsRecording();
        const bool resumed = a->C_UserRecord.ResumeRecord();
        if ((resumed || wasRecording) && (ui = GetMainWindowHooks())) ui->ShowRecording(resumed);
    }
    if (!pause(stop, t.startDelayMs) || stopped()) return 0;
    TraceLogWrite("Send start event");
    if (auto ev = Grab(a->h_StartConnectionThreadEvent)) ev->Set();
    if (auto ev = Grab(a->h_StartToGetJpegImageEvent)) ev->Set();
    return 0;
}
}  // namespace

void SetReLoginTiming(const ReLoginTiming& timing)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_timing = timing;
}

ReLoginTiming GetReLoginTiming()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_timing;
}

std::string ReLoginFailureCause()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_failureCause;
}

uint32_t ReLoginBackoffMs(uint32_t failedBefore, uint32_t unitMs)
{
    // 64-bit arithmetic keeps the product from overflowing. With unit 3000: counts 0 to 1999 give
    // 3000 ms, 2000 to 3999 give 6000, and from 18000 on the cap of 30000 holds.
    uint64_t ms = (uint64_t(failedBefore) / 2000u + 1u) * unitMs;
    const uint64_t cap = uint64_t(unitMs) * 10u;
    return uint32_t(ms > cap ? cap : ms);
}

namespace {
// Starts a thread with a fresh stop; g_runLock held.
plat::ThreadHandle startLocked(uint32_t* id)
{
    // Null also when thread creation fails; earlier threads have then still been told to stop.
    if (!g_enabled) return nullptr;
    stopLocked();  // an earlier one is told to stop first
    Running r;
    r.stop = plat::CreateEvent(true, false);
    r.cancel = std::make_shared<CgiCancelToken>();
    // The lambda holds its own copies of stop and cancel, so they outlive the list entry.
    r.thread = plat::CreateThread([stop = r.stop, cancel = r.cancel]() -> uint32_t { return run(stop, cancel); }, id);
    if (!r.thread) return nullptr;
    // Ended threads are pruned only here, before the new entry is added.
    g_running.erase(std::remove_if(g_running.begin(), g_running.end(),
                                   [](const Running& x) { return x.thread->HasEnded(); }),
                    g_running.end());
    g_running.push_back(r);
    return r.thread;
}
}  // namespace

uint32_t ReLogin_Thread(void*)
{
    // Runs run on the calling thread, registering an entry with no thread handle so stop signals
    // reach it; it removes that entry itself by matching its stop event.
    auto stop = plat::CreateEvent(true, false);
    auto cancel = std::make_shared<CgiCancelToken>();
    {
        std::lock_guard<std::mutex> g(g_runLock);
        if (!g_enabled) return 0;
        stopLocked();
        g_running.push_back(Running{nullptr, stop, cancel});
    }
    const uint32_t r = run(stop, cancel);
    std::lock_guard<std::mutex> g(g_runLock);
    g_running.erase(std::remove_if(g_running.begin(), g_running.end(), [&](const Running& x) { return x.stop == stop; }),
                    g_running.end());
    return r;
}

plat::ThreadHandle StartReLoginThread(uint32_t* id)
{
    std::lock_guard<std::mutex> g(g_runLock);
    return startLocked(id);
}

void SignalReLoginStop()
{
    std::lock_guard<std::mutex> g(g_runLock);
    stopLocked();
}

void EnableReLogin()
{
    std::lock_guard<std::mutex> g(g_runLock);
    g_enabled = true;
}

bool ReLoginEnabled()
{
    std::lock_guard<std::mutex> g(g_runLock);
    return g_enabled;
}

// Handles are moved out under the lock and waited on after it is released, so Start and Signal
// calls are not blocked for up to ms; entries without a handle stay for ReLogin_Thread to remove.
bool EndReLoginThreads(uint32_t ms, bool disable)
{
    std::vector<plat::ThreadHandle> threads;
    {
        std::lock_guard<std::mutex> g(g_runLock);
        if (disable) g_enabled = false;
        stopLocked();
        for (auto& r : g_running)
            if (r.thread) threads.push_back(r.thread);
        g_running.erase(std::remove_if(g_running.begin(), g_running.end(), [](const Running& x) { return x.thread; }),
                        g_running.end());
    }
    bool all = true;
    // all stays on the right of &&, so EndThreadBounded is called for every thread even after one
    // fails.
    for (auto& t : threads) all = plat::EndThreadBounded(t, ms) && all;
    return all;
}
