// The simulated device's disk map and recording search list:
// "/GetDvrHDD.cgi" and "/GetSearchList.cgi" (STATE LAST, PREV; HDD; TYPE).
#include <algorithm>
#include <random>

#include "device/sim_archive.h"

namespace simdevice {

namespace {

// Builds a refusal: only the status and the note are set, so the body stays empty and every other
// Reply field keeps its default.
Reply Refused(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

// Accepts only plain decimal digits up to max, through ParseDecimal. For example, "16" with max 15
// fails and leaves out untouched.
bool readInt(const std::string& text, long max, long& out)
{
    std::uint64_t v = 0;
    if (!ParseDecimal(text, std::uint64_t(max), v)) return false;
    out = long(v);
    return true;
}

// Type 8 matches every recording. Any other type must equal the high nibble of the event byte, so
// event 0x13 matches type 1, and type 15 matches the 0xF0 entries.
bool matchesType(std::uint8_t event, int type)
{
    if (type == 8) return true;
    return (event >> 4) == type;
}

}  // namespace

void RecordArchive::GenerateRecordings()
{
    // The seed comes from the options, so the same seed gives the same lists. Disks are filled in
    // the order of m_options.disks, each getting recordingsPerDisk entries.
    std::mt19937 rng(m_options.seed * 7919u + 3u);
    static const std::uint8_t kinds[] = {0x00, 0x10, 0x20, 0x30, 0xF0};
    for (int disk : m_options.disks) {
        auto& list = m_recordings[disk];
        for (int i = 0; i < m_options.recordingsPerDisk; ++i) {
            std::array<std::uint8_t, 16> r{};
            for (int k = 0; k < 7; ++k) r[std::size_t(k)] = std::uint8_t(rng());  // bytes the client ignores
            std::uint8_t e = kinds[rng() % std::size(kinds)];
            // For the two kinds below 0x20, a random low nibble is added. The high nibble, which
            // matchesType compares, is left as drawn.
            if (e < 0x20) e = std::uint8_t(e | (rng() % 16));
            r[7] = e;
            // Bytes 8 to 13 stay in bounded ranges (20..25, 1..12, 1..28, 0..23, 0..59, 0..59);
            // bytes 14 and 15 are unrestricted.
            r[8] = std::uint8_t(20 + rng() % 6);
            r[9] = std::uint8_t(1 + rng() % 12);
            r[10] = std::uint8_t(1 + rng() % 28);
            r[11] = std::uint8_t(rng() % 24);
            r[12] = std::uint8_t(rng() % 60);
            r[13] = std::uint8_t(rng() % 60);
            r[14] = std::uint8_t(rng());
            r[15] = std::uint8_t(rng());
            list.push_back(r);
        }
    }
}

std::vector<std::uint8_t> RecordArchive::DiskReply() const
{
    // The body is 33 bytes: a 256-bit map with one bit per disk number, then one byte for the DVD
    // flag. Disk 10, for example, sets bit 2 of byte 1.
    std::vector<std::uint8_t> body(33, 0);
    std::vector<int> disks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A list set by SetMappedDisks replaces the configured disks. It is copied under the lock,
        // so the map below is built without holding it.
        disks = m_mappedDisks ? *m_mappedDisks : m_options.disks;
    }
    for (int disk : disks)
        if (disk >= 0 && disk < 256) body[std::size_t(disk / 8)] |= std::uint8_t(1u << (disk % 8));
    body[32] = m_options.dvd ? 1 : 0;
    return body;
}

void RecordArchive::SetMappedDisks(std::vector<int> disks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_mappedDisks = std::move(disks);
}

void RecordArchive::SetShortDiskReply(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_shortDisk = on;
}

std::vector<std::array<std::uint8_t, 16>> RecordArchive::Recordings(int disk, int type) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::array<std::uint8_t, 16>> out;
    auto it = m_recordings.find(disk);
    if (it == m_recordings.end()) return out;
    for (const auto& r : it->second)
        if (matchesType(r[7], type)) out.push_back(r);
    return out;
}

void RecordArchive::SetSearchFault(SearchFault fault)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_searchFault = fault;
}

Reply RecordArchive::GetDvrHdd(CommandContext& ctx)
{
    // Exactly one query pair is allowed; its name is not compared here.
    if (ctx.request.params.size() != 1) return Refused(400, "query keys must be Cookie");
    Reply reply;
    reply.binary = true;
    const auto body = DiskReply();
    reply.body.assign(body.begin(), body.end());
    std::lock_guard<std::mutex> lock(m_lock);
    // When the short-reply switch is on, the 33-byte answer is cut to its first 20 bytes.
    if (m_shortDisk) reply.body.resize(20);
    return reply;
}

Reply RecordArchive::GetSearchList(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    if (r.params.size() != 4 || r.params[1].first != "STATE" || r.params[2].first != "HDD" ||
        r.params[3].first != "TYPE")
        return Refused(400, "query keys must be Cookie,STATE,HDD,TYPE");
    long disk = 0, type = 0;
    if (!readInt(r.params[2].second, 255, disk)) return Refused(400, "bad HDD");
    if (!readInt(r.params[3].second, 15, type) || !(type == 0 || type == 1 || type == 3 || type == 8 || type == 15))
        return Refused(400, "bad TYPE");
    const std::string& state = r.params[1].second;
    // Recordings takes m_lock itself, so it has to run before the lock below. Locking the same
    // std::mutex twice on one thread is undefined.
    const auto matching = Recordings(int(disk), int(type));
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_recordings.count(int(disk))) return Refused(404, "no such disk");
    // The cursor is kept per session id, disk and type, so each session pages each list on its
    // own. Without a session, the id part is empty.
    const std::string key = (ctx.session ? ctx.session->id : std::string()) + "|" + std::to_string(disk) + "|" +
                            std::to_string(type);
    std::size_t start = 0;
    if (state == "LAST") {
        start = 0;
    } else if (state == "PREV") {
        auto it = m_searchCursor.find(key);
        if (it == m_searchCursor.end()) return Refused(400, "PREV before LAST");
        start = it->second;
    } else {
        return Refused(400, "unknown STATE " + state);
    }
    // The page size is clamped to 0..127, so the largest payload (127 × 16 = 2032 bytes) fits the
    // two size bytes.
    const std::size_t per = std::size_t(std::clamp(m_options.searchPageRecords, 0, 127));
    // With 300 matches and pages of 127: LAST sends 0..126 and stores 127, PREV sends 127..253 and
    // stores 254, and the next PREV sends 46 records and stores 300. After that, PREV sends none.
    std::size_t count = start < matching.size() ? std::min(per, matching.size() - start) : 0;
    m_searchCursor[key] = start + count;
    Reply reply;
    reply.binary = true;
    std::size_t claimed = count;
    // CountTooLarge makes the size field claim 200 records, while only count records follow.
    if (m_searchFault == SearchFault::CountTooLarge) claimed = 200;
    const unsigned size = unsigned(claimed * 16);
    // The prefix is two zero bytes, then the payload size, low byte first. For 127 records that is
    // 2032, sent as 0xF0 0x07.
    reply.body.push_back('\0');
    reply.body.push_back('\0');
    reply.body.push_back(char(size & 0xFF));
    reply.body.push_back(char((size >> 8) & 0xFF));
    for (std::size_t i = 0; i < count; ++i)
        reply.body.append(reinterpret_cast<const char*>(matching[start + i].data()), 16);
    // HugeReply appends 3000 zero bytes beyond the size the prefix states.
    if (m_searchFault == SearchFault::HugeReply) reply.body.append(3000, '\0');
    return reply;
}

}  // namespace simdevice
