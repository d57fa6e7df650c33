// LAN discovery: the 76-byte datagram, its checks, and the exchanges against
// the simulated device's responder on loopback (127.255.255.255 / 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "support/discovery_test_env.h"
#include "support/net_namespace.h"

namespace {

// Copies the encoded packet into a std::string, so that fields can be cut with substr and compared
// at fixed offsets.
std::string Bytes(const DiscoveryBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Returns a request that is valid in every field. The refusal cases change one field from here, so
// each case fails for a single reason.
AddressRequestFields GoodFields()
{
    AddressRequestFields f;
    f.macText = "00:12:ab:34:cd:56";
    f.userName = "admin";
    f.password = "1234";
    f.address = "10.1.2.3";
    f.netMask = "255.255.0.0";
    f.gateway = "10.1.0.1";
    f.dns = "8.8.4.4";
    f.port = 8081;
    return f;
}

}  // namespace

TEST(DiscoveryPacket, LayoutIsSeventySixBytes)
{
    // Both the struct and its encoding must be exactly 76 bytes, which means the struct has no
    // padding.
    EXPECT_EQ(sizeof(DiscoveryPacket), 76u);
    EXPECT_EQ(EncodeDiscoveryPacket(DiscoveryPacket{}).size(), 76u);
}

TEST(DiscoveryPacket, SearchRequestBytes)
{
    // A search carries its command text at offset 0, code 1 at byte 16, and the requester's IPv4
    // address at bytes 56-59. The port 3333 (0x0D05) is stored little-endian as 0x05, 0x0D at
    // bytes 72-73, and every other byte is zero.
    const DiscoveryBytes b = EncodeDiscoveryPacket(BuildSearchRequest("192.168.7.21"));
    DiscoveryBytes want{};
    std::memcpy(&want[0], "QZ_SEARCH", 9);
    want[16] = 1;
    want[56] = 192, want[57] = 168, want[58] = 7, want[59] = 21;
    want[72] = 3333 & 0xFF, want[73] = 3333 >> 8;
    EXPECT_EQ(b, want);
}

TEST(DiscoveryPacket, AddressRequestFieldsAtTheirOffsets)
{
    struct Case {
        uint8_t code;
        const char* text;
    };
    // Both address commands must lay out the same fields, and they differ only in the command text
    // and code.
    for (const Case c : {Case{QZ_CODE_SET_IP, "QZ_SET_IP"}, Case{QZ_CODE_RESET, "QZ_RESET"}}) {
        DiscoveryPacket p;
        ASSERT_TRUE(BuildAddressRequest(c.code, GoodFields(), p));
        const DiscoveryBytes b = EncodeDiscoveryPacket(p);
        struct Field {
            size_t offset;
            std::string bytes;
        };
        // The field map is: command text padded to 16 bytes, code at 16, a zero result at 17, and
        // the MAC as six raw bytes at 18. User and password take 16 bytes each at 24 and 40.
        // Address, mask, gateway and DNS take four bytes each from 56. The port is little-endian
        // at 72 (8081 = 0x1F91), and 74-75 are zero.
        const std::vector<Field> fields = {
            {0, std::string(c.text) + std::string(16 - std::strlen(c.text), '\0')},
            {16, std::string(1, char(c.code))},
            {17, std::string(1, '\0')},
            {18, std::string("\x00\x12\xab\x34\xcd\x56", 6)},
            {24, std::string("admin") + std::string(11, '\0')},
            {40, std::string("1234") + std::string(12, '\0')},
            {56, std::string("\x0a\x01\x02\x03", 4)},
            {60, std::string("\xff\xff\x00\x00", 4)},
            {64, std::string("\x0a\x01\x00\x01", 4)},
            {68, std::string("\x08\x08\x04\x04", 4)},
            {72, std::string("\x91\x1f", 2)},  // 8081 little-endian
            {74, std::string(2, '\0')},
        };
        // The listed fields do not overlap, so summing their sizes to 76 proves that no byte of
        // the datagram goes unchecked.
        size_t covered = 0;
        for (const Field& f : fields) {
            EXPECT_EQ(Bytes(b).substr(f.offset, f.bytes.size()), f.bytes) << c.text << " offset " << f.offset;
            covered += f.bytes.size();
        }
        EXPECT_EQ(covered, 76u);
    }
}

TEST(DiscoveryPacket, RequestsThatCannotBeCarriedAreRefused)
{
    struct Case {
        const char* what;
        void (*change)(AddressRequestFields&);
    };
    // Together the cases require a MAC of six colon-separated hex pairs, and a user name and
    // password of 1 to 15 characters. Each address must be exactly four decimal octets of 0-255
    // with nothing else, and the port must be at most 65535.
    const Case cases[] = {
        {"mac short", [](AddressRequestFields& f) { f.macText = "00:12:ab:34:cd"; }},
        {"mac not hex", [](AddressRequestFields& f) { f.macText = "00:12:ab:34:cd:zz"; }},
        {"mac separators", [](AddressRequestFields& f) { f.macText = "00-12-ab-34-cd-56"; }},
        {"user empty", [](AddressRequestFields& f) { f.userName.clear(); }},
        {"user 16", [](AddressRequestFields& f) { f.userName = std::string(16, 'u'); }},
        {"password empty", [](AddressRequestFields& f) { f.password.clear(); }},
        {"password 16", [](AddressRequestFields& f) { f.password = std::string(16, 'p'); }},
        {"address octet 256", [](AddressRequestFields& f) { f.address = "10.1.2.256"; }},
        {"address three parts", [](AddressRequestFields& f) { f.address = "10.1.2"; }},
        {"address text", [](AddressRequestFields& f) { f.address = "10.1.2.3&x"; }},
        {"mask empty", [](AddressRequestFields& f) { f.netMask.clear(); }},
        {"gateway five parts", [](AddressRequestFields& f) { f.gateway = "1.2.3.4.5"; }},
        {"dns negative", [](AddressRequestFields& f) { f.dns = "-1.2.3.4"; }},
        {"port 65536", [](AddressRequestFields& f) { f.port = 65536; }},
    };
    for (const Case& c : cases) {
        AddressRequestFields f = GoodFields();
        c.change(f);
        DiscoveryPacket p;
        // BuildAddressRequest returns false for each change, and c.what names the case that
        // failed.
        EXPECT_FALSE(BuildAddressRequest(QZ_CODE_SET_IP, f, p)) << c.what;
    }
    AddressRequestFields f = GoodFields();
    // Fifteen characters is the longest accepted length. The sixteenth byte of each field stays
    // NUL, so the device always finds a terminator.
    f.userName = std::string(15, 'u');
    f.password = std::string(15, 'p');
    DiscoveryPacket p;
    EXPECT_TRUE(BuildAddressRequest(QZ_CODE_SET_IP, f, p));
    EXPECT_EQ(p.szUser[15], '\0');
    EXPECT_EQ(p.szPassword[15], '\0');
}

TEST(DiscoveryPacket, ReplyChecks)
{
    const uint8_t mac[6] = {0x00, 0x12, 0xab, 0x34, 0xcd, 0x56};
    DiscoveryPacket base;
    std::strcpy(base.szCommand, "QZ_SET_IP");
    base.bCode = QZ_CODE_SET_IP;
    base.bResult = 1;
    std::memcpy(base.abMac, mac, 6);
    base.abAddress[0] = 10;
    base.wPort = 8081;
    // This is a well-formed set-IP reply: code, result 1, the expected MAC, an address and port
    // 8081. Each variant below changes only one thing from it.
    const std::string good = Bytes(EncodeDiscoveryPacket(base));

    // Bytes 0-16 are not read: devices differ there.
    std::string zeroHead = good;
    std::memset(&zeroHead[0], 0, 17);
    std::string unterminated = good;
    // Sixteen 'Q's leave the command text without a NUL. The reply is still accepted because that
    // text is not read.
    std::memset(&unterminated[0], 'Q', 16);
    std::string wrongCode = good;
    // Byte 16 naming the other address command makes the reply be refused, even though every other
    // byte matches.
    wrongCode[16] = QZ_CODE_RESET;
    std::string otherMac = good;
    // Changing offset 23, the last MAC byte, makes the reply come from another device. It is
    // refused only when a MAC is passed to match.
    otherMac[23] = 0x57;
    std::string searchReply = good;  // the same bytes answering a search
    // Byte 16 naming a search makes this the device's reply to a search, which set IP and reset
    // must both refuse.
    searchReply[16] = QZ_CODE_SEARCH;
    struct Case {
        const char* what;
        std::string datagram;
        uint8_t code;
        bool withMac;
        bool accepted;
    };
    // The length rules are these. A search reply needs its bytes up to the port, so 74 bytes are
    // enough and 73 are not. A set-IP reply needs bytes through the MAC, so 24 bytes are enough
    // and 23 are not. Bytes past 76 are ignored.
    const Case cases[] = {
        {"good", good, QZ_CODE_SET_IP, true, true},
        {"good, any device", good, QZ_CODE_SET_IP, false, true},
        {"bytes 0-16 zero", zeroHead, QZ_CODE_SET_IP, true, true},
        {"command text unterminated", unterminated, QZ_CODE_SET_IP, true, true},
        {"the other address command's code", wrongCode, QZ_CODE_SET_IP, true, false},
        {"bytes 0-16 zero, search", zeroHead, QZ_CODE_SEARCH, false, true},
        {"75 bytes", good.substr(0, 75), QZ_CODE_SET_IP, true, true},
        {"74 bytes, search (up to the port)", searchReply.substr(0, 74), QZ_CODE_SEARCH, false, true},
        {"73 bytes, search (port cut)", searchReply.substr(0, 73), QZ_CODE_SEARCH, false, false},
        {"24 bytes, set ip (result and MAC)", good.substr(0, 24), QZ_CODE_SET_IP, true, true},
        {"23 bytes, set ip (MAC cut)", good.substr(0, 23), QZ_CODE_SET_IP, true, false},
        {"empty", std::string(), QZ_CODE_SET_IP, false, false},
        {"longer (first 76 bytes read)", good + "tail", QZ_CODE_SET_IP, true, true},
        {"other device", otherMac, QZ_CODE_SET_IP, true, false},
        {"other device, any device asked", otherMac, QZ_CODE_SET_IP, false, true},
        {"the device's reply to a search, set ip", searchReply, QZ_CODE_SET_IP, true, false},
        {"the device's reply to a search, reset", searchReply, QZ_CODE_RESET, true, false},
    };
    for (const Case& c : cases) {
        DiscoveryPacket out;
        EXPECT_EQ(ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(c.datagram.data()), c.datagram.size(), c.code,
                                      c.withMac ? mac : nullptr, out),
                  c.accepted)
            << c.what;
    }
    // What is read comes from its own bytes; bytes that did not arrive read as zero.
    DiscoveryPacket out;
    // Only 74 bytes of the zero-head datagram are given. Result, MAC, address and port must still
    // be read from their own offsets.
    ASSERT_TRUE(ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(zeroHead.data()), 74, QZ_CODE_SEARCH, nullptr, out));
    EXPECT_EQ(out.bResult, 1);
    EXPECT_EQ(std::memcmp(out.abMac, mac, 6), 0);
    EXPECT_EQ(out.abAddress[0], 10);
    EXPECT_EQ(out.wPort, 8081);
    ASSERT_TRUE(ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(good.data()), 24, QZ_CODE_SET_IP, mac, out));
    EXPECT_EQ(out.bResult, 1);
    // With 24 bytes, address and port must read 0 even though out still held 10 and 8081 from the
    // parse above. The parse therefore has to clear out before copying.
    EXPECT_EQ(out.abAddress[0], 0);
    EXPECT_EQ(out.wPort, 0);
}

