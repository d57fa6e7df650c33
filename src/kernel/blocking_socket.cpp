/*
 * Wraps an IPv4 TCP or UDP descriptor so that every wait is a poll() in short slices, which lets
 * Shutdown() from another thread end a Connect, Send or Receive within about one slice. Host names
 * are resolved through a private c-ares channel that this file polls itself, so a lookup ends at
 * its deadline or when the owning socket's shutdown flag is set. Connect makes the socket
 * non-blocking only while it waits, and the transfers pair WaitFor with MSG_DONTWAIT calls. m_lock
 * orders Create, Accept, Close and Connect's start against Shutdown. Create clears the shutdown
 * flag, so a socket object can be used again after a shutdown.
 */
#include "kernel/blocking_socket.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Longest single poll() slice, so a Shutdown() on a socket the kernel does not
// wake (for example one still connecting) is noticed quickly.
constexpr int kPollSliceMs = 100;
// SendOnce's fixed wait: 5 s, which becomes 5000 ms for WaitFor whatever `seconds` the caller
// passes.
constexpr int kSendOnceWaitSeconds = 5;

std::string FormatDotted(uint32_t hostOrder)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFFu, (hostOrder >> 16) & 0xFFu,
                  (hostOrder >> 8) & 0xFFu, hostOrder & 0xFFu);
    return text;
}

// Any non-positive value gives 0, which makes WaitFor do one zero-length poll and report a
// time-out when nothing is ready. Above 2,000,000 s the result is capped at 2,000,000,000 ms,
// below INT_MAX, so the product never overflows. For example, 20 gives 20000.
int SecondsToMs(int seconds)
{
    if (seconds <= 0) return 0;
    return seconds > 2000000 ? 2000000000 : seconds * 1000;
}

}  // namespace

// ---------------------------------------------------------------------------
// Name lookups. The C library's getaddrinfo cannot be stopped: a name server
// that never answers holds it for the resolver's whole retry schedule. c-ares
// runs the lookup on sockets we poll ourselves, so it ends at its deadline or
// as soon as the socket it serves is shut down.
namespace {

constexpr int kLookupSliceMs = 50;     // how soon a stop is noticed
constexpr int kLookupTryTimeoutMs = 2000;  // per question to one name server
// Each question to a name server waits 2000 ms and is asked twice; the caller's deadline can still
// end the lookup sooner.
constexpr int kLookupTries = 2;

// Filled by LookupDone. `done` ends the poll loop, and `status` starts as not-found so that only
// an IPv4 answer yields success.
struct LookupResult {
    bool done = false;
    int status = ARES_ENOTFOUND;
    sockaddr_in address{};
};

// The c-ares completion callback. It keeps the first AF_INET node whose address is large enough
// for a sockaddr_in, and it owns and frees `result`.
void LookupDone(void* arg, int status, int /*timeouts*/, ares_addrinfo* result)
{
    auto* r = static_cast<LookupResult*>(arg);
    r->done = true;
    r->status = status;
    if (status == ARES_SUCCESS && result != nullptr) {
        // A successful reply that has no usable IPv4 node is reported as not found.
        r->status = ARES_ENOTFOUND;
        for (ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
            if (n->ai_family == AF_INET && n->ai_addr != nullptr && n->ai_addrlen >= sizeof(sockaddr_in)) {
                std::memcpy(&r->address, n->ai_addr, sizeof r->address);
                r->status = ARES_SUCCESS;
                break;
            }
        }
    }
    if (result) ares_freeaddrinfo(result);
}

bool LookupLibraryReady()
{
    // This function-local static is initialised once, and thread-safely, so a failed
    // initialisation stays failed for the rest of the process.
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

// The first IPv4 address of `name`. Returns 0, or the errno-like reason:
// ECANCELED (stopped), ETIMEDOUT (deadline), ENOENT (no such name), EIO.
int LookUpIPv4(const char* name, int ms, const std::atomic<bool>* stop, sockaddr_in* out)
{
    using Clock = std::chrono::steady_clock;
    if (!LookupLibraryReady()) return EIO;
    // A negative `ms` counts as 0, so the first pass of the loop times out unless the callback has
    // already run.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    ares_options options{};
    options.timeout = kLookupTryTimeoutMs;
    options.tries = kLookupTries;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) return EIO;
    LookupResult result;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The callback may run before this call returns, so the loop tests `done` before it polls
    // anything.
    ares_getaddrinfo(channel, name, nullptr, &hints, LookupDone, &result);
    int reason = 0;
    // Each pass checks the stop flag first, then the deadline, and only then polls. A stop or an
    // expired deadline is therefore seen within one slice.
    while (!result.done) {
        if (stop != nullptr && stop->load()) {
            reason = ECANCELED;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            reason = ETIMEDOUT;
            break;
        }
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        int count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events == 0) continue;
            // Builds the poll set from the read and write bits that c-ares reports for each of its
            // sockets.
            fds[count++] = pollfd{sockets[i], events, 0};
        }
        timeval slice{0, kLookupSliceMs * 1000};
        timeval wait{};
        const timeval* next = ares_timeout(channel, &slice, &wait);
        long long waitMs = next ? next->tv_sec * 1000LL + next->tv_usec / 1000 : kLookupSliceMs;
        // The wait is the smallest of c-ares' next resend time, the 50 ms slice and the time left.
        // With 30 ms left, for example, the wait is 30 ms.
        waitMs = std::max(0LL, std::min({waitMs, static_cast<long long>(kLookupSliceMs), static_cast<long long>(left)}));
        // When there are no sockets (count 0), poll() simply sleeps for the wait.
        const int r = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(waitMs));
        // EINTR is treated like an empty poll: time-outs are processed and the loop goes on.
        if (r < 0 && errno != EINTR) {
            reason = EIO;
            break;
        }
        if (r <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and resends
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // An error or hang-up is passed to c-ares as both readable and writable, so c-ares
            // sees the failure on its next read or write.
            const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool writable = fds[i].revents & (POLLOUT | POLLERR | POLLHUP);
            ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    // The cancel must come before ares_destroy and while `result` is still in scope, because the
    // callback writes into it.
    if (!result.done) ares_cancel(channel);  // its callback runs now, on this thread
    ares_destroy(channel);
    // A stop, an expired deadline or a poll failure takes precedence over whatever status the
    // callback stored.
    if (reason != 0) return reason;
    if (result.status == ARES_SUCCESS) {
        *out = result.address;
        return 0;
    }
    // The three no-answer statuses all map to ENOENT, which LookUp reports with error 0.
    if (result.status == ARES_ENOTFOUND || result.status == ARES_ENODATA || result.status == ARES_ENONAME) return ENOENT;
    if (result.status == ARES_ETIMEOUT) return ETIMEDOUT;
    return EIO;
}

}  // namespace

