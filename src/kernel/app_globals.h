#pragma once
// AppGlobals: the one shared state record of the running client, reached
// through g_lpApp. It has no lock: each member has one writer at a time, the
// counters and cross-thread flags are atomic, and the semaphores order the
// hand-offs between threads. Handles are shared objects (null when absent);
// "closing" one resets it, so every release step may run twice.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/device_config.h"
#include "kernel/icmp_echo.h"
#include "kernel/setting_ini.h"
#include "kernel/trace_log.h"
#include "kernel/types.h"
#include "kernel/alarm_sound.h"
#include "kernel/frame_pacing.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

using Flag = std::atomic<uint32_t>;

class PlayerWindowLink;
class BackupFileLock;
// The device model (kernel/device/) and the recording (kernel/recording/)
// parts of the record: held by reference, made and released with the record
// (kernel/session/app.cpp).
class LinkedDeviceList;
class ChannelButtonBar;
class ControlButtonPanel;
class ViewSizeSelector;
struct CtrlDevice;
class FrameRing;
class CAlarmRecord;
class CUserRecord;
class CSchRecord;
class StreamHeaderParser;
struct RTPH_Struct;
struct AppGlobalsParts;

constexpr uint32_t kSocketBufferBytes = 102400;
constexpr uint32_t kPictureBufferBytes = 1572864;
// One decode slot: a picture as the window shows it (4 bytes a pixel), as
// large as any picture the 3-byte picture buffers hold.
constexpr uint32_t kShownPictureBytes = kPictureBufferBytes / 3 * 4;

struct PictureSize {
    WORD width = 0, height = 0;  // the picture's own size
    bool doubled = false;        // shown line-doubled (w x 2h)
};

struct UserTableEntry {
    int valid = 0;
    WORD level = 0;
    DWORD lifeTime = 0;
    std::string name;
    std::string password;
};

struct AppGlobals {
    AppGlobals();
    ~AppGlobals();
    AppGlobals(const AppGlobals&) = delete;
    AppGlobals& operator=(const AppGlobals&) = delete;

    // The objects the reference members below name (declared before them: made first).
    std::unique_ptr<AppGlobalsParts> m_parts;

    // --- Process threads and the kernel mailbox
    // Writer: the GUI thread at start-up and exit; the mailbox words: the poster, holding h_KernelMessagePostSem.
    plat::ThreadHandle h_Process_KernelMessageThread;
    DWORD dw_Process_KernelMessageThreadId = 0;
    plat::ThreadHandle h_Process_Terminate_Thread;
    DWORD dw_Process_Terminate_ThreadId = 0;
    plat::ThreadHandle h_Process_Init_Thread;
    DWORD dw_Process_Init_ThreadId = 0;
    plat::SemaphoreHandle h_KernelMessagePostSem;
    plat::SemaphoreHandle h_KernelMessageReadySem;
    plat::EventHandle h_Process_Notify_TerminateEvent, h_Process_Reply_TerminateEvent;
    plat::EventHandle h_Process_Notify_InitEvent, h_Process_Reply_InitEvent;
    plat::EventHandle h_NotifyGetJPEGImageThreadResetEvent, h_FeedBackForNotifyResetEvent;
    plat::EventHandle h_TimerEvent;
    // Our own: wakes the teardown and rebuild threads for their end, which
    // would otherwise wait without limit.
    plat::EventHandle h_ProcessQuitEvent;
    std::atomic<DWORD> dw_KernelMessage{0};
    std::atomic<uintptr_t> dw_KernelMessageParam1{0};
    std::atomic<DWORD> dw_KernelMessageParam2{0};

    // --- Session threads and events
    // Writer: the rebuild and teardown threads (Init/ExitLoginResource), one at a time under the resource lock.
    plat::ThreadHandle h_ConnectionThread;
    DWORD dw_ConnectionThreadId = 0;
    plat::ThreadHandle h_GetJpegImageThread;
    DWORD dw_GetJpegImageThreadId = 0;
    plat::ThreadHandle h_ComposeImageDataThread;
    DWORD dw_ComposeImageDataThreadId = 0;
    plat::ThreadHandle h_ShowImageDataThread;
    DWORD dw_ShowImageDataThreadId = 0;
    plat::EventHandle h_StartToGetJpegImageEvent;
    plat::EventHandle h_EndofGetJpegImageEvent;  // manual reset
    plat::EventHandle h_StartToShowImageEvent;
    plat::EventHandle h_EndofShowImageEvent;
    plat::EventHandle h_FinishShowImageJobEvent;
    plat::EventHandle h_StartConnectionThreadEvent, h_EndConnectionThreadEvent;

