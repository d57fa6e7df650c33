#pragma once
// The configuration sections field by field: fixed-size little-endian records
// laid over the raw images of DeviceConfigImages.
//
//   SysCfgInf ... SysCfgPeri   field descriptors (offset, width) per section
//   SysCfgRecord<...>          reads and writes fields of one image in place
//
// Rules shared by every section:
//   - integers are little-endian;
//   - an IPv4 address is 4 bytes, first octet of the dotted form first; in
//     memory the client carries it as a DWORD with the first octet in the high
//     byte (192.168.1.10 == 0xC0A8010A);
//   - texts are NUL-padded byte arrays; a text of n bytes holds at most n-1
//     characters unless a field says it has no terminator; writing a text
//     clears the whole field first, a field is never written partially;
//   - a reserved byte is never touched: it goes back to the device as received.
// A field that lies outside its record (an array index out of range) reads as
// zero / empty and is never written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/device_config.h"
#include "kernel/types.h"

// ---------------------------------------------------------------- descriptors
struct U8Field {
    WORD offset;
};
struct I8Field {
    WORD offset;
};
struct U16Field {
    WORD offset;
};
struct U32Field {
    WORD offset;
};
struct IpField {
    WORD offset;
};
// `size` bytes; at most `size` - 1 characters, or `size` when the field has
// no terminator.
struct TextField {
    WORD offset;
    WORD size;
    bool terminated = true;
    WORD MaxChars() const { return terminated ? (size ? WORD(size - 1) : WORD(0)) : size; }
};

inline constexpr WORD kNoField = 0xFFFF;  // offset of an out-of-range array element

template <class F>
struct ArrayField {
    F first;
    WORD count;
    WORD stride;
    constexpr F at(int i) const
    {
        F f = first;
        f.offset = (i >= 0 && i < count) ? WORD(first.offset + i * stride) : kNoField;
        return f;
    }
};

// ---------------------------------------------------------------- sections
struct SysCfgInf {
    static constexpr BYTE kOption = SYSCFG_INF;
    static constexpr WORD kSize = 44;
    static constexpr U32Field dwFeatureBits{20};
    static constexpr TextField szModelName{24, 8, false};
};

struct SysCfgIp {
    static constexpr BYTE kOption = SYSCFG_IP;
    static constexpr WORD kSize = 24;
    static constexpr IpField abAddress{4};
    static constexpr IpField abNetMask{8};
    static constexpr IpField abGateway{12};
    static constexpr U16Field wWebPort{16};
    static constexpr U8Field bIpType{22};
};
enum IpType : BYTE { IPTYPE_STATIC = 0, IPTYPE_PPPOE = 1, IPTYPE_DHCP = 2 };

struct SysCfgSecure {
    static constexpr BYTE kOption = SYSCFG_SECURE;
    static constexpr WORD kSize = 196;
    static constexpr int kSlots = 5;
    static constexpr U8Field bMaxUsers{2};
    static constexpr ArrayField<TextField> aszUserName{{8, 16}, 5, 16};
    static constexpr ArrayField<TextField> aszPassword{{88, 16}, 5, 16};
    static constexpr ArrayField<U8Field> abUserLevel{{168}, 5, 1};
    static constexpr ArrayField<U32Field> adwLifeTime{{176}, 5, 4};
};
constexpr BYTE USERLEVEL_GUEST = 0, USERLEVEL_NORMAL = 10, USERLEVEL_HIGH = 20, USERLEVEL_SUPERVISOR = 30;
constexpr DWORD LIFETIME_INFINITY = 0xFFFFFFFFu;

struct SysCfgDns {
    static constexpr BYTE kOption = SYSCFG_DNS;
    static constexpr WORD kSize = 12;
    static constexpr U8Field bAutoDns{3};
    static constexpr IpField abDnsServer{4};
};

