// Command client: request text, reply head and body, failures, pending
// address, configuration transfer — against a scripted loopback peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/cgi_client.h"
#include "kernel/device_config.h"
#include "support/cgi_test_env.h"
#include "support/fake_cgi_peer.h"

using testsupport::CannedReply;
using testsupport::CgiTestEnv;
using testsupport::FakeCgiPeer;

namespace {

// The head the client is expected to send when there is no body. %s takes the URL, and Host
// matches the test environment's default server address.
const char kHeadNoBody[] =
    "GET %s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n"
    "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";

// Substitutes the URL for the first %s only; the template holds just one.
std::string ExpectedHead(const std::string& url)
{
    std::string t = kHeadNoBody;
    return t.replace(t.find("%s"), 2, url);
}

// Byte i is (i + seed) % 251, which stays below 256. The seed lets different cases use different
// bytes, so a misplaced copy shows up.
std::string Pattern(size_t n, int seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251);
    return s;
}

// One call's outcome: the return value, the reported status, the length written back and the
// caller's buffer.
struct Sent {
    BOOL ok;
    CgiReplyStatus status;
    UINT length;
    std::vector<char> out;
};

// Points the client at the peer's port before sending. An empty body is passed as a null pointer
// with size 0.
Sent SendTo(CgiTestEnv& env, FakeCgiPeer& peer, BYTE cgi, const std::string& url, UINT capacity = 1024,
            int receiveSeconds = 5, const std::string& body = {})
{
    env.PointAt(peer.Port());
    Sent s;
    // The buffer reaches 16 bytes past the stated capacity and is filled with 0x5A, so any write
    // beyond the capacity can be detected.
    s.out.assign(capacity + 16, '\x5A');
    // A preset that differs from every expected length, so an untouched output is noticed.
    s.length = 12345;
    s.ok = OrvixSendCommand(cgi, url.c_str(), body.empty() ? nullptr : body.data(), static_cast<int>(body.size()),
                            &s.status, s.out.data(), &s.length, capacity, 5, static_cast<WORD>(receiveSeconds));
    return s;
}

}  // namespace

// Each table entry's id equals its index. The paths are compared byte for byte, letter case
// included.
TEST(CgiCommandTable, IdsEqualIndexAndPaths)
{
    for (int i = 0; i < kCgiCommandCount; ++i) EXPECT_EQ(CgiCommandTable[i].id, static_cast<DWORD>(i));
    EXPECT_STREQ(CgiCommandTable[CGI_LOGIN].path, "/Login.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_GETSYSCFG].path, "/GetSysCfg.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_REBOOT].path, "/Reboot.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_GETDEVICEINFO].path, "/Getdeviceinfo.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_GETVERSION2].path, "/GetVersion.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_GETDEFAULTLANG].path, "/getDefaultLang.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_CMOSZOOM].path, "/OV9653Zoom.cgi");
    EXPECT_STREQ(CgiCommandTable[CGI_CLEARLOG].path, "/ClearLog.cgi");
    // CGI_CLEARLOG is pinned at 32.
    EXPECT_EQ(CGI_CLEARLOG, 32);
}

TEST(CgiRequest, BuildsPathAndQueryAndResets)
{
    // A fresh request holds only its command's path.
    CgiRequest r(CGI_LOGIN);
    EXPECT_EQ(r.Url(), "/Login.cgi");
    r.AddStringParam("Username", "admin");
    r.AddStringParam("Password", "pw1");
    EXPECT_EQ(r.Url(), "/Login.cgi?Username=admin&Password=pw1");
    // Each added parameter counts once: the first is joined with ?, the next with &.
    EXPECT_EQ(r.m_wParamCount, 2);
    // GetLength matches the length of the whole URL text.
    EXPECT_EQ(r.GetLength(), static_cast<int>(r.Url().size()));
    // Reset drops every parameter and returns to the bare path.
    r.Reset();
    EXPECT_EQ(r.Url(), "/Login.cgi");
    // Integers keep their minus sign.
    r.AddIntParam("CH", -3);
    EXPECT_EQ(r.Url(), "/Login.cgi?CH=-3");
}