    // --- Other thread handles
    // Writer: the GUI thread; h_ReLoginThread also the kernel dispatcher thread (its re-login cycle).
    plat::ThreadHandle h_ReLoginThread;
    std::atomic<DWORD> dw_ReLoginThreadId{0};
    plat::ThreadHandle h_UpgradeFirmwareThread;
    DWORD dw_UpgradeFirmwareThreadId = 0;
    // Our own: stops the firmware upload thread (its stop signal, hold
    // connection and request in progress), so its bounded end finds it ended.
    // Set on the GUI thread with the handle; empty when there is none.
    std::function<void()> fn_StopUpgradeFirmwareThread;
    plat::ThreadHandle h_PlayAudioWavThread;
    DWORD dw_PlayAudioWavThreadId = 0;
    plat::EventHandle h_ConnectingEvent;

    // --- Video pipeline
    // Writer: buffers and semaphores the GUI thread at start-up; indexes, sizes and timing the video threads.
    std::unique_ptr<uint8_t[]> p_SocketBuffer;
    std::unique_ptr<uint8_t[]> p_ComposeBuffer;
    std::unique_ptr<uint8_t[]> p_DecodeBuffer;
    std::unique_ptr<uint8_t[]> p_FullScreenBuffer;
    size_t n_FullScreenBufferBytes = 0;
    std::unique_ptr<uint8_t[]> p_ResizeBuffer;
    std::atomic<uint8_t*> p_CurrentImage{nullptr};
    plat::SemaphoreHandle h_SocketBufferSem;
    plat::SemaphoreHandle h_ImageSocketBufferSem;
    plat::SemaphoreHandle h_JPEGImageBufferSem;
    plat::SemaphoreHandle JPEGImageBufferRelSem;
    WORD w_SocketBufferCount = 0;
    WORD w_DecodeSlotCount = 0;
    std::unique_ptr<RTPH_Struct[]> p_FrameHeaders;
    WORD w_SocketWriteIndex = 0, w_SocketReadIndex = 0;
    WORD w_OrvixMp4DecodeIndex = 0, w_DecodeIndex = 0;
    std::atomic<WORD> w_ImageWidth{0}, w_ImageHeight{0};  // the last decoded (or black) picture
    std::vector<DWORD> FrameTiming;
    // Per decode slot: the size of the picture it holds (written when it is
    // decoded, before the slot is shown or handed on).
    std::vector<PictureSize> DecodeSlotSize;
    // The size of the picture p_CurrentImage points to, published with it
    // (by the receive thread, or the show thread while pacing is on): what
    // the renderer draws it with.
    // p_CurrentImage holds the picture as shown (media/shown_picture.h):
    // w x h, shown line-doubled (w x 2h) when f_CurrentImageDoubled.
    std::atomic<WORD> w_CurrentImageWidth{0}, w_CurrentImageHeight{0};
    Flag f_CurrentImageDoubled{0};
    // Its interval in ms after the picture before it by the device's time
    // stamps (FrameTiming of its slot; 0: none known), published with it.
    std::atomic<DWORD> dw_CurrentImageInterval{0};
    Flag f_VideoLoss{0};
    std::atomic<BYTE> b_VideoCodec{0};
    std::unique_ptr<uint8_t[]> p_CaptureBuffer;
    Flag f_CaptureRequest{0};
    plat::SemaphoreHandle h_CaptureReadySem;
    WORD w_CaptureWidth = 0, w_CaptureHeight = 0;

    // --- Rate statistics
    // Writer: the receive thread and the thread showing the pictures; the window's information area resets them (GUI thread).
    std::atomic<DWORD> dw_StatStartTick{0};
    std::atomic<DWORD> dw_ReceivedBytes{0};
    std::atomic<DWORD> dw_DataRateKbps{0};
    std::atomic<DWORD> dw_ShownFrames{0};
    Flag f_ShowMarker{0};  // cleared before each frame is shown
    std::atomic<DWORD> dw_LastShownFrames{0}, dw_CurShownFrames{0};

    // --- Session state
    // Writer: the login exchange (login worker or re-login thread); the video flags also the video threads.
    std::atomic<WORD> w_LoginResult{0};
    Flag f_VideoConnected{0};
    Flag f_VideoReceiving{0};
    Flag f_VideoStarted{0};
    std::atomic<int> i_LifeTime{0};
    std::atomic<DWORD> dw_LifeTimeSeconds{0};
    WORD w_UserLevel = 0;
    BYTE b_UserLevelIndex = 0;
    BYTE b_VideoMode = 0;
    BYTE b_VideoStandard = 0;

    // --- Device identity
    // Writer: the login exchange (also on the re-login thread, and the window's
    // set-up on its request worker) while the window reads them; str_DeviceTitle
    // the set-up and the sheet. Texts read and written whole, under their lock.
    SharedText str_FirmwareVersion;
    SharedText str_BootVersion, str_2041Version, str_FPGAVersion;
    SharedText str_ProductID;
    SharedMacText sz_MacAddress;
    SharedText str_HostName;
    BYTE b_MultiCh = 0;
    DWORD dw_FeatureBits = 0;
    SharedText str_DeviceTitle;
    std::string str_ProgramVersion;

