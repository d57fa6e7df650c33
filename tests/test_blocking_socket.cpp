// Blocking socket wrapper against a loopback peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kernel/blocking_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening loopback socket on an ephemeral port.
struct Listener {
    // The port 0 here lets the kernel choose a free port when the constructor binds.
    CBlockingSocket sock;
    CSocketAddress address{"127.0.0.1", 0};
    Listener()
    {
        sock.Create(SOCK_STREAM);
        sock.Bind(address);
        sock.Listen();
        sockaddr_in sa{};
        // Reading the name back after binding to port 0 yields the port actually chosen, so
        // clients connect to that instead of 0.
        sock.GetSockName(reinterpret_cast<sockaddr*>(&sa));
        address = CSocketAddress(sa);
    }
    ~Listener() { sock.CloseQuietly(); }
};

// Connects a client to the listener and accepts the server end.
void ConnectPair(Listener& l, CBlockingSocket& client, CBlockingSocket& server)
{
    client.Create(SOCK_STREAM);
    // The time-out arguments in these tests count seconds: a 1 here waits about 900 ms or more in
    // the receive time-out test.
    client.Connect(l.address, 5);
    sockaddr_in peer{};
    // An ASSERT inside a void helper only returns from the helper, so callers keep running with an
    // unaccepted server socket if this fails.
    ASSERT_TRUE(l.sock.Accept(server, reinterpret_cast<sockaddr*>(&peer)));
    EXPECT_TRUE(client.m_bConnected);
}

// A loopback port on which nobody listens.
int UnusedPort()
{
    // Binding to port 0 and closing again yields a port the kernel just handed out, with no
    // listener left on it.
    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    CSocketAddress a("127.0.0.1", 0);
    s.Bind(a);
    sockaddr_in sa{};
    s.GetSockName(reinterpret_cast<sockaddr*>(&sa));
    s.Close();
    return ntohs(sa.sin_port);
}

}  // namespace

TEST(SocketAddress, DottedTextAndInvalidText)
{
    CSocketAddress a("192.168.1.10", 80);
    EXPECT_EQ(a.GetAddress(), 0xC0A8010Au);
    EXPECT_EQ(a.m_sa.sin_port, htons(80));
    EXPECT_EQ(a.DottedText(), "192.168.1.10");
    // 300 does not fit an octet, so the text fails to parse and the stored address becomes
    // INADDR_NONE.
    CSocketAddress bad("300.1.1.1", 80);
    EXPECT_EQ(bad.m_sa.sin_addr.s_addr, INADDR_NONE);
    // A default address is still tagged AF_INET, with a zero address.
    CSocketAddress none;
    EXPECT_EQ(none.GetAddress(), 0u);
    EXPECT_EQ(none.m_sa.sin_family, AF_INET);
}

TEST(BlockingSocket, SendAndReceiveRoundTrip)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    // The size minus one leaves out the terminating nul, so 18 bytes are sent.
    const char text[] = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(client.Send(text, int(sizeof text - 1), 5), int(sizeof text - 1));
    char buf[64] = {};
    int got = 0;
    // A stream may deliver the request in pieces, so the server reads until all 18 bytes have
    // arrived, each Receive returning the count it got.
    while (got < int(sizeof text - 1)) {
        int n = server.Receive(buf + got, int(sizeof buf) - got, 5);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buf, got), text);
    EXPECT_EQ(server.Write("ok", 2, 5), 2);
    EXPECT_EQ(client.Receive(buf, 2, 5), 2);
    client.Close();
    server.Close();
    // Close resets both the connected flag and the handle, which the later Close-twice test also
    // relies on.
    EXPECT_FALSE(client.m_bConnected);
    EXPECT_EQ(client.m_hSocket, CBlockingSocket::INVALID_SOCKET);
}

TEST(BlockingSocket, ReceiveTimesOutWithMinusOne)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    char buf[16];
    auto t0 = Clock::now();
    // With no data and a 1-s time-out, Receive reports the time-out as -1 rather than throwing.
    EXPECT_EQ(client.Receive(buf, sizeof buf, 1), -1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(waited, 900);  // it did wait for the time-out, not fail at once
    client.Close();
    server.Close();
}

TEST(BlockingSocket, ReceiveAfterPeerCloseIsMinusOneAtOnce)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    // Closing the server end makes the client see end of stream; Receive maps that to -1, the same
    // value as a time-out.
    server.Close();
    char buf[16];
    auto t0 = Clock::now();
    EXPECT_EQ(client.Receive(buf, sizeof buf, 30), -1);
    // Well inside the 30-s time-out: the close was noticed, not waited out.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(), 20);
    client.Close();
}