struct SysCfgSmtp {
    static constexpr BYTE kOption = SYSCFG_SMTP;
    static constexpr WORD kSize = 440;
    static constexpr int kRecipients = 4;
    static constexpr U8Field bVerifyPassword{4};
    static constexpr U8Field bDdnsEnable{5};
    static constexpr TextField szMailServer{8, 64};
    static constexpr TextField szMailFrom{72, 16};
    static constexpr TextField szDdnsSystem{88, 16};
    static constexpr TextField szDdnsUser{104, 16};
    static constexpr TextField szDdnsPassword{120, 16};
    static constexpr ArrayField<TextField> aszRecipient{{136, 48}, 4, 48};
    static constexpr TextField szDdnsHostName{328, 48};
    static constexpr TextField szMailUser{376, 32};
    static constexpr TextField szMailPassword{408, 32};
};

struct SysCfgFtp {
    static constexpr BYTE kOption = SYSCFG_FTP;
    static constexpr WORD kSize = 104;
    static constexpr TextField szFtpServer{4, 32};
    static constexpr TextField szFtpUser{36, 16};
    static constexpr TextField szFtpPassword{52, 16};
    static constexpr TextField szFtpDirectory{68, 32};
    static constexpr U16Field wFtpPort{100};
};

struct SysCfgPppoe {
    static constexpr BYTE kOption = SYSCFG_PPPOE;
    static constexpr WORD kSize = 68;
    struct PppoeLayoutLong {
        static constexpr TextField szPppoeUser{4, 32};
        static constexpr TextField szPppoePassword{36, 32};
    };
    struct PppoeLayoutShort {
        static constexpr TextField szPppoeUser{36, 16};
        static constexpr TextField szPppoePassword{52, 16};
    };
    static constexpr TextField UserField(bool longLayout)
    {
        return longLayout ? PppoeLayoutLong::szPppoeUser : PppoeLayoutShort::szPppoeUser;
    }
    static constexpr TextField PasswordField(bool longLayout)
    {
        return longLayout ? PppoeLayoutLong::szPppoePassword : PppoeLayoutShort::szPppoePassword;
    }
};

struct SysCfgSystem {
    static constexpr BYTE kOption = SYSCFG_SYSTEM;
    static constexpr WORD kSize = 36;
    // Video-server group: characters 16..42 of the sender (at most 27), padded to the end.
    static constexpr TextField szMailFromTail{4, 32};
    // ZK10 family: the device title (at most 15 characters).
    static constexpr TextField szDeviceTitle{20, 16};
};

struct SysCfgSntp {
    static constexpr BYTE kOption = SYSCFG_SNTP;
    static constexpr WORD kSize = 36;
    static constexpr I8Field cGmtHour{2};
    static constexpr I8Field cGmtMinute{3};
    static constexpr U8Field bTimeZone{5};
    static constexpr U8Field bSntpMode{6};
    static constexpr TextField szSntpServer{8, 28};
};

struct SysCfgImg {
    static constexpr BYTE kOption = SYSCFG_IMG;
    static constexpr WORD kSize = 12;
};
struct SysCfgDvrOsd {
    static constexpr BYTE kOption = SYSCFG_DVROSD;
    static constexpr WORD kSize = 20;
};

struct SysCfgRs485 {
    static constexpr BYTE kOption = SYSCFG_RS485;
    static constexpr WORD kSize = 124;
    static constexpr int kChannels = 16;
    static constexpr ArrayField<U8Field> abDeviceId{{12}, 16, 1};
    static constexpr ArrayField<U8Field> abDeviceKind{{28}, 16, 1};
    static constexpr ArrayField<U8Field> abProtocol{{44}, 16, 1};
    static constexpr ArrayField<U32Field> adwBaudRate{{60}, 16, 4};
};

struct SysCfgAlarm {
    static constexpr BYTE kOption = SYSCFG_ALARM;
    static constexpr WORD kSize = 24;
    static constexpr U8Field bPostPictures{2};
    static constexpr U8Field bAlarmAction{3};
    static constexpr U8Field bAlarmPictureSize{5};
    static constexpr U16Field wAlarmDuration{6};
    static constexpr ArrayField<U8Field> abAlarmInput{{8}, 16, 1};  // ZK10 family
    static constexpr U8Field bAlarmSource{8};                        // video-server group
};