TEST(DiscoveryPacket, DeviceKindNames)
{
    struct Case {
        uint8_t type;
        const char* name;
        bool known;
        bool changeable;
    };
    // Types 50, 83, 85 and 87 are known and allow an address change. The network DVR and DMR types
    // are known but refuse a change. An unknown type (0, 84, 255) is named "Video Server" but is
    // not known.
    const Case cases[] = {
        {50, "Video Server", true, true},        {83, "4CH MPEG4 DVR", true, true},
        {85, "8CH MPEG4 DVR", true, true},       {87, "16CH MPEG4 DVR", true, true},
        {113, "4CH NETWORK DVR", true, false},   {114, "4CH NETWORK DVR", true, false},
        {115, "4CH NETWORK DVR", true, false},   {118, "9CH NETWORK DMR", true, false},
        {119, "16CH NETWORK DMR", true, false},  {128, "4CH NETWORK MPEG2 DVR", true, false},
        {132, "4CH NETWORK MPEG2 DVR", true, false}, {138, "4CH NETWORK MPEG2 DVR", true, false},
        {0, "Video Server", false, false},       {84, "Video Server", false, false},
        {255, "Video Server", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(DeviceKindName(c.type), c.name) << int(c.type);
        EXPECT_EQ(KnownDeviceType(c.type), c.known) << int(c.type);
        EXPECT_EQ(DeviceTypeAllowsAddressChange(c.type), c.changeable) << int(c.type);
    }
}

TEST(DiscoveryPacket, NodeFromReply)
{
    DiscoveryPacket r;
    const uint8_t mac[6] = {0x00, 0x0A, 0xBC, 0xDE, 0xF1, 0x02};
    std::memcpy(r.abMac, mac, 6);
    const uint8_t a[4] = {192, 168, 1, 10}, m[4] = {255, 255, 255, 0}, g[4] = {192, 168, 1, 1}, d[4] = {8, 8, 8, 8};
    std::memcpy(r.abAddress, a, 4), std::memcpy(r.abMask, m, 4), std::memcpy(r.abGateway, g, 4), std::memcpy(r.abDns, d, 4);
    r.wPort = 65535;
    // In a search reply, byte 17 carries the device type. An unknown value such as 200 is expected
    // to become type 50 in the node.
    r.bResult = 200;  // unknown kind
    const SearchDeviceNode n = MakeSearchDeviceNode(r, 3);
    // The MAC is formatted as lower-case hex pairs with leading zeros, joined by colons.
    EXPECT_STREQ(n.szMac, "00:0a:bc:de:f1:02");
    EXPECT_STREQ(n.szAddress, "192.168.1.10");
    EXPECT_STREQ(n.szNetMask, "255.255.255.0");
    EXPECT_STREQ(n.szGateway, "192.168.1.1");
    EXPECT_STREQ(n.szDns, "8.8.8.8");
    EXPECT_EQ(n.dwPort, 65535u);
    EXPECT_EQ(n.bDeviceType, 50);
    EXPECT_EQ(n.dwIndex, 3u);
    // IsPreviousDevice is checked against the last two MAC bytes. 0xF1, 0x02 match this node, and
    // 0xF1, 0x03 do not.
    EXPECT_TRUE(IsPreviousDevice(n, 0xF1, 0x02));
    EXPECT_FALSE(IsPreviousDevice(n, 0xF1, 0x03));
    const uint8_t all255[4] = {255, 255, 255, 255};
    std::memcpy(r.abAddress, all255, 4);
    EXPECT_STREQ(MakeSearchDeviceNode(r, 0).szAddress, "255.255.255.255");
}

TEST(DiscoveryOptionsTest, DefaultsAreTheClientsAndTestsStayOnLoopback)
{
    // The defaults are the real broadcast address and ports, so a default DiscoveryOptions is not
    // loopback-only. The test environment's options must be loopback-only, so these tests never
    // broadcast on the host's network.
    const DiscoveryOptions d;
    EXPECT_EQ(d.broadcastAddress, "255.255.255.255");
    EXPECT_EQ(d.devicePort, 7777);
    EXPECT_EQ(d.sourcePort, 3333);
    EXPECT_EQ(d.replyPort, 3332);
    EXPECT_EQ(d.searchWaitSeconds, 5);
    EXPECT_EQ(d.searchTotalMs, 10000u);
    EXPECT_EQ(d.setIpWaitSeconds, 12);
    EXPECT_EQ(d.resetWaitSeconds, 7);
    EXPECT_FALSE(d.LoopbackOnly());
    DiscoveryTestEnv env;
    ASSERT_TRUE(env.Start());
    EXPECT_TRUE(env.Options().LoopbackOnly());
}

// ------------------------------------------------------------------ on loopback

TEST(DiscoveryLoopback, SearchFindsTheResponder)
{
    simdevice::DiscoveryResponderOptions ro;
    // The responder sends this type in byte 17 of its search reply, and it comes back as
    // bDeviceType.
    ro.deviceType = 85;
    DiscoveryTestEnv env(ro);
    ASSERT_TRUE(env.Start());
    const DiscoveryOptions o = env.Options();
    ASSERT_TRUE(o.LoopbackOnly());

    DiscoveryReceiver rx;
    // The receiver is opened before the broadcast, so the reply port is already bound when the
    // answer arrives. A datagram to an unbound port would be lost.
    ASSERT_TRUE(rx.Open(o));
    ASSERT_EQ(SendBroadCast(BuildSearchRequest("127.0.0.1"), o), 1);
    DiscoveryPacket reply;
    // The receiver waits up to 2 seconds for a reply carrying the search code, with no MAC filter.
    ASSERT_EQ(rx.Receive(2, QZ_CODE_SEARCH, nullptr, reply), DiscoveryReceiver::Result::Reply);
    const SearchDeviceNode n = MakeSearchDeviceNode(reply, 0);
    EXPECT_STREQ(n.szMac, "00:12:ab:34:cd:56");
    EXPECT_STREQ(n.szAddress, "192.168.1.10");
    EXPECT_EQ(n.dwPort, 80u);
    EXPECT_EQ(n.bDeviceType, 85);
    rx.Close();

    // The test waits until the responder has logged one request, so the log is read only after the
    // request has been handled.
    ASSERT_TRUE(env.device->WaitForRequests(1, 2000));
    const auto log = env.device->Requests();
    EXPECT_EQ(log[0].command, "QZ_SEARCH");
    EXPECT_FALSE(log[0].refused);
}

TEST(DiscoveryLoopback, AddressExchanges)
{
    using simdevice::DiscoveryRecord;
    struct Case {
        const char* what;
        uint8_t code;
        std::string password;
        bool staticMode;
        std::string mac;
        AddressExchangeOutcome outcome;
        int result;
        bool recordChanges;
    };
    // Each row gives the code, password, static mode, target MAC, outcome, result, and whether the
    // record changes. A result of 1 means done, 0 means wrong password, and 2 means the device is
    // not in static mode. A MAC other than the device's gets no reply at all, which ends in
    // Timeout.
    const Case cases[] = {
        {"set ip", QZ_CODE_SET_IP, "1234", true, "00:12:ab:34:cd:56", AddressExchangeOutcome::Replied, 1, true},
        {"set ip, wrong password", QZ_CODE_SET_IP, "9999", true, "00:12:ab:34:cd:56", AddressExchangeOutcome::Replied, 0, false},
        {"set ip, dhcp device", QZ_CODE_SET_IP, "1234", false, "00:12:ab:34:cd:56", AddressExchangeOutcome::Replied, 2, false},
        {"set ip, other device", QZ_CODE_SET_IP, "1234", true, "00:12:ab:34:cd:57", AddressExchangeOutcome::Timeout, 0, false},
        {"reset", QZ_CODE_RESET, "1234", true, "00:12:ab:34:cd:56", AddressExchangeOutcome::Replied, 1, true},
        {"reset, wrong password", QZ_CODE_RESET, "x", true, "00:12:ab:34:cd:56", AddressExchangeOutcome::Replied, 0, false},
    };
    for (const Case& c : cases) {
        simdevice::DiscoveryResponderOptions ro;
        // The record starts at .50 and the factory record at .10. A reset can therefore be seen as
        // the record turning into the factory one.
        ro.record.address = {192, 168, 1, 50};
        ro.factory.address = {192, 168, 1, 10};
        ro.staticMode = c.staticMode;
        DiscoveryTestEnv env(ro);
        ASSERT_TRUE(env.Start());
        const DiscoveryRecord before = env.device->Record();

        AddressRequestFields f = GoodFields();
        f.password = c.password;
        f.macText = c.mac;
        DiscoveryPacket request;
        ASSERT_TRUE(BuildAddressRequest(c.code, f, request));
        // A set IP is given 2 seconds to wait and a reset 1 second.
        const AddressExchangeResult r = RunAddressExchange(request, env.Options(), c.code == QZ_CODE_SET_IP ? 2 : 1);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        // No case fails to send. A Timeout here means the device stayed silent, not that the send
        // failed.
        EXPECT_FALSE(r.sendFailed) << c.what;
        if (c.outcome == AddressExchangeOutcome::Replied) {
            // The result is checked only when a reply came; after a Timeout it holds nothing to
            // compare.
            EXPECT_EQ(r.result, c.result) << c.what;
        }
        // The test waits until the device has handled the request before it reads the record.
        // Otherwise a slow responder could pass the unchanged-record check by accident.
        ASSERT_TRUE(env.device->WaitForRequests(1, 2000)) << c.what;

        const DiscoveryRecord after = env.device->Record();
        if (!c.recordChanges) {
            EXPECT_EQ(after, before) << c.what;
        } else if (c.code == QZ_CODE_SET_IP) {
            // A set IP copies the address, mask, gateway and DNS from GoodFields, and writes its
            // port into webPort.
            DiscoveryRecord want;
            want.address = {10, 1, 2, 3};
            want.netMask = {255, 255, 0, 0};
            want.gateway = {10, 1, 0, 1};
            want.dns = {8, 8, 4, 4};
            want.webPort = 8081;
            EXPECT_EQ(after, want) << c.what;
        } else {
            EXPECT_EQ(after, ro.factory) << c.what;
        }
        // The device log keeps the user name, never the password.
        for (const auto& rec : env.device->Requests()) EXPECT_EQ(rec.note.find(c.password), std::string::npos);
    }
}

TEST(DiscoveryLoopback, StrayAndCutRepliesAreIgnored)
{
    simdevice::DiscoveryResponderOptions ro;
    // Decoys are extra datagrams the responder sends ahead of its real reply. Here they are a
    // "wrong password" answer from a MAC one bit away, and a copy cut at 23 bytes before the MAC
    // is complete. The exchange must skip both and report the real result 1.
    ro.decoys = [](const simdevice::DiscoveryDatagram& reply) {
        const std::string good(reinterpret_cast<const char*>(reply.data()), reply.size());
        std::vector<std::string> d;
        std::string v = good;
        v[17] = 0;                              // another device answers "wrong password"
        v[23] ^= 1;
        d.push_back(v);
        v = good;
        v[17] = 0;                              // cut before the end of the MAC address
        d.push_back(v.substr(0, 23));
        return d;
    };
    DiscoveryTestEnv env(ro);
    ASSERT_TRUE(env.Start());
    DiscoveryPacket request;
    ASSERT_TRUE(BuildAddressRequest(QZ_CODE_SET_IP, GoodFields(), request));
    const AddressExchangeResult r = RunAddressExchange(request, env.Options(), 2);
    ASSERT_EQ(r.outcome, AddressExchangeOutcome::Replied);
    EXPECT_EQ(r.result, 1);
}

// While a set IP or a reset waits, the addressed device's reply to a search
// (another client's, or one of this client that just ended) comes first: it
// is no answer to the command (byte 16 names a search, byte 17 is the device
// type), so the exchange goes on waiting for the command's own answer, and
// without one it ends with its time-out, never with the search reply's type
// read as a result.
TEST(DiscoveryLoopback, TheDevicesSearchReplyIsNoAnswerToACommand)
{
    for (const uint8_t code : {uint8_t(QZ_CODE_SET_IP), uint8_t(QZ_CODE_RESET)}) {
        for (const bool answers : {true, false}) {
            SCOPED_TRACE(std::string(DiscoveryCommandText(code)) + (answers ? ", answered" : ", never answered"));
            // The decoys callback needs the responder to build a search reply, but the responder
            // exists only once env is built. The callback therefore holds a shared slot that is
            // filled in after construction and before Start.
            auto responder = std::make_shared<simdevice::DiscoveryResponder*>(nullptr);
            simdevice::DiscoveryResponderOptions ro;
            ro.deviceType = 50;  // a Video Server: its search reply's byte 17 is 50, a failure as a result
            ro.decoys = [responder](const simdevice::DiscoveryDatagram&) {
                // The decoy is this device's own reply to a search, with type 50 in byte 17.
                const simdevice::DiscoveryDatagram search = (*responder)->BuildReply(QZ_CODE_SEARCH, 50);
                return std::vector<std::string>{std::string(reinterpret_cast<const char*>(search.data()), search.size())};
            };
            // The command's own answer comes a while after the search reply
            // (or never: an empty datagram, which no exchange reads).
            ro.shapeReply = [answers](const simdevice::DiscoveryDatagram& reply) {
                // The 300 ms delay makes the decoy search reply arrive well before the command's
                // own answer.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return answers ? std::string(reinterpret_cast<const char*>(reply.data()), reply.size()) : std::string();
            };
            DiscoveryTestEnv env(ro);
            *responder = env.device.get();
            ASSERT_TRUE(env.Start());

            DiscoveryPacket request;
            ASSERT_TRUE(BuildAddressRequest(code, GoodFields(), request));
            const AddressExchangeResult r = RunAddressExchange(request, env.Options(), 2);
            ASSERT_TRUE(env.device->WaitForRequests(1, 2000));
            // Exactly one request in the log shows that the exchange sent the command once and did
            // not repeat it while waiting.
            ASSERT_EQ(env.device->Requests().size(), 1u);
            // The device took the command, so any wrong outcome is the client's reading of what
            // came back.
            EXPECT_EQ(env.device->Requests()[0].result, 1);
            if (answers) {
                EXPECT_EQ(r.outcome, AddressExchangeOutcome::Replied);
                EXPECT_EQ(int(r.result), 1) << "the search reply's device type was taken as the result";
            } else {
                EXPECT_EQ(r.outcome, AddressExchangeOutcome::Timeout)
                    << "the search reply was taken as the answer (result " << int(r.result) << ")";
            }
            env.device->Stop();
        }
    }
}

// The device's answer to a set-IP or reset request that comes late, after
// the exchange ended, reaches the next search's reply socket. It answers a
// command (its byte 16) and is no device: the search lists the device once,
// as the kind it is, never the answer's result byte as a "Video Server".
TEST(DiscoveryLoopback, LateAnswersToCommandsAreNotListed)
{
    for (const uint8_t code : {uint8_t(QZ_CODE_SET_IP), uint8_t(QZ_CODE_RESET)}) {
        SCOPED_TRACE(DiscoveryCommandText(code));
        struct Late {
            std::mutex lock;
            std::string answer;
        };
        // The test thread writes the late answer after the first exchange, while the decoys
        // callback reads it for the search. Both therefore go through the mutex, and the struct is
        // shared so the callback keeps it alive.
        auto late = std::make_shared<Late>();
        simdevice::DiscoveryResponderOptions ro;
        ro.deviceType = 85;
        // The factory port and the request port are both 18479. Whether the set IP or the reset
        // ran, the later search lists the device with the same port.
        ro.factory.webPort = 18479;
        ro.decoys = [late](const simdevice::DiscoveryDatagram&) {
            std::lock_guard<std::mutex> g(late->lock);
            return late->answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{late->answer};
        };
        DiscoveryTestEnv env(ro);
        ASSERT_TRUE(env.Start());
        const DiscoveryOptions o = env.Options();

        AddressRequestFields f = GoodFields();
        f.port = 18479;
        DiscoveryPacket request;
        ASSERT_TRUE(BuildAddressRequest(code, f, request));
        const AddressExchangeResult r = RunAddressExchange(request, o, 2);
        ASSERT_EQ(r.outcome, AddressExchangeOutcome::Replied);
        ASSERT_EQ(r.result, 1);
        // Its answer once more, as if it had been on its way all along.
        const simdevice::DiscoveryDatagram answer = env.device->BuildReply(code, 1);
        {
            std::lock_guard<std::mutex> g(late->lock);
            // From now on, the captured answer is sent as a decoy ahead of every reply, including
            // the reply to the next search.
            late->answer = std::string(reinterpret_cast<const char*>(answer.data()), answer.size());
        }

        DiscoveryReceiver rx;
        ASSERT_TRUE(rx.Open(o));
        ASSERT_EQ(SendBroadCast(BuildSearchRequest("127.0.0.1"), o), 1);
        std::vector<SearchDeviceNode> nodes;
        // The loop makes up to eight one-second receives. An Ignored datagram, such as the late
        // answer, continues the loop, and any other result besides Reply ends it.
        for (int i = 0; i < 8; ++i) {
            DiscoveryPacket reply;
            const auto got = rx.Receive(1, QZ_CODE_SEARCH, nullptr, reply);
            if (got == DiscoveryReceiver::Result::Reply) nodes.push_back(MakeSearchDeviceNode(reply, uint32_t(nodes.size())));
            else if (got != DiscoveryReceiver::Result::Ignored) break;
        }
        rx.Close();
        // The late answer must not be listed, so only the device itself appears, with its real
        // kind 85.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_STREQ(nodes[0].szMac, "00:12:ab:34:cd:56");
        EXPECT_EQ(nodes[0].dwPort, 18479u);
        EXPECT_EQ(nodes[0].bDeviceType, 85);
        EXPECT_STREQ(DeviceKindName(nodes[0].bDeviceType), "8CH MPEG4 DVR");
    }
}

// What a set IP or a reset takes as its answer, by byte 16 of what comes
// while it waits:
// - its own code, or a value that names no command: the answer, at once;
// - the other address command's code: the device's late answer to that
//   command (a reset answered after its wait, reaching the set IP that came
//   next), never this one's, whatever its result;
// - the search's code: either the device's reply to a search (its byte 17 a
//   device type) or the answer of a device that puts the search's code into
//   every datagram. The latter is held and taken when no other answer comes
//   in the wait; a datagram whose byte 17 is a device type the client knows
//   is the search reply and never taken.
TEST(DiscoveryLoopback, TheAnswerIsTheCommandsOwn)
{
    using Datagram = simdevice::DiscoveryDatagram;
    auto text = [](const Datagram& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); };
    // The device's answer with byte 16 of a search and `result` in byte 17.
    const auto searchCode = [text](const Datagram& d, uint8_t result) {
        std::string s = text(d);
        s[16] = char(QZ_CODE_SEARCH);
        s[17] = char(result);
        return s;
    };
    // Delays an answer by 300 ms, so anything sent before it arrives first.
    const auto late = [](std::string s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return s;
    };
    using Before = std::function<std::vector<std::string>(const simdevice::DiscoveryResponder&, uint8_t code,
                                                          const Datagram& answer)>;
    // Builds a Before that sends the device's answer to the other address command, with the given
    // result, just before this command's answer.
    const auto otherAnswer = [text](uint8_t result) -> Before {
        return [text, result](const simdevice::DiscoveryResponder& r, uint8_t code, const Datagram&) {
            const uint8_t other = code == QZ_CODE_SET_IP ? QZ_CODE_RESET : QZ_CODE_SET_IP;
            return std::vector<std::string>{text(r.BuildReply(other, result))};
        };
    };
    struct Case {
        const char* what;
        Before before;  // sent just before the device's answer
        std::function<std::string(const Datagram&)> answer;  // as sent, from the one built ("" never answers)
        AddressExchangeOutcome outcome;
        int result;
        bool wholeWait;  // taken only at the wait's end
    };
    const Case cases[] = {
        {"answered with the search's code", nullptr, [searchCode](const Datagram& d) { return searchCode(d, 1); },
         AddressExchangeOutcome::Replied, 1, true},
        {"answered with the search's code, wrong password", nullptr,
         [searchCode](const Datagram& d) { return searchCode(d, 0); }, AddressExchangeOutcome::Replied, 0, true},
        {"the device's search reply, then its answer with the search's code",
         [text](const simdevice::DiscoveryResponder& r, uint8_t, const Datagram&) {
             return std::vector<std::string>{text(r.BuildReply(QZ_CODE_SEARCH, 50))};
         },
         [late, searchCode](const Datagram& d) { return late(searchCode(d, 1)); }, AddressExchangeOutcome::Replied, 1,
         true},
        {"the search's code first, then its own code",
         [searchCode](const simdevice::DiscoveryResponder&, uint8_t, const Datagram& d) {
             return std::vector<std::string>{searchCode(d, 0)};
         },
         [late, text](const Datagram& d) { return late(text(d)); }, AddressExchangeOutcome::Replied, 1, false},
        {"a late answer to the other command, then its own", otherAnswer(0),
         [late, text](const Datagram& d) { return late(text(d)); }, AddressExchangeOutcome::Replied, 1, false},
        {"only a late answer to the other command", otherAnswer(1), [](const Datagram&) { return std::string(); },
         AddressExchangeOutcome::Timeout, -1, true},
    };
    for (const uint8_t code : {uint8_t(QZ_CODE_SET_IP), uint8_t(QZ_CODE_RESET)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(DiscoveryCommandText(code)) + ": " + c.what);
            auto responder = std::make_shared<simdevice::DiscoveryResponder*>(nullptr);
            simdevice::DiscoveryResponderOptions ro;
            ro.deviceType = 50;
            // before is captured by value from the case, and the responder is reached through the
            // shared slot set after env is built.
            ro.decoys = [responder, code, before = c.before](const Datagram& reply) {
                return before ? before(**responder, code, reply) : std::vector<std::string>{};
            };
            // shapeReply turns the answer the responder built into what is actually sent. An empty
            // string means nothing is sent.
            ro.shapeReply = c.answer;
            DiscoveryTestEnv env(ro);
            *responder = env.device.get();
            ASSERT_TRUE(env.Start());

            DiscoveryPacket request;
            ASSERT_TRUE(BuildAddressRequest(code, GoodFields(), request));
            // An answer taken at once ends the exchange long before a wait of
            // 10 s (the device answers after 300 ms); a held one is taken at
            // the end of a 2-s wait.
            const int waitSeconds = c.wholeWait ? 2 : 10;
            // The time is taken around the exchange alone, to tell an answer taken when it came
            // from one held to the end of the wait.
            const auto t0 = std::chrono::steady_clock::now();
            const AddressExchangeResult r = RunAddressExchange(request, env.Options(), waitSeconds);
            const long ms = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
            ASSERT_TRUE(env.device->WaitForRequests(1, 2000));
            EXPECT_EQ(env.device->Requests()[0].result, 1) << "the device took the command";
            // Each case prints its outcome, its result (or -1 when nothing replied), and the
            // elapsed time against the wait.
            std::printf("[ figure ] %s, %s: outcome %d, result %d, after %ld ms of a %d-s wait\n",
                        DiscoveryCommandText(code), c.what, int(r.outcome),
                        r.outcome == AddressExchangeOutcome::Replied ? int(r.result) : -1, ms, waitSeconds);
            EXPECT_EQ(r.outcome, c.outcome);
            if (c.outcome == AddressExchangeOutcome::Replied) {
                EXPECT_EQ(int(r.result), c.result);
            }
            if (!c.wholeWait) {
                // An answer taken at once must end the 10-second wait in under 8 seconds, well
                // before the wait runs out.
                EXPECT_LT(ms, 8000) << "the answer was not taken when it came";
            }
            // The responder is stopped explicitly at the end of each iteration.
            env.device->Stop();
        }
    }
}

