// Kernel helpers no window calls: interval timer, parent folder, text and
// buffer scanners, packed record, peer identity, language table, sockets
// version check, ping, test connect, ARP clearing and the automatic connect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "login/core/auto_connect.h"
#include "kernel/icmp_echo.h"
#include "kernel/kernel_helpers.h"
#include "media/video_threads.h"
#include "platform/clock.h"
#include "support/cgi_test_env.h"
#include "support/discovery_test_env.h"
#include "support/fake_cgi_peer.h"

using testsupport::CgiTestEnv;
using testsupport::FakeCgiPeer;

namespace {

struct FakeTick {
    uint32_t now = 0;
    FakeTick() { plat::SetTickSource([this] { return now; }); }
    ~FakeTick() { plat::SetTickSource(nullptr); }
};

std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

}  // namespace

// --- Interval timer -----------------------------------------------------------

TEST(IntervalTimer, StartsOnceUntilElapsedArmsItAgain)
{
    FakeTick tick;
    ResetIntervalTimer();
    tick.now = 0xFFFFF000u;  // the tick wraps during the interval
    EXPECT_EQ(StartIntervalTimer(), 1);
    tick.now += 500;
    EXPECT_EQ(StartIntervalTimer(), 1);  // not armed: the start stays
    tick.now = 0xFFFFF000u + 1999;
    EXPECT_EQ(IsIntervalElapsed(2), 0);
    tick.now = 0xFFFFF000u + 2000;
    EXPECT_EQ(IsIntervalElapsed(2), 1);
    // Armed again: the next start is taken from now.
    StartIntervalTimer();
    tick.now += 999;
    EXPECT_EQ(IsIntervalElapsed(1), 0);
    tick.now += 1;
    EXPECT_EQ(IsIntervalElapsed(1), 1);
    EXPECT_EQ(IsIntervalElapsed(0), 1);
}

// --- Parent folder ------------------------------------------------------------

TEST(ParentFolder, CutsBeforeTheLastBackslash)
{
    struct Case {
        std::string path, parent;
    } cases[] = {
        {"C:\\Program\\Client\\Setting.ini", "C:\\Program\\Client"},
        {"C:\\file", "C:"},
        {"\\file", ""},
        {"file", ""},
        {"", ""},
        {"a\\b\\", "a\\b"},
    };
    for (const auto& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(GetParentFolder(c.path, out), 1);
        EXPECT_EQ(out, c.parent) << c.path;
    }
    // Only the first 255 characters count: a backslash beyond them is not seen.
    std::string longPath = "dir\\" + std::string(260, 'x') + "\\tail";
    std::string out;
    GetParentFolder(longPath, out);
    EXPECT_EQ(out, "dir");
}

// --- Text and buffer helpers --------------------------------------------------

TEST(ExtractTextAfterKey, CopiesUpToAndIncludingTheTerminator)
{
    struct Case {
        std::string text, key;
        char term;
        size_t outSize;
        int result;
        std::string out;
    } cases[] = {
        {"A=1;B=22;C=3", "B=", ';', 16, 9, "22;"},
        {"A=1;B=22;C=3", "A=", ';', 16, 4, "1;"},
        {"A=1;B=22;C=3", "D=", ';', 16, -1, ""},
        {"A=1;B=22;C=3", "C=", ';', 16, -1, ""},  // no terminator follows
        {"A=1;B=22;C=3", "B=", ';', 4, 9, "22;"},  // exactly fits: 3 + zero
        {"A=1;B=22;C=3", "B=", ';', 3, -1, ""},    // one byte short: nothing written past it
        {"key:;", "key:", ';', 2, 5, ";"},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.outSize + 4, '#');
        EXPECT_EQ(ExtractTextAfterKey(c.text, out.data(), c.outSize, c.key, c.term), c.result) << c.text << c.key;
        EXPECT_EQ(std::string(out.data()), c.out);
        for (size_t i = c.outSize; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past the buffer";
    }
}

