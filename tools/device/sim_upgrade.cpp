/*
 * Emulates the device's firmware upgrade over "/UpgradeFW.cgi". A part begins with an
 * Upgrade=Start chunk carrying FileSize and continues with full 900-byte chunks carrying only the
 * cookie. It ends with an Upgrade=Finished chunk whose size must exactly fill the declared size.
 * Attach also replaces "/Getvideo.cgi" with Hold, which parks requests carrying Fake=1 as hold
 * connections and passes all other requests to the handler installed before; it adds
 * "/GetVersion.cgi" as well. All progress, counters and logs live in one State guarded by its
 * mutex, shared by the handlers and the UpgradeReceiver accessors. Options inject stalls, drops,
 * refusals and a reboot without reply at chosen chunk indices.
 */
#include "device/sim_upgrade.h"

#include <algorithm>

namespace simdevice {

namespace {
constexpr std::size_t kChunk = 900;
// The largest part accepted is 65535 full chunks: 65535 × 900 = 58,981,500 bytes, the bound named
// in the FileSize refusal.
constexpr std::uint64_t kMaxPart = 65535ull * kChunk;

std::string KeyList(const HttpRequest& r)
{
    std::string s;
    for (const auto& p : r.params) s += (s.empty() ? "" : ",") + p.first;
    return s;
}

Reply Status(int status, std::string note = {})
{
    Reply r;
    r.status = status;
    r.note = std::move(note);
    return r;
}

bool IsPartName(const std::string& t)
{
    // An empty Type counts as a part name; it is checked at finish for parts started without a
    // Type.
    return t.empty() || t == "BOOT" || t == "KERNEL" || t == "HTML";
}
}  // namespace

struct UpgradeReceiver::State {
    mutable std::mutex mu;
    UpgradeOptions options;
    Device* device = nullptr;
    std::vector<ReceivedPart> parts;
    bool inPart = false;            // the last part still waits for chunks
    std::string partSession;
    int chunks = 0, cancels = 0, reboots = 0, holdsOpen = 0, holdsSeen = 0;
    // Incremented on each reboot; a hold that recorded a different value when it began ends its
    // wait.
    std::uint64_t rebootEpoch = 0;
    std::vector<std::string> holdSessions;
    std::vector<std::string> refusals;
    std::vector<std::pair<std::string, std::size_t>> chunkLog;
    // The "/Getvideo.cgi" handler found at Attach time; Hold forwards every request without Fake
    // to it.
    CommandHandler previousVideo;

    Reply Refuse(int status, std::string note)
    {
        // Callers hold mu; every refusal note is logged before the reply, so Refusals() lists them
        // in order.
        refusals.push_back(note);
        return Status(status, std::move(note));
    }

