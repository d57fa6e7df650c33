#include "kernel/session/kernel_threads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "kernel/player_launch.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "kernel/session/relogin_thread.h"
#include "kernel/trace_log.h"
#include "platform/messages.h"
#include "resources/string_table.h"

namespace {
std::mutex g_starterLock;
std::function<plat::ThreadHandle(uint32_t*)> g_reLoginStarter;

// Command 1: the stream was lost; end the session objects and start a re-login.
void reLoginCycle(AppGlobals& a)
{
    a.C_AlarmRecord.Quit();
    a.C_SchRecord.StopRecord();
    TraceLogWrite("case Get_Image_TimeOut_Message");
    // The wait also ends with the process, so the dispatcher is never given up.
    auto quit = Grab(a.h_ProcessQuitEvent);
    RequestSessionTeardown(10000, quit.get());
    if (quit && quit->IsSet()) return;
    if (MainWindowHooks* ui = GetMainWindowHooks()) {
        ui->ShowDisconnected();
        ui->ClearInfoTexts();
    }
    // An earlier re-login is told to stop first (also inside a request), so
    // its bounded end finds it ended rather than giving it up.
    SignalReLoginStop();
    auto old = Take(a.h_ReLoginThread);
    plat::EndThreadBounded(old, 2000);
    std::function<plat::ThreadHandle(uint32_t*)> starter;
    {
        std::lock_guard<std::mutex> g(g_starterLock);
        starter = g_reLoginStarter;
    }
    if (!starter) return;
    uint32_t id = 0;
    // None starts after DISCONNECT or during the shut-down.
    if (auto h = starter(&id)) {
        a.dw_ReLoginThreadId = id;
        Put(a.h_ReLoginThread, std::move(h));
    }
}
}  // namespace

void SetReLoginStarter(std::function<plat::ThreadHandle(uint32_t*)> starter)
{
    std::lock_guard<std::mutex> g(g_starterLock);
    g_reLoginStarter = std::move(starter);
}

bool PostKernelMessage(uint32_t code, uintptr_t param1, uint32_t param2, uint32_t timeoutMs, plat::Waitable* stop,
                       plat::Waitable* stop2)
{
    if (!g_lpApp || plat::ThisThreadGivenUp()) return false;
    AppGlobals& a = *g_lpApp;
    auto ready = Grab(a.h_KernelMessageReadySem);
    auto posted = Grab(a.h_KernelMessagePostSem);
    auto quit = Grab(a.h_ProcessQuitEvent);
    if (!ready || !posted || !quit) return false;
    // The list keeps its storage per thread: posting (once per picture) allocates nothing.
    thread_local std::vector<plat::Waitable*> list;
    list.assign({ready.get(), quit.get()});
    if (stop) list.push_back(stop);
    if (stop2) list.push_back(stop2);
    if (plat::WaitForMultipleObjects(list, false, timeoutMs) != plat::WAIT_OBJECT_0) return false;
    if (plat::ThisThreadGivenUp()) {  // given up while it waited: the slot goes back untouched
        ready->Release(1);
        return false;
    }
    a.dw_KernelMessage = code;
    a.dw_KernelMessageParam1 = param1;
    a.dw_KernelMessageParam2 = param2;
    posted->Release(1);
    return true;
}

