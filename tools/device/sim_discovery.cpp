/*
 * Answers the simulated device's discovery datagrams over UDP on a background thread and keeps its
 * current network record. MakeDeviceDiscoveryOptions turns device settings into responder options.
 * Start binds the listening socket and a separate broadcast-enabled send socket, then starts Loop,
 * which polls and passes each datagram to Handle. Handle checks the datagram, may replace
 * m_record, builds the answer with BuildReply, sends it and records the request through Log, which
 * wakes WaitForRequests. The loop thread and the public accessors share m_record, m_static and
 * m_log under m_mu; Stop, also run by the destructor, joins the thread before closing the sockets.
 */
#include "device/sim_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace simdevice {

namespace {

// Offsets of the datagram (the device's own reading of it).
constexpr std::size_t kCommand = 0, kCode = 16, kResult = 17, kMac = 18, kUser = 24, kPassword = 40;
// Each text field spans 16 bytes, so the user name fills 24 to 39 and the password 40 to 55; kPort
// holds two bytes, low byte first.
constexpr std::size_t kAddress = 56, kMask = 60, kGateway = 64, kDns = 68, kPort = 72;
// Matches the length of DiscoveryDatagram; Handle refuses a datagram of any other length.
constexpr std::size_t kSize = 76;
// Poll timeout of the receive loop; it bounds how long Stop waits for the loop to see m_stop,
// about 100 ms.
constexpr int kPollMs = 100;

// Maps a command code to the text that must fill the command field. Any other code gives null,
// which Handle treats as an unknown command and BuildReply as an empty field.
const char* commandText(int code)
{
    switch (code) {
    case 1: return "QZ_SEARCH";
    case 2: return "QZ_SET_IP";
    case 3: return "QZ_RESET";
    default: return nullptr;
    }
}

// A NUL-terminated text of at most 15 characters in a 16-byte field.
bool fieldText(const std::uint8_t* field, std::string& out)
{
    const void* end = std::memchr(field, 0, 16);
    if (end == nullptr) return false;
    // Bytes after the first NUL are ignored, so a field holding "admin", a NUL and then other
    // bytes reads as admin.
    out.assign(reinterpret_cast<const char*>(field), std::size_t(static_cast<const std::uint8_t*>(end) - field));
    return true;
}

// Formats six bytes as twelve lowercase hex digits; the 13-byte buffer leaves room for the
// terminating NUL.
std::string macHex(const std::uint8_t* m)
{
    char t[13];
    std::snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// True when `a` is an address of this machine (it can be bound).
bool isLocalAddress(const in_addr& a)
{
    // Any 127.x.x.x sender counts as local without a bind test. Otherwise, binding with port 0
    // succeeds only for an address assigned to this host, and the probe socket is closed at once.
    if ((ntohl(a.s_addr) >> 24) == 127) return true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    const bool local = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return local;
}

// The local address the system would send from to reach `to`.
bool addressFacing(const in_addr& to, in_addr& out)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9);
    sa.sin_addr = to;
    // Connecting a UDP socket sends nothing; it only makes the system choose a route, and
    // getsockname then reads the source address it picked. This fails when no route exists.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    socklen_t len = sizeof sa;
    ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    ::close(fd);
    if (ok) out = sa.sin_addr;
    return ok;
}

}  // namespace

std::uint8_t DiscoveryDeviceType(const std::string& model)
{
    if (model == "ZK10") return 87;
    if (model == "ZK20") return 85;
    if (model == "ZK30") return 83;
    // Every other model, including an empty string, falls back to 50.
    return 50;
}

bool MakeDeviceDiscoveryOptions(const DeviceDiscoverySettings& d, DiscoveryResponderOptions& o, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // Resetting first means every field not set here keeps its DiscoveryResponderOptions default,
    // such as staticMode and the default record's mask, gateway and DNS.
    o = DiscoveryResponderOptions{};
    o.listenAddress = "0.0.0.0";
    o.listenPort = d.listenPort;
    o.replyPort = 3332;
    o.shareListenPort = true;
    if (d.macHex.size() != 12) return fail("the MAC address is not twelve hexadecimal digits");
    for (std::size_t i = 0; i < 6; ++i) {
        unsigned v = 0;
        // The %2x conversion alone would also accept a leading blank or sign, so both characters
        // are also checked with isxdigit. For example, "0012AB34CD56" yields bytes 00 12 AB 34 CD
        // 56.
        if (std::sscanf(d.macHex.substr(i * 2, 2).c_str(), "%2x", &v) != 1 ||
            !std::isxdigit(static_cast<unsigned char>(d.macHex[i * 2])) ||
            !std::isxdigit(static_cast<unsigned char>(d.macHex[i * 2 + 1])))
            return fail("the MAC address is not twelve hexadecimal digits");
        o.mac[i] = std::uint8_t(v);
    }
    o.deviceType = DiscoveryDeviceType(d.model);
    in_addr web{};
    if (inet_pton(AF_INET, d.webAddress.c_str(), &web) != 1) return fail("the web address is not a dotted address");
    const std::uint32_t host = ntohl(web.s_addr);
    o.answerLocalOnly = (host >> 24) == 127;
    o.addressFacingRequester = host == 0;
    std::memcpy(o.record.address.data(), &web.s_addr, 4);
    if ((host >> 24) == 127) {
        o.record.netMask = {255, 0, 0, 0};
        o.record.gateway = {0, 0, 0, 0};
        o.record.dns = {0, 0, 0, 0};
    }
    o.record.webPort = d.webPort;
    // The factory record is copied after these adjustments, so a reset restores exactly the
    // settings built here.
    o.factory = o.record;
    o.userName = d.userName;
    o.password = d.password;
    o.logSink = d.logSink;
    return true;
}