TEST(CgiRequest, CookieOnlyWithSessionValue)
{
    CgiTestEnv env;
    CgiRequest r(CGI_GETLOG);
    // Before any session value is copied in, AddCookie adds nothing.
    r.AddCookie();
    EXPECT_EQ(r.Url(), "/Getlog.cgi");
    // With a session value, the cookie becomes an ordinary Cookie= parameter, placed before any
    // parameter added later.
    std::strcpy(g_szSessionID, "AB12cd");
    r.AddCookie();
    r.AddIntParam("STATE", 1);
    EXPECT_EQ(r.Url(), "/Getlog.cgi?Cookie=AB12cd&STATE=1");
}

TEST(CgiRequest, ValuesThatWouldChangeTheRequestAreEncoded)
{
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"plain-Value_1.2:~*!@$", "plain-Value_1.2:~*!@$"},  // ordinary values stay byte-identical
        {"a&Password=x", "a%26Password%3Dx"},
        {"a b", "a%20b"},
        {"50%", "50%25"},
        {"x#y?z", "x%23y%3Fz"},
        {"line\r\nHost: evil", "line%0D%0AHost:%20evil"},
        {"q\"", "q%22"},
    };
    // Characters that would split the query or the request line (& = # ? % space CR LF ") are
    // written as % and two uppercase hex digits. The punctuation in the first case passes
    // unchanged.
    for (const auto& c : cases) {
        CgiRequest r(CGI_LOGIN);
        r.AddStringParam("Password", c.value);
        EXPECT_EQ(r.Url(), std::string("/Login.cgi?Password=") + c.expected) << c.value;
    }
}

TEST(CgiClient, RequestTextWithAndWithoutBody)
{
    // Without a body the text is exactly the template with the URL filled in.
    EXPECT_EQ(BuildCgiRequestText("/Reboot.cgi", nullptr, 0, "127.0.0.1"), ExpectedHead("/Reboot.cgi"));
    std::string body("\x01\x00\x02", 3);
    // The host argument goes into the Host line, and the body pointer and size take the three
    // bytes, NUL included.
    std::string t = BuildCgiRequestText("/SetSysCfg.cgi?Option=IP", body.data(), 3, "10.0.0.2");
    // A body adds one Content-Length line, right after Accept-Language, and the body bytes follow
    // the blank line verbatim.
    EXPECT_EQ(t,
              "GET /SetSysCfg.cgi?Option=IP HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
              "Content-Length: 3\r\nAccept-Encoding: gzip, deflate\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n"
              "Host: 10.0.0.2\r\nConnection: Keep-Alive\r\n\r\n" +
                  body);
}

TEST(CgiClient, SplitReplyWith44ByteBodyOverManySegments)
{
    CgiTestEnv env;
    std::string body = Pattern(44);
    // The head length is the reply length minus the 44 body bytes, which is where the split
    // between head and body falls.
    std::string reply = FakeCgiPeer::Reply(200, body);
    // Head split in small pieces, the body arriving 5 bytes at a time.
    size_t headLen = reply.size() - body.size();
    // The head is sent in 7-byte pieces and the body in 5-byte pieces, so the client must join
    // many reads on both sides of the blank line.
    CannedReply r;
    r.segments = FakeCgiPeer::Split(reply.substr(0, headLen), 7);
    for (auto& part : FakeCgiPeer::Split(body, 5)) r.segments.push_back(part);
    FakeCgiPeer peer({r});
    Sent s = SendTo(env, peer, CGI_GETCOLOR, "/GetColor.cgi");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.length, 44u);
    EXPECT_EQ(std::string(s.out.data(), 44), body);
    ASSERT_EQ(peer.Requests().size(), 1u);
    // Exactly one request is sent, and it matches the template for this URL.
    EXPECT_EQ(peer.Requests()[0], ExpectedHead("/GetColor.cgi"));
}

TEST(CgiClient, Status200WithoutContentLengthSucceedsEmpty)
{
    CgiTestEnv env;
    // The third argument false builds a 200 reply without a Content-Length line; the client takes
    // that as an empty body.
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, "", false)}}});
    Sent s = SendTo(env, peer, CGI_SETCHANNEL, "/SetChannel.cgi?CH=1");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.length, 0u);
}