// A search takes replies whatever bytes 0-15 hold, and with byte 16 of a
// search or left zero; one whose byte 16 names a set IP or a reset is the
// answer to that command.
TEST(DiscoveryPacket, SearchRepliesAnsweringACommandAreRefused)
{
    DiscoveryPacket base;
    std::strcpy(base.szCommand, "QZ_SEARCH");
    base.bCode = QZ_CODE_SEARCH;
    base.bResult = 85;
    base.wPort = 80;
    // The base search reply has type 85 in byte 17 and port 80. Only byte 16 varies across the
    // cases.
    const std::string good = Bytes(EncodeDiscoveryPacket(base));
    struct Case {
        const char* what;
        uint8_t codeByte;
        bool accepted;
    };
    const Case cases[] = {{"search", QZ_CODE_SEARCH, true}, {"left zero", 0, true},
                          {"set ip answer", QZ_CODE_SET_IP, false}, {"reset answer", QZ_CODE_RESET, false}};
    for (const Case& c : cases) {
        std::string d = good;
        // Byte 16 is set to a search, zero, or one of the two address commands.
        d[16] = char(c.codeByte);
        DiscoveryPacket out;
        std::string why;
        // The search accepts byte 16 naming a search or left zero, and refuses the answer to
        // either address command.
        EXPECT_EQ(ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(d.data()), d.size(), QZ_CODE_SEARCH, nullptr,
                                      out, &why),
                  c.accepted)
            << c.what;
        // A set IP or a reset takes its answer with byte 16 of its own
        // command or left zero, never the other command's answer nor a reply
        // to a search (byte 17 a device type).
        for (const uint8_t exchange : {uint8_t(QZ_CODE_SET_IP), uint8_t(QZ_CODE_RESET)}) {
            // With byte 17 holding 85, a reply carrying the search's code is refused for both
            // address commands.
            EXPECT_EQ(ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(d.data()), d.size(), exchange, nullptr, out,
                                          &why),
                      c.codeByte == exchange || c.codeByte == 0)
                << c.what << " answering " << DiscoveryCommandText(exchange);
        }
    }
}

