/*
 * Reads the device's event log over CGI and turns its 32-byte records into rows for the log
 * dialogs. FetchServerLog first requests the entry count and parses it with ParseLogCount, then
 * pulls pages newest first straight into the shared ServerLogBuffer, reporting to the progress
 * sink and checking the buffer's stop event between steps. ListLogRecords later walks that buffer,
 * skips empty or masked-out entries, and decodes each record with the DVR or server layout into
 * number, event, time and channel texts. ClearServerLog sends the clear request on its own.
 */
#include "config/core/server_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/cgi_client.h"

namespace {

// Little-endian: bytes 01 02 00 00 give 0x0201.
std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The 96-byte buffer holds either caption plus the longest user name the decoders leave, which is
// 15 characters for the DVR layout and 20 for the server layout.
std::string withUser(const char* what, const char* user)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s ( %s )", what, user);
    return text;
}

}  // namespace

// Each entry pairs a dialog control id with the event bit that box adds to or removes from the
// listing mask. Event 0x800 has a text in DvrLogEventText but no box here.
const LogFilterBox kDvrLogFilterBoxes[14] = {
    {1442, 0x1, "POWER ON", false},       {1443, 0x2, "VIDEO LOSS", false},
    {1445, 0x4, "HDD FULL", false},       {1449, 0x8, "EMAIL FAILED", false},
    {1450, 0x10, "FTP FAILED", false},    {1446, 0x20, "KEY LOCK", false},
    {1447, 0x40, "KEY UNLOCK", false},    {1448, 0x80, "RESET DEFAULT", false},
    {1444, 0x100, "REMOTE LOGIN", false}, {1451, 0x200, "HDD ERROR", false},
    {1452, 0x400, "HDD DMA ERROR", false}, {1453, 0x4000, "DDNS", false},
    {1454, 0x8000, "PPPOE", false},       {1455, 0x10000, "DHCP", false},
};

// hidden is true only for the 0x100 and 0x200 entries; event 0x40000 has a text in
// ServerLogEventText but no box here.
const LogFilterBox kServerLogFilterBoxes[11] = {
    {1442, 0x1, "POWER ON", false},        {1448, 0x2, "RESET DEFAULT", false},
    {1462, 0x4, "ALARM", false},           {1444, 0x10, "REMOTE LOGIN", false},
    {1445, 0x20, "REMOTE LOGOUT", false},  {1446, 0x100, "MAIL SUCCESS", true},
    {1447, 0x200, "FTP_SUCCESS", true},    {1451, 0x1000, "PPPOE SUCCESS", false},
    {1449, 0x10000, "MAIL FAILED", false}, {1450, 0x20000, "FTP FAILED", false},
    {1452, 0x100000, "PPPOE FAILED", false},
};

// Reads the DvrLogRecord layout field by field: event word at offset 0, time at 4, channel at 10,
// user at 11 to 26, DDNS result at 27, then four bytes at 28. The caller must supply 32 readable
// bytes.
DvrLogRecord DecodeDvrLogRecord(const std::uint8_t* bytes)
{
    DvrLogRecord r{};
    r.event_id = readU32(bytes);
    std::memcpy(r.time, bytes + 4, 6);
    r.channel = bytes[10];
    std::memcpy(r.user, bytes + 11, sizeof r.user);
    r.user[sizeof r.user - 1] = 0;  // a name filling the field is cut by one character
    r.ddnsResult = bytes[27];
    std::memcpy(r.unused, bytes + 28, 4);
    return r;
}

// The first 11 bytes match the DVR layout; the user field runs to the end of the record, and its
// last byte is forced to 0 so the name always ends inside the record.
ServerLogRecord DecodeServerLogRecord(const std::uint8_t* bytes)
{
    ServerLogRecord r{};
    r.event_id = readU32(bytes);
    std::memcpy(r.time, bytes + 4, 6);
    r.inputs = bytes[10];
    std::memcpy(r.user, bytes + 11, sizeof r.user);
    r.user[sizeof r.user - 1] = 0;
    return r;
}

