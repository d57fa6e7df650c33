// Recording search list: record layout, texts, filter, hand-off and the
// paged search against the simulated device on loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "config/core/network_backup.h"
#include "config/core/search_list.h"
#include "support/archive_env.h"

namespace {

// Builds a record whose every byte is 0xEE except byte 7, the event byte, and bytes 8 to 13, which
// hold a two-digit year, month, day, hour, minute and second. Any result that depends on another
// byte therefore sees 0xEE rather than zero.
SearchListRecord Rec(std::uint8_t event, std::uint8_t y, std::uint8_t mo, std::uint8_t d, std::uint8_t h,
                     std::uint8_t mi, std::uint8_t s)
{
    SearchListRecord r{};
    std::memset(r.bytes, 0xEE, sizeof r.bytes);
    r.bytes[7] = event;
    r.bytes[8] = y;
    r.bytes[9] = mo;
    r.bytes[10] = d;
    r.bytes[11] = h;
    r.bytes[12] = mi;
    r.bytes[13] = s;
    return r;
}

// The high nibble of the event byte selects the event text. For ALARM and MOTION, the channel text
// is the low nibble plus one, right-aligned to two characters: 0x00 gives " 1" and 0x1A gives
// "11".
struct EventCase {
    std::uint8_t byte;
    const char* event;
    const char* channel;
};
class SearchEvent : public ::testing::TestWithParam<EventCase> {};
TEST_P(SearchEvent, Texts)
{
    EXPECT_EQ(SearchEventText(GetParam().byte), GetParam().event);
    EXPECT_EQ(SearchChannelText(GetParam().byte), GetParam().channel);
}
// TIMER, MANUAL and SYSTEM show "ALL" as the channel. 0x21, a timer kind with a nonzero low
// nibble, is expected to give empty texts.
INSTANTIATE_TEST_SUITE_P(All, SearchEvent,
                         ::testing::Values(EventCase{0x00, "ALARM", " 1"}, EventCase{0x0F, "ALARM", "16"},
                                           EventCase{0x1A, "MOTION", "11"}, EventCase{0x20, "TIMER", "ALL"},
                                           EventCase{0x30, "MANUAL", "ALL"}, EventCase{0xF0, "SYSTEM", "ALL"},
                                           EventCase{0x21, "", ""}));

TEST(SearchRecord, TimeText)
{
    // The year byte 24 is printed as 2024, and two spaces separate the date from the time.
    EXPECT_EQ(SearchTimeText(Rec(0, 24, 3, 5, 7, 8, 9)), "2024-03-05  07:08:09");
}

TEST(SearchReply, CountOnlyRecordsInsideTheBody)
{
    // The body is a 4-byte header followed by 16-byte records. Bytes 2 and 3 hold a little-endian
    // byte count, so 30 * 16 claims 30 records, but only 48 bytes follow.
    std::vector<std::uint8_t> body(4 + 3 * 16, 0);
    body[2] = std::uint8_t((30 * 16) & 0xFF);  // claims 30
    body[3] = std::uint8_t((30 * 16) >> 8);
    EXPECT_EQ(ParseSearchListReply(body.data(), body.size()).size(), 3u);
    body.resize(4 + 2 * 16 + 7);  // a short third record
    // 4 + 32 + 7 bytes leave two whole records. The partial third record is dropped rather than
    // read past the end.
    EXPECT_EQ(ParseSearchListReply(body.data(), body.size()).size(), 2u);
    // A length of 3 cannot even hold the header, so nothing is parsed.
    EXPECT_TRUE(ParseSearchListReply(body.data(), 3).empty());
    std::vector<std::uint8_t> full(2048, 0);
    full[2] = 0xF0;
    full[3] = 0xFF;  // 0xFFF records claimed
    // The claim of 0xFFF0 bytes is capped by the 2048-byte body: (2048 - 4) / 16 = 127.75, so 127
    // whole records are counted.
    EXPECT_EQ(ParseSearchListReply(full.data(), full.size()).size(), 127u);
}

// index selects an entry of the list-type table; type is the value that table gives the device;
// the flags are the filter that FullListFilter::ForListType builds for that index.
struct TypeCase {
    int index;
    int type;
    const char* title;
    bool alarm, manual, motion, system;
};
class SearchTypes : public ::testing::TestWithParam<TypeCase> {};
TEST_P(SearchTypes, ValueTitleAndFilter)
{
    const auto& c = GetParam();
    EXPECT_EQ(SearchListTypeAt(c.index).typeValue, c.type);
    EXPECT_STREQ(SearchListTypeAt(c.index).title, c.title);
    const auto f = FullListFilter::ForListType(c.index);
    EXPECT_EQ(f.alarm, c.alarm);
    EXPECT_EQ(f.manual, c.manual);
    EXPECT_EQ(f.motion, c.motion);
    EXPECT_EQ(f.system, c.system);
}
// Index 9 lies past the five listed entries and is expected to fall back to the Full Record List
// entry and its all-on filter.
INSTANTIATE_TEST_SUITE_P(All, SearchTypes,
                         ::testing::Values(TypeCase{0, 8, "Full Record List", true, true, true, true},
                                           TypeCase{1, 3, "Manual Record List", false, true, false, false},
                                           TypeCase{2, 15, "System Record List", false, false, false, true},
                                           TypeCase{3, 0, "Alarm Record List", true, false, false, false},
                                           TypeCase{4, 1, "Motion Record List", false, false, true, false},
                                           TypeCase{9, 8, "Full Record List", true, true, true, true}));

TEST(FullList, FilterAndHandOverOfTheShownRecord)
{
    std::vector<SearchListRecord> recs = {Rec(0x03, 24, 1, 2, 3, 4, 5), Rec(0x20, 24, 1, 2, 3, 4, 6),
                                          Rec(0x1A, 25, 6, 7, 8, 9, 10), Rec(0x30, 25, 1, 1, 1, 1, 1)};
    // With the third argument false, the TIMER record 0x20 passes the full filter, so all four
    // records are listed.
    auto rows = ListSearchRecords(recs, FullListFilter::ForListType(0), false);
    ASSERT_EQ(rows.size(), 4u);  // TIMER listed at set-up
    auto f = FullListFilter::ForListType(0);
    f.alarm = false;
    // With the third argument true, timer records are dropped. Clearing alarm removes 0x03 as
    // well, leaving the motion and manual records.
    rows = ListSearchRecords(recs, f, true);
    ASSERT_EQ(rows.size(), 2u);  // no alarm, no timer
    // Row numbers count the shown rows from 1, padded to two characters. recordIndex still points
    // back into recs, here at index 2.
    EXPECT_EQ(rows[0].number, " 1");
    EXPECT_EQ(rows[0].event, "MOTION");
    EXPECT_EQ(rows[0].channel, "11");
    HandOverRecording(recs[std::size_t(rows[0].recordIndex)], 2);
    // The first 12 bytes of g_BackupRequest are compared raw. Bytes 2 to 7 carry the recording's
    // date and time, byte 8 carries the second argument (2), byte 9 carries channel 11, and byte 1
    // holds 1 for motion, which matches the Motion list's type value.
    const std::uint8_t want[12] = {1, 1, 25, 6, 7, 8, 9, 10, 2, 11, 0, 0};
    EXPECT_EQ(std::memcmp(&g_BackupRequest, want, 12), 0);
    HandOverRecording(recs[3], 0);
    // For a manual record, byte 1 holds 3, the Manual list's type value, and the channel stays 0.
    const std::uint8_t manual[12] = {1, 3, 25, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&g_BackupRequest, manual, 12), 0);
    HandOverRecording(recs[1], 0);  // a timer record: kind and channel stay 0
    EXPECT_EQ(g_BackupRequest.kind, 0);
    EXPECT_EQ(g_BackupRequest.channel, 0);
    ClearBackupRequest();
    EXPECT_EQ(g_BackupRequest.pending, 0);
}