    Reply Chunk(CommandContext& ctx);
    Reply Hold(CommandContext& ctx);
};

Reply UpgradeReceiver::State::Chunk(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    const std::string session = ctx.session ? ctx.session->id : std::string();
    const std::string* upgrade = r.Param("Upgrade");
    const std::string keys = KeyList(r);
    {
        std::lock_guard<std::mutex> g(mu);
        // Every request is logged with its masked query and body size, cancels and later-refused
        // ones included.
        chunkLog.emplace_back(MaskedQuery(r.params, true), r.body.size());
    }

    if (upgrade && *upgrade == "Cancel") {
        std::lock_guard<std::mutex> g(mu);
        if (keys != "Upgrade,Cookie") return Refuse(400, "cancel keys [" + keys + "]");
        if (!r.body.empty()) return Refuse(400, "cancel with a body");
        // A cancel discards only a part still waiting for chunks; finished parts stay in the list.
        if (inPart) parts.pop_back();
        inPart = false;
        ++cancels;
        return Status(200, "upgrade cancelled");
    }

    int index;
    UpgradeOptions o;
    {
        std::lock_guard<std::mutex> g(mu);
        // Every non-cancel request takes an index, faulty and refused ones included, and the fault
        // indices in the options refer to this count.
        index = chunks++;
        o = options;
    }
    if (index == o.stallAtChunk) {
        // Waits in 20 ms steps until the device stops or Sleep returns false; the connection then
        // gets no reply.
        while (!ctx.Stopping() && ctx.Sleep(20)) {}
        Reply rr;
        rr.noReply = true;
        rr.note = "fault: stalled chunk";
        return rr;
    }
    if (index == o.refuseAtChunk) {
        std::lock_guard<std::mutex> g(mu);
        return Refuse(o.refuseStatus, "fault: chunk refused");
    }
    if (index == o.dropAtChunk) {
        Reply rr;
        rr.noReply = true;
        rr.note = "fault: chunk dropped";
        return rr;
    }

    // The hold request travels on its own connection and may be read a
    // moment after the first chunk; it is given a short while to arrive.
    auto holding = [&] { return std::find(holdSessions.begin(), holdSessions.end(), session) != holdSessions.end(); };
    // Polls every 10 ms, up to 2000 ms, for a hold from the same session, checking under the lock
    // each time; a failed Sleep ends the wait early and the check below decides.
    for (int waited = 0; o.requireHold && waited < 2000; waited += 10) {
        {
            std::lock_guard<std::mutex> g(mu);
            if (holding()) break;
        }
        if (!ctx.Sleep(10)) break;
    }
    std::lock_guard<std::mutex> g(mu);
    if (o.requireHold && !holding())
        return Refuse(412, "no hold connection for this session");
    const std::size_t body = r.body.size();
    // Every chunk kind needs 1..900 bytes; the start and finish rules below narrow this further.
    if (body == 0 || body > kChunk) return Refuse(400, "chunk body of " + std::to_string(body) + " bytes");

    if (upgrade && *upgrade == "Start") {
        const bool withType = keys == "Upgrade,FileSize,Type,Cookie";
        if (!withType && keys != "Upgrade,FileSize,Cookie") return Refuse(400, "start keys [" + keys + "]");
        std::uint64_t size = 0;
        if (!ParseDecimal(*r.Param("FileSize"), kMaxPart, size) || size == 0)
            return Refuse(400, "FileSize must be 1..58981500");
        std::uint64_t type = 0;
        if (withType && !ParseDecimal(*r.Param("Type"), 11, type)) return Refuse(400, "set Type must be 0..11");
        // The first chunk is the whole part when it fits in one chunk, else exactly 900 bytes:
        // FileSize 1500 needs 900 here, and FileSize 400 needs 400 and completes the part at once.
        if (body != std::min<std::uint64_t>(kChunk, size))
            return Refuse(400, "first chunk of " + std::to_string(body) + " bytes for a part of " + std::to_string(size));
        std::string note;
        // A new start while a part is open drops that unfinished part instead of refusing the
        // start.
        if (inPart) {
            parts.pop_back();
            note = "unfinished part dropped; ";
        }
        ReceivedPart p;
        p.startType = withType ? *r.Param("Type") : std::string();
        p.fileSize = static_cast<std::uint32_t>(size);
        p.data.assign(r.body.begin(), r.body.end());
        p.chunks = 1;
        p.complete = size <= kChunk;
        parts.push_back(std::move(p));
        inPart = !parts.back().complete;
        // Later chunks of this part are accepted only from this session.
        partSession = session;
        return Status(200, note + "part started");
    }

    if (!inPart) return Refuse(409, "chunk without a started part");
    if (session != partSession) return Refuse(409, "chunk of another session");
    ReceivedPart& p = parts.back();
    // The bytes still owed for the part; a middle chunk must stay below this value, so it never
    // goes negative.
    const std::size_t left = p.fileSize - p.data.size();

    if (!upgrade) {
        if (keys != "Cookie") return Refuse(400, "middle chunk keys [" + keys + "]");
        // A middle chunk must carry a full 900 bytes and leave at least one byte for the finish:
        // with 1000 left, 900 are taken and 100 remain; with 900 left, the next chunk must be the
        // finish.
        if (body != kChunk || body >= left) return Refuse(400, "middle chunk of " + std::to_string(body) + " bytes");
        p.data.insert(p.data.end(), r.body.begin(), r.body.end());
        ++p.chunks;
        return Status(200);
    }
    if (*upgrade != "Finished") return Refuse(400, "Upgrade=" + *upgrade);
    const bool reboot = keys == "Upgrade,Type,Reboot,Cookie";
    if (!reboot && keys != "Upgrade,Type,Cookie") return Refuse(400, "finish keys [" + keys + "]");
    if (reboot && *r.Param("Reboot") != "1") return Refuse(400, "Reboot must be 1");
    const std::string& type = *r.Param("Type");
    // A part started with a Type must finish with that same Type; a part started without one must
    // finish with BOOT, KERNEL, HTML or an empty Type.
    if (p.startType.empty() ? !IsPartName(type) : type != p.startType)
        return Refuse(400, "Type " + type + " does not match the part");
    // For example, FileSize 1500 after a 900-byte start leaves 600, so the finish chunk must carry
    // exactly 600 bytes.
    if (body != left) return Refuse(400, "last chunk of " + std::to_string(body) + " bytes, " + std::to_string(left) + " expected");
    p.data.insert(p.data.end(), r.body.begin(), r.body.end());
    ++p.chunks;
    p.finishType = type;
    p.hasFinishType = true;
    p.complete = true;
    p.reboot = reboot;
    inPart = false;
    if (!reboot) return Status(200, "part finished");
    // The new firmware is written and the device restarts: every session
    // ends and the hold connections close.
    ++reboots;
    ++rebootEpoch;
    // Ending the sessions and the epoch change above together make every waiting Hold loop exit.
    if (device) device->EndAllSessions();
    if (o.rebootWithoutReply) {
        Reply rr;
        rr.noReply = true;
        rr.note = "reboot without reply";
        return rr;
    }
    return Status(200, "upgrade finished, rebooting");
}

Reply UpgradeReceiver::State::Hold(CommandContext& ctx)
{
    const HttpRequest& r = ctx.request;
    const std::string* fake = r.Param("Fake");
    // Without Fake this is an ordinary video request; the previous handler is copied under the
    // lock and called outside it, so a long stream does not hold mu.
    if (!fake) {
        CommandHandler next;
        {
            std::lock_guard<std::mutex> g(mu);
            next = previousVideo;
        }
        if (next) return next(ctx);
        return Status(404, "no video stream here");
    }
    std::uint64_t epoch;
    const std::string session = ctx.session ? ctx.session->id : std::string();
    {
        std::lock_guard<std::mutex> g(mu);
        const std::string keys = KeyList(r);
        if (keys != "Cookie,Fake" || *fake != "1") return Refuse(400, "hold keys [" + keys + "] Fake=" + *fake);
        if (!r.body.empty()) return Refuse(400, "hold request with a body");
        ++holdsOpen;
        ++holdsSeen;
        // Registering the session here is what lets Chunk's requireHold wait succeed for that
        // session.
        holdSessions.push_back(session);
        epoch = rebootEpoch;
    }
    // Nothing is sent: the connection is held until the client closes it,
    // the device reboots or stops.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu);
            if (rebootEpoch != epoch) break;
        }
        if (ctx.Stopping() || !ctx.Sleep(20)) break;
    }
    {
        std::lock_guard<std::mutex> g(mu);
        --holdsOpen;
        // Only one entry is removed, so when two holds share a session, the one still open stays
        // registered.
        auto it = std::find(holdSessions.begin(), holdSessions.end(), session);
        if (it != holdSessions.end()) holdSessions.erase(it);
    }
    Reply rr;
    rr.noReply = true;
    rr.note = "hold ended";
    return rr;
}

