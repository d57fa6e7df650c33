/*
 * Fetches the device's recording search list page by page and turns its records into list rows.
 * RunSearchList requests the newest page (STATE=LAST) and then earlier ones (PREV), cuts each
 * reply into 16-byte records with ParseSearchListReply, and appends them to the caller's vector
 * while telling the progress sink start, range, position and end. ListSearchRecords later maps
 * each record's event byte to event, channel and time texts, optionally through a FullListFilter.
 * HandOverRecording copies one chosen record into the shared g_BackupRequest for the backup page.
 */
#include "config/core/search_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/core/network_backup.h"
#include "kernel/cgi_client.h"

// The header's bytes 2 and 3 form a little-endian word whose bits 4 to 15 give the record count,
// which is then capped by what fits after the 4-byte header. Example: bytes 0xA0, 0x00 give 0x00A0
// >> 4 = 10 records, but a 100-byte body holds only (100 - 4) / 16 = 6, so 6 are returned.
std::vector<SearchListRecord> ParseSearchListReply(const std::uint8_t* body, std::size_t size)
{
    std::vector<SearchListRecord> out;
    // Fewer than 4 bytes cannot hold the header, so no records are returned.
    if (!body || size < 4) return out;
    const unsigned bufferSize = unsigned(body[2]) | unsigned(body[3]) << 8;
    std::size_t count = (bufferSize >> 4) & 0xFFF;
    count = std::min(count, (size - 4) / kSearchListRecordBytes);
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out[i].bytes, body + 4 + i * kSearchListRecordBytes, kSearchListRecordBytes);
    return out;
}

// Bytes 0x00 to 0x0F are alarm and 0x10 to 0x1F motion; 0x20, 0x30 and 0xF0 must match exactly,
// and any other byte gives an empty text.
std::string SearchEventText(std::uint8_t e)
{
    if (e <= 0x0F) return "ALARM";
    if (e <= 0x1F) return "MOTION";
    if (e == 0x20) return "TIMER";
    if (e == 0x30) return "MANUAL";
    if (e == 0xF0) return "SYSTEM";
    return {};
}

std::string SearchChannelText(std::uint8_t e)
{
    if (e <= 0x1F) {
        char text[8];
        // The low nibble is the zero-based channel, so 0x13 (motion) shows as " 4"; %2d pads
        // single digits to two columns.
        std::snprintf(text, sizeof text, "%2d", (e & 0x0F) + 1);
        return text;
    }
    if (e == 0x20 || e == 0x30 || e == 0xF0) return "ALL";
    return {};
}

// The year byte is an offset added to 2000 by SearchListRecord::Year and printed with four digits;
// two spaces separate the date from the time.
std::string SearchTimeText(const SearchListRecord& r)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d  %.2d:%.2d:%.2d", r.Year(), r.Month(), r.Day(), r.Hour(),
                  r.Minute(), r.Second());
    return text;
}

// typeValue, not the array index, is what goes into the TYPE parameter; the index is the combo
// position, and entry 0 is the full list.
const SearchListType kSearchListTypes[5] = {
    {"ALL", 8, "Full Record List"},       {"MANUAL", 3, "Manual Record List"},
    {"SYSTEM", 15, "System Record List"}, {"ALARM", 0, "Alarm Record List"},
    {"MOTION", 1, "Motion Record List"},
};

const SearchListType& SearchListTypeAt(int index)
{
    // An out-of-range index falls back to entry 0, so a bad selection still requests the full
    // list.
    return kSearchListTypes[index >= 0 && index < 5 ? index : 0];
}

// The indexes follow kSearchListTypes: 1 manual, 2 system, 3 alarm, 4 motion; 0 and any other
// index turn on all four flags.
FullListFilter FullListFilter::ForListType(int typeIndex)
{
    FullListFilter f;
    switch (typeIndex) {
    case 1: f.manual = true; break;
    case 2: f.system = true; break;
    case 3: f.alarm = true; break;
    case 4: f.motion = true; break;
    default: f.alarm = f.manual = f.motion = f.system = true; break;
    }
    return f;
}

// Uses the same byte ranges as SearchEventText, but 0x20 and unknown bytes return false, so a
// filtered list never shows them, even with all four flags set.
bool FullListFilter::Shows(std::uint8_t e) const
{
    if (e <= 0x0F) return alarm;
    if (e <= 0x1F) return motion;
    if (e == 0x30) return manual;
    if (e == 0xF0) return system;
    return false;
}

