// Server logs: records read from their bytes and their texts, the listing
// filter, the count reply, and the fetch and clear against the simulated
// device on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/core/server_log.h"
#include "support/archive_env.h"

namespace {

// Builds one 32-byte record for the decoders. The event word goes little-endian into bytes 0 to 3
// and the time bytes from byte 4. byte10 holds the DVR channel or the server's inputs, the user
// name starts at byte 11, and byte27 is the DVR's DDNS result. memcpy copies no terminator, so the
// zero fill is what ends the name. byte27 is written last, so it wins over a name long enough to
// reach byte 27.
std::vector<std::uint8_t> Record(std::uint32_t event, std::vector<std::uint8_t> time, std::uint8_t byte10,
                                 const char* user, std::uint8_t byte27 = 0)
{
    std::vector<std::uint8_t> r(32, 0);
    for (int i = 0; i < 4; ++i) r[std::size_t(i)] = std::uint8_t(event >> (8 * i));
    std::copy(time.begin(), time.end(), r.begin() + 4);
    r[10] = byte10;
    std::memcpy(r.data() + 11, user, std::strlen(user));
    r[27] = byte27;
    return r;
}

TEST(LogRecord, EveryFieldReadFromItsBytes)
{
    // Each byte of the record holds a value of its own: a field read from the
    // wrong place shows.
    std::uint8_t bytes[kLogRecordBytes];
    // Byte i holds 0x40 + i, so each decoded value gives away its offset. The channel read as 0x4A
    // comes from byte 10, the name starting at 'K' comes from byte 11, and 0x5B comes from byte
    // 27.
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = std::uint8_t(0x40 + i);
    bytes[0] = 0x01;  // event word 0x43424101, little-endian
    bytes[25] = 0;    // ends the DVR user name within its field

    const DvrLogRecord dvr = DecodeDvrLogRecord(bytes);
    EXPECT_EQ(dvr.event_id, 0x43424101u);
    EXPECT_EQ(std::vector<std::uint8_t>(dvr.time, dvr.time + 6),
              (std::vector<std::uint8_t>{0x44, 0x45, 0x46, 0x47, 0x48, 0x49}));
    EXPECT_EQ(dvr.channel, 0x4A);
    EXPECT_STREQ(dvr.user, "KLMNOPQRSTUVWX");
    EXPECT_EQ(dvr.ddnsResult, 0x5B);

    const ServerLogRecord server = DecodeServerLogRecord(bytes);
    EXPECT_EQ(server.event_id, 0x43424101u);
    EXPECT_EQ(std::vector<std::uint8_t>(server.time, server.time + 6),
              (std::vector<std::uint8_t>{0x44, 0x45, 0x46, 0x47, 0x48, 0x49}));
    EXPECT_EQ(server.inputs, 0x4A);
    bytes[25] = 'Y';  // the server's user name runs on to the record's end
    // With byte 25 no longer zero, the server name runs over bytes 11 to 30, which is 20
    // characters from 'K' to '^'. Byte 31 ('_') is left out, so 20 is the server field's limit.
    EXPECT_STREQ(DecodeServerLogRecord(bytes).user, "KLMNOPQRSTUVWXYZ[\\]^");
}

// One DVR case: the event word, the DDNS result byte and the text expected for that record.
struct DvrCase {
    std::uint32_t event;
    std::uint8_t ddns;
    const char* text;
};
class DvrLogText : public ::testing::TestWithParam<DvrCase> {};
TEST_P(DvrLogText, ByEvent)
{
    // The channel is fixed at 2 and the user at "admin". Only the event word and byte 27 vary
    // between cases.
    const auto bytes = Record(GetParam().event, {24, 3, 5, 7, 8, 9}, 2, "admin", GetParam().ddns);
    EXPECT_EQ(DvrLogEventText(DecodeDvrLogRecord(bytes.data())), GetParam().text);
}
// Event 0x4000 reads its outcome from the DDNS byte: 1 gives SUCCESS and 0 gives FAIL. A word with
// two bits set (0x3) and bit 0x1000, which has no text of its own, both give "NO EVENT".
INSTANTIATE_TEST_SUITE_P(
    All, DvrLogText,
    ::testing::Values(DvrCase{0x1, 0, "POWER ON"}, DvrCase{0x2, 0, "VIDEO LOSS"}, DvrCase{0x4, 0, "HDD FULL"},
                      DvrCase{0x8, 0, "EMAIL FAILED"}, DvrCase{0x10, 0, "FTP FAILED"}, DvrCase{0x20, 0, "KEY LOCK"},
                      DvrCase{0x40, 0, "KEY UNLOCK"}, DvrCase{0x80, 0, "RESET DEFAULT"},
                      DvrCase{0x100, 0, "REMOTE LOGIN ( admin )"}, DvrCase{0x200, 0, "HDD ERROR"},
                      DvrCase{0x400, 0, "HDD DMA ERROR"}, DvrCase{0x800, 0, "USB_ERROR"},
                      DvrCase{0x4000, 1, "DDNS UPDATE SUCCESS"}, DvrCase{0x4000, 0, "DDNS UPDATE FAIL"},
                      DvrCase{0x8000, 0, "PPPOE SUCCESS"}, DvrCase{0x10000, 0, "DHCP SUCCESS"},
                      DvrCase{0x3, 0, "NO EVENT"}, DvrCase{0x1000, 0, "NO EVENT"}));

struct ServerCase {
    std::uint32_t event;
    std::uint8_t inputs;
    const char* text;
};
class ServerLogText : public ::testing::TestWithParam<ServerCase> {};
TEST_P(ServerLogText, ByEvent)
{
    const auto bytes = Record(GetParam().event, {24, 3, 5, 7, 8, 9}, GetParam().inputs, "operator");
    EXPECT_EQ(ServerLogEventText(DecodeServerLogRecord(bytes.data())), GetParam().text);
}
// For ALARM the number is the lowest set input bit, counted from 1: 0x06 gives 2, 0x01 gives 1 and
// 0x80 gives 8. With no input bit set the text is plain "ALARM".
INSTANTIATE_TEST_SUITE_P(
    All, ServerLogText,
    ::testing::Values(ServerCase{0x1, 0, "POWER ON"}, ServerCase{0x2, 0, "RESET DEFAULT"},
                      ServerCase{0x4, 0x06, "ALARM (2)"}, ServerCase{0x4, 0x01, "ALARM (1)"},
                      ServerCase{0x4, 0x80, "ALARM (8)"}, ServerCase{0x4, 0, "ALARM"},
                      ServerCase{0x10, 0, "REMOTE LOGIN ( operator )"},
                      ServerCase{0x20, 0, "REMOTE LOGOUT ( operator )"}, ServerCase{0x100, 0, "EMAIL SUCCESS"},
                      ServerCase{0x200, 0, "FTP SUCCESS"}, ServerCase{0x1000, 0, "PPPOE SUCCESS"},
                      ServerCase{0x10000, 0, "EMAIL FAILED"}, ServerCase{0x20000, 0, "FTP FAILED"},
                      ServerCase{0x40000, 0, "SNTP FAILED"}, ServerCase{0x100000, 0, "PPPOE FAILED"},
                      ServerCase{0x8, 0, "NO EVENT"}));

TEST(LogRecord, UserNameFillingTheFieldIsTerminated)
{
    auto bytes = Record(0x100, {1, 2, 3, 4, 5, 6}, 0, "");
    // Bytes 11 to 31 are all 'A', so the name has no terminator. The DVR decoder stops at 15
    // characters and the server decoder at 20.
    std::memset(bytes.data() + 11, 'A', 21);  // no terminator in the record
    const auto dvr = DecodeDvrLogRecord(bytes.data());
    EXPECT_EQ(std::strlen(dvr.user), 15u);
    const auto server = DecodeServerLogRecord(bytes.data());
    EXPECT_EQ(std::strlen(server.user), 20u);
}

TEST(LogListing, DvrRowsNumberedWithTimeAndChannel)
{
    std::vector<std::uint8_t> buf;
    // Four records are packed back to back. The second has event 0xFFFF, the third has channel 4
    // and the fourth is USB_ERROR (0x800).
    for (auto r : {Record(0x1, {24, 3, 5, 7, 8, 9}, 0, ""), Record(0xFFFF, {0, 0, 0, 0, 0, 0}, 0, ""),
                   Record(0x2, {24, 12, 31, 23, 59, 58}, 4, ""), Record(0x800, {1, 1, 1, 1, 1, 1}, 1, "")})
        buf.insert(buf.end(), r.begin(), r.end());
    auto rows = ListLogRecords(LogLayout::Dvr, buf.data(), buf.size(), 4, kDvrLogInitialMask);
    ASSERT_EQ(rows.size(), 3u);  // 0xFFFF never listed
    // Numbers are right-aligned to width 2 and count only the listed rows. The third record
    // therefore gets " 2", because the 0xFFFF record takes no number.
    EXPECT_EQ(rows[0].number, " 1");
    EXPECT_EQ(rows[0].time, "24-03-05 07:08:09");
    // Channel 0 is shown as "NO". Time bytes print as two digits each in the form YY-MM-DD
    // hh:mm:ss.
    EXPECT_EQ(rows[0].channel, "NO");
    EXPECT_EQ(rows[1].channel, "4");
    EXPECT_EQ(rows[1].number, " 2");
    EXPECT_EQ(rows[2].event, "USB_ERROR");
    // Clearing every check box keeps USB_ERROR (no box clears its bit).
    std::uint32_t mask = kDvrLogInitialMask;
    for (const auto& box : kDvrLogFilterBoxes) mask &= ~box.bit;
    rows = ListLogRecords(LogLayout::Dvr, buf.data(), buf.size(), 4, mask);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event, "USB_ERROR");
    // 0xFFFF is never listed, whatever the filter.
    rows = ListLogRecords(LogLayout::Dvr, buf.data(), buf.size(), 4, 0xFFFFFFFF);
    EXPECT_EQ(rows.size(), 3u);
}