TEST(BlockingSocket, ReceiveWithoutSocketIsMinusOne)
{
    // Without Create there is no handle; Receive still returns -1 instead of throwing.
    CBlockingSocket s;
    char buf[4];
    EXPECT_EQ(s.Receive(buf, sizeof buf, 1), -1);
}

TEST(BlockingSocket, RefusedConnectionThrowsConnect)
{
    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    CSocketAddress a("127.0.0.1", UnusedPort());
    try {
        // Connect reports the refusal by throwing, with the operation name set to Connect, and
        // leaves the socket unconnected.
        s.Connect(a, 5);
        FAIL() << "connect to a closed port succeeded";
    } catch (const CBlockingSocketException& e) {
        EXPECT_EQ(e.m_strOperation, "Connect");
    }
    EXPECT_FALSE(s.m_bConnected);
    s.Close();
}

// A socket shut down before it connects (its request was cancelled before it
// began) never reaches the peer: the connect is refused, nothing is queued
// at the listener.
TEST(BlockingSocket, ConnectAfterShutdownIsRefusedAndReachesNoPeer)
{
    Listener l;
    CBlockingSocket s;
    s.Create(SOCK_STREAM);
    s.Shutdown();
    try {
        s.Connect(l.address, 5);
        FAIL() << "a shut-down socket connected";
    } catch (const CBlockingSocketException& e) {
        EXPECT_EQ(e.m_strOperation, "Connect");
        // The error code distinguishes this case from a refused connect: ECANCELED means the
        // socket's own shutdown stopped it.
        EXPECT_EQ(e.m_nError, ECANCELED);
    }
    EXPECT_FALSE(s.m_bConnected);
    // A pending connection would make the listener readable; a zero from poll after 300 ms means
    // none was queued.
    pollfd p{l.sock.m_hSocket, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "a connection reached the listener";
    // The socket never connected, so it is closed with CloseQuietly.
    s.CloseQuietly();
}

TEST(BlockingSocket, CloseOfNeverCreatedSocketIsHarmless)
{
    CBlockingSocket s;
    // Close, CloseQuietly and Shutdown on a never-created socket, and a second Close, must all be
    // no-ops without exceptions.
    EXPECT_NO_THROW(s.Close());
    EXPECT_NO_THROW(s.CloseQuietly());
    EXPECT_NO_THROW(s.Shutdown());
    EXPECT_NO_THROW(s.Close());
}

TEST(BlockingSocket, GetHostByNameOfDottedText)
{
    sockaddr_in sa{};
    CBlockingSocket::GetHostByName(reinterpret_cast<sockaddr*>(&sa), "10.1.2.3", 8080);
    EXPECT_EQ(sa.sin_family, AF_INET);
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(ntohs(sa.sin_port), 8080);
}

TEST(BlockingSocket, GetHostByNameOfLocalhost)
{
    sockaddr_in sa{};
    CBlockingSocket::GetHostByName(reinterpret_cast<sockaddr*>(&sa), "localhost", 81);
    // Only the top byte is checked, so any address in 127/8 that the resolver returns passes.
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr) >> 24, 127u);
}

TEST(BlockingSocket, GetHostByNameOfEmptyNameThrows)
{
    sockaddr_in sa{};
    try {
        // An empty name cannot be resolved and throws with the operation name GetHostByName.
        CBlockingSocket::GetHostByName(reinterpret_cast<sockaddr*>(&sa), "", 80);
        FAIL();
    } catch (const CBlockingSocketException& e) {
        EXPECT_EQ(e.m_strOperation, "GetHostByName");
    }
}

TEST(BlockingSocket, SendToClosedPeerNeverRaisesSigpipe)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    server.Close();
    // A 64 KiB block can fit in the socket buffers, so early sends may succeed before the peer's
    // close turns later sends into errors; the loop stops at the first exception or after 50
    // blocks.
    std::string block(64 * 1024, 'x');
    bool threw = false;
    // Without MSG_NOSIGNAL the second or third send would kill this process.
    for (int i = 0; i < 50 && !threw; ++i) {
        try {
            client.Send(block.data(), int(block.size()), 2);
        } catch (const CBlockingSocketException& e) {
            threw = true;
            // Either a send error or a send time-out is accepted, since which one occurs depends
            // on when the reset arrives.
            EXPECT_TRUE(e.m_strOperation == "Send" || e.m_strOperation == "Send timeout") << e.m_strOperation;
        }
    }
    EXPECT_TRUE(threw);
    client.Close();
}

