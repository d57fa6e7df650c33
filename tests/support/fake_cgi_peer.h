#pragma once
// A scripted loopback peer for command-client tests: listens on 127.0.0.1 on
// an ephemeral port and answers each accepted connection, in order, with the
// canned bytes of one script entry (split into segments as given).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct CannedReply {
    std::vector<std::string> segments;  // sent one by one, with a pause between them
    int pauseMs = 15;                   // pause between segments
    int holdMs = 0;                     // keep the connection open this long after the last segment
    bool readRequest = true;            // read the request (head and Content-Length body) first
};

class FakeCgiPeer {
public:
    explicit FakeCgiPeer(std::vector<CannedReply> script);
    ~FakeCgiPeer();
    FakeCgiPeer(const FakeCgiPeer&) = delete;
    FakeCgiPeer& operator=(const FakeCgiPeer&) = delete;

    uint16_t Port() const { return m_port; }
    // The requests received so far (head and body bytes as sent).
    std::vector<std::string> Requests() const;
    int Connections() const { return m_connections.load(); }
    // Waits (at most `ms`) until `count` requests have been recorded.
    bool WaitForRequests(size_t count, int ms) const;
    // Segments of connection i that were sent before the client closed.
    std::vector<int> SegmentsSent() const;
    void Stop();

    // A complete reply: status line, headers, blank line, body; with a
    // Content-Length line when withLength.
    static std::string Reply(int status, const std::string& body, bool withLength = true);
    // Splits text into pieces of at most n bytes.
    static std::vector<std::string> Split(const std::string& text, size_t n);

private:
    void Run();
    void Serve(int fd, const CannedReply& reply);

    std::vector<CannedReply> m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::vector<int> m_segmentsSent;
    std::thread m_thread;
};

}  // namespace testsupport
