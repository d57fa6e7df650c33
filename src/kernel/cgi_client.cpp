#include "kernel/cgi_client.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/device_config.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

const CgiCommandEntry CgiCommandTable[kCgiCommandCount] = {
    {0, "/Login.cgi"},          {1, "/Getvideo.cgi"},       {2, "/SetChannel.cgi"},
    {3, "/Setresolution.cgi"},  {4, "/Setquality.cgi"},     {5, "/Setbrcssa.cgi"},
    {6, "/GetSysCfg.cgi"},      {7, "/Periodcommand.cgi"},  {8, "/SetSysCfg.cgi"},
    {9, "/UpgradeFW.cgi"},      {10, "/GetOnlineUser.cgi"}, {11, "/RS485Cmd.cgi"},
    {12, "/SetOrvix.cgi"},      {13, "/Reboot.cgi"},        {14, "/Getdeviceinfo.cgi"},
    {15, "/Getlog.cgi"},        {16, "/SetRetr.cgi"},       {17, "/GetDvrHDD.cgi"},
    {18, "/NetworkBk.cgi"},     {19, "/PTZReset.cgi"},      {20, "/GetColor.cgi"},
    {21, "/SetColor.cgi"},      {22, "/SyncTime.cgi"},      {23, "/GetSearchList.cgi"},
    {24, "/GetVersion.cgi"},    {25, "/CancelNB.cgi"},      {26, "/GetVersion.cgi"},
    {27, "/GetDvrName.cgi"},    {28, "/getDefaultLang.cgi"}, {29, "/getIndexLang.cgi"},
    {30, "/OV9653Zoom.cgi"},    {31, "/OV9653Rotate.cgi"},  {32, "/ClearLog.cgi"},
};

// ---------------------------------------------------------------------------
std::string EncodeQueryValue(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        bool escape = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '%' || c == '&' || c == '=' ||
                      c == '?';
        if (escape) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

CgiRequest::CgiRequest(BYTE cgiId) : m_bCgiId(cgiId) { Reset(); }

int CgiRequest::Reset()
{
    m_strUrl = m_bCgiId < kCgiCommandCount ? CgiCommandTable[m_bCgiId].path : "";
    m_wParamCount = 0;
    return 1;
}

int CgiRequest::AddStringParam(const std::string& key, const std::string& value)
{
    m_strUrl += m_wParamCount == 0 ? '?' : '&';
    m_strUrl += EncodeQueryValue(key);
    m_strUrl += '=';
    m_strUrl += EncodeQueryValue(value);
    ++m_wParamCount;
    return 1;
}

int CgiRequest::AddIntParam(const std::string& key, int value)
{
    return AddStringParam(key, std::to_string(value));
}

int CgiRequest::AddCookie()
{
    const std::string session = SessionId();
    if (!session.empty()) AddStringParam("Cookie", session);
    return 1;
}

// ---------------------------------------------------------------------------
std::string BuildCgiRequestText(const char* url, const void* body, int bodyLength, const std::string& host)
{
    std::string text = "GET ";
    text += url ? url : "";
    text += " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n";
    if (body != nullptr && bodyLength > 0) {
        text += "Content-Length: ";
        text += std::to_string(static_cast<unsigned long>(bodyLength));
        text += "\r\n";
    }
    text +=
        "Accept-Encoding: gzip, deflate\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; "
        ".NET CLR 1.1.4322)\r\n";
    text += "Host: ";
    text += host;
    text += "\r\nConnection: Keep-Alive\r\n\r\n";
    if (body != nullptr && bodyLength > 0) text.append(static_cast<const char*>(body), static_cast<size_t>(bodyLength));
    return text;
}

namespace {

struct SendFailure {
    CgiReplyStatus* status;
    void Set(CgiFailure f, int error = 0) const
    {
        if (status) {
            status->failure = f;
            status->nError = error;
        }
    }
};

// Why no reply head arrived after `held` bytes (see CgiReplyStatus::nError).
int ReplyHeadError(CBlockingSocket& sock, size_t held)
{
    if (held > 0) return EBADMSG;
    if (sock.IsShutdown()) return ECANCELED;
    char c = 0;
    const ssize_t n = ::recv(sock.m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return ECONNRESET;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ETIMEDOUT;
    return n < 0 ? errno : EBADMSG;
}

// Finds "\r\n\r\n" in the received bytes; returns the offset after it or npos.
size_t FindHeadEnd(const char* data, size_t length)
{
    std::string_view v(data, length);
    size_t p = v.find("\r\n\r\n");
    return p == std::string_view::npos ? p : p + 4;
}

// Status: the text between the first and second blank, as a decimal number.
DWORD ParseStatus(std::string_view head)
{
    size_t a = head.find(' ');
    if (a == std::string_view::npos) return 0;
    size_t b = head.find(' ', a + 1);
    std::string_view code = head.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    DWORD v = 0;
    for (char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        v = v * 10 + static_cast<DWORD>(c - '0');
        if (v > 999) return 0;
    }
    return v;
}

// Content length of the head: 0 when there is none; -1 when it is not a number.
long long ParseContentLength(std::string_view head)
{
    std::string upper(head);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t p = upper.find("CONTENT-LENGTH");
    if (p == std::string::npos) return 0;
    p += 14;
    while (p < upper.size() && (upper[p] == ':' || upper[p] == ' ' || upper[p] == '\t')) ++p;
    long long v = 0;
    size_t digits = 0;
    while (p < upper.size() && std::isdigit(static_cast<unsigned char>(upper[p]))) {
        v = v * 10 + (upper[p] - '0');
        if (v > 0x7FFFFFFF) return -1;
        ++p;
        ++digits;
    }
    if (digits == 0) return -1;
    return v;
}

}  // namespace

namespace {
thread_local std::shared_ptr<CgiCancelToken> t_cancel;

// A request's socket, known to the stop of its thread (if any) while the
// request runs, so the stop can wake it. Registered after the socket is
// created (creating it clears a shutdown).
struct LiveSocket {
    explicit LiveSocket(CBlockingSocket& s) : sock(s), token(t_cancel)
    {
        if (token) token->Attach(&sock);
    }
    ~LiveSocket()
    {
        if (token) token->Detach(&sock);
    }
    CBlockingSocket& sock;
    std::shared_ptr<CgiCancelToken> token;
};
}  // namespace

void CgiCancelToken::Cancel()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_cancelled = true;
    for (CBlockingSocket* s : m_sockets) s->Shutdown();
}

bool CgiCancelToken::Cancelled() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_cancelled;
}

