// The simulated device's "/SyncTime.cgi": accepted forms, refused ones
// (keys, order, values, Cookie place) and the level it needs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_time.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "support/cgi_test_env.h"

using testsupport::CgiTestEnv;

namespace {

// One /SyncTime.cgi form: its gtest name, whether Cookie is added before or after the parameters,
// the parameters in sending order, and the HTTP status expected back.
struct SyncCase {
    const char* name;
    bool cookieFirst;
    std::vector<std::pair<std::string, std::string>> params;
    DWORD status;  // 0 = accepted
};

class SimTime : public ::testing::TestWithParam<SyncCase> {};

// Each case starts its own ZK40 device with the time command installed, logs in as "admin" and
// sends the case's parameters in order, with Cookie placed first or last as the case says. The
// returned store lists accepted syncs, so a refused form must leave it empty and an accepted one
// must add exactly one.
TEST_P(SimTime, QueryForms)
{
    CgiTestEnv env;
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    simdevice::Device dev(o);
    auto store = simdevice::InstallTimeCommand(dev);
    ASSERT_TRUE(dev.Start());
    env.PointAt(dev.Port());
    env.app->m_Setting.m_strUsername = "admin";
    env.app->m_Setting.m_strPassword = "1234";
    ASSERT_TRUE(PerformLogin().Ok());
    const SyncCase& c = GetParam();
    CgiRequest r(CGI_SYNCTIME);
    if (c.cookieFirst) r.AddCookie();
    for (const auto& p : c.params) r.AddStringParam(p.first, p.second);
    if (!c.cookieFirst) r.AddCookie();
    CgiReplyStatus status;
    const BOOL ok = OrvixSendCommand(CGI_SYNCTIME, r.GetUrl(), nullptr, 0, &status, nullptr, nullptr, 0, 5, 5, true);
    // OrvixSendCommand returns a BOOL, so only zero versus nonzero is compared with whether the
    // case expects acceptance; dwHttpStatus must then be 0 on success.
    EXPECT_EQ(ok != 0, c.status == 0);
    EXPECT_EQ(status.dwHttpStatus, c.status);
    EXPECT_EQ(store->Accepted().size(), c.status == 0 ? 1u : 0u);
}

using P = std::vector<std::pair<std::string, std::string>>;
// Mode 1 takes ServerMode, Server only when ServerMode is 0, NationID, and a signed Hour and
// Minute. Mode 0 takes Year, Month, Day, Hour, Minute and Second in that order. The refusals show
// that 29 February passes in 2024 but not in 2023, NationID 75 is refused, Month before Year is
// refused, and a negative Hour is refused in Mode 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, SimTime,
    ::testing::Values(
        SyncCase{"SntpAutomatic", true, P{{"Mode", "1"}, {"ServerMode", "1"}, {"NationID", "18"}, {"Hour", "-3"}, {"Minute", "-30"}}, 0},
        SyncCase{"SntpNamed", true, P{{"Mode", "1"}, {"ServerMode", "0"}, {"Server", "pool.ntp.org"}, {"NationID", "0"}, {"Hour", "-12"}, {"Minute", "0"}}, 0},
        SyncCase{"User", true, P{{"Mode", "0"}, {"Year", "2024"}, {"Month", "2"}, {"Day", "29"}, {"Hour", "23"}, {"Minute", "59"}, {"Second", "59"}}, 0},
        SyncCase{"CookieLast", false, P{{"Mode", "1"}, {"ServerMode", "1"}, {"NationID", "18"}, {"Hour", "-3"}, {"Minute", "-30"}}, 400},
        SyncCase{"NamedWithoutServer", true, P{{"Mode", "1"}, {"ServerMode", "0"}, {"NationID", "1"}, {"Hour", "-11"}, {"Minute", "0"}}, 400},
        SyncCase{"ServerWhenAutomatic", true, P{{"Mode", "1"}, {"ServerMode", "1"}, {"Server", "x"}, {"NationID", "1"}, {"Hour", "-11"}, {"Minute", "0"}}, 400},
        SyncCase{"ZoneOutOfTable", true, P{{"Mode", "1"}, {"ServerMode", "1"}, {"NationID", "75"}, {"Hour", "0"}, {"Minute", "0"}}, 400},
        SyncCase{"NotADate", true, P{{"Mode", "0"}, {"Year", "2023"}, {"Month", "2"}, {"Day", "29"}, {"Hour", "1"}, {"Minute", "1"}, {"Second", "1"}}, 400},
        SyncCase{"KeysOutOfOrder", true, P{{"Mode", "0"}, {"Month", "3"}, {"Year", "2024"}, {"Day", "5"}, {"Hour", "7"}, {"Minute", "8"}, {"Second", "9"}}, 400},
        SyncCase{"SignedHourOfDay", true, P{{"Mode", "0"}, {"Year", "2024"}, {"Month", "3"}, {"Day", "5"}, {"Hour", "-7"}, {"Minute", "8"}, {"Second", "9"}}, 400}),
    [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

// The only account is "guest" at kHighUser, so a well-formed automatic sync reaches the level
// check and gets 403, and the store records nothing.
TEST(SimTimeLevel, NeedsASupervisor)
{
    CgiTestEnv env;
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    o.accounts = {{"guest", "1111", simdevice::kHighUser, simdevice::kLifeTimeUnlimited}};
    simdevice::Device dev(o);
    auto store = simdevice::InstallTimeCommand(dev);
    ASSERT_TRUE(dev.Start());
    env.PointAt(dev.Port());
    env.app->m_Setting.m_strUsername = "guest";
    env.app->m_Setting.m_strPassword = "1111";
    ASSERT_TRUE(PerformLogin().Ok());
    CgiRequest r(CGI_SYNCTIME);
    r.AddCookie();
    r.AddIntParam("Mode", 1);
    r.AddIntParam("ServerMode", 1);
    r.AddIntParam("NationID", 26);
    r.AddIntParam("Hour", 0);
    r.AddIntParam("Minute", 0);
    CgiReplyStatus status;
    EXPECT_FALSE(OrvixSendCommand(CGI_SYNCTIME, r.GetUrl(), nullptr, 0, &status, nullptr, nullptr, 0, 5, 5, true));
    EXPECT_EQ(status.dwHttpStatus, 403u);
    EXPECT_TRUE(store->Accepted().empty());
}

}  // namespace