TEST(CgiClient, Status202FailsAndReportsStatus)
{
    CgiTestEnv env;
    // Only 200 counts as success here: 202 fails, although it is a 2xx status.
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(202, "")}}});
    Sent s = SendTo(env, peer, CGI_LOGIN, "/Login.cgi?Username=a&Password=b");
    EXPECT_FALSE(s.ok);
    // The status line's code is still reported when the call fails.
    EXPECT_EQ(s.status.dwHttpStatus, 202u);
    EXPECT_EQ(s.status.failure, CgiFailure::HttpStatus);
}

// A reply that arrives in many small pieces is read to its end however many
// reads that takes; only the request's overall deadline (receive seconds
// times kCgiReplyDeadlineFactor) ends one whose head never ends.
TEST(CgiClient, ReplyInManySmallPiecesIsReadUntilTheDeadline)
{
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        int receiveSeconds;
        bool ok;
    };
    // A status line followed by 400 header lines and no blank line. With 10 ms between pieces,
    // sending all 401 takes about 4 seconds.
    std::vector<std::string> endless{"HTTP/1.1 200 OK\r\n"};
    for (int i = 0; i < 400; ++i) endless.push_back("X-Pad: " + std::to_string(i) + "\r\n");
    const Case cases[] = {
        {"WholeReplyByteByByte", FakeCgiPeer::Split(FakeCgiPeer::Reply(200, "0123456789"), 1), 5, true},
        {"HeadThatNeverEnds", endless, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CgiTestEnv env;
        CannedReply r;
        r.segments = c.segments;
        r.pauseMs = 10;
        r.holdMs = 3000;
        FakeCgiPeer peer({r});
        Sent s = SendTo(env, peer, CGI_GETCOLOR, "/GetColor.cgi", 1024, c.receiveSeconds);
        peer.Stop();
        // One reply was scripted, so the peer reports one count of pieces sent.
        ASSERT_EQ(peer.SegmentsSent().size(), 1u);
        if (c.ok) {
            EXPECT_TRUE(s.ok) << "failure " << int(s.status.failure) << " after " << peer.SegmentsSent()[0]
                              << " of " << c.segments.size() << " pieces";
            EXPECT_EQ(std::string(s.out.data(), s.length), "0123456789");
            // The byte-by-byte reply is only whole if every piece was sent and read.
            EXPECT_EQ(peer.SegmentsSent()[0], int(c.segments.size()));
        } else {
            EXPECT_FALSE(s.ok);
            EXPECT_EQ(s.status.failure, CgiFailure::ReplyHead);
            EXPECT_TRUE(s.status.fReplyDeadline);
            EXPECT_EQ(s.status.dwHttpStatus, 0u);
            // The client gave up at its deadline, before the peer ran out of lines.
            EXPECT_LT(peer.SegmentsSent()[0], int(c.segments.size()));
        }
    }
}

TEST(CgiClient, SilentPeerTimesOut)
{
    CgiTestEnv env;
    CannedReply r;
    // The peer accepts the request but sends nothing. With 1 receive second the head never arrives
    // and no HTTP status is set.
    r.holdMs = 4000;
    FakeCgiPeer peer({r});
    Sent s = SendTo(env, peer, CGI_GETCOLOR, "/GetColor.cgi", 1024, 1);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status.failure, CgiFailure::ReplyHead);
    EXPECT_EQ(s.status.dwHttpStatus, 0u);
}

TEST(CgiClient, BodyCutShortIsAFailure)
{
    CgiTestEnv env;
    std::string reply = FakeCgiPeer::Reply(200, Pattern(44));
    reply.resize(reply.size() - 24);  // 20 of 44 body bytes, then the peer closes
    FakeCgiPeer peer({CannedReply{{reply}}});
    Sent s = SendTo(env, peer, CGI_GETCOLOR, "/GetColor.cgi");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status.failure, CgiFailure::BodyShort);
    // The 20 body bytes that did arrive are still reported in the length.
    EXPECT_EQ(s.length, 20u);
}

TEST(CgiClient, ReplyLargerThanCallerBufferIsRefusedAndNothingWrittenPast)
{
    CgiTestEnv env;
    // A 300-byte body against a 256-byte capacity.
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, Pattern(300))}}});
    Sent s = SendTo(env, peer, CGI_GETLOG, "/Getlog.cgi", 256);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status.failure, CgiFailure::ReplyTooLarge);
    EXPECT_EQ(s.length, 0u);
    // Every byte, including the 16 past the capacity, still holds the 0x5A fill.
    for (size_t i = 0; i < s.out.size(); ++i) ASSERT_EQ(s.out[i], '\x5A') << i;
}