TEST(LogListing, ServerPowerOnHasNoTimeAndSntpStays)
{
    std::vector<std::uint8_t> buf;
    for (auto r : {Record(0x1, {24, 3, 5, 7, 8, 9}, 0, ""), Record(0x40000, {24, 3, 5, 7, 8, 9}, 0, "")})
        buf.insert(buf.end(), r.begin(), r.end());
    std::uint32_t mask = kServerLogInitialMask;
    auto rows = ListLogRecords(LogLayout::Server, buf.data(), buf.size(), 2, mask);
    ASSERT_EQ(rows.size(), 2u);
    // A server POWER ON row has an empty time, even though its record carries time bytes.
    EXPECT_EQ(rows[0].time, "");
    EXPECT_EQ(rows[1].time, "24-03-05 07:08:09");
    // Once every box's bit is cleared, only SNTP FAILED is still listed, so no box controls that
    // bit.
    for (const auto& box : kServerLogFilterBoxes) mask &= ~box.bit;
    rows = ListLogRecords(LogLayout::Server, buf.data(), buf.size(), 2, mask);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event, "SNTP FAILED");
}

TEST(LogListing, CountBeyondTheBufferIsCut)
{
    std::vector<std::uint8_t> buf = Record(0x1, {1, 1, 1, 1, 1, 1}, 0, "");
    // The count of 5000 is cut to the whole records in 32 bytes, which is one. A null buffer of
    // size 0 lists nothing.
    EXPECT_EQ(ListLogRecords(LogLayout::Dvr, buf.data(), buf.size(), 5000, kDvrLogInitialMask).size(), 1u);
    EXPECT_TRUE(ListLogRecords(LogLayout::Dvr, nullptr, 0, 5, kDvrLogInitialMask).empty());
}

