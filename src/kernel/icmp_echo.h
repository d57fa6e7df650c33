#pragma once
// ICMP echo ("ping") helper. The client embeds one in AppGlobals but never
// pings. A ping needs an ICMP socket: the unprivileged ICMP datagram socket
// of Linux is used where the system permits it (net.ipv4.ping_group_range);
// otherwise Ping fails cleanly with 0. No raw socket is ever opened.
#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kIcmpEchoRequestSize = 45;
constexpr size_t kIcmpEchoReplyBufferSize = 321;

// The Internet checksum (RFC 1071) over `length` bytes, returned as the two
// bytes to store (network byte order); an odd last byte counts as the high byte.
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// The 45-byte echo request: type 8, code 0, checksum over all 45 bytes,
// identifier, sequence, a zero byte, the sender's tick count (bytes 9-12,
// little-endian), then the values 32 to 63.
std::array<uint8_t, kIcmpEchoRequestSize> BuildIcmpEchoRequest(uint16_t identifier, uint16_t sequence,
                                                               uint32_t tick);

class IcmpEcho {
public:
    IcmpEcho();
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Resolves `host`, sends one echo request, waits up to 1 s for its answer
    // and reads it (up to 321 bytes). 1 when the answer came; 0 when the host
    // cannot be resolved, no ICMP socket is permitted, or the wait fails or
    // times out.
    int Ping(const char* host);
    // Round-trip time of the last answered ping, from the tick in the request.
    uint32_t LastRoundTripMs() const { return m_dwLastRoundTrip; }

private:
    uint32_t m_dwLastRoundTrip = 0;
};
