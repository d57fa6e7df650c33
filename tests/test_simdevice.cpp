// The simulated device, driven with raw loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/sim_device.h"

using namespace simdevice;

namespace {

// This is the exact User-Agent line the client sends; the device checks header text, so it is kept
// byte for byte.
const char* kUa = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n";

// The request text exactly as the command client builds it.
std::string Request(const std::string& url, const std::string& body = std::string(), bool withBody = false)
{
    std::string s = "GET " + url + " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n";
    // withBody lets an empty body still declare "Content-Length: 0".
    if (withBody || !body.empty())
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    s += "Accept-Encoding: gzip, deflate\r\n";
    s += kUa;
    s += "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";
    return s + body;
}

// The address is in host order and converted here, so 0x7F000002 connects to 127.0.0.2. Returns -1
// when the connection is refused.
int Connect(uint16_t port, uint32_t address = INADDR_LOOPBACK)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `text`, reads until the device closes or `timeoutMs` passes
// without data. `closed` tells which.
std::string Exchange(uint16_t port, const std::string& text, bool* closed = nullptr, int timeoutMs = 3000,
                     uint32_t address = INADDR_LOOPBACK)
{
    // A refused connection yields the text "<no connect>". StatusOf turns that into 0, because it
    // parses "connect>" after the first blank.
    int fd = Connect(port, address);
    if (fd < 0)
        return "<no connect>";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    bool eof = false;
    char buf[4096];
    // Each poll waits up to timeoutMs for more data. A poll timeout stops reading with eof still
    // false, and a recv of 0 or less marks the device as having closed. The iteration cap bounds
    // how many reads one reply may take.
    for (int i = 0; i < 100000; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            eof = true;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (closed)
        *closed = eof;
    return got;
}

// Reads the number after the first blank, so "HTTP/1.1 403 Forbidden" gives 403 and a reply with
// no blank gives -1.
int StatusOf(const std::string& reply)
{
    size_t a = reply.find(' ');
    if (a == std::string::npos)
        return -1;
    return std::atoi(reply.c_str() + a + 1);
}

// The body is everything after the first blank line. It is empty when the head never ended.
std::string BodyOf(const std::string& reply)
{
    size_t e = reply.find("\r\n\r\n");
    return e == std::string::npos ? std::string() : reply.substr(e + 4);
}

// The offset 16 is the length of "Content-Length: ". A missing header reads as 0.
size_t DeclaredLength(const std::string& reply)
{
    size_t p = reply.find("Content-Length: ");
    return p == std::string::npos ? 0 : std::strtoul(reply.c_str() + p + 16, nullptr, 10);
}

// Finds the first occurrence of key anywhere in the body and returns the text up to the next ';'
// or the end. For example, Value("A=1;B=2;", "B=") is "2". The "<absent>" marker lets tests tell a
// missing key from an empty value.
std::string Value(const std::string& body, const std::string& key)
{
    size_t p = body.find(key);
    if (p == std::string::npos)
        return "<absent>";
    size_t s = p + key.size();
    size_t e = body.find(';', s);
    return body.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

struct SimDevice : ::testing::Test {
    // ioTimeoutMs of 500 keeps a stalled read short, as in the short-body test. The three accounts
    // cover the levels the access tests need: a supervisor with unlimited life time, a guest with
    // 60, and a high user with 1440.
    DeviceOptions Options(const std::string& model = "ZK10")
    {
        DeviceOptions o;
        o.model = model;
        o.ioTimeoutMs = 500;
        o.accounts = {{"admin", "secret1", kSupervisor, kLifeTimeUnlimited},
                      {"guest", "g", kGuest, 60},
                      {"high", "h", kHighUser, 1440}};
        return o;
    }
    void StartDevice(DeviceOptions o)
    {
        // Replacing dev destroys any earlier device, which lets the loops below start a fresh one
        // for each case.
        dev = std::make_unique<Device>(std::move(o));
        std::string err;
        ASSERT_TRUE(dev->Start(&err)) << err;
        ASSERT_NE(dev->Port(), 0);
    }
    std::string Login(const std::string& user, const std::string& pw, int* status = nullptr)
    {
        // Login values are sent as given, with no escaping, so callers pass already
        // percent-encoded text where needed.
        std::string r = Exchange(dev->Port(), Request("/Login.cgi?Username=" + user + "&Password=" + pw));
        if (status)
            *status = StatusOf(r);
        std::string id = Value(BodyOf(r), "Session-ID=");
        return id == "<absent>" ? std::string() : id;
    }
    std::string Get(const std::string& url, const std::string& body = std::string(), bool withBody = false)
    {
        return Exchange(dev->Port(), Request(url, body, withBody));
    }
    std::unique_ptr<Device> dev;
};

}  // namespace

// The Content-Length must match the body exactly. The identity keys echo the options, and the one
// session the device records holds the same id the reply gave.
TEST_F(SimDevice, LoginReplyCarriesSessionAndIdentity)
{
    DeviceOptions o = Options("ZK40");
    o.firmware = "1006";
    o.macAddress = "00A0B1C2D3E4";
    o.hostName = "CAM7";
    StartDevice(o);
    std::string r = Get("/Login.cgi?Username=admin&Password=secret1");
    ASSERT_EQ(StatusOf(r), 200) << r;
    EXPECT_EQ(DeclaredLength(r), BodyOf(r).size());
    std::string b = BodyOf(r);
    std::string id = Value(b, "Session-ID=");
    EXPECT_GE(id.size(), 8u);
    EXPECT_LE(id.size(), 63u);
    EXPECT_EQ(Value(b, "Firmware-Version="), "1006");
    EXPECT_EQ(Value(b, "Product-ID="), "ZK40");
    EXPECT_EQ(Value(b, "MAC-Address="), "00A0B1C2D3E4");
    EXPECT_EQ(Value(b, "Host-Name="), "CAM7");
    ASSERT_EQ(dev->Sessions().size(), 1u);
    EXPECT_EQ(dev->Sessions()[0].id, id);
}

// With maxUsers 2, bad passwords and unknown names get 401 and create no session. A third distinct
// user gets 202 with no Session-ID. Logging admin in again keeps the count at 2, and a wrong key
// order or an extra key gets 400.
TEST_F(SimDevice, LoginRefusals)
{
    DeviceOptions o = Options();
    o.maxUsers = 2;
    StartDevice(o);
    int st = 0;
    EXPECT_TRUE(Login("admin", "wrong", &st).empty());
    EXPECT_EQ(st, 401);
    EXPECT_TRUE(Login("nobody", "secret1", &st).empty());
    EXPECT_EQ(st, 401);
    EXPECT_FALSE(Login("admin", "secret1", &st).empty());
    EXPECT_FALSE(Login("guest", "g", &st).empty());
    // A third user while two are logged in: 202, no session.
    std::string r = Get("/Login.cgi?Username=high&Password=h");
    EXPECT_EQ(StatusOf(r), 202);
    EXPECT_EQ(BodyOf(r).find("Session-ID="), std::string::npos);
    // The same user logging in again from the same address replaces the old session.
    EXPECT_FALSE(Login("admin", "secret1", &st).empty());
    EXPECT_EQ(dev->Sessions().size(), 2u);
    // Keys out of order or extra keys: refused.
    EXPECT_EQ(StatusOf(Get("/Login.cgi?Password=secret1&Username=admin")), 400);
    EXPECT_EQ(StatusOf(Get("/Login.cgi?Username=admin&Password=secret1&X=1")), 400);
}

// "ad%26m" decodes to "ad&m" and "p%20w%3D%25" decodes to "p w=%", so the account matches only if
// each escape is decoded after the query is split at '&' and '='.
TEST_F(SimDevice, PercentEncodedLoginValuesAreDecoded)
{
    DeviceOptions o = Options();
    o.accounts = {{"ad&m", "p w=%", kSupervisor, kLifeTimeUnlimited}};
    StartDevice(o);
    EXPECT_FALSE(Login("ad%26m", "p%20w%3D%25").empty());
    // A broken escape is malformed.
    EXPECT_EQ(StatusOf(Get("/Login.cgi?Username=ad%2&Password=x")), 400);
}

// One altered copy of a valid request, with a label for failure messages.
struct MalformedCase {
    const char* name;
    std::string text;
};

TEST_F(SimDevice, MalformedRequestsAreRefused)
{
    StartDevice(Options());
    const std::string url = "/Login.cgi?Username=admin&Password=secret1";
    const std::string good = Request(url);
    // Only the first occurrence of from is replaced, so each case changes one spot in the valid
    // text.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::vector<MalformedCase> cases = {
        {"POST method", replace("GET ", "POST ")},
        {"HTTP/1.0", replace("HTTP/1.1", "HTTP/1.0")},
        {"double blank in request line", replace("GET ", "GET  ")},
        {"Accept without its blank", replace("Accept: */* \r\n", "Accept: */*\r\n")},
        {"other language", replace("zh-tw", "en-us")},
        {"headers swapped", replace("Accept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n",
                                    "Accept-Encoding: gzip, deflate\r\nAccept-Language: zh-tw\r\n")},
        {"missing Host", replace("Host: 127.0.0.1\r\n", "")},
        {"empty Host", replace("Host: 127.0.0.1\r\n", "Host: \r\n")},
        {"extra header", replace("Connection: Keep-Alive\r\n", "Connection: Keep-Alive\r\nX-Extra: 1\r\n")},
        {"bare LF line", replace("Accept-Language: zh-tw\r\n", "Accept-Language: zh-tw\n")},
        {"Content-Length after User-Agent",
         replace("Host: 127.0.0.1\r\n", "Content-Length: 0\r\nHost: 127.0.0.1\r\n")},
        {"path without slash", replace("GET /Login", "GET Login")},
        {"control byte in target", replace("admin", "ad\x01min")},
        {"query pair without =", replace("Username=admin", "Username")},
    };
    // Every variant must get 400 and none may create a session. The unaltered text then getting
    // 200 shows the refusals come from the single change.
    for (const auto& c : cases) {
        std::string r = Exchange(dev->Port(), c.text);
        EXPECT_EQ(StatusOf(r), 400) << c.name << ": " << r;
    }
    EXPECT_TRUE(dev->Sessions().empty());
    // The unaltered text is accepted.
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), good)), 200);
}