TEST(DiskMap, NamesAndTables)
{
    DvrHddReply reply;
    std::uint8_t body[40] = {};
    // 0x27 sets bits 0, 1, 2 and 5. Disk 2 is expected to be left out of the list, and disk 5 is
    // named EXT-02.
    body[0] = 0x27;  // disks 0, 1, 2, 5
    // Replies must hold at least 33 bytes: 32 is refused, and the 33-byte reply below is accepted.
    EXPECT_FALSE(ParseDvrHddReply(body, 32, reply));  // short replies are refused
    ASSERT_TRUE(ParseDvrHddReply(body, sizeof body, reply));
    auto list = BuildDiskList(reply);
    EXPECT_EQ(list.names, (std::vector<std::string>{"MASTER", "SLAVE", "EXT-02"}));
    EXPECT_EQ(list.DiskAt(2), 5);
    EXPECT_EQ(list.diskToPosition[5], 2);
    // 255 marks a disk that has no position in the list.
    EXPECT_EQ(list.diskToPosition[2], 255);
    EXPECT_EQ(list.DiskAt(3), -1);
    EXPECT_EQ(list.DiskAt(-1), -1);
    // A nonzero byte 32 renames the second entry from SLAVE to DVD.
    body[32] = 1;
    ASSERT_TRUE(ParseDvrHddReply(body, sizeof body, reply));
    EXPECT_EQ(BuildDiskList(reply).names[1], "DVD");
    std::memset(body, 0xFF, 33);
    ASSERT_TRUE(ParseDvrHddReply(body, 33, reply));
    list = BuildDiskList(reply);
    // Every bit set lists disks 0 to 254 except 2 and 3. EXT numbers are the disk number minus 3,
    // so disk 254 is EXT-251.
    EXPECT_EQ(list.Count(), 253);  // 0..254 without 2 and 3
    EXPECT_EQ(list.names.back(), "EXT-251");
}

// --- Against the simulated device.

simdevice::ArchiveOptions Options(int perDisk, int perPage)
{
    simdevice::ArchiveOptions o;
    // The simulated device has disks 0, 2 and 5. Disk 2 is not listed, so position 1 in the disk
    // list is disk 5.
    o.disks = {0, 2, 5};
    o.recordingsPerDisk = perDisk;
    o.searchPageRecords = perPage;
    return o;
}

