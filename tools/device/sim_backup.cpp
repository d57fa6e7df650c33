// The simulated device's network backup: "/NetworkBk.cgi" answers with a
// stream of records {u32 length, u32 type, data} and no HTTP head;
// "/CancelNB.cgi" ends a stream of the same session.
#include <algorithm>
#include <random>

#include "device/sim_archive.h"

namespace simdevice {

namespace {

Reply Refused(int status, std::string note)
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

// Appends an 8-byte record head: the length, then the type, each a little-endian u32 written
// lowest byte first; any data follows the head.
void head(std::string& out, std::uint32_t length, std::uint32_t type)
{
    for (int i = 0; i < 4; ++i) out.push_back(char(length >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(char(type >> (8 * i)));
}

// Hashes the nine query fields with the FNV-1a offset and prime, one whole field per step rather
// than per byte, so the same query always yields the same seed.
std::uint32_t mix(const BackupQuery& q)
{
    std::uint32_t h = 2166136261u;
    for (int v : {q.year, q.month, q.day, q.hour, q.minute, q.second, q.disk, q.channel0, q.sizeMb}) {
        h ^= std::uint32_t(v);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

// The size is sizeMb times backupBytesPerMb; for example, 3 MB at 4096 gives 12288 bytes. Each
// byte is the low byte of one draw from a generator seeded like dataRng in NetworkBk, so these are
// the data bytes a fault-free stream delivers.
std::vector<std::uint8_t> RecordArchive::BackupBytes(const BackupQuery& q) const
{
    std::vector<std::uint8_t> out(std::size_t(q.sizeMb) * m_options.backupBytesPerMb);
    std::mt19937 rng(mix(q) ^ m_options.seed);
    for (auto& b : out) b = std::uint8_t(rng());
    return out;
}

void RecordArchive::SetBackupFault(BackupFault fault, std::size_t cutAfterBytes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_backupFault = fault;
    m_cutAfter = cutAfterBytes;
}

void RecordArchive::SetChunkDelay(unsigned ms)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_chunkDelayMs = ms;
}

std::uint64_t RecordArchive::CancelCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancels;
}

std::uint64_t RecordArchive::BackupsServed() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_backups;
}

Reply RecordArchive::CancelNb(CommandContext& ctx)
{
    // Any number of keys other than one is refused. Every accepted call is counted, but the flag
    // polled by NetworkBk is set only when the request has a session.
    if (ctx.request.params.size() != 1) return Refused(400, "query keys must be Cookie");
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_cancels;
    if (ctx.session) m_cancelled[ctx.session->id] = true;
    return Reply{};
}

Reply RecordArchive::NetworkBk(CommandContext& ctx)
{
    static const char* keys[] = {"Cookie", "Year", "Month", "Day", "Hour", "Minute", "Second", "Num", "CH", "Size"};
    const HttpRequest& r = ctx.request;
    // The keys must come in exactly this order; Cookie, the first, is not parsed here.
    if (r.params.size() != std::size(keys)) return Refused(400, "wrong number of query keys");
    for (std::size_t i = 0; i < std::size(keys); ++i)
        if (r.params[i].first != keys[i]) return Refused(400, std::string("expected key ") + keys[i]);
    // Inclusive {min, max} for the nine values after Cookie, in key order. The max goes to
    // ParseDecimal and the min is checked after it, so Month=0 and Size=501 both answer 400.
    const std::uint64_t limits[][2] = {{2000, 2255}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59},
                                       {0, 255},     {0, 15}, {1, 500}};
    int values[9];
    for (int i = 0; i < 9; ++i) {
        std::uint64_t v = 0;
        if (!ParseDecimal(r.params[std::size_t(i) + 1].second, limits[i][1], v) || v < limits[i][0])
            return Refused(400, std::string("bad ") + keys[i + 1]);
        values[i] = int(v);
    }
    BackupQuery q{values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8]};
    if (!m_recordings.count(q.disk)) return Refused(404, "no such disk");

    BackupFault fault;
    std::size_t cutAfter;
    unsigned delay;
    const std::string session = ctx.session ? ctx.session->id : std::string();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        fault = m_backupFault;
        cutAfter = m_cutAfter;
        delay = m_chunkDelayMs;
        // Each new stream clears the session's flag, so a CancelNB sent before it does not end it.
        // The fault settings are copied here, so setter calls made later do not change a running
        // stream.
        m_cancelled[session] = false;
        ++m_backups;
    }
    Reply done;
    done.handled = true;
    auto cancelled = [&] {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cancelled[session];
    };

    std::string out;
    if (fault == BackupFault::Busy) {
        head(out, 0, 6);
        ctx.Send(out.data(), out.size());
        return done;
    }
    // The bytes of BackupBytes(q), made as they are sent: a backup of
    // hundreds of megabytes is never held in memory.
    const std::size_t dataSize =
        fault == BackupFault::NoData ? 0 : std::size_t(q.sizeMb) * m_options.backupBytesPerMb;
    std::mt19937 dataRng(mix(q) ^ m_options.seed);
    // Chunk sizes come from a generator seeded without the options' seed, so a query's chunking
    // stays the same across seeds while its data changes.
    std::mt19937 rng(mix(q));
    std::size_t sent = 0;
    int chunkNo = 0;
    while (sent < dataSize) {
        if (ctx.Stopping() || cancelled()) return done;
        // Chunks are trimmed below so that sent lands exactly on cutAfter. For example, with
        // cutAfter 3000 and a first chunk of 1800, the second carries 1200 and this check ends the
        // stream. StallAfter polls every 20 ms until the device stops, the session cancels or
        // Sleep fails.
        if ((fault == BackupFault::CutAfter || fault == BackupFault::StallAfter) && sent >= cutAfter) {
            if (fault == BackupFault::StallAfter)
                while (!ctx.Stopping() && !cancelled() && ctx.Sleep(20)) {
                }
            return done;  // the connection closes
        }
        // The second chunk is replaced by a type-3 head claiming 4096 bytes plus 4096 filler
        // bytes, and the stream ends there.
        if (fault == BackupFault::OversizedChunk && chunkNo == 1) {
            out.clear();
            head(out, 4096, 3);
            out.append(4096, 'x');
            ctx.Send(out.data(), out.size());
            return done;
        }
        std::size_t n = std::min<std::size_t>(dataSize - sent, 1 + rng() % 2048);
        if ((fault == BackupFault::CutAfter || fault == BackupFault::StallAfter) && sent < cutAfter)
            n = std::min(n, cutAfter - sent);
        out.clear();
        // Chunks 2, 7, 12 and so on are each preceded by an empty type-9 record.
        if (chunkNo % 5 == 2) head(out, 0, 9);  // a record type the client skips
        head(out, std::uint32_t(n), 3);
        for (std::size_t i = 0; i < n; ++i) out.push_back(char(std::uint8_t(dataRng())));
        if (!ctx.Send(out.data(), out.size())) return done;
        sent += n;
        ++chunkNo;
        if (delay && !ctx.Sleep(delay)) return done;
    }
    // Cut and stall streams never get the end record, even when cutAfter is at or beyond the data
    // size.
    if (fault == BackupFault::CutAfter || fault == BackupFault::StallAfter) return done;
    out.clear();
    // The end record is type 1 with no data; under NoData it is the only record sent.
    head(out, 0, 1);
    ctx.Send(out.data(), out.size());
    return done;
}

}  // namespace simdevice
