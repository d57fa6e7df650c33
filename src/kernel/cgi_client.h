#pragma once
// The device's CGI command protocol: every control request is one HTTP/1.1
// GET on a fresh TCP connection to the device's web port.
//
//   CgiCommandTable / CGI_...  the 33 numbered command paths
//   CgiRequest                 path-and-query builder
//   OrvixSendCommand           request text, reply head and body, failures
//   GetSysCfg / SetSysCfg      configuration transfer with the "ALL" layouts
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/types.h"

using UINT = unsigned int;

enum CgiCommandId : BYTE {
    CGI_LOGIN = 0,
    CGI_GETVIDEO = 1,
    CGI_SETCHANNEL = 2,
    CGI_SETRESOLUTION = 3,
    CGI_SETQUALITY = 4,
    CGI_SETBRCSSA = 5,
    CGI_GETSYSCFG = 6,
    CGI_PERIODCOMMAND = 7,
    CGI_SETSYSCFG = 8,
    CGI_UPGRADEFW = 9,
    CGI_GETONLINEUSER = 10,
    CGI_RS485CMD = 11,
    CGI_SETORVIX = 12,
    CGI_REBOOT = 13,
    CGI_GETDEVICEINFO = 14,
    CGI_GETLOG = 15,
    CGI_SETRETR = 16,
    CGI_GETDVRHDD = 17,
    CGI_NETWORKBK = 18,
    CGI_PTZRESET = 19,
    CGI_GETCOLOR = 20,
    CGI_SETCOLOR = 21,
    CGI_SYNCTIME = 22,
    CGI_GETSEARCHLIST = 23,
    CGI_GETVERSION = 24,
    CGI_CANCELNB = 25,
    CGI_GETVERSION2 = 26,
    CGI_GETDVRNAME = 27,
    CGI_GETDEFAULTLANG = 28,
    CGI_GETINDEXLANG = 29,
    CGI_CMOSZOOM = 30,
    CGI_CMOSROTATE = 31,
    CGI_CLEARLOG = 32,
};

struct CgiCommandEntry {
    DWORD id;
    const char* path;
};
inline constexpr int kCgiCommandCount = 33;
extern const CgiCommandEntry CgiCommandTable[kCgiCommandCount];

// Query values are inserted byte for byte, except the bytes that would change
// the request's structure (controls, space, '"', '#', '%', '&', '=', '?', DEL
// and bytes above 0x7F are written as "%XX").
std::string EncodeQueryValue(std::string_view value);

class CgiRequest {
public:
    // An unknown command number gives an empty path.
    explicit CgiRequest(BYTE cgiId);
    int Reset();
    int AddStringParam(const std::string& key, const std::string& value);
    int AddIntParam(const std::string& key, int value);
    // Adds "Cookie" with g_szSessionID when that is not empty.
    int AddCookie();
    int GetLength() const { return static_cast<int>(m_strUrl.size()); }
    const char* GetUrl() const { return m_strUrl.c_str(); }
    const std::string& Url() const { return m_strUrl; }

    std::string m_strUrl;
    WORD m_wParamCount = 0;
    BYTE m_bCgiId = 0;
};

// Why a request failed (our own addition to the reply status).
enum class CgiFailure : int {
    None = 0,
    NoServerName,     // the settings hold no device address
    AddressWrong,     // the host name could not be resolved
    Connect,          // could not connect within the bound
    RequestTooLarge,  // head plus body over 4096 bytes: nothing was sent
    Send,             // send failed or timed out
    ReplyHead,        // no complete reply head (time-out, deadline, close, over 4096 bytes)
    HttpStatus,       // reply status other than 200 (in dwHttpStatus)
    ReplyTooLarge,    // Content-Length larger than the caller's buffer: nothing copied
    BodyShort,        // the body ended before Content-Length bytes arrived
    BadLength,        // Content-Length not a decimal number
};

struct CgiReplyStatus {
    DWORD dwHttpStatus = 0;  // status of a reply other than 200; 0 when none arrived
    CgiFailure failure = CgiFailure::None;
    // Connect: errno of the failed connection (ECONNREFUSED, ETIMEDOUT ...).
    // ReplyHead: ETIMEDOUT when the device kept the connection open without
    // answering in time, ECONNRESET when it closed it without a reply,
    // EBADMSG when what came was no reply head.
    int nError = 0;
    // ReplyHead, BodyShort: the request's overall reply deadline (receive
    // seconds times kCgiReplyDeadlineFactor) ended the wait, not one read's.
    bool fReplyDeadline = false;
};