TEST(DiscoveryLoopback, RepliesWithBlankHeadsOrShortDatagramsAreTaken)
{
    // Devices that leave bytes 0-16 zero, or send fewer than 76 bytes.
    struct Case {
        const char* what;
        std::function<std::string(const simdevice::DiscoveryDatagram&)> shape;
    };
    const Case cases[] = {
        {"bytes 0-16 zero", [](const simdevice::DiscoveryDatagram& r) {
             std::string s(reinterpret_cast<const char*>(r.data()), r.size());
             std::memset(&s[0], 0, 17);
             return s;
         }},
        {"74 bytes", [](const simdevice::DiscoveryDatagram& r) {
             // This shape keeps 74 bytes, which reach through the port and drop the last two.
             return std::string(reinterpret_cast<const char*>(r.data()), 74);
         }},
    };
    for (const Case& c : cases) {
        simdevice::DiscoveryResponderOptions ro;
        // Type 83 is carried in byte 17 and must survive both shapes.
        ro.deviceType = 83;
        ro.shapeReply = c.shape;
        DiscoveryTestEnv env(ro);
        ASSERT_TRUE(env.Start()) << c.what;
        const DiscoveryOptions o = env.Options();

        DiscoveryReceiver rx;
        ASSERT_TRUE(rx.Open(o)) << c.what;
        ASSERT_EQ(SendBroadCast(BuildSearchRequest("127.0.0.1"), o), 1) << c.what;
        DiscoveryPacket reply;
        ASSERT_EQ(rx.Receive(2, QZ_CODE_SEARCH, nullptr, reply), DiscoveryReceiver::Result::Reply) << c.what;
        rx.Close();
        const SearchDeviceNode n = MakeSearchDeviceNode(reply, 0);
        EXPECT_STREQ(n.szAddress, "192.168.1.10") << c.what;
        EXPECT_STREQ(n.szMac, "00:12:ab:34:cd:56") << c.what;
        EXPECT_EQ(n.dwPort, 80u) << c.what;
        EXPECT_EQ(n.bDeviceType, 83) << c.what;

        DiscoveryPacket request;
        ASSERT_TRUE(BuildAddressRequest(QZ_CODE_SET_IP, GoodFields(), request));
        // The same shaped device must also have its set IP taken. A zero byte 16 is accepted for
        // the command, and 74 bytes reach past the MAC.
        const AddressExchangeResult r = RunAddressExchange(request, o, 2);
        EXPECT_EQ(r.outcome, AddressExchangeOutcome::Replied) << c.what;
        EXPECT_EQ(r.result, 1) << c.what;
    }
}