struct OnlineUserEntry {
    static constexpr WORD kSize = 24;
    static constexpr TextField szUserName{0, 16};
    static constexpr IpField abAddress{16};
    static constexpr U8Field bLevel{20};
    static constexpr U8Field bChannel{21};
    static constexpr U8Field bResolution{22};
    static constexpr U8Field bQuality{23};
};
struct SysCfgOnline {
    static constexpr BYTE kOption = SYSCFG_ONLINE;
    static constexpr WORD kSize = 240;
    static constexpr int kEntries = 10;
    // Field f of entry i (an entry whose first byte is 0 is empty).
    template <class F>
    static constexpr F EntryField(int i, F f)
    {
        f.offset = (i >= 0 && i < kEntries) ? WORD(i * OnlineUserEntry::kSize + f.offset) : kNoField;
        return f;
    }
};

struct SysCfgDvrLive {
    static constexpr BYTE kOption = SYSCFG_DVRLIVE;
    static constexpr WORD kSize = 772;
    static constexpr int kChannels = 16;
    static constexpr ArrayField<U8Field> abBrightness{{4}, 16, 1};
    static constexpr ArrayField<U8Field> abContrast{{20}, 16, 1};
    static constexpr ArrayField<U8Field> abHue{{36}, 16, 1};
    static constexpr ArrayField<U8Field> abSaturation{{52}, 16, 1};
    static constexpr ArrayField<U8Field> abCovert{{84}, 16, 1};
    static constexpr ArrayField<TextField> aszTitle{{116, 6, false}, 16, 6};
    static constexpr ArrayField<U8Field> abDetect{{308}, 16, 1};
    static constexpr ArrayField<U8Field> abDetectLS{{324}, 16, 1};
    static constexpr ArrayField<U8Field> abDetectSS{{340}, 16, 1};
    static constexpr ArrayField<U8Field> abDetectTS{{356}, 16, 1};
    static constexpr ArrayField<U8Field> abDetectRE{{372}, 16, 1};
    static constexpr WORD kMotionAreaOffset = 388;
    static constexpr WORD kMotionAreaBytes = 24;  // per channel
};

struct SysCfgDvrRec {
    static constexpr BYTE kOption = SYSCFG_DVRREC;
    static constexpr WORD kSize = 132;
    static constexpr ArrayField<U8Field> abRecord{{20}, 16, 1};
};

struct SysCfgPeri {
    static constexpr BYTE kOption = SYSCFG_PERI;
    static constexpr WORD kSize = 16;
    static constexpr ArrayField<U8Field> abPeriType{{2}, 2, 1};
    static constexpr ArrayField<U32Field> adwPeriBaud{{4}, 2, 4};
    static constexpr ArrayField<U8Field> abPeriId{{12}, 2, 1};
};

