/*
 * Re-logs in to the device after the link is lost. The thread marks the video as disconnected and
 * retries login with fixed pauses and a growing back-off, posting each step to the main window. It
 * keeps going until both the login and the device information request succeed. It then picks the
 * current device, asks for a session rebuild, resumes manual recording and sets the connection and
 * receive start events. The timing and the running thread's stop event are shared under one lock;
 * starting a new thread sets the previous stop event.
 */
#include "kernel/relogin_thread.h"

#include <cstring>
#include <mutex>

#include "kernel/app.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/kernel_threads.h"
#include "kernel/login_exchange.h"

namespace {
std::mutex g_lock;
ReLoginTiming g_timing;
plat::EventHandle g_stop;  // the running thread's stop event

// Posted by address as wParam; static storage keeps the pointer valid after the post.
const char kStartLogin[] = "Start login";

void post(int code, uintptr_t wParam = 0)
{
    if (MainWindowHooks* ui = GetMainWindowHooks()) ui->PostShowStatus(code, wParam);
}

// A pause that ends early on a stop; false when stopped.
bool pause(const plat::EventHandle& stop, uint32_t ms)
{
    // True only on a timeout, so a set stop or a failed wait ends the thread.
    return plat::WaitForSingleObject(stop, ms) == plat::WAIT_TIMEOUT;
}

// ZK10 with several channels follows the selected channel; ZK10, ZK60 and ZK50 otherwise use 0.
// ZK40 maps channel 1 to 0 and any other to 1, and other models leave the current device
// unchanged.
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

uint32_t run(const plat::EventHandle& stop)
{
    AppGlobals* a = g_lpApp;
    if (!a) return 0;
    // Read once: a SetReLoginTiming during the run takes effect only for the next run.
    const ReLoginTiming t = GetReLoginTiming();
    const uint32_t started = plat::GetTickCount();
    a->f_VideoReceiving = 0;
    a->f_VideoConnected = 1;
    a->b_HotPointMode = 1;
    MainWindowHooks* ui = GetMainWindowHooks();
    if (ui) ui->ClearAlarmChannelText();
    post(RELOGIN_STATUS_START, reinterpret_cast<uintptr_t>(kStartLogin));
    if (!a->C_ControlD.IsCurrentMaster() && (ui = GetMainWindowHooks())) ui->ResetPtzControlButton();
    a->C_ControlD.Clear();

    LoginOptions options;
    options.fRefuseUnknownModel = false;
    options.fShowAddressError = false;  // this thread shows no message box
    uint32_t failed = 0;
    for (;;) {
        if (stop->IsSet()) return 0;
        CSettingINI& s = a->m_Setting;
        // The host name may fill its array without a terminator; strnlen bounds the copy.
        if (s.m_szServerHostName[0])
            s.m_strServerName.assign(s.m_szServerHostName, strnlen(s.m_szServerHostName, sizeof s.m_szServerHostName));
        LoginResult r = PerformLogin(options);
        if (r.Ok() && RequestDeviceInformation()) break;
        if (stop->IsSet()) return 0;
        // Result 102 adds refusedWaitMs on top of the usual pauses.
        if (a->w_LoginResult == 102) {
            post(RELOGIN_STATUS_TOO_MANY);
            if (!pause(stop, t.refusedWaitMs)) return 0;
        }
        if (!pause(stop, t.failedPauseMs)) return 0;
        // Unsigned tick subtraction stays right across a tick-count wrap.
        const uint32_t seconds = (plat::GetTickCount() - started) / 1000u;
        post(RELOGIN_STATUS_FAILED);
        // The back-off uses the count before this failure, so the first failure waits with failed
        // = 0.
        if (!pause(stop, ReLoginBackoffMs(failed, t.backoffUnitMs))) return 0;
        ++failed;
        post(RELOGIN_STATUS_ELAPSED, seconds);
        post(RELOGIN_STATUS_RETRY);
        if (!pause(stop, t.retryPauseMs)) return 0;
        post(RELOGIN_STATUS_START, reinterpret_cast<uintptr_t>(kStartLogin));
    }

    chooseCurrentDevice(*a);
    post(RELOGIN_STATUS_CONNECTED);
    if ((ui = GetMainWindowHooks())) ui->ApplyDeviceLayout();
    if (stop->IsSet()) return 0;
    RequestSessionRebuild(5000);
    if (a->C_UserRecord.ResumeRecord() && (ui = GetMainWindowHooks())) ui->ShowRecording(true);
    if (!pause(stop, t.startDelayMs)) return 0;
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

// (failedBefore / 2000 + 1) units, capped at ten units, in 64 bits. With a 500 ms unit, counts
// 0–1999 give 500, 2000–3999 give 1000, and 18000 or more give 5000.
uint32_t ReLoginBackoffMs(uint32_t failedBefore, uint32_t unitMs)
{
    uint64_t ms = (uint64_t(failedBefore) / 2000u + 1u) * unitMs;
    const uint64_t cap = uint64_t(unitMs) * 10u;
    return uint32_t(ms > cap ? cap : ms);
}

// Shares the current stop event (creating one if none), so SignalReLoginStop reaches this run.
uint32_t ReLogin_Thread(void*)
{
    plat::EventHandle stop;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_stop) g_stop = plat::CreateEvent(true, false);
        stop = g_stop;
    }
    return run(stop);
}

// The old stop is set, so an earlier run ends at its next check. The lambda holds its own copy of
// the new event.
plat::ThreadHandle StartReLoginThread(uint32_t* id)
{
    plat::EventHandle stop = plat::CreateEvent(true, false);
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_stop) g_stop->Set();
        g_stop = stop;
    }
    return plat::CreateThread([stop]() -> uint32_t { return run(stop); }, id);
}

void SignalReLoginStop()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_stop) g_stop->Set();
}
