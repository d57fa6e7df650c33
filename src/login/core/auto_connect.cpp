/*
 * Logs in to a device without any window, tests a TCP connection to the configured device, and
 * starts the system arp program to clear its cache. AutoConnect fills the shared settings with the
 * default credentials and a device address. The address comes from the command line or from one
 * discovery search through SearchForDevice. AutoConnect then runs the login exchange and accepts
 * only some model codes. The arp program path is shared state guarded by a mutex, so it can be
 * replaced while other threads read it.
 */
#include "login/core/auto_connect.h"

#include <cctype>
#include <mutex>

#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/process.h"

AutoConnectOptions::AutoConnectOptions() : discovery(GetDiscoveryOptions()) {}

bool AutoConnectAcceptsModel(const std::string& id)
{
    return id == "ZK10" || id == "ZK20" || id == "ZK30" || id == "ZK40" || id == "ZK60" || id == "ZK70" ||
           id == "ZK80";
}

namespace {

// One search: the reply socket is bound before the request goes out so that
// a quick answer is not missed. Empty when nothing usable answered.
std::string SearchForDevice(const AutoConnectOptions& options, AutoConnectReport& report)
{
    // searched is set even when the receiver cannot be opened; answered is set only when a reply
    // was accepted.
    report.searched = true;
    DiscoveryReceiver receiver;
    if (!receiver.Open(options.discovery)) return {};
    const std::string local =
        options.discovery.sourceAddress.empty() ? g_strLocalIP : options.discovery.sourceAddress;
    const DiscoveryPacket request = BuildSearchRequest(local, options.discovery.sourcePort);
    if (!SendBroadCast(request, options.discovery)) {
        plat::MessageBoxText("SendBroadCast is wrong");
        receiver.Close();
        return {};
    }
    DiscoveryPacket reply;
    std::string address;
    // One datagram decides the search. With no MAC filter, any device's search answer is taken,
    // and a refused datagram ends the search without an address.
    if (receiver.Receive(options.waitSeconds, QZ_CODE_SEARCH, nullptr, reply) == DiscoveryReceiver::Result::Reply) {
        address = FormatDottedBytes(reply.abAddress);
        report.answered = true;
    }
    receiver.Close();
    return address;
}

}  // namespace

AutoConnectReport AutoConnect(const AutoConnectOptions& options)
{
    AutoConnectReport report;
    // Without the application globals nothing is set, and the report stays LoginFailed.
    if (!g_lpApp) return report;
    AppGlobals& app = *g_lpApp;
    CSettingINI& s = app.m_Setting;
    s.m_strUsername = DefaultCredentials::UserName();
    s.m_strPassword = DefaultCredentials::Password();

    s.m_strServerName = options.commandLine;
    // A command line beginning with a digit is used whole as the address. Otherwise the search
    // result is used, or the fallback address when nothing answered.
    if (options.commandLine.empty() || !std::isdigit(static_cast<unsigned char>(options.commandLine[0]))) {
        std::string found = SearchForDevice(options, report);
        s.m_strServerName = found.empty() ? options.fallbackAddress : found;
    }
    report.address = s.m_strServerName;

    // Kept so that an unsupported model leaves the login result as it was before this call.
    const WORD previousResult = app.w_LoginResult.load();
    LoginOptions login;
    login.fRefuseUnknownModel = false;  // this routine has its own, shorter list
    login.fShowAddressError = false;
    const LoginResult result = PerformLogin(login);
    if (!result.Ok()) {
        report.outcome = AutoConnectOutcome::LoginFailed;
        return report;
    }
    if (!AutoConnectAcceptsModel(app.str_ProductID)) {
        app.w_LoginResult = previousResult;  // no login result for this model
        report.outcome = AutoConnectOutcome::UnsupportedModel;
        return report;
    }
    app.w_LoginResult = 30;
    report.outcome = AutoConnectOutcome::LoggedIn;
    return report;
}

void AutoConnect() { AutoConnect(AutoConnectOptions{}); }

int DectectSocketConnection()
{
    if (!g_lpApp) return 0;
    const CSettingINI& s = g_lpApp->m_Setting;
    const std::string server = s.m_strServerName;
    // An empty address counts as a failure, and no socket is created.
    if (server.empty()) return 0;
    CBlockingSocket socket;
    try {
        sockaddr_in address{};
        CBlockingSocket::GetHostByName(reinterpret_cast<sockaddr*>(&address), server.c_str(),
                                       s.m_wWebPort);
        socket.Create(SOCK_STREAM);
        socket.Connect(reinterpret_cast<sockaddr*>(&address));
        socket.Close();
        return 1;
    } catch (const CBlockingSocketException&) {
        socket.CloseQuietly();
        return 0;
    }
}

namespace {
// Guards s_arpProgram, which SetArpProgram may change from one thread while ClearArpCache reads it
// from another.
std::mutex s_arpLock;
std::string s_arpProgram = "/usr/sbin/arp";
}  // namespace

void SetArpProgram(const std::string& program)
{
    std::lock_guard<std::mutex> lock(s_arpLock);
    s_arpProgram = program;
}

std::string GetArpProgram()
{
    std::lock_guard<std::mutex> lock(s_arpLock);
    // Returns a copy taken under the lock.
    return s_arpProgram;
}

// A positive return from StartProcess counts as started; the arp command's own exit status is
// never looked at.
int ClearArpCache() { return plat::StartProcess(GetArpProgram(), {"-d"}) > 0 ? 1 : 0; }