// ---------------------------------------------------------------------------
CBlockingSocketException::CBlockingSocketException(std::string operation, int error)
    : m_strOperation(std::move(operation)), m_nError(error)
{
    // The message text is the operation name, followed by ": " and the system's text for the error
    // when there is one.
    m_strWhat = m_strOperation;
    if (m_nError != 0) {
        m_strWhat += ": ";
        m_strWhat += std::strerror(m_nError);
    }
}

// ---------------------------------------------------------------------------
CSocketAddress::CSocketAddress()
{
    // Zeroing also clears sin_zero, so a default address is all zeros apart from its family.
    std::memset(&m_sa, 0, sizeof m_sa);
    m_sa.sin_family = AF_INET;
}

CSocketAddress::CSocketAddress(const char* dottedAddress, int port) : CSocketAddress()
{
    // The port is truncated to 16 bits: 70000 becomes 4464.
    m_sa.sin_port = htons(static_cast<uint16_t>(port));
    in_addr a{};
    // inet_pton accepts only full dotted-quad text. Null or invalid text stores INADDR_NONE, which
    // is all ones.
    if (dottedAddress != nullptr && inet_pton(AF_INET, dottedAddress, &a) == 1)
        m_sa.sin_addr = a;
    else
        m_sa.sin_addr.s_addr = INADDR_NONE;
}

uint32_t CSocketAddress::GetAddress() const { return ntohl(m_sa.sin_addr.s_addr); }
uint16_t CSocketAddress::GetPort() const { return ntohs(m_sa.sin_port); }
std::string CSocketAddress::DottedText() const { return FormatDotted(GetAddress()); }

// ---------------------------------------------------------------------------
CBlockingSocket::CBlockingSocket() = default;

CBlockingSocket::~CBlockingSocket() { CloseQuietly(); }

void CBlockingSocket::Create(int type)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program started with exec.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw CBlockingSocketException("Create", errno);
    // Under the lock, a Shutdown() running at the same time sees either the old state or the new
    // descriptor. Clearing the flag here is what makes a shut-down object usable again.
    std::lock_guard<std::mutex> guard(m_lock);
    m_hSocket = fd;
    m_fShutdown = false;
}

void CBlockingSocket::Bind(const sockaddr* address)
{
    // The address length is always sizeof(sockaddr_in), so callers must pass an IPv4 address.
    if (::bind(m_hSocket, address, sizeof(sockaddr_in)) != 0) throw CBlockingSocketException("Bind", errno);
}

