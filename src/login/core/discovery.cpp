/*
 * Handles the LAN discovery protocol: encoding and decoding the fixed datagram, building search
 * and address-setting requests, deciding whose answer a received datagram is, and the UDP sockets
 * that carry them. SendBroadCast sends each request from a fresh socket. A DiscoveryReceiver bound
 * beforehand waits for replies and passes each datagram to ClassifyDiscoveryReply.
 * RunAddressExchange ties these together under a deadline and keeps a held reply as the answer of
 * last resort. The discovery options are one process-wide copy guarded by a mutex, read and
 * replaced whole.
 */
#include "login/core/discovery.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"

namespace {

// Datagram layout: a 16-byte command text, the code at 16, the result or device type at 17, the
// MAC at 18-23, 16-byte user and password fields, and four 4-byte addresses from 56. Then come the
// port at 72-73 and a reserved word at 74-75, both little-endian.
constexpr std::size_t kOffCommand = 0;
constexpr std::size_t kOffCode = 16;
constexpr std::size_t kOffResult = 17;
constexpr std::size_t kOffMac = 18;
constexpr std::size_t kOffUser = 24;
constexpr std::size_t kOffPassword = 40;
constexpr std::size_t kOffAddress = 56;
constexpr std::size_t kOffMask = 60;
constexpr std::size_t kOffGateway = 64;
constexpr std::size_t kOffDns = 68;
constexpr std::size_t kOffPort = 72;
constexpr std::size_t kOffReserved = 74;
constexpr std::size_t kTextField = 16;
// Longest user name or password, which leaves byte 15 of the field for the terminator.
constexpr std::size_t kMaxCredential = 15;
// Datagrams are read into a larger buffer so that an over-long one is seen as such.
constexpr std::size_t kReceiveBuffer = 512;

void setWhy(std::string* why, const char* text)
{
    // Callers pass null when they do not want a reason.
    if (why) *why = text;
}

bool copyText(char (&field)[16], const std::string& text)
{
    // The field is cleared first, so a refused text leaves it all zero; a 16-character name is
    // refused rather than cut.
    std::memset(field, 0, sizeof field);
    if (text.size() > kMaxCredential) return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

bool isLoopback(const std::string& text)
{
    uint8_t a[4];
    // Any dotted address whose first byte is 127 counts; a host name or unparseable text does not.
    return ParseDottedAddress(text, a) && a[0] == 127;
}

std::mutex& optionsLock()
{
    // A function-local static is built on first use, so the lock and the options exist before any
    // caller reaches them.
    static std::mutex m;
    return m;
}
DiscoveryOptions& optionsStore()
{
    static DiscoveryOptions o;
    return o;
}

}  // namespace

// ------------------------------------------------------------------ wire form

DiscoveryBytes EncodeDiscoveryPacket(const DiscoveryPacket& p)
{
    DiscoveryBytes b{};
    // Text fields are copied whole, bytes after the terminator included, so encoding then decoding
    // gives back the same bytes.
    std::memcpy(&b[kOffCommand], p.szCommand, kTextField);
    b[kOffCode] = p.bCode;
    b[kOffResult] = p.bResult;
    std::memcpy(&b[kOffMac], p.abMac, 6);
    std::memcpy(&b[kOffUser], p.szUser, kTextField);
    std::memcpy(&b[kOffPassword], p.szPassword, kTextField);
    std::memcpy(&b[kOffAddress], p.abAddress, 4);
    std::memcpy(&b[kOffMask], p.abMask, 4);
    std::memcpy(&b[kOffGateway], p.abGateway, 4);
    std::memcpy(&b[kOffDns], p.abDns, 4);
    // The port goes out low byte first: 7777 (0x1E61) becomes 61 1E.
    b[kOffPort] = uint8_t(p.wPort & 0xFF);
    b[kOffPort + 1] = uint8_t(p.wPort >> 8);
    b[kOffReserved] = uint8_t(p.wReserved & 0xFF);
    b[kOffReserved + 1] = uint8_t(p.wReserved >> 8);
    return b;
}

bool DecodeDiscoveryPacket(const uint8_t* data, std::size_t size, DiscoveryPacket& p, std::string* why)
{
    // Only a datagram of exactly kDiscoveryPacketSize bytes is decoded; the why text says whether
    // it was too short or too long.
    if (data == nullptr || size != kDiscoveryPacketSize) {
        setWhy(why, size < kDiscoveryPacketSize ? "datagram too short" : "datagram too long");
        return false;
    }
    std::memcpy(p.szCommand, data + kOffCommand, kTextField);
    p.bCode = data[kOffCode];
    p.bResult = data[kOffResult];
    std::memcpy(p.abMac, data + kOffMac, 6);
    std::memcpy(p.szUser, data + kOffUser, kTextField);
    std::memcpy(p.szPassword, data + kOffPassword, kTextField);
    std::memcpy(p.abAddress, data + kOffAddress, 4);
    std::memcpy(p.abMask, data + kOffMask, 4);
    std::memcpy(p.abGateway, data + kOffGateway, 4);
    std::memcpy(p.abDns, data + kOffDns, 4);
    p.wPort = uint16_t(data[kOffPort] | (data[kOffPort + 1] << 8));
    p.wReserved = uint16_t(data[kOffReserved] | (data[kOffReserved + 1] << 8));
    return true;
}

const char* DiscoveryCommandText(uint8_t code)
{
    switch (code) {
    case QZ_CODE_SEARCH: return "QZ_SEARCH";
    case QZ_CODE_SET_IP: return "QZ_SET_IP";
    case QZ_CODE_RESET: return "QZ_RESET";
    // Any other code has no command name.
    default: return "";
    }
}

// That is 74 bytes for a search and 24 for a set-IP or reset reply.
std::size_t DiscoveryReplyBytesRead(uint8_t code)
{
    // A search reply is read up to its port (bytes 72-73); an address-setting
    // reply for its result byte and the device's MAC address.
    return code == QZ_CODE_SEARCH ? kOffPort + 2 : kOffMac + 6;
}

DiscoveryReplyFit ClassifyDiscoveryReply(const uint8_t* data, std::size_t size, uint8_t code, const uint8_t* mac,
                                         DiscoveryPacket& out, std::string* why)
{
    // Devices differ in what they put into bytes 0-16 (some leave them zero)
    // and in the length of the datagram, so neither is required, except that
    // byte 16, when it names an exchange, tells whose answer a datagram is.
    // What is read must have arrived; bytes beyond the 76 are not read.
    if (data == nullptr || size < DiscoveryReplyBytesRead(code)) {
        setWhy(why, "datagram too short");
        return DiscoveryReplyFit::Refused;
    }
    // A short datagram is padded with zeros and a long one is cut, so the full-size decode below
    // cannot fail and unread fields read as zero.
    uint8_t bytes[kDiscoveryPacketSize] = {};
    std::memcpy(bytes, data, std::min(size, kDiscoveryPacketSize));
    DiscoveryPacket p;
    DecodeDiscoveryPacket(bytes, kDiscoveryPacketSize, p);
    // When a MAC is given, only the addressed device's datagrams are considered; a search passes
    // null and takes any device.
    if (mac != nullptr && std::memcmp(p.abMac, mac, 6) != 0) {
        setWhy(why, "reply from another device");
        return DiscoveryReplyFit::Refused;
    }
    const bool namesAddressCommand = p.bCode == QZ_CODE_SET_IP || p.bCode == QZ_CODE_RESET;
    if (code == QZ_CODE_SEARCH) {
        // A device's answer to a set-IP or reset request can come late, after
        // its exchange ended, and reach a search instead: its byte 17 is a
        // result, not a device type.
        if (namesAddressCommand) {
            setWhy(why, "answer to an address command");
            return DiscoveryReplyFit::Refused;
        }
        // A search therefore never yields Held: its reply is either an answer or refused.
        out = p;
        return DiscoveryReplyFit::Answer;
    }
    // The same for the other address command: a reset answered after its
    // wait reaches the set IP that came next, and the reverse.
    if (namesAddressCommand && p.bCode != code) {
        setWhy(why, "answer to the other address command");
        return DiscoveryReplyFit::Refused;
    }
    if (p.bCode == QZ_CODE_SEARCH) {
        // The addressed device answers every search too (another client's,
        // or a search of this one that ended just before): such a reply
        // carries its device type in byte 17, not the command's result, and
        // the device may still be about to answer the command itself. A
        // device may also put the search's code into its every datagram: an
        // answer whose byte 17 is no device type is held, in case no other
        // comes.
        if (KnownDeviceType(p.bResult)) {
            setWhy(why, "reply to a search");
            return DiscoveryReplyFit::Refused;
        }
        out = p;
        setWhy(why, "held: byte 16 names a search");
        return DiscoveryReplyFit::Held;
    }
    // A code that names neither a search nor an address command, zero included, is taken as the
    // answer.
    out = p;
    return DiscoveryReplyFit::Answer;
}

bool ParseDiscoveryReply(const uint8_t* data, std::size_t size, uint8_t code, const uint8_t* mac, DiscoveryPacket& out,
                         std::string* why)
{
    DiscoveryPacket p;
    // A held datagram counts as no answer here.
    if (ClassifyDiscoveryReply(data, size, code, mac, p, why) != DiscoveryReplyFit::Answer) return false;
    out = p;
    return true;
}

// ------------------------------------------------------------------ requests

DiscoveryPacket BuildSearchRequest(const std::string& localAddress, uint16_t requestPort)
{
    DiscoveryPacket p;
    // The command text fits the 16-byte field together with its terminator.
    std::strcpy(p.szCommand, "QZ_SEARCH");
    p.bCode = QZ_CODE_SEARCH;
    // An unparseable local address is sent as 0.0.0.0.
    if (!ParseDottedAddress(localAddress, p.abAddress)) std::memset(p.abAddress, 0, 4);
    p.wPort = requestPort;
    return p;
}

bool BuildAddressRequest(uint8_t code, const AddressRequestFields& f, DiscoveryPacket& p, std::string* why)
{
    // The packet is reset first, so after a failure it holds no fields from an earlier call.
    p = DiscoveryPacket{};
    if (code != QZ_CODE_SET_IP && code != QZ_CODE_RESET) {
        setWhy(why, "not an address command");
        return false;
    }
    // The checks run in field order and stop at the first bad field, whose name goes into why.
    std::strcpy(p.szCommand, DiscoveryCommandText(code));
    p.bCode = code;
    if (!ParseMacColonText(f.macText, p.abMac)) {
        setWhy(why, "MAC address");
        return false;
    }
    if (f.userName.empty() || !copyText(p.szUser, f.userName)) {
        setWhy(why, "user name");
        return false;
    }
    if (f.password.empty() || !copyText(p.szPassword, f.password)) {
        setWhy(why, "password");
        return false;
    }
    if (!ParseDottedAddress(f.address, p.abAddress)) {
        setWhy(why, "address");
        return false;
    }
    if (!ParseDottedAddress(f.netMask, p.abMask)) {
        setWhy(why, "net mask");
        return false;
    }
    if (!ParseDottedAddress(f.gateway, p.abGateway)) {
        setWhy(why, "gateway");
        return false;
    }
    if (!ParseDottedAddress(f.dns, p.abDns)) {
        setWhy(why, "DNS server");
        return false;
    }
    if (f.port > 0xFFFF) {
        setWhy(why, "port");
        return false;
    }
    p.wPort = uint16_t(f.port);
    return true;
}

bool ParseDottedAddress(const std::string& text, uint8_t out[4])
{
    uint8_t bytes[4] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // Each part takes at most three digits. "1.2.3.0004" stops after 000 and then fails
        // because text remains. Leading zeros are allowed, so "010" reads as 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        bytes[i] = uint8_t(value);
    }
    // Trailing text fails, and out is written only on success.
    if (pos != text.size()) return false;
    std::memcpy(out, bytes, 4);
    return true;
}