// The live record and static flag start from the options; Handle and the accessors work on these
// copies afterwards.
DiscoveryResponder::DiscoveryResponder(DiscoveryResponderOptions options)
    : m_options(std::move(options)), m_record(m_options.record), m_static(m_options.staticMode)
{
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Start(std::string* error)
{
    // Closes whichever sockets were opened and appends strerror(errno), so it must be called right
    // after the failing system call.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (m_fd >= 0) ::close(m_fd);
        if (m_sendFd >= 0) ::close(m_sendFd);
        m_fd = m_sendFd = -1;
        return false;
    };
    // When the responder is already running, this returns true without rebinding or changing the
    // port.
    if (m_thread.joinable()) return true;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_options.listenPort);
    if (inet_pton(AF_INET, m_options.listenAddress.c_str(), &sa.sin_addr) != 1) {
        if (error) *error = "invalid listen address";
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return fail("socket");
    if (m_options.shareListenPort) {
        int share = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &share, sizeof share);
    }
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
    socklen_t len = sizeof sa;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail("getsockname");
    // With listenPort 0 the system picks the port; reading it back lets Port() report the real
    // one.
    m_port = ntohs(sa.sin_port);
    // Replies leave from a socket of their own (the listening one may be bound
    // to a broadcast address).
    m_sendFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sendFd < 0) return fail("socket");
    int on = 1;
    ::setsockopt(m_sendFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Cleared before the thread starts, so a responder can be started again after Stop.
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void DiscoveryResponder::Stop()
{
    // The loop sees the flag within one poll timeout. Sockets are closed only after the join, so
    // the thread never polls a closed descriptor. Resetting them to -1 makes a second call, as
    // from the destructor, do nothing more.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    if (m_sendFd >= 0) ::close(m_sendFd);
    m_fd = m_sendFd = -1;
}

DiscoveryRecord DiscoveryResponder::Record() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_record;
}

void DiscoveryResponder::SetRecord(const DiscoveryRecord& record)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_record = record;
}

void DiscoveryResponder::SetStaticMode(bool on)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_static = on;
}

std::vector<DiscoveryRequestLog> DiscoveryResponder::Requests() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_log;
}

bool DiscoveryResponder::WaitForRequests(std::size_t n, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_mu);
    // Counts every logged datagram, refused ones included, since the log is never cleared. Returns
    // false if fewer than n have arrived when the timeout ends.
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= n; });
}

void DiscoveryResponder::Log(DiscoveryRequestLog rec)
{
    // The sink is called before m_mu is taken, so it runs outside the lock. The line carries the
    // user name but never the password, e.g. "discovery QZ_SEARCH len=76 mac=001234abcd56".
    if (m_options.logSink) {
        m_options.logSink("discovery " + (rec.command.empty() ? std::string("?") : rec.command) + " len=" +
                          std::to_string(rec.length) + (rec.mac.empty() ? "" : " mac=" + rec.mac) +
                          (rec.userName.empty() ? "" : " user=" + rec.userName) +
                          (rec.result >= 0 ? " result=" + std::to_string(rec.result) : "") +
                          (rec.note.empty() ? "" : " (" + rec.note + ")"));
    }
    std::lock_guard<std::mutex> g(m_mu);
    m_log.push_back(std::move(rec));
    m_cv.notify_all();
}

DiscoveryDatagram DiscoveryResponder::BuildReply(std::uint8_t code, std::uint8_t result) const
{
    // Value-initialised, so the credential fields, the padding after the command text and all
    // other unset bytes are zero.
    DiscoveryDatagram d{};
    const char* text = commandText(code);
    if (text) std::memcpy(&d[kCommand], text, std::strlen(text));
    d[kCode] = code;
    d[kResult] = result;
    std::memcpy(&d[kMac], m_options.mac.data(), 6);
    // Record() locks m_mu, so BuildReply must not be called while m_mu is held.
    DiscoveryRecord r = Record();
    std::memcpy(&d[kAddress], r.address.data(), 4);
    std::memcpy(&d[kMask], r.netMask.data(), 4);
    std::memcpy(&d[kGateway], r.gateway.data(), 4);
    std::memcpy(&d[kDns], r.dns.data(), 4);
    // The web port is stored low byte first: 80 becomes 0x50, 0x00.
    d[kPort] = std::uint8_t(r.webPort & 0xFF);
    d[kPort + 1] = std::uint8_t(r.webPort >> 8);
    return d;
}