std::shared_ptr<UpgradeReceiver> UpgradeReceiver::Attach(Device& device, UpgradeOptions options)
{
    auto rx = std::shared_ptr<UpgradeReceiver>(new UpgradeReceiver());
    rx->m_state = std::make_shared<State>();
    // The handlers capture this shared state, so it lives as long as the device keeps the
    // commands, even after the returned receiver is gone.
    auto st = rx->m_state;
    st->options = std::move(options);
    st->device = &device;
    // Read before the replacement below, so Hold can still reach the earlier video handler.
    CommandEntry video = device.Command("/Getvideo.cgi");
    st->previousVideo = video.handler;

    device.SetCommand(CommandEntry{"/UpgradeFW.cgi", true, kSupervisor, false, CookiePlace::Last,
                                   [st](CommandContext& c) { return st->Chunk(c); }});
    device.SetCommand(CommandEntry{"/GetVersion.cgi", true, kGuest, false, CookiePlace::First,
                                   [st](CommandContext& c) {
                                       // The cookie must be the only key.
                                       if (c.request.params.size() != 1)
                                           return Status(400, "version keys [" + KeyList(c.request) + "]");
                                       std::lock_guard<std::mutex> g(st->mu);
                                       Reply r;
                                       r.body = st->options.versionText;
                                       return r;
                                   }});
    device.SetCommand(CommandEntry{"/Getvideo.cgi", true, kGuest, false, CookiePlace::First,
                                   [st](CommandContext& c) { return st->Hold(c); }});
    return rx;
}

void UpgradeReceiver::SetOptions(const UpgradeOptions& options)
{
    std::lock_guard<std::mutex> g(m_state->mu);
    m_state->options = options;
}

std::vector<ReceivedPart> UpgradeReceiver::Parts() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->parts;
}

int UpgradeReceiver::ChunksReceived() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->chunks;
}
int UpgradeReceiver::Cancels() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->cancels;
}
int UpgradeReceiver::Reboots() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->reboots;
}
int UpgradeReceiver::HoldsOpen() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->holdsOpen;
}
int UpgradeReceiver::HoldsSeen() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->holdsSeen;
}
std::vector<std::string> UpgradeReceiver::Refusals() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->refusals;
}
std::vector<std::pair<std::string, std::size_t>> UpgradeReceiver::ChunkLog() const
{
    std::lock_guard<std::mutex> g(m_state->mu);
    return m_state->chunkLog;
}
void UpgradeReceiver::Reset()
{
    // Holds, holdsSeen, rebootEpoch, partSession and options are kept, so a hold still open stays
    // counted after a reset.
    std::lock_guard<std::mutex> g(m_state->mu);
    m_state->chunkLog.clear();
    m_state->parts.clear();
    m_state->inPart = false;
    m_state->chunks = m_state->cancels = m_state->reboots = 0;
    m_state->refusals.clear();
}

}  // namespace simdevice
