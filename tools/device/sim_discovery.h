#pragma once
// The simulated device's discovery responder: answers "QZ_SEARCH" datagrams
// with its identity and applies "QZ_SET_IP" / "QZ_RESET" requests addressed to
// its MAC address, changing its network record. It checks every datagram
// (exactly 76 bytes, terminated texts, a known command, credentials of 1..15
// characters) and logs each one (never the password).
//
// Usage in a test (loopback only):
//     simdevice::DiscoveryResponderOptions o;     // listens on 127.255.255.255
//     o.replyPort = <the client's reply port>;
//     simdevice::DiscoveryResponder r(o);
//     ASSERT_TRUE(r.Start());                     // ephemeral port: r.Port()
//     ... the client broadcasts to 127.255.255.255:r.Port() ...
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simdevice {

using DiscoveryDatagram = std::array<std::uint8_t, 76>;

struct DiscoveryRecord {
    std::array<std::uint8_t, 4> address{192, 168, 1, 10};
    std::array<std::uint8_t, 4> netMask{255, 255, 255, 0};
    std::array<std::uint8_t, 4> gateway{192, 168, 1, 1};
    std::array<std::uint8_t, 4> dns{168, 95, 1, 1};
    std::uint16_t webPort = 80;
    bool operator==(const DiscoveryRecord&) const = default;
};

struct DiscoveryResponderOptions {
    // A broadcast address can be bound: the responder then hears exactly the
    // broadcasts sent to it (127.255.255.255 keeps everything on loopback).
    std::string listenAddress = "127.255.255.255";
    std::uint16_t listenPort = 0;      // 0 = ephemeral; see Port()
    std::string replyAddress;          // empty = the sender's address
    std::uint16_t replyPort = 3332;
    std::array<std::uint8_t, 6> mac{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    std::uint8_t deviceType = 50;
    DiscoveryRecord record;            // current network settings
    DiscoveryRecord factory;           // what a reset restores
    std::string userName = "admin";
    std::string password = "1234";
    bool staticMode = true;            // false: address changes answer 2
    // Several responders may listen on one port (each hears every broadcast).
    bool shareListenPort = false;
    // Answer only requests sent from this machine (a device whose web server
    // listens on loopback cannot be reached from anywhere else).
    bool answerLocalOnly = false;
    // With the record's address 0.0.0.0: report the local address on the
    // road to the requester (the web server listens on every address).
    bool addressFacingRequester = false;
    // The reply as sent (to exercise the client's reading of other devices'
    // replies); empty: the 76-byte reply as built.
    std::function<std::string(const DiscoveryDatagram& reply)> shapeReply;
    // Datagrams sent just before each reply (to exercise the client's checks).
    std::function<std::vector<std::string>(const DiscoveryDatagram& reply)> decoys;
    std::function<void(const std::string&)> logSink;
};

struct DiscoveryRequestLog {
    std::size_t length = 0;
    std::string command;   // command text as received (terminated texts only)
    int code = 0;
    std::string mac;       // "001234abcd56"
    std::string userName;  // the password is never kept
    bool refused = false;  // malformed or not addressed to this device
    bool answered = false;
    int result = -1;       // byte 17 of the reply for address changes
    std::string note;
};

// The responder of the simulated device's normal run, built from its options:
// requests on port 7777 of every address, answers to port 3332 of the sender,
// the web server's address and port, the device's MAC address, a device type
// by model (ZK10 87, ZK20 85, ZK30 83: the 16, 8 and 4-channel DVRs; every
// other model 50, a video server) and the supervisor account.
struct DeviceDiscoverySettings {
    std::string webAddress = "127.0.0.1";  // the web server's bind address
    std::uint16_t webPort = 80;
    std::string model = "ZK10";
    std::string macHex = "0012AB34CD56";   // twelve hexadecimal digits
    std::string userName = "admin";
    std::string password = "1234";
    std::uint16_t listenPort = 7777;
    std::function<void(const std::string&)> logSink;
};
std::uint8_t DiscoveryDeviceType(const std::string& model);
// False (and `error`) when the MAC text or the web address cannot be used.
bool MakeDeviceDiscoveryOptions(const DeviceDiscoverySettings& settings, DiscoveryResponderOptions& out,
                                std::string* error = nullptr);

class DiscoveryResponder {
public:
    explicit DiscoveryResponder(DiscoveryResponderOptions options);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    std::uint16_t Port() const { return m_port.load(); }

    DiscoveryRecord Record() const;
    void SetRecord(const DiscoveryRecord& record);
    void SetStaticMode(bool on);
    std::vector<DiscoveryRequestLog> Requests() const;
    bool WaitForRequests(std::size_t n, unsigned timeoutMs) const;

    // The device's reply to a valid request with `result` in byte 17 (search:
    // the device type), as it would be sent now.
    DiscoveryDatagram BuildReply(std::uint8_t code, std::uint8_t result) const;

private:
    void Loop();
    void Handle(const std::uint8_t* data, std::size_t size, const void* from);
    void Log(DiscoveryRequestLog rec);

    DiscoveryResponderOptions m_options;
    mutable std::mutex m_mu;
    mutable std::condition_variable m_cv;
    DiscoveryRecord m_record;
    bool m_static = true;
    std::vector<DiscoveryRequestLog> m_log;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint16_t> m_port{0};
    int m_fd = -1;
    int m_sendFd = -1;
    std::thread m_thread;
};

}  // namespace simdevice