// The request line alone is over 5000 bytes and no blank line follows, so the 431 comes back
// without a complete head ever being sent.
TEST_F(SimDevice, OversizedRequestHeadIsRefused)
{
    StartDevice(Options());
    std::string big = "GET /Login.cgi?Username=" + std::string(5000, 'a') + "&Password=x HTTP/1.1\r\n";
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), big)), 431);
}

// /GetColor.cgi is not among the default commands, so even with a valid cookie it is 404, the same
// as an unknown path. The default table holds 33 paths.
TEST_F(SimDevice, UnknownPathsAndUnbuiltCommandsAre404)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    EXPECT_EQ(StatusOf(Get("/nothing.cgi?Cookie=" + id)), 404);
    EXPECT_EQ(StatusOf(Get("/GetColor.cgi?Cookie=" + id)), 404);
    EXPECT_EQ(Device::CommandPaths().size(), 33u);
}

// The custom command is installed with SetCommand before Start, with kNormalUser as its level and
// CookiePlace::First. The handler reads the caller's session, so the body names the user. "high"
// passes the level check and "guest" gets 403.
TEST_F(SimDevice, InstalledCommandsAnswerWithTheirSession)
{
    dev = std::make_unique<Device>(Options());
    dev->SetCommand(CommandEntry{"/GetColor.cgi", true, kNormalUser, false, CookiePlace::First,
                                [](CommandContext& c) {
                                    Reply r;
                                    r.body = "CON=1;BRI=2;HUE=3;USER=" + c.session->user + ";";
                                    return r;
                                }});
    ASSERT_TRUE(dev->Start());
    std::string high = Login("high", "h");
    std::string guest = Login("guest", "g");
    std::string r = Get("/GetColor.cgi?Cookie=" + high);
    EXPECT_EQ(StatusOf(r), 200);
    EXPECT_EQ(BodyOf(r), "CON=1;BRI=2;HUE=3;USER=high;");
    EXPECT_EQ(StatusOf(Get("/GetColor.cgi?Cookie=" + guest)), 403);
}

