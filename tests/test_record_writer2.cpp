// The second record writer (its record and file headers, round trips and
// failures), the header parser's alarm toggle and reset, and the one-slot
// stream container; no thread of the client uses them yet.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/recording/frame_header.h"
#include "media/record_writer2.h"
#include "media/stream_slot.h"
#include "support/scratch_dir.h"

namespace {
// Reads the whole file as raw bytes; istreambuf_iterator does not skip whitespace, so every byte
// comes back. A file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Puts four bytes together lowest first. For example, the bytes 0D 0C 0B 0A at offsets 12 to 15
// give 0x0A0B0C0D. The caller must keep at + 3 inside b, since operator[] does no bounds check.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace

// --- Second record writer ----------------------------------------------------------

TEST(RecordWriter2, RecordHeaderLayout)
{
    // Each field gets a value with distinct bytes, so a wrong offset or a swapped byte order shows
    // as a mismatch in the table below.
    rec2::RecordHeader h;
    h.number = 7;
    h.seconds = 0x01020304;
    h.length = 0x0A0B0C0D;
    h.bytes[0] = 0x11;
    h.bytes[1] = 0x22;
    h.bytes[2] = 0x33;
    h.values[0] = 0xA1;
    h.values[1] = 0xB2;
    h.values[2] = 0xC3;
    h.values[3] = 0xD4E5F607;
    h.milliseconds = 999;
    // The buffer is pre-filled with 0xEE, so any byte the builder leaves unwritten would stay
    // 0xEE; b[19] below must read 0, which shows the byte after the three single bytes is written
    // as zero.
    std::vector<uint8_t> b(40, 0xEE);
    ASSERT_EQ(rec2::BuildRecordHeader(h, b.data(), b.size()), 40u);
    // The expected layout: number at 0, seconds at 4, magic at 8, length at 12, the three bytes at
    // 16, values at 20 to 35, milliseconds at 36, which makes 40 bytes in all.
    struct {
        size_t at;
        uint32_t value;
    } const fields[] = {{0, 7},     {4, 0x01020304},   {8, 0xADFBCE23}, {12, 0x0A0B0C0D}, {20, 0xA1},
                        {24, 0xB2}, {28, 0xC3},        {32, 0xD4E5F607}, {36, 999}};
    for (const auto& f : fields) EXPECT_EQ(Le32(b, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(b[8], 0x23);  // magic in file order 23 CE FB AD
    EXPECT_EQ(b[11], 0xAD);
    EXPECT_EQ(b[16], 0x11);
    EXPECT_EQ(b[17], 0x22);
    EXPECT_EQ(b[18], 0x33);
    EXPECT_EQ(b[19], 0x00);

    // The parser must give back every field the builder wrote, as a full round trip.
    rec2::RecordHeader back;
    ASSERT_TRUE(rec2::ParseRecordHeader(b.data(), b.size(), &back));
    EXPECT_EQ(back.number, 7u);
    EXPECT_EQ(back.seconds, 0x01020304u);
    EXPECT_EQ(back.length, 0x0A0B0C0Du);
    EXPECT_EQ(0, std::memcmp(back.bytes, h.bytes, 3));
    EXPECT_EQ(0, std::memcmp(back.values, h.values, sizeof(h.values)));
    EXPECT_EQ(back.milliseconds, 999u);
}

TEST(RecordWriter2, HeaderBuffersTooSmallOrWrongAreRefused)
{
    uint8_t big[80] = {};
    rec2::RecordHeader rh;
    rec2::FileHeader fh;
    // A record header needs 40 bytes and a file header 80; one byte less makes the builder return
    // 0. A null buffer is refused as well.
    EXPECT_EQ(rec2::BuildRecordHeader(rh, big, 39), 0u);
    EXPECT_EQ(rec2::BuildFileHeader(fh, big, 79), 0u);
    EXPECT_EQ(rec2::BuildRecordHeader(rh, nullptr, 40), 0u);
    // A larger buffer is accepted, and only 40 bytes are reported written.
    ASSERT_EQ(rec2::BuildRecordHeader(rh, big, 80), 40u);
    EXPECT_FALSE(rec2::ParseRecordHeader(big, 39, &rh));
    EXPECT_TRUE(rec2::ParseRecordHeader(big, 40, &rh));
    // Flipping one bit of the magic is enough for the parser to refuse the header, so the parser
    // checks the magic and not only the size.
    big[8] ^= 1;  // magic broken
    EXPECT_FALSE(rec2::ParseRecordHeader(big, 40, &rh));
    // The file header is built over the same buffer, so the record header bytes are overwritten.
    ASSERT_EQ(rec2::BuildFileHeader(fh, big, 80), 80u);
    EXPECT_FALSE(rec2::ParseFileHeader(big, 79, &fh));
    EXPECT_TRUE(rec2::ParseFileHeader(big, 80, &fh));
}

TEST(RecordWriter2, TimeFromClock)
{
    plat::SYSTEMTIME t;
    t.wHour = 1;
    t.wMinute = 2;
    t.wSecond = 3;
    // Hour, minute and second count in whole seconds: 1*3600 + 2*60 + 3 = 3723. The second
    // argument adds its millisecond part, so 123456 contributes 456, giving 3723456.
    EXPECT_EQ(rec2::TimeFromClock(t, 123456), 3723u * 1000 + 456);
}

TEST(RecordWriter2, RecordsFramedTwiceAndRoundTrip)
{
    ScratchDir dir;
    const std::string path = dir.File("a.rec");
    struct Rec {
        std::vector<uint8_t> payload;
        uint32_t timeMs;
    };
    // The three payloads cover the cases of three bytes, empty and 1000 bytes. The times include
    // 1500 (1 s and 500 ms) and the 32-bit maximum, 4294967295 ms, which gives 4294967 s and 295
    // ms.
    const std::vector<Rec> recs = {{{1, 2, 3}, 1500}, {{}, 0}, {std::vector<uint8_t>(1000, 0x5A), 4294967295u}};
    {
        CRecordWriter2 w;
        ASSERT_TRUE(w.Open(path, 0x1111, 0x2222));
        const uint8_t three[3] = {9, 8, 7};
        const uint32_t four[4] = {1, 2, 3, 4};
        for (const auto& r : recs)
            ASSERT_TRUE(w.WriteRecord(r.payload.data(), uint32_t(r.payload.size()), three, r.timeMs, four));
        EXPECT_EQ(w.Records(), 3u);
        ASSERT_TRUE(w.Close());
    }
    const auto b = ReadAll(path);
    rec2::FileHeader fh;
    ASSERT_TRUE(rec2::ParseFileHeader(b.data(), b.size(), &fh));
    EXPECT_EQ(fh.param1, 0x1111u);
    EXPECT_EQ(fh.param2, 0x2222u);
    EXPECT_EQ(fh.count, 3u);
    // lastSeconds holds the seconds of the last record written, here from the 32-bit maximum time.
    EXPECT_EQ(fh.lastSeconds, 4294967u);
    // The records start right after the 80-byte file header.
    size_t at = 80;
    for (size_t i = 0; i < recs.size(); ++i) {
        rec2::RecordHeader front, back;
        ASSERT_TRUE(rec2::ParseRecordHeader(b.data() + at, b.size() - at, &front));
        EXPECT_EQ(front.number, i + 1);
        EXPECT_EQ(front.seconds, recs[i].timeMs / 1000);
        EXPECT_EQ(front.milliseconds, recs[i].timeMs % 1000);
        ASSERT_EQ(front.length, recs[i].payload.size());
        EXPECT_EQ(front.bytes[0], 9);
        EXPECT_EQ(front.values[3], 4u);
        // Each record takes 80 + length bytes: a 40-byte header in front, the payload, and a
        // 40-byte header behind.
        ASSERT_LE(at + 80 + front.length, b.size());
        EXPECT_TRUE(std::equal(recs[i].payload.begin(), recs[i].payload.end(), b.begin() + long(at + 40)));
        ASSERT_TRUE(rec2::ParseRecordHeader(b.data() + at + 40 + front.length, 40, &back));
        // The header behind each payload is a byte-for-byte copy of the one in front.
        EXPECT_EQ(0, std::memcmp(b.data() + at, b.data() + at + 40 + front.length, 40));
        at += 80 + front.length;
    }
    // Nothing may follow the last record.
    EXPECT_EQ(at, b.size());
}

TEST(RecordWriter2, FileHeaderRewrittenEveryTenthRecord)
{
    ScratchDir dir;
    const std::string path = dir.File("b.rec");
    CRecordWriter2 w;
    ASSERT_TRUE(w.Open(path, 1, 2));
    const uint8_t payload[4] = {1, 2, 3, 4};
    struct Step {
        uint32_t records;
        uint32_t countOnDisk;
    } const steps[] = {{1, 0}, {9, 0}, {10, 10}, {11, 10}, {19, 10}, {20, 20}};
    uint32_t written = 0;
    for (const auto& s : steps) {
        for (; written < s.records; ++written) ASSERT_TRUE(w.WriteRecord(payload, 4, nullptr, written * 1000, nullptr));
        const auto b = ReadAll(path);
        rec2::FileHeader fh;
        ASSERT_TRUE(rec2::ParseFileHeader(b.data(), b.size(), &fh));
        EXPECT_EQ(fh.count, s.countOnDisk) << "after " << s.records;
        // A record with a 4-byte payload takes 40 + 4 + 40 = 84 bytes; after 20 records the file
        // is 80 + 1680 = 1760 bytes.
        EXPECT_EQ(b.size(), 80u + s.records * 84u);  // the position stays at the end
    }
    EXPECT_TRUE(w.Close());
    const auto b = ReadAll(path);
    // Offset 12 of the file header is where this test reads the count; Close brings it to 20, the
    // total written.
    EXPECT_EQ(Le32(b, 12), 20u);
}

TEST(RecordWriter2, RefusedInputWritesNothing)
{
    ScratchDir dir;
    const std::string path = dir.File("c.rec");
    CRecordWriter2 w;
    const uint8_t one = 1;
    // A write before Open is refused.
    EXPECT_FALSE(w.WriteRecord(&one, 1, nullptr, 0, nullptr));  // not open
    ASSERT_TRUE(w.Open(path, 0, 0));
    struct Case {
        const uint8_t* payload;
        uint32_t length;
    } const cases[] = {{nullptr, 1}, {&one, rec2::kMaxPayloadBytes + 1}, {&one, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        EXPECT_FALSE(w.WriteRecord(c.payload, c.length, nullptr, 0, nullptr)) << c.length;
        EXPECT_EQ(w.LastError(), EINVAL);
    }
    EXPECT_EQ(w.Records(), 0u);
    EXPECT_EQ(ReadAll(path).size(), 80u);
}

TEST(RecordWriter2, NeverReplacesAnExistingFile)
{
    ScratchDir dir;
    dir.Write("d.rec", "keep");
    CRecordWriter2 w;
    // Open refuses a path that already exists, with EEXIST, and leaves the file's contents
    // untouched.
    EXPECT_FALSE(w.Open(dir.File("d.rec"), 0, 0));
    EXPECT_EQ(w.LastError(), EEXIST);
    EXPECT_EQ(dir.Read("d.rec"), "keep");
}

TEST(RecordWriter2, FailedWriteLeavesLastWholeRecord)
{
    ScratchDir dir;
    const std::string path = dir.File("e.rec");
    CRecordWriter2 w;
    ASSERT_TRUE(w.Open(path, 0, 0));
    const std::vector<uint8_t> payload(100, 0x42);
    ASSERT_TRUE(w.WriteRecord(payload.data(), 100, nullptr, 0, nullptr));
    const size_t whole = 80 + 180;
    // Table: limits cutting into the front header, the payload and the back header.
    for (uint64_t limit : {whole + 10, whole + 40 + 50, whole + 40 + 100 + 20}) {
        CRecordWriter2::SetSizeLimitForTest(limit);
        EXPECT_FALSE(w.WriteRecord(payload.data(), 100, nullptr, 0, nullptr)) << limit;
        // The limit is set back to 0 right after each attempt, so the write at the end of the test
        // is unlimited.
        CRecordWriter2::SetSizeLimitForTest(0);
        EXPECT_EQ(w.LastError(), ENOSPC);
        EXPECT_EQ(w.Records(), 1u);
        // After each failure, ENOSPC is reported, the record count stays 1, and the file is cut
        // back to the last whole record.
        EXPECT_EQ(ReadAll(path).size(), whole);
    }
    ASSERT_TRUE(w.WriteRecord(payload.data(), 100, nullptr, 0, nullptr));
    EXPECT_EQ(w.Records(), 2u);
    ASSERT_TRUE(w.Close());
    const auto b = ReadAll(path);
    // The retry lands at offset 260 as record number 2, and Close writes the count of 2.
    EXPECT_EQ(b.size(), whole + 180);
    rec2::RecordHeader h;
    ASSERT_TRUE(rec2::ParseRecordHeader(b.data() + whole, 40, &h));
    EXPECT_EQ(h.number, 2u);
    EXPECT_EQ(Le32(b, 12), 2u);
}

// --- Header parser: alarm toggle and full reset --------------------------------------

class HeaderParserAlarmToggle : public ::testing::Test {
protected:
    // The parser writes the alarm word into g_lpApp, so each test gets a fresh AppGlobals. It is
    // deleted and nulled afterwards, so no later test sees a stale one.
    void SetUp() override { g_lpApp = new AppGlobals(); }
    void TearDown() override
    {
        delete g_lpApp;
        g_lpApp = nullptr;
    }
    StreamHeaderParser parser;
};

TEST_F(HeaderParserAlarmToggle, ToggleStates)
{
    struct Case {
        uint16_t start;
        uint16_t control;
        uint16_t expected;
    } const cases[] = {
        {0, 0, 0},  {1, 0, 1},  {2, 0, 2},            // no bit: stays
        {0, 1, 1},  {1, 1, 2},  {2, 1, 0},            // bit 0 advances and wraps
        {0, 2, 0},  {1, 2, 0},  {2, 2, 0},            // bit 1 returns to 0
        {1, 3, 2},  {2, 3, 0},                        // bit 0 wins over bit 1
        {1, 0xFFFC, 1}, {0, 0xFFFD, 1},               // only bits 0 and 1 count
        {15, 1, 15}, {4, 2, 4}, {0x8000, 3, 0x8000},  // event words are left alone
    };
    for (const auto& c : cases) {
        parser.m_wAlarmData = c.start;
        // 0x5555 is a marker: if the parser writes the global, the marker is replaced and the
        // write shows.
        g_lpApp->m_wAlarmData = 0x5555;
        parser.m_RTPH_Struct.wAlarmToggle = c.control;
        EXPECT_EQ(parser.StepAlarmToggle(), c.expected) << c.start << "/" << c.control;
        EXPECT_EQ(parser.m_wAlarmData, c.expected);
        // Only for starting values 0 to 2 must the global follow the parser's word; for larger
        // values the test expects nothing of it.
        if (c.start <= 2) {
            EXPECT_EQ(g_lpApp->m_wAlarmData.load(), c.expected);
        }
    }
}

TEST_F(HeaderParserAlarmToggle, ToggleWordIsNotFilledByHeaders)
{
    // A tagged header carrying every event word: the toggle word stays 0.
    const std::vector<uint8_t> h = {1, 0, 10, 0, 0x11, 0x0E, 0x00, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00};
    // The new header format is on and the toggle word is preset to 1. The parser must clear it
    // rather than keep the old value.
    parser.dw_NewHeaderFormat = 1;
    parser.m_RTPH_Struct.wAlarmToggle = 1;
    int used = 0;
    RTPH_Struct rec;
    ASSERT_EQ(parser.Parse(h.data(), h.size(), &used, &rec), HeaderParse::Complete);
    EXPECT_EQ(rec.wAlarmToggle, 0);
    EXPECT_EQ(parser.m_RTPH_Struct.wAlarmToggle, 0);
    const uint16_t before = parser.m_wAlarmData;
    // With the toggle word at 0, a step changes nothing.
    EXPECT_EQ(parser.StepAlarmToggle(), before);
}

TEST_F(HeaderParserAlarmToggle, FullResetOnlyFrom15WithFlagWord0)
{
    struct Case {
        uint32_t format;
        uint16_t start;
        bool reset;
        uint16_t after;
    } const cases[] = {{0, 15, true, 0}, {1, 15, false, 15}, {0, 14, false, 14}, {0, 0, false, 0}, {0, 0x1F, false, 0x1F}};
    for (const auto& c : cases) {
        parser.dw_NewHeaderFormat = c.format;
        parser.m_wAlarmData = c.start;
        g_lpApp->m_wAlarmData = c.start;
        EXPECT_EQ(parser.ResetFullAlarmData(), c.reset) << c.format << "/" << c.start;
        EXPECT_EQ(parser.m_wAlarmData, c.after);
        EXPECT_EQ(g_lpApp->m_wAlarmData.load(), c.after);
    }
}

// --- One-slot stream container and callback stub ----------------------------------

TEST(StreamContainer, ConstructorClearsTheFourCounters)
{
    // The counters are set to nonzero values first, so that clearing by the constructor is
    // visible.
    for (uint32_t i = 0; i < 4; ++i) g_StreamCounters[i] = 100 + i;
    CStreamContainer c;
    for (const auto& counter : g_StreamCounters) EXPECT_EQ(counter.load(), 0u);
}

TEST(StreamContainer, BuffersAllocatedWithinBoundsAndFreedByDestructor)
{
    // AllocatedBytes is shared across containers, so the test measures only the change from this
    // starting value.
    const size_t before = CStreamContainer::AllocatedBytes();
    {
        CStreamContainer c;
        struct Case {
            int index;
            size_t bytes;
            bool ok;
        } const cases[] = {{0, 16, true},  {3, 1000, true}, {4, 16, false}, {-1, 16, false},
                           {1, 0, false},  {2, CStreamContainer::kMaxBufferBytes + 1, false},
                           {2, SIZE_MAX, false}, {1, 64, true}, {2, 8, true}};
        for (const auto& k : cases) EXPECT_EQ(c.AllocateBuffer(k.index, k.bytes), k.ok) << k.index << "/" << k.bytes;
        const size_t sizes[4] = {16, 64, 8, 1000};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(c.Buffer(i), nullptr);
            EXPECT_EQ(c.BufferSize(i), sizes[i]);
            EXPECT_EQ(c.Buffer(i)[sizes[i] - 1], 0);  // zeroed, and the whole size is usable
        }
        EXPECT_EQ(c.Buffer(4), nullptr);
        EXPECT_EQ(c.BufferSize(-1), 0u);
        EXPECT_TRUE(c.AllocateBuffer(3, 10));  // replaces the old one
        EXPECT_EQ(c.BufferSize(3), 10u);
        // The replaced 1000-byte buffer no longer counts: 16 + 64 + 8 + 10 = 98 bytes above the
        // start.
        EXPECT_EQ(CStreamContainer::AllocatedBytes(), before + 16 + 64 + 8 + 10);
    }
    EXPECT_EQ(CStreamContainer::AllocatedBytes(), before);
    CStreamContainer d;
    ASSERT_TRUE(d.AllocateBuffer(0, 32));
    // FreeBuffers releases the buffers without destroying the container, and the total drops back
    // to the start.
    d.FreeBuffers();
    EXPECT_EQ(d.Buffer(0), nullptr);
    EXPECT_EQ(d.BufferSize(0), 0u);
    EXPECT_EQ(CStreamContainer::AllocatedBytes(), before);
}

TEST(StreamCallbackStub, ReturnsItsSecondArgument)
{
    // The first argument has no effect on the result; the extremes 0 and UINTPTR_MAX are tried on
    // each side.
    const std::pair<uintptr_t, uintptr_t> cases[] = {{0, 0}, {1, 2}, {UINTPTR_MAX, 7}, {5, UINTPTR_MAX}};
    for (const auto& c : cases) EXPECT_EQ(StreamCallbackStub(c.first, c.second), c.second);
}
