/*
 * Carries out the viewer's session commands against the app state in g_lpApp. CONNECT starts the
 * re-login thread; DISCONNECT stops it, the receive thread and the session threads, in a fixed
 * order. Picture settings and toggles send one CGI request each, and resolution and quality roll
 * their stored value back on failure. Re-login status codes become text or a UI action, while
 * recording, snapshot and alarm sound change flags and threads. Re-login hooks and the audio sink
 * factory share one mutex so tests can replace them, and the sound thread's handles change only
 * under AlarmSoundLock.
 */
#include "viewer/core/session_commands.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/device/linked_devices.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "kernel/alarm_sound.h"
#include "platform/messages.h"
#include "viewer/core/colour_values.h"
#include "kernel/device/ctrl_file.h"
#include "kernel/device/layout_tables.h"

namespace {
constexpr int kMsgRecordFile = 4018;
constexpr int kMsgQuality = 4011;
constexpr int kMsgColour = 4064;
constexpr int kMsgColourReply = 4059;  // "Receive data error"
constexpr int kMsgSendFailed = 4065;
constexpr int kMsgResolution = 4066;
constexpr int kMsgConnectFirst = 4085;
constexpr int kMsgAlarmAudio = 4096;

// g_hookLock guards both g_reLogin and g_sinkFactory; each is copied out under it and used outside
// it.
std::mutex g_hookLock;
ReLoginHooks g_reLogin;
std::function<std::unique_ptr<AudioSink>()> g_sinkFactory;

// The kernel's re-login thread unless a test put another in its place.
ReLoginHooks Hooks()
{
    std::lock_guard<std::mutex> g(g_hookLock);
    // A start hook set through SetReLoginHooks marks the copy custom, which makes callers skip the
    // kernel-wide EndReLoginThreads and EnableReLogin.
    if (g_reLogin.start) {
        ReLoginHooks h = g_reLogin;
        h.custom = true;
        return h;
    }
    return ReLoginHooks{StartReLoginThread, SignalReLoginStop, false};
}

void SetEvent(const plat::EventHandle& h)
{
    // An empty handle is skipped, so signalling an event that was never created does nothing.
    if (auto e = Grab(h)) e->Set();
}
}  // namespace

// ---------------------------------------------------------------- CONNECT / DISCONNECT
void SetReLoginHooks(ReLoginHooks hooks)
{
    // Hooks without a start bring back the kernel thread, since Hooks tests start only.
    std::lock_guard<std::mutex> g(g_hookLock);
    g_reLogin = std::move(hooks);
}

void EndReLoginThread()
{
    if (!g_lpApp) return;
    ReLoginHooks hooks = Hooks();
    // Threads are never killed: the stop wakes every wait of the thread, the
    // request it may be inside included, so the bounded end sees it finish.
    if (hooks.signalStop) hooks.signalStop();
    // Take empties h_ReLoginThread before the bounded end, so a second call finds no handle to
    // end.
    auto h = Take(g_lpApp->h_ReLoginThread);
    plat::EndThreadBounded(h, 3000);
    if (!hooks.custom) EndReLoginThreads(3000, false);  // one the dispatcher started meanwhile
    g_lpApp->dw_ReLoginThreadId = 0;
}

namespace {
bool sessionThreadsUp(AppGlobals& a)
{
    // Any one of the four thread handles still held counts as a live session.
    return Grab(a.h_GetJpegImageThread) || Grab(a.h_ComposeImageDataThread) || Grab(a.h_ShowImageDataThread) ||
           Grab(a.h_ConnectionThread);
}
}  // namespace