TEST(LogFilterMasks, InitialMasksCoverEveryBox)
{
    // Every box's bit is set in the initial mask, so a listing before any box is touched filters
    // nothing out.
    for (const auto& b : kDvrLogFilterBoxes) EXPECT_TRUE(kDvrLogInitialMask & b.bit) << b.caption;
    for (const auto& b : kServerLogFilterBoxes) EXPECT_TRUE(kServerLogInitialMask & b.bit) << b.caption;
}

struct CountCase {
    const char* reply;
    bool ok;
    long count;
};
class LogCount : public ::testing::TestWithParam<CountCase> {};
TEST_P(LogCount, Parses)
{
    // -1 marks n as untouched. It is checked only when the parse succeeds.
    long n = -1;
    EXPECT_EQ(ParseLogCount(GetParam().reply, n), GetParam().ok) << GetParam().reply;
    if (GetParam().ok) {
        EXPECT_EQ(n, GetParam().count);
    }
}
// The reply needs "COUNT=" followed by digits and a closing ';', and may sit among other key
// pairs. A missing ';', empty digits, a stray letter, another key form, an empty reply, or a
// number too large for long all fail.
INSTANTIATE_TEST_SUITE_P(All, LogCount,
                         ::testing::Values(CountCase{"COUNT=75;", true, 75}, CountCase{"X=1;COUNT=0;", true, 0},
                                           CountCase{"COUNT=5000;Y=2;", true, 5000}, CountCase{"COUNT=75", false, 0},
                                           CountCase{"COUNT=;", false, 0}, CountCase{"COUNT=7a;", false, 0},
                                           CountCase{"NUMBER:75", false, 0}, CountCase{"", false, 0},
                                           CountCase{"COUNT=99999999999999999999;", false, 0}));

