/*
 * Runs a simulated device that answers HTTP-style command requests over TCP, together with the
 * fault injection and request log used to test clients against it. Start validates options, binds
 * the listening sockets, builds the ConfigStore and command table, and starts an accept thread
 * that gives each connection its own thread. ServeConnection reads the head and body, looks up the
 * command, applies any pending fault, checks the session cookie, calls the handler and sends the
 * reply. Stop, and any wait done by a connection thread, rely on a wake pipe: one byte written on
 * stop stays unread and keeps every poll on it returning. Config, sessions, commands, faults, the
 * log and the random generator are guarded by m_mu, while the connection list has its own
 * m_connMu.
 */
#include "device/sim_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simdevice {

namespace {

using Clock = std::chrono::steady_clock;

std::string PeerText(const std::array<std::uint8_t, 4>& a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// Printable form of request text for the stderr log.
std::string Printable(std::string_view s, std::size_t max = 200)
{
    // Bytes outside 0x20..0x7E become '?', and text beyond max characters is cut and marked with
    // "...".
    std::string out;
    for (char c : s.substr(0, max)) {
        auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    if (s.size() > max)
        out += "...";
    return out;
}

bool ValidToken(std::string_view s, std::size_t max)
{
    if (s.empty() || s.size() > max)
        return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Rejects control characters, the space, DEL and bytes above it, and the ';' and '='
        // separators.
        if (u <= 0x20 || u >= 0x7F || c == ';' || c == '=')
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- faults

bool ParseFaultText(std::string_view text, FaultPlan& out, std::string& error)
{
    // Parses kind[:arg[:arg]][@count][/path]. The path is taken first at the first '/' and keeps
    // that slash, then the count after '@' is removed, and only what remains is split on ':'. For
    // example, "split:8:20@3/Login.cgi" gives path "/Login.cgi", count 3, segments of at most 8
    // bytes and a 20 ms delay.
    FaultPlan p;
    std::string_view s = text;
    std::size_t slash = s.find('/');
    if (slash != std::string_view::npos) {
        p.path = std::string(s.substr(slash));
        s = s.substr(0, slash);
    }
    std::size_t at = s.find('@');
    if (at != std::string_view::npos) {
        std::string_view c = s.substr(at + 1);
        std::uint64_t n = 0;
        // "-1" means unlimited uses, which TakeFault never counts down. Any other count must be
        // 1..1000000.
        if (c == "-1")
            p.count = -1;
        else if (ParseDecimal(c, 1000000, n) && n > 0)
            p.count = static_cast<int>(n);
        else {
            error = "bad fault count";
            return false;
        }
        s = s.substr(0, at);
    }
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t colon = s.find(':', pos);
        parts.push_back(s.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        if (colon == std::string_view::npos)
            break;
        pos = colon + 1;
    }
    auto num = [&](std::size_t i, std::uint64_t max, std::uint64_t& v) {
        return i < parts.size() && ParseDecimal(parts[i], max, v);
    };
    std::uint64_t v = 0;
    // Arguments after the ones a kind uses are ignored, so "stall:5" is accepted as a plain stall.
    const std::string_view k = parts[0];
    if (k == "split") {
        p.kind = FaultKind::SplitReply;
        if (parts.size() > 1) {
            if (!num(1, 65536, v) || v == 0) { error = "bad split size"; return false; }
            p.segmentMax = v;
        }
        if (parts.size() > 2) {
            if (!num(2, 10000, v)) { error = "bad split delay"; return false; }
            p.segmentDelayMs = static_cast<unsigned>(v);
        }
    } else if (k == "close-head") {
        p.kind = FaultKind::CloseMidHead;
    } else if (k == "close-body") {
        p.kind = FaultKind::CloseMidBody;
    } else if (k == "stall") {
        p.kind = FaultKind::Stall;
    } else if (k == "big-head" || k == "big-body") {
        p.kind = k == "big-head" ? FaultKind::OversizedHead : FaultKind::OversizedBody;
        if (parts.size() > 1) {
            if (!num(1, 16u << 20, v)) { error = "bad oversize"; return false; }
            p.oversizeBytes = v;
        }
    } else if (k == "status") {
        p.kind = FaultKind::Status;
        if (!num(1, 999, v) || v < 100) { error = "status needs a code 100..999"; return false; }
        p.status = static_cast<int>(v);
    } else {
        error = "unknown fault kind";
        return false;
    }
    // out is assigned only on success, so a failed parse leaves the caller's plan unchanged.
    out = p;
    return true;
}

// ---------------------------------------------------------------- context

bool CommandContext::Send(const void* data, std::size_t size)
{
    // Sends on this connection with the device's I/O timeout for each wait on a full send buffer.
    return device.SendAll(m_fd, data, size);
}

bool CommandContext::Stopping() const
{
    if (device.m_stopping.load())
        return true;
    char c;
    // The non-blocking peek consumes nothing. Only a return of 0 (orderly close by the peer)
    // counts as stopping; pending data, EAGAIN and other errors do not.
    ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
}

bool CommandContext::Sleep(unsigned ms) const
{
    // Returns false as soon as the device is told to stop, so handlers can stop streaming early.
    return device.SleepMs(ms);
}

// ---------------------------------------------------------------- device

const std::vector<std::string>& Device::CommandPaths()
{
    static const std::vector<std::string> paths = {
        "/Login.cgi",       "/Getvideo.cgi",     "/SetChannel.cgi",     "/Setresolution.cgi",
        "/Setquality.cgi",  "/Setbrcssa.cgi",    "/GetSysCfg.cgi",      "/Periodcommand.cgi",
        "/SetSysCfg.cgi",   "/UpgradeFW.cgi",    "/GetOnlineUser.cgi",  "/RS485Cmd.cgi",
        "/SetOrvix.cgi",    "/Reboot.cgi",       "/Getdeviceinfo.cgi",  "/Getlog.cgi",
        "/SetRetr.cgi",     "/GetDvrHDD.cgi",    "/NetworkBk.cgi",      "/PTZReset.cgi",
        "/GetColor.cgi",    "/SetColor.cgi",     "/SyncTime.cgi",       "/GetSearchList.cgi",
        "/GetVersion.cgi",  "/CancelNB.cgi",     "/GetVersion.cgi",     "/GetDvrName.cgi",
        "/getDefaultLang.cgi", "/getIndexLang.cgi", "/OV9653Zoom.cgi",  "/OV9653Rotate.cgi",
        "/ClearLog.cgi",
    };
    return paths;
}

Device::Device(DeviceOptions options) : m_options(std::move(options))
{
    std::random_device rd;
    // Combines two random_device draws into 64 bits. The generator is used for split-reply segment
    // sizes.
    m_rng.seed((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    m_retrState = m_options.retrState;
    m_refusedSections = m_options.refusedSections;
}

Device::~Device()
{
    Stop();
}

bool Device::Start(std::string* error)
{
    // Writes the reason only when the caller passed an error pointer.
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (m_running.load())
        return fail("already running");

    m_model = FindModel(m_options.model);
    if (!m_model)
        return fail("unknown model " + m_options.model);
    // Falls back to the model's default firmware. Requiring four digits also lets
    // CompareFirmwareVersion, which rejects other lengths, always compare.
    m_firmware = m_options.firmware.empty() ? m_model->defaultFirmware : m_options.firmware;
    if (m_firmware.size() != 4)
        return fail("firmware version must be 4 characters");
    for (char c : m_firmware)
        if (c < '0' || c > '9')
            return fail("firmware version must be 4 digits");
    if (m_options.maxUsers < 1 || m_options.maxUsers > 5)
        return fail("max users must be 1..5");
    if (m_options.macAddress.size() != 12 ||
        m_options.macAddress.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return fail("MAC address must be 12 hexadecimal digits");
    if (!ValidToken(m_options.hostName, 63))
        return fail("host name must be 1..63 printable characters without ';', '=' or blanks");
    std::vector<Account> accounts = m_options.accounts;
    // With no configured accounts a single supervisor account is added, so every started device
    // has at least one login.
    if (accounts.empty())
        accounts.push_back({"admin", "1234", kSupervisor, kLifeTimeUnlimited});
    if (accounts.size() > kMaxAccounts)
        return fail("at most five accounts");
    for (const auto& a : accounts) {
        if (a.name.empty() || a.name.size() > kAccountTextMax || a.password.size() > kAccountTextMax)
            return fail("account names and passwords are 1..15 characters");
        if (a.level != kGuest && a.level != kNormalUser && a.level != kHighUser && a.level != kSupervisor)
            return fail("account level must be 0, 10, 20 or 30");
    }

    in_addr addr{};
    if (inet_pton(AF_INET, m_options.bindAddress.c_str(), &addr) != 1)
        return fail("bind address must be a dotted IPv4 address");

    // The wake pipe is created before the sockets, and each failure below closes everything opened
    // so far.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe failed");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::close(wake[0]);
        ::close(wake[1]);
        return fail("socket failed");
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_options.port);
    sa.sin_addr = addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        std::string why = std::string("cannot bind ") + m_options.bindAddress + ":" +
                          std::to_string(m_options.port) + ": " + std::strerror(errno);
        ::close(fd);
        ::close(wake[0]);
        ::close(wake[1]);
        return fail(why);
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Reads back the bound port, so a requested port of 0 becomes the port the system chose.
    m_port = ntohs(sa.sin_port);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<int> also;
    for (const std::string& extra : m_options.alsoBindAddresses) {
        in_addr a{};
        std::string why;
        // A further address must be a dotted address whose first byte is 127. It is bound to the
        // same port as the main socket, because ea starts as a copy of sa, which now holds the
        // actual port.
        if (inet_pton(AF_INET, extra.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
            why = "further bind addresses must be dotted loopback addresses";
        const int efd = why.empty() ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (why.empty()) {
            sockaddr_in ea = sa;
            ea.sin_addr = a;
            if (efd < 0 || ::bind(efd, reinterpret_cast<sockaddr*>(&ea), sizeof ea) != 0 || ::listen(efd, 64) != 0)
                why = "cannot bind " + extra + ":" + std::to_string(m_port.load()) + ": " + std::strerror(errno);
        }
        if (!why.empty()) {
            if (efd >= 0) ::close(efd);
            for (int f : also) ::close(f);
            ::close(fd);
            ::close(wake[0]);
            ::close(wake[1]);
            return fail(why);
        }
        ::fcntl(efd, F_SETFL, ::fcntl(efd, F_GETFL) | O_NONBLOCK);
        also.push_back(efd);
    }

    ConfigDefaults d;
    // The config's own address is the bind address in network byte order, and its web port is the
    // actual bound port.
    std::memcpy(d.address.data(), &addr, 4);
    d.webPort = m_port.load();
    d.accounts = accounts;
    d.maxUsers = m_options.maxUsers;
    // An explicit feature word wins; otherwise video servers get 0 and the DVR family 0x03.
    d.featureBits = m_options.featureBits.value_or(IsVideoServerGroup(*m_model) ? 0u : 0x03u);
    {
        // A fresh config, an empty session table and the builtin commands are installed together
        // under m_mu.
        std::lock_guard<std::mutex> lock(m_mu);
        m_config = std::make_unique<ConfigStore>(*m_model, m_firmware, d);
        m_sessions.clear();
        InstallBuiltinCommands();
    }

    m_listenFd = fd;
    m_alsoListenFds = std::move(also);
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_stopping = false;
    m_running = true;
    // All fds and flags are set before the thread starts, because AcceptLoop reads them without
    // locking.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void Device::Stop()
{
    // The exchange lets only one caller through, so calling Stop twice, or Stop followed by the
    // destructor, does the shutdown once.
    if (!m_running.exchange(false))
        return;
    m_stopping = true;
    char c = 1;
    // The byte is never read, so the pipe stays readable and every poll on m_wakeRead in any
    // thread returns from now on.
    [[maybe_unused]] ssize_t w = ::write(m_wakeWrite, &c, 1);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Runs after the accept thread has joined, so no new connection can be added while every
    // thread is joined.
    ReapConnections(true);
    ::close(m_listenFd);
    for (int f : m_alsoListenFds) ::close(f);
    m_alsoListenFds.clear();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    m_listenFd = m_wakeRead = m_wakeWrite = -1;
}

void Device::ReapConnections(bool all)
{
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> lock(m_connMu);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // Finished entries are spliced out under the lock but joined after it is released, so
            // a join never blocks other users of m_connMu.
            if (all || it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), m_connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        if (c.thread.joinable())
            c.thread.join();
}

void Device::AcceptLoop()
{
    // Slot 0 is the wake pipe; the remaining slots are the main listener followed by the further
    // loopback listeners.
    std::vector<pollfd> fds{{m_wakeRead, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
    for (int f : m_alsoListenFds)
        fds.push_back({f, POLLIN, 0});
    while (!m_stopping.load()) {
        for (auto& p : fds)
            p.revents = 0;
        // The one-second timeout makes the loop reap finished connections at least that often,
        // even when nothing arrives.
        if (::poll(fds.data(), fds.size(), 1000) < 0)
            continue;
        if (fds[0].revents)
            break;  // stopping
        ReapConnections(false);
        int listening = -1;
        // Accepts from the first ready listener only. Since poll is level-triggered, any other
        // ready listener is picked up on the next pass.
        for (std::size_t i = 1; i < fds.size() && listening < 0; ++i)
            if (fds[i].revents & POLLIN)
                listening = fds[i].fd;
        if (listening < 0)
            continue;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The listeners are non-blocking, so a connection that vanished between poll and accept
        // gives an error here instead of blocking.
        if (fd < 0)
            continue;
        std::array<std::uint8_t, 4> peer{};
        std::memcpy(peer.data(), &sa.sin_addr, 4);
        std::size_t active;
        {
            std::lock_guard<std::mutex> lock(m_connMu);
            active = m_connections.size();
        }
        // The count includes every connection not yet reaped; finished ones were just removed
        // above.
        if (active >= m_options.maxConnections) {
            if (m_options.logSink)
                m_options.logSink("connection from " + PeerText(peer) + " dropped: too many connections");
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(m_connMu);
        // The done flag is shared with the thread and set only after ServeConnection returns,
        // which is what ReapConnections checks.
        m_connections.push_back(Connection{std::thread([this, fd, peer, done] {
                                               ServeConnection(fd, peer);
                                               done->store(true);
                                           }),
                                           done});
    }
}

Device::Wait Device::WaitFd(int fd, short events, int timeoutMs) const
{
    pollfd p[2] = {{fd, events, 0}, {m_wakeRead, POLLIN, 0}};
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The remaining time is recomputed on each pass, so retries after EINTR do not stretch the
        // total timeout.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left < 0)
            left = 0;
        int r = ::poll(p, 2, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Error;
        }
        // A stop request is checked before readiness, so it wins even if the socket is also ready.
        if (p[1].revents)
            return Wait::Stopped;
        if (r == 0)
            return Wait::Timeout;
        // Hang-up and error count as ready, so the next recv or send reports the condition itself.
        // Any other event, such as POLLNVAL, is an error.
        if (p[0].revents & (events | POLLHUP | POLLERR))
            return Wait::Ready;
        return Wait::Error;
    }
}

bool Device::SleepMs(unsigned ms) const
{
    pollfd p{m_wakeRead, POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // Returns true only when the full time has passed and no stop has been requested.
        if (left <= 0)
            return !m_stopping.load();
        int r = ::poll(&p, 1, left);
        // Readiness can only come from the wake pipe, so a positive result means the device is
        // stopping.
        if (r > 0)
            return false;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool Device::SendAll(int fd, const void* data, std::size_t size) const
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        // Partial sends advance the pointer and loop.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each time the send buffer is full, the loop waits up to ioTimeoutMs for room. A
            // timeout or stop abandons the rest of the data.
            if (WaitFd(fd, POLLOUT, static_cast<int>(m_options.ioTimeoutMs)) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void Device::CloseGracefully(int fd) const
{
    // Half-close, then let the client read the reply and hang up: closing
    // with unread request bytes would reset the connection under it.
    ::shutdown(fd, SHUT_WR);
    char buf[512];
    // Drains for at most 500 ms in waits of 100 ms, and ends early on end of stream, a read error
    // or a stop.
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < deadline) {
        if (WaitFd(fd, POLLIN, 100) == Wait::Stopped)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    ::close(fd);
}

bool Device::TakeFault(const std::string& path, FaultPlan& out)
{
    std::lock_guard<std::mutex> lock(m_mu);
    // A count of 0 disables the plan. An empty path matches every request.
    if (m_fault.kind == FaultKind::None || m_fault.count == 0)
        return false;
    if (!m_fault.path.empty() && m_fault.path != path)
        return false;
    out = m_fault;
    // Only positive counts are decremented, and the plan is cleared when it reaches zero. For
    // example, count 2 fires twice and is then cleared; -1 fires every time.
    if (m_fault.count > 0 && --m_fault.count == 0)
        m_fault = FaultPlan{};
    return true;
}

void Device::SetFault(const FaultPlan& plan)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_fault = plan;
}

void Device::SetRefusedSections(std::vector<int> options)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_refusedSections = std::move(options);
}

void Device::ClearFault()
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_fault = FaultPlan{};
}

FaultPlan Device::Fault() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_fault;
}

namespace {
// The request the current connection thread is answering: it is entered in
// the log just before its reply goes out, so a client that has read the
// reply always finds its request logged with the status it got.
thread_local RequestRecord* t_pendingRecord = nullptr;
// The code treats 0 as "this request has not been logged yet".
thread_local std::uint64_t t_loggedSeq = 0;
}  // namespace

void Device::LogBeforeReply(int status, const std::string& note)
{
    // Logs at most once per connection, and does nothing outside ServeConnection, where no record
    // is pending.
    if (!t_pendingRecord || t_loggedSeq) return;
    RequestRecord early = *t_pendingRecord;
    early.status = status;
    early.refused = status != 200;
    if (!note.empty()) early.note = note;
    t_loggedSeq = Log(std::move(early));
}

void Device::FinishLogEntry(RequestRecord rec)
{
    // If an early entry exists, it is updated in place with the final status, refusal flag and
    // note, so each request has only one log entry.
    if (!t_loggedSeq) {
        Log(std::move(rec));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (auto& e : m_log)
            if (e.seq == t_loggedSeq) {
                e.status = rec.status;
                e.refused = rec.refused;
                if (!rec.note.empty()) e.note = rec.note;
            }
    }
    m_logCv.notify_all();
}

std::uint64_t Device::Log(RequestRecord rec)
{
    std::string line;
    if (m_options.logSink) {
 // The line is built before locking. Password is masked through MaskedQuery, and a status of 0
 // prints as "no reply".
 line = rec.peer + " " + (rec.method.empty() ? "?" : rec.method) + " " +
               Printable(rec.path) + (rec.params.empty() ? "" : "?" + Printable(MaskedQuery(rec.params, true))) +
               " body=" + std::to_string(rec.body.size()) + " -> " +
               (rec.status ? std::to_string(rec.status) : std::string("no reply")) +
               (rec.note.empty() ? "" : " (" + Printable(rec.note) + ")");
    }
    std::uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // Sequence numbers are assigned under the same lock that appends, so they follow the order
        // of the log.
        seq = rec.seq = ++m_seq;
        m_log.push_back(std::move(rec));
    }
    m_logCv.notify_all();
    // The sink is called after the lock is released, so a slow sink does not hold m_mu.
    if (m_options.logSink)
        m_options.logSink(line);
    return seq;
}

std::vector<RequestRecord> Device::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_log;
}

void Device::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_log.clear();
}

bool Device::WaitForRequests(std::size_t n, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mu);
    // Counts entries currently in the log, so after ClearRequests n is counted from the cleared
    // state.
    return m_logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= n; });
}

std::vector<std::uint8_t> Device::Section(int option) const
{
    std::lock_guard<std::mutex> lock(m_mu);
    // Returns an empty vector before Start, for out-of-range options and for ALL, which has no
    // stored bytes of its own.
    if (!m_config || option < 0 || option >= kAll)
        return {};
    if (option == kOnline)
        return OnlineSectionLocked();
    return m_config->Section(option);
}

bool Device::SetSection(int option, std::string_view bytes, std::string* error)
{
    std::lock_guard<std::mutex> lock(m_mu);
    // This message is reported only when there is no config; otherwise ConfigStore's message
    // replaces it.
    std::string why = "device not started";
    bool ok = m_config && m_config->SetSection(option, bytes, why);
    if (!ok && error)
        *error = why;
    return ok;
}

std::vector<std::uint8_t> Device::OnlineSection() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return OnlineSectionLocked();
}

std::vector<SessionInfo> Device::Sessions() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    // The const_cast is needed because purging expired sessions changes the table, even from this
    // const method.
    const_cast<Device*>(this)->PurgeSessionsLocked();
    std::vector<SessionInfo> out;
    for (const auto& [id, s] : m_sessions)
        out.push_back(s.info);
    return out;
}

void Device::EndAllSessions()
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_sessions.clear();
}

void Device::SetCommand(CommandEntry entry)
{
    std::lock_guard<std::mutex> lock(m_mu);
    std::string path = entry.path;
    // Replaces any entry with the same path.
    m_commands[path] = std::move(entry);
}

CommandEntry Device::Command(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_commands.find(path);
    if (it != m_commands.end())
        return it->second;
    // An unknown path returns an entry with only its path set.
    CommandEntry none;
    none.path = path;
    return none;
}

void Device::PurgeSessionsLocked()
{
    auto now = Clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const Session& s = it->second;
        bool expired = false;
        // A session ends once its lifetime since login has passed, unless the lifetime is
        // unlimited. It also ends once it has been idle for sessionIdleSeconds, when that setting
        // is nonzero. The caller must hold m_mu.
        if (s.info.lifeTimeMinutes != kLifeTimeUnlimited &&
            now - s.loginAt >= std::chrono::minutes(s.info.lifeTimeMinutes))
            expired = true;
        if (m_options.sessionIdleSeconds &&
            now - s.lastUse >= std::chrono::seconds(m_options.sessionIdleSeconds))
            expired = true;
        it = expired ? m_sessions.erase(it) : std::next(it);
    }
}