void CBlockingSocket::Listen()
{
    if (::listen(m_hSocket, 5) != 0) throw CBlockingSocketException("Listen", errno);
}

bool CBlockingSocket::Accept(CBlockingSocket& connection, sockaddr* peer)
{
    socklen_t len = sizeof(sockaddr_in);
    // With no `peer`, no length is passed and the peer address is not returned.
    int fd = ::accept4(m_hSocket, peer, peer ? &len : nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // An interrupted accept returns false, so the caller can check for a stop and call again.
        if (errno == EINTR) return false;
        throw CBlockingSocketException("Accept", errno);
    }
    // The connection's own lock is taken, so a Shutdown() on the connection is ordered against
    // this assignment.
    std::lock_guard<std::mutex> guard(connection.m_lock);
    connection.m_hSocket = fd;
    connection.m_fShutdown = false;
    return true;
}

// Polls in slices of at most 100 ms and checks the shutdown flag before each slice. For ms = 250
// the slices are 100, 100 and 50 ms, and then it returns 0.
int CBlockingSocket::WaitFor(short events, int ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (m_fShutdown.load() || m_hSocket == INVALID_SOCKET) return -1;
        int slice = kPollSliceMs;
        if (ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            slice = static_cast<int>(std::min<long long>(left, kPollSliceMs));
        }
        pollfd p{m_hSocket, events, 0};
        int r = ::poll(&p, 1, slice);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // shutdown() makes poll report the socket as ready, so the flag is checked again after
        // poll; without this check, a wake caused by a shutdown would be returned as 1.
        if (m_fShutdown.load()) return -1;
        if (r > 0) return 1;  // ready, or an error/hang-up the next call reports
        // With a negative `ms` this test never passes, and the loop waits in slices until the
        // socket is ready or shut down.
        if (ms >= 0 && Clock::now() >= deadline) return 0;
    }
}

void CBlockingSocket::Connect(const sockaddr* address, int seconds)
{
    // Non-blocking mode makes connect return EINPROGRESS at once, so the wait is bounded by
    // `seconds` and not by the kernel's own connect timeout.
    int flags = ::fcntl(m_hSocket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK) != 0)
        throw CBlockingSocketException("Connect", errno);
    int r;
    {
        // A socket already shut down (its request cancelled before it began)
        // never reaches the device; under the lock, so a Shutdown() from
        // another thread comes either before (refused here) or after the
        // connect is started (which then wakes the wait below).
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fShutdown.load()) {
            ::fcntl(m_hSocket, F_SETFL, flags);
            throw CBlockingSocketException("Connect", ECANCELED);
        }
        // Retrying after EINTR can yield EALREADY while the first attempt is still in progress,
        // which is why EALREADY is accepted below.
        do {
            r = ::connect(m_hSocket, address, sizeof(sockaddr_in));
        } while (r != 0 && errno == EINTR);
    }
    if (r != 0) {
        if (errno != EINPROGRESS && errno != EALREADY) {
            int e = errno;
            ::fcntl(m_hSocket, F_SETFL, flags);
            throw CBlockingSocketException("Connect", e);
        }
        int w = WaitFor(POLLOUT, SecondsToMs(seconds));
        int soError = 0;
        socklen_t len = sizeof soError;
        // SO_ERROR holds the outcome of the background connect. It is read only when the wait
        // reported the socket as ready.
        if (w == 1 && ::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        ::fcntl(m_hSocket, F_SETFL, flags);
        if (w == 0) throw CBlockingSocketException("Connect", ETIMEDOUT);
        // A failed wait on a shut-down socket is reported as ECANCELED, so callers can tell a
        // cancellation apart from a network error.
        if (w < 0) throw CBlockingSocketException("Connect", m_fShutdown ? ECANCELED : errno);
        if (soError != 0) throw CBlockingSocketException("Connect", soError);
    } else {
        ::fcntl(m_hSocket, F_SETFL, flags);
    }
    // m_bConnected is set only on success; each failure path throws before reaching this line.
    m_bConnected = true;
}

void CBlockingSocket::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hSocket == INVALID_SOCKET) return;
    int r = ::close(m_hSocket);
    int e = errno;
    m_bConnected = false;
    // The handle is cleared even when close fails, so a later Close or CloseQuietly never closes
    // the same number again.
    m_hSocket = INVALID_SOCKET;
    // EINTR on close leaves the descriptor closed on Linux: not a failure.
    if (r != 0 && e != EINTR) throw CBlockingSocketException("Close", e);
}