namespace {
// Command 4: stop the sound, load the sound file again, and give the sound
// thread fresh done and stop events when it loaded.
void reloadAlarmSound(AppGlobals& a)
{
    if (auto stop = Grab(a.h_StopAudioWavEvent)) stop->Set();
    if (!a.C_AlarmSound.LoadWaveFile(a.m_Setting.m_strTriggerWavPath)) {
        if (a.C_AlarmSound.TakeFailureReport()) plat::MessageBoxId(4096);
        return;
    }
    std::lock_guard<std::mutex> g(AlarmSoundLock());
    Put(a.h_PlayAudioWavDoneEvent, plat::CreateEvent(false, false));
    Put(a.h_StopAudioWavEvent, plat::CreateEvent(false, false));
}

// Request numbers of the teardown and rebuild: a requester waits until a run
// that began after its request has finished, so two requesters (the
// dispatcher and DISCONNECT) never take each other's answer.
struct RequestCounter {
    std::atomic<uint64_t> asked{0};
    std::atomic<uint64_t> answered{0};
};
RequestCounter g_teardownCount, g_rebuildCount;

bool requestAndWait(RequestCounter& count, const plat::EventHandle& notifyMember,
                    const plat::EventHandle& replyMember, uint32_t timeoutMs, plat::Waitable* stop)
{
    if (!g_lpApp) return false;
    auto notify = Grab(notifyMember);
    auto reply = Grab(replyMember);
    if (!notify || !reply) return false;
    const uint64_t mine = ++count.asked;
    notify->Set();
    const uint32_t start = plat::GetTickCount();
    for (;;) {
        if (count.answered.load() >= mine) return true;
        const uint32_t spent = plat::GetTickCount() - start;
        if (timeoutMs != plat::INFINITE_WAIT && spent >= timeoutMs) return false;
        if (stop && plat::WaitForSingleObject(stop, 0) == plat::WAIT_OBJECT_0) return false;
        // Another requester may take the reply event: look again at least every 20 ms.
        uint32_t slice = 20;
        if (timeoutMs != plat::INFINITE_WAIT) slice = std::min<uint32_t>(slice, timeoutMs - spent);
        if (stop) plat::WaitForAny({reply.get(), stop}, slice);
        else plat::WaitForSingleObject(reply, slice);
    }
}

// The teardown and rebuild threads: each request (notify) runs `work` and is
// answered (reply) unless `work` asks the thread to end.
plat::ThreadHandle startRequestThread(const plat::EventHandle& notifyMember, const plat::EventHandle& replyMember,
                                      RequestCounter& count, std::function<bool()> work, uint32_t* id)
{
    auto notify = Grab(notifyMember);
    auto reply = Grab(replyMember);
    auto quit = Grab(g_lpApp->h_ProcessQuitEvent);
    if (!notify || !reply || !quit) return nullptr;
    return plat::CreateThread(
        [notify, reply, quit, &count, work = std::move(work)]() -> uint32_t {
            for (;;) {
                if (plat::WaitForAny({notify.get(), quit.get()}, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) return 0;
                const uint64_t covered = count.asked.load();
                if (!work()) return 1;  // later requests go unanswered
                uint64_t seen = count.answered.load();
                while (seen < covered && !count.answered.compare_exchange_weak(seen, covered)) {
                }
                reply->Set();
            }
        },
        id);
}
}  // namespace

plat::ThreadHandle StartKernelMessageThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    auto posted = Grab(a->h_KernelMessagePostSem);
    auto ready = Grab(a->h_KernelMessageReadySem);
    auto quit = Grab(a->h_ProcessQuitEvent);
    if (!posted || !ready || !quit) return nullptr;
    return plat::CreateThread(
        [a, posted, ready, quit]() -> uint32_t {
            const std::vector<plat::Waitable*> list{posted.get(), quit.get()};
            for (;;) {
                int w = plat::WaitForMultipleObjects(list, false, plat::INFINITE_WAIT);
                if (w == plat::WAIT_OBJECT_0 + 1) return 0;
                if (w != plat::WAIT_OBJECT_0) continue;
                uint32_t code = a->dw_KernelMessage;
                switch (code) {
                case Get_Image_TimeOut_Message: reLoginCycle(*a); break;
                case Show_Jpeg_Image_Message:
                    if (MainWindowHooks* ui = GetMainWindowHooks())
                        ui->ShowImageJob();
                    else if (auto done = Grab(a->h_FinishShowImageJobEvent))
                        done->Set();  // no window to draw into: the picture is done
                    break;
                case Reload_Alarm_Audio_Message: reloadAlarmSound(*a); break;
                case Exit_Kernel_Thread_Message: return 0;
                case Execute_Player_Message: {
                    auto* path = reinterpret_cast<const std::string*>(a->dw_KernelMessageParam1.load());
                    std::string file = path ? *path : std::string();
                    if (file.empty() || StartPlayer(PlayerForm::Convert, file) < 0)
                        plat::MessageBoxId(res::IDS_EXECUTE_PLAYER_FAILED2);
                    break;
                }
                default: break;
                }
                ready->Release(1);
            }
        },
        id);
}

