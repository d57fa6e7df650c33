#include "support/fake_cgi_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace testsupport {

namespace {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// True when the client has closed (or reset) its end.
bool ClientClosed(int fd)
{
    // A zero-timeout poll tells whether anything is readable; peeking one byte leaves request data
    // unread, while 0 bytes (orderly close) or an error other than would-block (reset) mean the
    // client is gone.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
}  // namespace

FakeCgiPeer::FakeCgiPeer(std::vector<CannedReply> script) : m_script(std::move(script))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(m_listen, 8);
    socklen_t len = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    // The address was bound with port 0, so the kernel chose the port and getsockname reads it
    // back.
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Run(); });
}

FakeCgiPeer::~FakeCgiPeer() { Stop(); }

void FakeCgiPeer::Stop()
{
    // The thread sees m_stop within one 50 ms poll, so join returns; the listener is closed only
    // after join, and the -1 guard makes the destructor's second call harmless.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
}

std::vector<std::string> FakeCgiPeer::Requests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

bool FakeCgiPeer::WaitForRequests(size_t count, int ms) const
{
    // Checks every 10 ms and once more past the budget: with ms = 25 it checks at 0, 10, 20 and
    // 30, then gives up.
    for (int waited = 0;; waited += 10) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_requests.size() >= count) return true;
        }
        if (waited >= ms) return false;
        SleepMs(10);
    }
}

std::vector<int> FakeCgiPeer::SegmentsSent() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_segmentsSent;
}

std::string FakeCgiPeer::Reply(int status, const std::string& body, bool withLength)
{
    // Every status other than 200 gets the reason phrase Busy.
    std::string r = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Busy") + "\r\n";
    r += "Server: fake\r\n";
    if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    return r + body;
}

std::vector<std::string> FakeCgiPeer::Split(const std::string& text, size_t n)
{
    std::vector<std::string> parts;
    for (size_t i = 0; i < text.size(); i += n) parts.push_back(text.substr(i, n));
    return parts;
}

void FakeCgiPeer::Run()
{
    size_t next = 0;
    // Once the script is used up the thread ends, and later connections are never accepted.
    while (!m_stop && next < m_script.size()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++m_connections;
        Serve(fd, m_script[next++]);
        ::close(fd);
    }
}

void FakeCgiPeer::Serve(int fd, const CannedReply& reply)
{
    std::string request;
    if (reply.readRequest) {
        // need stays npos until the blank line arrives, then becomes head + 4 + Content-Length: a
        // head ending at offset 100 with Content-Length 12 needs 116 bytes. The header is matched
        // upper-cased with exactly one space after the colon; reading also stops at 5 s, on close
        // or on Stop.
        size_t need = std::string::npos;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (need != std::string::npos && request.size() >= need) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[2048];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                size_t length = 0;
                std::string upper = request.substr(0, end);
                for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                size_t k = upper.find("CONTENT-LENGTH: ");
                if (k != std::string::npos) length = std::strtoul(upper.c_str() + k + 16, nullptr, 10);
                need = end + 4 + length;
            }
        }
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back(request);
        // A 0 is pushed now so SegmentsSent lines up with Requests by connection index while
        // sending is still under way.
        m_segmentsSent.push_back(0);
    }
    int sent = 0;
    for (size_t i = 0; i < reply.segments.size() && !m_stop; ++i) {
        if (i > 0) SleepMs(reply.pauseMs);
        if (ClientClosed(fd)) break;
        if (::send(fd, reply.segments[i].data(), reply.segments[i].size(), MSG_NOSIGNAL) < 0) break;
        ++sent;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_segmentsSent.back() = sent;
    }
    for (int waited = 0; waited < reply.holdMs && !m_stop; waited += 20) {
        if (ClientClosed(fd)) break;
        SleepMs(20);
    }
}

}  // namespace testsupport