TEST(MatchOnlineUserNum, ChangesDifferingCharactersWithinTheWord)
{
    std::string t = "online-usXr-num=12";
    MatchOnlineUserNum(t, 100);  // longer than the word: only the word's 15 characters are stepped
    EXPECT_EQ(t, "online-us0r-num=12");
    std::string s = "abc";
    MatchOnlineUserNum(s, 15);  // longer than the text: stays inside it
    EXPECT_EQ(s, "000");
    std::string u = "xnline";
    MatchOnlineUserNum(u, 0);
    EXPECT_EQ(u, "xnline");
}

TEST(BufferScan, FindByteFFAndFindStringInBuffer)
{
    const char data[] = {'a', 'b', '\xFF', 'c', 'd', 'e'};
    EXPECT_EQ(FindByteFF(data, 6), 2);
    EXPECT_EQ(FindByteFF(data, 2), 2);  // none among the first two: the length
    EXPECT_EQ(FindByteFF(data, 0), 0);
    EXPECT_EQ(FindByteFF(nullptr, 5), 5);

    const char text[] = "xxabcyyabc";
    struct Case {
        const char* pattern;
        int length, n, result;
    } cases[] = {
        {"abc", 10, 3, 2},
        {"yy", 10, 2, 5},
        {"bc", 10, 2, 3},
        {"abc", 4, 3, 0},    // must start before length - n = 1
        {"abcd", 3, 4, 0},   // n exceeds length
        {"c", 10, 1, 4},
        {"zz", 10, 2, 0},
        {"abc", 10, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FindStringInBuffer(text, c.pattern, c.length, c.n), c.result) << c.pattern;
    // The last possible start (length - n) is not looked at.
    EXPECT_EQ(FindStringInBuffer("xyz", "z", 3, 1), 0);
}

TEST(Winsock, VersionGrantedExactlyUpTo22)
{
    EXPECT_EQ(InitWinsockVersion(1, 1), 1);
    EXPECT_EQ(InitWinsockVersion(2, 2), 1);
    EXPECT_EQ(InitWinsockVersion(2, 0), 1);
    EXPECT_EQ(InitWinsockVersion(2, 3), 0);
    EXPECT_EQ(InitWinsockVersion(3, 0), 0);
    EXPECT_EQ(InitWinsockVersion(0, 9), 0);
}

TEST(VideoErrorCode, ReadsTheReceiveThreadsCode)
{
    RegisterVideoThreads();
    g_dwVideoErrorCode = 0x1002;
    EXPECT_EQ(GetVideoErrorCode(), 0x1002u);
    g_dwVideoErrorCode = 0;
}

// --- Packed record ------------------------------------------------------------

TEST(UnpackDeviceRecord, FieldsGoToTheirAlignedPlaces)
{
    BYTE packed[45];
    for (int i = 0; i < 45; ++i) packed[i] = static_cast<BYTE>(i + 1);
    UnpackedDeviceRecord r;
    ASSERT_EQ(UnpackDeviceRecord(packed, sizeof packed, r), 1);
    EXPECT_EQ(r.dwValue[0], 0x04030201u);
    EXPECT_EQ(r.dwValue[4], 0x14131211u);
    EXPECT_EQ(r.abBytes[0], 21);
    EXPECT_EQ(r.abBytes[5], 26);
    EXPECT_EQ(r.bByte26, 27);
    EXPECT_EQ(r.dwPair[0], 0x1F1E1D1Cu);
    EXPECT_EQ(r.dwPair[1], 0x23222120u);
    EXPECT_EQ(r.wTriple[0], 0x2524);
    EXPECT_EQ(r.wTriple[2], 0x2928);
    EXPECT_EQ(r.bByte41, 42);
    EXPECT_EQ(r.wValue42, 0x2C2B);
    EXPECT_EQ(r.bByte44, 45);
    EXPECT_EQ(offsetof(UnpackedDeviceRecord, dwPair), 28u);
    EXPECT_EQ(offsetof(UnpackedDeviceRecord, wValue42), 44u);
}

TEST(UnpackDeviceRecord, ShortRecordIsRefused)
{
    BYTE packed[44] = {1, 2, 3};
    UnpackedDeviceRecord r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(UnpackDeviceRecord(packed, sizeof packed, r), 0);
    EXPECT_EQ(r.dwValue[0], 0u);
    EXPECT_EQ(UnpackDeviceRecord(nullptr, 45, r), 0);
}

// --- Peer identity ------------------------------------------------------------

TEST(PeerIdentity, VendorModelAndVersionOrder)
{
    const PeerIdentityValues saved = GetPeerIdentityValues();
    // The values a build starts with accept a peer naming them, and no other
    // peer, not even one with empty names.
    const std::string builtIn = saved.vendor + ";" + saved.model + ";";
    int consumed = -1;
    EXPECT_EQ(CheckPeerIdentity(builtIn + "1010;", "1006", &consumed), 0);
    EXPECT_EQ(consumed, int(builtIn.size()) + 5);
    EXPECT_EQ(CheckPeerIdentity("Acme;Box;1010;", "1006", &consumed), -1);
    EXPECT_EQ(CheckPeerIdentity(";;1010;", "1006", &consumed), -1);
    EXPECT_EQ(CheckPeerIdentity(saved.vendor + ";;1010;", "1006", &consumed), -1);

    SetPeerIdentityValues({"Acme", "Box"});
    struct Case {
        std::string text, firmware;
        int result, consumed;
    } cases[] = {
        {"Acme;Box;1010;rest", "1006", 0, 14},
        {"Acme;Box;1006;", "1006", -2, -1},   // equal: not the lower one
        {"Acme;Box;1005;", "1006", -2, -1},   // firmware newer
        {"Other;Box;1010;", "1006", -1, -1},
        {"Acme;Tub;1010;", "1006", -1, -1},
        {"Acme;Box;1010", "1006", -1, -1},    // the version field is not ended
        {"Acme;Box", "1006", -1, -1},
        {"", "1006", -1, -1},
        {"Acme;Box;2;", "", 0, 11},            // no firmware stored: lower than anything
    };
    for (const auto& c : cases) {
        int consumed = -1;
        EXPECT_EQ(CheckPeerIdentity(c.text, c.firmware, &consumed), c.result) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    // Only the first 100 characters are read: a field ended beyond them is not seen.
    std::string longText = "Acme;Box;" + std::string(95, '9') + ";";
    consumed = -1;
    EXPECT_EQ(CheckPeerIdentity(longText, "1006", &consumed), -1);

    // The stored firmware version of g_lpApp.
    CgiTestEnv env;
    env.app->str_FirmwareVersion = "1020";
    EXPECT_EQ(CheckPeerIdentity("Acme;Box;1030;", 0, &consumed), 0);
    EXPECT_EQ(CheckPeerIdentity("Acme;Box;1010;", 0, &consumed), -2);
    SetPeerIdentityValues(saved);
}

// --- Language table -----------------------------------------------------------

TEST(LanguageLibrary, TableAndResetTo1033)
{
    struct Case {
        WORD id;
        const char* name;
    } cases[] = {
        {1028, "TravikROC.dll"}, {1031, "TravikGER.dll"}, {2055, "TravikGER.dll"}, {3079, "TravikGER.dll"},
        {4103, "TravikGER.dll"}, {5127, "TravikGER.dll"}, {1032, "TravikGRK.dll"}, {1036, "TravikFRN.dll"},
        {2060, "TravikFRN.dll"}, {3084, "TravikFRN.dll"}, {4108, "TravikFRN.dll"}, {5132, "TravikFRN.dll"},
        {1040, "TravikITA.dll"}, {2064, "TravikITA.dll"}, {1041, "TravikJPN.dll"}, {1042, "TravikKOR.dll"},
        {1033, nullptr},         {2052, nullptr},         {0, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = LanguageLibraryName(c.id);
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.id;
        } else {
            EXPECT_EQ(name, nullptr) << c.id;
        }
    }

    CgiTestEnv env;
    SetCurrentLanguageId(1031);
    EXPECT_EQ(LoadLanguageDll(), 1);
    EXPECT_EQ(CurrentLanguageId(), 1033);
    EXPECT_EQ(env.app->h_LanguageDll, nullptr);  // nothing was loaded
    FreeLanguageDll();
    FreeLanguageDll();  // the exit sequence may run twice
    EXPECT_EQ(env.app->h_LanguageDll, nullptr);
}

// --- ICMP echo ----------------------------------------------------------------

TEST(IcmpEcho, InternetChecksum)
{
    const uint8_t two[] = {0x00, 0x01};
    uint16_t sum = InternetChecksum(two, 2);
    const auto* b = reinterpret_cast<const uint8_t*>(&sum);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFE);
    // An odd last byte counts as the high byte.
    const uint8_t odd[] = {0x01};
    sum = InternetChecksum(odd, 1);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[1], 0xFF);
}

