/*
 * Logs in to the device and reads its device-information reply into the shared application state.
 * PerformLogin sends the login request through OrvixSendCommand. A failed send becomes a
 * LoginResult through LoginFailureOf; a reply is trimmed by ReplyText and passed to
 * ApplyLoginReply, which checks and stores the session value and the device identity.
 * RequestDeviceInformation clamps the selected channel, reads a feature word for some devices,
 * builds its request with BuildDeviceInfoUrl and hands the reply to ApplyDeviceInformation, which
 * rebuilds the linked-device list. ReadReplyValue and ReadReplyNumber parse every "key=value;"
 * field, and LoginFailedCode, LoginFailedText and LoginFailureDetail turn results into codes and
 * messages.
 */
#include "kernel/session/login_exchange.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_config.h"
#include "kernel/device_identity.h"

namespace {

// The last byte is never written by the send, so at most 1023 reply bytes arrive and a NUL always
// follows them.
constexpr size_t kReplyBufferSize = 1024;  // login and device-information replies
constexpr size_t kValueLimit = 255;        // values are copied into 256-byte buffers

// The reply text: the bytes received up to the first NUL.
std::string_view ReplyText(const std::vector<char>& buffer, UINT length)
{
    // Takes `length` bytes and cuts them at the first NUL; with no NUL, find gives npos and substr
    // keeps all `length` bytes.
    std::string_view v(buffer.data(), length);
    return v.substr(0, v.find('\0'));
}

}  // namespace

// ---------------------------------------------------------------------------
bool ReadReplyValue(std::string_view text, std::string_view key, size_t skip, std::string* value, size_t from,
                    size_t* next)
{
    // `from` equal to the size is allowed and simply finds nothing. The empty-key test follows
    // find because find("", from) returns `from` rather than npos.
    if (from > text.size()) return false;
    size_t p = text.find(key, from);
    if (p == std::string_view::npos || key.empty()) return false;
    // The key matches anywhere at or after `from`, not only at a field start. `skip` steps over
    // the separator: in "LIFETIME=5;" the key "LIFETIME" with skip 1 gives start at '5'. The end
    // is the first ';' after the key, or the text's end. If skip jumps past that ';', the value is
    // empty.
    size_t start = std::min(p + key.size() + skip, text.size());
    size_t end = text.find(';', p);
    if (end == std::string_view::npos) end = text.size();
    if (end < start) end = start;
    // `next` points at the ending ';', so a later call from there finds the next repeat: in
    // "MID=3;MID=7;" the first call gives "3" and next 5, and the call from 5 gives "7".
    if (next) *next = end;
    if (value) *value = std::string(text.substr(start, std::min(end - start, kValueLimit)));
    return true;
}

bool ReadReplyNumber(std::string_view text, std::string_view key, size_t skip, long* value, size_t from,
                     size_t* next)
{
    std::string v;
    if (!ReadReplyValue(text, key, skip, &v, from, next)) return false;
    // atol reads leading digits only, so "12x" gives 12 and non-numeric text gives 0 while the
    // call still returns true.
    if (value) *value = std::atol(v.c_str());
    return true;
}

bool IsAcceptableSessionToken(std::string_view value)
{
    // Accepts 1 to 63 printable ASCII characters. It refuses space, control bytes and the
    // characters that separate reply fields or query parts.
    if (value.empty() || value.size() > 63) return false;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c == ';' || c == '&' || c == '=' || c == '#' || c == '?' || c == '%' || c == '"') return false;
    }
    return true;
}

// Every failure other than too many users and an unsupported model becomes code 1.
int LoginFailedCode(LoginStatus status)
{
    switch (status) {
    case LoginStatus::Success: return 0;
    case LoginStatus::TooManyUsers: return 2;
    case LoginStatus::UnsupportedModel: return 3;
    default: return 1;
    }
}

const char* LoginFailedText(int code)
{
    switch (code) {
    case 1: return "Login procedure failed";
    case 2: return "Too many user";
    case 3: return "No support this device";
    // Codes outside 1 to 3, including 0 for success, give empty text.
    default: return "";
    }
}