// A missing, wrong, empty or prefixed cookie gives 401. The right cookie in the wrong place gives
// 400: /Getdeviceinfo.cgi wants it first and /GetSysCfg.cgi wants it last.
TEST_F(SimDevice, WrongOrMissingCookieIsRefused)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    ASSERT_FALSE(id.empty());
    const std::vector<std::pair<std::string, int>> cases = {
        {"/Getdeviceinfo.cgi?RES=0&QUA=0&CH=1", 401},
        {"/Getdeviceinfo.cgi?Cookie=WRONG&RES=0&QUA=0&CH=1", 401},
        {"/Getdeviceinfo.cgi?Cookie=&RES=0&QUA=0&CH=1", 401},
        {"/Getdeviceinfo.cgi?RES=0&Cookie=" + id + "&QUA=0&CH=1", 400},  // Cookie comes first
        {"/GetSysCfg.cgi?Option=INF&Size=44", 401},
        {"/GetSysCfg.cgi?Option=INF&Size=44&Cookie=x" + id, 401},
        {"/GetSysCfg.cgi?Cookie=" + id + "&Option=INF&Size=44", 400},  // Cookie comes last
        {"/Getdeviceinfo.cgi?Cookie=" + id + "&RES=0&QUA=0&CH=1", 200},
        {"/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + id, 200},
    };
    for (const auto& [url, status] : cases)
        EXPECT_EQ(StatusOf(Get(url)), status) << url;
}

// Expected /Getdeviceinfo.cgi keys for one model. "<absent>" means the key must not appear, and
// retr says whether RETR= must appear.
struct DeviceInfoCase {
    const char* model;
    const char* link;       // expected LINKDEVICE or "<absent>"
    const char* masterNum;  // expected MASTERNUM or "<absent>"
    bool retr;
};

TEST_F(SimDevice, DeviceInformationPerModel)
{
    const std::vector<DeviceInfoCase> cases = {
        {"ZK10", "14", "<absent>", true},  {"ZK20", "20", "<absent>", true},
        {"ZK30", "21", "<absent>", true},  {"ZK40", "<absent>", "2", false},
        {"ZK50", "0", "<absent>", false},  {"ZK60", "0", "<absent>", false},
        {"ZK70", "0", "<absent>", false},  {"ZK80", "0", "<absent>", false},
    };
    // Each model gets its own device, stopped at the end of the iteration. videoMode 1 is echoed
    // as VIDEOMODE, and the QUA=1 and NEWHR=1 parameters are stored on the session as quality 1
    // and newHeader.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        DeviceOptions o = Options(c.model);
        o.videoMode = 1;
        StartDevice(o);
        std::string id = Login("admin", "secret1");
        std::string r = Get("/Getdeviceinfo.cgi?Cookie=" + id + "&RES=0&QUA=1&CH=1&NEWHR=1");
        ASSERT_EQ(StatusOf(r), 200) << r;
        std::string b = BodyOf(r);
        EXPECT_EQ(Value(b, "LIFETIME="), "-1");
        EXPECT_EQ(Value(b, "USERLEVEL="), "30");
        EXPECT_EQ(Value(b, "VIDEOMODE="), "1");
        EXPECT_EQ(Value(b, "MULTICH="), "0");
        EXPECT_EQ(Value(b, "LINKDEVICE="), c.link);
        EXPECT_EQ(Value(b, "MASTERNUM="), c.masterNum);
        EXPECT_EQ(Value(b, "RETR=") != "<absent>", c.retr);
        EXPECT_NE(Value(b, "Boot-Version="), "<absent>");
        ASSERT_EQ(dev->Sessions().size(), 1u);
        EXPECT_TRUE(dev->Sessions()[0].newHeader);
        EXPECT_EQ(dev->Sessions()[0].quality, 1);
        dev->Stop();
    }
}

