// The simulated device's serial side: serial commands, PTZ slave list, colours.
#include "device/sim_serial.h"

#include <algorithm>

namespace simdevice {

namespace {
// Builds a refusal: only the status and the note are set, and the body stays empty.
Reply Bad(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

std::string Keys(const std::vector<QueryParam>& params)
{
    // Comma-joined names in request order; callers compare the whole string, so order and
    // duplicates matter.
    std::string s;
    for (const auto& p : params)
        s += (s.empty() ? "" : ",") + p.first;
    return s;
}
}  // namespace

std::uint8_t LevelWeight(std::uint8_t level)
{
    // Maps a session level to the weight byte the client writes into packets. Any level other than
    // the three named ones maps to 20; kHighUser, for example, gives 40.
    switch (level) {
    case kSupervisor: return 60;
    case kHighUser: return 40;
    case kGuest: return 4;
    default: return 20;
    }
}

std::string CheckRs485Body(const std::string& body)
{
    // The first byte is a count n, and the body must be exactly n + 3 bytes long and within 3..64
    // bytes, so n is at most 61. A count of 5 needs an 8-byte body.
    if (body.size() < 3) return "body shorter than 3 bytes";
    if (body.size() > 64) return "body longer than 64 bytes";
    const auto n = static_cast<std::uint8_t>(body[0]);
    if (n > 61) return "count over 61";
    if (body.size() != static_cast<std::size_t>(n) + 3)
        return "body length " + std::to_string(body.size()) + " is not count + 3 = " + std::to_string(n + 3);
    return {};
}

std::string CheckRs485Query(const std::vector<QueryParam>& params)
{
    // Cookie (checked by the device for its place) is left out here.
    std::vector<QueryParam> p;
    for (const auto& q : params)
        if (q.first != "Cookie") p.push_back(q);
    const std::string keys = Keys(p);
    auto value = [&](const char* k) -> std::string {
        for (const auto& q : p)
            if (q.first == k) return q.second;
        return {};
    };
    // Cookie is already removed, so Control=ZK10 must be the very first remaining pair, whatever
    // shape follows.
    if (p.empty() || p.front().first != "Control" || p.front().second != "ZK10") return "Control=ZK10 must come first";
    std::uint64_t ch = 0;
    // CH may be absent, but when present it must be a decimal from 0 to 29.
    if (!value("CH").empty() && !ParseDecimal(value("CH"), 29, ch)) return "CH out of range";
    // The Pelco form needs both keys with exactly these values, spelled as the client sends them.
    const bool pelco = value("PELOCO") == "1" && value("PROTOCOL") == "PELCO";
    // Shapes are matched on exact key order. The same five keys pass with MASTER=0 when MASTER
    // comes third, and with MASTER=1 when it comes last.
    if (keys == "Control,MASTER") return value("MASTER") == "1" ? "" : "MASTER must be 1 without CH";
    if (keys == "Control,CH,MASTER")
        return value("MASTER") == "0" || value("MASTER") == "1" ? "" : "MASTER must be 0 or 1";
    if (keys == "Control,CH,MASTER,PELOCO,PROTOCOL")
        return value("MASTER") == "0" && pelco ? "" : "slave Pelco keys wrong";
    if (keys == "Control,CH,PELOCO,PROTOCOL,MASTER")
        return value("MASTER") == "1" && pelco ? "" : "master Pelco keys wrong";
    return "query keys [" + keys + "] have no known shape";
}

std::vector<SerialPacket> SerialSide::Bodies() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_bodies;
}

void SerialSide::ClearBodies()
{
    std::lock_guard<std::mutex> g(m_mu);
    m_bodies.clear();
}

void SerialSide::SetSlaves(std::vector<LinkedSlave> slaves)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_options.slaves = std::move(slaves);
}

void SerialSide::SetSlaveReply(std::optional<std::string> raw)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_options.slaveReply = std::move(raw);
}

void SerialSide::SetColour(int contrast, int brightness, int hue, bool reportContrast)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_options.contrast = contrast;
    m_options.brightness = brightness;
    m_options.hue = hue;
    m_options.reportContrast = reportContrast;
}

SerialSide::Colour SerialSide::LastSetColour() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_lastSet;
}