// Every record's size agrees with the section table and with its image.
#define HV_SYSCFG_SIZE_CHECK(Rec, image)                                             \
    static_assert(Rec::kSize == SysCfgOption[Rec::kOption].size, #Rec " size");      \
    static_assert(sizeof(DeviceConfigImages::image) == Rec::kSize, #Rec " image size")
HV_SYSCFG_SIZE_CHECK(SysCfgInf, Inf);
HV_SYSCFG_SIZE_CHECK(SysCfgIp, Ip);
HV_SYSCFG_SIZE_CHECK(SysCfgSecure, Secure);
HV_SYSCFG_SIZE_CHECK(SysCfgDns, Dns);
HV_SYSCFG_SIZE_CHECK(SysCfgSmtp, Smtp);
HV_SYSCFG_SIZE_CHECK(SysCfgFtp, Ftp);
HV_SYSCFG_SIZE_CHECK(SysCfgPppoe, PppoeLong);
HV_SYSCFG_SIZE_CHECK(SysCfgPppoe, PppoeShort);
HV_SYSCFG_SIZE_CHECK(SysCfgSystem, System);
HV_SYSCFG_SIZE_CHECK(SysCfgSntp, Sntp);
HV_SYSCFG_SIZE_CHECK(SysCfgImg, Img);
HV_SYSCFG_SIZE_CHECK(SysCfgRs485, Rs485);
HV_SYSCFG_SIZE_CHECK(SysCfgAlarm, Alarm);
HV_SYSCFG_SIZE_CHECK(SysCfgOnline, Online);
HV_SYSCFG_SIZE_CHECK(SysCfgDvrLive, DvrLive);
HV_SYSCFG_SIZE_CHECK(SysCfgDvrOsd, DvrOsd);
HV_SYSCFG_SIZE_CHECK(SysCfgDvrRec, DvrRec);
HV_SYSCFG_SIZE_CHECK(SysCfgPeri, Peri);
#undef HV_SYSCFG_SIZE_CHECK
static_assert(SysCfgOnline::kEntries * OnlineUserEntry::kSize == SysCfgOnline::kSize);
static_assert(SysCfgDvrLive::kMotionAreaOffset + 16 * SysCfgDvrLive::kMotionAreaBytes == SysCfgDvrLive::kSize);
static_assert(SysCfgSmtp::aszRecipient.first.offset + 4 * 48 == SysCfgSmtp::szDdnsHostName.offset);
static_assert(SysCfgSmtp::szMailPassword.offset + SysCfgSmtp::szMailPassword.size == SysCfgSmtp::kSize);
static_assert(SysCfgSystem::szMailFromTail.offset + SysCfgSystem::szMailFromTail.size == SysCfgSystem::kSize);
static_assert(SysCfgSystem::szDeviceTitle.offset + SysCfgSystem::szDeviceTitle.size == SysCfgSystem::kSize);
static_assert(SysCfgRs485::adwBaudRate.first.offset + 16 * 4 == SysCfgRs485::kSize);

// ---------------------------------------------------------------- access
// Reads and writes the fields of one section image in place. The image is
// borrowed (`size` bytes); nothing outside the addressed field ever changes.
class SysCfgView {
public:
    SysCfgView(BYTE* image, size_t size) : m_p(image), m_size(size) {}

    BYTE Get(U8Field f) const;
    int8_t Get(I8Field f) const;
    WORD Get(U16Field f) const;
    DWORD Get(U32Field f) const;
    DWORD Get(IpField f) const;  // first octet in the high byte
    // The text up to its first NUL, never beyond its field.
    std::string Get(TextField f) const;
    // The text, or "" when it is longer than `maxChars` (a field without terminator).
    std::string GetIfAtMost(TextField f, size_t maxChars) const;

    void Set(U8Field f, BYTE v);
    void Set(I8Field f, int8_t v);
    void Set(U16Field f, WORD v);
    void Set(U32Field f, DWORD v);
    void Set(IpField f, DWORD v);
    // Clears the whole field, then stores at most f.MaxChars() characters.
    void Set(TextField f, std::string_view text);
    // Clears the whole field.
    void Clear(TextField f);
    // Clears bytes [offset, offset + count) (used for overlapping text areas).
    void ClearBytes(WORD offset, WORD count);

    BYTE* Data() const { return m_p; }
    size_t Size() const { return m_size; }

private:
    bool fits(WORD offset, size_t width) const
    {
        return m_p && offset != kNoField && size_t(offset) + width <= m_size;
    }
    BYTE* m_p;
    size_t m_size;
};

// A typed view on a record's image: SysCfgRecord<SysCfgIp>(cfg.Ip).
template <class Rec>
class SysCfgRecord : public SysCfgView {
public:
    explicit SysCfgRecord(BYTE (&image)[Rec::kSize]) : SysCfgView(image, Rec::kSize) {}
};

// Dotted text of an address held as a DWORD (first octet high): "%d.%d.%d.%d".
std::string IpToDotted(DWORD address);

// ---------------------------------------------------------------- rules
// The PPPOE image the device uses (long or short layout).
BYTE* PppoeImage(DeviceConfigImages& cfg, bool longLayout);

// Whether the device keeps a continuation of the sender address, and where.
enum class SenderTail { None, SntpServer, SystemTail };
SenderTail SenderTailOf(const std::string& productId, const std::string& firmware);
// Longest sender the device can hold: 42 with a continuation, else 15.
size_t SenderMaxChars(const std::string& productId, const std::string& firmware);

// Which sections a sender change marks for sending besides SMTP.
struct SenderMarks {
    bool smtp = true;
    bool sntp = false;
    bool system = false;
};
// Stores `sender` into SMTP and, by model and firmware, its continuation.
SenderMarks StoreMailSender(DeviceConfigImages& cfg, const std::string& productId, const std::string& firmware,
                            std::string_view sender);
// The sender as the sheet shows it: szMailFrom, plus its continuation when
// szMailFrom holds exactly 15 characters and the continuation is not empty.
std::string JoinMailSender(const DeviceConfigImages& cfg, const std::string& productId, const std::string& firmware);

// The last byte of szMailServer, szMailFrom, szMailUser and szMailPassword := 0.
void ForceMailTerminators(BYTE (&smtp)[SysCfgSmtp::kSize]);

// Recipient device form: "name <address>" when "@" follows the first
// character, else "<address>". Empty when the form would not fit a slot
// (47 characters); a long address then falls back to "<address>".
std::string RecipientToDeviceForm(std::string_view address);
// The characters between the first "<" and the last ">" (the text itself when
// it has no such pair).
std::string RecipientFromDeviceForm(std::string_view stored);

// DDNS system names by index.
inline constexpr const char* kDdnsSystemNames[4] = {"custom", "dyndns", "vimbrad", "ostrafeld"};
// Index of a stored name for the sheet's baseline: -1 for unknown texts;
// "ostrafeld" is 3 with FEATURE_OEM, else 1.
int DdnsSystemIndex(std::string_view text, bool oem);
// The DDNS page's list position for a stored name: with FEATURE_OEM the list
// holds "ostrafeld" alone (0); otherwise "custom" 0, "dyndns" 1, "vimbrad" 2,
// and "ostrafeld" shows as "dyndns" (1). -1 for a name the list does not
// hold: the page shows it as the device's own and keeps it.
int DdnsSystemPageIndex(std::string_view text, bool oem);
// Text written for an index: "ostrafeld" with FEATURE_OEM; else the name (an
// index outside the list writes "custom").
const char* DdnsSystemText(int index, bool oem);

// Alarm duration list index <-> wAlarmDuration by family.
int AlarmDurationIndex(WORD seconds, bool zk10Family);
WORD AlarmDurationValue(int index, bool zk10Family);
int AlarmDurationCount(bool zk10Family);

// Baud rate list index <-> rate: 2400 ... 115200.
inline constexpr DWORD kBaudRates[7] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
int BaudIndex(DWORD rate);
DWORD BaudRateAt(int index);

// ---------------------------------------------------------------- time zones
struct TimeZoneEntry {
    DWORD stringId;  // 8448 + index
    int8_t hour;
    int8_t minute;
};
inline constexpr int kTimeZoneCount = 75;
extern const TimeZoneEntry TimeZoneTable[kTimeZoneCount];
// The zone's name, "" outside 0..74.
const char* TimeZoneName(int index);
// Writes bTimeZone with cGmtHour and cGmtMinute from the same entry; false
// (nothing written) for an index outside the table.
bool WriteTimeZone(BYTE (&sntp)[SysCfgSntp::kSize], int index);

// ---------------------------------------------------------------- motion area
// Cell (row 0..11 from the top, column 0..15 from the left) of a channel's
// 24-byte mask: true when the cell is excluded from detection (bit set).
bool MotionCellExcluded(const BYTE* mask24, int row, int column);
void SetMotionCellExcluded(BYTE* mask24, int row, int column, bool excluded);