// As "guest", USERLEVEL is 0 and LIFETIME is 60, the account's values. The one slave option {3, 1,
// 1} appears as SID 3, STYPE 1, SPROTOCOL 1. On ZK40 the master list starts where MASTERNUM= first
// occurs. RES=x and NEWHR=2 are refused.
TEST_F(SimDevice, DeviceInformationFollowsTheAccount)
{
    DeviceOptions o = Options("ZK40");
    o.slaves = {{3, 1, 1}};
    StartDevice(o);
    std::string id = Login("guest", "g");
    std::string b = BodyOf(Get("/Getdeviceinfo.cgi?Cookie=" + id + "&RES=1&QUA=0&CH=2"));
    EXPECT_EQ(Value(b, "USERLEVEL="), "0");
    EXPECT_EQ(Value(b, "LIFETIME="), "60");
    EXPECT_EQ(b.find("MASTERNUM=2;MID=1;MTYPE=0;MID=2;MTYPE=0;"), b.find("MASTERNUM="));
    EXPECT_NE(b.find("SLAVENUM=1;SID=3;STYPE=1;SPROTOCOL=1;"), std::string::npos);
    // Bad values are refused.
    EXPECT_EQ(StatusOf(Get("/Getdeviceinfo.cgi?Cookie=" + id + "&RES=x&QUA=0&CH=2")), 400);
    EXPECT_EQ(StatusOf(Get("/Getdeviceinfo.cgi?Cookie=" + id + "&RES=0&QUA=0&CH=2&NEWHR=2")), 400);
}

// A model and one configuration section to round-trip on it.
struct SectionCase {
    const char* model;
    int option;
};

TEST_F(SimDevice, SetSysCfgThenGetSysCfgIsByteExact)
{
    const std::vector<SectionCase> cases = {
        {"ZK10", kInf},    {"ZK10", kIp},    {"ZK10", kSecure}, {"ZK10", kSmtp},   {"ZK10", kFtp},
        {"ZK10", kPppoe},  {"ZK10", kSystem}, {"ZK10", kSntp},  {"ZK10", kRs485},  {"ZK10", kAlarm},
        {"ZK10", kDvrLive}, {"ZK10", kDvrRec}, {"ZK40", kPeri}, {"ZK60", kSmtp},   {"ZK50", kAlarm},
    };
    // The body is exactly the section's size. The device must return it unchanged through
    // GetSysCfg and also hold it as the stored section. Stop ends each iteration so the next model
    // starts fresh.
    for (const auto& c : cases) {
        const SectionInfo& info = SectionInfoOf(c.option);
        SCOPED_TRACE(std::string(c.model) + " " + info.name);
        StartDevice(Options(c.model));
        std::string id = Login("admin", "secret1");
        std::string body(info.size, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>((i * 7 + 3) & 0xFF);  // includes NUL and 0xFF bytes
        if (c.option == kSecure) {
            // Keep the admin account so the session can still read it back.
            auto cur = dev->Section(kSecure);
            std::copy(cur.begin(), cur.begin() + 176, body.begin());
        }
        std::string r = Get(std::string("/SetSysCfg.cgi?Option=") + info.name + "&Cookie=" + id, body);
        ASSERT_EQ(StatusOf(r), 200) << r;
        // A successful SetSysCfg answers with an empty body.
        EXPECT_EQ(DeclaredLength(r), 0u);
        r = Get(std::string("/GetSysCfg.cgi?Option=") + info.name + "&Size=" + std::to_string(info.size) +
                "&Cookie=" + id);
        ASSERT_EQ(StatusOf(r), 200);
        EXPECT_EQ(BodyOf(r), body);
        auto stored = dev->Section(c.option);
        EXPECT_EQ(std::string(stored.begin(), stored.end()), body);
        dev->Stop();
    }
}

// DNS needs a Refresh key. Leaving it out or sending "Maybe" is refused, and IP refuses the key.
// Only after Refresh=False is accepted are the 12 bytes stored.
TEST_F(SimDevice, DnsNeedsRefreshKey)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    std::string body(12, '\x05');
    EXPECT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=DNS&Cookie=" + id, body)), 400);
    EXPECT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=DNS&Refresh=Maybe&Cookie=" + id, body)), 400);
    EXPECT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=IP&Refresh=False&Cookie=" + id, std::string(24, 'x'))), 400);
    EXPECT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=DNS&Refresh=False&Cookie=" + id, body)), 200);
    EXPECT_EQ(dev->Section(kDns), std::vector<uint8_t>(12, 5));
}

// IP is 24 bytes, so 23, 25 and empty bodies are refused. PERI does not exist on ZK10, and ONLINE,
// IMG, ALL and an unknown name cannot be set. On the read side, IP with Size 44 or an empty Size,
// ALL with 2044, PERI and DVROSD are refused. The IP section must be unchanged after all of these.
TEST_F(SimDevice, WrongSizesAreRefusedAndNothingIsStored)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    const auto before = dev->Section(kIp);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/SetSysCfg.cgi?Option=IP&Cookie=" + id, std::string(23, 'x')},
        {"/SetSysCfg.cgi?Option=IP&Cookie=" + id, std::string(25, 'x')},
        {"/SetSysCfg.cgi?Option=IP&Cookie=" + id, std::string()},      // no body at all
        {"/SetSysCfg.cgi?Option=PERI&Cookie=" + id, std::string(16, 'x')},  // not on this model
        {"/SetSysCfg.cgi?Option=ONLINE&Cookie=" + id, std::string(240, 'x')},
        {"/SetSysCfg.cgi?Option=IMG&Cookie=" + id, std::string(12, 'x')},
        {"/SetSysCfg.cgi?Option=ALL&Cookie=" + id, std::string(2044, 'x')},
        {"/SetSysCfg.cgi?Option=BOGUS&Cookie=" + id, std::string(24, 'x')},
    };
    for (const auto& [url, body] : cases)
        EXPECT_EQ(StatusOf(Get(url, body)), 400) << url << " " << body.size();
    for (const char* url : {"/GetSysCfg.cgi?Option=IP&Size=44&Cookie=", "/GetSysCfg.cgi?Option=IP&Size=&Cookie=",
                            "/GetSysCfg.cgi?Option=ALL&Size=2044&Cookie=", "/GetSysCfg.cgi?Option=PERI&Size=16&Cookie=",
                            "/GetSysCfg.cgi?Option=DVROSD&Size=20&Cookie="})
        EXPECT_EQ(StatusOf(Get(url + id)), 400) << url;
    EXPECT_EQ(dev->Section(kIp), before);
}

