/*
 * Builds a 45-byte ICMP echo request, sends it over an unprivileged IPv4 datagram socket and polls
 * for the matching echo reply within one second in all. The request carries the sending tick, and
 * the reply echoes it back, so the round-trip time comes from the reply alone. A process-wide
 * counter gives each request its own sequence, wrapping after 65535.
 */
#include "kernel/icmp_echo.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace {
std::atomic<uint16_t> s_echoCounter{0};  // identifier and sequence of each request
}

uint16_t InternetChecksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    size_t i = 0;
    // Sums big-endian 16-bit words: for bytes 00 01 F2 the sum is 0x0001 + 0xF200 = 0xF201, and
    // its complement is 0x0DFE.
    for (; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (i < length) sum += uint32_t(data[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Carries were folded back in above, so 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF before the
    // complement.
    const uint16_t folded = static_cast<uint16_t>(~sum & 0xFFFF);
    // As stored: high byte first.
    return htons(folded);
}

std::array<uint8_t, kIcmpEchoRequestSize> BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick)
{
    // Zero-filled, so bytes 2-3 are zero while the checksum is computed; the checksum is stored
    // there only afterwards.
    std::array<uint8_t, kIcmpEchoRequestSize> p{};
    p[0] = 8;
    p[1] = 0;
    p[4] = static_cast<uint8_t>(identifier >> 8);
    p[5] = static_cast<uint8_t>(identifier);
    p[6] = static_cast<uint8_t>(sequence >> 8);
    p[7] = static_cast<uint8_t>(sequence);
    p[8] = 0;
    // The 8 header bytes, the zero byte, 4 tick bytes and 32 filler values make up the 45 bytes.
    for (int b = 0; b < 4; ++b) p[9 + b] = static_cast<uint8_t>(tick >> (8 * b));
    for (int v = 0; v < 32; ++v) p[13 + v] = static_cast<uint8_t>(32 + v);
    const uint16_t sum = InternetChecksum(p.data(), p.size());
    std::memcpy(&p[2], &sum, 2);
    return p;
}

IcmpEcho::IcmpEcho() = default;
IcmpEcho::~IcmpEcho() = default;

int IcmpEcho::Ping(const char* host)
{
    if (!host || !*host) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // With AF_INET hints, ai_addr holds a sockaddr_in, so copying sizeof(to) bytes fits.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    sockaddr_in to{};
    std::memcpy(&to, found->ai_addr, sizeof(to));
    freeaddrinfo(found);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return 0;  // not permitted here (or no ICMP sockets at all)

    const uint16_t counter = ++s_echoCounter;
    const uint32_t sent = plat::GetTickCount();
    const auto request = BuildIcmpEchoRequest(counter, counter, sent);
    int result = 0;
    ssize_t n;
    do {
        n = sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(request.size())) {
        // Wait up to 1 s in all for our answer; other datagrams are passed over.
        while (true) {
            const uint32_t waited = plat::GetTickCount() - sent;
            if (waited >= 1000) break;
            pollfd p{fd, POLLIN, 0};
            // The poll timeout is whatever remains of the second: 300 ms after sending, it waits
            // at most 700 ms.
            const int r = poll(&p, 1, static_cast<int>(1000 - waited));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            uint8_t reply[kIcmpEchoReplyBufferSize];
            const ssize_t got = recv(fd, reply, sizeof(reply), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            // Type 0 (echo reply) carrying our sequence and tick. The kernel
            // sets the identifier of a datagram socket's requests itself.
            if (got >= 13 && reply[0] == 0 && reply[6] == request[6] && reply[7] == request[7]) {
                uint32_t tick = 0;
                for (int b = 0; b < 4; ++b) tick |= uint32_t(reply[9 + b]) << (8 * b);
                // Unsigned subtraction gives the right span even when the tick count wraps between
                // the send and the reply.
                m_dwLastRoundTrip = plat::GetTickCount() - tick;
                result = 1;
                break;
            }
        }
    }
    close(fd);
    return result;
}