struct SearchCase {
    int perDisk, perPage, typeIndex;
    unsigned maximum;
    // An empty states list means the expected page states are derived from the archive's contents
    // instead of being given.
    std::vector<std::string> states;
};
class SearchRun : public ::testing::TestWithParam<SearchCase> {};
TEST_P(SearchRun, PagesAndRecordsByteExact)
{
    const auto& c = GetParam();
    testsupport::ArchiveEnv env(Options(c.perDisk, c.perPage));
    ASSERT_TRUE(env.Login());
    DvrHddReply disks;
    ASSERT_TRUE(RequestDvrHdd(disks));
    const DiskList list = BuildDiskList(disks);
    ASSERT_EQ(list.names, (std::vector<std::string>{"MASTER", "EXT-02"}));
    std::vector<SearchListRecord> records;
    RecordingProgressSink progress;
    ASSERT_TRUE(RunSearchList(list.DiskAt(1), c.typeIndex, c.maximum, &progress, records, [](unsigned) {}));
    std::vector<std::string> states;
    // Each search request carries the page state in parameter 1, the disk number in parameter 2
    // and the list's type value in parameter 3.
    for (auto& r : env.RequestsTo("/GetSearchList.cgi")) {
        EXPECT_EQ(r.status, 200) << r.note;
        states.push_back(r.params[1].second);
        EXPECT_EQ(r.params[2].second, "5");
        EXPECT_EQ(r.params[3].second, std::to_string(SearchListTypeAt(c.typeIndex).typeValue));
    }
    const auto all = env.archive->Recordings(5, SearchListTypeAt(c.typeIndex).typeValue);
    if (c.states.empty()) {
        // Full pages go on; the first short page ends the search.
        std::vector<std::string> want(all.size() / std::size_t(c.perPage) + 1, "PREV");
        want[0] = "LAST";
        EXPECT_EQ(states, want);
        // For the motion-only case, every recording on the disk must have event kind 1 in its high
        // nibble.
        for (auto& r : all) EXPECT_EQ(r[7] >> 4, 1);
    } else {
        EXPECT_EQ(states, c.states);
    }
    // The number of records kept is bounded by the archive's count, by the requested maximum and
    // by the fixed limit of 2048.
    const std::size_t want = std::min<std::size_t>(all.size(), std::min(c.maximum, 2048u));
    ASSERT_EQ(records.size(), want);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(std::memcmp(records[i].bytes, all[i].data(), 16), 0) << i;
    EXPECT_EQ(progress.Commands().front(), (std::pair<int, int>{1, 0}));
    // The second progress command carries the effective maximum, which is the request capped at
    // 2048.
    EXPECT_EQ(progress.Commands()[1], (std::pair<int, int>{2, int(std::min(c.maximum, 2048u))}));
}
INSTANTIATE_TEST_SUITE_P(All, SearchRun,
                         ::testing::Values(
                             // 34 records in pages of 30 and 4: LAST then PREV, the short page ends it.
                             SearchCase{34, 30, 0, 100, {"LAST", "PREV"}},
                             // maximum 20 with full pages: 20 kept, no second request.
                             SearchCase{34, 30, 0, 20, {"LAST"}},
                             // motion only.
                             SearchCase{60, 10, 4, 2048, {}},
                             // nothing on the disk: one empty page.
                             SearchCase{0, 30, 0, 50, {"LAST"}}));

TEST(SearchRunFaults, CountTooLargeIsCountedInsideTheBody)
{
    testsupport::ArchiveEnv env(Options(34, 30));
    ASSERT_TRUE(env.Login());
    // The device claims more records than its body holds. Counting only what is inside each body
    // still yields all 34.
    env.archive->SetSearchFault(simdevice::SearchFault::CountTooLarge);
    std::vector<SearchListRecord> records;
    // Disk 5 is passed directly, without a disk-list request, and a null progress sink is
    // accepted.
    ASSERT_TRUE(RunSearchList(5, 0, 100, nullptr, records, [](unsigned) {}));
    EXPECT_EQ(records.size(), 34u);
}

TEST(SearchRunFaults, OversizedReplyIsAFailureAndKeepsNothing)
{
    testsupport::ArchiveEnv env(Options(34, 30));
    ASSERT_TRUE(env.Login());
    env.archive->SetSearchFault(simdevice::SearchFault::HugeReply);
    std::vector<SearchListRecord> records;
    RecordingProgressSink progress;
    // A reply too large to accept makes the whole search fail. Records already gathered are
    // discarded, and the last progress command has code 4.
    EXPECT_FALSE(RunSearchList(5, 0, 100, &progress, records, [](unsigned) {}));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(progress.Commands().back().first, 4);
}

TEST(SearchRunFaults, ShortDiskReplyGivesNoDisks)
{
    testsupport::ArchiveEnv env(Options(34, 30));
    ASSERT_TRUE(env.Login());
    // The device answers the disk request with a reply too short to parse, so the request reports
    // failure.
    env.archive->SetShortDiskReply(true);
    DvrHddReply disks;
    EXPECT_FALSE(RequestDvrHdd(disks));
}

}  // namespace