Device::Session* Device::FindSessionLocked(const std::string& id)
{
    PurgeSessionsLocked();
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : &it->second;
}

std::vector<std::uint8_t> Device::OnlineSectionLocked() const
{
    // Ten slots of 24 bytes fill the 240-byte ONLINE section. Sessions beyond ten are left out, in
    // the table's iteration order.
    std::vector<std::uint8_t> rec(SectionInfoOf(kOnline).size, 0);
    std::size_t i = 0;
    for (const auto& [id, s] : m_sessions) {
        if (i >= 10)
            break;
        std::size_t base = 24 * i++;
        // Each slot holds the user name cut to 15 characters in 16 bytes, then the four peer bytes
        // at 16, and then one byte each for level, channel, resolution and quality.
        PutText(rec, base, 16, s.info.user.substr(0, 15));
        std::copy(s.info.peer.begin(), s.info.peer.end(), rec.begin() + static_cast<long>(base + 16));
        rec[base + 20] = s.info.level;
        rec[base + 21] = static_cast<std::uint8_t>(s.info.channel);
        rec[base + 22] = static_cast<std::uint8_t>(s.info.resolution);
        rec[base + 23] = static_cast<std::uint8_t>(s.info.quality);
    }
    return rec;
}

// ---------------------------------------------------------------- serving