TEST(IcmpEcho, RequestLayoutAndChecksumVerifies)
{
    const auto p = BuildIcmpEchoRequest(0x1234, 0x5678, 0xA1B2C3D4u);
    ASSERT_EQ(p.size(), 45u);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0x12);
    EXPECT_EQ(p[5], 0x34);
    EXPECT_EQ(p[6], 0x56);
    EXPECT_EQ(p[7], 0x78);
    EXPECT_EQ(p[8], 0);
    EXPECT_EQ(p[9], 0xD4);
    EXPECT_EQ(p[12], 0xA1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(p[13 + i], 32 + i);
    // A correct checksum makes the sum over the whole packet check to zero.
    uint16_t verify = InternetChecksum(p.data(), p.size());
    EXPECT_EQ(verify, 0);
}

namespace {

// Runs `body` in a child process inside network (and, where permitted, user)
// namespaces of its own: only a loopback interface, up or down as asked, and
// ICMP datagram sockets permitted for our group when `pingPermitted` (a new
// network namespace permits them to nobody). Nothing sent there leaves the
// namespace. Returns the body's exit status, or -1 when this system gives no
// such namespaces.
int InOwnNetworkNamespace(bool loopbackUp, bool pingPermitted, int (*body)())
{
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        auto put = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            if (fd < 0) return false;
            const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return ok;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                ::_exit(100);
        } else if (::unshare(CLONE_NEWNET) != 0) {
            ::_exit(100);
        }
        if (loopbackUp) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
            if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) ::_exit(100);
            ifr.ifr_flags |= IFF_UP;
            if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) ::_exit(100);
            ::close(fd);
        }
        if (pingPermitted && !put("/proc/sys/net/ipv4/ping_group_range", "0 0")) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
}