TEST(BlockingSocket, ShutdownFromAnotherThreadWakesReceive)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        char buf[16];
        result = client.Receive(buf, sizeof buf, 60);
        done = true;
    });
    // After 200 ms the thread should still be blocked, which shows Receive is really waiting
    // before Shutdown is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    client.Shutdown();
    // Bounded join: the receive must end long before its 60-s time-out.
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(done.load());
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    // IsShutdown stays true after the woken Receive, so a caller can tell a shutdown from a plain
    // time-out, both of which return -1.
    EXPECT_TRUE(client.IsShutdown());
    client.Close();
    server.Close();
}

TEST(BlockingSocket, ShutdownWakesBlockedSend)
{
    Listener l;
    CBlockingSocket client, server;
    ConnectPair(l, client, server);
    std::atomic<bool> done{false};
    std::string op;
    std::thread sender([&] {
        // The server never reads, so 1 MiB blocks soon fill both socket buffers and Send blocks
        // until Shutdown.
        std::string block(1 << 20, 'y');
        try {
            for (int i = 0; i < 64; ++i) client.Send(block.data(), int(block.size()), 60);
        } catch (const CBlockingSocketException& e) {
            // op is a plain string written by the sender thread; it is read only after join, which
            // orders the accesses.
            op = e.m_strOperation;
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.Shutdown();
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(done.load());
    sender.join();
    // The exception must name Send, not Send timeout, because the wake-up comes from Shutdown long
    // before the 60-s time-out.
    EXPECT_EQ(op, "Send");
    client.Close();
    server.Close();
}

TEST(BlockingSocket, UdpBroadcastToLoopbackBroadcast)
{
    CBlockingSocket rx;
    rx.Create(SOCK_DGRAM);
    CSocketAddress any("127.0.0.1", 0);
    rx.Bind(any);
    sockaddr_in bound{};
    rx.GetSockName(reinterpret_cast<sockaddr*>(&bound));

    CBlockingSocket tx;
    tx.Create(SOCK_DGRAM);
    // SetSockOpt is expected to return 0 before datagrams go to the loopback broadcast address.
    EXPECT_EQ(tx.SetSockOpt(), 0);
    CSocketAddress to("127.255.255.255", ntohs(bound.sin_port));
    // Only the byte count the sender reports is checked; nothing is read on rx.
    EXPECT_EQ(tx.SendDatagram("hello", 5, to, 2), 5);

    // Sendto takes no address argument; it sends to m_saDestination, so that field must be set
    // first.
    tx.m_saDestination = to.m_sa;
    EXPECT_EQ(tx.Sendto("again", 5), 5);
    tx.Close();
    rx.Close();
}

TEST(BlockingSocket, UdpDatagramRoundTripAndReceiveTimeout)
{
    CBlockingSocket rx;
    rx.Create(SOCK_DGRAM);
    CSocketAddress any("127.0.0.1", 0);
    rx.Bind(any);
    sockaddr_in bound{};
    rx.GetSockName(reinterpret_cast<sockaddr*>(&bound));
    CBlockingSocket tx;
    tx.Create(SOCK_DGRAM);
    // This overload takes a raw sockaddr, here the bound address read back from rx.
    EXPECT_EQ(tx.SendDatagram("ping", 4, reinterpret_cast<sockaddr*>(&bound), 2), 4);
    char buf[16] = {};
    sockaddr_in from{};
    EXPECT_EQ(rx.ReceiveDatagram(buf, sizeof buf, reinterpret_cast<sockaddr*>(&from), 2), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    try {
        // Unlike the stream Receive, a datagram receive time-out throws, with the operation name
        // Receive timeout; a null source pointer is accepted.
        rx.ReceiveDatagram(buf, sizeof buf, nullptr, 1);
        FAIL();
    } catch (const CBlockingSocketException& e) {
        EXPECT_EQ(e.m_strOperation, "Receive timeout");
    }
    tx.Close();
    rx.Close();
}

TEST(BlockingSocket, LocalIPAddressIsDottedAndNotDebianHostsEntry)
{
    std::string ip = CBlockingSocket::GetLocalIPAddress();
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
    EXPECT_NE(ip, "127.0.1.1");
    char out[16];
    CBlockingSocket::GetLocalIPAddress(out);
    EXPECT_EQ(std::string(out), ip);
}