// --- Against the simulated device.

class LogFetch : public ::testing::Test {
protected:
    // Every fetch test needs a logged-in session. A failed login stops the test before it sends
    // any request.
    void SetUp() override { ASSERT_TRUE(env.Login()); }
    testsupport::ArchiveEnv env{MakeOptions()};
    static simdevice::ArchiveOptions MakeOptions()
    {
        simdevice::ArchiveOptions o;
        // The simulated device reports 75 log entries unless a test replaces its records.
        o.logCount = 75;
        return o;
    }
    // Collects, in order, the state word sent as the second parameter of each /Getlog.cgi request,
    // or "" if a request has fewer parameters. Each of those requests must also have been answered
    // with 200.
    std::vector<std::string> States()
    {
        std::vector<std::string> out;
        for (auto& r : env.RequestsTo("/Getlog.cgi")) {
            EXPECT_EQ(r.status, 200) << r.note;
            out.push_back(r.params.size() > 1 ? r.params[1].second : "");
        }
        return out;
    }
};

TEST_F(LogFetch, SeventyFiveEntriesInThreePages)
{
    ServerLogBuffer buffer;
    RecordingProgressSink progress;
    ASSERT_EQ(FetchServerLog(buffer, &progress), ServerLogReceived);
    // One COUNT request, then LAST for the first page and PRE for each page after it. 75 entries
    // take three pages of 30, 30 and 15.
    EXPECT_EQ(States(), (std::vector<std::string>{"COUNT", "LAST", "PRE", "PRE"}));
    ASSERT_EQ(buffer.received.load(), 75);
    const auto expected = env.archive->LogRecords();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.records.begin()));  // byte-exact
    // The progress commands are 1 at the start, 2 with the total of 75, 3 with the running total
    // after each of the first two pages (30 and 60), and 4 at the end.
    EXPECT_EQ(progress.Commands(),
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 75}, {3, 30}, {3, 60}, {4, 0}}));
    // With bit 0x800 added to the initial mask, all 75 fetched records are listed, so the buffer
    // holds whole records in order.
    EXPECT_EQ(ListLogRecords(LogLayout::Dvr, buffer.records.data(), buffer.records.size(), buffer.received,
                             kDvrLogInitialMask | 0x800)
                  .size(),
              75u);
}

TEST_F(LogFetch, ZeroEntriesSendsNoPageRequest)
{
    env.archive->SetLogRecords({});
    ServerLogBuffer buffer;
    // A count of 0 ends the fetch as ServerLogEmpty with no page request.
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogEmpty);
    EXPECT_EQ(States(), std::vector<std::string>{"COUNT"});
}

TEST_F(LogFetch, MaximumCountLimitsThePages)
{
    ServerLogBuffer buffer;
    buffer.maxCount = 40;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogReceived);
    // Two pages of 30 would reach 60, past the maximum of 40. The fetch stops after the second
    // page and keeps 40 entries.
    EXPECT_EQ(States(), (std::vector<std::string>{"COUNT", "LAST", "PRE"}));
    EXPECT_EQ(buffer.received.load(), 40);
}

