#pragma once
// Start-up and shut-down of the client, and the release and create steps of
// the shared state (buffers, semaphores, process and session resources).
#include <cstdint>
#include <mutex>
#include <string>

#include "kernel/app_globals.h"

// What the start-up gives the login window.
struct LoginPrefill {
    std::string serverName;
    std::string userName;
    std::string webPort;  // decimal text
    std::string hidden;   // the hidden fifth field: "1200"
};

// The windows the start-up runs; the GUI supplies them, tests fake them.
class AppWindows {
public:
    virtual ~AppWindows() = default;
    // Runs the login window modally; true when it ended with OK (after a
    // successful login, w_LoginResult set by it).
    virtual bool RunLoginDialog(const LoginPrefill& prefill) = 0;
    // Runs the main window modally until the user closes the client; its
    // destruction stops recording, ends the threads and saves the settings.
    virtual void RunMainWindow() = 0;
    // The display's dots per inch (horizontal, vertical) as its screen reports
    // them; 96 each where there is no screen to ask.
    virtual void ScreenDpi(int* x, int* y)
    {
        *x = 96;
        *y = 96;
    }
};

// What the kernel threads ask of the main window while it stands.
class MainWindowHooks {
public:
    virtual ~MainWindowHooks() = default;
    // Command 2: draw the current picture, then set h_FinishShowImageJobEvent.
    virtual void ShowImageJob() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ClearInfoTexts() = 0;
    // The session life time has run out: close the main window (and the client).
    virtual void PostLifeTimeUp() = 0;
    // Show the CONNECT button as disconnected.
    virtual void ShowDisconnected() = 0;

    // The live video and re-login side. Called from worker threads: a window
    // posts these to its own thread. Without a window they do nothing.
    // WM_POSTALARMAUDIO: lParam 0 starts the alarm sound, 2 stops it.
    virtual void PostAlarmAudio(int /*lParam*/) {}
    // Motion auto switch: show channel n (1-based).
    virtual void SelectChannel(int /*channel*/) {}
    // WM_UPDATEINFOAREA: repaint the information area (device clock, notices).
    virtual void PostUpdateInfoArea() {}
    // WM_CMOSSTATE to the camera-sensor toolbar.
    virtual void PostCmosState(uint8_t /*state*/) {}
    // The size of the picture about to be shown (the window lays itself out
    // for it), and the channel of every decoded picture.
    virtual void OnImageSize(uint16_t /*width*/, uint16_t /*height*/) {}
    virtual void SetCurrentChannel(int /*channel*/) {}
    // WM_SHOWSTATUS from the re-login thread (code in lParam).
    virtual void PostShowStatus(int /*code*/, uintptr_t /*wParam*/) {}
    // Re-login: clear the alarm-channel text; put the PTZ control button back
    // to its first image; reload the button set and lay out after a login;
    // show the RECORD button as recording.
    virtual void ClearAlarmChannelText() {}
    virtual void ResetPtzControlButton() {}
    virtual void ApplyDeviceLayout() {}
    virtual void ShowRecording(bool /*on*/) {}
    // The decode buffer [begin, begin + bytes) is about to be written or
    // freed: a window still showing a picture there copies it first.
    virtual void LetGoOfPicture(const uint8_t* /*begin*/, size_t /*bytes*/) {}
};
void SetMainWindowHooks(MainWindowHooks* hooks);
MainWindowHooks* GetMainWindowHooks();

class CMarvolenApp {
public:
    explicit CMarvolenApp(AppWindows& windows) : m_windows(windows) {}
    // The start-up; always false (the exit sequence follows).
    bool InitInstance();
    // The exit sequence; returns the exit code.
    int ExitInstance();

private:
    AppWindows& m_windows;
};

int InitLocalAddress();
int InitKernelObject();
int InitDisplayScale(int logPixelsX = 96, int logPixelsY = 96);
int AllocateSystemBuffer();
int FreeSystemBuffer();
int InitialSemaphore();
int ReleaseSystemSemaphore();
int InitProcessResource();
int ExitProcessResource();
int InitLoginResource();
int ExitLoginResource();

// The main window's share of the shut-down: stop the recorders, end the
// session and process threads and save "Setting.ini".
void MainWindowShutdown();

// Held by the release and create steps of the session resources; one runs at a time.
std::recursive_mutex& SessionResourceLock();
// The alarm sound thread and its stop and done events are replaced together
// under this lock (the window starts and ends the sound, the exit takes
// them), so whoever takes the thread also holds the stop that ends it. Held
// only for the exchange of the handles, never across a wait.
std::mutex& AlarmSoundLock();

// Test hook: how the local address is found (defaults to the socket layer's).
void SetLocalAddressProvider(std::string (*provider)());