std::vector<FullListRow> ListSearchRecords(const std::vector<SearchListRecord>& records, const FullListFilter& filter,
                                           bool filtered)
{
    std::vector<FullListRow> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SearchListRecord& r = records[i];
        // An unfiltered listing keeps every record, including those Shows would reject.
        if (filtered && !filter.Shows(r.EventByte())) continue;
        FullListRow row;
        char number[16];
        // Row numbers count listed rows, not records, so they stay consecutive after filtering;
        // recordIndex keeps the record's position for the later hand-over.
        std::snprintf(number, sizeof number, "%2d", int(rows.size()) + 1);
        row.number = number;
        row.event = SearchEventText(r.EventByte());
        row.channel = SearchChannelText(r.EventByte());
        row.time = SearchTimeText(r);
        row.recordIndex = int(i);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Starts from ClearBackupRequest, so any field not set below keeps the cleared value: the channel
// for manual and system records, and the kind for 0x20 and unknown bytes.
void HandOverRecording(const SearchListRecord& r, int diskListIndex, int disk, const std::string& diskName)
{
    ClearBackupRequest();
    // A negative disk leaves g_BackupRequestDisk as ClearBackupRequest left it.
    if (disk >= 0) g_BackupRequestDisk = BackupRequestDisk{disk, diskName};
    g_BackupRequest.diskListIndex = std::uint8_t(diskListIndex);
    const std::uint8_t e = r.EventByte();
    if (e <= 0x1F) {
        g_BackupRequest.kind = e <= 0x0F ? KindAlarm : KindMotion;
        // The channel is one-based here: event byte 0x03 gives an alarm on channel 4.
        g_BackupRequest.channel = std::uint8_t((e & 0x0F) + 1);
    } else if (e == 0x30) {
        g_BackupRequest.kind = KindManual;
    } else if (e == 0xF0) {
        g_BackupRequest.kind = KindSystem;
    }
    // Copies record bytes 8 to 13 (year offset, month, day, hour, minute, second) into the six
    // bytes starting at year, which requires those request fields to lie next to each other in
    // that order.
    std::memcpy(&g_BackupRequest.year, r.bytes + 8, 6);
    // Set only after every other field is filled.
    g_BackupRequest.pending = 1;
}

// Example: with maximum 25 and pages of 10 records each, the first two pages store 10 and 20
// records, the third stores only 5, and the loop ends at records.size() == 25.
bool RunSearchList(int disk, int typeIndex, unsigned maximum, ProgressSink* progress,
                   std::vector<SearchListRecord>& records, const std::function<void(unsigned ms)>& pause)
{
    records.clear();
    // The capped value is also the progress range, so a larger maximum shows as
    // kSearchListMaxNumber.
    maximum = std::min(maximum, kSearchListMaxNumber);
    if (progress) {
        progress->Start();
        progress->Range(int(maximum));
    }
    std::vector<std::uint8_t> body(kSearchListReplyBytes);
    bool first = true;
    while (records.size() < maximum) {
        CgiRequest request(CGI_GETSEARCHLIST);
        request.AddCookie();
        request.AddStringParam("STATE", first ? "LAST" : "PREV");
        request.AddIntParam("HDD", disk);
        request.AddIntParam("TYPE", SearchListTypeAt(typeIndex).typeValue);
        first = false;
        // Zeroed before each request so a shorter reply leaves no bytes of the previous page
        // behind the received length.
        std::fill(body.begin(), body.end(), 0);
        UINT length = 0;
        if (!OrvixSendCommand(CGI_GETSEARCHLIST, request.GetUrl(), nullptr, 0, nullptr, body.data(), &length,
                              UINT(body.size()), 15, 15)) {
            if (progress) progress->End();
            records.clear();
            // On a failed request the records gathered so far are discarded, so the caller never
            // sees a partial list.
            return false;
        }
        // length is clamped to the buffer so that a reported length larger than the buffer cannot
        // make the parser read past it.
        const auto page = ParseSearchListReply(body.data(), std::min<std::size_t>(length, body.size()));
        for (const auto& r : page) {
            if (records.size() >= maximum) break;
            records.push_back(r);
        }
        if (progress) progress->Position(int(records.size()));
        // A page with fewer than kSearchListFullPage records is taken as the oldest one; the 500
        // ms wait happens before the bar is hidden.
        if (page.size() < std::size_t(kSearchListFullPage)) {
            if (pause)
                pause(500);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // On this path End reaches the sink twice, here and again after the loop.
            if (progress) progress->End();
            break;
        }
    }
    if (progress) progress->End();
    return true;
}
