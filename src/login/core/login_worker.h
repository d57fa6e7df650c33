#pragma once
// The worker behind the connect dialog: logs in with the login window's
// address, user name, password and port, reads the device information (user
// level, versions) and tells the dialog the result. One instance for the
// process, created on first use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "login/core/firmware_upload.h"
#include "platform/thread.h"

// Result message of the worker to the connect dialog (lParam 1 success, -1 failure).
constexpr int WM_LOGINRESULT = 0x42B;

class CgiCancelToken;

class Login {
public:
    // Creates the instance when there is none; returns it.
    static Login* CreateInstance();
    // Nothing in the client deletes the instance while it runs; tests do.
    static void DeleteInstance();
    ~Login();

    // Starts the worker with the texts and the window below; a worker of an
    // earlier dialog is ended first. Returns whether the thread started.
    bool CreateThread();
    // Wakes the worker's request (no other thread's) and gives it a bounded end.
    void EndThread();
    bool Running() const { return m_hThread && !m_hThread->HasEnded(); }

    plat::ThreadHandle m_hThread;
    uint32_t m_dwThreadId = 0;
    std::array<uint32_t, 2> m_dwUnused{};
    std::shared_ptr<UpgradeLink> m_notify;  // the window to notify
    uint32_t m_dwFlag = 0;
    std::string m_strServerName, m_strUsername, m_strPassword, m_strPort;
    uint16_t m_wReplySeconds = 15;  // how long each request waits for its reply

private:
    std::shared_ptr<CgiCancelToken> m_cancel;  // stops the requests of the running worker
    Login() = default;
};

extern Login* g_pLogin;

struct LoginWorkerRequest {
    std::string serverName, userName, password, port;
    std::shared_ptr<UpgradeLink> notify;
    uint16_t replySeconds = 15;
};

// The worker's routine.
uint32_t Login_Worker_Thread(const LoginWorkerRequest& request);

// The web port from its text: leading decimal digits (atoi rule), kept in 16 bits.
uint16_t WebPortFromText(const std::string& text);