Device::Outcome Device::Refuse(int fd, int status, std::string note)
{
    // A refusal has an empty body, is logged before it is sent, and is always marked refused with
    // its note.
    Reply r;
    r.status = status;
    LogBeforeReply(status, note);
    Outcome o = SendReply(fd, r, nullptr);
    o.refused = true;
    o.note = std::move(note);
    return o;
}

Device::Outcome Device::SendReply(int fd, const Reply& reply, const FaultPlan* fault)
{
    Outcome o;
    o.status = reply.status;
    std::string body = reply.body;
    FaultKind kind = fault ? fault->kind : FaultKind::None;

    if (kind == FaultKind::OversizedBody)
        body.append(fault->oversizeBytes, '\0');
    // The declared length includes any oversize padding. For a mid-body close it is at least 2, so
    // the half that is sent is always short. For example, a 10-byte body declares 10 and sends 5
    // bytes, while an empty body declares 2 and sends none.
    std::size_t declared = body.size();
    if (kind == FaultKind::CloseMidBody && declared < 2)
        declared = 2;  // something must be missing
    std::string head = BuildReplyHead(reply.status, declared, reply.binary);
    if (kind == FaultKind::OversizedHead) {
        std::string pad;
        // Adds 77-byte padding lines until the padding reaches at least oversizeBytes, then
        // inserts them right after the status line.
        while (pad.size() < fault->oversizeBytes)
            pad += "X-Padding: " + std::string(64, 'x') + "\r\n";
        head.insert(head.find("\r\n") + 2, pad);
    }

    // Logging comes before any byte is sent, so a client that has read the reply finds its status
    // in the log.
    LogBeforeReply(reply.status, reply.note);
    std::string wire;
    switch (kind) {
    case FaultKind::CloseMidHead:
        wire = head.substr(0, head.size() / 2);
        o.note = "closed mid-head";
        break;
    case FaultKind::CloseMidBody:
        wire = head + body.substr(0, std::min(body.size(), declared / 2));
        o.note = "closed mid-body";
        break;
    default:
        wire = head + body;
        break;
    }

    if (kind == FaultKind::SplitReply) {
        std::size_t pos = 0;
        // Segment sizes are drawn from 1..segmentMax. The shared generator is used under m_mu
        // because connection threads run at the same time.
        std::uniform_int_distribution<std::size_t> dist(1, std::max<std::size_t>(1, fault->segmentMax));
        o.note = "reply split";
        while (pos < wire.size()) {
            std::size_t n;
            {
                std::lock_guard<std::mutex> lock(m_mu);
                n = std::min(dist(m_rng), wire.size() - pos);
            }
            if (!SendAll(fd, wire.data() + pos, n)) {
                o.note = "peer gone while sending";
                return o;
            }
            pos += n;
            // The delay is applied only between segments, and a stop during the delay abandons the
            // rest of the reply.
            if (pos < wire.size() && fault->segmentDelayMs && !SleepMs(fault->segmentDelayMs)) {
                o.note = "stopped while sending";
                return o;
            }
        }
        return o;
    }
    if (!SendAll(fd, wire.data(), wire.size()))
        o.note = "peer gone while sending";
    return o;
}

