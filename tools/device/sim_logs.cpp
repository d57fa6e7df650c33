// The simulated device's event log: "/Getlog.cgi" (COUNT, LAST, PRE) and
// "/ClearLog.cgi".
#include <cstring>
#include <random>

#include "device/sim_archive.h"

namespace simdevice {

namespace {

// Builds an error reply with the given status and note; all other fields keep their Reply
// defaults.
Reply Refused(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

// Stores v low byte first: 0x100 becomes 00 01 00 00.
void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

// The log is filled at construction, so Getlog has records before any setter is called.
RecordArchive::RecordArchive(ArchiveOptions options) : m_options(std::move(options))
{
    GenerateLog();
    GenerateRecordings();
}

// Each handler holds a pointer to this archive, so the archive must outlive the device's use of
// these commands.
void RecordArchive::Install(Device& device)
{
    device.SetCommand(CommandEntry{"/Getlog.cgi", true, kHighUser, false, CookiePlace::First,
                                   [this](CommandContext& c) { return GetLog(c); }});
    device.SetCommand(CommandEntry{"/ClearLog.cgi", true, kSupervisor, false, CookiePlace::First,
                                   [this](CommandContext& c) { return ClearLog(c); }});
    device.SetCommand(CommandEntry{"/GetDvrHDD.cgi", true, kNormalUser, false, CookiePlace::First,
                                   [this](CommandContext& c) { return GetDvrHdd(c); }});
    device.SetCommand(CommandEntry{"/NetworkBk.cgi", true, kNormalUser, false, CookiePlace::First,
                                   [this](CommandContext& c) { return NetworkBk(c); }});
    device.SetCommand(CommandEntry{"/CancelNB.cgi", true, kNormalUser, false, CookiePlace::First,
                                   [this](CommandContext& c) { return CancelNb(c); }});
    device.SetCommand(CommandEntry{"/GetSearchList.cgi", true, kNormalUser, false, CookiePlace::First,
                                   [this](CommandContext& c) { return GetSearchList(c); }});
}

// Each record is 32 bytes: the event code in bytes 0 to 3, six time bytes from byte 4, byte 10,
// the user name from byte 11 and, in the DVR layout only, byte 27. Every other byte stays zero.
void RecordArchive::GenerateLog()
{
    static const std::uint32_t dvrEvents[] = {0x1,  0x2,  0x4,  0x8,   0x10,   0x20,   0x40,  0x80,
                                              0x100, 0x200, 0x400, 0x800, 0x4000, 0x8000, 0x10000};
    static const std::uint32_t serverEvents[] = {0x1,   0x2,     0x4,     0x10,    0x20,    0x100,
                                                 0x200, 0x1000,  0x10000, 0x20000, 0x40000, 0x100000};
    // The generator is seeded, so the same seed and options give the same log byte for byte.
    std::mt19937 rng(m_options.seed);
    // A negative logCount gives an empty log. The zero fill also terminates the user names copied
    // below, which carry no NUL of their own.
    m_log.assign(std::size_t(std::max(0, m_options.logCount)) * 32, 0);
    for (int i = 0; i < m_options.logCount; ++i) {
        std::uint8_t* p = m_log.data() + std::size_t(i) * 32;
        const bool dvr = m_options.dvrLogLayout;
        const std::uint32_t event =
            dvr ? dvrEvents[rng() % std::size(dvrEvents)] : serverEvents[rng() % std::size(serverEvents)];
        putU32(p, event);
        // The first time byte is fixed, and the day stays within 1 to 28.
        const std::uint8_t time[6] = {std::uint8_t(24), std::uint8_t(1 + rng() % 12), std::uint8_t(1 + rng() % 28),
                                      std::uint8_t(rng() % 24), std::uint8_t(rng() % 60), std::uint8_t(rng() % 60)};
        std::memcpy(p + 4, time, 6);
        p[10] = dvr ? std::uint8_t(rng() % 17) : std::uint8_t(rng() % 16);
        // Records 0, 3, 6 and so on name admin; the rest name viewer.
        const char* user = (i % 3 == 0) ? "admin" : "viewer";
        std::memcpy(p + 11, user, std::strlen(user));
        if (dvr) p[27] = std::uint8_t(rng() % 2);
    }
}

std::vector<std::uint8_t> RecordArchive::LogRecords() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

// Replaces the buffer as given. GetLog counts only whole 32-byte records, so a trailing partial
// record is never sent.
void RecordArchive::SetLogRecords(std::vector<std::uint8_t> records)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_log = std::move(records);
}

// reportedCount is used only with CountTooLarge, as the COUNT value.
void RecordArchive::SetLogFault(LogFault fault, long reportedCount)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_logFault = fault;
    m_reportedCount = reportedCount;
}

std::uint64_t RecordArchive::ClearCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clears;
}

Reply RecordArchive::GetLog(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    // Exactly two query pairs are accepted, the second named STATE; the first key is not compared
    // here.
    if (r.params.size() != 2 || r.params[1].first != "STATE")
        return Refused(400, "query keys must be Cookie,STATE");
    const std::string& state = r.params[1].second;
    // Requests with no session share one cursor under the empty key.
    const std::string session = ctx.session ? ctx.session->id : std::string();
    std::lock_guard<std::mutex> lock(m_lock);
    const std::size_t total = m_log.size() / 32;
    Reply reply;
    if (state == "COUNT") {
        if (m_logFault == LogFault::CountText) {
            reply.body = "NUMBER:" + std::to_string(total);
        } else {
            const long n = m_logFault == LogFault::CountTooLarge ? m_reportedCount : long(total);
            reply.body = "COUNT=" + std::to_string(n) + ";";
        }
        // COUNT drops the session's cursor, so PRE must again follow a LAST.
        m_logCursor.erase(session);
        return reply;
    }
    if (m_logFault == LogFault::PageError) return Refused(500, "fault: page error");
    std::size_t start = 0;
    // Example with 25 records and 10 per page: LAST sends records 0 to 9 and sets the cursor to
    // 10. PRE then sends 10 to 19, then 20 to 24, then no records, with the cursor staying at 25.
    if (state == "LAST") {
        start = 0;
    } else if (state == "PRE") {
        auto it = m_logCursor.find(session);
        if (it == m_logCursor.end()) return Refused(400, "PRE before LAST");
        start = it->second;
    } else {
        return Refused(400, "unknown STATE " + state);
    }
    // A page size below 1 is treated as 1.
    const std::size_t per = std::size_t(std::max(1, m_options.logPageRecords));
    std::size_t count = start < total ? std::min(per, total - start) : 0;
    // HugePage ignores the page size and sends up to 200 records from the start position.
    if (m_logFault == LogFault::HugePage) count = std::min<std::size_t>(total - std::min(total, start), 200);
    m_logCursor[session] = start + count;
    reply.binary = true;
    reply.body.assign(reinterpret_cast<const char*>(m_log.data()) + start * 32, count * 32);
    // Five extra bytes make the body no longer a whole number of 32-byte records.
    if (m_logFault == LogFault::ShortRecords && count > 0) reply.body.append(5, '\x7F');
    return reply;
}

// Only a query of exactly one pair is accepted. Clearing also drops every session's cursor, so PRE
// then fails until a LAST.
Reply RecordArchive::ClearLog(CommandContext& ctx)
{
    if (ctx.request.params.size() != 1) return Refused(400, "query keys must be Cookie");
    std::lock_guard<std::mutex> lock(m_lock);
    m_log.clear();
    m_logCursor.clear();
    ++m_clears;
    return Reply{};
}

}  // namespace simdevice