std::string LoginFailureDetail(const LoginResult& r, const std::string& address, unsigned port)
{
    const std::string where = address + ":" + std::to_string(port);
    const std::string within = " within " + std::to_string(r.wWaitSeconds) + " s";
    switch (r.status) {
    case LoginStatus::Success: return {};
    case LoginStatus::TooManyUsers: return where + ": too many users are logged in (status 202)";
    case LoginStatus::UnsupportedModel:
        return where + " is a device of model \"" + (g_lpApp ? g_lpApp->str_ProductID.Get() : std::string()) + "\"";
    case LoginStatus::NoServerName: return "no device address was given";
    case LoginStatus::AddressWrong: return "the name \"" + address + "\" cannot be resolved";
    case LoginStatus::ConnectFailed:
        // The cause is chosen by the errno saved from the connect step. An unknown nonzero errno
        // is shown through strerror; zero adds nothing after the address.
        switch (r.nError) {
        case ECONNREFUSED: return where + " refused the connection";
        case ETIMEDOUT: return "no answer from " + where + within;
        case EHOSTUNREACH:
        case ENETUNREACH: return where + " cannot be reached";
        case ECANCELED: return "the login was given up";
        default: return "no connection to " + where + (r.nError ? " (" + std::string(std::strerror(r.nError)) + ")" : "");
        }
    case LoginStatus::SendFailed: return "the request could not be sent to " + where;
    case LoginStatus::NoReply:
        switch (r.nError) {
        case ETIMEDOUT:
            // fReplyCut is set only by the reply-deadline branch of LoginFailureOf.
            if (r.fReplyCut) return "the reply from " + where + " did not come whole" + within;
            return "no answer from " + where + within;
        case ECONNRESET: return where + " closed the connection without a reply";
        case ECANCELED: return "the login was given up";
        default: return "bad reply from " + where;
        }
    case LoginStatus::HttpStatus:
        // 401 and 403 are reported as bad credentials; any other status is shown as its number.
        if (r.dwHttpStatus == 401 || r.dwHttpStatus == 403) return where + ": wrong user name or password";
        return where + " answered with status " + std::to_string(r.dwHttpStatus);
    case LoginStatus::NoSession: return "bad reply from " + where + " (no valid session value)";
    }
    return {};
}

LoginResult LoginFailureOf(const CgiReplyStatus& status, WORD replySeconds)
{
    LoginResult result;
    result.dwHttpStatus = status.dwHttpStatus;
    result.nError = status.nError;
    // The wait named in the text is the socket's default connect time for a connect timeout, and
    // replySeconds for every other timeout.
    if (status.nError == ETIMEDOUT)
        result.wWaitSeconds =
            status.failure == CgiFailure::Connect ? WORD(CBlockingSocket::DEFAULT_CONNECT_SECONDS) : replySeconds;
    switch (status.failure) {
    case CgiFailure::NoServerName: result.status = LoginStatus::NoServerName; break;
    case CgiFailure::AddressWrong: result.status = LoginStatus::AddressWrong; break;
    case CgiFailure::Connect: result.status = LoginStatus::ConnectFailed; break;
    case CgiFailure::RequestTooLarge:
    case CgiFailure::Send: result.status = LoginStatus::SendFailed; break;
    case CgiFailure::HttpStatus:
        // HTTP 202 from the login request means the device refused for too many users.
        result.status = status.dwHttpStatus == 202 ? LoginStatus::TooManyUsers : LoginStatus::HttpStatus;
        break;
    case CgiFailure::ReplyTooLarge:
    case CgiFailure::BodyShort:
    case CgiFailure::BadLength: result.status = LoginStatus::NoSession; break;
    // Reply failures not listed above, such as ReplyHead, count as no reply.
    default: result.status = LoginStatus::NoReply; break;
    }
    // A reply that trickled in until the request's overall deadline: the
    // cause names that deadline, not the limit of one read.
    if (status.fReplyDeadline &&
        (status.failure == CgiFailure::ReplyHead || status.failure == CgiFailure::BodyShort)) {
        result.status = LoginStatus::NoReply;
        result.nError = ETIMEDOUT;
        result.fReplyCut = true;
        // The stated wait becomes replySeconds times kCgiReplyDeadlineFactor, the deadline the
        // request actually used.
        result.wWaitSeconds = WORD(replySeconds * kCgiReplyDeadlineFactor);
    }
    return result;
}