void Device::ServeConnection(int fd, std::array<std::uint8_t, 4> peer)
{
    RequestRecord rec;
    rec.peer = PeerText(peer);
    const int ioMs = static_cast<int>(m_options.ioTimeoutMs);
    // Points the thread-local record at this request. ClearPending resets it on every return path.
    t_pendingRecord = &rec;
    t_loggedSeq = 0;
    struct ClearPending {
        ~ClearPending() { t_pendingRecord = nullptr; t_loggedSeq = 0; }
    } clearPending;

    // Records the outcome, then either closes gracefully or closes at once. A fault truncates the
    // reply and a handler may ask for no reply, and both must leave the connection abruptly.
    auto finish = [&](Outcome o, bool graceful = true) {
        rec.status = o.status;
        rec.refused = o.refused;
        if (!o.note.empty())
            rec.note = o.note;
        FinishLogEntry(std::move(rec));
        if (graceful)
            CloseGracefully(fd);
        else
            ::close(fd);
    };
    // Logs without sending anything and closes at once. The status stays as it was, 0 unless
    // already set, which the log shows as "no reply".
    auto drop = [&](const std::string& why) {
        rec.refused = true;
        rec.note = why;
        Log(std::move(rec));
        ::close(fd);
    };

    // Head.
    std::string buf;
    std::size_t headEnd = std::string::npos;
    char chunk[4096];
    while (headEnd == std::string::npos) {
        // The size limit is checked before each read and again once the end is found, so a head
        // that never ends cannot grow the buffer without bound.
        if (buf.size() > m_options.maxHeadBytes)
            return finish(Refuse(fd, 431, "request head larger than " + std::to_string(m_options.maxHeadBytes)));
        Wait w = WaitFd(fd, POLLIN, ioMs);
        if (w == Wait::Stopped)
            return drop("device stopped");
        if (w != Wait::Ready)
            return drop(buf.empty() ? "no request" : "request head incomplete (timeout)");
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return drop(buf.empty() ? "connection closed without request" : "connection closed mid-head");
        // The search restarts three bytes before the old end, so a blank-line terminator split
        // across two reads is still found.
        std::size_t from = buf.size() >= 3 ? buf.size() - 3 : 0;
        buf.append(chunk, static_cast<std::size_t>(n));
        headEnd = buf.find("\r\n\r\n", from);
        if (headEnd != std::string::npos && headEnd + 4 > m_options.maxHeadBytes)
            return finish(Refuse(fd, 431, "request head larger than " + std::to_string(m_options.maxHeadBytes)));
    }

    HttpRequest req;
    std::string error;
    bool parsed = ParseRequestHead(std::string_view(buf).substr(0, headEnd), m_options.maxBodyBytes, req, error);
    rec.method = req.method;
    rec.path = req.path;
    for (auto p : req.params) {
        // Only the logged copy is masked; the request keeps the real password for the handler.
        if (p.first == "Password")
            p.second = "***";
        rec.params.push_back(std::move(p));
    }
    rec.query = MaskedQuery(req.params, false);
    if (!parsed)
        return finish(Refuse(fd, 400, error));

    // Body: exactly Content-Length bytes.
    std::string rest = buf.substr(headEnd + 4);
    if (req.hasContentLength) {
        while (rest.size() < req.contentLength) {
            Wait w = WaitFd(fd, POLLIN, ioMs);
            if (w == Wait::Stopped)
                return drop("device stopped");
            if (w != Wait::Ready) {
                rec.body = rest;
                return finish(Refuse(fd, 400, "body shorter than Content-Length (" + std::to_string(rest.size()) +
                                                  " of " + std::to_string(req.contentLength) + ")"));
            }
            // Asks for one byte more than is still missing. Bytes sent past the declared length
            // then arrive here and are refused by the check below. For example, with
            // Content-Length 10 and 4 bytes read, up to 7 bytes are requested.
            std::size_t want = std::min(sizeof chunk, req.contentLength - rest.size() + 1);
            ssize_t n = ::recv(fd, chunk, want, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                rec.body = rest;
                return drop("connection closed mid-body");
            }
            rest.append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (rest.size() > req.contentLength) {
        rec.body = rest;
        return finish(Refuse(fd, 400, "bytes beyond the declared Content-Length"));
    }
    req.body = std::move(rest);
    rec.body = req.body;

    // Command lookup.
    CommandEntry entry;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_commands.find(req.path);
        // An entry with no handler is treated like a missing command.
        if (it == m_commands.end() || !it->second.handler)
            entry.path.clear();
        else
            entry = it->second;
    }
    if (entry.path.empty())
        return finish(Refuse(fd, 404, "no such command"));
    if (m_options.strict) {
        if (req.method != "GET")
            return finish(Refuse(fd, 400, "method must be GET"));
        // Commands that parse their own request text skip the header block check.
        if (!entry.ownRequestText && !CheckCommandHeaderBlock(req, error))
            return finish(Refuse(fd, 400, error));
    }

    // Faults that replace handling.
    FaultPlan fault;
    bool faulty = TakeFault(req.path, fault);
    if (faulty && fault.kind == FaultKind::Status) {
        Reply r;
        r.status = fault.status;
        // A status fault replaces the handler entirely and is sent without other fault effects.
        Outcome o = SendReply(fd, r, nullptr);
        o.note = "fault: status " + std::to_string(fault.status);
        return finish(o);
    }
    if (faulty && fault.kind == FaultKind::Stall) {
        rec.note = "fault: stalled";
        // The request is logged now because it will never get a reply. Afterwards the loop only
        // reads and discards bytes until the peer closes, an error occurs or the device stops.
        Log(rec);
        char c;
        while (true) {
            Wait w = WaitFd(fd, POLLIN, 1000);
            if (w == Wait::Stopped || w == Wait::Error)
                break;
            if (w == Wait::Ready) {
                ssize_t n = ::recv(fd, &c, 1, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
            }
        }
        ::close(fd);
        return;
    }

    // Session.
    SessionInfo session;
    bool haveSession = false;
    if (entry.needsSession) {
        std::size_t cookies = 0;
        for (const auto& p : req.params)
            cookies += p.first == "Cookie";
        if (cookies == 0)
            return finish(Refuse(fd, 401, "no Cookie"));
        if (cookies > 1)
            return finish(Refuse(fd, 400, "Cookie given twice"));
        if (m_options.strict) {
            bool placed = entry.cookie == CookiePlace::Any ||
                          (entry.cookie == CookiePlace::First && req.params.front().first == "Cookie") ||
                          (entry.cookie == CookiePlace::Last && req.params.back().first == "Cookie");
            if (!placed)
                return finish(Refuse(fd, 400, "Cookie not in its place"));
        }
        {
            std::lock_guard<std::mutex> lock(m_mu);
            // Dereferencing is safe because at least one Cookie was counted. Looking a session up
            // also purges expired ones, and a hit refreshes its idle time.
            Session* s = FindSessionLocked(*req.Param("Cookie"));
            if (s) {
                s->lastUse = Clock::now();
                session = s->info;
                haveSession = true;
            }
        }
        if (!haveSession)
            return finish(Refuse(fd, 401, "unknown or expired session"));
        // Levels compare numerically, so guest 0 < normal 10 < high 20 < supervisor 30.
        if (session.level < entry.minLevel)
            return finish(Refuse(fd, 403, std::string("needs a higher level than ") + UserLevelName(session.level)));
    }

    CommandContext ctx(req, haveSession ? &session : nullptr, *this, fd);
    ctx.m_fd = fd;
    Reply reply = entry.handler(ctx);
    // The handler has already written its own reply, so only the outcome is recorded.
    if (reply.handled) {
        Outcome o;
        o.status = reply.status;
        o.note = "streamed";
        return finish(o);
    }
    if (reply.noReply) {
        Outcome o;
        o.note = "closed without reply";
        return finish(o, false);
    }
    Outcome o = SendReply(fd, reply, faulty ? &fault : nullptr);
    if (reply.status != 200)
        o.refused = true;
    // The handler's note comes first, followed by any note from sending.
    if (!reply.note.empty())
        o.note = o.note.empty() ? reply.note : reply.note + "; " + o.note;
    // After a truncating fault the connection is closed at once, so the client sees the reply cut
    // short instead of waiting for the rest.
    if (faulty && (fault.kind == FaultKind::CloseMidHead || fault.kind == FaultKind::CloseMidBody))
        return finish(o, false);
    finish(o);
}

}  // namespace simdevice