// Both the short and the long body must leave the IP section unchanged.
TEST_F(SimDevice, BodyShorterOrLongerThanDeclaredIsRefused)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    const auto before = dev->Section(kIp);
    // Declares 24 bytes, sends 10: the device waits its read limit, then refuses.
    std::string text = Request("/SetSysCfg.cgi?Option=IP&Cookie=" + id, std::string(24, 'y'));
    // Removing 14 bytes leaves 10 of the 24 declared.
    text.resize(text.size() - 14);
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), text)), 400);
    // Declares 24, sends 30.
    text = Request("/SetSysCfg.cgi?Option=IP&Cookie=" + id, std::string(24, 'y')) + "zzzzzz";
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), text)), 400);
    EXPECT_EQ(dev->Section(kIp), before);
}

// Setting IP is supervisor-only. Guest cannot read ALL, high cannot read SECURE or reboot, and
// Setresolution needs more than guest. Guest may still read INF and SYSTEM and change channel. The
// refusals must leave IP unchanged and the reboot count at 0.
TEST_F(SimDevice, AccessRightsByLevel)
{
    StartDevice(Options());
    std::string guest = Login("guest", "g");
    std::string high = Login("high", "h");
    ASSERT_FALSE(guest.empty());
    ASSERT_FALSE(high.empty());
    const auto before = dev->Section(kIp);
    struct C { std::string url; std::string body; int status; };
    const std::vector<C> cases = {
        {"/SetSysCfg.cgi?Option=IP&Cookie=" + guest, std::string(24, 'x'), 403},
        {"/SetSysCfg.cgi?Option=IP&Cookie=" + high, std::string(24, 'x'), 403},
        {"/GetSysCfg.cgi?Option=ALL&Size=0&Cookie=" + guest, "", 403},
        {"/GetSysCfg.cgi?Option=SECURE&Size=196&Cookie=" + high, "", 403},
        {"/Reboot.cgi?Cookie=" + high, "", 403},
        {"/Setresolution.cgi?Cookie=" + guest + "&RES=1", "", 403},
        {"/Setresolution.cgi?Cookie=" + high + "&RES=1", "", 200},
        {"/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + guest, "", 200},
        {"/GetSysCfg.cgi?Option=SYSTEM&Size=36&Cookie=" + guest, "", 200},
        {"/SetChannel.cgi?Cookie=" + guest + "&CH=3", "", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(Get(c.url, c.body)), c.status) << c.url;
    EXPECT_EQ(dev->Section(kIp), before);
    EXPECT_EQ(dev->RebootCount(), 0u);
}

// A model, its ONLINE tail kind, and the size of the fixed part of the ALL reply.
struct AllCase {
    const char* model;
    OnlineTail tail;
    size_t fixed;
};

TEST_F(SimDevice, AllReplyLayouts)
{
    const std::vector<AllCase> cases = {
        {"ZK10", OnlineTail::Full, 2044},  {"ZK30", OnlineTail::None, 2044},
        {"ZK20", OnlineTail::Entries, 2044}, {"ZK40", OnlineTail::Full, 1136},
        {"ZK50", OnlineTail::None, 1136},  {"ZK70", OnlineTail::Entries, 1136},
    };
    // The ALL reply is the fixed layout plus a tail: 240 bytes for Full, 48 for Entries, none for
    // None. ZK40 with Full is therefore 1136 + 240 = 1376 bytes. Two logins give the tail two
    // users to list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        DeviceOptions o = Options(c.model);
        o.onlineTail = c.tail;
        StartDevice(o);
        std::string id = Login("admin", "secret1");
        Login("guest", "g");
        std::string body(24, '\0');
        // Bytes 4 to 7 of the IP section are set to 10, 1, 2, 3, so the copy inside ALL can be
        // told from the default.
        body[4] = 10; body[5] = 1; body[6] = 2; body[7] = 3;
        ASSERT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=IP&Cookie=" + id, body)), 200);
        std::string r = Get("/GetSysCfg.cgi?Option=ALL&Size=0&Cookie=" + id);
        ASSERT_EQ(StatusOf(r), 200);
        std::string all = BodyOf(r);
        size_t tail = c.tail == OnlineTail::Full ? 240 : c.tail == OnlineTail::Entries ? 48 : 0;
        EXPECT_EQ(all.size(), c.fixed + tail);
        EXPECT_EQ(AllFixedSize(*FindModel(c.model)), c.fixed);
        EXPECT_EQ(all.substr(44, 24), body);  // IP at offset 44 in both layouts
        auto inf = dev->Section(kInf);
        EXPECT_EQ(all.substr(0, 44), std::string(inf.begin(), inf.end()));
        // In the 1136 layout PERI ends the fixed part at 1120. In the 2044 layout the 132-byte
        // DVR_REC section ends it at 1912.
        if (c.fixed == 1136) {
            auto peri = dev->Section(kPeri);
            EXPECT_EQ(all.substr(1120, 16), std::string(peri.begin(), peri.end()));
        } else {
            auto rec = dev->Section(kDvrRec);
            EXPECT_EQ(all.substr(1912, 132), std::string(rec.begin(), rec.end()));
        }
        if (tail) {
            // The ONLINE tail lists the two logged-in users.
            std::string names = all.substr(c.fixed, 16) + all.substr(c.fixed + 24, 16);
            EXPECT_NE(names.find("admin"), std::string::npos);
            EXPECT_NE(names.find("guest"), std::string::npos);
        }
        dev->Stop();
    }
}

TEST_F(SimDevice, DefaultSectionsArePlausible)
{
    StartDevice(Options("ZK10"));
    auto ip = dev->Section(kIp);
    ASSERT_EQ(ip.size(), 24u);
    EXPECT_EQ(ip[4], 127);
    EXPECT_EQ(ip[7], 1);
    // Bytes 16 and 17 hold the listening port in little-endian order.
    EXPECT_EQ(ip[16] | (ip[17] << 8), dev->Port());
    auto inf = dev->Section(kInf);
    EXPECT_EQ(GetU32(inf, 20) & 0x01u, 0x01u);  // R.E.T.R. feature on the DVR family
    EXPECT_EQ(GetText(inf, 24, 8), "RUX-916");
    auto sec = dev->Section(kSecure);
    // User names sit in 16-byte slots from offset 8 and level bytes from offset 168, so slot 0
    // holds "admin" at the supervisor level.
    EXPECT_EQ(GetText(sec, 8, 16), "admin");
    EXPECT_EQ(sec[168], kSupervisor);
    // Every section below kAll must exist at its declared size.
    for (int s = 0; s < kAll; ++s)
        EXPECT_EQ(dev->Section(s).size(), SectionInfoOf(s).size) << s;
}

// Slot 3 takes its name at 8 + 48 = 56, its password at 88 + 48 = 136 and its level at 168 + 3 =
// 171. Writing the SECURE section makes the new account usable for login at once.
TEST_F(SimDevice, SecureSectionChangesAccounts)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    auto sec = dev->Section(kSecure);
    PutText(sec, 8 + 16 * 3, 16, "newuser");
    PutText(sec, 88 + 16 * 3, 16, "pw");
    sec[168 + 3] = kNormalUser;
    ASSERT_EQ(StatusOf(Get("/SetSysCfg.cgi?Option=SECURE&Cookie=" + id, std::string(sec.begin(), sec.end()))), 200);
    std::string nid = Login("newuser", "pw");
    ASSERT_FALSE(nid.empty());
    std::string b = BodyOf(Get("/Getdeviceinfo.cgi?Cookie=" + nid + "&RES=0&QUA=0&CH=0"));
    EXPECT_EQ(Value(b, "USERLEVEL="), "10");
    EXPECT_EQ(Value(b, "LIFETIME="), "-1");  // life time 0 in the slot counts as unlimited
}

