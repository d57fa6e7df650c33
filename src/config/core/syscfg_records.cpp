/*
 * Reads and writes fields of raw device configuration images and holds the rules that span several
 * images. SysCfgView checks each field against its bounds before touching bytes and yields zero or
 * empty on a miss; integers are little-endian, IP fields big-endian. The rule functions build on
 * it: the mail sender split between the SMTP image and a model- and firmware-dependent tail field,
 * recipient address forms, DDNS system names, alarm durations, baud rates, time zones, and the 12
 * by 16 motion mask. Device identity helpers decide which sender layout applies.
 */
#include "config/core/syscfg_records.h"

#include <algorithm>
#include <cstring>

#include "kernel/device_identity.h"

// ---------------------------------------------------------------- access
BYTE SysCfgView::Get(U8Field f) const { return fits(f.offset, 1) ? m_p[f.offset] : 0; }

// The stored byte is reinterpreted as signed, so 0xFF reads as -1.
int8_t SysCfgView::Get(I8Field f) const { return fits(f.offset, 1) ? static_cast<int8_t>(m_p[f.offset]) : 0; }

WORD SysCfgView::Get(U16Field f) const
{
    if (!fits(f.offset, 2)) return 0;
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return static_cast<WORD>(m_p[f.offset] | (m_p[f.offset + 1] << 8));
}

