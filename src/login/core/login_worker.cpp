#include "login/core/login_worker.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "resources/string_table.h"

Login* g_pLogin = nullptr;

namespace {
constexpr int IDS_LOGIN_ERROR = 4040;
constexpr UINT kReplyBufferBytes = 1024;
constexpr uint32_t kEndThreadMs = 10;
constexpr uint32_t kWokenEndMs = 2000;  // a woken worker ends well within this
}  // namespace

uint16_t WebPortFromText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
    if (negative) value = 0u - value;
    return uint16_t(value & 0xFFFFu);
}

Login* Login::CreateInstance()
{
    if (!g_pLogin) g_pLogin = new Login();
    return g_pLogin;
}

void Login::DeleteInstance()
{
    delete g_pLogin;
    g_pLogin = nullptr;
}

Login::~Login()
{
    EndThread();
}

void Login::EndThread()
{
    // The worker's request is woken (and no later one starts), so it ends
    // before the state it writes goes away.
    if (m_cancel) m_cancel->Cancel();
    if (m_hThread && !m_hThread->HasEnded()) plat::WaitForSingleObject(m_hThread, kWokenEndMs);
    plat::EndThreadBounded(m_hThread, kEndThreadMs);
}

bool Login::CreateThread()
{
    // Only one worker writes the login state at a time.
    if (m_hThread && !m_hThread->HasEnded()) EndThread();
    LoginWorkerRequest req{m_strServerName, m_strUsername, m_strPassword, m_strPort, m_notify, m_wReplySeconds};
    m_cancel = std::make_shared<CgiCancelToken>();
    m_hThread = plat::CreateThread(
        [req, cancel = m_cancel] {
            const CgiCancelScope requests(cancel);
            return Login_Worker_Thread(req);
        },
        &m_dwThreadId);
    return m_hThread != nullptr;
}

uint32_t Login_Worker_Thread(const LoginWorkerRequest& request)
{
    UpgradeLink* notify = request.notify.get();
    // "Login error !!" heads the message; the line below names the device and the cause.
    auto fail = [&](const std::string& detail) {
        if (notify) notify->Post(WM_LOGINRESULT, 0, -1);
        plat::MessageBoxIdDetail(IDS_LOGIN_ERROR, detail);
        return 0u;
    };
    if (request.userName.empty() || request.password.empty()) {
        plat::MessageBoxId(res::IDS_USERNAME_OR_PASSWORD_NOT_CORRECT);
        // The dialog waits for a result, so it gets one.
        if (notify) notify->Post(WM_LOGINRESULT, 0, -1);
        return 0;
    }
    if (g_lpApp == nullptr) return fail("the client is not set up");
    AppGlobals& app = *g_lpApp;
    CSettingINI& s = app.m_Setting;
    // The address and port are the ones the upload uses; the user name and
    // password are not stored.
    s.m_strServerName = request.serverName;
    s.m_wWebPort = WebPortFromText(request.port);
    s.m_szServerHostName.clear();

    const std::string address = request.serverName;
    const unsigned port = s.m_wWebPort;
    const WORD replySeconds = request.replySeconds;

    // 1. Login.
    SetSessionId({});
    std::vector<char> reply(kReplyBufferBytes, 0);
    UINT length = 0;
    CgiRequest login(CGI_LOGIN);
    login.AddStringParam("Username", request.userName);
    login.AddStringParam("Password", request.password);
    CgiReplyStatus status;
    // One byte stays free so the text always ends with a NUL.
    if (!OrvixSendCommand(CGI_LOGIN, login.GetUrl(), nullptr, 0, &status, reply.data(), &length,
                          kReplyBufferBytes - 1, 15, replySeconds, true))
        return fail(LoginFailureDetail(LoginFailureOf(status, replySeconds), address, port));
    LoginOptions options;
    options.fRefuseUnknownModel = false;      // the login window checks the model afterwards
    options.fStoreLastConnectionMac = false;  // only the login window marks the device used last
    options.fShowAddressError = false;
    // Takes the session value (a short printable token only), firmware
    // version, model code, MAC text and host name.
    if (length == 0 ||
        ApplyLoginReply(std::string_view(reply.data(), length), options) != LoginStatus::Success)
        return fail(LoginFailureDetail(LoginResult{LoginStatus::NoSession}, address, port));

    // 2. Device information: life time, video standard, user level, versions.
    // The level is read afresh: a reply without it grants nothing.
    app.w_UserLevel = 0;
    CgiRequest info(CGI_GETDEVICEINFO);
    info.AddCookie();
    info.AddIntParam("RES", int(s.m_dwImageResolution));
    info.AddIntParam("QUA", int(s.m_dwAlarmTriggerQuality));
    std::fill(reply.begin(), reply.end(), 0);
    length = 0;
    status = CgiReplyStatus{};
    const bool infoOk = OrvixSendCommand(CGI_GETDEVICEINFO, info.GetUrl(), nullptr, 0, &status, reply.data(),
                                         &length, kReplyBufferBytes - 1, 15, replySeconds, true);
    if (!infoOk || length == 0) {
        const std::string where = address + ":" + std::to_string(port);
        // The account was accepted a moment ago: a refusal now is of the session, not the password.
        if (!infoOk && status.failure == CgiFailure::HttpStatus)
            return fail(where + " answered the device information request with status " +
                        std::to_string(status.dwHttpStatus));
        if (infoOk || status.failure == CgiFailure::ReplyTooLarge || status.failure == CgiFailure::BodyShort ||
            status.failure == CgiFailure::BadLength)
            return fail("bad device information from " + where);
        return fail(LoginFailureDetail(LoginFailureOf(status, replySeconds), address, port));
    }
    const std::string_view text(reply.data(), length);
    long n = 0;
    std::string v;
    if (ReadReplyNumber(text, "LIFETIME", 1, &n)) app.i_LifeTime = int(n);
    if (ReadReplyNumber(text, "VIDEOMODE", 1, &n)) app.b_VideoMode = BYTE(n);
    if (ReadReplyNumber(text, "USERLEVEL", 1, &n)) app.w_UserLevel = WORD(n);
    if (ReadReplyValue(text, "Boot-Version", 1, &v)) app.str_BootVersion = v;
    if (ReadReplyValue(text, "2041-Version", 1, &v)) app.str_2041Version = v;
    if (ReadReplyValue(text, "FPGA-Version", 1, &v)) app.str_FPGAVersion = v;
    if (notify) notify->Post(WM_LOGINRESULT, 0, 1);
    return 0;
}