void DisconnectSession()
{
    if (!g_lpApp) return;
    AppGlobals& a = *g_lpApp;
    // No re-login starts any more (a lost stream neither) until CONNECT.
    if (!Hooks().custom) EndReLoginThreads(3000, true);
    EndReLoginThread();
    // The receive thread is asked to stop only while it receives; the wait
    // ends with its answer or with its end (a lost stream ends it unasked).
    auto receiver = Grab(a.h_GetJpegImageThread);
    // The receiver is asked to stop only when it receives and has not ended. The wait takes
    // whichever comes first, the feedback event or the receiver's end, for up to 5000 ms.
    if (a.f_VideoReceiving && receiver && !receiver->HasEnded()) {
        auto fb = Grab(a.h_FeedBackForNotifyResetEvent);
        if (fb) fb->Reset();  // an answer nobody waited for is no answer to this stop
        SetEvent(a.h_NotifyGetJPEGImageThreadResetEvent);
        if (fb) plat::WaitForMultipleObjects({fb.get(), receiver->EndedEvent()}, false, 5000);
    }
    // Whatever phase the session is in (stream not started yet, re-login
    // back-off, rebuild), its threads end here.
    if (sessionThreadsUp(a)) RequestSessionTeardown(10000);
    // f_VideoConnected is cleared on every path, whether or not any thread was still up.
    a.f_VideoConnected = 0;
}

bool StartConnect()
{
    if (!g_lpApp) return false;
    // Any previous re-login thread is ended first, so at most one stays stored in h_ReLoginThread.
    EndReLoginThread();
    ReLoginHooks hooks = Hooks();
    if (!hooks.start) return false;
    if (!hooks.custom) EnableReLogin();
    uint32_t id = 0;
    plat::ThreadHandle h = hooks.start(&id);
    // A failed start leaves the handle empty and the id at 0, as EndReLoginThread left them.
    if (!h) return false;
    Put(g_lpApp->h_ReLoginThread, std::move(h));
    g_lpApp->dw_ReLoginThreadId = id;
    return true;
}

// ---------------------------------------------------------------- picture settings
namespace {
bool SendValue(BYTE cgi, const char* key, DWORD value)
{
    // Sends value as an int parameter under key, with the session cookie; the reply body is not
    // read.
    CgiRequest req(cgi);
    req.AddCookie();
    req.AddIntParam(key, static_cast<int>(value));
    CgiReplyStatus status;
    return OrvixSendCommand(cgi, req.GetUrl(), nullptr, 0, &status, nullptr, nullptr, 0, 15, 15);
}
}  // namespace

DWORD ToggleResolution()
{
    if (!g_lpApp) return 0;
    std::atomic<DWORD>& res = g_lpApp->m_Setting.m_dwImageResolution;
    // Only 0 and 1 are toggled; any other stored resolution is returned unchanged, with no
    // request.
    if (res != 0 && res != 1) return res;
    const DWORD old = res;
    // The new value is stored before the request so the request carries it. If the send fails, the
    // old value is restored: 1 becomes 0, the send fails, and 1 is returned.
    res = old ? 0 : 1;
    if (!SendValue(CGI_SETRESOLUTION, "RES", res)) {
        res = old;
        plat::MessageBoxId(kMsgResolution);
    }
    return res;
}

DWORD CycleQuality()
{
    if (!g_lpApp) return 0;
    std::atomic<DWORD>& q = g_lpApp->m_Setting.m_dwAlarmTriggerQuality;
    const DWORD old = q;
    // Quality cycles 0, 1, 2, 0, and any stored value of 2 or more wraps to 0; a failed send
    // restores the old value.
    q = old >= 2 ? 0 : old + 1;
    if (!SendValue(CGI_SETQUALITY, "QUA", q)) {
        q = old;
        plat::MessageBoxId(kMsgQuality);
    }
    return q;
}

ColourValues ParseColourReply(const std::string& reply)
{
    ColourValues c;
    long v = 0;
    // A missing key falls back to contrast 128, brightness 0 and hue 0.
    c.contrast = ReadReplyNumber(reply, "CON", 1, &v) ? static_cast<int>(v) : 128;
    c.brightness = ReadReplyNumber(reply, "BRI", 1, &v) ? static_cast<int>(v) : 0;
    c.hue = ReadReplyNumber(reply, "HUE", 1, &v) ? static_cast<int>(v) : 0;
    return c;
}

