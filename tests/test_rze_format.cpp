// The ".rze" record file layout, byte for byte, and the writer's behaviour on
// a full disk and on an existing name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kernel/recording/rze_format.h"
#include "kernel/recording/rze_writer.h"
#include "support/scratch_dir.h"

namespace {
// Reads the whole file as raw bytes, so every offset checked below indexes the file exactly as the
// writer left it.
std::string readAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Copies four bytes at the given offset into a uint32_t; memcpy reads at any offset without an
// alignment requirement.
uint32_t u32(const std::string& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
// Same as u32 for two bytes; it is also used at odd record offsets such as 23.
uint16_t u16(const std::string& s, size_t at)
{
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}
// The channel of 3 and the 640x480 size set here are what the record checks expect at record
// offsets 20, 12 and 14.
FrameInfo frame(uint32_t length, uint32_t stamp, bool noPicture = false)
{
    FrameInfo f;
    f.dwLength = length;
    f.dwMagic = kFrameInfoMagic;
    f.bChannel = 3;
    f.dwNoPicture = noPicture;
    f.dwTimeStamp = stamp;
    f.wWidth = 640;
    f.wHeight = 480;
    return f;
}
// n bytes of 0x55 starting with FF D8 FF DB, so a check can find the picture's start right after a
// record header; when n is under 4, only n of those bytes are copied.
std::vector<uint8_t> picture(uint32_t n)
{
    std::vector<uint8_t> p(n, 0x55);
    const uint8_t soi[4] = {0xFF, 0xD8, 0xFF, 0xDB};
    std::memcpy(p.data(), soi, std::min<uint32_t>(4, n));
    return p;
}
// The 700 milliseconds set here let the header check show that milliseconds are written as 0.
plat::SYSTEMTIME when()
{
    plat::SYSTEMTIME t;
    t.wYear = 2006; t.wMonth = 4; t.wDayOfWeek = 2; t.wDay = 25; t.wHour = 9; t.wMinute = 5; t.wSecond = 3; t.wMilliseconds = 700;
    return t;
}
}  // namespace

TEST(RzeFormat, ThreeFrameManualRecordingMatchesTheLayout)
{
    ScratchDir dir;
    const std::string path = dir.File("three.rze");
    {
        // The writer is scoped so it is gone before the file is read back.
        RzeWriter w;
        ASSERT_TRUE(w.Create(path, MakeRzeHeader(when(), "10.1.2.3", "admin", kRzeManual)));
        const uint32_t sizes[3] = {10000, 12000, 11000};
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.WriteFrame(frame(sizes[i], 1000 + 40 * i), picture(sizes[i]).data()));
        ASSERT_TRUE(w.Finish());
    }
    const std::string s = readAll(path);
    // 82 header bytes, three records of 25 header bytes plus picture (10025 + 12025 + 11025 =
    // 33075), three 8-byte index entries (24) and a 4-byte count: 82 + 33075 + 24 + 4 = 33185.
    ASSERT_EQ(s.size(), 33185u);
    // Header.
    EXPECT_EQ(uint8_t(s[0]), 0x5A);
    EXPECT_EQ(uint8_t(s[1]), 0x51);
    EXPECT_EQ(u16(s, 2), 0x0052);
    EXPECT_EQ(s.substr(4, 4), "ZK40");
    EXPECT_EQ(s.substr(8, 16), std::string(16, '\0'));
    // Year, month, day and second come from when(); offset 28 is not checked.
    EXPECT_EQ(u16(s, 24), 2006);
    EXPECT_EQ(u16(s, 26), 4);
    EXPECT_EQ(u16(s, 30), 25);
    EXPECT_EQ(u16(s, 36), 3);
    EXPECT_EQ(u16(s, 38), 0);  // milliseconds
    // First and last time stamps, 1000 and 1000 + 40 * 2 = 1080, followed by the frame count of 3.
    EXPECT_EQ(u32(s, 40), 1000u);
    EXPECT_EQ(u32(s, 44), 1080u);
    EXPECT_EQ(u32(s, 48), 3u);
    EXPECT_EQ(uint8_t(s[52]), 10);
    EXPECT_EQ(uint8_t(s[55]), 3);
    EXPECT_EQ(u16(s, 56), 1);
    EXPECT_EQ(uint8_t(s[58]), 0);
    EXPECT_EQ(uint8_t(s[59]), kRzeManual);
    EXPECT_EQ(std::string(s.data() + 60), "admin");
    EXPECT_EQ(u16(s, 80), 0xFFFF);
    // Records.
    const uint32_t at[3] = {82, 10107, 22132};
    const uint32_t sizes[3] = {10000, 12000, 11000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(u32(s, at[i]), kRzeMaskPlain);
        // Frame numbers count from 1.
        EXPECT_EQ(u32(s, at[i] + 4), uint32_t(i + 1));
        EXPECT_EQ(u32(s, at[i] + 8), sizes[i]);
        EXPECT_EQ(u16(s, at[i] + 12), 640);
        EXPECT_EQ(u16(s, at[i] + 14), 480);
        EXPECT_EQ(u32(s, at[i] + 16), uint32_t(1000 + 40 * i));
        EXPECT_EQ(uint8_t(s[at[i] + 20]), 3);
        EXPECT_EQ(uint8_t(s[at[i] + 21]), 0);
        EXPECT_EQ(uint8_t(s[at[i] + 22]), 5);
        EXPECT_EQ(u16(s, at[i] + 23), 0xFFFF);
        // In a plain record the picture starts 25 bytes in.
        EXPECT_EQ(uint8_t(s[at[i] + 25]), 0xFF);
        EXPECT_EQ(uint8_t(s[at[i] + 26]), 0xD8);
        // Index entry i holds record i's offset followed by a zero word.
        EXPECT_EQ(u32(s, 33157 + 8 * i), at[i]);
        EXPECT_EQ(u32(s, 33157 + 8 * i + 4), 0u);
    }
    // The count sits after the three 8-byte entries: 33157 + 24 = 33181.
    EXPECT_EQ(u32(s, 33181), 3u);