DWORD SysCfgView::Get(U32Field f) const
{
    if (!fits(f.offset, 4)) return 0;
    const BYTE* p = m_p + f.offset;
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

DWORD SysCfgView::Get(IpField f) const
{
    if (!fits(f.offset, 4)) return 0;
    const BYTE* p = m_p + f.offset;
    // Big-endian, unlike U32Field: bytes 1, 2, 3, 4 give 0x01020304, which IpToDotted prints back
    // in the same byte order.
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

std::string SysCfgView::Get(TextField f) const
{
    if (!fits(f.offset, f.size)) return {};
    const char* p = reinterpret_cast<const char*>(m_p + f.offset);
    // The text ends at the first NUL or at the field size, so a field filled to its last byte
    // reads as all size characters.
    return std::string(p, strnlen(p, f.size));
}

std::string SysCfgView::GetIfAtMost(TextField f, size_t maxChars) const
{
    std::string text = Get(f);
    // A text that is too long comes back empty rather than cut, so the caller never gets a partial
    // value.
    return text.size() > maxChars ? std::string() : text;
}

void SysCfgView::Set(U8Field f, BYTE v)
{
    if (fits(f.offset, 1)) m_p[f.offset] = v;
}

void SysCfgView::Set(I8Field f, int8_t v)
{
    if (fits(f.offset, 1)) m_p[f.offset] = static_cast<BYTE>(v);
}

void SysCfgView::Set(U16Field f, WORD v)
{
    if (!fits(f.offset, 2)) return;
    m_p[f.offset] = BYTE(v & 0xFF);
    m_p[f.offset + 1] = BYTE(v >> 8);
}

void SysCfgView::Set(U32Field f, DWORD v)
{
    if (!fits(f.offset, 4)) return;
    for (int i = 0; i < 4; ++i) m_p[f.offset + i] = BYTE(v >> (8 * i));
}

void SysCfgView::Set(IpField f, DWORD v)
{
    if (!fits(f.offset, 4)) return;
    // Writes the most significant byte first, the inverse of Get(IpField).
    for (int i = 0; i < 4; ++i) m_p[f.offset + i] = BYTE(v >> (24 - 8 * i));
}

void SysCfgView::Set(TextField f, std::string_view text)
{
    if (!fits(f.offset, f.size)) return;
    // The whole field is zeroed first so a shorter new text leaves none of the old bytes behind;
    // at most MaxChars characters are copied.
    std::memset(m_p + f.offset, 0, f.size);
    const size_t n = std::min<size_t>(text.size(), f.MaxChars());
    if (n) std::memcpy(m_p + f.offset, text.data(), n);
}

void SysCfgView::Clear(TextField f)
{
    if (fits(f.offset, f.size)) std::memset(m_p + f.offset, 0, f.size);
}

// Takes a raw offset and count instead of a field, still checked by fits before anything is
// cleared.
void SysCfgView::ClearBytes(WORD offset, WORD count)
{
    if (fits(offset, count)) std::memset(m_p + offset, 0, count);
}

// Expects the form Get(IpField) returns, with the first stored byte in the top eight bits.
std::string IpToDotted(DWORD a)
{
    return std::to_string((a >> 24) & 0xFF) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// ---------------------------------------------------------------- rules
BYTE* PppoeImage(DeviceConfigImages& cfg, bool longLayout) { return longLayout ? cfg.PppoeLong : cfg.PppoeShort; }

namespace {
// The first 15 characters of a sender always go to szMailFrom.
constexpr size_t kSenderHead = 15;  // characters in szMailFrom
// Up to 27 further characters go to the tail field that SenderTailOf picks.
constexpr size_t kSenderTail = 27;  // characters in the continuation
// True when CompareFirmwareVersion returns 2; SenderTailOf then gives no tail field.
bool Older(const char* threshold, const std::string& firmware)
{
    return CompareFirmwareVersion(threshold, firmware) == 2;
}
}  // namespace

// Firmware that is not older than its family's threshold gets a tail field: the SNTP server text
// for the first family check, a field in the system image for the second. Any other product, and
// older firmware, gets none.
SenderTail SenderTailOf(const std::string& productId, const std::string& firmware)
{
    if (IsZK10Family(productId)) return Older(fw::kMailSenderZK10, firmware) ? SenderTail::None : SenderTail::SntpServer;
    if (IsVideoServerGroup(productId))
        return Older(fw::kMailSenderVideoServer, firmware) ? SenderTail::None : SenderTail::SystemTail;
    return SenderTail::None;
}

size_t SenderMaxChars(const std::string& productId, const std::string& firmware)
{
    // The sender may therefore hold 15 characters, or 42 where a tail field exists.
    return SenderTailOf(productId, firmware) == SenderTail::None ? kSenderHead : kSenderHead + kSenderTail;
}

// Example: a 20-character sender stores its first 15 characters in szMailFrom and the last 5 in
// the tail field; with no tail field those 5 are dropped. The tail field is cleared even when
// there is no rest, and the returned marks show which extra image was written.
SenderMarks StoreMailSender(DeviceConfigImages& cfg, const std::string& productId, const std::string& firmware,
                            std::string_view sender)
{
    SenderMarks marks;
    SysCfgRecord<SysCfgSmtp> smtp(cfg.Smtp);
    const SenderTail tail = SenderTailOf(productId, firmware);
    const std::string_view head = sender.substr(0, std::min(sender.size(), kSenderHead));
    smtp.Set(SysCfgSmtp::szMailFrom, head);
    const std::string_view rest =
        sender.size() > kSenderHead ? sender.substr(kSenderHead, std::min(sender.size() - kSenderHead, kSenderTail))
                                    : std::string_view();
    if (tail == SenderTail::SntpServer) {
        SysCfgRecord<SysCfgSntp> sntp(cfg.Sntp);
        // In this layout the sender tail replaces whatever the SNTP server text held before.
        sntp.Clear(SysCfgSntp::szSntpServer);
        if (!rest.empty()) sntp.Set(SysCfgSntp::szSntpServer, rest);
        marks.sntp = true;
    } else if (tail == SenderTail::SystemTail) {
        SysCfgRecord<SysCfgSystem> system(cfg.System);
        system.ClearBytes(SysCfgSystem::szMailFromTail.offset, SysCfgSystem::szMailFromTail.size);
        if (!rest.empty()) system.Set(SysCfgSystem::szMailFromTail, rest);
        marks.system = true;
    }
    return marks;
}

// Only a head of exactly 15 characters is joined with its tail, so a shorter sender never picks up
// old tail text. Example: a 15-character head plus a 5-character tail reads back as 20 characters.
std::string JoinMailSender(const DeviceConfigImages& cfg, const std::string& productId, const std::string& firmware)
{
    auto& c = const_cast<DeviceConfigImages&>(cfg);  // read only below
    std::string sender = SysCfgRecord<SysCfgSmtp>(c.Smtp).Get(SysCfgSmtp::szMailFrom);
    if (sender.size() != kSenderHead) return sender;
    std::string rest;
    switch (SenderTailOf(productId, firmware)) {
    case SenderTail::SntpServer: rest = SysCfgRecord<SysCfgSntp>(c.Sntp).Get(SysCfgSntp::szSntpServer); break;
    case SenderTail::SystemTail: rest = SysCfgRecord<SysCfgSystem>(c.System).Get(SysCfgSystem::szMailFromTail); break;
    case SenderTail::None: break;
    }
    return sender + rest;
}

// Forces the last byte of the server, sender, user and password fields to 0 so each reads as
// terminated inside its field.
void ForceMailTerminators(BYTE (&smtp)[SysCfgSmtp::kSize])
{
    for (const TextField& f : {SysCfgSmtp::szMailServer, SysCfgSmtp::szMailFrom, SysCfgSmtp::szMailUser,
                               SysCfgSmtp::szMailPassword})
        smtp[f.offset + f.size - 1] = 0;
}

std::string RecipientToDeviceForm(std::string_view address)
{
    // The device form must fit the first recipient field.
    const size_t limit = SysCfgSmtp::aszRecipient.first.MaxChars();
    const std::string bare = "<" + std::string(address) + ">";
    const size_t at = address.find('@');
    // With a non-empty local part the form is "local <address>"; if that is too long the bare
    // "<address>" is tried, and if even that does not fit the result is empty. Example: "a@b"
    // becomes "a <a@b>".
    if (at != std::string_view::npos && at > 0) {
        std::string named = std::string(address.substr(0, at)) + " " + bare;
        if (named.size() <= limit) return named;
    }
    return bare.size() <= limit ? bare : std::string();
}

// Takes the text between the first '<' and the last '>'; without both, or with them in reverse
// order, the stored text is returned unchanged. "a <a@b>" gives "a@b".
std::string RecipientFromDeviceForm(std::string_view stored)
{
    const size_t open = stored.find('<');
    const size_t close = stored.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(stored);
    return std::string(stored.substr(open + 1, close - open - 1));
}

// Names 0 to 2 map to their own index; name 3 maps to 3 only with oem set, otherwise to 1; an
// unknown name gives -1.
int DdnsSystemIndex(std::string_view text, bool oem)
{
    for (int i = 0; i < 4; ++i) {
        if (text == kDdnsSystemNames[i]) return i == 3 ? (oem ? 3 : 1) : i;
    }
    return -1;
}

// The page's list index differs from the stored one: with oem only name 3 is listed, at 0; without
// oem names 0 to 2 keep their index and name 3 also selects entry 1.
int DdnsSystemPageIndex(std::string_view text, bool oem)
{
    if (oem) return text == kDdnsSystemNames[3] ? 0 : -1;
    for (int i = 0; i < 3; ++i)
        if (text == kDdnsSystemNames[i]) return i;
    return text == kDdnsSystemNames[3] ? 1 : -1;
}

// With oem the text is always name 3, whatever the index; otherwise a bad index falls back to name
// 0.
const char* DdnsSystemText(int index, bool oem)
{
    if (oem) return kDdnsSystemNames[3];
    return (index >= 0 && index < 4) ? kDdnsSystemNames[index] : kDdnsSystemNames[0];
}

namespace {
// Seconds for each duration choice, looked up by combo index; the two tables have different
// lengths, given by AlarmDurationCount.
constexpr WORD kDurationVideoServer[6] = {3, 15, 30, 60, 1800, 0xFFFF};
constexpr WORD kDurationZK10[4] = {5, 10, 20, 40};
}  // namespace

int AlarmDurationCount(bool zk10Family) { return zk10Family ? 4 : 6; }

// A value not in the table selects index 0. Example: 7 seconds with zk10Family false gives index
// 0, which writes back as 3 seconds.
int AlarmDurationIndex(WORD seconds, bool zk10Family)
{
    const WORD* table = zk10Family ? kDurationZK10 : kDurationVideoServer;
    for (int i = 0; i < AlarmDurationCount(zk10Family); ++i)
        if (table[i] == seconds) return i;
    return 0;
}

WORD AlarmDurationValue(int index, bool zk10Family)
{
    const WORD* table = zk10Family ? kDurationZK10 : kDurationVideoServer;
    // An out-of-range index uses the first entry of the table.
    if (index < 0 || index >= AlarmDurationCount(zk10Family)) index = 0;
    return table[index];
}

// An unknown rate selects index 0, just as BaudRateAt falls back to the first rate for a bad
// index.
int BaudIndex(DWORD rate)
{
    for (int i = 0; i < 7; ++i)
        if (kBaudRates[i] == rate) return i;
    return 0;
}

DWORD BaudRateAt(int index) { return (index >= 0 && index < 7) ? kBaudRates[index] : kBaudRates[0]; }

// ---------------------------------------------------------------- time zones
namespace {
// Display names in the same order as TimeZoneTable; the shared index is what WriteTimeZone stores
// in bTimeZone.
const char* const kTimeZoneNames[kTimeZoneCount] = {
    "(GMT-12:00) International Date Line West",
    "(GMT-11:00) Midway Island, Samoa",
    "(GMT-10:00) Hawaii",
    "(GMT-09:00) Alaska",
    "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
    "(GMT-07:00) Arizona",
    "(GMT-07:00) Chihuahua, La Paz, Mazatlan",
    "(GMT-07:00) Mountain Time (US & Canada)",
    "(GMT-06:00) Central America",
    "(GMT-06:00) Central Time (US & Canada)",
    "(GMT-06:00) Guadalajara, Mexico City, Monterrey",
    "(GMT-06:00) Saskatchewan",
    "(GMT-05:00) Bogota, Lima, Qutio",
    "(GMT-05:00) Eastern Time (US & Canada)",
    "(GMT-05:00) Indiana (East)",
    "(GMT-04:00) Atlantic Time (Canada)",
    "(GMT-04:00) Caracas, La Paz",
    "(GMT-04:00) Santiago",
    "(GMT-03:30) Newfoundland",
    "(GMT-03:00) Brasilia",
    "(GMT-03:00) Buenos Aires, Georgetown",
    "(GMT-03:00) Greenland",
    "(GMT-02:00) Mid-Atlantic",
    "(GMT-01:00) Azores",
    "(GMT-01:00) Cape Verde Is.",
    "(GMT) Casablanca, Monrovia",
    "(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London",
    "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
    "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague",
    "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris",
    "(GMT+01:00) Sarajevo, Skopje, Warsaw, Zagreb",
    "(GMT+01:00) West Central Africa",
    "(GMT+02:00) Athens, Beirut, Istanbul, Minsk",
    "(GMT+02:00) Bucharest",
    "(GMT+02:00) Cairo",
    "(GMT+02:00) Harare, Pretoria",
    "(GMT+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
    "(GMT+02:00) Jerusalem",
    "(GMT+03:00) Baghdad",
    "(GMT+03:00) Kuwait, Riyadh",
    "(GMT+03:00) Moscow, St. Petersburg, Volgograd",
    "(GMT+03:00) Nairobi",
    "(GMT+03:30) Tehran",
    "(GMT+04:00) Abu Dhabi, Muscat",
    "(GMT+04:00) Baku, Tbilisi, Yerevan",
    "(GMT+04:30) Kabul",
    "(GMT+05:00) Ekaterinburg",
    "(GMT+05:00) Islamabad, Karachi, Tashkent",
    "(GMT+05:30) Chennia, Kolkata, Mumbai, New Delhi",
    "(GMT+05:45) Kathmandu",
    "(GMT+06:00) Almaty, Novosibirsk",
    "(GMT+06:00) Astana, Dhaka",
    "(GMT+06:00) Sri Jayawardenepura",
    "(GMT+06:30) Rangoon",
    "(GMT+07:00) Bangkok, Hanoi, Jakarta",
    "(GMT+07:00) Krasnoyarsk",
    "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumgi",
    "(GMT+08:00) Taipei",
    "(GMT+08:00) Irkutsk, Ulann Battar",
    "(GMT+08:00) Kuala Lumpur, Singapore",
    "(GMT+08:00) Perth",
    "(GMT+09:00) Osaka, Sapporo, Tokyo",
    "(GMT+09:00) Seoul",
    "(GMT+09:00) Yakutsk",
    "(GMT+09:30) Adelaide",
    "(GMT+09:30) Darwin",
    "(GMT+10:00) Brisbane",
    "(GMT+10:00) Canberra, Melbourne, Sydney",
    "(GMT+10:00) Guam, Port Moresby",
    "(GMT+10:00) Hobart",
    "(GMT+10:00) Vladivostok",
    "(GMT+11:00) Magadan, Solomon Is,, New Caledonia",
    "(GMT+12:00) Auckland, Wellington",
    "(GMT+12:00) Fiji, Kamchatka, Marshall Is.",
    "(GMT+13:00) Nuku'alofa",
};
}  // namespace

// Each entry holds an id, then the hour and minute that WriteTimeZone writes; zones west of GMT
// with a half hour carry a negative minute too, as in the GMT-03:30 entry with -3 and -30.
const TimeZoneEntry TimeZoneTable[kTimeZoneCount] = {
    {8448, -12, 0},
    {8449, -11, 0},
    {8450, -10, 0},
    {8451, -9, 0},
    {8452, -8, 0},
    {8453, -7, 0},
    {8454, -7, 0},
    {8455, -7, 0},
    {8456, -6, 0},
    {8457, -6, 0},
    {8458, -6, 0},
    {8459, -6, 0},
    {8460, -5, 0},
    {8461, -5, 0},
    {8462, -5, 0},
    {8463, -4, 0},
    {8464, -4, 0},
    {8465, -4, 0},
    {8466, -3, -30},
    {8467, -3, 0},
    {8468, -3, 0},
    {8469, -3, 0},
    {8470, -2, 0},
    {8471, -1, 0},
    {8472, -1, 0},
    {8473, 0, 0},
    {8474, 0, 0},
    {8475, 1, 0},
    {8476, 1, 0},
    {8477, 1, 0},
    {8478, 1, 0},
    {8479, 1, 0},
    {8480, 2, 0},
    {8481, 2, 0},
    {8482, 2, 0},
    {8483, 2, 0},
    {8484, 2, 0},
    {8485, 2, 0},
    {8486, 3, 0},
    {8487, 3, 0},
    {8488, 3, 0},
    {8489, 3, 0},
    {8490, 3, 30},
    {8491, 4, 0},
    {8492, 4, 0},
    {8493, 4, 30},
    {8494, 5, 0},
    {8495, 5, 0},
    {8496, 5, 30},
    {8497, 5, 45},
    {8498, 6, 0},
    {8499, 6, 0},
    {8500, 6, 0},
    {8501, 6, 30},
    {8502, 7, 0},
    {8503, 7, 0},
    {8504, 8, 0},
    {8505, 8, 0},
    {8506, 8, 0},
    {8507, 8, 0},
    {8508, 8, 0},
    {8509, 9, 0},
    {8510, 9, 0},
    {8511, 9, 0},
    {8512, 9, 30},
    {8513, 9, 30},
    {8514, 10, 0},
    {8515, 10, 0},
    {8516, 10, 0},
    {8517, 10, 0},
    {8518, 10, 0},
    {8519, 11, 0},
    {8520, 12, 0},
    {8521, 12, 0},
    {8522, 13, 0},
};

// An out-of-range index gives an empty string.
const char* TimeZoneName(int index) { return (index >= 0 && index < kTimeZoneCount) ? kTimeZoneNames[index] : ""; }

// Writes the zone index together with its GMT hour and minute so the three fields stay in step; an
// out-of-range index changes nothing and returns false.
bool WriteTimeZone(BYTE (&sntp)[SysCfgSntp::kSize], int index)
{
    if (index < 0 || index >= kTimeZoneCount) return false;
    SysCfgRecord<SysCfgSntp> r(sntp);
    r.Set(SysCfgSntp::bTimeZone, BYTE(index));
    r.Set(SysCfgSntp::cGmtHour, TimeZoneTable[index].hour);
    r.Set(SysCfgSntp::cGmtMinute, TimeZoneTable[index].minute);
    return true;
}

// ---------------------------------------------------------------- motion area
namespace {
// The motion mask has 12 rows of 16 cells.
bool CellInRange(int row, int column) { return row >= 0 && row < 12 && column >= 0 && column < 16; }
}  // namespace

// Each row is a big-endian 16-bit word at bytes 2*row and 2*row+1, and column c is bit c of that
// word. Example: row bytes 0x80, 0x01 form 0x8001, so columns 0 and 15 are excluded. A null mask
// or a cell out of range reads as not excluded.
bool MotionCellExcluded(const BYTE* mask24, int row, int column)
{
    if (!mask24 || !CellInRange(row, column)) return false;
    const WORD word = WORD((mask24[2 * row] << 8) | mask24[2 * row + 1]);
    return (word >> column) & 1;
}

// Rebuilds the whole row word and writes it back high byte first, so the other 15 cells keep their
// bits; a null mask or a cell out of range changes nothing.
void SetMotionCellExcluded(BYTE* mask24, int row, int column, bool excluded)
{
    if (!mask24 || !CellInRange(row, column)) return;
    WORD word = WORD((mask24[2 * row] << 8) | mask24[2 * row + 1]);
    if (excluded) word = WORD(word | (1u << column));
    else word = WORD(word & ~(1u << column));
    mask24[2 * row] = BYTE(word >> 8);
    mask24[2 * row + 1] = BYTE(word & 0xFF);
}