inline constexpr int kCgiRequestBufferSize = 4096;
inline constexpr int kCgiReceiveBufferSize = 4096;
inline constexpr int kCgiHeadReadChunk = 1460;

// Sends one request to the device named by the settings (m_strServerName,
// m_wWebPort) and reads its reply. cgiId matters only for CGI_LOGIN (a host
// name is remembered, see below) and CGI_REBOOT (no reply is read).
// out/outLength/status may be null. The body (Content-Length bytes) goes into
// out, which holds outCapacity bytes; a reply body larger than that is
// refused. *outLength receives the bytes stored (0 on most failures).
// Returns TRUE only for a 200 reply whose body arrived whole.
// A host name is resolved; for CGI_LOGIN the settings then keep the name in
// m_szServerHostName and the address in m_strServerName. When it cannot be
// resolved the message "IP Address is wrong." is shown (unless quiet).

class CBlockingSocket;
// A stop for the requests of one thread. While a CgiCancelScope holding the
// token is alive on a thread, every request that thread makes is woken at
// once (it fails as a lost connection) when the token is cancelled, and no
// request starts after that. Any thread may cancel.
class CgiCancelToken {
public:
    void Cancel();
    bool Cancelled() const;
    // Registers a request's socket (woken at once when already cancelled).
    void Attach(CBlockingSocket* socket);
    void Detach(CBlockingSocket* socket);

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
    std::vector<CBlockingSocket*> m_sockets;
};
class CgiCancelScope {
public:
    explicit CgiCancelScope(std::shared_ptr<CgiCancelToken> token);
    ~CgiCancelScope();
    CgiCancelScope(const CgiCancelScope&) = delete;
    CgiCancelScope& operator=(const CgiCancelScope&) = delete;

private:
    std::shared_ptr<CgiCancelToken> m_previous;
};
// The token of the calling thread's innermost scope (null when none).
std::shared_ptr<CgiCancelToken> CurrentCgiCancelToken();

// The whole reply (head and body) of a request must arrive within this many
// times its receive time-out after the request was sent; each read also keeps
// its own time-out.
inline constexpr int kCgiReplyDeadlineFactor = 2;

// The client's move to the device's new address and web port after a network
// change. It goes with the request that sends the change to the device (the
// "IP" section) and is adopted with that request's own reply of status 200,
// once that reply has arrived whole: no other request's reply moves the
// client, and a refused or failed request (also a 200 whose length or body
// fails) leaves it where it is.
struct CgiPendingMove {
    std::optional<std::string> strPendingServerName;
    std::optional<WORD> wPendingWebPort;
};

BOOL OrvixSendCommand(BYTE cgiId, const char* url, const void* body, int bodyLength, CgiReplyStatus* status,
                      void* out, UINT* outLength, UINT outCapacity, WORD sendSeconds, WORD receiveSeconds,
                      bool quiet = false, const CgiPendingMove* move = nullptr);

// The exact request text (head, then body) for a path and query.
std::string BuildCgiRequestText(const char* url, const void* body, int bodyLength, const std::string& host);

// Fetches one section into out (size bytes); the reply must be exactly `size`
// bytes, else FALSE and out is unchanged. Option 12 (ONLINE) accepts 0..size
// bytes and clears the rest of out. Option 17 (ALL) fills DeviceConfig of
// g_lpApp by the model's layout (out and size unused); a reply shorter than
// the fixed part fails and leaves every image as it was.
BOOL GetSysCfg(BYTE option, void* out, int size);
// Sends one section; `move` goes with it (see CgiPendingMove).
BOOL SetSysCfg(BYTE option, const void* body, int length, BOOL refresh, const CgiPendingMove* move = nullptr);

struct DeviceConfigImages;
// Splits an "ALL" reply into `config` by the layout of the given model and
// firmware. Returns false (and changes nothing) when the reply is shorter than
// the fixed part.
bool SplitSysCfgAll(const BYTE* reply, size_t length, const std::string& productId,
                    const std::string& firmwareVersion, DeviceConfigImages& config);
// True when "PPPOE" uses the long-credential image for this model and firmware.
bool UsesLongPppoe(const std::string& productId, const std::string& firmwareVersion);

// 2 when every character is a digit or "." (also for an empty text), else 1.
BYTE GetServerStringType(const std::string& server);
