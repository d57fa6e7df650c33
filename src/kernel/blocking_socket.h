#pragma once
// Blocking TCP/UDP socket with time-outs, used for every network transfer of
// the client (command requests, live video, firmware upload, network backup,
// LAN discovery).
//
// Waiting operations take a time-out in seconds and wait with poll() before
// each transfer. Failing operations throw CBlockingSocketException (by value;
// catch it by const reference) naming the failed operation; Receive() is the
// one exception and returns -1 instead.
//
// A socket object belongs to the thread that created it. The one exception is
// Shutdown(): any thread may call it to wake a Connect/Send/Receive that is
// waiting, so that a worker thread ends within its bound.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

class CBlockingSocketException : public std::exception {
public:
    explicit CBlockingSocketException(std::string operation, int error = 0);
    const char* what() const noexcept override { return m_strWhat.c_str(); }
    // The error-message query: reports true and fills nothing.
    bool GetErrorMessage(char* /*text*/, unsigned /*size*/) const { return true; }

    std::string m_strOperation;  // name of the operation that failed
    int m_nError = 0;            // errno of the failed call (0 when none)

private:
    std::string m_strWhat;
};

// An IPv4 socket address record (family, port and address in network order).
class CSocketAddress {
public:
    CSocketAddress();
    // An invalid dotted text gives INADDR_NONE.
    CSocketAddress(const char* dottedAddress, int port);
    explicit CSocketAddress(const sockaddr_in& address) : m_sa(address) {}

    const sockaddr* GetSockAddr() const { return reinterpret_cast<const sockaddr*>(&m_sa); }
    sockaddr* GetSockAddr() { return reinterpret_cast<sockaddr*>(&m_sa); }
    operator const sockaddr*() const { return GetSockAddr(); }
    uint32_t GetAddress() const;  // host order
    uint16_t GetPort() const;     // host order
    // "%d.%d.%d.%d" of the address.
    std::string DottedText() const;

    sockaddr_in m_sa;
};

class CBlockingSocket {
public:
    using SOCKET = int;
    static constexpr SOCKET INVALID_SOCKET = -1;
    static constexpr int DEFAULT_CONNECT_SECONDS = 20;
    static constexpr int DEFAULT_LOOKUP_SECONDS = 10;

    CBlockingSocket();
    // Does not close the socket: every user closes it explicitly. As a last
    // resort a socket still open here is closed quietly, so no descriptor leaks.
    ~CBlockingSocket();
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    void Create(int type = SOCK_STREAM);                        // "Create"
    void Bind(const sockaddr* address);                         // "Bind"
    void Listen();                                              // "Listen" (backlog 5)
    // Accepts into `connection`; an interrupted call returns false.
    bool Accept(CBlockingSocket& connection, sockaddr* peer);  // "Accept"
    // Connects, waiting at most `seconds` (Linux's own connect would wait ~127 s).
    void Connect(const sockaddr* address, int seconds = DEFAULT_CONNECT_SECONDS);  // "Connect"
    void Close();         // "Close"; nothing happens when no socket is open
    void CloseQuietly();  // never throws

    // Sends all bytes; each chunk waits up to `seconds` for writability.
    int Send(const char* data, int length, int seconds);  // "Send timeout", "Send"
    // Sends all bytes by repeated SendOnce.
    int Write(const char* data, int length, int seconds);
    // Waits up to 5 s (the `seconds` argument is not used), then one send.
    int SendOnce(const char* data, int length, int seconds);
    // -1 when there is no socket, on a time-out, an error or an orderly close
    // by the peer; otherwise the bytes received (1..length). Never throws.
    int Receive(char* buffer, int length, int seconds);
    // The same, waiting at most until `deadline` (a request's overall limit).
    int ReceiveUntil(char* buffer, int length, std::chrono::steady_clock::time_point deadline);
    // Waits up to `ms` for bytes to read (or the peer's close): 1 then, 0 on a
    // time-out, -1 on an error or Shutdown().
    int WaitReadable(int ms);
    // Waits up to `seconds`, then one recvfrom.
    int ReceiveDatagram(char* buffer, int length, sockaddr* from, int seconds);  // "Receive timeout", "ReceiveDatagram"
    int SendDatagram(const char* data, int length, const sockaddr* to, int seconds);  // "Send timeout", "SendDatagram"
    int Sendto(const char* data, int length);  // "Sendto", to m_saDestination
    int SetSockOpt();                          // SO_BROADCAST on; "SetSockOpt"
    void GetPeerName(sockaddr* out);           // "GetPeerName"
    void GetSockName(sockaddr* out);           // "GetSockName"

    // Wakes every waiting operation of this socket from any thread (shutdown of
    // both directions); later waits fail at once until the next Create.
    void Shutdown();
    bool IsShutdown() const { return m_fShutdown.load(); }

    // Resolves `name` (dotted text or host name) to its first IPv4 address;
    // fills `out` as a sockaddr_in with `port`. "GetHostByName" when it cannot
    // (m_nError ETIMEDOUT when no answer came within the lookup's bound).
    // The lookup asks the name servers itself (never the C library's
    // getaddrinfo, which nothing can stop) and ends within `seconds`.
    static sockaddr* GetHostByName(sockaddr* out, const char* name, int port);
    // The same for the connection this socket is to make: Shutdown() from any
    // thread also ends the lookup at once ("GetHostByName" with ECANCELED).
    sockaddr* ResolveHost(sockaddr* out, const char* name, int port, int seconds = DEFAULT_LOOKUP_SECONDS);
    static std::string GetHostByAddr(const sockaddr* address);  // "GetHostByAddr"
    // This PC's IPv4 address: the first interface that is up and not loopback
    // (a running one preferred), else "127.0.0.1".
    static std::string GetLocalIPAddress();
    // Writes the same text into `out` (at least 16 bytes).
    static void GetLocalIPAddress(char* out);

    SOCKET m_hSocket = INVALID_SOCKET;  // the socket, INVALID_SOCKET when none
    sockaddr_in m_saDestination{};      // destination of Sendto
    bool m_bConnected = false;

private:
    // poll() for `events` up to `ms` (negative: no limit); retries EINTR and
    // returns early when Shutdown() is called. 1 ready, 0 time-out, -1 error.
    int WaitFor(short events, int ms);
    static sockaddr* LookUp(sockaddr* out, const char* name, int port, int seconds, const std::atomic<bool>* stop);

    mutable std::mutex m_lock;  // guards m_hSocket against Shutdown() from other threads
    std::atomic<bool> m_fShutdown{false};
};
