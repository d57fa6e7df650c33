/*
 * Logs the client into a simulated device, then fetches the device information and the whole
 * system configuration, failing the test fatally at the first step that fails.
 */
#include "support/device_session.h"

#include <gtest/gtest.h>

#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "platform/sync.h"

namespace {
// ASSERT_TRUE can only return from a void function, so the steps live here and the public wrapper
// reads the request count after them; the record and snapshot paths are emptied before login.
void loginAndFetch(simdevice::Device& dev, AppGlobals& app, const std::string& user, const std::string& password)
{
    CSettingINI& s = app.m_Setting;
    s.m_wWebPort = dev.Port();
    s.m_strUsername = user;
    s.m_strPassword = password;
    s.m_strRecordPath = "";
    s.m_strSnapshotPath = "";
    ASSERT_TRUE(PerformLogin().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    ASSERT_TRUE(dev.WaitForRequests(dev.Requests().size(), 5000));
    plat::Sleep(20);
}
}  // namespace

size_t LoginAndFetchConfiguration(simdevice::Device& dev, AppGlobals& app, const std::string& user,
                                  const std::string& password)
{
    loginAndFetch(dev, app, user, password);
    return dev.Requests().size();
}
