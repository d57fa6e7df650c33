/*
 * Holds the static tables for the simulated device's models and configuration sections, and the
 * byte-level store that backs those sections. Model lookup and firmware comparison decide which
 * sections a model carries and which layout its PPPOE section uses. ConfigStore builds every
 * section as a zero-filled record of its fixed size, then writes model- and option-dependent
 * defaults at fixed offsets using the little-endian Put/Get helpers. The ALL layout functions give
 * the order in which sections are joined into the fixed part of the ALL reply. Accounts, the
 * maximum user count and feature bits are read back from the same bytes, so anything a client
 * writes is what later reads return.
 */
#include "device/sim_config.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace simdevice {

const std::vector<ModelInfo>& AllModels()
{
    // The DVR family reports itself as its network DMR type (14, 20, 21),
    // which the client maps to the DVR key sets; the video servers report
    // their cameras as masters.
    static const std::vector<ModelInfo> models = {
        {"ZK10", ModelGroup::DvrFamily, 16, "1052", "RUX-916", 14},
        {"ZK20", ModelGroup::DvrFamily, 8, "1052", "RUX-914", 20},
        {"ZK30", ModelGroup::DvrFamily, 4, "1052", "RUX-912", 21},
        {"ZK40", ModelGroup::ZK40, 2, "1007", "ZK40", -1},
        {"ZK50", ModelGroup::ZK50, 1, "1007", "ZK50", 0},
        {"ZK60", ModelGroup::ZK60Family, 1, "1007", "ZK60", 0},
        {"ZK70", ModelGroup::ZK60Family, 1, "1007", "ZK70", 0},
        {"ZK80", ModelGroup::ZK60Family, 1, "1007", "ZK80", 0},
    };
    // The vector is a function-local static, so the pointers handed out by FindModel stay valid
    // for the rest of the program.
    return models;
}

// Matches the code exactly and case-sensitively; returns nullptr for an unknown code, which
// Device::Start reports as an error.
const ModelInfo* FindModel(std::string_view code)
{
    for (const auto& m : AllModels())
        if (code == m.code)
            return &m;
    return nullptr;
}

// Compares one character at a time from the left, so it only orders versions correctly when both
// have the same four-digit form. For example, reference "1052" and version "1007" agree on '1' and
// '0', then '0' < '5' gives 2 (older).
int CompareFirmwareVersion(std::string_view reference, std::string_view version)
{
    if (reference.size() != 4 || version.size() != 4)
        return -1;
    for (std::size_t i = 0; i < 4; ++i) {
        if (version[i] > reference[i])
            return 1;
        if (version[i] < reference[i])
            return 2;
    }
    return 0;
}

bool FirmwareOlder(std::string_view version, std::string_view threshold)
{
    // The arguments are swapped because CompareFirmwareVersion takes the reference first. A
    // version that is not four characters long gives -1, so it never counts as older.
    return CompareFirmwareVersion(threshold, version) == 2;
}

namespace {
// Indexed by SectionOption, so the order here must follow the enum. Each size is the exact byte
// count that SetSection demands and that the constructor allocates.
const SectionInfo kSections[kSectionCount] = {
    {"INF", 44},     {"IP", 24},      {"SECURE", 196}, {"DNS", 12},     {"SMTP", 440},
    {"FTP", 104},    {"PPPOE", 68},   {"SYSTEM", 36},  {"SNTP", 36},    {"IMG", 12},
    {"RS485", 124},  {"ALARM", 24},   {"ONLINE", 240}, {"DVRLIVE", 772}, {"DVROSD", 20},
    {"DVRREC", 132}, {"PERI", 16},    {"ALL", 0},
};
}  // namespace

const SectionInfo& SectionInfoOf(int option)
{
    // Throws std::out_of_range rather than reading past the table, so callers must pass a value in
    // 0..kSectionCount-1.
    if (option < 0 || option >= kSectionCount)
        throw std::out_of_range("section option");
    return kSections[option];
}

int FindSection(std::string_view name)
{
    // Name matching is exact and case-sensitive. Returns -1 when the name is unknown.
    for (int i = 0; i < kSectionCount; ++i)
        if (name == kSections[i].name)
            return i;
    return -1;
}