// ---------------------------------------------------------------------------
LoginStatus ApplyLoginReply(std::string_view reply, const LoginOptions& options)
{
    AppGlobals& app = *g_lpApp;
    std::string session;
    // An empty reply or one without "Session-ID=" yields NoSession before anything is stored.
    if (reply.empty() || !ReadReplyValue(reply, "Session-ID=", 0, &session)) return LoginStatus::NoSession;
    // The session value goes into every later request line.
    if (!IsAcceptableSessionToken(session)) return LoginStatus::NoSession;
    // The session is set only after the check, so a rejected value never reaches later requests.
    SetSessionId(session);

    std::string v;
    if (ReadReplyValue(reply, "Firmware-Version=", 0, &v)) app.str_FirmwareVersion = v;
    if (ReadReplyValue(reply, "Product-ID=", 0, &v)) {
        // The product is stored before the model check, so LoginFailureDetail can name a refused
        // model. The session stays set in that case.
        app.str_ProductID = v;
        if (options.fRefuseUnknownModel && !IsKnownModel(v)) return LoginStatus::UnsupportedModel;
    }
    if (ReadReplyValue(reply, "MAC-Address=", 0, &v)) {
        app.sz_MacAddress.Set(v);
        BYTE mac[6];
        // A MAC text that does not parse keeps the previous last-connection bytes.
        if (ParseMacText(v.substr(0, std::min<size_t>(v.size(), 12)), mac) && v.size() == 12 &&
            options.fStoreLastConnectionMac) {
            app.m_Setting.m_wLastConnectionMAC1 = mac[4];
            app.m_Setting.m_wLastConnectionMAC2 = mac[5];
        }
    }
    if (ReadReplyValue(reply, "Host-Name=", 0, &v)) app.str_HostName = v;
    return LoginStatus::Success;
}

LoginResult PerformLogin(const LoginOptions& options)
{
    LoginResult result;
    if (g_lpApp == nullptr) {
        result.status = LoginStatus::NoServerName;
        return result;
    }
    AppGlobals& app = *g_lpApp;
    CSettingINI& s = app.m_Setting;
    // 100 is preset as the failed result, so every early return leaves a failure. 102 marks too
    // many users and 30 a success.
    app.w_LoginResult = 100;
    // Clears any earlier session so a failed login leaves none behind.
    SetSessionId({});

    CgiRequest request(CGI_LOGIN);
    request.AddStringParam("Username", s.m_strUsername);
    request.AddStringParam("Password", s.m_strPassword);
    const std::string server = s.m_strServerName;
    // `kept` holds the server name only when GetServerStringType returns 1, and only that name is
    // written back to the settings after a failed send.
    const std::string kept = GetServerStringType(server) == 1 ? server : std::string();

    std::vector<char> reply(kReplyBufferSize, 0);
    UINT length = 0;
    CgiReplyStatus status;
    // One byte stays free so the text always ends with a NUL.
    BOOL ok = OrvixSendCommand(CGI_LOGIN, request.GetUrl(), nullptr, 0, &status, reply.data(), &length,
                               static_cast<UINT>(reply.size() - 1), options.wSendSeconds, options.wReplySeconds,
                               !options.fShowAddressError);
    if (!ok) {
        if (!kept.empty()) s.m_strServerName = kept;
        result = LoginFailureOf(status, options.wReplySeconds);
        app.w_LoginResult = result.status == LoginStatus::TooManyUsers ? 102 : 100;
        return result;
    }
    result.dwHttpStatus = status.dwHttpStatus;
    result.status = ApplyLoginReply(ReplyText(reply, length), options);
    if (result.status != LoginStatus::Success) {
        // Only NoSession clears the session here; an unsupported model keeps the value
        // ApplyLoginReply set.
        if (result.status == LoginStatus::NoSession) SetSessionId({});
        app.w_LoginResult = 100;
        return result;
    }
    app.w_LoginResult = 30;
    app.w_UserLevel = 30;
    return result;
}

