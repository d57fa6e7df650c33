// Login and device-information exchanges against a scripted loopback peer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"
#include "support/cgi_test_env.h"
#include "support/fake_cgi_peer.h"

using testsupport::CannedReply;
using testsupport::CgiTestEnv;
using testsupport::FakeCgiPeer;

namespace {
// Builds a script entry that answers one request with status 200 and the given body, sent as a
// single segment.
CannedReply Ok(const std::string& body) { return CannedReply{{FakeCgiPeer::Reply(200, body)}}; }

// Keeps everything before the first CRLF, which is the request line. If there is no CRLF, `find`
// gives npos and the whole request comes back.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Points the environment at the given port and sets the account that every expected login URL in
// this file shows (`Username=admin&Password=pass`).
void Credentials(CgiTestEnv& env, uint16_t port)
{
    env.PointAt(port);
    env.app->m_Setting.m_strUsername = "admin";
    env.app->m_Setting.m_strPassword = "pass";
}
}  // namespace

TEST(KeyValueReply, ValuesAndMovingPosition)
{
    // Repeated keys (MID, MTYPE) let the test check that reading moves forward through the reply.
    std::string_view t = "Session-ID=abc;Firmware-Version=1006;MID=1;MTYPE=1;MID=2;MTYPE=5;Host-Name=cam";
    std::string v;
    EXPECT_TRUE(ReadReplyValue(t, "Session-ID=", 0, &v));
    EXPECT_EQ(v, "abc");
    // A value at the very end without ";" runs to the end.
    EXPECT_TRUE(ReadReplyValue(t, "Host-Name=", 0, &v));
    EXPECT_EQ(v, "cam");
    // A key that is not in the reply gives false.
    EXPECT_FALSE(ReadReplyValue(t, "Product-ID=", 0, &v));
    // `next` receives the position after the match. Feeding it back as `pos` reads the following
    // occurrence of the same key.
    size_t pos = 0, next = 0;
    long n = 0;
    ASSERT_TRUE(ReadReplyNumber(t, "MID", 1, &n, pos, &next));
    EXPECT_EQ(n, 1);
    // Without this step the same MID=1 would be read again.
    pos = next;
    ASSERT_TRUE(ReadReplyNumber(t, "MID", 1, &n, pos, &next));
    EXPECT_EQ(n, 2);
    pos = next;
    // Only two MID entries exist, so a third read from past the second one fails.
    EXPECT_FALSE(ReadReplyNumber(t, "MID", 1, &n, pos, &next));
}

// The cases fix the accepted token: 1 to 63 characters. Blank, `&`, `=`, `%`, CR/LF, `#`, `?` and
// bytes of 0x80 and above are refused, since any of them could change the request that carries the
// token.
TEST(KeyValueReply, SessionTokenRule)
{
    struct Case {
        std::string value;
        bool ok;
    } cases[] = {{"A1b2C3", true},        {"x-y_z.~!", true},       {"", false},        {std::string(63, 'a'), true},
                 {std::string(64, 'a'), false}, {"ab cd", false},   {"a&b", false},     {"a=b", false},
                 {"a%20", false},       {"a\r\nX", false},        {"a#b", false},     {"a?b", false},
                 {"\x80\x81", false}};
    // The value is streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(IsAcceptableSessionToken(c.value), c.ok) << c.value;
}

TEST(KeyValueReply, ServerStringType)
{
    // A dotted numeric address gives 2. A name, or an address with a trailing letter, gives 1.
    EXPECT_EQ(GetServerStringType("192.168.1.10"), 2);
    EXPECT_EQ(GetServerStringType(""), 2);
    EXPECT_EQ(GetServerStringType("localhost"), 1);
    EXPECT_EQ(GetServerStringType("10.0.0.1a"), 1);
}