TEST(DiscoveryLoopback, ResponderRefusesMalformedRequests)
{
    DiscoveryTestEnv env;
    ASSERT_TRUE(env.Start());
    DiscoveryPacket good;
    ASSERT_TRUE(BuildAddressRequest(QZ_CODE_SET_IP, GoodFields(), good));
    const std::string g = Bytes(EncodeDiscoveryPacket(good));
    std::string unterminatedUser = g;
    std::memset(&unterminatedUser[24], 'u', 16);
    std::string unknown = g;
    unknown[16] = 9;
    // The bad datagrams are 75 bytes, 77 bytes, a user name with no NUL in its 16 bytes, and an
    // unknown code 9.
    const std::vector<std::string> bad = {g.substr(0, 75), g + "!", unterminatedUser, unknown};

    // The bad datagrams are sent from a raw socket to the responder's port on the loopback
    // broadcast address, because BuildAddressRequest would refuse to build them.
    CBlockingSocket s;
    s.Create(SOCK_DGRAM);
    s.SetSockOpt();
    s.Bind(CSocketAddress("127.0.0.1", 0));
    CSocketAddress to("127.255.255.255", env.device->Port());
    for (const std::string& d : bad) s.SendDatagram(d.data(), int(d.size()), to, 1);
    s.Close();
    // All four must be logged, each marked refused, and the record must still equal a default one.
    ASSERT_TRUE(env.device->WaitForRequests(bad.size(), 2000));
    for (const auto& rec : env.device->Requests()) EXPECT_TRUE(rec.refused) << rec.note;
    EXPECT_EQ(env.device->Record(), simdevice::DiscoveryRecord{});
}