Reply SerialSide::OnRs485(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    // A request without Content-Length is refused before the body rules run.
    if (!r.hasContentLength) return Bad(400, "no body");
    if (std::string e = CheckRs485Body(r.body); !e.empty()) return Bad(400, e);
    if (std::string e = CheckRs485Query(r.params); !e.empty()) return Bad(400, e);
    // Without a session, the sender counts as a guest.
    const std::uint8_t level = ctx.session ? ctx.session->level : static_cast<std::uint8_t>(kGuest);
    // The byte reads below stay in range: a DVR packet has count 5 and so 8 bytes, and a hot-point
    // packet has count 7 and so 10 bytes.
    const auto* b = reinterpret_cast<const std::uint8_t*>(r.body.data());
    std::lock_guard<std::mutex> g(m_mu);
    if (m_options.enforceRights) {
        const std::uint8_t weight = LevelWeight(level);
        // A hot-point packet carries the weight in byte 3; a DVR packet carries its key in byte 3
        // and the weight in byte 4. Either is refused when the weight is not the session level's
        // own.
        if (b[0] == 7 && b[1] == kHotPointHead && b[3] != weight)
            return Bad(403, "hot-point packet names another user level than the session's");
        if (b[0] == 5 && b[1] == kDvrPacketHead) {
            if (b[4] != weight) return Bad(403, "DVR packet names another user level than the session's");
            // The key index is the key byte minus 0x40, so bytes 0x64 and 0x65 are indexes 36 and
            // 37. These need a level of at least kHighUser.
            const int key = b[3] - kDvrKeyBase;
            if ((key == 36 || key == 37) && level < kHighUser)
                return Bad(403, "remote record and reboot need HIGH USER");
        }
    }
    // Only accepted bodies get here. They are stored in arrival order, with their query minus
    // Cookie and the sender's level.
    SerialPacket p;
    for (const auto& q : r.params)
        if (q.first != "Cookie") p.params.push_back(q);
    p.body.assign(b, b + r.body.size());
    p.senderLevel = level;
    m_bodies.push_back(std::move(p));
    Reply ok;
    ok.note = "serial " + std::to_string(r.body.size()) + " bytes";
    return ok;
}

Reply SerialSide::OnPtzReset(CommandContext& ctx)
{
    if (Keys(ctx.request.params) != "Cookie") return Bad(400, "only Cookie expected");
    std::lock_guard<std::mutex> g(m_mu);
    Reply ok;
    // A raw slave reply, when set, replaces the built list entirely.
    if (m_options.slaveReply) {
        ok.body = *m_options.slaveReply;
        return ok;
    }
    // One slave with id 1, type 2 and protocol 3 gives "SLAVENUM=1;SID=1;STYPE=2;SPROTOCOL=3;".
    ok.body = "SLAVENUM=" + std::to_string(m_options.slaves.size()) + ";";
    for (const auto& s : m_options.slaves)
        ok.body += "SID=" + std::to_string(s.id) + ";STYPE=" + std::to_string(s.type) +
                   ";SPROTOCOL=" + std::to_string(s.protocol) + ";";
    return ok;
}

Reply SerialSide::OnGetColor(CommandContext& ctx)
{
    if (Keys(ctx.request.params) != "Cookie") return Bad(400, "only Cookie expected");
    std::lock_guard<std::mutex> g(m_mu);
    Reply ok;
    // CON is left out altogether when reportContrast is false; BRI and HUE are always sent.
    if (m_options.reportContrast) ok.body += "CON=" + std::to_string(m_options.contrast) + ";";
    ok.body += "BRI=" + std::to_string(m_options.brightness) + ";HUE=" + std::to_string(m_options.hue) + ";";
    return ok;
}

Reply SerialSide::OnSetColor(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    if (Keys(r.params) != "Cookie,CON,BRI,HUE") return Bad(400, "keys must be Cookie,CON,BRI,HUE");
    std::uint64_t con = 0, bri = 0, hue = 0;
    // Param cannot be null because the key list matched. All three values are checked before any
    // of them is stored.
    if (!ParseDecimal(*r.Param("CON"), 255, con) || !ParseDecimal(*r.Param("BRI"), 255, bri) ||
        !ParseDecimal(*r.Param("HUE"), 255, hue))
        return Bad(400, "CON, BRI and HUE must be 0..255");
    std::lock_guard<std::mutex> g(m_mu);
    m_options.contrast = static_cast<int>(con);
    m_options.brightness = static_cast<int>(bri);
    m_options.hue = static_cast<int>(hue);
    // m_lastSet stays at -1, -1, -1 until the first accepted request here. SetColour changes the
    // colours without touching it.
    m_lastSet = {m_options.contrast, m_options.brightness, m_options.hue};
    return Reply{};
}

std::shared_ptr<SerialSide> InstallSerialSide(Device& device, SerialSideOptions options)
{
    auto side = std::make_shared<SerialSide>(std::move(options));
    // RS485 expects the cookie last, the other three expect it first, and only SetColor requires
    // kHighUser. Each handler holds the shared pointer, so the object lives as long as its entries
    // do.
    device.SetCommand(CommandEntry{"/RS485Cmd.cgi", true, kGuest, false, CookiePlace::Last,
                                   [side](CommandContext& c) { return side->OnRs485(c); }});
    device.SetCommand(CommandEntry{"/PTZReset.cgi", true, kGuest, false, CookiePlace::First,
                                   [side](CommandContext& c) { return side->OnPtzReset(c); }});
    device.SetCommand(CommandEntry{"/GetColor.cgi", true, kGuest, false, CookiePlace::First,
                                   [side](CommandContext& c) { return side->OnGetColor(c); }});
    device.SetCommand(CommandEntry{"/SetColor.cgi", true, kHighUser, false, CookiePlace::First,
                                   [side](CommandContext& c) { return side->OnSetColor(c); }});
    return side;
}

}  // namespace simdevice