TEST(LoginExchange, Zk40LoginThenDeviceInformationCarriesNewhrAndCookie)
{
    CgiTestEnv env;
    // Two replies in order: the first answers the login, the second answers the device-information
    // request.
    FakeCgiPeer peer({Ok("Session-ID=Sx93k;Firmware-Version=1006;Product-ID=ZK40;MAC-Address=00a0b1c2d3e4;"
                         "Host-Name=gate"),
                      Ok("LIFETIME=15;VIDEOMODE=1;USERLEVEL=20;LINKDEVICE=14;Boot-Version=B1;2041-Version=X2;"
                         "FPGA-Version=F3")});
    Credentials(env, peer.Port());
    // The channel is set to 5 so that the ZK40 rewrite to channel 1 can be seen in the second
    // request.
    env.app->m_Setting.m_bSelectedChannel = 5;
    env.app->m_Setting.m_dwImageResolution = 1;
    env.app->m_Setting.m_dwAlarmTriggerQuality = 2;
    LoginResult r = PerformLogin();
    ASSERT_EQ(r.status, LoginStatus::Success);
    EXPECT_STREQ(g_szSessionID, "Sx93k");
    // After a successful login, both the login result and the user level are 30. The later
    // USERLEVEL=20 in the device information lowers the user level only.
    EXPECT_EQ(env.app->w_LoginResult.load(), 30);
    EXPECT_EQ(env.app->w_UserLevel, 30);
    EXPECT_EQ(env.app->str_FirmwareVersion, "1006");
    EXPECT_EQ(env.app->str_ProductID, "ZK40");
    EXPECT_EQ(env.app->sz_MacAddress.Text(), "00a0b1c2d3e4");
    // The last two MAC bytes, parsed from the hex text (0xD3, 0xE4), are kept as the
    // last-connection bytes.
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC1, 0xD3);
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC2, 0xE4);
    EXPECT_EQ(env.app->str_HostName, "gate");

    // NEWHR=1 is sent because this is a ZK40 at firmware 1006. The parameterised cases below show
    // that 1005 would not send it.
    ASSERT_TRUE(RequestDeviceInformation());
    // The peer is stopped before its request log is read, so that both requests are recorded.
    peer.Stop();
    auto req = peer.Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(RequestLine(req[0]), "GET /Login.cgi?Username=admin&Password=pass HTTP/1.1");
    // A ZK40 whose saved channel is 5 is asked for channel 1.
    EXPECT_EQ(RequestLine(req[1]), "GET /Getdeviceinfo.cgi?Cookie=Sx93k&RES=1&QUA=2&CH=1&NEWHR=1 HTTP/1.1");
    EXPECT_EQ(env.app->m_Setting.m_bSelectedChannel, 1);
    EXPECT_EQ(env.app->dw_NewHeaderFormat.load(), 1u);
    EXPECT_EQ(env.app->i_LifeTime.load(), 15);
    EXPECT_EQ(env.app->b_VideoMode, 1);
    EXPECT_EQ(env.app->w_UserLevel, 20);
    EXPECT_EQ(env.app->str_BootVersion, "B1");
    EXPECT_EQ(env.app->str_2041Version, "X2");
    EXPECT_EQ(env.app->str_FPGAVersion, "F3");
    // MULTICH is absent from the reply, so the device is taken as single-channel.
    EXPECT_EQ(env.app->b_MultiCh, 0);
    // LINKDEVICE=14 alone yields one valid master of type 14.
    ASSERT_EQ(env.app->C_ControlD.Count(), 1);
    EXPECT_EQ(env.app->C_ControlD.Entry(0).bType, 14);
    EXPECT_EQ(env.app->C_ControlD.Entry(0).wKind, LINKED_VALID | LINKED_MASTER);
}