TEST_F(LogFetch, CountTooLargeStopsAtTheBufferAndStaysInside)
{
    // 3000 entries on the device, reporting 5000, maximum 2048: 2048 read.
    std::vector<std::uint8_t> big(3000 * 32);
    // Each record has event 0x1 in its first byte and zeros elsewhere.
    for (std::size_t i = 0; i < 3000; ++i) big[i * 32] = 0x1;
    env.archive->SetLogRecords(big);
    // The device claims 5000 entries but holds only 3000.
    env.archive->SetLogFault(simdevice::LogFault::CountTooLarge, 5000);
    ServerLogBuffer buffer;
    buffer.maxCount = 2048;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogReceived);
    EXPECT_EQ(buffer.received.load(), 2048);
    // The buffer stays at kLogBufferBytes, which shows the oversize count never grew it.
    EXPECT_EQ(buffer.records.size(), kLogBufferBytes);
    // One COUNT request plus 69 page requests. At 30 per page, 68 pages reach 2040 and the 69th
    // would reach 2070, so that page is cut at 2048.
    EXPECT_EQ(States().size(), 1u + 69u);  // 68 full pages reach 2040, the 69th 2070
}

TEST_F(LogFetch, HugePagesAreCutAtTheBuffer)
{
    std::vector<std::uint8_t> big(2100 * 32);
    for (std::size_t i = 0; i < 2100; ++i) big[i * 32] = 0x2;
    env.archive->SetLogRecords(big);
    env.archive->SetLogFault(simdevice::LogFault::HugePage);  // 200 records = 6400 bytes, over 4096
    ServerLogBuffer buffer;
    buffer.maxCount = 2048;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogFailed);  // refused, nothing written past anything
}

TEST_F(LogFetch, ShortTrailingRecordIsDropped)
{
    // The device appends a partial record. The fetch still keeps exactly the 75 whole ones, byte
    // for byte.
    env.archive->SetLogFault(simdevice::LogFault::ShortRecords);
    ServerLogBuffer buffer;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogReceived);
    EXPECT_EQ(buffer.received.load(), 75);
    const auto expected = env.archive->LogRecords();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.records.begin()));
}

TEST_F(LogFetch, UnreadableCountIsAFailure)
{
    // When the count text cannot be parsed, the fetch fails without asking for any page.
    env.archive->SetLogFault(simdevice::LogFault::CountText);
    ServerLogBuffer buffer;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogFailed);
    EXPECT_EQ(States(), std::vector<std::string>{"COUNT"});
}

TEST_F(LogFetch, PageFailurePostsFourAndEndsTheBar)
{
    env.archive->SetLogFault(simdevice::LogFault::PageError);
    ServerLogBuffer buffer;
    RecordingProgressSink progress;
    EXPECT_EQ(FetchServerLog(buffer, &progress), ServerLogFailed);
    // After the first page fails, no 3 is posted and the bar goes straight to 4.
    EXPECT_EQ(progress.Commands(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 75}, {4, 0}}));
}

TEST_F(LogFetch, StopBeforeAPagePostsNothing)
{
    ServerLogBuffer buffer;
    // Stop is set before the fetch starts. The count is still asked for, but no page follows, and
    // progress still ends with 4.
    buffer.stop->Set();
    RecordingProgressSink progress;
    EXPECT_EQ(FetchServerLog(buffer, &progress), ServerLogStopped);
    EXPECT_EQ(States(), std::vector<std::string>{"COUNT"});
    EXPECT_EQ(progress.Commands().back().first, 4);
}

TEST_F(LogFetch, ClearLogSendsOnlyTheCookie)
{
    // Clearing sends a single request whose only parameter is the session cookie. The device
    // counts exactly one clear.
    EXPECT_TRUE(ClearServerLog());
    auto reqs = env.RequestsTo("/ClearLog.cgi");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].status, 200);
    ASSERT_EQ(reqs[0].params.size(), 1u);
    EXPECT_EQ(reqs[0].params[0].first, "Cookie");
    EXPECT_EQ(env.archive->ClearCount(), 1u);
}

TEST(LogFetchLevels, GuestMayNotClearTheLog)
{
    testsupport::ArchiveEnv env;
    // The guest account logs in, but at a level too low for both the clear and the fetch.
    ASSERT_TRUE(env.Login("guest", "5678"));
    EXPECT_FALSE(ClearServerLog());
    EXPECT_EQ(env.archive->ClearCount(), 0u);
    ServerLogBuffer buffer;
    EXPECT_EQ(FetchServerLog(buffer, nullptr), ServerLogFailed);  // the log needs a higher level too
}

}  // namespace
