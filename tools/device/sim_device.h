#pragma once
// The simulated device: a CGI server on loopback that speaks the device's
// side of the control exchanges (login, device information, configuration
// sections, reboot) and refuses anything the real client would not send.
//
// Usage in a test:
//     simdevice::DeviceOptions o;  o.model = "ZK40";
//     simdevice::Device dev(o);
//     ASSERT_TRUE(dev.Start());            // binds 127.0.0.1:<ephemeral>
//     ... connect to dev.Port() ...
//     dev.Stop();                          // also done by the destructor
#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/sim_config.h"
#include "device/sim_protocol.h"

namespace simdevice {

// Ways the device can misbehave, for the client's failure paths.
enum class FaultKind {
    None,
    SplitReply,     // reply sent in segments of 1..segmentMax bytes with pauses
    CloseMidHead,   // half of the reply head, then the connection is closed
    CloseMidBody,   // whole head, part of the declared body, then closed
    Stall,          // request read, never answered (until the client leaves or Stop)
    OversizedHead,  // reply head padded with oversizeBytes of extra header lines
    OversizedBody,  // body padded with oversizeBytes more (Content-Length matches)
    Status,         // reply `status` with an empty body instead of handling
};

struct FaultPlan {
    FaultKind kind = FaultKind::None;
    int count = 1;                    // requests affected; -1 = all until cleared
    std::string path;                 // only requests to this path; empty = any
    std::size_t segmentMax = 3;       // SplitReply
    unsigned segmentDelayMs = 1;      // SplitReply
    int status = 500;                 // Status
    std::size_t oversizeBytes = 8192; // Oversized*
};

// Command-line form: "split[:MAX[:DELAYMS]]", "close-head", "close-body",
// "stall", "big-head[:BYTES]", "big-body[:BYTES]", "status:CODE", each
// optionally followed by "@COUNT" (-1 = every request) and "/PATH".
// Example: "status:503@2", "split:2:5@-1", "close-body@1/GetSysCfg.cgi".
bool ParseFaultText(std::string_view text, FaultPlan& out, std::string& error);

// How much of the ONLINE section follows the fixed part of an "ALL" reply.
enum class OnlineTail { Full, Entries, None };

struct LinkedMaster { int id = 0; int type = 0; };
struct LinkedSlave { int id = 0; int type = 1; int protocol = 0; };

struct DeviceOptions {
    std::string bindAddress = "127.0.0.1";
    // Further loopback addresses the device also answers on, with the same
    // port and state: a device seen at an address it moved to as well.
    std::vector<std::string> alsoBindAddresses;
    std::uint16_t port = 0;           // 0 = ephemeral; see Device::Port()
    std::string model = "ZK10";
    std::string firmware;             // empty = the model's default
    // Accounts in SECURE order; empty = one SUPERVISOR "admin" / "1234".
    std::vector<Account> accounts;
    int maxUsers = 5;                 // 1..5, SECURE bMaxUsers
    std::string macAddress = "0012AB34CD56";
    std::string hostName = "SIMDVR";
    int videoMode = 0;                // 0 NTSC, 1 PAL
    bool multiCh = false;
    std::optional<int> linkDevice;    // overrides the model's LINKDEVICE
    std::vector<LinkedMaster> masters;  // sent as MASTERNUM when no LINKDEVICE
    std::vector<LinkedSlave> slaves;    // sent as SLAVENUM
    bool reportRetr = true;           // DVR family: send "RETR"
    int retrState = 0;
    std::optional<std::uint32_t> featureBits;  // INF word; DVR family default 0x03
    std::string bootVersion = "1001", codecVersion = "1001", fpgaVersion = "1001";
    OnlineTail onlineTail = OnlineTail::Full;
    bool strict = true;               // exact header block and key order
    std::size_t maxHeadBytes = 4096;
    std::size_t maxBodyBytes = 1u << 20;
    unsigned ioTimeoutMs = 15000;     // per wait while reading a request / sending
    unsigned sessionIdleSeconds = 0;  // 0 = sessions end only by life time or reboot
    bool replaceSameUserSession = true;  // a new login of user@address ends the old one
    unsigned maxConnections = 32;
    // Sections whose "/SetSysCfg.cgi" the device refuses (status 500, the
    // section kept as it was), as option numbers; see SetRefusedSections.
    std::vector<int> refusedSections;
    // One line per request (never passwords); null = silent.
    std::function<void(const std::string&)> logSink;
};

struct SessionInfo {
    std::string id;
    std::string user;
    std::uint8_t level = kGuest;
    std::uint32_t lifeTimeMinutes = kLifeTimeUnlimited;
    std::array<std::uint8_t, 4> peer{};
    int channel = 0, resolution = 0, quality = 0;
    bool newHeader = false;           // "NEWHR=1" was asked for
};

struct RequestRecord {
    std::uint64_t seq = 0;
    std::string peer;
    std::string method, path;
    std::string query;                // decoded values, Password masked
    std::vector<QueryParam> params;        // the same, as pairs
    std::string body;                 // exact body bytes received
    int status = 0;                   // status sent; 0 = none (reboot, stall, dropped)
    bool refused = false;             // refused by the device's checks
    std::string note;                 // why refused / what happened
};

class Device;

struct Reply {
    int status = 200;
    std::string body;
    bool binary = false;
    bool noReply = false;  // close without answering (reboot)
    bool handled = false;  // the handler wrote to the connection itself (streams)
    std::string note;      // for the request log (why refused ...)
};

// What a command handler sees. Send() writes raw bytes (for streamed replies);
// Stopping() turns true when the device is stopping or the peer has gone.
class CommandContext {
public:
    const HttpRequest& request;
    const SessionInfo* session;  // null for commands without a session
    Device& device;
    bool Send(const void* data, std::size_t size);
    bool Stopping() const;
    // Pause up to ms; returns false when the device is stopping.
    bool Sleep(unsigned ms) const;

private:
    friend class Device;
    CommandContext(const HttpRequest& r, const SessionInfo* s, Device& d, int fd)
        : request(r), session(s), device(d), m_fd(fd) {}
    int m_fd;
};

using CommandHandler = std::function<Reply(CommandContext&)>;
enum class CookiePlace { First, Last, Any };

struct CommandEntry {
    std::string path;
    bool needsSession = true;
    std::uint8_t minLevel = kGuest;
    bool ownRequestText = false;   // not the command client's header block
    CookiePlace cookie = CookiePlace::First;
    CommandHandler handler;        // null = "404 Not Found"
};

class Device {
public:
    explicit Device(DeviceOptions options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Validates the options, binds and starts serving. False with a reason
    // when the options are invalid or the address cannot be bound.
    bool Start(std::string* error = nullptr);
    // Ends the server and every connection; returns within about a second.
    void Stop();
    bool Running() const { return m_running.load(); }
    std::uint16_t Port() const { return m_port.load(); }
    const std::string& Address() const { return m_options.bindAddress; }
    const ModelInfo& Model() const { return *m_model; }
    const std::string& Firmware() const { return m_firmware; }

    // Faults.
    void SetFault(const FaultPlan& plan);
    void ClearFault();
    FaultPlan Fault() const;

    // Request log (oldest first).
    std::vector<RequestRecord> Requests() const;
    void ClearRequests();
    // Waits until at least n requests are logged; false after timeoutMs.
    bool WaitForRequests(std::size_t n, unsigned timeoutMs) const;

    // Sections whose sends are refused from now on (500, nothing stored);
    // empty: every section is taken again.
    void SetRefusedSections(std::vector<int> options);

    // Configuration sections (raw bytes, as stored).
    std::vector<std::uint8_t> Section(int option) const;
    bool SetSection(int option, std::string_view bytes, std::string* error = nullptr);
    std::vector<std::uint8_t> OnlineSection() const;

    // Sessions.
    std::vector<SessionInfo> Sessions() const;
    void EndAllSessions();
    std::uint64_t RebootCount() const { return m_reboots.load(); }

    // What every frame header of the live stream reports besides the picture.
    // The R.E.T.R state, as "/SetRetr.cgi" last set it: a recorder of the
    // DVR family that reports R.E.T.R has it, other models have none.
    std::optional<std::uint8_t> ReportedRetrState() const;
    // The camera sensor's state byte (ZK50 with the sensor commands
    // installed; none otherwise), read on every frame.
    void SetSensorStateSource(std::function<std::uint8_t()> source);
    std::optional<std::uint8_t> ReportedSensorState() const;

    // Adds or replaces a command (stream side, serial commands, colours ...).
    void SetCommand(CommandEntry entry);
    // The command installed for `path` (its handler null when none).
    CommandEntry Command(const std::string& path) const;

    // The 33 command paths in command-number order.
    static const std::vector<std::string>& CommandPaths();

private:
    struct Session {
        SessionInfo info;
        std::chrono::steady_clock::time_point loginAt, lastUse;
    };
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    struct Outcome {
        int status = 0;
        bool refused = false;
        std::string note;
    };

    void AcceptLoop();
    void ServeConnection(int fd, std::array<std::uint8_t, 4> peer);
    void ReapConnections(bool all);
    void InstallBuiltinCommands();

    // Socket helpers; all waits also wake on Stop.
    enum class Wait { Ready, Timeout, Stopped, Error };
    Wait WaitFd(int fd, short events, int timeoutMs) const;
    bool SendAll(int fd, const void* data, std::size_t size) const;
    bool SleepMs(unsigned ms) const;
    void CloseGracefully(int fd) const;

    Outcome SendReply(int fd, const Reply& reply, const FaultPlan* fault);
    Outcome Refuse(int fd, int status, std::string note);
    bool TakeFault(const std::string& path, FaultPlan& out);
    std::uint64_t Log(RequestRecord rec);
    // Enters the connection's request in the log just before its reply is
    // sent; FinishLogEntry then completes that entry (or logs it when no
    // reply went out).
    void LogBeforeReply(int status, const std::string& note);
    void FinishLogEntry(RequestRecord rec);

    // Sessions (m_mu held).
    void PurgeSessionsLocked();
    Session* FindSessionLocked(const std::string& id);
    std::vector<std::uint8_t> OnlineSectionLocked() const;

    // Built-in commands.
    Reply CmdLogin(CommandContext& ctx);
    Reply CmdDeviceInfo(CommandContext& ctx);
    Reply CmdGetSysCfg(CommandContext& ctx);
    Reply CmdSetSysCfg(CommandContext& ctx);
    Reply CmdReboot(CommandContext& ctx);
    Reply CmdSetValue(CommandContext& ctx, const char* key, int max);

    bool CheckKeys(const HttpRequest& r, const std::vector<std::string>& keys,
                   std::string& error) const;

    friend class CommandContext;

    DeviceOptions m_options;
    const ModelInfo* m_model = nullptr;
    std::string m_firmware;

    mutable std::mutex m_mu;
    mutable std::condition_variable m_logCv;
    std::unique_ptr<ConfigStore> m_config;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, CommandEntry> m_commands;
    FaultPlan m_fault;
    std::vector<RequestRecord> m_log;
    std::uint64_t m_seq = 0;
    std::mt19937_64 m_rng;
    int m_retrState = 0;
    std::function<std::uint8_t()> m_sensorState;
    std::vector<int> m_refusedSections;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint16_t> m_port{0};
    std::atomic<std::uint64_t> m_reboots{0};
    int m_listenFd = -1;
    std::vector<int> m_alsoListenFds;  // alsoBindAddresses
    int m_wakeRead = -1, m_wakeWrite = -1;
    std::thread m_acceptThread;
    std::mutex m_connMu;
    std::list<Connection> m_connections;
};

}  // namespace simdevice