TEST(LoginExchange, FailureStatusesAndTheirCodes)
{
    struct Case {
        const char* name;
        std::string reply;
        LoginStatus status;
        int code;
        // The expected `w_LoginResult`: 102 for too many users, 100 for every other failure here.
        WORD loginResult;
    } cases[] = {
        {"202", FakeCgiPeer::Reply(202, ""), LoginStatus::TooManyUsers, 2, 102},
        {"401", FakeCgiPeer::Reply(401, ""), LoginStatus::HttpStatus, 1, 100},
        {"no session", FakeCgiPeer::Reply(200, "Firmware-Version=1006;Product-ID=ZK40;"), LoginStatus::NoSession, 1, 100},
        {"empty", FakeCgiPeer::Reply(200, ""), LoginStatus::NoSession, 1, 100},
        {"session with blank", FakeCgiPeer::Reply(200, "Session-ID=ab cd;"), LoginStatus::NoSession, 1, 100},
        {"session with &", FakeCgiPeer::Reply(200, "Session-ID=a&Cookie=b;"), LoginStatus::NoSession, 1, 100},
        {"session too long", FakeCgiPeer::Reply(200, "Session-ID=" + std::string(64, 'k') + ";"), LoginStatus::NoSession, 1, 100},
        {"reply over 1023 bytes", FakeCgiPeer::Reply(200, "Session-ID=ok;" + std::string(1100, 'p')), LoginStatus::NoSession, 1, 100},
        {"unknown model", FakeCgiPeer::Reply(200, "Session-ID=ok1;Firmware-Version=1001;Product-ID=zk40;"), LoginStatus::UnsupportedModel, 3, 100},
        {"head never ends", "HTTP/1.1 200 OK\r\n", LoginStatus::NoReply, 1, 100},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh environment and peer, so no state carries over between cases.
        CgiTestEnv env;
        FakeCgiPeer peer({CannedReply{{c.reply}}});
        Credentials(env, peer.Port());
        // A stale session value is planted so the test can see which failures clear it.
        std::strcpy(g_szSessionID, "old");
        LoginResult r = PerformLogin();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(LoginFailedCode(r.status), c.code) << c.name;
        EXPECT_EQ(env.app->w_LoginResult.load(), c.loginResult) << c.name;
        // Model names are case-sensitive: "zk40" is refused, but only after the session, firmware
        // and model were already stored.
        if (c.status == LoginStatus::UnsupportedModel) {
            // Refused after the session value, firmware and model were stored.
            EXPECT_STREQ(g_szSessionID, "ok1");
            EXPECT_EQ(env.app->str_ProductID, "zk40");
            EXPECT_EQ(env.app->str_FirmwareVersion, "1001");
        } else {
            EXPECT_STREQ(g_szSessionID, "") << c.name;
        }
    }
    // Texts by failure code, as `LoginFailedCode` gives them: 1, 2 and 3.
    EXPECT_STREQ(LoginFailedText(1), "Login procedure failed");
    EXPECT_STREQ(LoginFailedText(2), "Too many user");
    EXPECT_STREQ(LoginFailedText(3), "No support this device");
}

TEST(LoginExchange, ReloginAcceptsAnyModelAndReplyWithoutProductId)
{
    CgiTestEnv env;
    FakeCgiPeer peer({Ok("Session-ID=q1;Product-ID=XX99;"), Ok("Session-ID=q2;Firmware-Version=1050")});
    Credentials(env, peer.Port());
    LoginOptions relogin;
    // With this option off, a relogin accepts a model (XX99) that a first login would refuse.
    relogin.fRefuseUnknownModel = false;
    EXPECT_EQ(PerformLogin(relogin).status, LoginStatus::Success);
    EXPECT_EQ(env.app->str_ProductID, "XX99");
    // Default options again: a reply with no "Product-ID=" is not refused as an unknown model.
    EXPECT_EQ(PerformLogin().status, LoginStatus::Success);  // no "Product-ID=" passes
    EXPECT_STREQ(g_szSessionID, "q2");
    EXPECT_EQ(env.app->str_FirmwareVersion, "1050");
}

TEST(LoginExchange, CredentialsThatWouldChangeTheRequestAreEncoded)
{
    CgiTestEnv env;
    FakeCgiPeer peer({Ok("Session-ID=z;")});
    Credentials(env, peer.Port());
    env.app->m_Setting.m_strPassword = "p&w=1 #";
    EXPECT_TRUE(PerformLogin().Ok());
    peer.Stop();
    EXPECT_EQ(RequestLine(peer.Requests()[0]), "GET /Login.cgi?Username=admin&Password=p%26w%3D1%20%23 HTTP/1.1");
}

TEST(LoginExchange, BadMacKeepsLastConnectionBytes)
{
    CgiTestEnv env;
    // The first MAC has a non-hex last character; the second has only 10 of its 12 characters.
    FakeCgiPeer peer({Ok("Session-ID=m;MAC-Address=00a0b1c2d3eG;"), Ok("Session-ID=m;MAC-Address=00a0b1c2d3;")});
    Credentials(env, peer.Port());
    // Sentinel values; both bad MACs must leave them untouched.
    env.app->m_Setting.m_wLastConnectionMAC1 = 7;
    env.app->m_Setting.m_wLastConnectionMAC2 = 8;
    EXPECT_TRUE(PerformLogin().Ok());
    EXPECT_EQ(env.app->sz_MacAddress.Text(), "00a0b1c2d3eG");
    EXPECT_TRUE(PerformLogin().Ok());
    // The short MAC is kept as text padded with NULs to 12 bytes, but it yields no MAC bytes.
    EXPECT_EQ(env.app->sz_MacAddress.Text(), std::string("00a0b1c2d3\0\0", 12));
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC1, 7);
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC2, 8);
}

