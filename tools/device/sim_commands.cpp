// The device's built-in commands: login, device information, configuration
// sections, reboot and the simple setters.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "device/sim_device.h"

namespace simdevice {

namespace {

Reply Bad(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

}  // namespace

// In strict mode, the names of all request parameters, joined in order, must equal the expected
// list exactly, so an extra, missing, repeated or reordered key fails. Otherwise only the presence
// of each expected key is checked and extra keys are allowed. The error text names what differed.
bool Device::CheckKeys(const HttpRequest& r, const std::vector<std::string>& keys, std::string& error) const
{
    if (!m_options.strict) {
        for (const auto& k : keys)
            if (!r.Param(k)) {
                error = "missing key " + k;
                return false;
            }
        return true;
    }
    std::string got, want;
    for (const auto& p : r.params)
        got += (got.empty() ? "" : ",") + p.first;
    for (const auto& k : keys)
        want += (want.empty() ? "" : ",") + k;
    if (got != want) {
        error = "query keys [" + got + "], expected [" + want + "]";
        return false;
    }
    return true;
}

void Device::InstallBuiltinCommands()
{
    // Every path of the command table is known; those without a handler
    // answer 404 until a later piece installs one.
    for (const auto& path : CommandPaths())
        if (!m_commands.count(path))
            m_commands[path] = CommandEntry{path, true, kGuest, false, CookiePlace::First, nullptr};

    // Placeholders from the loop above have no handler and are replaced; only an entry that
    // already has a handler is kept.
    auto add = [&](const char* path, bool needsSession, std::uint8_t level, CookiePlace cookie,
                   CommandHandler h) {
        // A handler installed with SetCommand before Start takes precedence.
        auto it = m_commands.find(path);
        if (it != m_commands.end() && it->second.handler)
            return;
        m_commands[path] = CommandEntry{path, needsSession, level, false, cookie, std::move(h)};
    };
    // Login is the only built-in command that needs no session, and it accepts the Cookie in any
    // position.
    add("/Login.cgi", false, kGuest, CookiePlace::Any, [this](CommandContext& c) { return CmdLogin(c); });
    add("/Getdeviceinfo.cgi", true, kGuest, CookiePlace::First,
        [this](CommandContext& c) { return CmdDeviceInfo(c); });
    add("/GetSysCfg.cgi", true, kGuest, CookiePlace::Last, [this](CommandContext& c) { return CmdGetSysCfg(c); });
    add("/SetSysCfg.cgi", true, kSupervisor, CookiePlace::Last,
        [this](CommandContext& c) { return CmdSetSysCfg(c); });
    add("/Reboot.cgi", true, kSupervisor, CookiePlace::First, [this](CommandContext& c) { return CmdReboot(c); });
    // The number passed to CmdSetValue is the largest value accepted for that key.
    add("/SetChannel.cgi", true, kGuest, CookiePlace::First,
        [this](CommandContext& c) { return CmdSetValue(c, "CH", 16); });
    add("/Setresolution.cgi", true, kHighUser, CookiePlace::First,
        [this](CommandContext& c) { return CmdSetValue(c, "RES", 2); });
    add("/Setquality.cgi", true, kHighUser, CookiePlace::First,
        [this](CommandContext& c) { return CmdSetValue(c, "QUA", 2); });
    add("/SetRetr.cgi", true, kSupervisor, CookiePlace::First,
        [this](CommandContext& c) { return CmdSetValue(c, "SET", 1); });
}

Reply Device::CmdLogin(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    std::string error;
    if (!CheckKeys(r, {"Username", "Password"}, error))
        return Bad(400, error);
    const std::string& user = *r.Param("Username");
    const std::string& password = *r.Param("Password");

    // Stays all zero when getpeername fails or the peer is not IPv4.
    std::array<std::uint8_t, 4> peer{};
    // The peer address is recorded by ServeConnection in the log; take it
    // from the socket here for the session and the ONLINE list.
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getpeername(ctx.m_fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET)
            std::memcpy(peer.data(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, 4);
    }

    std::lock_guard<std::mutex> lock(m_mu);
    const Account* account = nullptr;
    auto accounts = m_config->Accounts();
    for (const auto& a : accounts) {
        if (a.name != user)
            continue;
        // Compare every byte so the time taken does not tell how much matched.
        bool same = a.password.size() == password.size();
        unsigned char diff = 0;
        if (same)
            for (std::size_t i = 0; i < password.size(); ++i)
                diff |= static_cast<unsigned char>(password[i] ^ a.password[i]);
        if (same && diff == 0)
            account = &a;
        // Only the first account with this name is tried; a wrong password on it ends the search
        // with no account found.
        break;
    }
    if (!account)
        return Bad(401, "wrong user name or password");

    PurgeSessionsLocked();
    // With replaceSameUserSession, a new login first removes the same user's sessions from the
    // same peer address, so logging in again does not take a second slot.
    if (m_options.replaceSameUserSession)
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = (it->second.info.user == user && it->second.info.peer == peer) ? m_sessions.erase(it) : std::next(it);
    // A full device answers 202 and creates no session. For example, with MaxUsers 2 and two live
    // sessions, a third login gets 202.
    if (static_cast<int>(m_sessions.size()) >= m_config->MaxUsers()) {
        Reply busy;
        busy.status = 202;
        busy.note = "too many users";
        return busy;
    }

    static const char hex[] = "0123456789ABCDEF";
    std::string id;
    // Each of the 16 nibbles of the drawn value, lowest first, becomes one upper-case hex digit;
    // an id that matches a live session is drawn again.
    do {
        id.clear();
        std::uint64_t v = m_rng();
        for (int i = 0; i < 16; ++i)
            id.push_back(hex[(v >> (4 * i)) & 0xF]);
    } while (m_sessions.count(id));

    Session s;
    s.info.id = id;
    s.info.user = user;
    s.info.level = account->level;
    // A slot with life time 0 (never set up by the account page) does not
    // end its logins at once: it counts as unlimited.
    s.info.lifeTimeMinutes = account->lifeTimeMinutes == 0 ? kLifeTimeUnlimited : account->lifeTimeMinutes;
    s.info.peer = peer;
    s.loginAt = s.lastUse = std::chrono::steady_clock::now();
    m_sessions[id] = s;

    Reply ok;
    // Each field of the login reply is written as key=value followed by a semicolon.
    ok.body = "Session-ID=" + id + ";Firmware-Version=" + m_firmware + ";Product-ID=" + m_model->code +
              ";MAC-Address=" + m_options.macAddress + ";Host-Name=" + m_options.hostName + ";";
    ok.note = std::string("login ") + UserLevelName(account->level);
    return ok;
}

Reply Device::CmdDeviceInfo(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    // "CH" is left out by the firmware-upgrade login, which keeps the channel.
    std::vector<std::string> keys = {"Cookie", "RES", "QUA"};
    // The key list follows what the request carries, so CH and NEWHR are optional. In strict mode
    // they must still come after RES and QUA, in this order.
    if (r.Param("CH"))
        keys.push_back("CH");
    if (r.Param("NEWHR"))
        keys.push_back("NEWHR");
    std::string error;
    if (!CheckKeys(r, keys, error))
        return Bad(400, error);
    std::uint64_t res = 0, qua = 0, ch = 0;
    // RES and QUA accept 0..2 and CH accepts 0..16; when CH is absent, the session's channel is
    // left as it was.
    if (!ParseDecimal(*r.Param("RES"), 2, res) || !ParseDecimal(*r.Param("QUA"), 2, qua) ||
        (r.Param("CH") && !ParseDecimal(*r.Param("CH"), 16, ch)))
        return Bad(400, "RES, QUA (0..2) and CH (0..16) must be decimal numbers");
    if (const std::string* nh = r.Param("NEWHR"); nh && *nh != "1")
        return Bad(400, "NEWHR must be 1");

    std::lock_guard<std::mutex> lock(m_mu);
    // The session is looked up again under m_mu, and one that is gone by now answers 401.
    Session* s = FindSessionLocked(ctx.session->id);
    if (!s)
        return Bad(401, "session ended");
    s->info.resolution = static_cast<int>(res);
    s->info.quality = static_cast<int>(qua);
    if (r.Param("CH"))
        s->info.channel = static_cast<int>(ch);
    // newHeader depends only on whether NEWHR is present; its value was already checked to be 1
    // above.
    s->info.newHeader = r.Param("NEWHR") != nullptr;

    const bool dvr = !IsVideoServerGroup(*m_model);
    std::string b;
    // An unlimited life time is reported as -1.
    b += "LIFETIME=" + std::string(s->info.lifeTimeMinutes == kLifeTimeUnlimited
                                       ? "-1" : std::to_string(s->info.lifeTimeMinutes)) + ";";
    b += "MULTICH=" + std::string(m_options.multiCh ? "1" : "0") + ";";

    // Masters given in the options are listed under MASTERNUM. Otherwise a link device, from the
    // options or the model, gives LINKDEVICE. With neither, one master is reported per channel: a
    // 4-channel model gives MASTERNUM=4 followed by MID=1;MTYPE=0; through MID=4.
    int link = m_options.linkDevice.value_or(m_model->linkDevice);
    std::vector<LinkedMaster> masters = m_options.masters;
    if (masters.empty() && link < 0)
        for (int i = 0; i < m_model->channels; ++i)
            masters.push_back({i + 1, 0});
    if (link >= 0 && m_options.masters.empty()) {
        b += "LINKDEVICE=" + std::to_string(link) + ";";
    } else {
        b += "MASTERNUM=" + std::to_string(masters.size()) + ";";
        for (const auto& m : masters)
            b += "MID=" + std::to_string(m.id) + ";MTYPE=" + std::to_string(m.type) + ";";
    }
    // RETR is sent only for DVR models with reportRetr set, the same rule that ReportedRetrState
    // follows.
    if (dvr && m_options.reportRetr)
        b += "RETR=" + std::to_string(m_retrState) + ";";
    b += "VIDEOMODE=" + std::to_string(m_options.videoMode) + ";";
    b += "USERLEVEL=" + std::to_string(s->info.level) + ";";
    b += "Boot-Version=" + m_options.bootVersion + ";2041-Version=" + m_options.codecVersion +
         ";FPGA-Version=" + m_options.fpgaVersion + ";";
    // SLAVENUM and its entries appear only when slaves are configured.
    if (!m_options.slaves.empty()) {
        b += "SLAVENUM=" + std::to_string(m_options.slaves.size()) + ";";
        for (const auto& sl : m_options.slaves)
            b += "SID=" + std::to_string(sl.id) + ";STYPE=" + std::to_string(sl.type) +
                 ";SPROTOCOL=" + std::to_string(sl.protocol) + ";";
    }
    Reply ok;
    ok.body = std::move(b);
    return ok;
}

Reply Device::CmdGetSysCfg(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    std::string error;
    if (!CheckKeys(r, {"Option", "Size", "Cookie"}, error))
        return Bad(400, error);
    int option = FindSection(*r.Param("Option"));
    if (option < 0)
        return Bad(400, "unknown section");
    if (!SectionFetchable(option, *m_model))
        return Bad(400, std::string("section ") + SectionInfoOf(option).name + " is not served on this model");
    std::uint64_t size = 0;
    // Size must equal the section's fixed size exactly; the 1 MiB bound only limits parsing.
    if (!ParseDecimal(*r.Param("Size"), 1u << 20, size) || size != SectionInfoOf(option).size)
        return Bad(400, std::string("Size must be ") + std::to_string(SectionInfoOf(option).size) + " for " +
                            SectionInfoOf(option).name);
    // The whole-config and secure sections hold accounts, so lower levels get 403 before anything
    // is read.
    if ((option == kAll || option == kSecure) && ctx.session->level < kSupervisor)
        return Bad(403, "accounts are for the supervisor only");

    std::lock_guard<std::mutex> lock(m_mu);
    Reply ok;
    ok.binary = true;
    std::vector<std::uint8_t> bytes;
    // The whole-config reply is the fixed part followed by some of the online section: all of it
    // for OnlineTail::Full, 24 bytes per session up to 10 sessions for Entries (3 sessions give 72
    // bytes), and none otherwise.
    if (option == kAll) {
        bytes = m_config->AllFixedPart();
        std::vector<std::uint8_t> online = OnlineSectionLocked();
        std::size_t tail = 0;
        if (m_options.onlineTail == OnlineTail::Full)
            tail = online.size();
        else if (m_options.onlineTail == OnlineTail::Entries)
            tail = 24 * std::min<std::size_t>(m_sessions.size(), 10);
        bytes.insert(bytes.end(), online.begin(), online.begin() + static_cast<long>(tail));
    } else if (option == kOnline) {
        bytes = OnlineSectionLocked();
    } else {
        bytes = m_config->Section(option);
    }
    ok.body.assign(bytes.begin(), bytes.end());
    ok.note = SectionInfoOf(option).name;
    return ok;
}

Reply Device::CmdSetSysCfg(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    // Option is looked up before the key check because the expected keys depend on it: the DNS
    // section also needs Refresh between Option and Cookie.
    const std::string* opt = r.Param("Option");
    int option = opt ? FindSection(*opt) : -1;
    std::vector<std::string> keys = {"Option"};
    if (option == kDns)
        keys.push_back("Refresh");
    keys.push_back("Cookie");
    std::string error;
    if (!CheckKeys(r, keys, error))
        return Bad(400, error);
    // An unknown section is reported only after the key check, so a request with wrong keys gets
    // the key error first.
    if (option < 0)
        return Bad(400, "unknown section");
    if (option == kDns && *r.Param("Refresh") != "True" && *r.Param("Refresh") != "False")
        return Bad(400, "Refresh must be True or False");
    // Only requests that declared a Content-Length are accepted; the body itself is checked by
    // SetSection.
    if (!r.hasContentLength)
        return Bad(400, "no body");
    std::lock_guard<std::mutex> lock(m_mu);
    // Sections listed in m_refusedSections answer 500 without SetSection being called, so the
    // configuration stays as it was.
    if (std::find(m_refusedSections.begin(), m_refusedSections.end(), option) != m_refusedSections.end())
        return Bad(500, std::string("refused ") + SectionInfoOf(option).name);
    if (!m_config->SetSection(option, r.body, error))
        return Bad(400, error);
    Reply ok;
    ok.note = std::string("stored ") + SectionInfoOf(option).name;
    return ok;
}

Reply Device::CmdReboot(CommandContext& ctx)
{
    std::string error;
    if (!CheckKeys(ctx.request, {"Cookie"}, error))
        return Bad(400, error);
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // Every session ends, so every client has to log in again.
        m_sessions.clear();
    }
    ++m_reboots;
    Reply r;
    // Nothing is sent back for a reboot.
    r.noReply = true;
    r.note = "reboot";
    return r;
}

std::optional<std::uint8_t> Device::ReportedRetrState() const
{
    // Returns nothing for video-server models or when reportRetr is off, matching when
    // Getdeviceinfo sends RETR.
    if (IsVideoServerGroup(*m_model) || !m_options.reportRetr) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<std::uint8_t>(m_retrState);
}

void Device::SetSensorStateSource(std::function<std::uint8_t()> source)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_sensorState = std::move(source);
}