bool FetchColour(ColourValues* out)
{
    CgiRequest req(CGI_GETCOLOR);
    req.AddCookie();
    char buf[1024];
    UINT got = 0;
    CgiReplyStatus status;
    if (!OrvixSendCommand(CGI_GETCOLOR, req.GetUrl(), nullptr, 0, &status, buf, &got, sizeof buf, 15, 15)) {
        plat::MessageBoxId(kMsgColour);
        return false;
    }
    // A value that is not a number in 0..255 is a bad reply: it never reaches the dialog.
    DeviceColour checked;
    // The reply is cut to the bytes received, at most the 1024-byte buffer.
    if (!ParseColourReply(std::string_view(buf, std::min<size_t>(got, sizeof buf)), checked)) {
        plat::MessageBoxId(kMsgColourReply);
        return false;
    }
    // out may be null when only the check of the reply is wanted.
    if (out) *out = ColourValues{checked.brightness, checked.contrast, checked.hue};
    return true;
}

// ---------------------------------------------------------------- configuration
std::vector<BYTE> ConfigFetchOrder()
{
    if (!g_lpApp) return {};
    const std::string& model = g_lpApp->str_ProductID;
    if (IsVideoServerGroup(model)) {
        // Newer firmware fetches everything in one SYSCFG_ALL call; older firmware fetches eleven
        // sections one by one. Video servers include PERI and SNTP, other devices DVRLIVE and
        // DVRREC.
        if (!IsFirmwareOlderThan(fw::kSectionFetchVideoServer)) return {SYSCFG_ALL};
        return {SYSCFG_IP,    SYSCFG_ONLINE, SYSCFG_ALARM, SYSCFG_SECURE, SYSCFG_SMTP, SYSCFG_FTP,
                SYSCFG_RS485, SYSCFG_PERI,   SYSCFG_SNTP,  SYSCFG_PPPOE,  SYSCFG_DNS};
    }
    if (!IsFirmwareOlderThan(fw::kSectionFetchZK10)) return {SYSCFG_ALL};
    return {SYSCFG_IP,    SYSCFG_ONLINE,  SYSCFG_ALARM,  SYSCFG_SECURE, SYSCFG_SMTP, SYSCFG_FTP,
            SYSCFG_RS485, SYSCFG_DVRLIVE, SYSCFG_DVRREC, SYSCFG_PPPOE,  SYSCFG_DNS};
}