TEST(LoginExchange, HostNameLoginRemembersNameAndFailedOneGivesItBack)
{
    CgiTestEnv env;
    FakeCgiPeer peer({Ok("Session-ID=h;")});
    Credentials(env, peer.Port());
    env.app->m_Setting.m_strServerName = "localhost";
    EXPECT_TRUE(PerformLogin().Ok());
    // A name login stores the resolved address as the server name and keeps the name separately.
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");

    // A peer opened and destroyed at once leaves a port with nothing listening, which makes the
    // connect fail.
    uint16_t closedPort;
    {
        FakeCgiPeer closed({});
        closedPort = closed.Port();
    }
    env.PointAt(closedPort);
    env.app->m_Setting.m_strServerName = "localhost";
    LoginResult r = PerformLogin();
    EXPECT_EQ(r.status, LoginStatus::ConnectFailed);
    EXPECT_EQ(LoginFailedCode(r.status), 1);
    // After a failed connect, the name is given back in place of any resolved address.
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "localhost");
}

TEST(LoginExchange, EmptyAddressSendsNothing)
{
    CgiTestEnv env;
    env.app->m_Setting.m_strServerName.clear();
    // No address means no request is sent and a status of its own is returned.
    EXPECT_EQ(PerformLogin().status, LoginStatus::NoServerName);
}

// --- Device information ------------------------------------------------------

struct NewhrCase {
    const char* model;
    const char* firmware;
    // Whether the device-information URL should end with `&NEWHR=1`.
    bool newhr;
};

class DeviceInfoNewhr : public ::testing::TestWithParam<NewhrCase> {};

