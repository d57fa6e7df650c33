#pragma once
// The recording search list: "/GetSearchList.cgi" pages of 16-byte records,
// their texts, the list types, the Full List filter and the hand-off of one
// recording to the network backup page through g_BackupRequest.
// Widget-free; the page and the dialog are config/event_page.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/core/progress_sink.h"

inline constexpr std::size_t kSearchListReplyBytes = 2048;
inline constexpr std::size_t kSearchListRecordBytes = 16;
inline constexpr unsigned kSearchListMaxNumber = 2048;
inline constexpr int kSearchListFullPage = 10;

struct SearchListRecord {
    std::uint8_t bytes[16];
    std::uint8_t EventByte() const { return bytes[7]; }
    int Year() const { return 2000 + bytes[8]; }
    int Month() const { return bytes[9]; }
    int Day() const { return bytes[10]; }
    int Hour() const { return bytes[11]; }
    int Minute() const { return bytes[12]; }
    int Second() const { return bytes[13]; }
};
static_assert(sizeof(SearchListRecord) == 16);

// The records of one reply: (wBuffeSize >> 4) & 0xFFF, counting only the
// records that lie wholly inside the body. A body under 4 bytes gives none.
std::vector<SearchListRecord> ParseSearchListReply(const std::uint8_t* body, std::size_t size);

// Recording kinds (the high four bits of the event byte).
enum RecordKind : int { KindAlarm = 0, KindMotion = 1, KindTimer = 2, KindManual = 3, KindSystem = 15 };
// "ALARM", "MOTION", "TIMER", "MANUAL", "SYSTEM"; "" for other bytes.
std::string SearchEventText(std::uint8_t eventByte);
// "%2d" of channel for alarm and motion, "ALL" for the others ("" unknown).
std::string SearchChannelText(std::uint8_t eventByte);
// "%.4d-%.2d-%.2d  %.2d:%.2d:%.2d"
std::string SearchTimeText(const SearchListRecord& record);

struct SearchListType {
    const char* text;
    int typeValue;      // "TYPE"
    const char* title;  // list title
};
extern const SearchListType kSearchListTypes[5];
// The list type at a combo index; index 0 ("ALL") for an index out of range.
const SearchListType& SearchListTypeAt(int index);

// The Full List dialog's filter: flags for ALARM, MANUAL, MOTION, SYSTEM.
struct FullListFilter {
    bool alarm = false, manual = false, motion = false, system = false;
    // "ALL" sets all four; any other type only its own.
    static FullListFilter ForListType(int typeIndex);
    bool Shows(std::uint8_t eventByte) const;
};
struct FullListRow {
    std::string number, event, channel, time;
    int recordIndex = 0;
};
// At set-up every record is listed; after a filter click (filtered = true)
// only records of enabled kinds (TIMER records drop out).
std::vector<FullListRow> ListSearchRecords(const std::vector<SearchListRecord>& records, const FullListFilter& filter,
                                           bool filtered);

// Fills g_BackupRequest from a record (kind and channel from the event byte),
// and g_BackupRequestDisk with the disk at that list place and its name.
void HandOverRecording(const SearchListRecord& record, int diskListIndex, int disk = -1,
                       const std::string& diskName = {});

// "Download HDD List": pages with STATE=LAST, PREV ... for disk `disk` and the
// list type's TYPE, until `maximum` records are held or a page has fewer than
// 10. Returns false when a request failed (nothing is kept then).
// `pause` is called for the 500 ms wait after the last page (tests pass a
// no-op).
bool RunSearchList(int disk, int typeIndex, unsigned maximum, ProgressSink* progress,
                   std::vector<SearchListRecord>& records, const std::function<void(unsigned ms)>& pause = {});