TEST(CgiClient, ContentLengthThatIsNotANumberFails)
{
    CgiTestEnv env;
    FakeCgiPeer peer({CannedReply{{"HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nabc"}}});
    Sent s = SendTo(env, peer, CGI_GETLOG, "/Getlog.cgi");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status.failure, CgiFailure::BadLength);
}

TEST(CgiClient, RebootSucceedsWithoutAnyReply)
{
    CgiTestEnv env;
    CannedReply r;
    r.holdMs = 3000;  // never answers
    FakeCgiPeer peer({r});
    Sent s = SendTo(env, peer, CGI_REBOOT, "/Reboot.cgi", 1024, 30);
    // Reboot succeeds without waiting for any answer, although the receive time allows 30 seconds.
    EXPECT_TRUE(s.ok);
    // The peer may log the request after the call returns, so the test waits up to 5 seconds for
    // it.
    EXPECT_TRUE(peer.WaitForRequests(1, 5000));
    peer.Stop();
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], ExpectedHead("/Reboot.cgi"));
}

TEST(CgiClient, RefusedConnectionFails)
{
    CgiTestEnv env;
    uint16_t port;
    {
        // The peer is destroyed at the end of this block, so its port is taken to have no listener
        // any more.
        FakeCgiPeer closed({});
        port = closed.Port();
    }
    env.PointAt(port);
    CgiReplyStatus st;
    // The outputs may be null with capacity 0 when the caller needs no body.
    EXPECT_FALSE(OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, &st, nullptr, nullptr, 0, 5, 5));
    EXPECT_EQ(st.failure, CgiFailure::Connect);
}

TEST(CgiClient, EmptyServerNameFailsWithoutTraffic)
{
    CgiTestEnv env;
    // Clearing the name makes the call fail before any connection is tried.
    env.app->m_Setting.m_strServerName.clear();
    CgiReplyStatus st;
    EXPECT_FALSE(OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, &st, nullptr, nullptr, 0, 5, 5));
    EXPECT_EQ(st.failure, CgiFailure::NoServerName);
}

TEST(CgiClient, RequestOver4096BytesIsRefused)
{
    CgiTestEnv env;
    env.PointAt(1);
    // A 4096-byte body plus the head passes 4096 bytes of request text, so the call is refused
    // with RequestTooLarge.
    std::string body(4096, 'b');
    CgiReplyStatus st;
    EXPECT_FALSE(OrvixSendCommand(CGI_RS485CMD, "/RS485Cmd.cgi", body.data(), int(body.size()), &st, nullptr,
                                  nullptr, 0, 5, 5));
    EXPECT_EQ(st.failure, CgiFailure::RequestTooLarge);
}

// A move goes with the request that carries it: only that request's 200
// reply adopts it; a refusal and other requests' replies leave the client.
TEST(CgiClient, MoveIsAdoptedWithItsOwnRequestsReplyOnly)
{
    CgiTestEnv env;
    FakeCgiPeer second({CannedReply{{FakeCgiPeer::Reply(200, "")}}});
    // The first peer answers three requests in turn: 202, then 200, then 200.
    FakeCgiPeer first({CannedReply{{FakeCgiPeer::Reply(202, "")}}, CannedReply{{FakeCgiPeer::Reply(200, "")}},
                       CannedReply{{FakeCgiPeer::Reply(200, "")}}});
    env.PointAt(first.Port());
    CgiPendingMove move;
    move.wPendingWebPort = second.Port();
    move.strPendingServerName = "localhost";
    // The two arguments before the move are left as false and the move itself, or null for no
    // move.
    auto send = [](const CgiPendingMove* m) {
        return OrvixSendCommand(CGI_SETSYSCFG, "/SetSysCfg.cgi?Option=IP", nullptr, 0, nullptr, nullptr, nullptr, 0, 5,
                                5, false, m) != 0;
    };
    EXPECT_FALSE(send(&move));  // refused (202)
    EXPECT_TRUE(send(nullptr));  // another request, answered 200
    // The 200 reply to a request without the move leaves the port as it was.
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, first.Port());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    // Only a 200 reply to the request that carries the move switches the port and name to the
    // move's values.
    EXPECT_TRUE(send(&move));
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, second.Port());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "localhost");
    // The request after it goes to the new address and port.
    EXPECT_TRUE(OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 5, 5));
    second.Stop();
    // The second peer saw only the request sent after the move. The first saw the three requests
    // before it.
    EXPECT_EQ(second.Connections(), 1);
    EXPECT_EQ(first.Connections(), 3);
}

