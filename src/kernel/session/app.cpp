#include "kernel/session/app.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/blocking_socket.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device/viewer_controls.h"
#include "kernel/handles.h"
#include "kernel/kernel_helpers.h"
#include "kernel/recording/frame_header.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/relogin_thread.h"
#include "kernel/session/request_worker.h"
#include "kernel/session_threads.h"
#include "kernel/trace_log.h"
#include "platform/paths.h"
#include "kernel/device/ctrl_file.h"

AppGlobals* g_lpApp = nullptr;
std::string g_strLocalIP;
char g_szSessionID[64] = {};

namespace {
std::mutex& sessionIdLock()
{
    static std::mutex m;
    return m;
}
}  // namespace

std::mutex& AlarmSoundLock()
{
    static std::mutex m;
    return m;
}

std::string SessionId()
{
    std::lock_guard<std::mutex> g(sessionIdLock());
    return std::string(g_szSessionID, strnlen(g_szSessionID, sizeof g_szSessionID));
}

void SetSessionId(std::string_view value)
{
    std::lock_guard<std::mutex> g(sessionIdLock());
    const size_t n = std::min(value.size(), sizeof g_szSessionID - 1);
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    if (n) std::memcpy(g_szSessionID, value.data(), n);
}

namespace {
// The exit waits this long for what the shut-down left running: a record file
// still being finished, a thread that its bounded end gave up.
constexpr long kExitWaitMs = 2000;

// The release and create steps may be run by the teardown and rebuild threads
// and by the GUI thread; one step runs at a time.
std::recursive_mutex& resourceLock() { return SessionResourceLock(); }

std::string (*g_localAddressProvider)() = nullptr;
std::atomic<MainWindowHooks*> g_mainHooks{nullptr};

void closeHandle(plat::EventHandle& h) { Take(h); }
void closeHandle(plat::SemaphoreHandle& h) { Take(h); }
void endThread(plat::ThreadHandle& h, uint32_t ms)
{
    auto t = Take(h);
    plat::EndThreadBounded(t, ms);
}
}  // namespace

std::recursive_mutex& SessionResourceLock()
{
    static std::recursive_mutex m;
    return m;
}

void SetMainWindowHooks(MainWindowHooks* hooks) { g_mainHooks.store(hooks); }
MainWindowHooks* GetMainWindowHooks() { return g_mainHooks.load(); }
void SetLocalAddressProvider(std::string (*provider)()) { g_localAddressProvider = provider; }

// The device model and recording objects of the shared record, in the order
// the record names them: released in reverse, before the rest of the record.
struct AppGlobalsParts {
    LinkedDeviceList C_ControlD;
    ChannelButtonBar C_ChannelButtonBar;
    ControlButtonPanel C_ControlButtonPanel;
    ViewSizeSelector C_ViewSizeSelector;
    ::FrameRing FrameRing;
    CAlarmRecord C_AlarmRecord;
    CUserRecord C_UserRecord;
    CSchRecord C_SchRecord;
    CStreamHeaderParser C_StreamHeaderParser;
    std::vector<CtrlDevice> p_CtrlDevices;
};

AppGlobals::AppGlobals()
    : m_parts(std::make_unique<AppGlobalsParts>())
    , C_ControlD(m_parts->C_ControlD)
    , C_ChannelButtonBar(m_parts->C_ChannelButtonBar)
    , C_ControlButtonPanel(m_parts->C_ControlButtonPanel)
    , C_ViewSizeSelector(m_parts->C_ViewSizeSelector)
    , FrameRing(m_parts->FrameRing)
    , C_AlarmRecord(m_parts->C_AlarmRecord)
    , C_UserRecord(m_parts->C_UserRecord)
    , C_SchRecord(m_parts->C_SchRecord)
    , C_StreamHeaderParser(m_parts->C_StreamHeaderParser)
    , p_CtrlDevices(m_parts->p_CtrlDevices)
{
    m_Setting.m_pTurboRepeatStep = &b_TurboRepeatStep;
}

AppGlobals::~AppGlobals()
{
    // The recorders and the device model go first, while the rest of the record stands.
    m_parts.reset();
}

int InitLocalAddress()
{
    g_strLocalIP = g_localAddressProvider ? g_localAddressProvider() : CBlockingSocket::GetLocalIPAddress();
    return 1;
}