bool RequestSessionTeardown(uint32_t timeoutMs, plat::Waitable* stop)
{
    if (!g_lpApp) return false;
    return requestAndWait(g_teardownCount, g_lpApp->h_Process_Notify_TerminateEvent,
                          g_lpApp->h_Process_Reply_TerminateEvent, timeoutMs, stop);
}

bool RequestSessionRebuild(uint32_t timeoutMs, plat::Waitable* stop)
{
    if (!g_lpApp) return false;
    return requestAndWait(g_rebuildCount, g_lpApp->h_Process_Notify_InitEvent, g_lpApp->h_Process_Reply_InitEvent,
                          timeoutMs, stop);
}

plat::ThreadHandle StartProcessTerminateThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    return startRequestThread(
        a->h_Process_Notify_TerminateEvent, a->h_Process_Reply_TerminateEvent, g_teardownCount,
        [a] {
            a->f_VideoStarted = 0;
            a->i_LifeTime = -1;
            for (auto* e : {&a->h_EndofShowImageEvent, &a->h_EndofGetJpegImageEvent, &a->h_EndConnectionThreadEvent})
                if (auto ev = Grab(*e)) ev->Set();
            ExitLoginResource();
            ReleaseSystemSemaphore();
            return true;
        },
        id);
}

plat::ThreadHandle StartProcessInitThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    return startRequestThread(
        a->h_Process_Notify_InitEvent, a->h_Process_Reply_InitEvent, g_rebuildCount,
        [a] {
            // After DISCONNECT nothing is built: a rebuild asked for by a
            // re-login that was stopped meanwhile would outlive the teardown.
            std::lock_guard<std::recursive_mutex> g(SessionResourceLock());
            if (!ReLoginEnabled()) return true;
            a->w_SocketWriteIndex = a->w_SocketReadIndex = 0;
            a->w_OrvixMp4DecodeIndex = a->w_DecodeIndex = 0;
            InitialSemaphore();
            if (!InitLoginResource()) return false;
            if (auto ev = Grab(a->h_NotifyGetJPEGImageThreadResetEvent)) ev->Reset();
            if (auto ev = Grab(a->h_EndofShowImageEvent)) ev->Reset();
            return true;
        },
        id);
}

plat::ThreadHandle StartSessionLifetimeThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    auto start = Grab(a->h_StartConnectionThreadEvent);
    auto end = Grab(a->h_EndConnectionThreadEvent);
    if (!start || !end) return nullptr;
    return plat::CreateThread(
        [a, start, end]() -> uint32_t {
            a->dw_LifeTimeSeconds = 0;
            if (plat::WaitForAny({start.get(), end.get()}, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) return 0;
            if (plat::WaitForSingleObject(end, 1000) == plat::WAIT_OBJECT_0) return 0;
            if (a->i_LifeTime == -1) return 0;
            a->dw_LifeTimeSeconds = 1;
            for (;;) {
                if (plat::WaitForSingleObject(end, 1000) == plat::WAIT_OBJECT_0) return 0;
                if (++a->dw_LifeTimeSeconds >= uint32_t(a->i_LifeTime.load()) * 60u) break;
            }
            if (auto reset = Grab(a->h_NotifyGetJPEGImageThreadResetEvent)) reset->Set();
            if (auto fb = Grab(a->h_FeedBackForNotifyResetEvent)) plat::WaitForSingleObject(fb, 5000);
            MainWindowHooks* ui = GetMainWindowHooks();
            if (ui) {
                ui->ClearInfoTexts();
                ui->SetStatusText("Life time is Up.Application shutdown later");
            }
            if (plat::WaitForSingleObject(end, 1000) == plat::WAIT_OBJECT_0) return 0;
            if ((ui = GetMainWindowHooks())) ui->PostLifeTimeUp();
            return 0;
        },
        id);
}