bool FetchDeviceConfiguration()
{
    if (!g_lpApp) return false;
    AppGlobals& a = *g_lpApp;
    const bool videoServer = IsVideoServerGroup(a.str_ProductID.Get());
    // longPppoe selects each section's image layout, from a firmware threshold per device group.
    const bool longPppoe = !IsFirmwareOlderThan(videoServer ? fw::kLongPppoeVideoServer : fw::kLongPppoeZK10);
    for (BYTE option : ConfigFetchOrder()) {
        if (option == SYSCFG_ALL) {
            if (!GetSysCfg(SYSCFG_ALL, nullptr, 0)) return false;
            continue;
        }
        BYTE* image = a.DeviceConfig.Image(option, longPppoe);
        // The first missing image or failed fetch stops the loop; sections already fetched keep
        // their new contents.
        if (!image) return false;
        const int size = static_cast<int>(SysCfgOption[option].size);
        // Only the ONLINE section starts from zeros; the others are fetched over their earlier
        // contents.
        if (option == SYSCFG_ONLINE) std::memset(image, 0, static_cast<size_t>(size));
        if (!GetSysCfg(option, image, size)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- toggles
bool SendRetrToggle()
{
    if (!g_lpApp) return false;
    CgiRequest req(CGI_SETRETR);
    req.AddCookie();
    // Sends the opposite of the stored R.E.T.R state, so a nonzero state sends "0"; the stored
    // state is not changed here.
    req.AddStringParam("SET", g_lpApp->C_ControlD.GetRetrState() ? "0" : "1");
    CgiReplyStatus status;
    if (!OrvixSendCommand(CGI_SETRETR, req.GetUrl(), nullptr, 0, &status, nullptr, nullptr, 0, 15, 15)) {
        plat::MessageBoxId(kMsgSendFailed);
        return false;
    }
    return true;
}

bool TogglePresetMode()
{
    if (!g_lpApp) return false;
    // A local flag only; no request is sent.
    const bool on = g_lpApp->f_PresetMode.load() == 0;
    g_lpApp->f_PresetMode = on ? 1 : 0;
    return on;
}

// ---------------------------------------------------------------- re-login status
StatusAction ShowStatusAction(int code, uintptr_t value, std::string* text)
{
    std::string t;
    StatusAction act = StatusAction::Text;
    switch (code) {
    case 0: {
        // value is seconds: 125 gives 02:05 in minutes and seconds. Minutes are taken modulo 100,
        // so 6005 s shows minute 0.
        const uintptr_t minutes = value / 60, seconds = value % 60;
        t = "ESCAPED TIME:  " + TwoDigitText(static_cast<int>(minutes % 100)) + ":" +
            TwoDigitText(static_cast<int>(seconds));
        break;
    }
    case 1: t = "Start login"; break;
    case 2: t = "Server is too busy!! Try later !!"; break;
    case 3:
        t = "Login process is failed,wait a moment !!";
        // The cause of the failed attempt follows, as the login window words it.
        if (const std::string cause = ReLoginFailureCause(); !cause.empty()) t += "  " + cause;
        break;
    case 5: act = StatusAction::ConnectImage0; break;
    case 6: act = StatusAction::ConnectImage1; break;
    case 7: t = "System relogin too many user.Wait for 40 sec!!\nApplication will try again."; break;
    case 8: act = StatusAction::RepaintBand; break;
    // Code 4 and every code not listed give None.
    default: act = StatusAction::None; break;
    }
    // text is written on every call and is left empty for codes that carry no words.
    if (text) *text = t;
    return act;
}

// ---------------------------------------------------------------- recording and snapshot
RecordOutcome ToggleRecord()
{
    if (!g_lpApp) return RecordOutcome::NotConnected;
    AppGlobals& a = *g_lpApp;
    // Recording needs a started video; otherwise the connect-first message is shown.
    if (!a.f_VideoStarted) {
        plat::MessageBoxId(kMsgConnectFirst);
        return RecordOutcome::NotConnected;
    }
    if (a.C_UserRecord.IsRecording()) {
        a.C_UserRecord.StopRecord();
        return RecordOutcome::Stopped;
    }
    // StartRecord receives the record path and the codec as they stand at the click.
    if (a.C_UserRecord.StartRecord(a.m_Setting.m_strRecordPath, a.b_VideoCodec.load())) return RecordOutcome::Started;
    a.C_UserRecord.StopRecord();  // clears the recording flag
    plat::MessageBoxId(kMsgRecordFile);
    return RecordOutcome::Failed;
}

bool RequestSnapshot()
{
    if (!g_lpApp || !g_lpApp->f_VideoStarted) {
        plat::MessageBoxId(kMsgConnectFirst);
        return false;
    }
    // The flag only asks for a snapshot; true does not mean a picture was saved.
    g_lpApp->f_SnapshotRequest = 1;
    return true;
}

// ---------------------------------------------------------------- alarm sound
void SetAlarmSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory)
{
    // An empty factory brings back the default sink in OnAlarmAudio.
    std::lock_guard<std::mutex> g(g_hookLock);
    g_sinkFactory = std::move(factory);
}

namespace {
// The exit may take the thread and its events from another thread at any
// moment: each is read and replaced in one atomic step.
void EndSoundThread(AppGlobals& a)
{
    plat::ThreadHandle thread;
    plat::EventHandle stop;
    {
        std::lock_guard<std::mutex> g(AlarmSoundLock());
        thread = Take(a.h_PlayAudioWavThread);
        stop = Grab(a.h_StopAudioWavEvent);
    }
    // With no thread there is nothing to stop, and the id is left as it is.
    if (!thread) return;
    if (stop) stop->Set();
    // The stop is set and the end awaited outside the lock, so the 2000 ms wait never holds
    // AlarmSoundLock.
    plat::EndThreadBounded(thread, 2000);
    a.dw_PlayAudioWavThreadId = 0;
}
}  // namespace

int OnAlarmAudio(int lParam)
{
    if (!g_lpApp) return -1;
    AppGlobals& a = *g_lpApp;
    // lParam 2 stops playback: the started flag is cleared, the stop event is set only while
    // playing, then the thread is ended. Any other lParam starts playback unless it has already
    // started.
    if (lParam == 2) {
        a.f_AlarmAudioStarted = 0;
        if (a.f_AlarmAudioPlaying) {
            SetEvent(a.h_StopAudioWavEvent);
            a.f_AlarmAudioPlaying = 0;
        }
        EndSoundThread(a);
        return 0;
    }
    if (a.f_AlarmAudioStarted) return 0;
    // The old thread ends before the sound it plays is loaded anew.
    EndSoundThread(a);
    if (!a.C_AlarmSound.LoadWaveFile(a.m_Setting.m_strTriggerWavPath)) {
        // One message for a sound that cannot load, not one per event.
        if (a.C_AlarmSound.TakeFailureReport()) plat::MessageBoxId(kMsgAlarmAudio);
        return -1;
    }
    // Both events exist before the thread starts, and its lambda captures them.
    plat::EventHandle stop = plat::CreateEvent(false, false);
    plat::EventHandle done = plat::CreateEvent(false, false);
    std::function<std::unique_ptr<AudioSink>()> factory;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        factory = g_sinkFactory;
    }
    // The factory is copied under g_hookLock and called outside it; with no factory, MakeAlsaSink
    // supplies the sink. A null sink ends with -1 before any thread starts.
    std::shared_ptr<AudioSink> sink(factory ? factory() : MakeAlsaSink());
    if (!sink) return -1;
    AppGlobals* app = &a;
    uint32_t id = 0;
    plat::ThreadHandle thread = plat::CreateThread(
        [app, sink, stop, done]() -> uint32_t {
            uint32_t rc = Play_Alarm_Audio_Thread(app->C_AlarmSound, *sink, stop);
            done->Set();
            return rc;
        },
        &id);
    // After a failed start nothing is stored and f_AlarmAudioStarted stays 0, so the next event
    // tries again.
    if (!thread) return -1;
    {
        std::lock_guard<std::mutex> g(AlarmSoundLock());
        Put(a.h_PlayAudioWavDoneEvent, done);
        Put(a.h_StopAudioWavEvent, stop);
        Put(a.h_PlayAudioWavThread, std::move(thread));
        // Set with the thread: a release that takes the thread clears them.
        a.f_AlarmAudioPlaying = 1;
        a.f_AlarmAudioStarted = 1;
    }
    a.dw_PlayAudioWavThreadId = id;
    return 0;
}

// ---------------------------------------------------------------- keys
int KeyIndexOfControl(int controlId)
{
    // Control 8573 maps straight to key 20. Other ids search every device type's key table and
    // return the first matching key index. Id 0 never matches, and -1 means no key uses the
    // control.
    if (controlId == 8573) return 20;
    for (const auto& r : DeviceTypeTable())
        for (int k = 0; k < kKeyCount; ++k)
            if (r.keys[k].wControlId == controlId && controlId != 0) return k;
    return -1;
}

int PressDeviceKey(int keyIndex)
{
    // The range against kCtrlKeyCommands is checked before any other test.
    if (!g_lpApp || keyIndex < 0 || keyIndex >= kCtrlKeyCommands) return 0;
    // TURBO, PTZ_CONTROL and R.E.T.R have handlers of their own.
    if (keyIndex == 59 || keyIndex == 60 || keyIndex == 61) return 0;
    // On the family, key 56 is sent only for user levels below 2; other devices send it at any
    // level.
    if (keyIndex == 56 && !(g_lpApp->b_UserLevelIndex < 2 || !IsZK10Family())) return 0;
    // The TURBO form applies, while f_TurboOn is set, to the four arrows and the lens keys 30–33,
    // the same keys whose images TurboKeyImages swaps.
    const bool turboKey =
        keyIndex == 54 || keyIndex == 55 || keyIndex == 57 || keyIndex == 58 || (keyIndex >= 30 && keyIndex <= 33);
    return SendDeviceCommand(turboKey && g_lpApp->f_TurboOn.load() ? TRUE : FALSE, static_cast<WORD>(keyIndex));
}