// ---------------------------------------------------------------------------
std::string BuildDeviceInfoUrl(DWORD* newHeader)
{
    AppGlobals& app = *g_lpApp;
    const std::string& model = app.str_ProductID;
    const std::string& firmware = app.str_FirmwareVersion;
    CgiRequest request(CGI_GETDEVICEINFO);
    request.AddCookie();
    request.AddIntParam("RES", static_cast<int>(app.m_Setting.m_dwImageResolution));
    request.AddIntParam("QUA", static_cast<int>(app.m_Setting.m_dwAlarmTriggerQuality));
    request.AddIntParam("CH", app.m_Setting.m_bSelectedChannel);
    // The new header is asked for when a ZK10-family or ZK40 firmware comparison gives anything
    // other than 2, and always for ZK50. The same answer goes back through `newHeader`.
    bool newHr = (IsZK10Family(model) && CompareFirmwareVersion(fw::kNewHeaderZK10, firmware) != 2) ||
                 (IsZK40(model) && CompareFirmwareVersion(fw::kNewHeaderZK40, firmware) != 2) || IsZK50(model);
    if (newHr) request.AddIntParam("NEWHR", 1);
    if (newHeader) *newHeader = newHr ? 1 : 0;
    return request.Url();
}

void ApplyDeviceInformation(std::string_view reply)
{
    AppGlobals& app = *g_lpApp;
    LinkedDeviceList& list = app.C_ControlD;
    long n = 0;
    std::string v;

    // 1, 2. Life time and MULTICH.
    if (ReadReplyNumber(reply, "LIFETIME", 1, &n)) app.i_LifeTime = static_cast<int>(n);
    // A missing LIFETIME keeps the previous life time, but a missing MULTICH resets the flag to 0.
    app.b_MultiCh = ReadReplyNumber(reply, "MULTICH", 1, &n) ? static_cast<BYTE>(n) : 0;

    // 3. Masters.
    long t = 0;
    // LINKDEVICE takes precedence over MASTERNUM. `t` keeps the last master type for the R.E.T.R.
    // step below.
    if (ReadReplyNumber(reply, "LINKDEVICE", 1, &t)) {
        list.AddDevice(0, 0, static_cast<BYTE>(t), LINKED_MASTER);
    } else if (ReadReplyNumber(reply, "MASTERNUM", 1, &n)) {
        long id = 0;
        size_t posId = 0, posType = 0;
        // The list holds 30 entries; a larger count is cut there.
        const long count = std::clamp<long>(n, 0, LinkedDeviceList::kMaxEntries);
        for (long i = 0; i < count; ++i) {
            long value = 0;
            size_t next = 0;
            // Each key has its own cursor, so the n-th MID pairs with the n-th MTYPE. A missing
            // repeat reuses the previous value, and type 1 is stored as 11.
            if (ReadReplyNumber(reply, "MID", 1, &value, posId, &next)) {
                id = value;
                posId = next;
            }
            if (ReadReplyNumber(reply, "MTYPE", 1, &value, posType, &next)) {
                t = value == 1 ? 11 : value;
                posType = next;
            }
            list.AddDevice(2400, static_cast<BYTE>(id), static_cast<BYTE>(t), LINKED_MASTER);
        }
    }

    // 4. R.E.T.R.
    const bool zk10New = IsZK10Family(app.str_ProductID.Get()) &&
                         CompareFirmwareVersion(fw::kFeatureWordZK10, app.str_FirmwareVersion.Get()) != 2;
    long retr = 0;
    // RETR clears the list, masters included, and for master type 14, 20 or 21 puts back a single
    // master of type 19, 22 or 23. Any other type leaves the list empty before the state is set.
    if (ReadReplyNumber(reply, "RETR", 1, &retr) && (!zk10New || HasDeviceFeature(FEATURE_RETR))) {
        list.Clear();
        if (t == 14) list.AddDevice(0, 0, 19, LINKED_MASTER);
        else if (t == 20) list.AddDevice(0, 0, 22, LINKED_MASTER);
        else if (t == 21) list.AddDevice(0, 0, 23, LINKED_MASTER);
        list.SetRetrState(static_cast<BYTE>(retr));
    }

    // 5. Video standard, user level, versions.
    if (ReadReplyNumber(reply, "VIDEOMODE", 1, &n)) app.b_VideoMode = static_cast<BYTE>(n);
    if (ReadReplyNumber(reply, "USERLEVEL", 1, &n)) app.w_UserLevel = static_cast<WORD>(n);
    if (ReadReplyValue(reply, "Boot-Version", 1, &v)) app.str_BootVersion = v;
    if (ReadReplyValue(reply, "2041-Version", 1, &v)) app.str_2041Version = v;
    if (ReadReplyValue(reply, "FPGA-Version", 1, &v)) app.str_FPGAVersion = v;

    // 6. Slaves.
    if (ReadReplyNumber(reply, "SLAVENUM", 1, &n)) {
        long id = 0, type = 0, protocol = 0;
        size_t posId = 0, posType = 0, posProtocol = 0;
        const long count = std::clamp<long>(n, 0, LinkedDeviceList::kMaxEntries);
        for (long i = 0; i < count; ++i) {
            long value = 0;
            size_t next = 0;
            if (ReadReplyNumber(reply, "SID", 1, &value, posId, &next)) {
                id = value;
                posId = next;
            }
            if (ReadReplyNumber(reply, "STYPE", 1, &value, posType, &next)) {
                type = value == 1 ? 11 : value;
                posType = next;
            }
            if (ReadReplyNumber(reply, "SPROTOCOL", 1, &value, posProtocol, &next)) {
                protocol = value;
                posProtocol = next;
            }
            // A type-11 slave with protocol 1 is stored as type 18. IsMultiCh decides whether
            // slaves enter the list as masters or slaves.
            long kindType = (type == 11 && protocol == 1) ? 18 : type;
            list.AddDevice(2400, static_cast<BYTE>(id), static_cast<BYTE>(kindType),
                           IsMultiCh() ? LINKED_MASTER : LINKED_SLAVE);
        }
    }
}

