// Configuration section records: sizes, field offsets, encodings, the rules
// on top of them (sender split, recipients, DDNS names, codes, time zones),
// the page-tree tables and placement, and the progress block protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "config/core/page_tree.h"
#include "config/core/progress_block.h"
#include "config/core/syscfg_records.h"
#include "platform/thread.h"

namespace {

// ---------------------------------------------------------------- sizes
TEST(SysCfgRecords, RecordSizesMatchTheSectionTable)
{
    struct Row {
        BYTE option;
        WORD size;
    };
    const Row rows[] = {
        {SysCfgInf::kOption, SysCfgInf::kSize},       {SysCfgIp::kOption, SysCfgIp::kSize},
        {SysCfgSecure::kOption, SysCfgSecure::kSize}, {SysCfgDns::kOption, SysCfgDns::kSize},
        {SysCfgSmtp::kOption, SysCfgSmtp::kSize},     {SysCfgFtp::kOption, SysCfgFtp::kSize},
        {SysCfgPppoe::kOption, SysCfgPppoe::kSize},   {SysCfgSystem::kOption, SysCfgSystem::kSize},
        {SysCfgSntp::kOption, SysCfgSntp::kSize},     {SysCfgImg::kOption, SysCfgImg::kSize},
        {SysCfgRs485::kOption, SysCfgRs485::kSize},   {SysCfgAlarm::kOption, SysCfgAlarm::kSize},
        {SysCfgOnline::kOption, SysCfgOnline::kSize}, {SysCfgDvrLive::kOption, SysCfgDvrLive::kSize},
        {SysCfgDvrOsd::kOption, SysCfgDvrOsd::kSize}, {SysCfgDvrRec::kOption, SysCfgDvrRec::kSize},
        {SysCfgPeri::kOption, SysCfgPeri::kSize},
    };
    // Indexed by the option code itself, so every kOption has to lie in 0..16; the record whose
    // option is 13, for example, must be 772 bytes.
    const WORD expected[17] = {44, 24, 196, 12, 440, 104, 68, 36, 36, 12, 124, 24, 240, 772, 20, 132, 16};
    for (const Row& r : rows) {
        // Each record's kSize is checked twice: against the literal figure above and against its
        // entry in the SysCfgOption section table, whose text names the section in any failure.
        EXPECT_EQ(r.size, expected[r.option]) << SysCfgOption[r.option].text;
        EXPECT_EQ(r.size, SysCfgOption[r.option].size) << SysCfgOption[r.option].text;
    }
}

// ---------------------------------------------------------------- offsets
// Each field is written with all bits set into a zero image: exactly the
// bytes [offset, offset + width) may change (texts: at most width - 1 + NUL).
struct FieldCase {
    // Used as the test name, so the instantiation below turns it into a valid identifier.
    const char* name;
    // The zero image is exactly this long, so a write that runs past the record would touch no
    // byte the loop checks.
    WORD sectionSize;
    // First byte the write may change; the test also requires that this byte ends up non-zero.
    WORD offset;
    // Length of the half-open window [offset, offset + width) that may change; for texts this is
    // the whole field, terminator included.
    WORD width;
    // Writes the field's all-ones value, or an over-long text, through the view.
    void (*write)(SysCfgView&);
};

// 200 characters is longer than any text field in the table (the widest is 64), so every text
// write has to be cut to fit its field.
std::string Full(WORD n) { return std::string(n, 'Z'); }

// The case name is "Rec.f", the image size is the record's kSize, and the value written is all
// ones at the field's width.
#define U8CASE(Rec, f, off) {#Rec "." #f, Rec::kSize, off, 1, [](SysCfgView& v) { v.Set(Rec::f, BYTE(0xFF)); }}
#define U16CASE(Rec, f, off) {#Rec "." #f, Rec::kSize, off, 2, [](SysCfgView& v) { v.Set(Rec::f, WORD(0xFFFF)); }}
#define U32CASE(Rec, f, off) {#Rec "." #f, Rec::kSize, off, 4, [](SysCfgView& v) { v.Set(Rec::f, DWORD(0xFFFFFFFF)); }}
// Same bytes as U32CASE, but written through the field as an address, so the address setter's
// width is checked as well.
#define IPCASE(Rec, f, off) {#Rec "." #f, Rec::kSize, off, 4, [](SysCfgView& v) { v.Set(Rec::f, DWORD(0xFFFFFFFF)); }}
// The width is given by hand because the macro cannot read it from the field.
#define TEXTCASE(Rec, f, off, w) {#Rec "." #f, Rec::kSize, off, w, [](SysCfgView& v) { v.Set(Rec::f, Full(200)); }}
// Array element i is reached through .at(i), and "[i]" is added to the case name.
#define AU8CASE(Rec, f, i, off) \
    {#Rec "." #f "[" #i "]", Rec::kSize, off, 1, [](SysCfgView& v) { v.Set(Rec::f.at(i), BYTE(0xFF)); }}
#define AU32CASE(Rec, f, i, off) \
    {#Rec "." #f "[" #i "]", Rec::kSize, off, 4, [](SysCfgView& v) { v.Set(Rec::f.at(i), DWORD(0xFFFFFFFF)); }}
#define ATEXTCASE(Rec, f, i, off, w) \
    {#Rec "." #f "[" #i "]", Rec::kSize, off, w, [](SysCfgView& v) { v.Set(Rec::f.at(i), Full(200)); }}

// Array offsets follow from the first element and the element width. aszUserName[4] is at 72 = 8 +
// 4 * 16, adwLifeTime[4] at 192 = 176 + 4 * 4, adwBaudRate[15] at 120 = 60 + 15 * 4. The two PPPoE
// layouts place the same fields differently: the long one at 4 and 36 with 32 bytes each, the
// short one at 36 and 52 with 16 bytes each. The signed SNTP offsets are written as int8_t -1,
// which is 0xFF. The online-user figures (entry 9's last byte at 239, entry 1's address at 40) fit
// ten 24-byte entries.
const FieldCase kFieldCases[] = {
    U32CASE(SysCfgInf, dwFeatureBits, 20),
    TEXTCASE(SysCfgInf, szModelName, 24, 8),
    IPCASE(SysCfgIp, abAddress, 4),
    IPCASE(SysCfgIp, abNetMask, 8),
    IPCASE(SysCfgIp, abGateway, 12),
    U16CASE(SysCfgIp, wWebPort, 16),
    U8CASE(SysCfgIp, bIpType, 22),
    U8CASE(SysCfgSecure, bMaxUsers, 2),
    ATEXTCASE(SysCfgSecure, aszUserName, 0, 8, 16),
    ATEXTCASE(SysCfgSecure, aszUserName, 4, 72, 16),
    ATEXTCASE(SysCfgSecure, aszPassword, 0, 88, 16),
    ATEXTCASE(SysCfgSecure, aszPassword, 4, 152, 16),
    AU8CASE(SysCfgSecure, abUserLevel, 0, 168),
    AU8CASE(SysCfgSecure, abUserLevel, 4, 172),
    AU32CASE(SysCfgSecure, adwLifeTime, 0, 176),
    AU32CASE(SysCfgSecure, adwLifeTime, 4, 192),
    U8CASE(SysCfgDns, bAutoDns, 3),
    IPCASE(SysCfgDns, abDnsServer, 4),
    U8CASE(SysCfgSmtp, bVerifyPassword, 4),
    U8CASE(SysCfgSmtp, bDdnsEnable, 5),
    TEXTCASE(SysCfgSmtp, szMailServer, 8, 64),
    TEXTCASE(SysCfgSmtp, szMailFrom, 72, 16),
    TEXTCASE(SysCfgSmtp, szDdnsSystem, 88, 16),
    TEXTCASE(SysCfgSmtp, szDdnsUser, 104, 16),
    TEXTCASE(SysCfgSmtp, szDdnsPassword, 120, 16),
    ATEXTCASE(SysCfgSmtp, aszRecipient, 0, 136, 48),
    ATEXTCASE(SysCfgSmtp, aszRecipient, 3, 280, 48),
    TEXTCASE(SysCfgSmtp, szDdnsHostName, 328, 48),
    TEXTCASE(SysCfgSmtp, szMailUser, 376, 32),
    TEXTCASE(SysCfgSmtp, szMailPassword, 408, 32),
    TEXTCASE(SysCfgFtp, szFtpServer, 4, 32),
    TEXTCASE(SysCfgFtp, szFtpUser, 36, 16),
    TEXTCASE(SysCfgFtp, szFtpPassword, 52, 16),
    TEXTCASE(SysCfgFtp, szFtpDirectory, 68, 32),
    U16CASE(SysCfgFtp, wFtpPort, 100),
    TEXTCASE(SysCfgPppoe, PppoeLayoutLong::szPppoeUser, 4, 32),
    TEXTCASE(SysCfgPppoe, PppoeLayoutLong::szPppoePassword, 36, 32),
    TEXTCASE(SysCfgPppoe, PppoeLayoutShort::szPppoeUser, 36, 16),
    TEXTCASE(SysCfgPppoe, PppoeLayoutShort::szPppoePassword, 52, 16),
    TEXTCASE(SysCfgSystem, szMailFromTail, 4, 32),
    TEXTCASE(SysCfgSystem, szDeviceTitle, 20, 16),
    {"SysCfgSntp.cGmtHour", 36, 2, 1, [](SysCfgView& v) { v.Set(SysCfgSntp::cGmtHour, int8_t(-1)); }},
    {"SysCfgSntp.cGmtMinute", 36, 3, 1, [](SysCfgView& v) { v.Set(SysCfgSntp::cGmtMinute, int8_t(-1)); }},
    U8CASE(SysCfgSntp, bTimeZone, 5),
    U8CASE(SysCfgSntp, bSntpMode, 6),
    TEXTCASE(SysCfgSntp, szSntpServer, 8, 28),
    AU8CASE(SysCfgRs485, abDeviceId, 0, 12),
    AU8CASE(SysCfgRs485, abDeviceId, 15, 27),
    AU8CASE(SysCfgRs485, abDeviceKind, 0, 28),
    AU8CASE(SysCfgRs485, abProtocol, 0, 44),
    AU32CASE(SysCfgRs485, adwBaudRate, 0, 60),
    AU32CASE(SysCfgRs485, adwBaudRate, 15, 120),
    U8CASE(SysCfgAlarm, bPostPictures, 2),
    U8CASE(SysCfgAlarm, bAlarmAction, 3),
    U8CASE(SysCfgAlarm, bAlarmPictureSize, 5),
    U16CASE(SysCfgAlarm, wAlarmDuration, 6),
    AU8CASE(SysCfgAlarm, abAlarmInput, 15, 23),
    U8CASE(SysCfgAlarm, bAlarmSource, 8),
    {"OnlineUserEntry[9].bQuality", 240, 239, 1,
     [](SysCfgView& v) { v.Set(SysCfgOnline::EntryField(9, OnlineUserEntry::bQuality), BYTE(0xFF)); }},
    {"OnlineUserEntry[1].abAddress", 240, 40, 4,
     [](SysCfgView& v) { v.Set(SysCfgOnline::EntryField(1, OnlineUserEntry::abAddress), DWORD(0xFFFFFFFF)); }},
    AU8CASE(SysCfgDvrLive, abBrightness, 0, 4),
    AU8CASE(SysCfgDvrLive, abContrast, 0, 20),
    AU8CASE(SysCfgDvrLive, abHue, 0, 36),
    AU8CASE(SysCfgDvrLive, abSaturation, 15, 67),
    AU8CASE(SysCfgDvrLive, abCovert, 0, 84),
    ATEXTCASE(SysCfgDvrLive, aszTitle, 0, 116, 6),
    ATEXTCASE(SysCfgDvrLive, aszTitle, 15, 206, 6),
    AU8CASE(SysCfgDvrLive, abDetect, 0, 308),
    AU8CASE(SysCfgDvrLive, abDetectLS, 0, 324),
    AU8CASE(SysCfgDvrLive, abDetectSS, 0, 340),
    AU8CASE(SysCfgDvrLive, abDetectTS, 0, 356),
    AU8CASE(SysCfgDvrLive, abDetectRE, 15, 387),
    AU8CASE(SysCfgDvrRec, abRecord, 0, 20),
    AU8CASE(SysCfgDvrRec, abRecord, 15, 35),
    AU8CASE(SysCfgPeri, abPeriType, 1, 3),
    AU32CASE(SysCfgPeri, adwPeriBaud, 1, 8),
    AU8CASE(SysCfgPeri, abPeriId, 0, 12),
    AU8CASE(SysCfgPeri, abPeriId, 1, 13),
};

// Lets gtest print a failing case by its name instead of by its raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldOffsets : public ::testing::TestWithParam<FieldCase> {};

// Only bytes outside the window are required to stay zero, and inside it only the first byte is
// required to change. That is because a cut text may leave its last byte as the terminator.
TEST_P(FieldOffsets, WritesExactlyItsBytes)
{
    const FieldCase& c = GetParam();
    std::vector<BYTE> image(c.sectionSize, 0);
    SysCfgView v(image.data(), image.size());
    c.write(v);
    for (size_t i = 0; i < image.size(); ++i) {
        // The sum is taken in size_t, and the window is half-open, so byte offset + width already
        // counts as outside.
        const bool inside = i >= c.offset && i < size_t(c.offset) + c.width;
        if (!inside) {
            EXPECT_EQ(image[i], 0) << c.name << " touched byte " << i;
        }
    }
    // Proves the write landed at the expected offset rather than nowhere: the first byte is 0xFF
    // for numbers and 'Z' for texts.
    EXPECT_NE(image[c.offset], 0) << c.name << " did not write its first byte";
}

// Each case becomes its own test, named from FieldCase::name.
INSTANTIATE_TEST_SUITE_P(Sections, FieldOffsets, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) {
                             // gtest test names allow only letters, digits and underscores.
                             // "SysCfgSecure.aszUserName[4]" becomes
                             // "SysCfgSecure_aszUserName_4_", and "::" in the PPPoE layout names
                             // becomes "__".
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---------------------------------------------------------------- encodings
TEST(SysCfgRecords, AddressesFirstOctetFirstAndIntegersLittleEndian)
{
    DeviceConfigImages cfg;
    // The record wraps the Ip byte array inside cfg, so every Set shows up directly in cfg.Ip.
    SysCfgRecord<SysCfgIp> ip(cfg.Ip);
    // Addresses are stored first octet first, so 0xC0A8010A lands in bytes 4..7 as C0 A8 01 0A,
    // while the port 0x1F90 on the next line lands little-endian as 90 1F in bytes 16..17.
    ip.Set(SysCfgIp::abAddress, 0xC0A8010A);  // 192.168.1.10
    ip.Set(SysCfgIp::wWebPort, 0x1F90);
    EXPECT_EQ(std::vector<BYTE>(cfg.Ip + 4, cfg.Ip + 8), (std::vector<BYTE>{0xC0, 0xA8, 0x01, 0x0A}));
    EXPECT_EQ(cfg.Ip[16], 0x90);
    EXPECT_EQ(cfg.Ip[17], 0x1F);
    EXPECT_EQ(IpToDotted(ip.Get(SysCfgIp::abAddress)), "192.168.1.10");
    SysCfgRecord<SysCfgSecure> sec(cfg.Secure);
    // Lifetime element 1 sits at 176 + 4 = 180, and its value is stored low byte first, as 04 03
    // 02 01.
    sec.Set(SysCfgSecure::adwLifeTime.at(1), 0x01020304);
    EXPECT_EQ(std::vector<BYTE>(cfg.Secure + 180, cfg.Secure + 184), (std::vector<BYTE>{4, 3, 2, 1}));
    EXPECT_EQ(sec.Get(SysCfgSecure::adwLifeTime.at(1)), 0x01020304u);
}

TEST(SysCfgRecords, TextIsClearedWholeBeforeWriting)
{
    DeviceConfigImages cfg;
    // Filling with 'X' exposes any byte the setter touches outside szMailFrom's 16 bytes at
    // 72..87.
    std::memset(cfg.Smtp, 'X', sizeof cfg.Smtp);
    SysCfgRecord<SysCfgSmtp> smtp(cfg.Smtp);
    smtp.Set(SysCfgSmtp::szMailFrom, "ab");
    EXPECT_EQ(cfg.Smtp[72], 'a');
    EXPECT_EQ(cfg.Smtp[73], 'b');
    // The field's remaining bytes are all zeroed, not just a single terminator.
    for (int i = 74; i < 88; ++i) EXPECT_EQ(cfg.Smtp[i], 0) << i;
    EXPECT_EQ(cfg.Smtp[71], 'X');
    EXPECT_EQ(cfg.Smtp[88], 'X');
    // Too long: cut to 15 characters, terminator kept.
    smtp.Set(SysCfgSmtp::szMailFrom, std::string(40, 'q'));
    // 40 characters are cut to 15, the field width minus the terminator, and byte 87 stays NUL.
    EXPECT_EQ(smtp.Get(SysCfgSmtp::szMailFrom), std::string(15, 'q'));
    EXPECT_EQ(cfg.Smtp[87], 0);
    EXPECT_EQ(cfg.Smtp[88], 'X');
}

TEST(SysCfgRecords, TextReadStopsAtItsField)
{
    DeviceConfigImages cfg;
    std::memset(cfg.DvrLive, 'T', sizeof cfg.DvrLive);  // no terminators anywhere
    SysCfgRecord<SysCfgDvrLive> live(cfg.DvrLive);
    // The titles are 6-byte fields with no terminator, so reading an unterminated title stops at
    // its six bytes.
    EXPECT_EQ(live.Get(SysCfgDvrLive::aszTitle.at(3)), "TTTTTT");
    live.Set(SysCfgDvrLive::aszTitle.at(3), "ABCDEFGH");  // six characters, no terminator
    EXPECT_EQ(live.Get(SysCfgDvrLive::aszTitle.at(3)), "ABCDEF");
    // 116 + 24 is the first byte of title 4 (each title is 6 bytes wide), so writing title 3
    // leaves its neighbour alone.
    EXPECT_EQ(cfg.DvrLive[116 + 24], 'T');
    std::memset(cfg.Ftp, 'F', sizeof cfg.Ftp);
    SysCfgRecord<SysCfgFtp> ftp(cfg.Ftp);
    // With no terminator anywhere, a read returns the full 32 bytes. GetIfAtMost gives "" for a
    // text longer than its limit, so a caller can tell an unterminated field from a real value.
    EXPECT_EQ(ftp.Get(SysCfgFtp::szFtpServer).size(), 32u);
    EXPECT_EQ(ftp.GetIfAtMost(SysCfgFtp::szFtpServer, 31), "");
    EXPECT_EQ(ftp.GetIfAtMost(SysCfgFtp::szFtpUser, 15), "");
}

TEST(SysCfgRecords, ArrayIndexOutsideTheRecordIsNeitherReadNorWritten)
{
    DeviceConfigImages cfg;
    // The 0x5A fill plus a copy of every image lets memcmp prove that not one byte changed.
    std::memset(cfg.Peri, 0x5A, sizeof cfg.Peri);
    DeviceConfigImages before = cfg;
    SysCfgRecord<SysCfgPeri> peri(cfg.Peri);
    // abPeriId has elements only at 12 and 13. Index 2 would be byte 14, still inside the 16-byte
    // record, so the element bound is enforced and not just the record size.
    peri.Set(SysCfgPeri::abPeriId.at(2), 7);
    peri.Set(SysCfgPeri::adwPeriBaud.at(-1), 9600);
    // An element read outside the array gives 0.
    EXPECT_EQ(peri.Get(SysCfgPeri::abPeriId.at(5)), 0);
    EXPECT_EQ(std::memcmp(&before, &cfg, sizeof cfg), 0);
}

// Reading every field and writing it back leaves the image byte-exact.
TEST(SysCfgRecords, RoundTripOfEveryFieldIsByteExact)
{
    // The fixed seed makes the random image the same on every run.
    std::mt19937 rng(12345);
    DeviceConfigImages cfg;
    auto* raw = reinterpret_cast<BYTE*>(&cfg);
    // Every byte of all the images is randomised, including any bytes between them.
    for (size_t i = 0; i < sizeof cfg; ++i) raw[i] = BYTE(rng());
    // Terminated texts as the device keeps them: NUL-padded after their characters.
    auto tidy = [](SysCfgView v, TextField f) {
        BYTE* p = v.Data() + f.offset;
        const size_t n = (p[0] % (f.MaxChars() + 1));
        for (size_t i = 0; i < f.size; ++i) p[i] = i < n ? BYTE('a' + i % 26) : 0;
    };
    SysCfgRecord<SysCfgSmtp> smtp(cfg.Smtp);
    for (TextField f : {SysCfgSmtp::szMailServer, SysCfgSmtp::szMailFrom, SysCfgSmtp::szDdnsSystem, SysCfgSmtp::szDdnsUser,
                        SysCfgSmtp::szDdnsPassword, SysCfgSmtp::szDdnsHostName, SysCfgSmtp::szMailUser,
                        SysCfgSmtp::szMailPassword})
        tidy(smtp, f);
    SysCfgRecord<SysCfgFtp> ftp(cfg.Ftp);
    for (TextField f : {SysCfgFtp::szFtpServer, SysCfgFtp::szFtpUser, SysCfgFtp::szFtpPassword, SysCfgFtp::szFtpDirectory})
        tidy(ftp, f);
    SysCfgRecord<SysCfgSntp> sntp(cfg.Sntp);
    tidy(sntp, SysCfgSntp::szSntpServer);
    // The snapshot is taken after the texts are tidied; each Get/Set pair below must leave the
    // images equal to it.
    const DeviceConfigImages before = cfg;

    SysCfgRecord<SysCfgIp> ip(cfg.Ip);
    for (IpField f : {SysCfgIp::abAddress, SysCfgIp::abNetMask, SysCfgIp::abGateway}) ip.Set(f, ip.Get(f));
    ip.Set(SysCfgIp::wWebPort, ip.Get(SysCfgIp::wWebPort));
    ip.Set(SysCfgIp::bIpType, ip.Get(SysCfgIp::bIpType));
    for (TextField f : {SysCfgSmtp::szMailServer, SysCfgSmtp::szMailFrom, SysCfgSmtp::szDdnsSystem, SysCfgSmtp::szDdnsUser,
                        SysCfgSmtp::szDdnsPassword, SysCfgSmtp::szDdnsHostName, SysCfgSmtp::szMailUser,
                        SysCfgSmtp::szMailPassword})
        smtp.Set(f, smtp.Get(f));
    smtp.Set(SysCfgSmtp::bVerifyPassword, smtp.Get(SysCfgSmtp::bVerifyPassword));
    for (TextField f : {SysCfgFtp::szFtpServer, SysCfgFtp::szFtpUser, SysCfgFtp::szFtpPassword, SysCfgFtp::szFtpDirectory})
        ftp.Set(f, ftp.Get(f));
    ftp.Set(SysCfgFtp::wFtpPort, ftp.Get(SysCfgFtp::wFtpPort));
    sntp.Set(SysCfgSntp::szSntpServer, sntp.Get(SysCfgSntp::szSntpServer));
    sntp.Set(SysCfgSntp::cGmtHour, sntp.Get(SysCfgSntp::cGmtHour));
    sntp.Set(SysCfgSntp::bTimeZone, sntp.Get(SysCfgSntp::bTimeZone));
    SysCfgRecord<SysCfgRs485> rs(cfg.Rs485);
    SysCfgRecord<SysCfgDvrLive> live(cfg.DvrLive);
    // Sixteen channels, indices 0..15, matching the last elements in the offset table.
    for (int ch = 0; ch < 16; ++ch) {
        rs.Set(SysCfgRs485::adwBaudRate.at(ch), rs.Get(SysCfgRs485::adwBaudRate.at(ch)));
        rs.Set(SysCfgRs485::abDeviceKind.at(ch), rs.Get(SysCfgRs485::abDeviceKind.at(ch)));
        live.Set(SysCfgDvrLive::abDetect.at(ch), live.Get(SysCfgDvrLive::abDetect.at(ch)));
    }
    SysCfgRecord<SysCfgPeri> peri(cfg.Peri);
    // SysCfgPeri holds two baud rates, at 4 and 8.
    for (int i = 0; i < 2; ++i) peri.Set(SysCfgPeri::adwPeriBaud.at(i), peri.Get(SysCfgPeri::adwPeriBaud.at(i)));
    EXPECT_EQ(std::memcmp(&before, &cfg, sizeof cfg), 0);
}

// ---------------------------------------------------------------- sender
struct SenderCase {
    const char* name;
    const char* model;
    const char* firmware;
    // The whole sender address as the user typed it.
    std::string sender;
    std::string expectFrom;
    // Which field is checked depends on the two flags below: szSntpServer when sntp is set,
    // szMailFromTail when system is set.
    std::string expectTail;  // in szSntpServer or szMailFromTail
    // The section marks StoreMailSender is expected to return.
    bool sntp, system;
    // What JoinMailSender must rebuild from the stored images.
    std::string readBack;
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class SenderSplit : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SenderSplit, StoresAndJoins)
{
    const SenderCase& c = GetParam();
    DeviceConfigImages cfg;
    // The 0x77 fill shows which System bytes the store wrote. The stale SNTP server name shows
    // whether the tail there was replaced.
    std::memset(cfg.System, 0x77, sizeof cfg.System);
    std::memset(cfg.Sntp, 0, sizeof cfg.Sntp);
    SysCfgRecord<SysCfgSntp>(cfg.Sntp).Set(SysCfgSntp::szSntpServer, "stale-server");
    const SenderMarks marks = StoreMailSender(cfg, c.model, c.firmware, c.sender);
    EXPECT_EQ(SysCfgRecord<SysCfgSmtp>(cfg.Smtp).Get(SysCfgSmtp::szMailFrom), c.expectFrom);
    EXPECT_EQ(marks.sntp, c.sntp);
    EXPECT_EQ(marks.system, c.system);
    if (c.sntp) {
        EXPECT_EQ(SysCfgRecord<SysCfgSntp>(cfg.Sntp).Get(SysCfgSntp::szSntpServer), c.expectTail);
    }
    if (c.system) {
        EXPECT_EQ(SysCfgRecord<SysCfgSystem>(cfg.System).Get(SysCfgSystem::szMailFromTail), c.expectTail);
        // When the tail is written, everything from its end to byte 35 is zero, including
        // szDeviceTitle at 20..35; the first four bytes keep the fill.
        for (size_t i = 4 + c.expectTail.size(); i < 36; ++i) EXPECT_EQ(cfg.System[i], 0) << i;  // bytes 20..35 too
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cfg.System[i], 0x77) << i;
    } else {
        // A store that does not mark the System section leaves all 36 of its bytes untouched.
        for (size_t i = 0; i < 36; ++i) EXPECT_EQ(cfg.System[i], 0x77) << i;
    }
    EXPECT_EQ(JoinMailSender(cfg, c.model, c.firmware), c.readBack);
}

// 20 characters: "abcdefghijklmno" (15) goes to szMailFrom and "@pqrs" to the tail.
const std::string s20 = "abcdefghijklmno@pqrs";
// 15 + 27 = 42, the longest sender the ZK40 1003 cases read back whole; s50 is cut to s42.
const std::string s42 = std::string(15, 'a') + std::string(27, 'b');
const std::string s50 = s42 + "cccccccc";

// Only ZK10 1027 and 1030 use the SNTP tail, and only ZK40 1003 uses the System tail. The older
// firmware and other models keep just 15 characters and mark nothing. A short sender on 1030 still
// marks SNTP and clears the stale tail to "".
INSTANTIATE_TEST_SUITE_P(
    Models, SenderSplit,
    ::testing::Values(
        SenderCase{"ZK10_1027_20chars", "ZK10", "1027", s20, s20.substr(0, 15), "@pqrs", true, false, s20},
        SenderCase{"ZK10_1026_cut", "ZK10", "1026", s20, s20.substr(0, 15), "", false, false, s20.substr(0, 15)},
        SenderCase{"ZK10_short_clears_tail", "ZK10", "1030", "a@b.c", "a@b.c", "", true, false, "a@b.c"},
        SenderCase{"ZK40_1003_42", "ZK40", "1003", s42, std::string(15, 'a'), std::string(27, 'b'), false, true, s42},
        SenderCase{"ZK40_1003_50", "ZK40", "1003", s50, std::string(15, 'a'), std::string(27, 'b'), false, true, s42},
        SenderCase{"ZK40_1002_old", "ZK40", "1002", s20, s20.substr(0, 15), "", false, false, s20.substr(0, 15)},
        SenderCase{"Other_model", "XX99", "1050", s20, s20.substr(0, 15), "", false, false, s20.substr(0, 15)}),
    [](const ::testing::TestParamInfo<SenderCase>& i) { return std::string(i.param.name); });

// The continuation is joined only when szMailFrom is full at 15 characters; at 14 the stale "tail"
// is ignored.
TEST(SysCfgRules, StaleContinuationJoinsOnlyAfterFifteenCharacters)
{
    DeviceConfigImages cfg;
    SysCfgRecord<SysCfgSmtp> smtp(cfg.Smtp);
    SysCfgRecord<SysCfgSntp>(cfg.Sntp).Set(SysCfgSntp::szSntpServer, "tail");
    smtp.Set(SysCfgSmtp::szMailFrom, std::string(15, 'x'));
    EXPECT_EQ(JoinMailSender(cfg, "ZK10", "1027"), std::string(15, 'x') + "tail");
    smtp.Set(SysCfgSmtp::szMailFrom, std::string(14, 'x'));
    EXPECT_EQ(JoinMailSender(cfg, "ZK10", "1027"), std::string(14, 'x'));
}

TEST(SysCfgRules, MailTerminatorsForced)
{
    DeviceConfigImages cfg;
    std::memset(cfg.Smtp, 'M', sizeof cfg.Smtp);
    // The zero bytes must be exactly 71, 87, 407 and 439. These are the last bytes of szMailServer
    // (8..71), szMailFrom (72..87), szMailUser (376..407) and szMailPassword (408..439); the DDNS
    // and recipient texts are left as they were.
    ForceMailTerminators(cfg.Smtp);
    std::vector<size_t> zeros;
    for (size_t i = 0; i < sizeof cfg.Smtp; ++i)
        if (cfg.Smtp[i] == 0) zeros.push_back(i);
    EXPECT_EQ(zeros, (std::vector<size_t>{71, 87, 407, 439}));
}

// ---------------------------------------------------------------- small rules
TEST(SysCfgRules, RecipientDeviceForm)
{
    // The name part before '@' goes in front of the bracketed address. With no name part, or no
    // '@' at all, only the brackets remain. Each pair also converts back.
    const struct {
        const char* address;
        const char* stored;
    } cases[] = {
        {"john@example.com", "john <john@example.com>"},
        {"@example.com", "<@example.com>"},
        {"plainname", "<plainname>"},
        {"", "<>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecipientToDeviceForm(c.address), c.stored) << c.address;
        EXPECT_EQ(RecipientFromDeviceForm(c.stored), c.address) << c.stored;
    }
    // Never more than 47 characters: a long name part is dropped, a longer address refused.
    const std::string a40 = std::string(30, 'n') + "@e.example";
    // The address is 30 + 10 = 40 characters. With the name part it would be 30 + 2 + 40 + 1 = 73
    // characters, so the name is dropped and "<" + a40 + ">" (42) is stored.
    EXPECT_EQ(RecipientToDeviceForm(a40), "<" + a40 + ">");
    // "<" + 46 characters + ">" would be 48, over 47, so an empty string is returned.
    EXPECT_EQ(RecipientToDeviceForm(std::string(46, 'z')), "");
    // The address is taken from the first '<' to the last '>', so brackets inside it are kept.
    EXPECT_EQ(RecipientFromDeviceForm("x <a<b>c>"), "a<b>c");
}

TEST(SysCfgRules, DdnsSystemNames)
{
    // The second argument changes the table: "ostrafeld" is index 1 without it and index 3 with
    // it, and with it indices 0 and 2 both read back as "ostrafeld". Unknown names give -1.
    EXPECT_EQ(DdnsSystemIndex("custom", false), 0);
    EXPECT_EQ(DdnsSystemIndex("vimbrad", false), 2);
    EXPECT_EQ(DdnsSystemIndex("ostrafeld", false), 1);
    EXPECT_EQ(DdnsSystemIndex("ostrafeld", true), 3);
    EXPECT_EQ(DdnsSystemIndex("other", false), -1);
    EXPECT_STREQ(DdnsSystemText(2, false), "vimbrad");
    EXPECT_STREQ(DdnsSystemText(0, true), "ostrafeld");
    EXPECT_STREQ(DdnsSystemText(2, true), "ostrafeld");
}

TEST(SysCfgRules, AlarmDurationAndBaudCodes)
{
    // Index and value convert both ways in the six-entry table (false) and the four-entry table
    // (true).
    const WORD vs[] = {3, 15, 30, 60, 1800, 0xFFFF};
    const WORD dvr[] = {5, 10, 20, 40};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(AlarmDurationValue(i, false), vs[i]);
        EXPECT_EQ(AlarmDurationIndex(vs[i], false), i);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(AlarmDurationValue(i, true), dvr[i]);
        EXPECT_EQ(AlarmDurationIndex(dvr[i], true), i);
    }
    // Outside values fall back to the first entry: duration 7 gives index 0, index 4 in the
    // four-entry table gives 5, and index -1 gives 3.
    EXPECT_EQ(AlarmDurationIndex(7, false), 0);
    EXPECT_EQ(AlarmDurationValue(4, true), 5);
    EXPECT_EQ(AlarmDurationValue(-1, false), 3);
    // All seven baud codes round-trip. 1200 is not among them and gives index 0, and index 7, past
    // the seven, gives 2400.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(BaudIndex(BaudRateAt(i)), i);
    EXPECT_EQ(BaudIndex(1200), 0);
    EXPECT_EQ(BaudRateAt(7), 2400u);
}

TEST(SysCfgRules, TimeZoneTableFollowsTheNames)
{
    // Each name sets its table row. In "(GMT-03:30) ", byte 4 is the sign, 5..6 the hours, 7 ':',
    // 8..9 the minutes and 10 ')'. The sign applies to both parts, so Newfoundland is hour -3,
    // minute -30. A plain "(GMT) " name means 0 and 0.
    for (int i = 0; i < kTimeZoneCount; ++i) {
        // "(GMT) name" or "(GMT+hh:mm) name" / "(GMT-hh:mm) name".
        const std::string name = TimeZoneName(i);
        int h = 0, mi = 0;
        if (name.rfind("(GMT) ", 0) != 0) {
            ASSERT_EQ(name.substr(0, 4), "(GMT") << i;
            ASSERT_TRUE(name.size() > 11 && name[7] == ':' && name[10] == ')' && name[11] == ' ') << i;
            const int sign = name[4] == '-' ? -1 : 1;
            ASSERT_TRUE(name[4] == '-' || name[4] == '+') << i;
            h = sign * std::stoi(name.substr(5, 2));
            mi = sign * std::stoi(name.substr(8, 2));
        }
        // String ids are consecutive from 8448.
        EXPECT_EQ(TimeZoneTable[i].stringId, 8448u + i);
        EXPECT_EQ(TimeZoneTable[i].hour, h) << i;
        EXPECT_EQ(TimeZoneTable[i].minute, mi) << i;
    }
    EXPECT_STREQ(TimeZoneName(18), "(GMT-03:30) Newfoundland");
    EXPECT_EQ(TimeZoneTable[18].minute, -30);
    EXPECT_STREQ(TimeZoneName(74), "(GMT+13:00) Nuku'alofa");
    // Index 75, past the last zone (74), gives an empty name.
    EXPECT_STREQ(TimeZoneName(75), "");
}

TEST(SysCfgRules, TimeZoneIsWrittenWithItsOffsets)
{
    DeviceConfigImages cfg;
    // The 0x33 fill shows that only byte 5 (the index), byte 2 (the hour) and byte 3 (the minute)
    // are written, while byte 4 keeps the fill.
    std::memset(cfg.Sntp, 0x33, sizeof cfg.Sntp);
    ASSERT_TRUE(WriteTimeZone(cfg.Sntp, 18));
    EXPECT_EQ(cfg.Sntp[5], 18);
    EXPECT_EQ(int8_t(cfg.Sntp[2]), -3);
    EXPECT_EQ(int8_t(cfg.Sntp[3]), -30);
    EXPECT_EQ(cfg.Sntp[4], 0x33);
    const DeviceConfigImages before = cfg;
    // An index outside the table is refused and changes nothing in any image.
    EXPECT_FALSE(WriteTimeZone(cfg.Sntp, 75));
    EXPECT_FALSE(WriteTimeZone(cfg.Sntp, -1));
    EXPECT_EQ(std::memcmp(&before, &cfg, sizeof cfg), 0);
}

TEST(SysCfgRules, MotionAreaCells)
{
    // Twelve rows of two bytes. Columns 0..7 are in byte 2r + 1 at bit c, columns 8..15 in byte 2r
    // at bit c - 8. Cell (11, 15) is byte 22, bit 7, which is 0x80.
    BYTE mask[24] = {};
    SetMotionCellExcluded(mask, 0, 0, true);
    SetMotionCellExcluded(mask, 0, 8, true);
    SetMotionCellExcluded(mask, 11, 15, true);
    EXPECT_EQ(mask[1], 0x01);  // cell 0: bit 0 of byte 2r+1
    EXPECT_EQ(mask[0], 0x01);  // cell 8: bit 0 of byte 2r
    EXPECT_EQ(mask[22], 0x80);
    EXPECT_TRUE(MotionCellExcluded(mask, 11, 15));
    EXPECT_FALSE(MotionCellExcluded(mask, 11, 14));
    // Row 12 and column 16 are past the grid, so these writes are ignored.
    SetMotionCellExcluded(mask, 12, 0, true);  // outside: nothing
    SetMotionCellExcluded(mask, 0, 16, true);
    EXPECT_EQ(mask[23], 0);
}

// ---------------------------------------------------------------- page tree
TEST(PageTree, TableByModel)
{
    // n receives the table's row count: 17 for ZK40, and 0 with a null table for an unknown model.
    int n = -1;
    EXPECT_NE(PageTreeTableFor("ZK40", &n), nullptr);
    EXPECT_EQ(n, 17);
    const PageTreeEntry* dvr = PageTreeTableFor("ZK20", &n);
    ASSERT_NE(dvr, nullptr);
    EXPECT_STREQ(dvr[5].name, "DVR");
    EXPECT_STREQ(dvr[5].caption, "DVR-CAMERA");
    EXPECT_STREQ(dvr[9].caption, "DVR-Search List");
    const PageTreeEntry* zk50 = PageTreeTableFor("ZK50", &n);
    ASSERT_NE(zk50, nullptr);
    EXPECT_EQ(zk50[5].caption, nullptr);
    EXPECT_EQ(PageTreeTableFor("XX99", &n), nullptr);
    EXPECT_EQ(n, 0);
    // The lookup is by row name, "Online User Info" being row 15 under "General"; a name not in
    // the table gives -1.
    EXPECT_EQ(FindPageTreeRow(dvr, 17, "Online User Info"), 15);
    EXPECT_STREQ(dvr[15].parent, "General");
    EXPECT_EQ(FindPageTreeRow(dvr, 17, "Video Setting"), -1);
}

TEST(PageTree, HeaderTexts)
{
    // Without the second argument the text names the channel count; with false, every DVR model
    // shares "DVR".
    EXPECT_STREQ(SheetHeaderText("ZK40"), "Video Server");
    EXPECT_STREQ(SheetHeaderText("ZK10"), "16CH DVR");
    EXPECT_STREQ(SheetHeaderText("ZK20"), "8CH DVR");
    EXPECT_STREQ(SheetHeaderText("ZK30"), "4CH DVR");
    EXPECT_STREQ(SheetHeaderText("XX99"), "");
    EXPECT_STREQ(SheetHeaderText("ZK10", false), "DVR");
    EXPECT_STREQ(SheetHeaderText("ZK30", false), "DVR");
    EXPECT_STREQ(SheetHeaderText("ZK40", false), "Video Server");
}

TEST(PageTree, PathHead)
{
    // The path is split at the first "::" that is not escaped by a backslash, and a doubled
    // backslash stands for one literal backslash. The last case reads A, an escaped backslash,
    // then an escaped "::", so the whole path is the head.
    const struct {
        const char* path;
        const char* head;
        const char* rest;
    } cases[] = {
        {"Network", "Network", ""},
        {"A::B::C", "A", "B::C"},
        {"A\\::B::C", "A::B", "C"},
        {"A\\\\::B", "A\\", "B"},
        {"A\\\\\\::B", "A\\::B", ""},
    };
    for (const auto& c : cases) {
        auto [head, rest] = TakePathHead(c.path);
        EXPECT_EQ(head, c.head) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
}

TEST(PageTree, PlacementBesideTheMainWindow)
{
    // Work area 1280x1024. The main window is 640 wide, so the sheet starts at 640 - 2 = 638.
    const SheetRect work{0, 0, 1280, 1024};
    // Room to the right: the sheet overlaps the main window by 2 pixels, tops aligned.
    SheetPlacement p = PlaceSheetBesideMain({0, 0, 480, 500}, {0, 100, 640, 580}, work);
    EXPECT_EQ(p.sheetLeft, 638);
    EXPECT_EQ(p.sheetTop, 100);
    EXPECT_TRUE(p.moveMain);
    EXPECT_EQ(p.mainLeft, 0);
    // No room to the right but room for both: both centred.
    p = PlaceSheetBesideMain({0, 0, 480, 500}, {300, 100, 940, 580}, work);
    EXPECT_EQ(p.mainLeft, (1280 - 640 - 480) / 2);
    EXPECT_EQ(p.mainTop, (1024 - 480) / 2);
    EXPECT_EQ(p.sheetLeft, p.mainLeft + 638);
    // Too wide for both: the sheet alone, centred, never above the top.
    p = PlaceSheetBesideMain({0, 0, 700, 1100}, {0, 0, 900, 700}, work);
    EXPECT_FALSE(p.moveMain);
    EXPECT_EQ(p.sheetLeft, 290);
    EXPECT_EQ(p.sheetTop, 0);
}

// Opening the sheet moves the main window beside it; that move never takes
// the main window's bottom below the work area's bottom (where the taskbar
// is). One taller than the work area (a PAL DVR with its key panel open) keeps
// its bottom at the work area's bottom, as the main window itself places it,
// so its keys and the panel-close button stay in reach. The sheet opens
// beside it, inside the work area where it fits.
TEST(PageTree, PlacementKeepsTheMainWindowsBottomInTheWorkArea)
{
    // In the first case the main window is 776 high and keeps top -40, so its bottom stays at 736.
    // "Window lower down" moves a 480-high window from 700 to 1024 - 480 = 544 and puts the
    // 500-high sheet at 524. "Larger font" centres the 668-high sheet alone at (736 - 668) / 2 =
    // 34.
    const struct {
        const char* name;
        SheetRect sheet, main, work;
        int mainTop;   // expected top of the main window after the move (its own when it does not move)
        int sheetTop;  // expected top of the sheet
    } cases[] = {
        // 1366x768 screen, 32-pixel panel at the bottom; 722x776 main window bottom-aligned by itself.
        {"PAL DVR, panel open, both centred", {0, 0, 594, 464}, {322, -40, 1044, 736}, {0, 0, 1366, 736}, -40, 0},
        {"the same, panel at the top", {0, 0, 594, 464}, {322, -8, 1044, 768}, {0, 32, 1366, 768}, -8, 32},
        {"the same, the window dragged lower", {0, 0, 594, 464}, {322, 100, 1044, 876}, {0, 0, 1366, 736}, -40, 0},
        {"larger font: the sheet alone", {0, 0, 852, 668}, {322, -40, 1044, 736}, {0, 0, 1366, 736}, -40, 34},
        {"room to the right, taller window", {0, 0, 594, 464}, {0, 0, 900, 1120}, {0, 0, 1920, 1040}, -80, 0},
        {"room to the right, bottom-aligned", {0, 0, 594, 464}, {0, -80, 900, 1040}, {0, 0, 1920, 1040}, -80, 0},
        {"room to the right, window lower down", {0, 0, 480, 500}, {0, 700, 640, 1180}, {0, 0, 1280, 1024}, 544, 524},
        {"both centred, window fits", {0, 0, 480, 500}, {300, 100, 940, 580}, {0, 0, 1280, 1024}, 272, 272},
        {"room to the right, window fits", {0, 0, 480, 500}, {0, 100, 640, 580}, {0, 0, 1280, 1024}, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetPlacement p = PlaceSheetBesideMain(c.sheet, c.main, c.work);
        // When the main window is not moved, its own top counts.
        const int mainTop = p.moveMain ? p.mainTop : c.main.top;
        const int mainBottom = mainTop + c.main.Height();
        std::printf("[ figure ] %s: main window %dx%d at y %d -> %d (bottom %d, work area bottom %d), sheet at y %d\n",
                    c.name, c.main.Width(), c.main.Height(), c.main.top, mainTop, mainBottom, c.work.bottom,
                    p.sheetTop);
        EXPECT_LE(mainBottom, c.work.bottom);
        // A main window taller than the work area ends exactly at the work area's bottom.
        if (c.main.Height() > c.work.Height()) {
            EXPECT_EQ(mainBottom, c.work.bottom);
        }
        EXPECT_EQ(mainTop, c.mainTop);
        EXPECT_EQ(p.sheetTop, c.sheetTop);
        // A sheet that fits the work area lies wholly inside it.
        if (c.sheet.Height() <= c.work.Height()) {
            EXPECT_GE(p.sheetTop, c.work.top);
            EXPECT_LE(p.sheetTop + c.sheet.Height(), c.work.bottom);
        }
    }
}

// ---------------------------------------------------------------- progress
TEST(ProgressLook, BarLengthPercentageAndTextPlace)
{
    // Width 204: bar span 200.
    ProgressBarLook l = ComputeProgressLook(204, 150, 200);
    // A position of 150 in a range of 200 fills 150 of the 200-pixel span, which is 75%. The text
    // then sits inside the fill, 43 pixels before its end.
    EXPECT_EQ(l.fill, 150);
    EXPECT_EQ(l.percent, 75u);
    EXPECT_TRUE(l.textInside);
    EXPECT_EQ(l.textX, 150 - 43);
    l = ComputeProgressLook(204, 100, 200);
    EXPECT_EQ(l.percent, 50u);
    EXPECT_FALSE(l.textInside);
    EXPECT_EQ(l.textX, 104);
    // A range of 0 gives no fill and 0%, with no division by zero.
    l = ComputeProgressLook(204, 5, 0);
    EXPECT_EQ(l.fill, 0);
    EXPECT_EQ(l.percent, 0u);
    // A position past the range never draws past the bar.
    l = ComputeProgressLook(204, 5000, 200);
    EXPECT_EQ(l.fill, 200);
    EXPECT_EQ(l.percent, 100u);
    // Position and range near the int limit, whose product with the span would not fit in an int,
    // still stay within the bar.
    l = ComputeProgressLook(204, 2000000000, 2000000001);
    EXPECT_LE(l.fill, 200);
}

TEST(ProgressBlock, CommandsArriveInOrder)
{
    ProgressBarThread bar;
    std::mutex mu;
    // The notifier records each command together with the position at the moment it is handled.
    std::vector<std::pair<int, int>> seen;  // command, position after it
    ASSERT_TRUE(bar.Start([&](int command) {
        std::lock_guard<std::mutex> g(mu);
        seen.emplace_back(command, bar.Position());
    }));
    auto block = bar.Block();
    // Each post takes block->free. The bar thread gives it back only after it has handled the
    // command.
    ASSERT_TRUE(PostProgressCommand(block, PROGRESS_START));
    ASSERT_TRUE(PostProgressCommand(block, PROGRESS_RANGE, 200));
    ASSERT_TRUE(PostProgressCommand(block, PROGRESS_POSITION, 150));
    // The block is free again only once the thread took the last command.
    ASSERT_EQ(plat::WaitForSingleObject(block->free, 5000), plat::WAIT_OBJECT_0);
    // Waiting took the free count, so it has to be given back here, or the next post would find
    // the block busy.
    block->free->Release(1);
    EXPECT_EQ(bar.Range(), 200);
    EXPECT_EQ(bar.Position(), 150);
    EXPECT_TRUE(bar.Shown());
    ASSERT_TRUE(PostProgressCommand(block, PROGRESS_END));
    ASSERT_EQ(plat::WaitForSingleObject(block->free, 5000), plat::WAIT_OBJECT_0);
    block->free->Release(1);
    EXPECT_FALSE(bar.Shown());
    EXPECT_EQ(bar.Position(), 0);
    {
        std::lock_guard<std::mutex> g(mu);
        // The commands run 1 to 4 (START, RANGE, POSITION, END), in the order posted, and END
        // resets the position to 0.
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 150}, {4, 0}}));
    }
    EXPECT_TRUE(bar.Stop(30 * 100));
    // The thread ended by itself within its 3000 ms bound rather than being given up.
    EXPECT_NE(bar.LastExitCode(), plat::TERMINATED_EXIT_CODE);
    // After the end no poster waits or writes.
    EXPECT_FALSE(PostProgressCommand(block, PROGRESS_START, 0, 50));
}

TEST(ProgressBlock, IdleThreadEndsByItself)
{
    const uint32_t abandoned = plat::AbandonedThreadCount();
    // Five start and stop cycles with no commands must all end within their bound, with no thread
    // given up.
    for (int i = 0; i < 5; ++i) {
        ProgressBarThread bar;
        ASSERT_TRUE(bar.Start(nullptr));
        EXPECT_TRUE(bar.Stop(2000));
    }
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
}

TEST(ProgressBlock, BusyBlockBoundsThePoster)
{
    ProgressBarThread bar;
    std::atomic<bool> release{false};
    // The notifier spins until release, so after START the thread keeps the block busy.
    ASSERT_TRUE(bar.Start([&](int) {
        while (!release) plat::Sleep(1);
    }));
    auto block = bar.Block();
    ASSERT_TRUE(PostProgressCommand(block, PROGRESS_START));  // thread stuck in the notifier
    EXPECT_FALSE(PostProgressCommand(block, PROGRESS_POSITION, 5, 50));  // block stays busy: refused in time
    // Releasing the notifier first is what lets Stop end the thread within its bound.
    release = true;
    EXPECT_TRUE(bar.Stop(2000));
}

TEST(ProgressBlock, PublishedBlockReachesTheThread)
{
    ProgressBarThread bar;
    ASSERT_TRUE(bar.Start(nullptr));
    // PostProgress posts to the published block; after publishing null, it refuses.
    PublishProgressBlock(bar.Block());
    EXPECT_TRUE(PostProgress(PROGRESS_RANGE, 42));
    ASSERT_EQ(plat::WaitForSingleObject(bar.Block()->free, 5000), plat::WAIT_OBJECT_0);
    bar.Block()->free->Release(1);
    EXPECT_EQ(bar.Range(), 42);
    PublishProgressBlock(nullptr);
    EXPECT_FALSE(PostProgress(PROGRESS_START));
    bar.Stop();
}

}  // namespace