bool ParseMacColonText(const std::string& text, uint8_t out[6])
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Needs exactly six two-digit hex pairs with a colon before each pair after the first, 17
    // characters in all; hex digits are read in either case.
    if (text.size() != 17) return false;
    uint8_t bytes[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t at = std::size_t(i) * 3;
        if (i > 0 && text[at - 1] != ':') return false;
        const int hi = nibble(text[at]), lo = nibble(text[at + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    std::memcpy(out, bytes, 6);
    return true;
}

std::string FormatMacText(const uint8_t m[6])
{
    char text[20];
    // Writes lowercase hex, two digits per byte; the 20-byte buffer holds the 17 characters and
    // the terminator.
    std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

std::string FormatDottedBytes(const uint8_t a[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

// ------------------------------------------------------------------ device kinds

bool KnownDeviceType(uint8_t t)
{
    switch (t) {
    // These are the byte-17 values taken as device types. Any other value in a search answer is
    // treated as not a device type.
    case 50: case 83: case 85: case 87: case 113: case 114: case 115: case 118: case 119: case 128: case 132: case 138:
        return true;
    default:
        return false;
    }
}

const char* DeviceKindName(uint8_t t)
{
    switch (t) {
    case 83: return "4CH MPEG4 DVR";
    case 85: return "8CH MPEG4 DVR";
    case 87: return "16CH MPEG4 DVR";
    case 113: case 114: case 115: return "4CH NETWORK DVR";
    case 118: return "9CH NETWORK DMR";
    case 119: return "16CH NETWORK DMR";
    case 128: case 132: case 138: return "4CH NETWORK MPEG2 DVR";
    // Unlisted values, 50 among them, get this default name.
    default: return "Video Server";
    }
}

// Only four of the known types allow an address change.
bool DeviceTypeAllowsAddressChange(uint8_t t) { return t == 50 || t == 87 || t == 85 || t == 83; }

SearchDeviceNode MakeSearchDeviceNode(const DiscoveryPacket& r, uint32_t index)
{
    SearchDeviceNode n;
    // Each text is copied with snprintf, so it is cut to its field and always terminated.
    std::snprintf(n.szMac, sizeof n.szMac, "%s", FormatMacText(r.abMac).c_str());
    std::snprintf(n.szAddress, sizeof n.szAddress, "%s", FormatDottedBytes(r.abAddress).c_str());
    n.dwPort = r.wPort;
    std::snprintf(n.szGateway, sizeof n.szGateway, "%s", FormatDottedBytes(r.abGateway).c_str());
    std::snprintf(n.szDns, sizeof n.szDns, "%s", FormatDottedBytes(r.abDns).c_str());
    std::snprintf(n.szNetMask, sizeof n.szNetMask, "%s", FormatDottedBytes(r.abMask).c_str());
    // A byte 17 that is not a known type is stored as 50.
    n.bDeviceType = KnownDeviceType(r.bResult) ? r.bResult : uint8_t(50);
    n.dwIndex = index;
    std::memcpy(n.abMac, r.abMac, 6);
    return n;
}

bool IsPreviousDevice(const SearchDeviceNode& node, uint16_t lastMac1, uint16_t lastMac2)
{
    // Matches on the last two MAC bytes only.
    return node.abMac[4] == lastMac1 && node.abMac[5] == lastMac2;
}

// ------------------------------------------------------------------ options

bool DiscoveryOptions::LoopbackOnly() const
{
    // The options count as loopback-only only when all three addresses begin with 127.
    return isLoopback(broadcastAddress) && isLoopback(sourceAddress) && isLoopback(replyBindAddress);
}

DiscoveryOptions GetDiscoveryOptions()
{
    std::lock_guard<std::mutex> g(optionsLock());
    // A copy is returned, so a later SetDiscoveryOptions does not change options a caller already
    // holds.
    return optionsStore();
}

void SetDiscoveryOptions(const DiscoveryOptions& options)
{
    std::lock_guard<std::mutex> g(optionsLock());
    optionsStore() = options;
}

// ------------------------------------------------------------------ sockets

int SendBroadCast(const DiscoveryPacket& packet, const DiscoveryOptions& options, std::string* error)
{
    // Each call uses its own socket: created, bound to the source address and port, used for one
    // datagram, then closed.
    const DiscoveryBytes bytes = EncodeDiscoveryPacket(packet);
    // An empty source address falls back to the program's local address.
    const std::string source = options.sourceAddress.empty() ? g_strLocalIP : options.sourceAddress;
    CBlockingSocket s;
    try {
        s.Create(SOCK_DGRAM);
        s.SetSockOpt();
        // Addresses are checked as text: the broadcast address 255.255.255.255
        // has the same value as INADDR_NONE.
        uint8_t check[4];
        // A source that is not a dotted address fails as a Bind error before any bind is tried.
        if (!ParseDottedAddress(source, check)) throw CBlockingSocketException("Bind", EINVAL);
        CSocketAddress local(source.c_str(), options.sourcePort);
        s.Bind(local);
        if (!ParseDottedAddress(options.broadcastAddress, check)) throw CBlockingSocketException("Sendto", EINVAL);
        CSocketAddress to(options.broadcastAddress.c_str(), options.devicePort);
        s.m_saDestination = to.m_sa;
        s.Sendto(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
        s.Close();
    } catch (const CBlockingSocketException& e) {
        // Every step's failure ends here: the socket is closed quietly, the message goes to error
        // when one is given, and 0 is returned.
        if (error) *error = e.what();
        s.CloseQuietly();
        return 0;
    }
    return 1;
}

bool DiscoveryReceiver::Open(const DiscoveryOptions& options, std::string* error)
{
    try {
        m_socket.Create(SOCK_DGRAM);
        uint8_t check[4];
        // The reply address must be dotted text; otherwise Open fails without binding.
        if (!ParseDottedAddress(options.replyBindAddress, check)) throw CBlockingSocketException("Bind", EINVAL);
        CSocketAddress local(options.replyBindAddress.c_str(), options.replyPort);
        m_socket.Bind(local);
    } catch (const CBlockingSocketException& e) {
        if (error) *error = e.what();
        m_socket.CloseQuietly();
        return false;
    }
    return true;
}

DiscoveryReceiver::Result DiscoveryReceiver::Receive(int seconds, uint8_t code, const uint8_t* mac, DiscoveryPacket& out,
                                                     std::string* why)
{
    uint8_t buffer[kReceiveBuffer];
    int n = 0;
    try {
        sockaddr_in from{};
        n = m_socket.ReceiveDatagram(reinterpret_cast<char*>(buffer), int(sizeof buffer),
                                     reinterpret_cast<sockaddr*>(&from), seconds);
    } catch (const CBlockingSocketException& e) {
        if (why) *why = e.what();
        // Shutdown is tested first, so a wait ended by Shutdown reads as Stopped rather than as a
        // timeout or an error.
        if (m_socket.IsShutdown()) return Result::Stopped;
        if (e.m_strOperation == "Receive timeout") return Result::Timeout;
        return Result::Error;
    }
    if (n < 0) return Result::Error;
    switch (ClassifyDiscoveryReply(buffer, std::size_t(n), code, mac, out, why)) {
    case DiscoveryReplyFit::Answer: return Result::Reply;
    case DiscoveryReplyFit::Held: return Result::Held;
    case DiscoveryReplyFit::Refused: break;
    }
    // A refused datagram is reported as Ignored so the caller can keep waiting.
    return Result::Ignored;
}

// Receive reports Stopped once the socket reports itself shut down.
void DiscoveryReceiver::Shutdown() { m_socket.Shutdown(); }

DiscoveryReceiver::~DiscoveryReceiver() { StopWith(nullptr); }

void DiscoveryReceiver::StopWith(std::shared_ptr<CgiCancelToken> stop)
{
    // The old token is detached before the new one is attached, so the socket is registered with
    // at most one; passing null only detaches.
    if (m_stop) m_stop->Detach(&m_socket);
    m_stop = std::move(stop);
    if (m_stop) m_stop->Attach(&m_socket);
}

void DiscoveryReceiver::Close()
{
    // Detaches first so the token no longer refers to this socket when it is closed.
    StopWith(nullptr);
    m_socket.CloseQuietly();
}

uint16_t DiscoveryReceiver::LocalPort()
{
    sockaddr_in sa{};
    try {
        m_socket.GetSockName(reinterpret_cast<sockaddr*>(&sa));
    } catch (const CBlockingSocketException&) {
        return 0;
    }
    // getsockname gives the port in network byte order; 0 means it could not be read.
    return ntohs(sa.sin_port);
}

AddressExchangeResult RunAddressExchange(const DiscoveryPacket& request, const DiscoveryOptions& options, int seconds)
{
    AddressExchangeResult r;
    DiscoveryReceiver receiver;
    // The reply socket is bound before the request leaves, so a quick reply
    // cannot arrive before anyone listens; without it nothing is sent, so a
    // device never changes its settings unseen.
    if (!receiver.Open(options)) {
        r.outcome = AddressExchangeOutcome::BindFailed;
        return r;
    }
    receiver.StopWith(CurrentCgiCancelToken());
    // A failed send is only recorded: the loop still waits and can still end with a timeout.
    r.sendFailed = SendBroadCast(request, options) == 0;
    using Clock = std::chrono::steady_clock;
    // A negative wait is treated as zero, so the loop ends at once, either as a timeout or with
    // nothing held.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    // The first held datagram: the answer when no other comes in the wait.
    std::optional<DiscoveryPacket> held;
    auto timedOut = [&] {
        if (held) {
            r.outcome = AddressExchangeOutcome::Replied;
            r.result = held->bResult;
            r.held = true;
        } else {
            r.outcome = AddressExchangeOutcome::Timeout;
        }
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut();
            break;
        }
        // Whole seconds for the socket wait; at least one.
        const int wait = int((left + 999) / 1000);
        DiscoveryPacket reply;
        // Passing the request's MAC makes datagrams from other devices come back as Ignored.
        const auto got = receiver.Receive(wait, request.bCode, request.abMac, reply);
        if (got == DiscoveryReceiver::Result::Reply) {
            r.outcome = AddressExchangeOutcome::Replied;
            r.result = reply.bResult;
            break;
        }
        if (got == DiscoveryReceiver::Result::Held) {
            // Only the first held datagram is kept; later ones are read and dropped.
            if (!held) held = reply;
            continue;
        }
        if (got == DiscoveryReceiver::Result::Ignored) continue;
        if (got == DiscoveryReceiver::Result::Timeout) {
            timedOut();
            break;
        }
        // Error means the read itself failed; Stopped becomes WaitFailed.
        r.outcome = got == DiscoveryReceiver::Result::Error ? AddressExchangeOutcome::ReadFailed
                                                            : AddressExchangeOutcome::WaitFailed;
        break;
    }
    // Close also detaches the cancel token attached before sending.
    receiver.Close();
    return r;
}