int InitKernelObject()
{
    if (!g_lpApp) g_lpApp = new (std::nothrow) AppGlobals();
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    a.i_LifeTime = -1;
    a.b_HotPointMode = 1;
    a.b_TurboRepeatStep = 5;
    for (auto& v : a.w_MarkRect) v = 50;
    a.b_VideoCodec = 4;
    a.str_ProgramVersion = "1.0.4.1";
    Put(a.h_ConnectingEvent, plat::CreateEvent(false, false));
    a.dw_PlayerProcessId = 0;
    a.h_PlayerWindow = nullptr;
    a.f_PlayerAcked = a.f_PlayerStopped = a.f_PlayerStarted = 0;
    a.dw_PlayerNotifyBytes = 0;
    a.h_NetworkBkMutex.reset();
    std::memset(a.sz_NetworkBkMutexName, 0, sizeof(a.sz_NetworkBkMutexName));
    a.C_FramePacingTimer.Init();
    a.dw_CtrlDeviceCount = 0;
    a.p_CtrlDevices.clear();
    int loaded = LoadCtrlFile();
    BindCtrlFileDevices();
    SetSessionId({});
    return loaded;
}

int InitDisplayScale(int logPixelsX, int logPixelsY)
{
    if (!g_lpApp) return 0;
    g_lpApp->w_LogPixelsX = WORD(logPixelsX);
    g_lpApp->w_LogPixelsY = WORD(logPixelsY);
    g_lpApp->fl_UIScale = float(logPixelsX) / 96.0f;
    return 1;
}

int AllocateSystemBuffer()
{
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    auto alloc = [](std::unique_ptr<uint8_t[]>& p, size_t n) {
        if (!p) p.reset(new (std::nothrow) uint8_t[n]());
        return p != nullptr;
    };
    // Three socket buffers and three decode (and composition) slots: the
    // window shows one slot's picture until the next one replaces it, the
    // next frame is decoded into another meanwhile and received beside that,
    // so the pipeline runs close to the decoder's own rate.
    const WORD n = 3;
    const WORD m = 3;
    bool ok = alloc(a.p_SocketBuffer, size_t(n) * kSocketBufferBytes) && alloc(a.p_ComposeBuffer, size_t(m) * kPictureBufferBytes) &&
              alloc(a.p_DecodeBuffer, size_t(m) * kShownPictureBytes);
    if (ok && !a.p_FrameHeaders) {
        a.p_FrameHeaders.reset(new (std::nothrow) RTPH_Struct[n]);
        ok = a.p_FrameHeaders != nullptr;
    }
    ok = ok && a.FrameRing.AllocateBuffer() && a.C_AlarmRecord.AllocateBuffer() && a.C_UserRecord.AllocateBuffer() &&
         a.C_SchRecord.AllocateBuffer() && alloc(a.p_ResizeBuffer, kPictureBufferBytes) &&
         alloc(a.p_CaptureBuffer, kPictureBufferBytes);
    if (!ok) return 0;
    a.w_SocketBufferCount = n;
    a.w_DecodeSlotCount = m;
    a.FrameTiming.assign(a.w_DecodeSlotCount, 0);
    a.DecodeSlotSize.assign(a.w_DecodeSlotCount, PictureSize{});
    a.w_SocketWriteIndex = a.w_SocketReadIndex = 0;
    a.w_OrvixMp4DecodeIndex = a.w_DecodeIndex = 0;
    return 1;
}

int FreeSystemBuffer()
{
    if (!g_lpApp) return 1;
    AppGlobals& a = *g_lpApp;
    if (MainWindowHooks* ui = GetMainWindowHooks(); ui && a.p_DecodeBuffer)
        ui->LetGoOfPicture(a.p_DecodeBuffer.get(), size_t(a.w_DecodeSlotCount) * kShownPictureBytes);
    a.p_CurrentImage = nullptr;
    a.p_ComposeBuffer.reset();
    a.p_DecodeBuffer.reset();
    a.p_FullScreenBuffer.reset();
    a.n_FullScreenBufferBytes = 0;
    a.p_SocketBuffer.reset();
    a.p_FrameHeaders.reset();
    a.p_CaptureBuffer.reset();
    a.C_AlarmRecord.FreeBuffer();
    a.C_UserRecord.FreeBuffer();
    a.C_SchRecord.FreeBuffer();
    a.FrameRing.FreeBuffer();
    a.p_ResizeBuffer.reset();
    a.p_CurrentImage = nullptr;
    return 1;
}

