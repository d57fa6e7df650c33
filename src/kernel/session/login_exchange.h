#pragma once
// The two text exchanges that open a session with the device, shared by the
// login window's thread, the connect dialog's worker and the re-login thread:
//
//   1. PerformLogin: "/Login.cgi" -> session value and device identity.
//   2. RequestDeviceInformation: "/Getdeviceinfo.cgi" -> life time, video
//      standard, user level, versions and the linked-device list.
//
// Both read the device address, web port and credentials from the settings
// object of g_lpApp (the caller stores the typed values there first) and write
// their results into g_lpApp and g_szSessionID. They are blocking (each request
// is bounded by 15-s send and receive time-outs plus a 20-s connect bound) and
// must run on a worker thread, one exchange at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/types.h"

// What a login attempt came to. The login window maps these onto its three
// texts with LoginFailedCode(); the re-login thread onto w_LoginResult.
enum class LoginStatus : int {
    Success = 0,       // 200 reply with a valid "Session-ID=": g_szSessionID and the identity
                       //   are stored, w_LoginResult = 30, w_UserLevel = 30
    TooManyUsers,      // the device refused with reply status 202 (w_LoginResult = 102)
    UnsupportedModel,  // "Product-ID=" named none of the eight model codes (only when
                       //   LoginOptions::fRefuseUnknownModel); session value, firmware
                       //   version and model code were already stored (w_LoginResult = 100)
    NoServerName,      // the settings hold no device address; nothing was sent
    AddressWrong,      // the host name could not be resolved ("IP Address is wrong.")
    ConnectFailed,     // connection refused, unreachable or not answered within the bound
    SendFailed,        // the request could not be sent within the time-out
    NoReply,           // no complete reply head (time-out, connection closed, head too long)
    HttpStatus,        // a reply status other than 200 and 202 (see LoginResult::dwHttpStatus)
    NoSession,         // 200 reply that is empty, too long, has no "Session-ID=", or whose
                       //   session value is not a short printable token (w_LoginResult = 100)
};

struct LoginResult {
    LoginStatus status = LoginStatus::NoReply;
    DWORD dwHttpStatus = 0;  // reply status when it was not 200; 0 when none arrived
    // ConnectFailed, NoReply: the cause as errno (see CgiReplyStatus::nError).
    int nError = 0;
    WORD wWaitSeconds = 0;  // the wait that ran out when nError is ETIMEDOUT
    // NoReply with ETIMEDOUT: a reply had begun but did not come whole before
    // the request's overall deadline (wWaitSeconds is that deadline).
    bool fReplyCut = false;
    bool Ok() const { return status == LoginStatus::Success; }
};

struct LoginOptions {
    // Login window: refuse a device whose "Product-ID=" is not one of the eight
    // model codes. The re-login thread accepts any.
    bool fRefuseUnknownModel = true;
    // Store MAC bytes 4 and 5 in the settings (m_wLastConnectionMAC1/2) when the
    // MAC text parses; otherwise the previous values are kept.
    bool fStoreLastConnectionMac = true;
    // Show "IP Address is wrong." when the host name cannot be resolved.
    bool fShowAddressError = true;
    // Send and reply time-outs of the login request.
    WORD wSendSeconds = 15;
    WORD wReplySeconds = 15;
};

// Runs the login request with the settings' user name and password.
// A host name in m_strServerName is resolved; on success the settings keep the
// name in m_szServerHostName and the address in m_strServerName; on failure
// m_strServerName is given its host name back.
LoginResult PerformLogin(const LoginOptions& options = {});

// The login window's failure code for a status: 0 for Success, 2 for
// TooManyUsers ("Too many user"), 3 for UnsupportedModel ("No support this
// device"), 1 for every other status ("Login procedure failed").
int LoginFailedCode(LoginStatus status);
// The text the login window shows for a failure code 1, 2 or 3 ("" otherwise).
const char* LoginFailedText(int code);
// What the login window shows under that text: the device's address and port
// and the cause, e.g. "127.0.0.1:8080 refused the connection", "no answer from
// 10.0.0.5:80 within 15 s", "10.0.0.5:80: wrong user name or password", "the reply
// from 10.0.0.5:80 did not come whole within 30 s", "too many users are
// logged in (status 202)", "bad reply from 10.0.0.5:80". "" for a success.
std::string LoginFailureDetail(const LoginResult& result, const std::string& address, unsigned port);

struct CgiReplyStatus;
// What a failed login request came to, from the status block of its
// OrvixSendCommand call; `replySeconds` is the reply wait that request had.
LoginResult LoginFailureOf(const CgiReplyStatus& status, WORD replySeconds);

// Parses a login reply body into g_szSessionID and the identity members.
// Returns Success, NoSession or UnsupportedModel as PerformLogin would.
LoginStatus ApplyLoginReply(std::string_view reply, const LoginOptions& options = {});

// Steps after a successful login: clamps the selected channel by model, reads
// the feature word of the "INF" section for a ZK10-family device with firmware
// "1035" or newer, then requests and parses the device information (sets
// dw_NewHeaderFormat, i_LifeTime, b_MultiCh, b_VideoMode, w_UserLevel, the
// version texts and C_ControlD). Returns true when the device information
// arrived and was not empty.
bool RequestDeviceInformation();

// Builds the "/Getdeviceinfo.cgi" path and query for the current identity and
// settings; *newHeader receives 1 when "NEWHR" is part of it.
std::string BuildDeviceInfoUrl(DWORD* newHeader = nullptr);

// Parses a device-information reply body into g_lpApp (see RequestDeviceInformation).
void ApplyDeviceInformation(std::string_view reply);

// The key=value rule of every text reply: finds `key` at or after `from`; the
// value begins right after the key (plus `skip` characters: 0 for keys given
// with their "=", 1 for keys given without) and ends before the next ";" or at
// the end of the text. Returns false when the key is absent. *next receives the
// position of the ";" that ended the value (the text length when none).
bool ReadReplyValue(std::string_view text, std::string_view key, size_t skip, std::string* value,
                    size_t from = 0, size_t* next = nullptr);
// The same, read as a decimal number with the atoi rule (0 when no digits).
bool ReadReplyNumber(std::string_view text, std::string_view key, size_t skip, long* value,
                     size_t from = 0, size_t* next = nullptr);

// A session value is accepted only as a short printable token: 1 to 63
// characters, each a visible ASCII character other than ';', '&', '=', '#',
// '?', '%' and '"'.
bool IsAcceptableSessionToken(std::string_view value);