TEST(DiscoveryLoopback, ReplySocketThatCannotBindSendsNothing)
{
    DiscoveryTestEnv env;
    ASSERT_TRUE(env.Start());
    DiscoveryOptions o = env.Options();
    // The holder binds the reply port first. The exchange then cannot bind its own reply socket,
    // must return BindFailed, and must send nothing. For that reason the device logs no request
    // within 300 ms.
    DiscoveryReceiver holder;  // holds the reply port
    ASSERT_TRUE(holder.Open(o));
    DiscoveryPacket request;
    ASSERT_TRUE(BuildAddressRequest(QZ_CODE_SET_IP, GoodFields(), request));
    const AddressExchangeResult r = RunAddressExchange(request, o, 1);
    EXPECT_EQ(r.outcome, AddressExchangeOutcome::BindFailed);
    EXPECT_FALSE(env.device->WaitForRequests(1, 300));
    EXPECT_EQ(env.device->Record(), simdevice::DiscoveryRecord{});
    holder.Close();
}

TEST(DiscoveryLoopback, SendFailureIsReported)
{
    DiscoveryOptions o;
    o.broadcastAddress = "127.255.255.255";
    // An unparsable source address makes the send fail. The return is 0 and the error text is
    // filled in.
    o.sourceAddress = "not an address";
    o.sourcePort = 0;
    std::string error;
    EXPECT_EQ(SendBroadCast(BuildSearchRequest("127.0.0.1"), o, &error), 0);
    EXPECT_FALSE(error.empty());
}