// A reboot sends no reply and closes the connection. It counts one reboot and drops every session,
// so the old cookie then gets 401.
TEST_F(SimDevice, RebootClosesWithoutReplyAndEndsSessions)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    bool closed = false;
    std::string r = Exchange(dev->Port(), Request("/Reboot.cgi?Cookie=" + id), &closed);
    EXPECT_TRUE(r.empty()) << r;
    EXPECT_TRUE(closed);
    EXPECT_EQ(dev->RebootCount(), 1u);
    EXPECT_TRUE(dev->Sessions().empty());
    EXPECT_EQ(StatusOf(Get("/Getdeviceinfo.cgi?Cookie=" + id + "&RES=0&QUA=0&CH=0")), 401);
}

TEST_F(SimDevice, RequestLogRecordsBodiesAndNeverPasswords)
{
    std::vector<std::string> lines;
    std::mutex mu;
    DeviceOptions o = Options();
    // The sink is called from the device's side, so lines is guarded by mu, which is held again
    // when the test reads it.
    o.logSink = [&](const std::string& l) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(l);
    };
    StartDevice(o);
    std::string id = Login("admin", "secret1");
    std::string body(24, '\0');
    body[3] = '\xFF';
    Get("/SetSysCfg.cgi?Option=IP&Cookie=" + id, body);
    // Waits until both requests are recorded, so the reads below do not race the device.
    ASSERT_TRUE(dev->WaitForRequests(2, 2000));
    auto log = dev->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/Login.cgi");
    EXPECT_EQ(log[0].status, 200);
    // The logged query keeps the user name but not the password. The body is logged byte for byte,
    // including NUL and 0xFF, and seq increases with each request.
    EXPECT_EQ(log[0].query.find("secret1"), std::string::npos);
    EXPECT_NE(log[0].query.find("Username=admin"), std::string::npos);
    EXPECT_EQ(log[1].path, "/SetSysCfg.cgi");
    EXPECT_EQ(log[1].body, body);
    EXPECT_LT(log[0].seq, log[1].seq);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("secret1"), std::string::npos) << l;
        EXPECT_EQ(l.find(id), std::string::npos) << l;  // session values stay out of the log too
    }
    // ClearRequests empties the request record.
    dev->ClearRequests();
    EXPECT_TRUE(dev->Requests().empty());
}