void DiscoveryResponder::Loop()
{
    // A datagram longer than 512 bytes is cut to 512 and then refused by the size check.
    std::uint8_t buffer[512];
    while (!m_stop.load()) {
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        // On a timeout or a poll error, the loop goes back to recheck m_stop.
        if (r <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        Handle(buffer, std::size_t(n), &from);
    }
}

void DiscoveryResponder::Handle(const std::uint8_t* d, std::size_t size, const void* fromPtr)
{
    const sockaddr_in& from = *static_cast<const sockaddr_in*>(fromPtr);
    DiscoveryRequestLog rec;
    rec.length = size;
    // A refused datagram gets no reply; only its log entry with the note is kept.
    auto refuse = [&](const char* why) {
        rec.refused = true;
        rec.note = why;
        Log(std::move(rec));
    };
    // This check comes first, so a datagram from another host is logged with its length only.
    if (m_options.answerLocalOnly && !isLocalAddress(from.sin_addr)) return refuse("from another machine");
    if (size != kSize) return refuse("not 76 bytes");
    std::string command;
    if (!fieldText(d + kCommand, command)) return refuse("command text not terminated");
    rec.command = command;
    rec.code = d[kCode];
    const char* expected = commandText(d[kCode]);
    // The text must match the code: "QZ_SEARCH" sent with code 2 is refused.
    if (expected == nullptr || command != expected) return refuse("unknown command");
    rec.mac = macHex(d + kMac);

    // A search answers with the device type and needs neither a MAC match nor credentials.
    std::uint8_t result = m_options.deviceType;
    if (d[kCode] != 1) {
        if (std::memcmp(d + kMac, m_options.mac.data(), 6) != 0) return refuse("addressed to another device");
        std::string user, password;
        if (!fieldText(d + kUser, user) || !fieldText(d + kPassword, password)) return refuse("credential not terminated");
        rec.userName = user;
        if (user.empty() || password.empty()) return refuse("empty credential");
        // Held only to the end of this block; BuildReply below takes m_mu again through Record().
        std::lock_guard<std::mutex> g(m_mu);
        // Wrong credentials answer 0, and without static mode an address change or reset answers
        // 2; both leave the record unchanged.
        if (user != m_options.userName || password != m_options.password) {
            result = 0;
        } else if (!m_static) {
            result = 2;
        } else if (d[kCode] == 2) {
            DiscoveryRecord next;
            std::memcpy(next.address.data(), d + kAddress, 4);
            std::memcpy(next.netMask.data(), d + kMask, 4);
            std::memcpy(next.gateway.data(), d + kGateway, 4);
            std::memcpy(next.dns.data(), d + kDns, 4);
            next.webPort = std::uint16_t(d[kPort] | d[kPort + 1] << 8);
            // A first address byte of 0 or a port of 0 answers 3 and keeps the current record.
            if (next.address[0] == 0 || next.webPort == 0) {
                result = 3;  // refused: no address or no port
            } else {
                m_record = next;
                result = 1;
            }
        } else {
            m_record = m_options.factory;
            result = 1;
        }
        rec.result = result;
    }

    DiscoveryDatagram reply = BuildReply(d[kCode], result);
    in_addr facing{};
    if (m_options.addressFacingRequester && reply[kAddress] == 0 && reply[kAddress + 1] == 0 &&
        reply[kAddress + 2] == 0 && reply[kAddress + 3] == 0 && addressFacing(from.sin_addr, facing))
        std::memcpy(&reply[kAddress], &facing.s_addr, 4);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_options.replyPort);
    to.sin_addr = from.sin_addr;
    // A set replyAddress overrides the sender's address; the port is always replyPort, not the
    // sender's source port.
    if (!m_options.replyAddress.empty()) inet_pton(AF_INET, m_options.replyAddress.c_str(), &to.sin_addr);
    // Decoys go to the same destination before the real reply, and their send results are not
    // recorded.
    if (m_options.decoys) {
        for (const std::string& decoy : m_options.decoys(reply))
            ::sendto(m_sendFd, decoy.data(), decoy.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const std::string sent = m_options.shapeReply ? m_options.shapeReply(reply)
                                                   : std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
    // answered is true only when the whole reply went out in one datagram.
    rec.answered = ::sendto(m_sendFd, sent.data(), sent.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                            sizeof to) == ssize_t(sent.size());
    Log(std::move(rec));
}

}  // namespace simdevice
