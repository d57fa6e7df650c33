#pragma once
// Models and configuration sections of the simulated device.
//
// Sections are kept as raw bytes of their fixed sizes; the device never
// interprets more of them than it needs (accounts, maximum users, its own
// address). What the client writes is stored byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdevice {

enum class ModelGroup { DvrFamily, ZK40, ZK50, ZK60Family };

struct ModelInfo {
    const char* code;            // "ZK10" ... "ZK80"
    ModelGroup group;
    int channels;                // camera channels
    const char* defaultFirmware; // four characters
    const char* modelName;       // 8-byte model name in INF
    int linkDevice;              // device type reported as LINKDEVICE, -1 = use masters
};

const ModelInfo* FindModel(std::string_view code);
const std::vector<ModelInfo>& AllModels();
inline bool IsVideoServerGroup(const ModelInfo& m) { return m.group != ModelGroup::DvrFamily; }

// -1 when either text is not 4 characters; 1 version newer, 2 older, 0 equal.
int CompareFirmwareVersion(std::string_view reference, std::string_view version);
// True when the firmware is older than the threshold.
bool FirmwareOlder(std::string_view version, std::string_view threshold);

enum SectionOption : int {
    kInf = 0, kIp, kSecure, kDns, kSmtp, kFtp, kPppoe, kSystem, kSntp, kImg, kRs485, kAlarm,
    kOnline, kDvrLive, kDvrOsd, kDvrRec, kPeri, kAll, kSectionCount
};

struct SectionInfo {
    const char* name;
    std::size_t size;  // 0 for ALL
};
const SectionInfo& SectionInfoOf(int option);
int FindSection(std::string_view name);  // -1 when unknown

// Fixed part of the "ALL" reply: sections in order, per model group.
std::vector<int> AllLayout(const ModelInfo& model);
std::size_t AllFixedSize(const ModelInfo& model);
// Sections this model has at all (appear in its ALL layout, or ONLINE).
bool SectionOnModel(int option, const ModelInfo& model);
// Sections a client may fetch one by one / send back.
bool SectionFetchable(int option, const ModelInfo& model);
bool SectionWritable(int option, const ModelInfo& model);
// Whether this model and firmware use the long-credential PPPOE layout.
bool PppoeLongLayout(const ModelInfo& model, std::string_view firmware);

enum UserLevel : std::uint8_t { kGuest = 0, kNormalUser = 10, kHighUser = 20, kSupervisor = 30 };
const char* UserLevelName(std::uint8_t level);
bool ParseUserLevel(std::string_view text, std::uint8_t& level);  // name or number

inline constexpr std::uint32_t kLifeTimeUnlimited = 0xFFFFFFFFu;
inline constexpr int kMaxAccounts = 5;
inline constexpr std::size_t kAccountTextMax = 15;

struct Account {
    std::string name;
    std::string password;
    std::uint8_t level = kSupervisor;
    std::uint32_t lifeTimeMinutes = kLifeTimeUnlimited;
};

struct ConfigDefaults {
    std::array<std::uint8_t, 4> address{127, 0, 0, 1};
    std::uint16_t webPort = 80;
    std::vector<Account> accounts;  // at most five
    int maxUsers = 5;               // 1..5
    std::uint32_t featureBits = 0;  // INF word at byte 20
    std::string deviceTitle = "SIMDVR";
};

class ConfigStore {
public:
    ConfigStore(const ModelInfo& model, std::string firmware, const ConfigDefaults& defaults);

    const std::vector<std::uint8_t>& Section(int option) const { return m_sections.at(option); }
    // Replaces a section's bytes; the size must be the section's size.
    bool SetSection(int option, std::string_view bytes, std::string& error);
    // Fixed part of the ALL reply, in the model's layout.
    std::vector<std::uint8_t> AllFixedPart() const;

    // Accounts read from SECURE (slots with a non-empty name).
    std::vector<Account> Accounts() const;
    // bMaxUsers of SECURE; values outside 1..5 count as 5.
    int MaxUsers() const;
    std::uint32_t FeatureBits() const;
    void SetWebPort(std::uint16_t port);

private:
    const ModelInfo& m_model;
    std::string m_firmware;
    std::array<std::vector<std::uint8_t>, kSectionCount> m_sections;
};

// Little helpers for records.
void PutText(std::vector<std::uint8_t>& rec, std::size_t offset, std::size_t width, std::string_view text);
std::string GetText(const std::vector<std::uint8_t>& rec, std::size_t offset, std::size_t width);
void PutU16(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint32_t v);
std::uint32_t GetU32(const std::vector<std::uint8_t>& rec, std::size_t offset);

}  // namespace simdevice