int InitialSemaphore()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    const long n = a.w_SocketBufferCount ? a.w_SocketBufferCount : 2;
    const long m = a.w_DecodeSlotCount ? a.w_DecodeSlotCount : 1;
    Put(a.h_SocketBufferSem, plat::CreateSemaphore(n - 1, n - 1));
    Put(a.h_ImageSocketBufferSem, plat::CreateSemaphore(0, n - 1));
    Put(a.h_JPEGImageBufferSem, plat::CreateSemaphore(m, m));
    Put(a.JPEGImageBufferRelSem, plat::CreateSemaphore(0, m));
    Put(a.h_CaptureReadySem, plat::CreateSemaphore(0, 1));
    a.C_AlarmRecord.CreateResource();
    a.C_UserRecord.CreateResource();
    a.C_SchRecord.CreateResource();
    return 1;
}

int ReleaseSystemSemaphore()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 1;
    AppGlobals& a = *g_lpApp;
    closeHandle(a.h_SocketBufferSem);
    closeHandle(a.h_ImageSocketBufferSem);
    closeHandle(a.h_JPEGImageBufferSem);
    closeHandle(a.JPEGImageBufferRelSem);
    closeHandle(a.h_CaptureReadySem);
    a.C_AlarmRecord.CloseResource();
    a.C_UserRecord.CloseResource();
    a.C_SchRecord.CloseResource();
    return 1;
}

int InitProcessResource()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    Put(a.h_KernelMessagePostSem, plat::CreateSemaphore(0, 1));
    Put(a.h_KernelMessageReadySem, plat::CreateSemaphore(1, 1));
    for (plat::EventHandle* e :
         {&a.h_Process_Notify_TerminateEvent, &a.h_Process_Reply_TerminateEvent, &a.h_Process_Notify_InitEvent,
          &a.h_Process_Reply_InitEvent, &a.h_NotifyGetJPEGImageThreadResetEvent, &a.h_FeedBackForNotifyResetEvent,
          &a.h_TimerEvent})
        Put(*e, plat::CreateEvent(false, false));
    Put(a.h_ProcessQuitEvent, plat::CreateEvent(true, false));

    SetReLoginStarter(StartReLoginThread);
    EnableReLogin();
    a.h_Process_Terminate_Thread = StartProcessTerminateThread(&a.dw_Process_Terminate_ThreadId);
    if (!a.h_Process_Terminate_Thread) return 0;
    a.h_Process_Init_Thread = StartProcessInitThread(&a.dw_Process_Init_ThreadId);
    if (!a.h_Process_Init_Thread) return 0;
    a.h_Process_KernelMessageThread = StartKernelMessageThread(&a.dw_Process_KernelMessageThreadId);
    if (!a.h_Process_KernelMessageThread) return 0;
    return 1;
}

int ExitProcessResource()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 1;
    AppGlobals& a = *g_lpApp;
    a.C_FramePacingTimer.Stop();
    // No re-login starts from here on, and a running one (also one inside a
    // request) ends now rather than being given up.
    EndReLoginThreads(2000, true);
    if (a.h_Process_KernelMessageThread && Grab(a.h_KernelMessageReadySem))
        PostKernelMessage(Exit_Kernel_Thread_Message, 0, 0, 500);
    // A dispatcher busy with a lost stream ends on the quit event.
    if (auto quit = Grab(a.h_ProcessQuitEvent)) quit->Set();
    a.dw_CtrlDeviceCount = 0;
    UnbindCtrlFileDevices();
    a.p_CtrlDevices.clear();
    // The firmware upload thread is woken for its end rather than given up.
    if (a.fn_StopUpgradeFirmwareThread) {
        for (int i = 0; i < 40 && a.h_UpgradeFirmwareThread && !a.h_UpgradeFirmwareThread->HasEnded(); ++i) {
            a.fn_StopUpgradeFirmwareThread();
            plat::WaitForSingleObject(a.h_UpgradeFirmwareThread, 50);
        }
        a.fn_StopUpgradeFirmwareThread = nullptr;
    }
    endThread(a.h_UpgradeFirmwareThread, 10);
    endThread(a.h_Process_KernelMessageThread, 2000);
    EndReLoginThreads(2000, true);  // one the dispatcher started meanwhile
    endThread(a.h_ReLoginThread, 30);
    closeHandle(a.h_ConnectingEvent);
    for (plat::EventHandle* e :
         {&a.h_Process_Notify_TerminateEvent, &a.h_Process_Reply_TerminateEvent, &a.h_Process_Notify_InitEvent,
          &a.h_Process_Reply_InitEvent, &a.h_NotifyGetJPEGImageThreadResetEvent, &a.h_FeedBackForNotifyResetEvent,
          &a.h_TimerEvent})
        closeHandle(*e);
    closeHandle(a.h_KernelMessagePostSem);
    closeHandle(a.h_KernelMessageReadySem);
    endThread(a.h_Process_Init_Thread, 500);
    endThread(a.h_Process_Terminate_Thread, 500);
    closeHandle(a.h_ProcessQuitEvent);
    Take(a.h_NetworkBkMutex);
    return 1;
}