void CBlockingSocket::CloseQuietly()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hSocket == INVALID_SOCKET) return;
    ::close(m_hSocket);
    m_hSocket = INVALID_SOCKET;
    m_bConnected = false;
}

void CBlockingSocket::Shutdown()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is set before shutdown() wakes the poll, so the woken WaitFor always finds it set
    // and returns -1.
    m_fShutdown = true;
    if (m_hSocket != INVALID_SOCKET) ::shutdown(m_hSocket, SHUT_RDWR);
}

// Sends in a loop, each pass waiting up to `seconds` to be writable. If 10000 bytes are to go and
// the first send takes 6000, the next pass sends the remaining 4000. A time-out throws with error
// 0.
int CBlockingSocket::Send(const char* data, int length, int seconds)
{
    int sent = 0;
    while (sent < length) {
        int w = WaitFor(POLLOUT, SecondsToMs(seconds));
        if (w == 0) throw CBlockingSocketException("Send timeout");
        if (w < 0) throw CBlockingSocketException("Send", m_fShutdown ? ECANCELED : errno);
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal, and
        // MSG_DONTWAIT stops send from blocking once poll has returned.
        ssize_t n = ::send(m_hSocket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw CBlockingSocketException("Send", errno);
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

int CBlockingSocket::Write(const char* data, int length, int seconds)
{
    // Each SendOnce waits up to 5 s, so no single wait here lasts longer than that.
    int sent = 0;
    while (sent < length) sent += SendOnce(data + sent, length - sent, seconds);
    return sent;
}

int CBlockingSocket::SendOnce(const char* data, int length, int /*seconds*/)
{
    for (;;) {
        int w = WaitFor(POLLOUT, kSendOnceWaitSeconds * 1000);
        if (w == 0) throw CBlockingSocketException("Send timeout");
        if (w < 0) throw CBlockingSocketException("Send", m_fShutdown ? ECANCELED : errno);
        // One send can take fewer than `length` bytes; the count is returned, and Write adds it
        // up.
        ssize_t n = ::send(m_hSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw CBlockingSocketException("Send", errno);
        }
        return static_cast<int>(n);
    }
}

int CBlockingSocket::WaitReadable(int ms) { return WaitFor(POLLIN, ms); }

int CBlockingSocket::Receive(char* buffer, int length, int seconds)
{
    // Zero or negative seconds set the deadline to now, so only bytes that are already waiting are
    // returned.
    return ReceiveUntil(buffer, length, std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds));
}

int CBlockingSocket::ReceiveUntil(char* buffer, int length, std::chrono::steady_clock::time_point deadline)
{
    // Returns -1 without throwing when there is no socket, no buffer or no room.
    if (m_hSocket == INVALID_SOCKET || buffer == nullptr || length <= 0) return -1;
    using Clock = std::chrono::steady_clock;
    // Bytes already there are taken at once: the wait is for when none are.
    bool waited = false;
    for (;;) {
        // On a shut-down socket, WaitFor returns -1 at once, so nothing is read.
        if (waited || m_fShutdown.load()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (WaitFor(POLLIN, static_cast<int>(std::max<long long>(left, 0))) != 1) return -1;
        }
        waited = true;
        ssize_t n = ::recv(m_hSocket, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        // A zero-byte read means the peer closed the connection in order.
        if (n == 0) return -1;  // the peer closed the connection
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            // Without this check, a wake that brings no data could keep the loop running past the
            // deadline.
            if (Clock::now() >= deadline) return -1;
            continue;
        }
        return -1;
    }
}

int CBlockingSocket::ReceiveDatagram(char* buffer, int length, sockaddr* from, int seconds)
{
    for (;;) {
        // Unlike Receive, this one throws on a time-out or an error. A zero-length datagram
        // returns 0.
        int w = WaitFor(POLLIN, SecondsToMs(seconds));
        if (w == 0) throw CBlockingSocketException("Receive timeout");
        if (w < 0) throw CBlockingSocketException("ReceiveDatagram", m_fShutdown ? ECANCELED : errno);
        socklen_t len = sizeof(sockaddr_in);
        ssize_t n = ::recvfrom(m_hSocket, buffer, static_cast<size_t>(length), MSG_DONTWAIT, from,
                               from ? &len : nullptr);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw CBlockingSocketException("ReceiveDatagram", errno);
        }
        return static_cast<int>(n);
    }
}

int CBlockingSocket::SendDatagram(const char* data, int length, const sockaddr* to, int seconds)
{
    for (;;) {
        int w = WaitFor(POLLOUT, SecondsToMs(seconds));
        if (w == 0) throw CBlockingSocketException("Send timeout");
        if (w < 0) throw CBlockingSocketException("SendDatagram", m_fShutdown ? ECANCELED : errno);
        // The destination length is always sizeof(sockaddr_in).
        ssize_t n = ::sendto(m_hSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT, to,
                             sizeof(sockaddr_in));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw CBlockingSocketException("SendDatagram", errno);
        }
        return static_cast<int>(n);
    }
}

