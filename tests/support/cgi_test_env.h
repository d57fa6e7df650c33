#pragma once
// Shared set-up for command-client tests: a fresh AppGlobals reached through
// g_lpApp, the device address pointed at a loopback port, no session value,
// and a message recorder in place of message boxes.
#include <cstring>
#include <memory>
#include <string>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "platform/messages.h"

namespace testsupport {

struct CgiTestEnv {
    std::unique_ptr<AppGlobals> app = std::make_unique<AppGlobals>();
    std::shared_ptr<plat::RecordingMessageSink> messages = std::make_shared<plat::RecordingMessageSink>();
    std::shared_ptr<plat::MessageSink> previousSink;

    CgiTestEnv()
    {
        g_lpApp = app.get();
        g_strLocalIP = "127.0.0.1";
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        app->m_Setting.m_strServerName = "127.0.0.1";
        app->m_Setting.m_wWebPort = 0;
        app->m_Setting.m_szServerHostName.clear();
        previousSink = plat::SetMessageSink(messages);
    }
    ~CgiTestEnv()
    {
        plat::SetMessageSink(previousSink);
        g_lpApp = nullptr;
    }
    void PointAt(uint16_t port) { app->m_Setting.m_wWebPort = port; }
};

}  // namespace testsupport