std::vector<int> AllLayout(const ModelInfo& model)
{
    // These twelve sections come first for every model, followed by PERI for video servers or
    // DVRLIVE, DVROSD and DVRREC for the DVR family.
    std::vector<int> l = {kInf, kIp, kSecure, kDns, kSmtp, kFtp, kPppoe, kSystem, kSntp, kImg,
                          kRs485, kAlarm};
    if (IsVideoServerGroup(model)) {
        l.push_back(kPeri);
    } else {
        l.push_back(kDvrLive);
        l.push_back(kDvrOsd);
        l.push_back(kDvrRec);
    }
    return l;
}

// Sums the section sizes in the layout. For a DVR the shared twelve sections total 1120 bytes, and
// DVRLIVE, DVROSD and DVRREC add 924 for 2044. For a video server PERI adds 16, giving 1136.
std::size_t AllFixedSize(const ModelInfo& model)
{
    std::size_t n = 0;
    for (int s : AllLayout(model))
        n += kSections[s].size;
    return n;
}

bool SectionOnModel(int option, const ModelInfo& model)
{
    // ONLINE is not part of the ALL layout but exists on every model, and ALL itself always
    // exists.
    if (option == kOnline || option == kAll)
        return true;
    auto l = AllLayout(model);
    return std::find(l.begin(), l.end(), option) != l.end();
}

bool SectionFetchable(int option, const ModelInfo& model)
{
    // IMG and DVROSD travel only inside ALL.
    return SectionOnModel(option, model) && option != kImg && option != kDvrOsd;
}

bool SectionWritable(int option, const ModelInfo& model)
{
    // ONLINE is built from live sessions and ALL is a composite, so neither can be sent back.
    return SectionFetchable(option, model) && option != kOnline && option != kAll;
}

bool PppoeLongLayout(const ModelInfo& model, std::string_view firmware)
{
    // The long layout applies unless the firmware is older than "1007" on video servers or "1052"
    // on the DVR family. For example, a DVR on "1040" gets the short layout, and the constructor
    // then puts the PPPOE user at offset 36 instead of 4.
    return !FirmwareOlder(firmware, IsVideoServerGroup(model) ? "1007" : "1052");
}

const char* UserLevelName(std::uint8_t level)
{
    switch (level) {
    case kSupervisor: return "SUPERVISOR";
    case kHighUser: return "HIGH USER";
    case kNormalUser: return "NORMAL USER";
    case kGuest: return "GUEST";
    default: return "UNKNOWN";
    }
}

bool ParseUserLevel(std::string_view text, std::uint8_t& level)
{
    struct N { const char* name; std::uint8_t level; };
    // Names are matched after upper-casing. Only the four exact level numbers are accepted as
    // digits, so "5" or "030" fail.
    static const N names[] = {{"SUPERVISOR", kSupervisor}, {"HIGH", kHighUser},
                              {"HIGHUSER", kHighUser},     {"HIGH_USER", kHighUser},
                              {"NORMAL", kNormalUser},     {"NORMALUSER", kNormalUser},
                              {"NORMAL_USER", kNormalUser}, {"GUEST", kGuest},
                              {"30", kSupervisor},         {"20", kHighUser},
                              {"10", kNormalUser},         {"0", kGuest}};
    std::string up(text);
    for (auto& c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& n : names)
        if (up == n.name) {
            level = n.level;
            return true;
        }
    // On failure the level argument is left unchanged.
    return false;
}

// Clears the whole field first, then copies at most width bytes. A text exactly width long
// therefore fills the field with no terminating zero. The caller must keep offset + width inside
// rec.
void PutText(std::vector<std::uint8_t>& rec, std::size_t offset, std::size_t width, std::string_view text)
{
    std::fill(rec.begin() + static_cast<long>(offset), rec.begin() + static_cast<long>(offset + width), 0);
    std::size_t n = std::min(text.size(), width);
    std::copy(text.begin(), text.begin() + static_cast<long>(n), rec.begin() + static_cast<long>(offset));
}

std::string GetText(const std::vector<std::uint8_t>& rec, std::size_t offset, std::size_t width)
{
    std::string s;
    // Stops at the first zero byte, at width, or at the end of the record, whichever comes first.
    // This lets a field with no terminator still read back as exactly width characters.
    for (std::size_t i = 0; i < width && offset + i < rec.size() && rec[offset + i] != 0; ++i)
        s.push_back(static_cast<char>(rec[offset + i]));
    return s;
}