// Matches the whole event word, not single bits, so a word with two bits set falls through to NO
// EVENT.
std::string DvrLogEventText(const DvrLogRecord& record)
{
    switch (record.event_id) {
    case 0x1: return "POWER ON";
    case 0x2: return "VIDEO LOSS";
    case 0x4: return "HDD FULL";
    case 0x8: return "EMAIL FAILED";
    case 0x10: return "FTP FAILED";
    case 0x20: return "KEY LOCK";
    case 0x40: return "KEY UNLOCK";
    case 0x80: return "RESET DEFAULT";
    case 0x100: return withUser("REMOTE LOGIN", record.user);
    case 0x200: return "HDD ERROR";
    case 0x400: return "HDD DMA ERROR";
    case 0x800: return "USB_ERROR";
    // The same event bit gives success or failure depending on byte 27.
    case 0x4000: return record.ddnsResult ? "DDNS UPDATE SUCCESS" : "DDNS UPDATE FAIL";
    case 0x8000: return "PPPOE SUCCESS";
    case 0x10000: return "DHCP SUCCESS";
    default: return "NO EVENT";
    }
}

std::string ServerLogEventText(const ServerLogRecord& record)
{
    switch (record.event_id) {
    case 0x1: return "POWER ON";
    case 0x2: return "RESET DEFAULT";
    case 0x4: {
        // Reports only the lowest set input bit: inputs 0x06 give "ALARM (2)", and no set bits
        // give plain "ALARM".
        for (int bit = 0; bit < 8; ++bit)
            if (record.inputs & (1u << bit)) {
                char text[32];
                std::snprintf(text, sizeof text, "ALARM (%.1d)", bit + 1);
                return text;
            }
        return "ALARM";
    }
    case 0x10: return withUser("REMOTE LOGIN", record.user);
    case 0x20: return withUser("REMOTE LOGOUT", record.user);
    case 0x100: return "EMAIL SUCCESS";
    case 0x200: return "FTP SUCCESS";
    case 0x1000: return "PPPOE SUCCESS";
    case 0x10000: return "EMAIL FAILED";
    case 0x20000: return "FTP FAILED";
    case 0x40000: return "SNTP FAILED";
    case 0x100000: return "PPPOE FAILED";
    default: return "NO EVENT";
    }
}

// The bytes are printed in stored order with no offset added, each padded to at least two digits,
// so a first byte of 9 prints as "09".
std::string LogTimeText(const std::uint8_t time[6])
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2d-%.2d-%.2d %.2d:%.2d:%.2d", time[0], time[1], time[2], time[3], time[4],
                  time[5]);
    return text;
}