// A 200 reply that turns out bad after its head (a length that is no number,
// a body larger than the caller takes, a body cut short) is a failed request:
// the client stays where it is, and moves with a later whole reply.
TEST(CgiClient, MoveWaitsForTheWholeReply)
{
    struct Case {
        const char* name;
        std::string reply;
        UINT capacity;
        CgiFailure failure;
    };
    // Each case is a 200 head that goes bad after its status line.
    const std::string head = "HTTP/1.1 200 OK\r\nServer: fake\r\n";
    const Case kCases[] = {
        {"length no number", head + "Content-Length: many\r\n\r\n", 64, CgiFailure::BadLength},
        {"body too large", head + "Content-Length: 100\r\n\r\n" + std::string(100, 'b'), 64, CgiFailure::ReplyTooLarge},
        {"body cut short", head + "Content-Length: 10\r\n\r\nabcd", 64, CgiFailure::BodyShort},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CgiTestEnv env;
        FakeCgiPeer second({CannedReply{{FakeCgiPeer::Reply(200, "")}}});
        FakeCgiPeer first({CannedReply{{c.reply}}, CannedReply{{FakeCgiPeer::Reply(200, "done")}}});
        env.PointAt(first.Port());
        CgiPendingMove move;
        move.wPendingWebPort = second.Port();
        move.strPendingServerName = "localhost";
        // 64 bytes fits "done" but not the 100-byte body of the second case.
        std::vector<char> out(c.capacity);
        UINT length = 0;
        CgiReplyStatus st;
        EXPECT_FALSE(OrvixSendCommand(CGI_SETSYSCFG, "/SetSysCfg.cgi?Option=IP", nullptr, 0, &st, out.data(), &length,
                                      c.capacity, 5, 5, false, &move));
        EXPECT_EQ(st.failure, c.failure);
        // No move while the reply fails, whatever the failure.
        EXPECT_EQ(env.app->m_Setting.m_wWebPort, first.Port()) << "moved with a failed reply";
        EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
        // The same request again, answered whole: now the client moves.
        EXPECT_TRUE(OrvixSendCommand(CGI_SETSYSCFG, "/SetSysCfg.cgi?Option=IP", nullptr, 0, nullptr, out.data(),
                                     &length, c.capacity, 5, 5, false, &move));
        EXPECT_EQ(env.app->m_Setting.m_wWebPort, second.Port());
        EXPECT_EQ(env.app->m_Setting.m_strServerName, "localhost");
        EXPECT_EQ(std::string(out.data(), length), "done");
        first.Stop();
        second.Stop();
        // Two connections went to the first peer, the failed one and the whole one. None went to
        // the second, since nothing was sent after the move.
        EXPECT_EQ(first.Connections(), 2);
        EXPECT_EQ(second.Connections(), 0);
    }
}