void PutU16(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint16_t v)
{
    // Little-endian byte order. at() throws std::out_of_range if the two bytes do not fit in the
    // record.
    rec.at(offset) = static_cast<std::uint8_t>(v & 0xFF);
    rec.at(offset + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        rec.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::vector<std::uint8_t>& rec, std::size_t offset)
{
    std::uint32_t v = 0;
    // Builds the value from the highest-addressed byte down, which makes it little-endian to match
    // PutU32. For example, bytes 01 02 03 04 read as 0x04030201.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | rec.at(offset + static_cast<std::size_t>(i));
    return v;
}

ConfigStore::ConfigStore(const ModelInfo& model, std::string firmware, const ConfigDefaults& d)
    : m_model(model), m_firmware(std::move(firmware))
{
    // Every section starts as zeros of its table size; ALL has size 0 and stays empty.
    for (int i = 0; i < kSectionCount; ++i)
        m_sections[i].assign(kSections[i].size, 0);
    const bool dvr = !IsVideoServerGroup(model);
    // The per-channel arrays in DVRLIVE and DVRREC have sixteen slots, so larger channel counts
    // are cut to 16.
    const int ch = std::min(model.channels, 16);

    auto& inf = m_sections[kInf];
    PutU32(inf, 20, d.featureBits);
    PutText(inf, 24, 8, model.modelName);

    auto& ip = m_sections[kIp];
    std::copy(d.address.begin(), d.address.end(), ip.begin() + 4);
    const bool loopback = d.address[0] == 127;
    const std::uint8_t mask[4] = {255, static_cast<std::uint8_t>(loopback ? 0 : 255),
                                  static_cast<std::uint8_t>(loopback ? 0 : 255), 0};
    std::copy(mask, mask + 4, ip.begin() + 8);
    if (!loopback) {
        ip[12] = d.address[0]; ip[13] = d.address[1]; ip[14] = d.address[2]; ip[15] = 1;
    }
    PutU16(ip, 16, d.webPort);
    ip[22] = 0;  // static address

    auto& sec = m_sections[kSecure];
    sec[2] = static_cast<std::uint8_t>(std::clamp(d.maxUsers, 1, 5));
    // Slots are laid out in parallel arrays: names at 8, passwords at 88, levels at 168 and
    // lifetimes at 176. Five slots end exactly at byte 196, the SECURE size. Cutting texts to 15
    // characters keeps a zero byte in each 16-byte field.
    for (std::size_t i = 0; i < d.accounts.size() && i < kMaxAccounts; ++i) {
        const auto& a = d.accounts[i];
        PutText(sec, 8 + 16 * i, 16, a.name.substr(0, kAccountTextMax));
        PutText(sec, 88 + 16 * i, 16, a.password.substr(0, kAccountTextMax));
        sec[168 + i] = a.level;
        PutU32(sec, 176 + 4 * i, a.lifeTimeMinutes);
    }

    auto& dns = m_sections[kDns];
    dns[4] = 192; dns[5] = 168; dns[6] = 1; dns[7] = 1;

    auto& smtp = m_sections[kSmtp];
    smtp[4] = 0;  // no mail login
    PutText(smtp, 8, 64, "mail.example.com");
    PutText(smtp, 72, 16, "dvr@example.org");
    PutText(smtp, 88, 16, "dyndns");

    auto& ftp = m_sections[kFtp];
    PutText(ftp, 4, 32, "ftp.example.com");
    PutText(ftp, 68, 32, "/");
    PutU16(ftp, 100, 21);

    auto& pppoe = m_sections[kPppoe];
    if (PppoeLongLayout(model, m_firmware))
        PutText(pppoe, 4, 32, "pppoe-user");
    else
        PutText(pppoe, 36, 16, "pppoe-user");

    auto& sys = m_sections[kSystem];
    if (dvr)
        PutText(sys, 20, 16, d.deviceTitle.substr(0, 15));

    auto& sntp = m_sections[kSntp];
    sntp[6] = 0;  // time set by the user
    if (!dvr)
        PutText(sntp, 8, 28, "pool.ntp.org");

    auto& rs = m_sections[kRs485];
    // Sixteen entries numbered 1..16 at offset 12, and a 2400 value per entry at offset 60. The
    // last entry ends at byte 124, the RS485 size.
    for (int i = 0; i < 16; ++i) {
        rs[12 + i] = static_cast<std::uint8_t>(i + 1);
        PutU32(rs, 60 + 4 * static_cast<std::size_t>(i), 2400);
    }

    auto& alarm = m_sections[kAlarm];
    alarm[2] = 1;                      // one picture per alarm
    alarm[5] = 1;                      // VGA
    PutU16(alarm, 6, dvr ? 5 : 3);
    if (dvr)
        for (int i = 0; i < 16; ++i)
            alarm[8 + i] = 2;          // inputs off
    else
        alarm[8] = 1;                  // CH1

    if (dvr) {
        auto& live = m_sections[kDvrLive];
        for (int i = 0; i < 16; ++i) {
            // Four sixteen-byte arrays at 4, 20, 36 and 52 start at 128 for every slot. Names such
            // as "CH16" fit in the 6-byte name fields starting at 116, but only the model's own
            // channels get a name.
            live[4 + i] = live[20 + i] = live[36 + i] = live[52 + i] = 128;
            if (i < ch)
                PutText(live, 116 + 6 * static_cast<std::size_t>(i), 6, "CH" + std::to_string(i + 1));
        }
        auto& rec = m_sections[kDvrRec];
        for (int i = 0; i < ch; ++i)
            rec[20 + i] = 1;
    } else {
        auto& peri = m_sections[kPeri];
        PutU32(peri, 4, 2400);
        PutU32(peri, 8, 2400);
        peri[12] = 1;
        peri[13] = 2;
    }
}

bool ConfigStore::SetSection(int option, std::string_view bytes, std::string& error)
{
    // The range check comes first because SectionWritable does no range check of its own.
    if (option < 0 || option >= kSectionCount || !SectionWritable(option, m_model)) {
        error = "section cannot be written on this model";
        return false;
    }
    // The size must match exactly. For example, PPPOE needs 68 bytes whichever credential layout
    // the firmware uses. On any error the stored bytes are left unchanged.
    if (bytes.size() != kSections[option].size) {
        error = "section " + std::string(kSections[option].name) + " needs " +
                std::to_string(kSections[option].size) + " bytes, got " + std::to_string(bytes.size());
        return false;
    }
    m_sections[option].assign(bytes.begin(), bytes.end());
    return true;
}

std::vector<std::uint8_t> ConfigStore::AllFixedPart() const
{
    std::vector<std::uint8_t> out;
    out.reserve(AllFixedSize(m_model));
    // Joins the stored sections in layout order, so the result has exactly AllFixedSize bytes.
    for (int s : AllLayout(m_model))
        out.insert(out.end(), m_sections[s].begin(), m_sections[s].end());
    return out;
}

std::vector<Account> ConfigStore::Accounts() const
{
    std::vector<Account> out;
    const auto& sec = m_sections[kSecure];
    for (std::size_t i = 0; i < kMaxAccounts; ++i) {
        Account a;
        a.name = GetText(sec, 8 + 16 * i, 16);
        // A slot with an empty name is skipped without ending the scan, so a gap between slots
        // does not hide the accounts that come after it.
        if (a.name.empty())
            continue;
        a.password = GetText(sec, 88 + 16 * i, 16);
        a.level = sec[168 + i];
        a.lifeTimeMinutes = GetU32(sec, 176 + 4 * i);
        out.push_back(std::move(a));
    }
    return out;
}

int ConfigStore::MaxUsers() const
{
    int v = m_sections[kSecure][2];
    // A client may have written any byte here through SetSection, for example 0. Such values read
    // back as 5.
    return (v < 1 || v > 5) ? 5 : v;
}

std::uint32_t ConfigStore::FeatureBits() const
{
    return GetU32(m_sections[kInf], 20);
}

void ConfigStore::SetWebPort(std::uint16_t port)
{
    // Writes the same offset the constructor used for the web port.
    PutU16(m_sections[kIp], 16, port);
}

}  // namespace simdevice
