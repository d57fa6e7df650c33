#pragma once
// The session buttons and device keys of the main window, without widgets:
// CONNECT/DISCONNECT, RESOLUTION, IMAGE QUALITY, colour fetch, SNAPSHOT,
// RECORD, the configuration fetch of SYSTEM CONFIG, R.E.T.R, ACTION/PRESET,
// the re-login status texts, the alarm sound and the 68 key buttons. The main
// window calls these and shows their results on its buttons.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel/types.h"
#include "platform/thread.h"

class AudioSink;

// Control ids of the function buttons and toggles.
constexpr int IDC_CONNECT = 1002;
constexpr int IDC_RESOLUTION = 1007;
constexpr int IDC_QUALITY = 1008;
constexpr int IDC_COLOUR = 999;
constexpr int IDC_SNAPSHOT = 1004;
constexpr int IDC_RECORD = 1005;
constexpr int IDC_SYSTEM_CONFIG = 1006;
constexpr int IDC_AV_SWITCH = 1001;
constexpr int IDC_TURBO = 8310;
constexpr int IDC_PRESET = 8356;
constexpr int IDC_HOT_POINT = 8352;
constexpr int ID_RETR_MENU = 32781;
constexpr int ID_HOT_POINT_MENU = 32782;
constexpr unsigned WM_POSTALARMAUDIO_CODE = 0x402;
constexpr unsigned WM_SHOWSTATUS_CODE = 0x41B;

// ---------------------------------------------------------------- CONNECT / DISCONNECT
// The re-login thread: the kernel's ReLogin_Thread unless hooks with a
// starter are set (tests); empty hooks bring the kernel's back.
struct ReLoginHooks {
    std::function<plat::ThreadHandle(uint32_t* id)> start;
    std::function<void()> signalStop;  // wakes a running re-login thread for its end
    bool custom = false;               // set for hooks a test put in place
};
void SetReLoginHooks(ReLoginHooks hooks);

// Ends a re-login thread: told to stop, then a bounded end (none is ever left
// running behind the session).
void EndReLoginThread();
// DISCONNECT after its button and status text: the re-login thread (also one
// inside a request) ends and none starts until CONNECT; the stream's reset
// handshake (5 s); the session teardown (10 s) in every phase in which session
// threads exist; f_VideoConnected := 0.
void DisconnectSession();
// CONNECT: a fresh re-login thread; false when it could not be started.
bool StartConnect();

// ---------------------------------------------------------------- picture settings
// RESOLUTION: 0 <-> 1 and "/Setresolution.cgi"; a failure restores the old
// value (4066). Other values send nothing. Returns the resulting value.
DWORD ToggleResolution();
// IMAGE QUALITY: 0 -> 1 -> 2 -> 0 and "/Setquality.cgi"; failure restores (4011).
DWORD CycleQuality();

struct ColourValues {
    int brightness = 0, contrast = 128, hue = 0;
};
// "/GetColor.cgi"; 4064 on failure, 4059 for a value that is not a number in
// 0..255 (nothing is taken then). A missing "CON" is 128, a missing "BRI" or "HUE" 0.
bool FetchColour(ColourValues* out);
ColourValues ParseColourReply(const std::string& reply);

// ---------------------------------------------------------------- configuration
// The sections the SYSTEM CONFIG fetch asks for, in order (option numbers;
// 17 = "ALL" alone) for the stored model and firmware.
std::vector<BYTE> ConfigFetchOrder();
// Fetches them into DeviceConfig; stops at the first failure (false).
bool FetchDeviceConfiguration();

// ---------------------------------------------------------------- toggles
// R.E.T.R: "/SetRetr.cgi" with SET = the opposite of the list's state; 4065 on failure.
bool SendRetrToggle();
// ACTION/PRESET: flips f_PresetMode; returns the new state.
bool TogglePresetMode();

// ---------------------------------------------------------------- re-login status
enum class StatusAction { None, Text, ConnectImage0, ConnectImage1, RepaintBand };
// The effect of WM_SHOWSTATUS (code, value); *text receives the status text
// (for code 3 followed by the re-login's ReLoginFailureCause()).
StatusAction ShowStatusAction(int code, uintptr_t value, std::string* text);

// ---------------------------------------------------------------- recording and snapshot
enum class RecordOutcome { NotConnected, Stopped, Started, Failed };
RecordOutcome ToggleRecord();
// SNAPSHOT: false (4085) before stream data.
bool RequestSnapshot();

// ---------------------------------------------------------------- alarm sound
// Tests put a sink of their own in place of the sound device.
void SetAlarmSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory);
// WM_POSTALARMAUDIO: 0 or -1 (could not start) for a start, 0 for a stop (lParam 2).
int OnAlarmAudio(int lParam);

// ---------------------------------------------------------------- keys
// Key index of a key control id (8573 is key 20 too); -1 for none.
int KeyIndexOfControl(int controlId);
// A key press: turbo for arrows, zoom and focus; MENU only for SUPERVISOR and
// HIGH USER on the 16/8/4-channel family. Returns what SendDeviceCommand did
// (0 also when the press is ignored).
int PressDeviceKey(int keyIndex);