TEST_P(DeviceInfoNewhr, QueryOrderAndNewhrRule)
{
    CgiTestEnv env;
    env.app->str_ProductID = GetParam().model;
    env.app->str_FirmwareVersion = GetParam().firmware;
    env.app->m_Setting.m_dwImageResolution = 0;
    env.app->m_Setting.m_dwAlarmTriggerQuality = 1;
    env.app->m_Setting.m_bSelectedChannel = 2;
    // Starting from 7 shows that the call overwrites the value with 0 or 1 in every case.
    DWORD newHeader = 7;
    std::string url = BuildDeviceInfoUrl(&newHeader);
    // The query order is fixed: RES, QUA, CH, then NEWHR only when the model and firmware rule
    // holds.
    std::string expected = std::string("/Getdeviceinfo.cgi?RES=0&QUA=1&CH=2") + (GetParam().newhr ? "&NEWHR=1" : "");
    EXPECT_EQ(url, expected);
    EXPECT_EQ(newHeader, GetParam().newhr ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, DeviceInfoNewhr,
                         ::testing::Values(NewhrCase{"ZK10", "1045", false}, NewhrCase{"ZK10", "1046", true},
                                           NewhrCase{"ZK30", "104", true}, NewhrCase{"ZK40", "1005", false},
                                           NewhrCase{"ZK40", "1006", true}, NewhrCase{"ZK50", "0001", true},
                                           NewhrCase{"ZK60", "2000", false}),
                         [](const ::testing::TestParamInfo<NewhrCase>& info) {
                             // Each instance is named model_firmware, e.g. "ZK10_1046".
                             return std::string(info.param.model) + "_" + info.param.firmware;
                         });

namespace {
struct Linked {
    DWORD baud;
    BYTE id;
    BYTE type;
    // The expected kind without LINKED_VALID, which `ExpectList` adds itself.
    WORD kind;
};
// Checks the count, then each entry in list order against `want`. An ASSERT failure returns from
// this helper only, not from the calling test.
void ExpectList(const LinkedDeviceList& list, std::initializer_list<Linked> want, const char* name)
{
    ASSERT_EQ(list.Count(), want.size()) << name;
    int i = 0;
    for (const auto& w : want) {
        const auto& e = list.Entry(i++);
        EXPECT_EQ(e.dwBaudRate, w.baud) << name;
        EXPECT_EQ(e.bId, w.id) << name;
        EXPECT_EQ(e.bType, w.type) << name;
        EXPECT_EQ(e.wKind, w.kind | LINKED_VALID) << name;
    }
}
}  // namespace

TEST(DeviceInformation, LinkedDevicesFromReply)
{
    CgiTestEnv env;
    env.app->str_ProductID = "ZK40";
    auto& list = env.app->C_ControlD;

    // The list is cleared before each reply so that only that reply's entries are counted.
    list.Clear();
    // MTYPE=1 is stored as type 11, while MTYPE=5 stays 5. Baud rate is 2400 for each.
    ApplyDeviceInformation("MASTERNUM=2;MID=1;MTYPE=1;MID=2;MTYPE=5;");
    ExpectList(list, {{2400, 1, 11, LINKED_MASTER}, {2400, 2, 5, LINKED_MASTER}}, "masters");

    list.Clear();
    // One slave with STYPE=1 and SPROTOCOL=1 becomes type 18, flagged as a slave.
    ApplyDeviceInformation("MULTICH=0;SLAVENUM=1;SID=3;STYPE=1;SPROTOCOL=1");
    ExpectList(list, {{2400, 3, 18, LINKED_SLAVE}}, "slave");

    list.Clear();
    // With MULTICH=1, the slaves are listed as masters: STYPE 7 stays 7, and STYPE 1 with protocol
    // 0 becomes 11.
    ApplyDeviceInformation("MULTICH=1;SLAVENUM=2;SID=3;STYPE=7;SPROTOCOL=0;SID=4;STYPE=1;SPROTOCOL=0;");
    EXPECT_EQ(env.app->b_MultiCh, 1);
    ExpectList(list, {{2400, 3, 7, LINKED_MASTER}, {2400, 4, 11, LINKED_MASTER}}, "multi-channel slaves");

    // A missing repeated key keeps the previous value.
    list.Clear();
    ApplyDeviceInformation("MASTERNUM=2;MID=6;MTYPE=9;");
    ExpectList(list, {{2400, 6, 9, LINKED_MASTER}, {2400, 6, 9, LINKED_MASTER}}, "repeated");

    // R.E.T.R.: the list is replaced by the DVR master of the type read.
    list.Clear();
    // RETR replaces the list with a single master: baud 0, id 0, type 22 for LINKDEVICE=20.
    ApplyDeviceInformation("LINKDEVICE=20;RETR=1;");
    ExpectList(list, {{0, 0, 22, LINKED_MASTER}}, "retr");
    EXPECT_EQ(list.GetRetrState(), 1);
    EXPECT_EQ(env.app->b_MultiCh, 0);  // MULTICH absent
}

TEST(DeviceInformation, CountsFromTheDeviceAreBoundedByTheList)
{
    CgiTestEnv env;
    env.app->str_ProductID = "ZK60";
    // A huge MASTERNUM, 40 MID entries and a negative SLAVENUM: none of them may grow the list
    // past its bound.
    std::string reply = "MASTERNUM=100000;";
    for (int i = 0; i < 40; ++i) reply += "MID=" + std::to_string(i) + ";MTYPE=3;";
    reply += "SLAVENUM=-5;";
    ApplyDeviceInformation(reply);
    EXPECT_EQ(env.app->C_ControlD.Count(), LinkedDeviceList::kMaxEntries);
    // Entries keep reply order: index 29 holds MID 29.
    EXPECT_EQ(env.app->C_ControlD.Entry(29).bId, 29);
}

TEST(DeviceInformation, Zk10ReadsFeatureWordAndRetrNeedsItsBit)
{
    struct Case {
        DWORD features;
        BYTE retrExpected;
    } cases[] = {{FEATURE_RETR | 0x80, 1}, {FEATURE_PTZ_HOTPOINT, 0}};
    for (const auto& c : cases) {
        CgiTestEnv env;
        std::strcpy(g_szSessionID, "zz");
        env.app->str_ProductID = "ZK10";
        env.app->str_FirmwareVersion = "1040";
        env.app->m_Setting.m_bSelectedChannel = 17;
        // A 44-byte INF block whose bytes 20–23 hold the feature word, lowest byte first.
        std::string inf(44, '\0');
        for (int i = 0; i < 4; ++i) inf[20 + i] = static_cast<char>((c.features >> (8 * i)) & 0xFF);
        // The first reply answers the INF request, the second answers the device information.
        FakeCgiPeer peer({Ok(inf), Ok("LIFETIME=-1;MULTICH=1;LINKDEVICE=14;RETR=1;")});
        env.PointAt(peer.Port());
        ASSERT_TRUE(RequestDeviceInformation());
        EXPECT_EQ(env.app->dw_FeatureBits, c.features);
        EXPECT_EQ(env.app->C_ControlD.GetRetrState(), c.retrExpected);
        EXPECT_EQ(env.app->m_Setting.m_bSelectedChannel, 0);  // above 16 for a ZK10
        peer.Stop();
        auto req = peer.Requests();
        ASSERT_EQ(req.size(), 2u);
        // A ZK10 is asked for its INF block before the device information. At firmware 1040 the
        // second request carries no NEWHR.
        EXPECT_EQ(RequestLine(req[0]), "GET /GetSysCfg.cgi?Option=INF&Size=44&Cookie=zz HTTP/1.1");
        EXPECT_EQ(RequestLine(req[1]), "GET /Getdeviceinfo.cgi?Cookie=zz&RES=0&QUA=0&CH=0 HTTP/1.1");
    }
}

TEST(DeviceInformation, EmptyOrFailedReplyIsAFailure)
{
    CgiTestEnv env;
    env.app->str_ProductID = "ZK40";
    // An empty 200 body and a 500 status each make the request fail.
    FakeCgiPeer peer({Ok(""), CannedReply{{FakeCgiPeer::Reply(500, "")}}});
    env.PointAt(peer.Port());
    EXPECT_FALSE(RequestDeviceInformation());
    EXPECT_FALSE(RequestDeviceInformation());
}

TEST(LoginExchange, EachFailureCauseGivesItsOwnDetail)
{
    struct Case {
        const char* name;
        std::vector<CannedReply> script;  // empty: nothing listens on the port
        const char* detail;               // "%s" stands for "127.0.0.1:<port>"
    };
    CannedReply silent{{}, 15, 3000};          // keeps the connection open, says nothing
    CannedReply closes{{}, 15, 0};             // reads the request and closes
    // A reply that comes a byte every 400 ms: each read gets something within
    // its 1 s, the whole reply not within the request's 2 s.
    const std::string okReply = FakeCgiPeer::Reply(200, "Session-ID=12345678;Product-ID=ZK40;");
    CannedReply trickledHead;
    trickledHead.segments = FakeCgiPeer::Split(okReply, 1);
    trickledHead.pauseMs = 400;
    CannedReply trickledBody;
    // The head's length includes the blank line: position of CRLFCRLF plus 4.
    const size_t headLength = okReply.find("\r\n\r\n") + 4;
    trickledBody.segments = FakeCgiPeer::Split(okReply.substr(headLength), 1);
    // The head is sent whole and only the body trickles, so the whole-reply limit is hit after the
    // head is complete.
    trickledBody.segments.insert(trickledBody.segments.begin(), okReply.substr(0, headLength));
    trickledBody.pauseMs = 400;
    const Case cases[] = {
        {"refused", {}, "%s refused the connection"},
        {"no answer", {silent}, "no answer from %s within 1 s"},
        {"head trickles", {trickledHead}, "the reply from %s did not come whole within 2 s"},
        {"body trickles", {trickledBody}, "the reply from %s did not come whole within 2 s"},
        {"closed", {closes}, "%s closed the connection without a reply"},
        {"garbage", {CannedReply{{"HELLO THERE\r\n"}}}, "bad reply from %s"},
        {"no session", {Ok("Firmware-Version=1006;")}, "bad reply from %s (no valid session value)"},
        {"wrong account", {CannedReply{{FakeCgiPeer::Reply(401, "")}}}, "%s: wrong user name or password"},
        {"busy", {CannedReply{{FakeCgiPeer::Reply(202, "")}}}, "%s: too many users are logged in (status 202)"},
        {"server error", {CannedReply{{FakeCgiPeer::Reply(503, "")}}}, "%s answered with status 503"},
    };
    for (const auto& c : cases) {
        CgiTestEnv env;
        std::unique_ptr<FakeCgiPeer> peer;
        uint16_t port = 0;
        // A refused connect needs a port where nothing listens: the port of a peer already
        // destroyed.
        if (c.script.empty()) {
            FakeCgiPeer unused({});
            port = unused.Port();
        } else {
            peer = std::make_unique<FakeCgiPeer>(c.script);
            port = peer->Port();
        }
        Credentials(env, port);
        LoginOptions options;
        // One second per read, which the "no answer" detail repeats as "within 1 s".
        options.wReplySeconds = 1;
        const LoginResult r = PerformLogin(options);
        EXPECT_FALSE(r.Ok()) << c.name;
        std::string want = c.detail;
        const std::string where = "127.0.0.1:" + std::to_string(port);
        // Puts the real host and port in place of "%s" in the expected text.
        if (const size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, where);
        const std::string detail = LoginFailureDetail(r, "127.0.0.1", port);
        EXPECT_EQ(detail, want) << c.name;
    }
    // A success has no failure detail, so the text is empty.
    EXPECT_EQ(LoginFailureDetail(LoginResult{LoginStatus::Success}, "127.0.0.1", 80), "");
}