std::optional<std::uint8_t> Device::ReportedSensorState() const
{
    // The source is copied under m_mu and called after the lock is released, so m_mu is not held
    // while it runs.
    std::function<std::uint8_t()> source;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        source = m_sensorState;
    }
    // Only the ZK50 model reports a sensor state, and only once a source has been set.
    if (!source || std::string(m_model->code) != "ZK50") return std::nullopt;
    return source();
}

Reply Device::CmdSetValue(CommandContext& ctx, const char* key, int max)
{
    std::string error;
    if (!CheckKeys(ctx.request, {"Cookie", key}, error))
        return Bad(400, error);
    std::uint64_t v = 0;
    if (!ParseDecimal(*ctx.request.Param(key), static_cast<std::uint64_t>(max), v))
        return Bad(400, std::string(key) + " out of range");
    std::lock_guard<std::mutex> lock(m_mu);
    Session* s = FindSessionLocked(ctx.session->id);
    if (!s)
        return Bad(401, "session ended");
    std::string k = key;
    // CH, RES and QUA change the calling session only. SET changes m_retrState, which all sessions
    // share and which Getdeviceinfo reports as RETR.
    if (k == "CH")
        s->info.channel = static_cast<int>(v);
    else if (k == "RES")
        s->info.resolution = static_cast<int>(v);
    else if (k == "QUA")
        s->info.quality = static_cast<int>(v);
    else if (k == "SET")
        m_retrState = static_cast<int>(v);
    return Reply{};
}

}  // namespace simdevice