void CgiCancelToken::Attach(CBlockingSocket* socket)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sockets.push_back(socket);
    if (m_cancelled) socket->Shutdown();
}

void CgiCancelToken::Detach(CBlockingSocket* socket)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

CgiCancelScope::CgiCancelScope(std::shared_ptr<CgiCancelToken> token) : m_previous(std::move(t_cancel))
{
    t_cancel = std::move(token);
}

CgiCancelScope::~CgiCancelScope() { t_cancel = std::move(m_previous); }

std::shared_ptr<CgiCancelToken> CurrentCgiCancelToken() { return t_cancel; }

BOOL OrvixSendCommand(BYTE cgiId, const char* url, const void* body, int bodyLength, CgiReplyStatus* status,
                      void* out, UINT* outLength, UINT outCapacity, WORD sendSeconds, WORD receiveSeconds,
                      bool quiet, const CgiPendingMove* move)
{
    SendFailure fail{status};
    if (outLength) *outLength = 0;
    if (g_lpApp == nullptr || url == nullptr || bodyLength < 0) {
        fail.Set(CgiFailure::NoServerName);
        return FALSE;
    }
    CSettingINI& setting = g_lpApp->m_Setting;

    // 1. The request text; refused when it would not fit the device's buffer.
    std::string request = BuildCgiRequestText(url, body, bodyLength, g_strLocalIP);
    if (request.size() > static_cast<size_t>(kCgiRequestBufferSize)) {
        fail.Set(CgiFailure::RequestTooLarge);
        return FALSE;
    }

    // 2. Socket.
    CBlockingSocket sock;
    try {
        sock.Create(SOCK_STREAM);
    } catch (const CBlockingSocketException&) {
        fail.Set(CgiFailure::Connect);
        return FALSE;
    }
    const LiveSocket live(sock);
    const std::string server = setting.m_strServerName;
    const WORD port = setting.m_wWebPort;
    if (server.empty()) {
        sock.CloseQuietly();
        fail.Set(CgiFailure::NoServerName);
        return FALSE;
    }

    // 3. Address.
    CSocketAddress address;
    if (GetServerStringType(server) == 2) {
        address = CSocketAddress(server.c_str(), port);
    } else {
        try {
            // The lookup ends at once when the request is cancelled.
            sock.ResolveHost(address.GetSockAddr(), server.c_str(), port);
        } catch (const CBlockingSocketException& e) {
            if (e.m_nError == ECANCELED || sock.IsShutdown()) {
                sock.CloseQuietly();
                fail.Set(CgiFailure::Connect, ECANCELED);
                return FALSE;
            }
            if (!quiet) plat::MessageBoxText("IP Address is wrong.");
            sock.CloseQuietly();
            fail.Set(CgiFailure::AddressWrong);
            return FALSE;
        }
        if (cgiId == CGI_LOGIN && server.size() < CSettingINI::kServerHostNameSize) {
            setting.m_szServerHostName = server;
            setting.m_strServerName = address.DottedText();
        }
    }

    // 4, 5. Connect and send.
    try {
        sock.Connect(address);
    } catch (const CBlockingSocketException& e) {
        sock.CloseQuietly();
        fail.Set(CgiFailure::Connect, e.m_nError);
        return FALSE;
    }
    try {
        sock.Send(request.data(), static_cast<int>(request.size()), sendSeconds);
    } catch (const CBlockingSocketException&) {
        sock.CloseQuietly();
        fail.Set(CgiFailure::Send);
        return FALSE;
    }

    // 6. A reboot request has no reply to wait for.
    if (cgiId == CGI_REBOOT) {
        sock.CloseQuietly();
        return TRUE;
    }

    // 7. Reply head: never more than the free room of the receive buffer,
    // and the search looks only at bytes received. However many reads a
    // reply in small pieces takes, head and body together have an overall
    // deadline, so a reply trickled byte by byte ends too.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point sentAt = Clock::now();
    const Clock::time_point replyDeadline = sentAt + std::chrono::seconds(int(receiveSeconds) * kCgiReplyDeadlineFactor);
    auto readDeadline = [&] { return std::min(Clock::now() + std::chrono::seconds(receiveSeconds), replyDeadline); };
    // A read that ended within a moment of the overall deadline was ended by
    // it (a wait's time-out is rounded to whole milliseconds).
    auto endedByDeadline = [&] { return Clock::now() + std::chrono::milliseconds(50) >= replyDeadline; };
    std::vector<char> buffer(kCgiReceiveBufferSize);
    size_t held = 0;
    size_t headEnd = std::string_view::npos;
    while (headEnd == std::string_view::npos) {
        size_t room = buffer.size() - held;
        if (room == 0) break;  // a head of 4096 bytes or more is refused
        int n = sock.ReceiveUntil(buffer.data() + held, static_cast<int>(std::min<size_t>(room, kCgiHeadReadChunk)),
                                  readDeadline());
        if (n <= 0) break;
        held += static_cast<size_t>(n);
        headEnd = FindHeadEnd(buffer.data(), held);
    }
    if (headEnd == std::string_view::npos) {
        const int why = ReplyHeadError(sock, held);
        sock.CloseQuietly();
        fail.Set(CgiFailure::ReplyHead, why);
        if (status) status->fReplyDeadline = endedByDeadline();
        return FALSE;
    }
    std::string_view head(buffer.data(), headEnd);

    // 8. Status.
    DWORD httpStatus = ParseStatus(head);
    if (httpStatus != 200) {
        sock.CloseQuietly();
        if (status) status->dwHttpStatus = httpStatus;
        fail.Set(CgiFailure::HttpStatus);
        return FALSE;
    }

    // 9. Content length.
    long long contentLength = ParseContentLength(head);

    // 10. The 200 reply of the request that carries a move moves the client,
    // once the reply has proved whole: one that fails after its head (a
    // length that is no number, a body too large or cut short) leaves the
    // client where it is.
    auto adoptMove = [&] {
        if (!move) return;
        if (move->wPendingWebPort) setting.m_wWebPort = *move->wPendingWebPort;
        if (move->strPendingServerName) {
            // The device now answers at the new address (or name): the host
            // name the session was opened with names its old place, and a
            // re-login would go back there.
            setting.m_strServerName = *move->strPendingServerName;
            setting.m_szServerHostName.clear();
        }
    };

    if (contentLength < 0) {
        sock.CloseQuietly();
        fail.Set(CgiFailure::BadLength);
        return FALSE;
    }
    // 11. No body.
    if (contentLength == 0 || out == nullptr) {
        sock.CloseQuietly();
        adoptMove();
        return TRUE;
    }
    // A body larger than the caller's buffer is refused before anything is copied.
    if (static_cast<unsigned long long>(contentLength) > outCapacity) {
        sock.CloseQuietly();
        fail.Set(CgiFailure::ReplyTooLarge);
        return FALSE;
    }

    // 12. Body: what came with the head, then the missing bytes.
    const size_t want = static_cast<size_t>(contentLength);
    auto* dest = static_cast<char*>(out);
    size_t got = std::min(held - headEnd, want);
    std::memcpy(dest, buffer.data() + headEnd, got);
    while (got < want) {
        int n = sock.ReceiveUntil(dest + got, static_cast<int>(std::min<size_t>(want - got, 0x7FFFFFFF)), readDeadline());
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (outLength) *outLength = static_cast<UINT>(got);
    sock.CloseQuietly();
    // 13. A body cut short is a failure: the caller must not take it for the whole.
    if (got < want) {
        fail.Set(CgiFailure::BodyShort);
        if (status) status->fReplyDeadline = endedByDeadline();
        return FALSE;
    }
    adoptMove();
    return TRUE;
}

// ---------------------------------------------------------------------------
bool UsesLongPppoe(const std::string& productId, const std::string& firmwareVersion)
{
    const char* threshold = IsVideoServerGroup(productId) ? fw::kLongPppoeVideoServer : fw::kLongPppoeZK10;
    return CompareFirmwareVersion(threshold, firmwareVersion) != 2;
}

bool SplitSysCfgAll(const BYTE* reply, size_t length, const std::string& productId,
                    const std::string& firmwareVersion, DeviceConfigImages& config)
{
    const bool videoServer = IsVideoServerGroup(productId);
    const SysCfgAllRow* rows = videoServer ? kSysCfgAllVideoServer : kSysCfgAllDvr;
    const size_t count = videoServer ? std::size(kSysCfgAllVideoServer) : std::size(kSysCfgAllDvr);
    const size_t fixed = videoServer ? kSysCfgAllVideoServerFixed : kSysCfgAllDvrFixed;
    if (reply == nullptr || length < fixed) return false;
    const bool longPppoe = UsesLongPppoe(productId, firmwareVersion);
    for (size_t i = 0; i < count; ++i) {
        BYTE* image = config.Image(rows[i].option, longPppoe);
        if (image) std::memcpy(image, reply + rows[i].offset, rows[i].size);
    }
    std::memset(config.Online, 0, sizeof config.Online);
    if (length - fixed <= kSysCfgOnlineSize) std::memcpy(config.Online, reply + fixed, length - fixed);
    return true;
}

BOOL GetSysCfg(BYTE option, void* out, int size)
{
    if (option >= kSysCfgOptionCount || g_lpApp == nullptr) return FALSE;
    if (option != SYSCFG_ALL && (out == nullptr || size <= 0)) return FALSE;
    CgiRequest request(CGI_GETSYSCFG);
    request.AddStringParam("Option", SysCfgOption[option].text);
    request.AddIntParam("Size", option == SYSCFG_ALL ? 0 : size);
    request.AddCookie();

    std::vector<BYTE> reply(kCgiReceiveBufferSize);
    UINT length = 0;
    if (!OrvixSendCommand(CGI_GETSYSCFG, request.GetUrl(), nullptr, 0, nullptr, reply.data(), &length,
                          static_cast<UINT>(reply.size()), 15, 15))
        return FALSE;

    if (option == SYSCFG_ALL)
        return SplitSysCfgAll(reply.data(), length, g_lpApp->str_ProductID, g_lpApp->str_FirmwareVersion,
                              g_lpApp->DeviceConfig)
                   ? TRUE
                   : FALSE;
    if (option == SYSCFG_ONLINE) {
        // A list of variable length: at most the caller's image, the rest cleared.
        if (length > static_cast<UINT>(size)) return FALSE;
        std::memset(out, 0, static_cast<size_t>(size));
        std::memcpy(out, reply.data(), length);
        return TRUE;
    }
    // Any other section must arrive whole, or the image keeps its bytes.
    if (length != static_cast<UINT>(size)) return FALSE;
    std::memcpy(out, reply.data(), length);
    return TRUE;
}

BOOL SetSysCfg(BYTE option, const void* body, int length, BOOL refresh, const CgiPendingMove* move)
{
    if (option >= SYSCFG_ALL || body == nullptr || length <= 0) return FALSE;
    CgiRequest request(CGI_SETSYSCFG);
    request.AddStringParam("Option", SysCfgOption[option].text);
    if (option == SYSCFG_DNS) request.AddStringParam("Refresh", refresh ? "True" : "False");
    request.AddCookie();
    return OrvixSendCommand(CGI_SETSYSCFG, request.GetUrl(), body, length, nullptr, nullptr, nullptr, 0, 15, 15, false,
                            move);
}

BYTE GetServerStringType(const std::string& server)
{
    for (char c : server)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return 1;
    return 2;
}