int InitLoginResource()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 0;
    const VideoThreadStarters video = GetVideoThreadStarters();
    if (!video.receive || !video.compose || !video.show) return 0;  // no session without its threads
    AppGlobals& a = *g_lpApp;
    // Never a session over a live one: threads of an earlier session end first.
    if (Grab(a.h_GetJpegImageThread) || Grab(a.h_ComposeImageDataThread) || Grab(a.h_ShowImageDataThread) ||
        Grab(a.h_ConnectionThread))
        ExitLoginResource();
    Put(a.h_StartToGetJpegImageEvent, plat::CreateEvent(false, false));
    Put(a.h_EndofGetJpegImageEvent, plat::CreateEvent(true, false));
    Put(a.h_StartConnectionThreadEvent, plat::CreateEvent(false, false));
    Put(a.h_EndConnectionThreadEvent, plat::CreateEvent(false, false));
    Put(a.h_ConnectionThread, StartSessionLifetimeThread(&a.dw_ConnectionThreadId));
    if (!Grab(a.h_ConnectionThread)) return 0;
    Put(a.h_StartToShowImageEvent, plat::CreateEvent(false, false));
    Put(a.h_EndofShowImageEvent, plat::CreateEvent(false, false));
    Put(a.h_FinishShowImageJobEvent, plat::CreateEvent(false, false));
    a.b_VideoCodec = 0;
    // A stop request or answer left from the last session must not reach the new receive thread.
    if (auto ev = Grab(a.h_NotifyGetJPEGImageThreadResetEvent)) ev->Reset();
    if (auto ev = Grab(a.h_FeedBackForNotifyResetEvent)) ev->Reset();
    Put(a.h_GetJpegImageThread, video.receive(&a.dw_GetJpegImageThreadId));
    if (!Grab(a.h_GetJpegImageThread)) return 0;
    Put(a.h_ComposeImageDataThread, video.compose(&a.dw_ComposeImageDataThreadId));
    if (!Grab(a.h_ComposeImageDataThread)) return 0;
    Put(a.h_ShowImageDataThread, video.show(&a.dw_ShowImageDataThreadId));
    if (!Grab(a.h_ShowImageDataThread)) return 0;
    // A recorder whose thread cannot start records nothing this session; a
    // manual recording on then ends at the resume (and the button shows it).
    if (!a.C_AlarmRecord.CreateThread()) TraceLogWrite("The alarm recorder's thread could not be started");
    if (!a.C_UserRecord.CreateThread()) TraceLogWrite("The manual recorder's thread could not be started");
    return 1;
}

int ExitLoginResource()
{
    std::lock_guard<std::recursive_mutex> g(resourceLock());
    if (!g_lpApp) return 1;
    AppGlobals& a = *g_lpApp;
    bool any = false;
    for (auto* e : {&a.h_NotifyGetJPEGImageThreadResetEvent, &a.h_EndofShowImageEvent, &a.h_EndofGetJpegImageEvent})
        if (auto ev = Grab(*e)) {
            ev->Set();
            any = true;
        }
    if (any) {
        // The video threads get up to 100 ms to end on these events; the wait
        // ends as soon as they have (at once when there are none).
        std::vector<plat::ThreadHandle> video;
        for (auto* t : {&a.h_GetJpegImageThread, &a.h_ComposeImageDataThread, &a.h_ShowImageDataThread})
            if (auto h = Grab(*t)) video.push_back(std::move(h));
        std::vector<plat::Waitable*> ends;
        for (auto& h : video) ends.push_back(h->EndedEvent());
        if (!ends.empty()) plat::WaitForMultipleObjects(ends, true, 100);
    }
    if (auto ev = Grab(a.h_EndConnectionThreadEvent)) ev->Set();  // our threads also end on it
    {
        // The alarm sound ends (rather than being given up) on the stop it was
        // started with; the next session's first alarm starts it again.
        plat::ThreadHandle sound;
        plat::EventHandle stop;
        {
            std::lock_guard<std::mutex> sg(AlarmSoundLock());
            sound = Take(a.h_PlayAudioWavThread);
            stop = Take(a.h_StopAudioWavEvent);
            Take(a.h_PlayAudioWavDoneEvent);
            a.f_AlarmAudioPlaying = 0;
            a.f_AlarmAudioStarted = 0;
        }
        if (stop) stop->Set();
        plat::EndThreadBounded(sound, 10);
    }
    endThread(a.h_ConnectionThread, 30);
    if (a.h_GetJpegImageThread && !a.h_GetJpegImageThread->HasEnded()) {
        if (auto fb = Grab(a.h_FeedBackForNotifyResetEvent)) plat::WaitForSingleObject(fb, 2000);
    }
    endThread(a.h_GetJpegImageThread, 500);
    endThread(a.h_ComposeImageDataThread, 30);
    closeHandle(a.h_StartToGetJpegImageEvent);
    if (auto ev = Take(a.h_EndofGetJpegImageEvent)) ev->Reset();
    endThread(a.h_ShowImageDataThread, 1000);
    a.C_AlarmRecord.EndThread(10);
    a.C_UserRecord.EndThread(10);
    a.C_SchRecord.EndThread(10);
    for (auto* e : {&a.h_StartToShowImageEvent, &a.h_EndofShowImageEvent, &a.h_FinishShowImageJobEvent,
                    &a.h_StartConnectionThreadEvent, &a.h_EndConnectionThreadEvent})
        closeHandle(*e);  // the alarm sound's events went with its thread above
    return 1;
}