// count 2 means the first two requests get the 503 and create no session. The third is served
// normally, and the plan then reads back as FaultKind::None.
TEST_F(SimDevice, FaultStatusAppliesToTheNextRequestsOnly)
{
    StartDevice(Options());
    FaultPlan f;
    f.kind = FaultKind::Status;
    f.status = 503;
    f.count = 2;
    dev->SetFault(f);
    int st = 0;
    EXPECT_TRUE(Login("admin", "secret1", &st).empty());
    EXPECT_EQ(st, 503);
    Login("admin", "secret1", &st);
    EXPECT_EQ(st, 503);
    EXPECT_FALSE(Login("admin", "secret1", &st).empty());
    EXPECT_EQ(st, 200);
    EXPECT_EQ(dev->Fault().kind, FaultKind::None);
}

TEST_F(SimDevice, FaultPathFilter)
{
    StartDevice(Options());
    FaultPlan f;
    std::string err;
    // "@-1" gives an unending count, and "/GetSysCfg.cgi" limits the fault to that path. Login is
    // therefore unaffected, every GetSysCfg gets 500, and only ClearFault restores 200.
    ASSERT_TRUE(ParseFaultText("status:500@-1/GetSysCfg.cgi", f, err)) << err;
    dev->SetFault(f);
    std::string id = Login("admin", "secret1");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(StatusOf(Get("/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + id)), 500);
    EXPECT_EQ(StatusOf(Get("/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + id)), 500);
    dev->ClearFault();
    EXPECT_EQ(StatusOf(Get("/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + id)), 200);
}

TEST_F(SimDevice, FaultSplitReplyDeliversTheSameBytes)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    // The reply to this request is first captured without a fault so the split copy can be
    // compared byte for byte.
    std::string url = "/GetSysCfg.cgi?Option=SMTP&Size=440&Cookie=" + id;
    std::string plain = Get(url);
    FaultPlan f;
    f.kind = FaultKind::SplitReply;
    // The reply is sent in pieces of at most 7 bytes, 1 ms apart. The client must see exactly the
    // same bytes.
    f.segmentMax = 7;
    f.segmentDelayMs = 1;
    dev->SetFault(f);
    std::string split = Get(url);
    EXPECT_EQ(split, plain);
    EXPECT_EQ(BodyOf(split).size(), 440u);
}

TEST_F(SimDevice, FaultCutsAndOversizes)
{
    StartDevice(Options());
    std::string id = Login("admin", "secret1");
    std::string url = "/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + id;
    FaultPlan f;

    // The device closes after part of the head, so some bytes arrive but no blank line.
    f.kind = FaultKind::CloseMidHead;
    dev->SetFault(f);
    bool closed = false;
    std::string r = Exchange(dev->Port(), Request(url), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.find("\r\n\r\n"), std::string::npos);
    EXPECT_FALSE(r.empty());

    // The head declares 44 bytes, but the connection closes before all of them arrive.
    f.kind = FaultKind::CloseMidBody;
    dev->SetFault(f);
    r = Exchange(dev->Port(), Request(url), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(DeclaredLength(r), 44u);
    EXPECT_LT(BodyOf(r).size(), 44u);

    // The head grows past 6000 bytes before its blank line, while the body stays 44.
    f.kind = FaultKind::OversizedHead;
    f.oversizeBytes = 6000;
    dev->SetFault(f);
    r = Get(url);
    EXPECT_GT(r.find("\r\n\r\n"), 6000u);
    EXPECT_EQ(BodyOf(r).size(), 44u);

    // 5000 extra bytes follow the 44-byte section, and Content-Length counts them: 44 + 5000 =
    // 5044.
    f.kind = FaultKind::OversizedBody;
    f.oversizeBytes = 5000;
    dev->SetFault(f);
    r = Get(url);
    EXPECT_EQ(DeclaredLength(r), 5044u);
    EXPECT_EQ(BodyOf(r).size(), 5044u);

    // With the default count each fault hits one request, so the next replies are normal again.
    EXPECT_EQ(StatusOf(Get(url)), 200);
    EXPECT_EQ(BodyOf(Get(url)).size(), 44u);
}

TEST_F(SimDevice, FaultStallAnswersNothingAndStopStillEnds)
{
    StartDevice(Options());
    FaultPlan f;
    f.kind = FaultKind::Stall;
    dev->SetFault(f);
    int fd = Connect(dev->Port());
    ASSERT_GE(fd, 0);
    std::string text = Request("/Login.cgi?Username=admin&Password=secret1");
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Waiting for the recorded request shows the device read it. The following 300 ms of silence
    // is then the stall, not a slow read.
    ASSERT_TRUE(dev->WaitForRequests(1, 2000));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);  // nothing arrives
    auto t0 = std::chrono::steady_clock::now();
    dev->Stop();
    // Stop must return even though the stalled connection is never answered.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // the stall is for good
    EXPECT_FALSE(dev->Running());
    ::close(fd);
}

// ioTimeoutMs of 60000 keeps the four idle connections and the half-sent head from timing out on
// their own. Stop must still end well within 10 s.
TEST_F(SimDevice, StopEndsWithIdleConnectionsOpen)
{
    DeviceOptions o = Options();
    o.ioTimeoutMs = 60000;
    StartDevice(o);
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i)
        fds.push_back(Connect(dev->Port()));
    int half = Connect(dev->Port());
    std::string part = "GET /Login.cgi HTTP/1.1\r\nAcc";
    ::send(half, part.data(), part.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = std::chrono::steady_clock::now();
    dev->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // idle for 60 s
    for (int fd : fds)
        ::close(fd);
    ::close(half);
    // The port is free again: a new device can take it.
    DeviceOptions again = Options();
    // The second device is built from fresh options and must start after the first has stopped.
    Device d2(again);
    EXPECT_TRUE(d2.Start());
}

TEST_F(SimDevice, StartRefusesBadOptions)
{
    // Each case changes one option from the valid set. Start must then fail and explain why in
    // err.
    struct C { const char* name; std::function<void(DeviceOptions&)> change; };
    const std::vector<C> cases = {
        {"model", [](DeviceOptions& o) { o.model = "ZK99"; }},
        {"firmware", [](DeviceOptions& o) { o.firmware = "10a"; }},
        {"max users", [](DeviceOptions& o) { o.maxUsers = 6; }},
        {"mac", [](DeviceOptions& o) { o.macAddress = "00112233445G"; }},
        {"host name", [](DeviceOptions& o) { o.hostName = "a;b"; }},
        {"password length", [](DeviceOptions& o) { o.accounts = {{"a", std::string(16, 'p'), 30, 0}}; }},
        {"level", [](DeviceOptions& o) { o.accounts = {{"a", "b", 15, 0}}; }},
        {"address", [](DeviceOptions& o) { o.bindAddress = "localhost"; }},
        {"further address", [](DeviceOptions& o) { o.alsoBindAddresses = {"10.1.2.3"}; }},
        {"further address text", [](DeviceOptions& o) { o.alsoBindAddresses = {"localhost"}; }},
    };
    for (const auto& c : cases) {
        DeviceOptions o = Options();
        c.change(o);
        Device d(o);
        std::string err;
        EXPECT_FALSE(d.Start(&err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
}

// A device seen at a further loopback address as well (where an address
// change moved it): the same port, the same sessions; no other address.
TEST_F(SimDevice, FurtherLoopbackAddressesAnswerWithTheSameState)
{
    DeviceOptions o = Options("ZK40");
    o.alsoBindAddresses = {"127.0.0.2"};
    StartDevice(o);
    const std::string login = Request("/Login.cgi?Username=admin&Password=secret1");
    constexpr uint32_t kSecond = 0x7F000002, kThird = 0x7F000003;
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), login)), 200);
    const std::string guest = Request("/Login.cgi?Username=guest&Password=g");
    // A guest logging in through the second address lands in the same session list as admin, which
    // logged in on the first, so the count is 2. The third address is not bound and refuses the
    // connection.
    EXPECT_EQ(StatusOf(Exchange(dev->Port(), guest, nullptr, 3000, kSecond)), 200);
    EXPECT_EQ(dev->Sessions().size(), 2u) << "one device behind both addresses";
    EXPECT_EQ(Exchange(dev->Port(), login, nullptr, 3000, kThird), "<no connect>");
    dev->Stop();
    EXPECT_EQ(Exchange(dev->Port(), login, nullptr, 3000, kSecond), "<no connect>") << "the further address stays bound";
}

// A bare kind gets count 1, "@n" sets the count and "@-1" gives -1. "@0", "split:0", an unknown
// kind and "status" without a valid number are refused.
TEST(SimDeviceFaultText, Parses)
{
    struct C { const char* text; bool ok; FaultKind kind; int count; };
    const std::vector<C> cases = {
        {"split", true, FaultKind::SplitReply, 1},   {"split:2:5@-1", true, FaultKind::SplitReply, -1},
        {"close-head", true, FaultKind::CloseMidHead, 1}, {"close-body@3", true, FaultKind::CloseMidBody, 3},
        {"stall", true, FaultKind::Stall, 1},        {"big-head:9000", true, FaultKind::OversizedHead, 1},
        {"big-body", true, FaultKind::OversizedBody, 1}, {"status:202@2", true, FaultKind::Status, 2},
        {"status", false, FaultKind::None, 0},       {"status:abc", false, FaultKind::None, 0},
        {"split:0", false, FaultKind::None, 0},      {"explode", false, FaultKind::None, 0},
        {"stall@0", false, FaultKind::None, 0},
    };
    for (const auto& c : cases) {
        FaultPlan p;
        std::string err;
        EXPECT_EQ(ParseFaultText(c.text, p, err), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.kind, c.kind) << c.text;
            EXPECT_EQ(p.count, c.count) << c.text;
        }
    }
}

// ParseRequestHead takes the head without its blank line and a 4096-byte limit.
// CheckCommandHeaderBlock then checks the client's header layout, and the parsed Content-Length is
// 24.
TEST(SimDeviceProtocol, HeaderBlockAcceptsTheClientTextWithBody)
{
    HttpRequest r;
    std::string err;
    std::string text = Request("/SetSysCfg.cgi?Option=IP&Cookie=AB", std::string(24, 'x'));
    size_t end = text.find("\r\n\r\n");
    ASSERT_TRUE(ParseRequestHead(std::string_view(text).substr(0, end), 4096, r, err)) << err;
    EXPECT_TRUE(CheckCommandHeaderBlock(r, err)) << err;
    EXPECT_TRUE(r.hasContentLength);
    EXPECT_EQ(r.contentLength, 24u);
    // Content-Length above the limit, signed or with junk: refused.
    for (const char* cl : {"Content-Length: 99999", "Content-Length: -1", "Content-Length: 1x", "Content-Length: "}) {
        // Each text puts the bad Content-Length right after the request line, so the parse fails
        // on its value.
        std::string t = "GET / HTTP/1.1\r\n" + std::string(cl);
        EXPECT_FALSE(ParseRequestHead(t, 4096, r, err)) << cl;
    }
}