TEST(CgiClient, LoginToHostNameRemembersNameAndResolvedAddress)
{
    CgiTestEnv env;
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, "")}}, CannedReply{{FakeCgiPeer::Reply(200, "")}}});
    // A host name rather than a dotted address.
    env.app->m_Setting.m_strServerName = "localhost";
    env.PointAt(peer.Port());
    EXPECT_TRUE(OrvixSendCommand(CGI_LOGIN, "/Login.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 5, 5));
    // The host name is kept, while the server name is replaced by the resolved address.
    EXPECT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    // A login to a dotted address changes neither.
    env.app->m_Setting.m_szServerHostName.clear();
    EXPECT_TRUE(OrvixSendCommand(CGI_LOGIN, "/Login.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 5, 5));
    EXPECT_TRUE(env.app->m_Setting.m_szServerHostName.empty());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
}

// --- Configuration transfer -------------------------------------------------

namespace {
void ExpectSection(const DeviceConfigImages& c, int option, bool longPppoe, size_t offset, size_t size,
                   const std::string& body)
{
    // ASSERT_NE ends only this helper, not the calling test, when the image is missing.
    const BYTE* image = c.Image(option, longPppoe);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::memcmp(image, body.data() + offset, size), 0) << "section " << option;
}
}  // namespace

// One layout case: the device model and firmware, the size of the fixed part of the ALL reply, the
// bytes that follow it, and which PPPoE image receives the section.
struct AllCase {
    const char* model;
    const char* firmware;
    size_t fixed;
    size_t online;     // bytes after the fixed part
    bool longPppoe;
};

class SysCfgAll : public ::testing::TestWithParam<AllCase> {};

TEST_P(SysCfgAll, FillsSectionsByLayout)
{
    const AllCase c = GetParam();
    CgiTestEnv env;
    env.app->str_ProductID = c.model;
    env.app->str_FirmwareVersion = c.firmware;
    // Online is filled with 0xEE so that both its copying and its zeroing can be seen.
    std::memset(env.app->DeviceConfig.Online, 0xEE, 240);
    std::string body = Pattern(c.fixed + c.online, 3);
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, body)}}});
    env.PointAt(peer.Port());
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    const auto& cfg = env.app->DeviceConfig;
    // ZK40, ZK50 and ZK70 use the video-server table of sections; every other model uses the DVR
    // table.
    bool video = std::string(c.model) == "ZK40" || std::string(c.model) == "ZK50" || std::string(c.model) == "ZK70";
    if (video) {
        for (const auto& row : kSysCfgAllVideoServer) ExpectSection(cfg, row.option, c.longPppoe, row.offset, row.size, body);
    } else {
        for (const auto& row : kSysCfgAllDvr) ExpectSection(cfg, row.option, c.longPppoe, row.offset, row.size, body);
    }
    // The other PPPOE image is untouched.
    const BYTE* other = c.longPppoe ? cfg.PppoeShort : cfg.PppoeLong;
    // The other PPPoE image is checked to be 68 zero bytes.
    for (int i = 0; i < 68; ++i) EXPECT_EQ(other[i], 0);
    // ONLINE: the tail when it fits, zero after it; all zero when too long.
    size_t copied = c.online <= 240 ? c.online : 0;
    // A tail of up to 240 bytes is copied into Online; a longer tail copies nothing, and Online is
    // left all zero.
    EXPECT_EQ(std::memcmp(cfg.Online, body.data() + c.fixed, copied), 0);
    for (size_t i = copied; i < 240; ++i) ASSERT_EQ(cfg.Online[i], 0) << i;
    // The ALL request asks for Size=0 and carries no Cookie parameter.
    EXPECT_NE(peer.Requests()[0].find("GET /GetSysCfg.cgi?Option=ALL&Size=0 HTTP/1.1"), std::string::npos);
}

// The video-server models use a 1136-byte fixed part and the others 2044. Tails of 0, 48, 120, 240
// and 241 cover empty, partly full, exactly full and one byte too long.
INSTANTIATE_TEST_SUITE_P(Layouts, SysCfgAll,
                         ::testing::Values(AllCase{"ZK40", "1006", 1136, 48, false},
                                           AllCase{"ZK40", "1007", 1136, 0, true},
                                           AllCase{"ZK50", "1010", 1136, 241, true},
                                           AllCase{"ZK70", "0002", 1136, 240, false},
                                           AllCase{"ZK10", "1051", 2044, 0, false},
                                           AllCase{"ZK10", "1052", 2044, 120, true},
                                           AllCase{"ZK30", "1060", 2044, 240, true}),
                         [](const ::testing::TestParamInfo<AllCase>& info) {
                             // The test name joins model, firmware and tail length, so each case
                             // gets a unique name.
                             return std::string(info.param.model) + "_" + info.param.firmware + "_tail" +
                                    std::to_string(info.param.online);
                         });

TEST(SysCfg, AllReplyShorterThanFixedPartFailsAndKeepsImages)
{
    CgiTestEnv env;
    env.app->str_ProductID = "ZK10";
    env.app->str_FirmwareVersion = "1060";
    // The 0x11 and 0x22 fills show that a failed transfer leaves both images as they were.
    std::memset(env.app->DeviceConfig.Inf, 0x11, 44);
    std::memset(env.app->DeviceConfig.DvrRec, 0x22, 132);
    // A 1136-byte body is shorter than the 2044-byte fixed part this model expects, so the
    // transfer fails.
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, Pattern(1136))}}});  // a video-server-sized reply
    env.PointAt(peer.Port());
    EXPECT_FALSE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    for (int i = 0; i < 44; ++i) EXPECT_EQ(env.app->DeviceConfig.Inf[i], 0x11);
    for (int i = 0; i < 132; ++i) EXPECT_EQ(env.app->DeviceConfig.DvrRec[i], 0x22);
}

