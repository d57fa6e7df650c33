#pragma once
// Start-up and shut-down of the client, and the release and create steps of
// the shared state (buffers, semaphores, process and session resources).
#include <cstdint>
#include <mutex>
#include <string>

#include "kernel/app_globals.h"
#include "kernel/main_window_hooks.h"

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
