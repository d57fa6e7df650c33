#pragma once
// The device's event log: "/Getlog.cgi" (count, then pages of 32-byte
// records, newest page first) and "/ClearLog.cgi", the two record layouts,
// their event texts and filter check boxes, and the listing rules of the log
// dialogs. Widget-free; the dialogs live in config/server_log_dialogs.h.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/core/progress_sink.h"
#include "platform/sync.h"

inline constexpr std::size_t kLogRecordBytes = 32;
inline constexpr int kLogBufferRecords = 2048;
inline constexpr std::size_t kLogBufferBytes = kLogRecordBytes * kLogBufferRecords;  // 65,536
inline constexpr std::uint32_t kLogEmptyEventId = 0xFFFF;
inline constexpr int kLogDefaultMaxCount = 300;
inline constexpr std::size_t kLogCountReplyBytes = 256;
inline constexpr int kLogFullPageRecords = 30;

// ZK10 family (32 bytes, little-endian).
struct DvrLogRecord {
    std::uint32_t event_id;   // 0: one event bit; 0xFFFF = empty entry
    std::uint8_t time[6];     // 4: shown in stored order
    std::uint8_t channel;     // 10: 0 = "NO"
    char user[16];            // 11: zero-terminated
    std::uint8_t ddnsResult;  // 27: non-zero = success
    std::uint8_t unused[4];   // 28
};
// Other models (32 bytes, little-endian).
struct ServerLogRecord {
    std::uint32_t event_id;  // 0
    std::uint8_t time[6];    // 4
    std::uint8_t inputs;     // 10: bit n = alarm input n + 1
    char user[21];           // 11: zero-terminated within the record
};
static_assert(sizeof(DvrLogRecord) == kLogRecordBytes);
static_assert(sizeof(ServerLogRecord) == kLogRecordBytes);

// Decodes one record from 32 bytes (the event word little-endian; the user
// name is always terminated in the result).
DvrLogRecord DecodeDvrLogRecord(const std::uint8_t* bytes);
ServerLogRecord DecodeServerLogRecord(const std::uint8_t* bytes);

std::string DvrLogEventText(const DvrLogRecord& record);
std::string ServerLogEventText(const ServerLogRecord& record);
// "%.2d-%.2d-%.2d %.2d:%.2d:%.2d" of the six bytes in stored order.
std::string LogTimeText(const std::uint8_t time[6]);

// One filter check box of a log dialog.
struct LogFilterBox {
    int id;
    std::uint32_t bit;
    const char* caption;
    bool hidden;
};
inline constexpr std::uint32_t kDvrLogInitialMask = 0x1CFFF;
inline constexpr std::uint32_t kServerLogInitialMask = 0x7F7F37;
extern const LogFilterBox kDvrLogFilterBoxes[14];
extern const LogFilterBox kServerLogFilterBoxes[11];

enum class LogLayout { Dvr, Server };

struct LogRow {
    std::string number;   // "%2d" from 1 in listing order
    std::string event;
    std::string time;
    std::string channel;  // DVR log only
    int recordIndex = 0;  // position in the buffer
};
// The rows a log dialog lists: records whose event shares a bit with the
// mask, never 0xFFFF, in buffer order. `count` is cut to what `bytes` holds.
std::vector<LogRow> ListLogRecords(LogLayout layout, const std::uint8_t* bytes, std::size_t byteCount, int count,
                                   std::uint32_t mask);

// The count reply "...COUNT=n;...": n is the decimal number after "COUNT=" up
// to the next ';'. False when the key, its '=', the ';' or the number are
// missing or malformed (the fetch then reports a failed request).
bool ParseLogCount(std::string_view reply, long& count);

// Outcome posted to the General page (WM_SERVERLOGDONE's wParam); Stopped
// posts nothing.
enum ServerLogResult : int { ServerLogStopped = 0, ServerLogReceived = 1, ServerLogEmpty = 2, ServerLogFailed = 4 };

// The General page's side of a fetch: the record buffer (zeroed before each
// fetch), the received count, the maximum count and the stop event. Shared
// so that a fetch thread given up by a bounded end never writes freed memory.
struct ServerLogBuffer {
    std::vector<std::uint8_t> records = std::vector<std::uint8_t>(kLogBufferBytes, 0);
    std::atomic<int> received{0};
    int maxCount = kLogDefaultMaxCount;  // 0 to 2048
    plat::EventHandle stop = plat::CreateEvent(true, false);
};

// The fetch thread's routine (Get_Server_Log_Thread): count, then pages with
// STATE=LAST, PRE, PRE ... Drives `progress` (may be null) with 1, 2 (n),
// 3 (received) and 4 at every exit after the start.
ServerLogResult FetchServerLog(ServerLogBuffer& buffer, ProgressSink* progress);

// "/ClearLog.cgi" with only the Cookie; no reply body is read.
bool ClearServerLog();