    RzeFileInfo info;
    std::string error;
    ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
    // indexed reports that the reader took the offsets from the trailing index.
    EXPECT_TRUE(info.indexed);
    ASSERT_EQ(info.frames.size(), 3u);
    EXPECT_EQ(info.frames[1].offset, 10107u);
    EXPECT_EQ(info.frames[2].length, 11000u);
}

TEST(RzeFormat, NoPictureRecordIsOneByteLonger)
{
    uint8_t out[200];
    auto p = picture(100);
    // 100 picture bytes plus 25 header bytes; the no-picture record takes one byte more.
    ASSERT_EQ(BuildRzeFrameRecord(frame(100, 7), p.data(), out, sizeof(out)), 125u);
    ASSERT_EQ(BuildRzeFrameRecord(frame(100, 7, true), p.data(), out, sizeof(out)), 126u);
    // The second call overwrote the buffer, so this is the no-picture record's mask.
    uint32_t mask;
    std::memcpy(&mask, out, 4);
    EXPECT_EQ(mask, 0x8FFu);
    // The extra byte at 23 is 1. It moves the 0xFFFF word to 24 and the picture's FF D8 to 26.
    EXPECT_EQ(out[23], 1);
    EXPECT_EQ(out[24], 0xFF);
    EXPECT_EQ(out[25], 0xFF);
    EXPECT_EQ(out[26], 0xFF);
    EXPECT_EQ(out[27], 0xD8);
}

TEST(RzeFormat, RecordLongerThanASlotOrTheBufferIsRefused)
{
    std::vector<uint8_t> out(200000);
    std::vector<uint8_t> p(kRzeMaxPictureBytes + 1);
    // A picture one byte over kRzeMaxPictureBytes returns 0 even though the buffer is large.
    EXPECT_EQ(BuildRzeFrameRecord(frame(kRzeMaxPictureBytes + 1, 0), p.data(), out.data(), out.size()), 0u);
    // A 100-byte picture needs 125 bytes, so a 124-byte buffer is one short and the call returns
    // 0.
    EXPECT_EQ(BuildRzeFrameRecord(frame(100, 0), p.data(), out.data(), 124), 0u);
}

TEST(RzeFormat, SixteenCharacterUserNameHasNoTerminator)
{
    // The 19-character name is cut to its first 16 characters with no terminator, and an address
    // that does not parse leaves every IP byte zero.
    const RzeFileHeader h = MakeRzeHeader(when(), "not-an-address", "abcdefghijklmnopQRS", kRzeAlarm);
    EXPECT_EQ(std::string(h.szUserName, 16), "abcdefghijklmnop");
    EXPECT_EQ(h.dwReserved2, 0u);
    EXPECT_EQ(h.bKind, kRzeAlarm);
    for (BYTE b : h.bDeviceIP) EXPECT_EQ(b, 0);
}

TEST(RzeWriter, NeverReplacesAnExistingFile)
{
    ScratchDir dir;
    dir.Write("taken.rze", "keep me");
    RzeWriter w;
    // Create must refuse an existing name, report EEXIST and leave the old contents in place.
    EXPECT_FALSE(w.Create(dir.File("taken.rze"), MakeRzeHeader(when(), "", "", kRzeManual)));
    EXPECT_EQ(w.LastError(), EEXIST);
    EXPECT_EQ(dir.Read("taken.rze"), "keep me");
}