// Example: with mask 0x1 and records whose event words are 0x1, 0x100 and 0x1, two rows are
// listed, numbered " 1" and " 2", with recordIndex 0 and 2. count is first cut to the whole
// records in byteCount and to kLogBufferRecords.
std::vector<LogRow> ListLogRecords(LogLayout layout, const std::uint8_t* bytes, std::size_t byteCount, int count,
                                   std::uint32_t mask)
{
    std::vector<LogRow> rows;
    if (!bytes || count <= 0) return rows;
    const int held = int(std::min<std::size_t>(byteCount / kLogRecordBytes, std::size_t(kLogBufferRecords)));
    count = std::min(count, held);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes + std::size_t(i) * kLogRecordBytes;
        const std::uint32_t id = readU32(p);
        if (id == kLogEmptyEventId || (id & mask) == 0) continue;
        LogRow row;
        char number[16];
        std::snprintf(number, sizeof number, "%2d", int(rows.size()) + 1);
        row.number = number;
        row.recordIndex = i;
        if (layout == LogLayout::Dvr) {
            const DvrLogRecord r = DecodeDvrLogRecord(p);
            row.event = DvrLogEventText(r);
            row.time = LogTimeText(r.time);
            // Channel 0 shows as "NO"; any other value prints in decimal as stored.
            if (r.channel == 0) {
                row.channel = "NO";
            } else {
                row.channel = std::to_string(r.channel);
            }
        } else {
            const ServerLogRecord r = DecodeServerLogRecord(p);
            row.event = ServerLogEventText(r);
            // Server-layout records with bit 0x1 in the event word get an empty time text.
            if (!(r.event_id & 0x1)) row.time = LogTimeText(r.time);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Example: "X=1;COUNT=120;" yields 120. An empty number, any non-digit such as a sign or a space,
// or no ';' after the key makes it return false and leaves count unchanged.
bool ParseLogCount(std::string_view reply, long& count)
{
    // The reply may be NUL-padded; only the text before the first NUL counts.
    reply = reply.substr(0, reply.find('\0'));
    const std::size_t key = reply.find("COUNT=");
    if (key == std::string_view::npos) return false;
    const std::size_t start = key + 6;
    const std::size_t end = reply.find(';', start);
    if (end == std::string_view::npos || end == start) return false;
    long value = 0;
    for (std::size_t i = start; i < end; ++i) {
        const char c = reply[i];
        if (c < '0' || c > '9') return false;
        if (value > 100000000) return false;  // far beyond any log
        value = value * 10 + (c - '0');
    }
    count = value;
    return true;
}

// Returns ServerLogEmpty when the device reports zero entries, before any progress command; after
// Start, every return sends End. Because the page loop is do-while, a maxCount of 0 with a
// non-zero count still sends one page request and ends with received set to 0.
ServerLogResult FetchServerLog(ServerLogBuffer& buffer, ProgressSink* progress)
{
    // The helpers hide the null check on progress and the test of the stop event, which may itself
    // be null.
    auto start = [&] { if (progress) progress->Start(); };
    auto range = [&](int v) { if (progress) progress->Range(v); };
    auto position = [&](int v) { if (progress) progress->Position(v); };
    auto end = [&] { if (progress) progress->End(); };
    auto stopped = [&] { return buffer.stop && buffer.stop->IsSet(); };

    // 1. The number of entries.
    std::vector<char> countReply(kLogCountReplyBytes, 0);
    UINT length = 0;
    {
        CgiRequest request(CGI_GETLOG);
        request.AddCookie();
        request.AddStringParam("STATE", "COUNT");
        if (!OrvixSendCommand(CGI_GETLOG, request.GetUrl(), nullptr, 0, nullptr, countReply.data(), &length,
                              UINT(countReply.size()), 15, 15))
            return stopped() ? ServerLogStopped : ServerLogFailed;
    }
    long n = 0;
    if (!ParseLogCount(std::string_view(countReply.data(), std::min<std::size_t>(length, countReply.size())), n))
        return ServerLogFailed;  // a count reply we cannot read is a failed request
    // An empty log sends neither Start nor End to the sink.
    if (n == 0) return ServerLogEmpty;
    // maxCount is clamped to 0..2048, so the requested number can never exceed the buffer.
    const int maxCount = std::clamp(buffer.maxCount, 0, kLogBufferRecords);
    n = std::min<long>(n, maxCount);
    start();
    range(int(n));

    // 2. Pages, newest first, straight into the buffer.
    std::vector<std::uint8_t> page(kCgiReceiveBufferSize, 0);
    int received = 0;
    bool first = true;
    do {
        if (stopped()) {
            end();
            return ServerLogStopped;
        }
        CgiRequest request(CGI_GETLOG);
        request.AddCookie();
        // The first request asks for the newest page (LAST), and each later one for the page
        // before it (PRE).
        request.AddStringParam("STATE", first ? "LAST" : "PRE");
        first = false;
        UINT got = 0;
        std::fill(page.begin(), page.end(), 0);
        const BOOL ok = OrvixSendCommand(CGI_GETLOG, request.GetUrl(), nullptr, 0, nullptr, page.data(), &got,
                                         UINT(page.size()), 15, 15);
        if (!ok) {
            end();
            return stopped() ? ServerLogStopped : ServerLogFailed;
        }
        // Checked again after the reply so that a stop during the request keeps the page out of
        // the buffer.
        if (stopped()) {
            end();
            return ServerLogStopped;
        }
        // Only whole records count; a trailing partial record is dropped.
        const int k = int(std::min<std::size_t>(got, page.size()) / kLogRecordBytes);
        if (k == 0) break;
        // Only up to the 2048th record is kept; the rest of the page is dropped.
        const int room = kLogBufferRecords - received;
        // Example: with received at 2040, a 30-record page stores only 8 records but still raises
        // received to 2070.
        const int stored = std::min(k, room);
        if (stored > 0)
            std::memcpy(buffer.records.data() + std::size_t(received) * kLogRecordBytes, page.data(),
                        std::size_t(stored) * kLogRecordBytes);
        // received counts every record the device sent, while buffer.received is kept at or below
        // the buffer size.
        received += k;
        buffer.received = std::min(received, kLogBufferRecords);
        // A page shorter than kLogFullPageRecords is taken as the last one, and the loop leaves
        // before a position update for it.
        if (k < kLogFullPageRecords) break;
        position(received);
    } while (received < kLogBufferRecords && received < n);

    // The final count is cut to the buffer and to n, so records beyond n on the last full page are
    // not shown. Example: n 40 and two full pages of 30 give received 60 and shown 40.
    int shown = received;
    if (shown > kLogBufferRecords)
        shown = kLogBufferRecords;
    else if (shown > n)
        shown = int(n);
    buffer.received = shown;
    end();
    return ServerLogReceived;
}

// Success means only that the request went through; no reply is read.
bool ClearServerLog()
{
    CgiRequest request(CGI_CLEARLOG);
    request.AddCookie();
    return OrvixSendCommand(CGI_CLEARLOG, request.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15) != 0;
}
