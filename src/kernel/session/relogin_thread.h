#pragma once
// The re-login thread ReLogin_Thread: repeats the login and the device
// information with a back-off until both succeed, then brings the session up
// again (rebuild, manual recording resumed, stream started). It runs for
// CONNECT and after a lost video stream (kernel command 1). Its progress goes
// to the main window as WM_SHOWSTATUS status codes.
#include <cstdint>
#include <string>

#include "platform/thread.h"

// WM_SHOWSTATUS status codes (lParam).
enum ReLoginStatus : int {
    RELOGIN_STATUS_ELAPSED = 0,    // wParam: seconds since the thread started
    RELOGIN_STATUS_START = 1,      // wParam: pointer to "Start login"
    RELOGIN_STATUS_FAILED = 3,
    RELOGIN_STATUS_CONNECTED = 5,
    RELOGIN_STATUS_RETRY = 6,
    RELOGIN_STATUS_TOO_MANY = 7,
};
constexpr unsigned WM_SHOWSTATUS = 0x41B;

// The thread's pauses; tests shorten them.
struct ReLoginTiming {
    uint32_t refusedWaitMs = 20000;  // after a refusal for too many users
    uint32_t failedPauseMs = 3000;   // after a failed attempt, before status 3
    uint32_t backoffUnitMs = 3000;   // back-off: (n / 2000 + 1) units, at most 10
    uint32_t retryPauseMs = 2000;    // between status 6 and the next attempt
    uint32_t startDelayMs = 2000;    // between the rebuild and the stream start
};
void SetReLoginTiming(const ReLoginTiming& timing);
ReLoginTiming GetReLoginTiming();

// Why the latest attempt failed, as the login window words it (e.g.
// "127.0.0.1:8080 refused the connection"); set before status code 3 is
// posted, "" while none has failed since the thread started or once it connected.
std::string ReLoginFailureCause();

// The back-off after `failedBefore` failed attempts.
uint32_t ReLoginBackoffMs(uint32_t failedBefore, uint32_t unitMs = 3000);

// The thread routine.
uint32_t ReLogin_Thread(void* unused);

// Starts a re-login thread (the starter the dispatcher calls for command 1;
// the caller keeps the handle in h_ReLoginThread). An earlier one is told to
// stop first. Null when re-login is disabled (after DISCONNECT).
plat::ThreadHandle StartReLoginThread(uint32_t* id);
// Tells every running re-login thread to stop: its pauses end and a request
// it is inside is woken at once.
void SignalReLoginStop();
// Tells every re-login thread to stop and waits for each (a bounded end);
// with `disable`, no re-login thread starts any more until EnableReLogin
// (DISCONNECT, shut-down). True when every one ended by itself.
bool EndReLoginThreads(uint32_t ms, bool disable);
// CONNECT and a new process start: re-login threads may start again.
void EnableReLogin();
// False between DISCONNECT (or shut-down) and the next CONNECT: a lost stream
// then starts no re-login and a session rebuild builds nothing.
bool ReLoginEnabled();