// 1 when a ping of 127.0.0.1 is answered (with a round trip under 1 s), else 0.
int PingLoopback()
{
    IcmpEcho echo;
    const int r = echo.Ping("127.0.0.1");
    if (r == 1 && echo.LastRoundTripMs() >= 1000) return 2;
    return r;
}

}  // namespace

TEST(IcmpEcho, PingAnswersExactlyWhereAnEchoCanComeBack)
{
    struct Case {
        bool loopbackUp;
        bool pingPermitted;
        int answered;
    } cases[] = {
        {true, true, 1},    // permitted, and loopback answers
        {true, false, 0},   // no ICMP socket permitted: a clean 0, no raw socket instead
        {false, true, 0},   // permitted, but nothing can answer
    };
    for (const auto& c : cases) {
        const int r = InOwnNetworkNamespace(c.loopbackUp, c.pingPermitted, PingLoopback);
        if (r < 0) GTEST_SKIP() << "no network namespace can be made here";
        EXPECT_EQ(r, c.answered) << "loopback " << (c.loopbackUp ? "up" : "down") << ", ping "
                                 << (c.pingPermitted ? "permitted" : "not permitted");
    }
}

TEST(IcmpEcho, AppGlobalsEchoFailsCleanlyWithoutAHostOrAnAnswer)
{
    auto app = std::make_unique<AppGlobals>();
    IcmpEcho& echo = app->C_IcmpEcho;
    EXPECT_EQ(echo.Ping(nullptr), 0);
    EXPECT_EQ(echo.Ping(""), 0);
    EXPECT_EQ(echo.Ping("no-such-host.invalid"), 0);
    EXPECT_EQ(echo.LastRoundTripMs(), 0u);
    // Here, on the machine's own network, the answer follows whether this
    // process may open an ICMP datagram socket at all.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    const bool permitted = fd >= 0;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(echo.Ping("127.0.0.1"), permitted ? 1 : 0);
}

