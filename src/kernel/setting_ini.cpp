/*
 * Reads and writes the client's settings file into the public fields of CSettingINI. The file has
 * one section beside the program. The constructor sets the defaults, and Load reads each key; a
 * missing value keeps its default, and values checked by range fall back to it when out of range.
 * Load then fills the folders from the desktop folder and creates the record and snapshot folders.
 * Save starts from the file as it is, writes each field back as text and stores it, at the same
 * FilePath that Load used.
 */
#include "kernel/setting_ini.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "resources/string_table.h"

std::string DefaultCredentials::UserName()
{
    // The account name the devices ship with; a build may override it.
    if (const char* v = std::getenv("HALVETRA_DEFAULT_USER")) return v;
    return HV_DEFAULT_USER;
}

// As in UserName, the environment variable wins whenever it is set; otherwise the build's value is
// used.
std::string DefaultCredentials::Password()
{
    if (const char* v = std::getenv("HALVETRA_DEFAULT_PASSWORD")) return v;
    return HV_DEFAULT_PASSWORD;
}

namespace {
// Key names by index. The constructor copies all 47 of them into m_strKeyNames, while Load and
// Save spell their keys out directly.
const char* const kKeys[47] = {
    "Halvetra",                 // 0: the section
    "Image Resolution",         // 1
    "brightness",               // 2
    "contrast",                 // 3
    "saturation",               // 4
    "Username",                 // 5
    "Server Name",              // 6
    "ServerPort",               // 7
    "Sub Port Number",          // 8
    "Zoom Ratio",               // 9
    "Frame Rate",               // 10
    "Target Bit Rate",          // 11
    "Peak Bit Rate",            // 12
    "Control Bit Rate Type",    // 13
    "Resolution Type",          // 14
    "Image Quility",            // 15
    "Alarm auto switch video",  // 16
    "",                         // 17: unused
    "Search List HDD",          // 18
    "Search List Type",         // 19
    "Search List Max Number",   // 20
    "Selected Channel",         // 21
    "Last Connection MAC1",     // 22
    "Last Connection MAC2",     // 23
    "RETR Alarm Record",        // 24
    "Alarm Trigger Record",     // 25
    "Alarm Enable Button",      // 26
    "Alarm Trigger Quality",    // 27
    "Alarm Trigger Resolution", // 28
    "Trigger Wav Path LOWORD",  // 29
    "Trigger Close Time Hour",  // 30
    "Trigger Close Time Min",   // 31
    "Trigger Close Time date",  // 32
    "Record Path",              // 33
    "Snapshot Path",            // 34
    "Upgrade FW Path",          // 35
    "Upgrade DVR FW Path",      // 36
    "Trigger Wav Path",         // 37
    "Network File Directory",   // 38
    "Dynamic Download Option",  // 39
    "Turbo repeat step",        // 40
    "LANGUAGE",                 // 41: key names only, never read or written
    "AvSwitch Option",          // 42
    "Enable_ALARM",             // 43
    "ALARM_DURATION",           // 44
    "Alarm Trigger Audio",      // 45
    "Alarm Audio New Path III", // 46
};
// The one section that Load and Save pass with every key.
constexpr const char* kSection = "Halvetra";

// Texts are read into a 256-byte buffer: at most 255 characters.
std::string cut255(std::string s)
{
    // For example, a 300-character name keeps its first 255 characters.
    if (s.size() > 255) s.resize(255);
    return s;
}

// A whole decimal number (optional sign) and nothing else.
std::optional<long long> strictInt(const std::string& text)
{
    // Spaces and tabs around the number are ignored, so " -42" followed by a tab gives -42.
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    size_t i = b;
    bool negative = false;
    // A lone sign leaves i equal to e and is refused on the next line, as empty text is.
    if (i < e && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Allowing at most twelve digits keeps v far below the long long limit, so the loop cannot
    // overflow; "1234567890123" is refused.
    if (i == e || e - i > 12) return std::nullopt;
    long long v = 0;
    for (; i < e; ++i) {
        // Any other character, an inner space included, rejects the whole text: "8 0" and "80x"
        // give nothing.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// A folder as this platform writes it: '/' separators. A path of another
// platform (a drive letter such as "c:\") names no folder here.
std::optional<std::string> nativeFolder(std::string path)
{
    // A value such as c:\rec is refused, so readFolder uses its default; any other path keeps its
    // text, with each backslash turned into '/'.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return std::nullopt;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}
}  // namespace

CSettingINI::CSettingINI()
{
    // The values set after this line are what a missing key yields, because Load passes
    // m_strUsername and m_strServerName as their own defaults.
    for (int i = 0; i < 47; ++i) m_strKeyNames[size_t(i)] = kKeys[i];
    m_dwContrast = 96;
    // Load never reads a password, so this value stays until other code sets it.
    m_strPassword = DefaultCredentials::Password();
    m_strUsername = DefaultCredentials::UserName();
    m_strServerName = "192.168.1.10";
    m_wWebPort = 80;
    m_dwSubPortNumber = 8888;
    m_wZoomRatio = 100;
}

std::string CSettingINI::FilePath() const
{
    // Until Load has recorded the program folder, the platform is asked on each call. The file
    // name is appended directly to the folder text.
    return (m_strProgramFolder.empty() ? plat::ProgramFolder() : m_strProgramFolder) + "Setting.ini";
}

int CSettingINI::Load()
{
    // The folder is recorded first so that FilePath and the alarm sound default below both use it.
    m_strProgramFolder = plat::ProgramFolder();
    const auto doc = plat::ProfileDocument::Load(FilePath());
    auto readInt = [&](const char* key, int def) -> uint32_t {
        auto v = doc.Get(kSection, key);
        // A missing key, or one with no text, keeps def; anything else goes to
        // plat::ParseProfileInt with no range check.
        if (!v || v->empty()) return uint32_t(def);
        return plat::ParseProfileInt(*v);
    };
    auto readText = [&](const char* key, const std::string& def) {
        auto v = doc.Get(kSection, key);
        // Unlike readInt, a key that is present but empty gives empty text rather than def.
        return cut255(v ? *v : def);
    };
    // Values the client sends to the device or uses to index its own tables:
    // one that is not a number in range falls back to its default, so a bad
    // file can never keep the user from logging in.
    auto readRanged = [&](const char* key, int def, long long lo, long long hi) -> uint32_t {
        auto v = doc.Get(kSection, key);
        if (!v || v->empty()) return uint32_t(def);
        const auto n = strictInt(*v);
        // For example, ServerPort=70000 fails the range check and ServerPort=80x fails strictInt,
        // so both give 80; ServerPort=8080 gives 8080.
        return n && *n >= lo && *n <= hi ? uint32_t(*n) : uint32_t(def);
    };
    auto readFolder = [&](const char* key, const std::string& def) {
        auto v = doc.Get(kSection, key);
        // A missing key keeps def, but a key present with empty text gives empty text.
        if (!v) return def;
        return nativeFolder(cut255(*v)).value_or(def);
    };

    m_dwBrightness = readInt("brightness", 0);
    m_dwContrast = readInt("contrast", 96);
    m_dwSaturation = readInt("saturation", 0);
    m_dwImageResolution = readRanged("Image Resolution", 1, 0, 2);
    m_strUsername = readText("Username", m_strUsername);
    m_strServerName = readText("Server Name", m_strServerName);
    // The range 1 to 65535 keeps the value inside a WORD, so the cast cannot cut it.
    m_wWebPort = WORD(readRanged("ServerPort", 80, 1, 65535));
    m_dwSubPortNumber = readInt("Sub Port Number", 8888);
    m_wZoomRatio = WORD(readInt("Zoom Ratio", 100));
    m_wFrameRate = WORD(readInt("Frame Rate", 30));
    m_wTargetBitRate = WORD(readInt("Target Bit Rate", 400));
    m_wPeakBitRate = WORD(readInt("Peak Bit Rate", 450));
    m_wControlBitRateType = WORD(readInt("Control Bit Rate Type", 1));
    m_bResolutionType = BYTE(readInt("Resolution Type", 3));
    m_bImageQuality = BYTE(readInt("Image Quility", 0));
    // Channels 0 to 16 are accepted; any other value gives 1.
    m_bSelectedChannel = BYTE(readRanged("Selected Channel", 1, 0, 16));
    m_dwDynamicDownloadOption = readRanged("Dynamic Download Option", 0, 0, 1);
    m_wLastConnectionMAC1 = WORD(readRanged("Last Connection MAC1", 255, 0, 255));
    m_wLastConnectionMAC2 = WORD(readRanged("Last Connection MAC2", 255, 0, 255));
    m_bAlarmTriggerRecord = BYTE(readRanged("Alarm Trigger Record", 1, 0, 1));
    m_wAlarmEnableButton = WORD(readInt("Alarm Enable Button", 3));
    // This is set to 1 whatever the file holds.
    m_bRETRAlarmRecord = 1;
    // The value is read in every case but kept only when m_pTurboRepeatStep was set before Load.
    BYTE turbo = BYTE(readRanged("Turbo repeat step", 5, 1, 30));
    if (m_pTurboRepeatStep) *m_pTurboRepeatStep = turbo;
    m_wSearchListHDD = WORD(readRanged("Search List HDD", 0, 0, 255));
    m_bSearchListType = BYTE(readRanged("Search List Type", 0, 0, 4));
    m_wSearchListMaxNumber = WORD(readRanged("Search List Max Number", 128, 0, 2048));
    m_dwAlarmTriggerQuality = readRanged("Alarm Trigger Quality", 0, 0, 2);
    m_dwAlarmTriggerResolution = readInt("Alarm Trigger Resolution", 1);
    m_dwTriggerWavPathLoword = readInt("Trigger Wav Path LOWORD", 0);
    m_bTriggerCloseTimeHour = BYTE(readInt("Trigger Close Time Hour", 0));
    m_bTriggerCloseTimeMin = BYTE(readInt("Trigger Close Time Min", 0));
    m_bTriggerCloseTimeDate = BYTE(readInt("Trigger Close Time date", 0));
    m_bAlarmAutoSwitchVideo = BYTE(readRanged("Alarm auto switch video", 0, 0, 1));

    // The desktop folder must be known before the folder reads below, because it is their default.
    // When it cannot be found, the user is told and that default becomes empty text.
    if (auto desktop = plat::DesktopFolder()) {
        m_strDesktopPath = *desktop;
    } else {
        plat::MessageBoxId(res::IDS_READ_DESKTOP_PATH_ERROR);
        m_strDesktopPath.clear();
    }

    m_strRecordPath = readFolder("Record Path", m_strDesktopPath);
    m_strSnapshotPath = readFolder("Snapshot Path", m_strDesktopPath);
    m_strUpgradeFWPath = readFolder("Upgrade FW Path", m_strDesktopPath);
    m_strUpgradeDVRFWPath = readFolder("Upgrade DVR FW Path", m_strDesktopPath);
    // Network backups go to the user's own folder unless another was chosen.
    m_strNetworkFileDirectory = readFolder("Network File Directory", m_strDesktopPath);

    // Either separator counts, so a desktop or program folder written with backslashes is also
    // recognised.
    auto endsWithSep = [](const std::string& s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); };
    // A missing trailing '/' is added here, so "/home/u/fw" becomes "/home/u/fw/". The DVR folder
    // on the next line loses one trailing separator, so "/fw/" becomes "/fw".
    if (!endsWithSep(m_strUpgradeFWPath)) m_strUpgradeFWPath += '/';
    if (endsWithSep(m_strUpgradeDVRFWPath)) m_strUpgradeDVRFWPath.pop_back();

    // The default sound lies in the program folder: "/opt/app" gives "/opt/app/alarm.wav", and a
    // folder that already ends in a separator gets none added.
    std::string wav = m_strProgramFolder + (endsWithSep(m_strProgramFolder) ? "" : "/") + "alarm.wav";
    m_strTriggerWavPath = readFolder("Trigger Wav Path", wav);

    // Record and snapshot paths left empty by the file fall back to the desktop folder. If that is
    // empty too, no folder is created below.
    if (m_strRecordPath.empty()) m_strRecordPath = m_strDesktopPath;
    if (m_strSnapshotPath.empty()) m_strSnapshotPath = m_strDesktopPath;
    if (m_strUpgradeFWPath.empty()) m_strUpgradeFWPath = "UnKnown";

    // An existing folder is not an error.
    if (!m_strRecordPath.empty()) plat::CreateDirectory(m_strRecordPath);
    if (!m_strSnapshotPath.empty()) plat::CreateDirectory(m_strSnapshotPath);
    // The result is 1 on every path; a missing desktop folder is reported to the user, not to the
    // caller.
    return 1;
}

int CSettingINI::Save()
{
    // The file is loaded first so that only the keys set below are replaced before it is written
    // back.
    auto doc = plat::ProfileDocument::Load(FilePath());
    auto putInt = [&](const char* key, long long v) { doc.Set(kSection, key, std::to_string(v)); };
    auto putText = [&](const char* key, const std::string& v) { doc.Set(kSection, key, v); };

    // The value goes through int32_t, so a DWORD of 4294967295 is written as -1.
    putInt("brightness", int32_t(m_dwBrightness));
    putInt("contrast", int32_t(m_dwContrast));
    putInt("saturation", int32_t(m_dwSaturation));
    putInt("Image Resolution", int32_t(m_dwImageResolution));
    putText("Username", m_strUsername);
    // A host name kept by a login is saved in place of m_strServerName, so the next Load offers
    // the name rather than the address it resolved to.
    const std::string hostName = m_szServerHostName;
    putText("Server Name", !hostName.empty() ? hostName : m_strServerName.Get());
    // The port is written without a check, and Load accepts it again only within 1 to 65535.
    putInt("ServerPort", m_wWebPort);
    putInt("Sub Port Number", int32_t(m_dwSubPortNumber));
    putInt("Zoom Ratio", m_wZoomRatio);
    putInt("Frame Rate", m_wFrameRate);
    putInt("Target Bit Rate", m_wTargetBitRate);
    putInt("Peak Bit Rate", m_wPeakBitRate);
    putInt("Control Bit Rate Type", m_wControlBitRateType);
    putInt("Resolution Type", m_bResolutionType);
    putInt("Image Quility", m_bImageQuality);
    putInt("Selected Channel", m_bSelectedChannel);
    putInt("Dynamic Download Option", int32_t(m_dwDynamicDownloadOption));
    putInt("Last Connection MAC1", m_wLastConnectionMAC1);
    putInt("Last Connection MAC2", m_wLastConnectionMAC2);
    putInt("Alarm Trigger Record", m_bAlarmTriggerRecord);
    // This key is written even though Load ignores it and sets the field to 1.
    putInt("RETR Alarm Record", m_bRETRAlarmRecord);
    putInt("Alarm Enable Button", m_wAlarmEnableButton);
    // When m_pTurboRepeatStep is not set, 5 is written, the same default that Load uses.
    putInt("Turbo repeat step", m_pTurboRepeatStep ? *m_pTurboRepeatStep : 5);
    putInt("Search List HDD", m_wSearchListHDD);
    putInt("Search List Type", m_bSearchListType);
    putInt("Search List Max Number", m_wSearchListMaxNumber);
    putInt("Alarm Trigger Quality", int32_t(m_dwAlarmTriggerQuality));
    putInt("Alarm Trigger Resolution", int32_t(m_dwAlarmTriggerResolution));
    putInt("Trigger Wav Path LOWORD", m_dwTriggerWavPathLoword);
    putInt("Trigger Close Time Hour", m_bTriggerCloseTimeHour);
    putInt("Trigger Close Time Min", m_bTriggerCloseTimeMin);
    putInt("Trigger Close Time date", m_bTriggerCloseTimeDate);
    putInt("Alarm auto switch video", m_bAlarmAutoSwitchVideo);
    // Folders are written as they are held; a text longer than 255 characters is cut on the next
    // Load.
    putText("Record Path", m_strRecordPath);
    putText("Snapshot Path", m_strSnapshotPath);
    putText("Upgrade FW Path", m_strUpgradeFWPath);
    putText("Upgrade DVR FW Path", m_strUpgradeDVRFWPath);
    putText("Network File Directory", m_strNetworkFileDirectory);
    putText("Trigger Wav Path", m_strTriggerWavPath);
    doc.Save(FilePath());
    // The result is 1 on every path; nothing here reports a failed write.
    return 1;
}
