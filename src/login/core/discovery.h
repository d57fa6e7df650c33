#pragma once
// LAN discovery: the 76-byte datagram that searches the local network for
// devices and sets or resets a device's network settings (addressed by its
// MAC address), the device list built from the replies, and the two sockets
// of an exchange (the broadcast sender and the reply receiver).
//
// Everything from the network is checked before use: a reply is taken only
// when it holds every byte that is read of it; an address-setting reply must
// also come from the addressed device (its MAC address). Bytes 0-15 of a
// reply are not read (devices differ there), nor bytes past the 76th; byte 16
// only tells a search a late answer to a set IP or a reset, and a set IP or a
// reset the device's reply to a search.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "kernel/blocking_socket.h"

class CgiCancelToken;

constexpr std::size_t kDiscoveryPacketSize = 76;

// Command codes (byte 16).
enum DiscoveryCode : uint8_t { QZ_CODE_SEARCH = 1, QZ_CODE_SET_IP = 2, QZ_CODE_RESET = 3 };

// Results of an address-setting reply (byte 17).
enum DiscoveryResult : uint8_t { QZ_RESULT_WRONG_USER = 0, QZ_RESULT_DONE = 1, QZ_RESULT_NOT_STATIC = 2 };

// The datagram, field by field (requests and replies share the layout).
struct DiscoveryPacket {
    char szCommand[16] = {};     // "QZ_SEARCH", "QZ_SET_IP" or "QZ_RESET", NUL-padded
    uint8_t bCode = 0;           // DiscoveryCode
    uint8_t bResult = 0;         // reply: device type (search) or DiscoveryResult
    uint8_t abMac[6] = {};
    char szUser[16] = {};        // NUL-padded, 1..15 characters
    char szPassword[16] = {};    // NUL-padded, 1..15 characters
    uint8_t abAddress[4] = {};   // first octet first
    uint8_t abMask[4] = {};
    uint8_t abGateway[4] = {};
    uint8_t abDns[4] = {};
    uint16_t wPort = 0;          // little-endian on the wire
    uint16_t wReserved = 0;
};

using DiscoveryBytes = std::array<uint8_t, kDiscoveryPacketSize>;

// The wire form (little-endian port; every byte accounted for).
DiscoveryBytes EncodeDiscoveryPacket(const DiscoveryPacket& packet);
// Splits 76 bytes into fields; false (and `why`) when `size` is not exactly 76.
bool DecodeDiscoveryPacket(const uint8_t* data, std::size_t size, DiscoveryPacket& out, std::string* why = nullptr);

// The command text of a code ("" for an unknown code).
const char* DiscoveryCommandText(uint8_t code);

// The length a reply to the exchange `code` must have at least: 74 for a
// search (up to the port), 24 for set IP and reset (result and MAC address).
std::size_t DiscoveryReplyBytesRead(uint8_t code);
// How a received datagram stands to the exchange `code`:
// - Refused: too short for what is read of it (its first 76 bytes at most),
//   from another device than `mac` (when given), or by its byte 16 another
//   exchange's: a search refuses a device's answer to a set IP or a reset
//   (code 2 or 3); a set IP refuses a reset's answer and the reverse; a set
//   IP or a reset refuses a device's reply to a search (code 1 with a device
//   type the client knows in byte 17).
// - Held (set IP and reset only): byte 16 names a search, byte 17 is no
//   known device type: a device that puts the search's code into every
//   datagram. The exchange takes it when no other answer comes in its wait.
// - Answer: taken at once (byte 16 names this exchange or no command).
// Bytes that did not arrive read as zero; `out` holds what was read unless
// the datagram was refused.
enum class DiscoveryReplyFit { Refused, Held, Answer };
DiscoveryReplyFit ClassifyDiscoveryReply(const uint8_t* data, std::size_t size, uint8_t code, const uint8_t* mac,
                                         DiscoveryPacket& out, std::string* why = nullptr);
// True for an Answer.
bool ParseDiscoveryReply(const uint8_t* data, std::size_t size, uint8_t code, const uint8_t* mac,
                         DiscoveryPacket& out, std::string* why = nullptr);

// The search request: the PC's own address, the request port 3333.
DiscoveryPacket BuildSearchRequest(const std::string& localAddress, uint16_t requestPort = 3333);

// What a set-IP or reset request carries (texts as the dialog holds them).
struct AddressRequestFields {
    std::string macText;  // "00:12:ab:34:cd:56"
    std::string userName, password;
    std::string address, netMask, gateway, dns;
    uint32_t port = 0;
};
// Builds "QZ_SET_IP" (code 2) or "QZ_RESET" (code 3). False (and `why`) when a
// text cannot be carried: a MAC text that is not six hexadecimal pairs, a
// dotted text that is not four numbers 0..255, a user name or password that
// is empty or longer than 15 characters, a port above 65535.
bool BuildAddressRequest(uint8_t code, const AddressRequestFields& fields, DiscoveryPacket& out,
                         std::string* why = nullptr);