// --- Test connect -------------------------------------------------------------

TEST(DectectSocketConnection, ConnectsAndFails)
{
    CgiTestEnv env;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 2), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const uint16_t port = ntohs(sa.sin_port);

    env.app->m_Setting.m_strServerName = "127.0.0.1";
    env.PointAt(port);
    EXPECT_EQ(DectectSocketConnection(), 1);
    env.app->m_Setting.m_strServerName = "localhost";
    EXPECT_EQ(DectectSocketConnection(), 1);
    ::close(listener);
    env.app->m_Setting.m_strServerName = "127.0.0.1";
    EXPECT_EQ(DectectSocketConnection(), 0);  // nothing listens now
    env.app->m_Setting.m_strServerName = "";
    EXPECT_EQ(DectectSocketConnection(), 0);
    env.app->m_Setting.m_strServerName = "no-such-host.invalid";
    EXPECT_EQ(DectectSocketConnection(), 0);
}

// --- ARP cache ----------------------------------------------------------------

TEST(ClearArpCache, StartsTheProgramByArgumentVector)
{
    const std::string saved = GetArpProgram();
    EXPECT_EQ(saved, "/usr/sbin/arp");
    SetArpProgram("/bin/true");
    EXPECT_EQ(ClearArpCache(), 1);
    SetArpProgram("/nonexistent/arp");
    EXPECT_EQ(ClearArpCache(), 0);
    SetArpProgram("true -d; rm -rf /");  // no shell: such a text is no program
    EXPECT_EQ(ClearArpCache(), 0);
    SetArpProgram(saved);
}

// --- Automatic connect --------------------------------------------------------

namespace {
std::string LoginOk(const std::string& model)
{
    return FakeCgiPeer::Reply(200, "Session-ID=Ab12;Firmware-Version=1040;Product-ID=" + model +
                                       ";MAC-Address=0012ab34cd56;Host-Name=dvr");
}
}  // namespace

TEST(AutoConnect, CommandLineAddressAndDefaultCredentials)
{
    CgiTestEnv env;
    FakeCgiPeer peer({{{LoginOk("ZK20")}}});
    env.PointAt(peer.Port());
    env.app->m_Setting.m_strUsername = "typed";
    env.app->m_Setting.m_strPassword = "typedpw";
    AutoConnectOptions o;
    o.commandLine = "127.0.0.1";
    o.discovery.broadcastAddress = "127.255.255.255";  // never used: the address is given
    const AutoConnectReport r = AutoConnect(o);
    EXPECT_EQ(r.outcome, AutoConnectOutcome::LoggedIn);
    EXPECT_FALSE(r.searched);
    EXPECT_EQ(env.app->w_LoginResult.load(), 30);
    EXPECT_STREQ(g_szSessionID, "Ab12");
    EXPECT_EQ(env.app->str_HostName, "dvr");
    peer.Stop();
    auto req = peer.Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(RequestLine(req[0]), "GET /Login.cgi?Username=" + DefaultCredentials::UserName() +
                                       "&Password=" + DefaultCredentials::Password() + " HTTP/1.1");
}