    // --- Device configuration
    // Writer: the configuration sheet (GUI thread).
    DeviceConfigImages DeviceConfig;  // raw section images (GetSysCfg / SetSysCfg)
    UserTableEntry UserTable[5];

    // --- Settings
    // Writer: the GUI thread (windows and sheet); workers only read.
    CSettingINI m_Setting;
    BYTE b_TurboRepeatStep = 0;

    // --- Main window state
    // Writer: the GUI thread; m_wAlarmData and st_DeviceTime the receive thread (header parser).
    void* h_MainDialogHandle = nullptr;
    void* p_MainDialog = nullptr;
    WORD w_LayoutMode = 0;
    BYTE b_ImageSizeCode = 0, b_PrevImageSizeCode = 0;
    float fl_UIScale = 1.0f;
    WORD w_LogPixelsX = 96, w_LogPixelsY = 96;
    Flag f_SnapshotRequest{0};
    BYTE b_HotPointMode = 0;
    WORD w_HotPointX = 0, w_HotPointY = 0;
    struct { int x = 0, y = 0; } pt_MousePos;
    WORD w_MarkRect[4] = {};
    WORD w_MarkFrames = 0;
    BYTE f_MouseOutsideInfoArea = 0;
    plat::SYSTEMTIME st_DeviceTime;
    Flag f_PowerOn{0}, f_TurboOn{0}, f_PresetMode{0};
    void* p_SystemDialog = nullptr;
    LinkedDeviceList& C_ControlD;  // devices linked to the connected device
    ChannelButtonBar& C_ChannelButtonBar;
    ControlButtonPanel& C_ControlButtonPanel;
    ViewSizeSelector& C_ViewSizeSelector;
    FramePacingTimer C_FramePacingTimer;  // show-thread pacing (no model turns it on)
    std::atomic<WORD> m_wAlarmData{0};  // alarm inputs of the current frame header
    Flag f_SystemDialogOpen{0};
    // The video-setting block: no request fills or sends it; the Video
    // Setting page reads it and its apply writes it. Offsets: 2 video type
    // (0 JPEG, 4 MPEG4), 4 u16 bit-rate code, 7 width code, 8 height code,
    // 9 width / 16, 10 height / 16, 11 quality, 12 set for a width of 176.
    std::array<BYTE, 16> VideoSetting{};

    // --- Alarm and recording
    // Writer: the GUI thread and the kernel dispatcher (alarm sound); the recorders guard their own state.
    plat::EventHandle h_PlayAudioWavDoneEvent, h_StopAudioWavEvent;
    Flag f_AlarmAudioPlaying{0}, f_AlarmAudioStarted{0};
    AlarmSound C_AlarmSound;
    ::FrameRing& FrameRing;
    CAlarmRecord& C_AlarmRecord;
    CUserRecord& C_UserRecord;
    CSchRecord& C_SchRecord;
    StreamHeaderParser& C_StreamHeaderParser;
    Flag dw_NewHeaderFormat{0};

    // --- Serial-command macros ("CtrlFile.ini")
    // Writer: the GUI thread at start-up (InitKernelObject reads the file).
    DWORD dw_CtrlDeviceCount = 0;
    std::vector<CtrlDevice>& p_CtrlDevices;  // the loaded table; empty when none

    // --- Player and network-backup link
    // Writer: the GUI thread (start-up, the download page); the player's answers arrive through h_PlayerWindow.
    DWORD dw_PlayerProcessId = 0;
    // The player's "window": our connection to its socket (config/core/player_link.h).
    std::shared_ptr<PlayerWindowLink> h_PlayerWindow;
    Flag f_PlayerAcked{0}, f_PlayerStopped{0};
    std::atomic<DWORD> dw_PlayerNotifyBytes{0};
    Flag f_PlayerStarted{0};
    // The backup mutex: a lock file shared with the player by name.
    std::shared_ptr<BackupFileLock> h_NetworkBkMutex;
    char sz_NetworkBkMutexName[32] = {};

    // --- Logs
    // Writer: the GUI thread opens and closes it; any thread writes lines (the log locks itself).
    DebugTraceLog C_DebugTraceLog;

    // --- Language library and ping helper (neither is used by any window)
    // Writer: the GUI thread at start-up and exit.
    void* h_LanguageDll = nullptr;
    IcmpEcho C_IcmpEcho;
};

// The running client's state; null before start-up and after exit.
extern AppGlobals* g_lpApp;
// This PC's IPv4 address as dotted text: the "Host" value of every request.
extern std::string g_strLocalIP;
// The session value of the current login, sent as "Cookie" with every request.
// A login on one thread rewrites it while requests on others read it: once
// threads run, it is read and written only through SessionId() and
// SetSessionId(), which take its lock.
extern char g_szSessionID[64];
std::string SessionId();
// Replaces the value (at most 63 bytes are kept); an empty text clears it.
void SetSessionId(std::string_view value);