TEST(SysCfg, SingleSectionMustArriveWhole)
{
    // A single section is accepted only when the body is exactly its size. 24 bytes pass for IP,
    // while 23, 25 and 0 all fail.
    struct Case {
        size_t replyBytes;
        bool ok;
    } cases[] = {{24, true}, {25, false}, {23, false}, {0, false}};
    for (const auto& c : cases) {
        CgiTestEnv env;
        std::strcpy(g_szSessionID, "S1");
        BYTE image[24];
        std::memset(image, 0x77, sizeof image);
        std::string body = Pattern(c.replyBytes, 9);
        FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, body)}}});
        env.PointAt(peer.Port());
        // The image's size goes into the request as Size=24.
        EXPECT_EQ(GetSysCfg(SYSCFG_IP, image, sizeof image), c.ok ? TRUE : FALSE) << c.replyBytes;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(image, body.data(), 24), 0);
        } else {
            // On failure no byte of the caller's image changes.
            for (BYTE b : image) ASSERT_EQ(b, 0x77) << c.replyBytes;
        }
        peer.Stop();
        // The session value set above appears as the Cookie parameter after Option and Size.
        EXPECT_NE(peer.Requests()[0].find("GET /GetSysCfg.cgi?Option=IP&Size=24&Cookie=S1 HTTP/1.1"),
                  std::string::npos);
    }
}

TEST(SysCfg, OnlineListOfVariableLength)
{
    CgiTestEnv env;
    BYTE image[240];
    std::memset(image, 0x33, sizeof image);
    // 48 bytes against a 240-byte image.
    std::string body = Pattern(48);
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, body)}}});
    env.PointAt(peer.Port());
    EXPECT_TRUE(GetSysCfg(SYSCFG_ONLINE, image, sizeof image));
    EXPECT_EQ(std::memcmp(image, body.data(), 48), 0);
    // Online is the one section shown accepting a shorter body: the rest of the image is zeroed.
    for (size_t i = 48; i < 240; ++i) ASSERT_EQ(image[i], 0);
}

TEST(SysCfg, SetSendsSectionAsBodyWithOptionRefreshAndCookie)
{
    CgiTestEnv env;
    // The session value goes into each Set request's Cookie parameter.
    std::strcpy(g_szSessionID, "tok9");
    std::string dns = Pattern(12, 1);
    FakeCgiPeer peer({CannedReply{{FakeCgiPeer::Reply(200, "")}}, CannedReply{{FakeCgiPeer::Reply(200, "")}}});
    env.PointAt(peer.Port());
    // DNS with refresh FALSE adds Refresh=False before the cookie.
    EXPECT_TRUE(SetSysCfg(SYSCFG_DNS, dns.data(), 12, FALSE));
    std::string ip = Pattern(24, 2);
    // The IP request gets no Refresh parameter, although FALSE is passed here too.
    EXPECT_TRUE(SetSysCfg(SYSCFG_IP, ip.data(), 24, FALSE));
    peer.Stop();
    auto req = peer.Requests();
    ASSERT_EQ(req.size(), 2u);
    // rfind with position 0 checks only whether the request starts with this text.
    EXPECT_EQ(req[0].rfind("GET /SetSysCfg.cgi?Option=DNS&Refresh=False&Cookie=tok9 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(req[1].rfind("GET /SetSysCfg.cgi?Option=IP&Cookie=tok9 HTTP/1.1\r\n", 0), 0u);
    for (size_t k = 0; k < 2; ++k) {
        const std::string& r = req[k];
        size_t first = r.find("Content-Length: ");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(r.find("Content-Length: ", first + 1), std::string::npos);  // exactly one line
        const std::string& body = k == 0 ? dns : ip;
        EXPECT_NE(r.find("Accept-Language: zh-tw\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nAccept-Encoding"),
                  std::string::npos);
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), body);  // the body follows the blank line directly
    }
}