TEST(AutoConnect, ModelOutsideTheListGivesNoLoginResult)
{
    struct Case {
        const char* model;
        bool accepted;
    } cases[] = {{"ZK10", true}, {"ZK30", true}, {"ZK40", true}, {"ZK60", true}, {"ZK80", true},
                 {"ZK50", false}, {"ZK61", false}, {"XY", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(AutoConnectAcceptsModel(c.model), c.accepted) << c.model;
        CgiTestEnv env;
        FakeCgiPeer peer({{{LoginOk(c.model)}}});
        env.PointAt(peer.Port());
        env.app->w_LoginResult = 7;
        AutoConnectOptions o;
        o.commandLine = "127.0.0.1";
        const AutoConnectReport r = AutoConnect(o);
        EXPECT_EQ(r.outcome, c.accepted ? AutoConnectOutcome::LoggedIn : AutoConnectOutcome::UnsupportedModel)
            << c.model;
        EXPECT_EQ(env.app->w_LoginResult.load(), c.accepted ? 30 : 7) << c.model;
    }
}

TEST(AutoConnect, SearchAnswerGivesTheAddressOnLoopback)
{
    CgiTestEnv env;
    simdevice::DiscoveryResponderOptions d;
    d.record.address = {127, 0, 0, 1};
    DiscoveryTestEnv disc(d);
    ASSERT_TRUE(disc.Start());
    FakeCgiPeer peer({{{LoginOk("ZK40")}}});
    env.PointAt(peer.Port());
    AutoConnectOptions o;
    o.commandLine = "";  // not a digit: search
    o.discovery = disc.Options();
    ASSERT_TRUE(o.discovery.LoopbackOnly());
    o.waitSeconds = 2;
    o.fallbackAddress = "127.0.0.2";
    const AutoConnectReport r = AutoConnect(o);
    EXPECT_TRUE(r.searched);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.outcome, AutoConnectOutcome::LoggedIn);
    ASSERT_TRUE(disc.device->WaitForRequests(1, 2000));
    EXPECT_EQ(disc.device->Requests()[0].command, "QZ_SEARCH");
    EXPECT_EQ(disc.device->Requests()[0].length, 76u);
}

TEST(AutoConnect, NoAnswerFallsBackAndSendFailureIsShown)
{
    CgiTestEnv env;
    env.PointAt(FreeLoopbackUdpPort());  // nothing listens for the login there
    AutoConnectOptions o;
    o.commandLine = "dvr-by-name";
    o.discovery.broadcastAddress = "127.255.255.255";
    o.discovery.devicePort = FreeLoopbackUdpPort();  // nobody answers
    o.discovery.sourceAddress = "127.0.0.1";
    o.discovery.sourcePort = 0;
    o.discovery.replyBindAddress = "127.0.0.1";
    o.discovery.replyPort = FreeLoopbackUdpPort();
    ASSERT_TRUE(o.discovery.LoopbackOnly());
    o.waitSeconds = 1;
    o.fallbackAddress = "127.0.0.1";
    AutoConnectReport r = AutoConnect(o);
    EXPECT_TRUE(r.searched);
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.outcome, AutoConnectOutcome::LoginFailed);
    EXPECT_TRUE(env.messages->Messages().empty());

    // A broadcast that cannot be sent (a source address that is not ours).
    o.discovery.sourceAddress = "127.0.0.1";
    o.discovery.broadcastAddress = "not-an-address";
    r = AutoConnect(o);
    ASSERT_EQ(env.messages->Messages().size(), 1u);
    EXPECT_EQ(env.messages->Messages()[0].text, "SendBroadCast is wrong");
    EXPECT_EQ(r.address, "127.0.0.1");
}