// Strict text checks used above.
bool ParseDottedAddress(const std::string& text, uint8_t out[4]);
bool ParseMacColonText(const std::string& text, uint8_t out[6]);
std::string FormatMacText(const uint8_t mac[6]);      // "%.2x:%.2x:..." lower-case
std::string FormatDottedBytes(const uint8_t a[4]);   // "%d.%d.%d.%d"

// The DEVICE column of a device-type byte; KnownDeviceType is false for every
// byte the table does not name (such a device counts as a Video Server, 50).
const char* DeviceKindName(uint8_t deviceType);
bool KnownDeviceType(uint8_t deviceType);
// The types whose network settings the search window may change: 50, 83, 85, 87.
bool DeviceTypeAllowsAddressChange(uint8_t deviceType);

// One device found by a search.
struct SearchDeviceNode {
    char szMac[20] = {};
    char szAddress[16] = {};
    uint32_t dwPort = 0;
    char szGateway[16] = {};
    char szDns[16] = {};
    char szNetMask[16] = {};
    uint8_t bDeviceType = 50;
    uint32_t dwIndex = 0;
    uint8_t abMac[6] = {};  // the reply's MAC bytes (for the "PREVIOUS" mark)
};
SearchDeviceNode MakeSearchDeviceNode(const DiscoveryPacket& reply, uint32_t index);
// "PREVIOUS" when MAC bytes 4 and 5 are those of the last successful login.
bool IsPreviousDevice(const SearchDeviceNode& node, uint16_t lastMac1, uint16_t lastMac2);

// Where the discovery datagrams go. The defaults are the client's: requests
// broadcast to 255.255.255.255:7777 from the PC's own address (empty
// sourceAddress = g_strLocalIP) and port 3333, replies read on port 3332 of
// any local address. Tests point every field at loopback.
struct DiscoveryOptions {
    std::string broadcastAddress = "255.255.255.255";
    uint16_t devicePort = 7777;
    std::string sourceAddress;  // empty: g_strLocalIP
    uint16_t sourcePort = 3333;
    std::string replyBindAddress = "0.0.0.0";
    uint16_t replyPort = 3332;
    int searchWaitSeconds = 5;     // wait for each search reply
    uint32_t searchTotalMs = 10000;  // no new wait begins after this
    int setIpWaitSeconds = 12;
    int resetWaitSeconds = 7;

    // True when every address above is a loopback one (127.x.x.x).
    bool LoopbackOnly() const;
};
// The options the search window uses when it is given none.
DiscoveryOptions GetDiscoveryOptions();
void SetDiscoveryOptions(const DiscoveryOptions& options);

// Sends one request as a broadcast from a socket made for it and closed
// after it. Returns 1 when the datagram was sent, 0 (and `error`) when
// creating, configuring, binding or sending failed.
int SendBroadCast(const DiscoveryPacket& packet, const DiscoveryOptions& options, std::string* error = nullptr);

// The reply socket of one exchange. Shutdown() may be called from another
// thread to end a waiting Receive at once.
class DiscoveryReceiver {
public:
    enum class Result { Reply, Held, Ignored, Timeout, Stopped, Error };
    DiscoveryReceiver() = default;
    ~DiscoveryReceiver();
    DiscoveryReceiver(const DiscoveryReceiver&) = delete;
    DiscoveryReceiver& operator=(const DiscoveryReceiver&) = delete;

    // Creates the socket and binds it; false with `error` ("Create"/"Bind").
    bool Open(const DiscoveryOptions& options, std::string* error = nullptr);
    // Waits up to `seconds` for one datagram and checks it for the exchange
    // `code` (and `mac`). A datagram that fails the checks gives Ignored, one
    // to hold (ClassifyDiscoveryReply) Held with `out` filled.
    Result Receive(int seconds, uint8_t code, const uint8_t* mac, DiscoveryPacket& out, std::string* why = nullptr);
    void Shutdown();
    // From Open to Close, cancelling `stop` ends a waiting Receive at once
    // (as Shutdown does). Call after Open.
    void StopWith(std::shared_ptr<CgiCancelToken> stop);
    void Close();
    bool IsOpen() const { return m_socket.m_hSocket != CBlockingSocket::INVALID_SOCKET; }
    uint16_t LocalPort();

private:
    CBlockingSocket m_socket;
    std::shared_ptr<CgiCancelToken> m_stop;
};

// Outcome of a set-IP or reset exchange.
enum class AddressExchangeOutcome { Replied, BindFailed, WaitFailed, Timeout, ReadFailed };
struct AddressExchangeResult {
    AddressExchangeOutcome outcome = AddressExchangeOutcome::Timeout;
    uint8_t result = 0;       // byte 17 of the reply
    bool sendFailed = false;  // the broadcast could not be sent
    bool held = false;        // the reply is a held one, taken at the wait's end
};
// One set-IP or reset exchange: binds the reply socket, sends the request,
// waits up to `seconds` for the addressed device's reply (other datagrams are
// ignored while the wait lasts; the first held one is the reply when the
// wait ends without another). A cancel of the calling thread's requests
// (CurrentCgiCancelToken: the request helper's worker) ends the wait at once
// (WaitFailed).
AddressExchangeResult RunAddressExchange(const DiscoveryPacket& request, const DiscoveryOptions& options, int seconds);