void MainWindowShutdown()
{
    // A window's request still out ends now rather than holding up the exit.
    WindowRequests::CancelAll();
    if (!g_lpApp) return;
    g_lpApp->C_AlarmRecord.Quit();
    g_lpApp->C_UserRecord.StopRecord();
    g_lpApp->C_SchRecord.StopRecord();
    ExitLoginResource();
    ExitProcessResource();
    g_lpApp->m_Setting.Save();
}

bool CMarvolenApp::InitInstance()
{
    InitLocalAddress();
    if (!InitKernelObject()) return false;
    int dpiX = 96, dpiY = 96;
    m_windows.ScreenDpi(&dpiX, &dpiY);  // the display scale follows the screen
    InitDisplayScale(dpiX, dpiY);
    if (!AllocateSystemBuffer()) return false;
    InitialSemaphore();
    g_lpApp->m_Setting.Load();
    TraceLog(300, g_lpApp->m_Setting.m_strProgramFolder);
    g_lpApp->C_DebugTraceLog.Open(g_lpApp->m_Setting.m_strProgramFolder);

    do {
        LoginPrefill prefill{g_lpApp->m_Setting.m_strServerName, g_lpApp->m_Setting.m_strUsername,
                             std::to_string(g_lpApp->m_Setting.m_wWebPort), "1200"};
        if (!m_windows.RunLoginDialog(prefill)) return false;
    } while (g_lpApp->w_LoginResult == 100);

    if (!InitProcessResource()) return false;
    if (!InitLoginResource()) return false;
    WORD r = g_lpApp->w_LoginResult;
    if (r == 30 || r == 20 || r == 10 || r == 0) m_windows.RunMainWindow();
    return false;
}

int CMarvolenApp::ExitInstance()
{
    WindowRequests::CancelAll();
    if (g_lpApp) {
        ExitLoginResource();
        ExitProcessResource();
        // The windows are gone. A record file whose finish the stop handed on
        // gets a bounded time (the same one the threads get below). Over a
        // disk that does not answer the program ends before the file's writer
        // could finish it: the file is left cut off, and the trace says so.
        const auto exitStart = std::chrono::steady_clock::now();
        std::vector<std::string> unfinished;
        if (!WaitForRecordFilesFinished(kExitWaitMs, &unfinished))
            for (const auto& file : unfinished)
                TraceLogWrite(("Exit: the disk did not answer within " + std::to_string(kExitWaitMs) +
                               " ms; the program ends without finishing the record file, which is left cut off: "
                               "it keeps the frames written before the disk stopped answering, with a frame count "
                               "of 0 and no index (a player finds them by reading the file through): " +
                               file)
                                  .c_str());
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitStart).count();
        // A thread that a bounded end gave up may still use the buffers and
        // the shared state: they are then left allocated for the rest of the
        // process rather than freed under it.
        const bool noneRunning = plat::WaitForGivenUpThreads(spent < kExitWaitMs ? uint32_t(kExitWaitMs - spent) : 0);
        if (noneRunning) FreeSystemBuffer();
        ReleaseSystemSemaphore();
        TraceLogClose();
        g_lpApp->C_DebugTraceLog.Close();
        FreeLanguageDll();
        AppGlobals* app = g_lpApp;
        g_lpApp = nullptr;
        if (noneRunning) delete app;
    }
    return 0;
}