// A full disk in the middle of a recording: the file keeps the whole records
// that fit together with their index, and reads back as a valid file.
TEST(RzeWriter, FullDiskLeavesAValidFile)
{
    // A 1000-byte picture makes a 1025-byte record after the 82-byte header. The limits leave 10
    // spare bytes after three records (less than the 3*8+4 = 28 an index needs), 30 after five
    // (less than 5*8+4 = 44), exactly 44 after five, and 90, which leaves room for no record.
    for (uint64_t limit : {82ull + 3 * 1025 + 10, 82ull + 5 * 1025 + 30, 82ull + 5 * 1025 + 44, 90ull}) {
        SCOPED_TRACE(limit);
        ScratchDir dir;
        const std::string path = dir.File("full.rze");
        RzeWriter w;
        ASSERT_TRUE(w.Create(path, MakeRzeHeader(when(), "", "u", kRzeManual)));
        // The limit is static and is set only after Create succeeds; it is put back to 0 after
        // Finish so later writers are not limited.
        RzeWriter::SetSizeLimitForTest(limit);
        auto p = picture(1000);
        int written = 0;
        while (written < 100 && w.WriteFrame(frame(1000, 40 * written), p.data())) ++written;
        EXPECT_EQ(w.LastError(), ENOSPC);
        w.Finish();
        RzeWriter::SetSizeLimitForTest(0);
        // The file Finish leaves must fit within the limit.
        EXPECT_LE(std::filesystem::file_size(path), limit);
        RzeFileInfo info;
        std::string error;
        ASSERT_TRUE(ReadRzeFile(path, info, &error)) << error;
        // The header count, the reader's frame list and the writer's finished count must agree;
        // the test allows fewer finished frames than written ones.
        EXPECT_EQ(info.header.dwFrameCount, w.FinishedFrames());
        EXPECT_EQ(info.frames.size(), w.FinishedFrames());
        EXPECT_LE(int(w.FinishedFrames()), written);
        if (w.FinishedFrames() > 0) {
            EXPECT_TRUE(info.indexed);
        }
        // Frame numbers read back must run 1, 2, 3 … with no gap.
        for (size_t i = 0; i < info.frames.size(); ++i) EXPECT_EQ(info.frames[i].number, i + 1);
    }
}

TEST(RzeReader, RejectsDamagedFiles)
{
    ScratchDir dir;
    const std::string good = dir.File("good.rze");
    {
        RzeWriter w;
        ASSERT_TRUE(w.Create(good, MakeRzeHeader(when(), "", "", kRzeManual)));
        auto p = picture(500);
        // Four 500-byte pictures give records of 525 bytes each.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.WriteFrame(frame(500, i), p.data()));
        ASSERT_TRUE(w.Finish());
    }
    const std::string bytes = readAll(good);
    struct Case { const char* name; std::string content; bool readable; size_t frames; };
    std::string badMagic = bytes; badMagic[0] = 'X';
    // Overwrites the length field of the first record, at record offset 8.
    std::string hugeLength = bytes; { uint32_t n = 0x7FFFFFFF; std::memcpy(&hugeLength[82 + 8], &n, 4); }
    // From the end: the 4-byte count, then four 8-byte entries; end - 4 - 16 is the offset field
    // of the third entry, pointed far past the file.
    std::string badIndex = bytes; { uint32_t n = 0xFFFFFF00; std::memcpy(&badIndex[bytes.size() - 4 - 8 * 2], &n, 4); }
    // Keeps the header, two whole records and 100 bytes of the third; the header still counts four
    // frames, and no index remains.
    std::string cut = bytes.substr(0, 82 + 2 * 525 + 100);  // cut off: count stays, no index
    const Case cases[] = {
        {"short", bytes.substr(0, 40), false, 0},
        {"magic", badMagic, false, 0},
        {"huge length", hugeLength, false, 0},
        {"index points outside", badIndex, true, 4},  // found again by walking the records
        {"cut off", cut, true, 2},
    };
    // Each readable case must come back unindexed, with its frames found by walking the records.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("bad.rze", c.content);
        RzeFileInfo info;
        std::string error;
        EXPECT_EQ(ReadRzeFile(dir.File("bad.rze"), info, &error), c.readable) << error;
        if (c.readable) {
            EXPECT_FALSE(info.indexed);
            EXPECT_EQ(info.frames.size(), c.frames);
        }
    }
}