TEST(DiscoveryLoopback, ShutdownWakesAWaitingReceiver)
{
    DiscoveryTestEnv env;
    DiscoveryReceiver rx;
    ASSERT_TRUE(rx.Open(env.Options()));
    // Another thread calls Shutdown after 50 ms. Receive, waiting up to 30 s, must return Stopped
    // at once. The thread is joined before Close, so it is finished with rx.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rx.Shutdown();
    });
    DiscoveryPacket p;
    EXPECT_EQ(rx.Receive(30, QZ_CODE_SEARCH, nullptr, p), DiscoveryReceiver::Result::Stopped);
    t.join();
    rx.Close();
}

// ------------------------------------------------------------------ in a network namespace
//
// The real addresses (255.255.255.255, ports 7777 / 3333 / 3332) are used only
// inside a namespace the test makes; where none can be made the test skips.

namespace {

// Waits up to `ms` for one datagram on `fd`.
bool ReceiveOne(int fd, int ms, std::string& out, sockaddr_in& from)
{
    // poll returns 1 when the socket is readable. A time-out (0) or an error (-1) both give false
    // without reading.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    // 512 bytes is well above the 76-byte datagram. A longer datagram is cut to this size by
    // recvfrom.
    char buffer[512];
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    out.assign(buffer, size_t(n));
    return true;
}

// Binds a UDP socket to the given address and port. It returns -1 when bind fails; when socket()
// itself fails, that -1 is what is returned.
int BoundUdp(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    // bind is attempted only on a valid descriptor, and the descriptor is closed when bind fails
    // so nothing leaks.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(DiscoveryNamespace, DefaultBroadcastAddressReallySends)
{
    HV_RUN_IN_NETWORK_NAMESPACE([](std::string& message) {
        // Inside the namespace, the local address must be the namespace's own address; otherwise
        // the check on the sender below would mean nothing.
        g_strLocalIP = CBlockingSocket::GetLocalIPAddress();
        if (g_strLocalIP != testsupport::kNamespaceAddress) {
            message = "own address " + g_strLocalIP;
            return false;
        }
        // A plain socket on 7777 receives what the default broadcast sends, the way a device
        // would.
        const int device = BoundUdp("0.0.0.0", 7777);
        if (device < 0) {
            message = "cannot listen on port 7777";
            return false;
        }
        const DiscoveryOptions defaults;  // 255.255.255.255:7777 from the PC's address, port 3333
        const DiscoveryPacket request = BuildSearchRequest(g_strLocalIP);
        std::string error;
        if (SendBroadCast(request, defaults, &error) != 1) {
            message = "SendBroadCast failed: " + error;
            ::close(device);
            return false;
        }
        std::string got;
        sockaddr_in from{};
        const bool arrived = ReceiveOne(device, 3000, got, from);
        ::close(device);
        if (!arrived) {
            message = "the datagram did not arrive";
            return false;
        }
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        // The datagram must match the encoded request byte for byte and come from the namespace
        // address. Its source port must be 3333, which checks that the default options bind the
        // source port.
        if (got != Bytes(EncodeDiscoveryPacket(request)) || std::string(sender) != testsupport::kNamespaceAddress ||
            ntohs(from.sin_port) != 3333) {
            message = std::string("unexpected datagram from ") + sender + ":" + std::to_string(ntohs(from.sin_port)) +
                      ", " + std::to_string(got.size()) + " bytes";
            return false;
        }
        return true;
    });
}

TEST(DiscoveryNamespace, SimulatedDeviceOfTheNormalRunIsFoundAndTakesItsAddress)
{
    HV_RUN_IN_NETWORK_NAMESPACE([](std::string& message) {
        g_strLocalIP = CBlockingSocket::GetLocalIPAddress();
        simdevice::DeviceDiscoverySettings settings;
        settings.webAddress = "127.0.0.1";
        settings.webPort = 18161;
        settings.model = "ZK10";
        simdevice::DiscoveryResponderOptions ro;
        if (!simdevice::MakeDeviceDiscoveryOptions(settings, ro, &message)) return false;
        simdevice::DiscoveryResponder device(ro);
        if (!device.Start(&message)) return false;
        // The responder must be on the real device port 7777, because the client's defaults send
        // there.
        if (device.Port() != 7777) {
            message = "responder port " + std::to_string(device.Port());
            return false;
        }

        DiscoveryOptions o;  // the client's defaults, shorter waits
        o.searchWaitSeconds = 2;
        o.setIpWaitSeconds = 2;
        DiscoveryReceiver rx;
        if (!rx.Open(o, &message)) return false;
        if (SendBroadCast(BuildSearchRequest(g_strLocalIP), o, &message) != 1) return false;
        DiscoveryPacket reply;
        const auto got = rx.Receive(o.searchWaitSeconds, QZ_CODE_SEARCH, nullptr, reply, &message);
        rx.Close();
        if (got != DiscoveryReceiver::Result::Reply) {
            message = "no search reply: " + message;
            return false;
        }
        const SearchDeviceNode n = MakeSearchDeviceNode(reply, 0);
        // With model "ZK10", the responder is expected to answer as type 87 with the fixed MAC and
        // the web address and port from settings.
        if (std::string(n.szAddress) != "127.0.0.1" || n.dwPort != 18161 || n.bDeviceType != 87 ||
            std::string(n.szMac) != "00:12:ab:34:cd:56") {
            message = std::string("listed as ") + n.szAddress + ":" + std::to_string(n.dwPort) + " type " +
                      std::to_string(n.bDeviceType) + " " + n.szMac;
            return false;
        }

        AddressRequestFields f = GoodFields();
        DiscoveryPacket request;
        // BuildAddressRequest fills message itself when it refuses the request.
        if (!BuildAddressRequest(QZ_CODE_SET_IP, f, request, &message)) return false;
        const AddressExchangeResult r = RunAddressExchange(request, o, o.setIpWaitSeconds);
        // The exchange must send, get a reply, and report result 1.
        if (r.sendFailed || r.outcome != AddressExchangeOutcome::Replied || r.result != 1) {
            message = "set ip: outcome " + std::to_string(int(r.outcome)) + " result " + std::to_string(r.result);
            return false;
        }
        // The device's web port must now be 8081, the port from GoodFields. This shows the set IP
        // changed its record.
        if (device.Record().webPort != 8081) {
            message = "the device kept its settings";
            return false;
        }
        return true;
    });
}