bool RequestDeviceInformation()
{
    AppGlobals& app = *g_lpApp;
    CSettingINI& s = app.m_Setting;
    const std::string& model = app.str_ProductID;

    // Clamp the selected channel by model.
    const BYTE channel = s.m_bSelectedChannel;
    // The tests use the channel read before any change. ZK10 allows up to 16, ZK20 up to 8 and
    // ZK30 up to 4; beyond that the channel becomes 0.
    if ((model == "ZK10" && channel > 16) || (model == "ZK20" && channel > 8) || (model == "ZK30" && channel > 4))
        s.m_bSelectedChannel = 0;
    // A ZK40 accepts only channel 1 or 2; any other value becomes 1.
    if (IsZK40(model) && channel != 1 && channel != 2) s.m_bSelectedChannel = 1;

    // Feature word of a ZK10-family device with firmware 1035 or newer.
    if (IsZK10Family(model) && CompareFirmwareVersion(fw::kFeatureWordZK10, app.str_FirmwareVersion.Get()) != 2) {
        BYTE* inf = app.DeviceConfig.Inf;
        // Bytes 20 to 23 of the configuration block form the feature word, low byte first. On
        // failure the previous bits stay.
        if (GetSysCfg(SYSCFG_INF, inf, sizeof app.DeviceConfig.Inf))
            app.dw_FeatureBits = static_cast<DWORD>(inf[20]) | (static_cast<DWORD>(inf[21]) << 8) |
                                 (static_cast<DWORD>(inf[22]) << 16) | (static_cast<DWORD>(inf[23]) << 24);
    }

    DWORD newHeader = 0;
    std::string url = BuildDeviceInfoUrl(&newHeader);
    app.dw_NewHeaderFormat = newHeader;
    std::vector<char> reply(kReplyBufferSize, 0);
    UINT length = 0;
    // The send and reply limits are 15 s each, and no failure status is kept.
    if (!OrvixSendCommand(CGI_GETDEVICEINFO, url.c_str(), nullptr, 0, nullptr, reply.data(), &length,
                          static_cast<UINT>(reply.size() - 1), 15, 15))
        return false;
    std::string_view text = ReplyText(reply, length);
    // An empty reply fails before the list is cleared, so the previous devices stay.
    if (text.empty()) return false;
    // Clears the list first so that devices missing from this reply do not remain.
    app.C_ControlD.Clear();
    ApplyDeviceInformation(text);
    return true;
}