int CBlockingSocket::Sendto(const char* data, int length)
{
    ssize_t n;
    do {
        // There is no wait here and no MSG_DONTWAIT, so on a blocking socket this sendto can block
        // in the kernel. Only EINTR is retried.
        n = ::sendto(m_hSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&m_saDestination), sizeof m_saDestination);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw CBlockingSocketException("Sendto", errno);
    return static_cast<int>(n);
}

int CBlockingSocket::SetSockOpt()
{
    int on = 1;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        throw CBlockingSocketException("SetSockOpt", errno);
    return 0;
}

void CBlockingSocket::GetPeerName(sockaddr* out)
{
    socklen_t len = sizeof(sockaddr_in);
    if (::getpeername(m_hSocket, out, &len) != 0) throw CBlockingSocketException("GetPeerName", errno);
}

void CBlockingSocket::GetSockName(sockaddr* out)
{
    socklen_t len = sizeof(sockaddr_in);
    if (::getsockname(m_hSocket, out, &len) != 0) throw CBlockingSocketException("GetSockName", errno);
}

sockaddr* CBlockingSocket::GetHostByName(sockaddr* out, const char* name, int port)
{
    // Has no stop flag, so only the 10 s lookup bound ends a lookup that gets no answer.
    return LookUp(out, name, port, DEFAULT_LOOKUP_SECONDS, nullptr);
}

sockaddr* CBlockingSocket::ResolveHost(sockaddr* out, const char* name, int port, int seconds)
{
    // Passing m_fShutdown lets Shutdown() from any thread end the lookup within one 50 ms slice.
    return LookUp(out, name, port, seconds, &m_fShutdown);
}

sockaddr* CBlockingSocket::LookUp(sockaddr* out, const char* name, int port, int seconds,
                                  const std::atomic<bool>* stop)
{
    // A null output, a null name or an empty name throws with error 0.
    if (out == nullptr || name == nullptr || *name == '\0') throw CBlockingSocketException("GetHostByName");
    sockaddr_in sa{};
    in_addr dotted{};
    // Dotted-quad text is used as it is, with no lookup.
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        sa.sin_family = AF_INET;
        sa.sin_addr = dotted;
    } else {
        const int reason = LookUpIPv4(name, SecondsToMs(seconds), stop, &sa);
        // A name that does not exist throws with error 0, so its message is just "GetHostByName".
        // ETIMEDOUT and ECANCELED keep their codes.
        if (reason != 0) throw CBlockingSocketException("GetHostByName", reason == ENOENT ? 0 : reason);
    }
    if (sa.sin_family != AF_INET) throw CBlockingSocketException("GetHostByName");
    // The port is set after the lookup, so it applies to both dotted text and looked-up names.
    sa.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(out, &sa, sizeof sa);
    return out;
}

std::string CBlockingSocket::GetHostByAddr(const sockaddr* address)
{
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes getnameinfo fail when no name exists, so numeric text is never returned as
    // a name.
    if (address == nullptr ||
        ::getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        throw CBlockingSocketException("GetHostByAddr");
    return host;
}

std::string CBlockingSocket::GetLocalIPAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "127.0.0.1";
    std::string upOnly;
    std::string running;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
        sockaddr_in sa;
        std::memcpy(&sa, ifa->ifa_addr, sizeof sa);
        uint32_t a = ntohl(sa.sin_addr.s_addr);
        if ((a >> 24) == 127 || a == 0) continue;
        if ((ifa->ifa_flags & IFF_RUNNING) && running.empty()) running = FormatDotted(a);
        if (upOnly.empty()) upOnly = FormatDotted(a);
    }
    ::freeifaddrs(list);
    if (!running.empty()) return running;
    if (!upOnly.empty()) return upOnly;
    return "127.0.0.1";
}

void CBlockingSocket::GetLocalIPAddress(char* out)
{
    if (out == nullptr) return;
    std::string text = GetLocalIPAddress();
    // Copies at most 16 bytes and then forces a terminator at index 15. Dotted text is at most 15
    // characters, so the whole address always fits.
    std::memcpy(out, text.c_str(), std::min<size_t>(text.size() + 1, 16));
    out[15] = '\0';
}
